#pragma once
// The WAVE file reader: a stream of a RIFF WAVE file's sample bytes (position 0 is the first
// sample byte) whose format is the file's.  Any WAVE file opens, PCM or compressed; chunks
// are searched forward in the order "fmt ", "fact", "data".

#include <memory>
#include <string>

#include "telephony/devices/riff_stream.h"
#include "telephony/devices/wave_format.h"

namespace telephony {

class TDSMMIOWaveStream : public TDSStream {
public:
    TDSMMIOWaveStream(std::unique_ptr<TDSMMIOStream> mmioStream,
                      const TDSWaveStreamFormat& streamFormat,
                      std::unique_ptr<TDSRiffChunk> dataChunk,
                      std::unique_ptr<TDSRiffChunk> riffChunk);
    ~TDSMMIOWaveStream() override;
    const char* ClassName() const override { return "TDSMMIOWaveStream"; }

    // nullptr when the file is missing, not RIFF WAVE, or lacks a usable format or data.
    static std::unique_ptr<TDSMMIOWaveStream> CreateFromFile(const std::string& name);
    static std::unique_ptr<TDSMMIOWaveStream> CreateFromStream(TDSStream* stream);

    TDSFormat* GetFormat() override { return format_.get(); }
    int32_t GetPosition() override { return child_->GetPosition(); }
    int32_t Read(const TDSArea& a) override { return child_->Read(a); }
    int32_t Write(const TDSArea& a) override { return child_->Write(a); }
    bool Seek(const TDSSeekRequest& r) override { return child_->Seek(r); }

private:
    static std::unique_ptr<TDSMMIOWaveStream> Load(std::unique_ptr<TDSMMIOStream>& mmioStream);

    std::unique_ptr<TDSMMIOStream> mmio_;
    std::unique_ptr<TDSRiffChunk> riff_;
    std::unique_ptr<TDSRiffChunk> data_;
    std::unique_ptr<TDSWaveStreamFormat> format_;
    std::unique_ptr<TDSChildStream> child_;
};

}  // namespace telephony
