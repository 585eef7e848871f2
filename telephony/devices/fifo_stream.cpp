/*
 * Moves bytes between a caller's thread and one worker thread through a ring buffer. Two rings
 * describe the same memory: the producer waits for free space, copies into it and calls Produced,
 * which turns that space into data; the consumer mirrors this and ends with Consumed. Two
 * auto-reset events wake the waiting side, and a manual-reset one marks the end for both. The
 * worker repeats FillFrom or DrainTo until a call returns 0, while Read and Write do the caller's
 * half.
 */
#include "telephony/devices/fifo_stream.h"

#include <algorithm>
#include <chrono>

namespace telephony {

namespace {

// One lock and one condition for all events: a waiter on several events wakes whenever any
// event is set and looks for the first signalled one of its list.
std::mutex& EventLock() {
    static std::mutex m;
    return m;
}
std::condition_variable& EventCondition() {
    static std::condition_variable cv;
    return cv;
}

}  // namespace

void TDSEvent::SetEvent() {
    {
        std::lock_guard lock(EventLock());
        signalled_ = true;
    }
    // Waiters on different events share this condition, so waking just one could pick a thread
    // that waits for something else.
    EventCondition().notify_all();
}

void TDSEvent::ResetEvent() {
    std::lock_guard lock(EventLock());
    signalled_ = false;
}

TDSEvent* HDSEvent::WaitForAny(TDSEvent* const* events, int highIndex, int timeoutMs) {
    // highIndex is the last index, not a count: 63 still passes, 64 throws.
    if (highIndex + 1 > kMaxEvents) throw TDSError("TDSEvent: wait for multiple failed");
    auto firstSignalled = [&]() -> TDSEvent* {
        for (int i = 0; i <= highIndex; ++i)
            if (events[i]->signalled_) return events[i];
        return nullptr;
    };
    std::unique_lock lock(EventLock());
    TDSEvent* hit = nullptr;
    // The predicate leaves its find in hit, and the auto-reset below happens under the same lock,
    // so two waiters can't take one signal.
    auto ready = [&] { return (hit = firstSignalled()) != nullptr; };
    if (timeoutMs < 0)
        EventCondition().wait(lock, ready);
    else if (!EventCondition().wait_for(lock, std::chrono::milliseconds(timeoutMs), ready))
        return nullptr;
    if (!hit->manual_) hit->signalled_ = false;
    return hit;
}

TDSEvent* HDSEvent::WaitForAnyInfinite(TDSEvent* const* events, int highIndex) {
    return WaitForAny(events, highIndex, -1);
}

// ---- FIFO ----

TDSFIFO::TDSFIFO(int32_t size)
    : buffer_(TDSMemChunk::CreateSize(std::max(size, 1024))),
      dataReady_(std::make_unique<TDSEvent>()),
      spaceReady_(std::make_unique<TDSEvent>()),
      closed_(HDSEvent::CreateManualReset()) {
    if (!buffer_->Area().IsNonEmpty()) throw TDSError();
    const TDSArea& a = buffer_->Area();
    // The free ring starts with the whole buffer and the data ring with a count of 0. A requested
    // size of 100 gives at least 1024 bytes.
    free_ = TDSRing{a.Length, a.Start, a.Length, a.Start};
    data_ = TDSRing{a.Length, a.Start, 0, a.Start};
}

TDSRing TDSFIFO::DataRing() {
    lock_.Enter();
    // The copy stays usable after the lock is released: the producer can only add to the data, and
    // the consumer alone removes it.
    TDSRing r = data_;
    lock_.Leave();
    return r;
}

TDSRing TDSFIFO::FreeRing() {
    lock_.Enter();
    TDSRing r = free_;
    lock_.Leave();
    return r;
}

bool TDSFIFO::WaitSpace() {
    if (FreeRing().Count != 0) return true;
    // Reached only when the ring is full. Closed comes first, so it wins if both events are set.
    TDSEvent* events[2] = {closed_.get(), spaceReady_.get()};
    return HDSEvent::WaitForAnyInfinite(events, 1) == spaceReady_.get();
}

bool TDSFIFO::WaitData() {
    if (DataRing().Count != 0) return true;
    // Data comes first here, and the count is checked before that, so bytes left in a closed FIFO
    // are still delivered before the end is reported.
    TDSEvent* events[2] = {dataReady_.get(), closed_.get()};
    return HDSEvent::WaitForAnyInfinite(events, 1) == dataReady_.get();
}

void TDSFIFO::Produced(int32_t n) {
    lock_.Enter();
    if (n > 0) {
        data_.AddCount(n);
        free_.Consume(n);
        // Clears a signal left from earlier space. If some space remains, WaitSpace sees it in the
        // count and needs no event.
        spaceReady_->ResetEvent();
        dataReady_->SetEvent();
    } else {
        closed_->SetEvent();
    }
    lock_.Leave();
}

void TDSFIFO::Consumed(int32_t n) {
    // Zero is an error here, whereas Produced takes it as the end of the data.
    if (n == 0) throw TDSError(std::string(ClassName()) + ".Consumed(0)");
    lock_.Enter();
    free_.AddCount(n);
    data_.Consume(n);
    dataReady_->ResetEvent();
    spaceReady_->SetEvent();
    lock_.Leave();
}

namespace {

// Moves bytes part by part of a ring's areas, at most `max` in all; `move`(part, want)
// returns the count it moved, and a short count ends the walk.
template <class Move>
int32_t EachPart(const TDSRing& ring, int32_t max, Move move) {
    TDSArea parts[2];
    int count = ring.Split(parts);
    int32_t total = 0;
    for (int i = 0; i < count && total < max; ++i) {
        // With parts of 300 and 200 bytes and a max of 400, this asks for 300, then 100.
        int32_t want = std::min(parts[i].Length, max - total);
        // A negative result from a stream counts as nothing moved.
        int32_t moved = std::max(move(parts[i], want, total), 0);
        total += moved;
        if (moved < want) break;
    }
    return total;
}

}  // namespace

int32_t TDSFIFO::FillFrom(TDSStream* stream, int32_t max) {
    if (!WaitSpace()) return 0;
    int32_t total = EachPart(FreeRing(), max, [&](const TDSArea& part, int32_t want, int32_t) {
        return stream->Read(TDSArea::Make(part.Start, want));
    });
    // Called even for 0, which closes the FIFO and so tells the reader that the source has ended.
    Produced(total);
    return total;
}

int32_t TDSFIFO::WriteFrom(const TDSArea& a) {
    if (!WaitSpace()) return 0;
    int32_t total =
        EachPart(FreeRing(), a.Length, [&](const TDSArea& part, int32_t want, int32_t done) {
            HDSMemory::Copy(a.Data() + done, part.Data(), want);
            return want;
        });
    // An empty area must not reach Produced, since a count of 0 would close the FIFO.
    if (total > 0) Produced(total);
    return total;
}

int32_t TDSFIFO::ReadTo(const TDSArea& a) {
    if (!WaitData()) return 0;
    int32_t total =
        EachPart(DataRing(), a.Length, [&](const TDSArea& part, int32_t want, int32_t done) {
            HDSMemory::Copy(part.Data(), a.Data() + done, want);
            return want;
        });
    if (total > 0) Consumed(total);
    return total;
}

int32_t TDSFIFO::DrainTo(TDSStream* stream, int32_t max) {
    if (!WaitData()) return 0;
    int32_t total = EachPart(DataRing(), max, [&](const TDSArea& part, int32_t want, int32_t) {
        return stream->Write(TDSArea::Make(part.Start, want));
    });
    if (total > 0) Consumed(total);
    return total;
}

// ---- copy thread ----

TDSStreamCopyThread::TDSStreamCopyThread(int direction, TDSStream* stream, TDSFIFO* fifo)
    : direction_(direction), stream_(stream), fifo_(fifo) {
    // Started in the body, once the fields that Execute reads are set.
    thread_ = std::thread([this] { Execute(); });
}

std::unique_ptr<TDSStreamCopyThread> TDSStreamCopyThread::Create(TDSStream* stream, TDSFIFO* fifo) {
    return std::unique_ptr<TDSStreamCopyThread>(new TDSStreamCopyThread(0, stream, fifo));
}

std::unique_ptr<TDSStreamCopyThread> TDSStreamCopyThread::CreateWriter(TDSStream* stream,
                                                                       TDSFIFO* fifo) {
    return std::unique_ptr<TDSStreamCopyThread>(new TDSStreamCopyThread(1, stream, fifo));
}

void TDSStreamCopyThread::Execute() {
    // A stream that fails by throwing ends the copy like the end of its data.
    try {
        if (direction_ == 0)
            while (fifo_->FillFrom(stream_, fifo_->Size()) != 0) {
            }
        else
            while (fifo_->DrainTo(stream_, fifo_->Size()) != 0) {
            }
    } catch (const std::exception&) {
        // Wakes a caller blocked on the other side, which would otherwise wait for a worker that
        // has gone.
        fifo_->Close();
    }
}

TDSStreamCopyThread::~TDSStreamCopyThread() {
    // Ends a wait inside the FIFO, but join still waits for a stream call in progress. A writer
    // goes on draining the bytes left before it sees the close.
    fifo_->Close();
    thread_.join();
}

// ---- thread stream ----

TDSThreadStream::TDSThreadStream(TDSStream* other, int32_t size)
    : other_(other), fifo_(std::make_unique<TDSFIFO>(size)) {}

std::unique_ptr<TDSThreadStream> TDSThreadStream::Create(TDSStream* source, int32_t size) {
    std::unique_ptr<TDSThreadStream> s(new TDSThreadStream(source, size));
    s->thread_ = TDSStreamCopyThread::Create(source, s->fifo_.get());
    return s;
}

std::unique_ptr<TDSThreadStream> TDSThreadStream::CreateWriter(TDSStream* destination,
                                                               int32_t size) {
    std::unique_ptr<TDSThreadStream> s(new TDSThreadStream(destination, size));
    s->thread_ = TDSStreamCopyThread::CreateWriter(destination, s->fifo_.get());
    return s;
}

TDSThreadStream::~TDSThreadStream() {
    // The worker holds a plain pointer to the FIFO, so it must be joined before the FIFO goes.
    thread_.reset();
    fifo_.reset();
}

int32_t TDSThreadStream::Read(const TDSArea& a) {
    int32_t total = 0;
    while (total < a.Length) {
        // ReadTo returns whatever is there, so one Read may take several rounds; 0 means closed
        // and empty.
        int32_t n = fifo_->ReadTo(TDSArea::Make(a.Start + total, a.Length - total));
        if (n == 0) break;
        total += n;
    }
    return total;
}

int32_t TDSThreadStream::Write(const TDSArea& a) {
    int32_t total = 0;
    while (total < a.Length) {
        int32_t n = fifo_->WriteFrom(TDSArea::Make(a.Start + total, a.Length - total));
        // Counts bytes accepted by the FIFO, which may not have reached the destination yet.
        if (n == 0) break;
        total += n;
    }
    return total;
}

}  // namespace telephony
