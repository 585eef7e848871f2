#pragma once
// The read-ahead thread stream: a worker thread copies a slow source into a thread-safe
// byte FIFO ahead of time and Read takes the bytes out (or the other way round: the caller
// writes and the thread drains into a destination).  Also the lock and the events the FIFO
// waits on.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "telephony/devices/audio_stream.h"

namespace telephony {

class TDSCriticalSection {
public:
    void Enter() { mutex_.lock(); }
    void Leave() { mutex_.unlock(); }

private:
    std::mutex mutex_;
};

// An event: auto-reset (one waiter takes the signal) or manual-reset.
class TDSEvent {
public:
    explicit TDSEvent(bool manualReset = false) : manual_(manualReset) {}
    void SetEvent();
    void ResetEvent();

private:
    friend struct HDSEvent;
    bool manual_;
    bool signalled_ = false;  // guarded by the events' common lock
};

struct HDSEvent {
    static constexpr int kMaxEvents = 64;
    static std::unique_ptr<TDSEvent> CreateManualReset() {
        return std::make_unique<TDSEvent>(true);
    }
    // Waits until any of events[0..highIndex] is signalled; the first signalled one in the list
    // wins.  nullptr when `timeoutMs` passes first.  More than 64 events throw.
    static TDSEvent* WaitForAny(TDSEvent* const* events, int highIndex, int timeoutMs);
    static TDSEvent* WaitForAnyInfinite(TDSEvent* const* events, int highIndex);
};

class TDSStream;

// A ring buffer of bytes between one producer thread and one consumer thread.  Counts and
// cursors change under the lock; the bytes are copied outside it, the producer only into
// free parts and the consumer only out of data parts.
class TDSFIFO {
public:
    explicit TDSFIFO(int32_t size);
    const char* ClassName() const { return "TDSFIFO"; }

    TDSRing DataRing();
    TDSRing FreeRing();
    int32_t Size() const { return buffer_->Area().Length; }

    bool WaitSpace();
    bool WaitData();
    // n > 0: n bytes were written; n <= 0: the end of the data (closes the FIFO).
    void Produced(int32_t n);
    void Consumed(int32_t n);
    // The closed event alone, as an owner stops the FIFO.
    void Close() { closed_->SetEvent(); }

    int32_t FillFrom(TDSStream* stream, int32_t max);
    int32_t WriteFrom(const TDSArea& a);
    int32_t ReadTo(const TDSArea& a);
    int32_t DrainTo(TDSStream* stream, int32_t max);

private:
    std::unique_ptr<TDSMemChunk> buffer_;
    TDSCriticalSection lock_;
    TDSRing free_;
    TDSRing data_;
    std::unique_ptr<TDSEvent> dataReady_;
    std::unique_ptr<TDSEvent> spaceReady_;
    std::unique_ptr<TDSEvent> closed_;
};

// Direction 0 copies the stream into the FIFO, direction 1 the FIFO into the stream.  The
// thread starts at once; destruction closes the FIFO and waits for it.
class TDSStreamCopyThread {
public:
    static std::unique_ptr<TDSStreamCopyThread> Create(TDSStream* stream, TDSFIFO* fifo);
    static std::unique_ptr<TDSStreamCopyThread> CreateWriter(TDSStream* stream, TDSFIFO* fifo);
    ~TDSStreamCopyThread();

private:
    TDSStreamCopyThread(int direction, TDSStream* stream, TDSFIFO* fifo);
    void Execute();

    int direction_;
    TDSStream* stream_;
    TDSFIFO* fifo_;
    std::thread thread_;
};

class TDSThreadStream : public TDSStream {
public:
    // Reading ahead from `source` (not owned) through a FIFO of `size` bytes.
    static std::unique_ptr<TDSThreadStream> Create(TDSStream* source, int32_t size);
    // Writing behind into `destination` (not owned).
    static std::unique_ptr<TDSThreadStream> CreateWriter(TDSStream* destination, int32_t size);
    ~TDSThreadStream() override;
    const char* ClassName() const override { return "TDSThreadStream"; }
    TDSFormat* GetFormat() override { return other_->GetFormat(); }
    // Blocks until the area is full or the source has ended and the FIFO is empty.
    int32_t Read(const TDSArea& a) override;
    int32_t Write(const TDSArea& a) override;
    TDSFIFO& FIFO() { return *fifo_; }

private:
    explicit TDSThreadStream(TDSStream* other, int32_t size);
    TDSStream* other_;
    std::unique_ptr<TDSFIFO> fifo_;
    std::unique_ptr<TDSStreamCopyThread> thread_;
};

}  // namespace telephony
