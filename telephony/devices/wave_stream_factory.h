#pragma once
// Turns a sound file into one stream that delivers its audio in a wanted format: the WAVE
// reader, one conversion stream per planned step, and, when asked for, a read-ahead thread
// stream; handed out as one stream that owns the chain.

#include <memory>
#include <string>
#include <vector>

#include "telephony/devices/audio_conversion_stream.h"
#include "telephony/devices/wave_format.h"

namespace telephony {

// The builder of one chain; it does not own the streams it hands out.
class TDSStreamFactory : public TDSObject {
public:
    explicit TDSStreamFactory(const std::string& fileName) : fileName_(fileName) {}
    explicit TDSStreamFactory(TDSStream* stream) : source_(stream) {}
    ~TDSStreamFactory() override;

    int32_t Count() const { return int32_t(list_.size()); }
    TDSStream* Current() const { return current_; }
    TDSWaveFormat& CurrentFormat() { return format_; }
    void Add(std::unique_ptr<TDSStream> s);
    void FreeAll();
    // A FIFO for `ms` of the current format, at most kMaxReadAhead bytes.
    void AddReadAhead(int32_t ms);
    static constexpr int32_t kMaxReadAhead = 16 << 20;
    std::unique_ptr<TDSStream> Result();
    std::unique_ptr<TDSStream> OpenSource();

protected:
    virtual std::unique_ptr<TDSStream> MakeReadAhead(TDSStream* s, int32_t bytes) = 0;

private:
    std::vector<std::unique_ptr<TDSStream>> list_;
    TDSStream* current_ = nullptr;
    TDSWaveFormat format_;
    std::string fileName_;
    TDSStream* source_ = nullptr;
};

class TDSReadStreamFactory : public TDSStreamFactory {
public:
    using TDSStreamFactory::TDSStreamFactory;

protected:
    std::unique_ptr<TDSStream> MakeReadAhead(TDSStream* s, int32_t bytes) override;
};

class TDSWaveStreamFactory : public TDSObject {
public:
    TDSWaveStreamFactory() { Reset(); }

    // No wanted field, RealTime and ReadAhead off, ReadAheadMs 3000.
    void Reset();
    TDSWaveFormat& Format() { return format_; }
    TDSACMOptions Options() const { return RealTime ? 0 : NonRealTime; }
    // The caller owns the result; nullptr when the file cannot be read or converted.
    std::unique_ptr<TDSStream> OpenFile(const std::string& name);
    // The same over a stream (not owned): used as it is when it has a format, else read as a
    // WAVE file.
    std::unique_ptr<TDSStream> OpenStream(TDSStream* stream);

    bool RealTime = false;
    bool ReadAhead = false;
    int32_t ReadAheadMs = 3000;

private:
    std::unique_ptr<TDSStream> Build(TDSStreamFactory& b);
    std::unique_ptr<TDSStream> BuildChain(TDSStreamFactory& b);
    TDSWaveFormat format_;
};

}  // namespace telephony
