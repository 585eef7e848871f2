#pragma once
// RIFF files for the audio streams: an open RIFF file (TDSMMIO) with its chunk search, one
// chunk descriptor, the RIFF file presented as a TDSStream, and an I/O procedure that lets
// a RIFF file be read from any TDSStream.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/audio/riff_file.h"
#include "telephony/devices/audio_stream.h"

namespace telephony {

class TDSRiffChunk {
public:
    TDSRiffChunk(uint32_t chunkId, uint32_t formType);
    platform::audio::ChunkInfo& Info() { return info_; }
    // The chunk's data in file offsets.
    TDSArea DataArea() const {
        return TDSArea::Make(intptr_t(info_.dataOffset), int32_t(info_.cksize));
    }

private:
    platform::audio::ChunkInfo info_;
};

enum TDSMMIOMode : uint8_t { mmRead = 1, mmWrite = 2, mmReadWrite = 4 };

class TDSMMIO : public TDSObject {
public:
    explicit TDSMMIO(std::unique_ptr<platform::audio::RiffFile> handle);
    ~TDSMMIO() override;

    static std::unique_ptr<TDSMMIO> OpenFile(const std::string& name, uint8_t mode);
    // Over `stream` (not owned) through TDSMMIOIOProc.
    static std::unique_ptr<TDSMMIO> OpenStream(TDSStream* stream, uint8_t mode);

    // Platform failures throw TDSError.
    int32_t Read(const TDSArea& a);
    int32_t Write(const TDSArea& a);
    int32_t Seek(const TDSSeekRequest& r);

    std::unique_ptr<TDSRiffChunk> FindRiff(uint32_t formType);
    // Searches forward from the current offset inside `parent`; when none is found the
    // offset goes back to where the search began.
    std::unique_ptr<TDSRiffChunk> FindChunk(TDSRiffChunk& parent, uint32_t chunkId);
    // Moves past the chunk; the chunk object is freed in all cases.
    bool Ascend(std::unique_ptr<TDSRiffChunk> chunk);
    static uint32_t FourCC(std::string_view text) {
        return platform::audio::RiffFile::fourCC(text);
    }

private:
    std::unique_ptr<platform::audio::RiffFile> handle_;
};

// The I/O procedure over a TDSStream (not owned) named in the first user word.
class TDSMMIOIOProc {
public:
    explicit TDSMMIOIOProc(TDSStream* stream) : stream_(stream) {}
    static long Proc(platform::audio::RiffIoInfo* info, platform::audio::RiffIoMessage message,
                     intptr_t param1, intptr_t param2);

private:
    TDSStream* stream_;
};

class TDSMMIOStream : public TDSStream {
public:
    explicit TDSMMIOStream(TDSMMIO* mmio) : mmio_(mmio), owns_(false) {}
    static std::unique_ptr<TDSMMIOStream> CreateOwned(std::unique_ptr<TDSMMIO> mmio);
    ~TDSMMIOStream() override;
    const char* ClassName() const override { return "TDSMMIOStream"; }

    int32_t Read(const TDSArea& a) override { return mmio_->Read(a); }
    int32_t Write(const TDSArea& a) override { return mmio_->Write(a); }
    bool Seek(const TDSSeekRequest& r) override {
        mmio_->Seek(r);
        return true;
    }
    std::unique_ptr<TDSChildStream> ChildStream(const TDSRiffChunk& chunk) {
        return std::make_unique<TDSChildStream>(this, chunk.DataArea());
    }
    TDSMMIO& MMIO() { return *mmio_; }

    static std::unique_ptr<TDSMMIOStream> OpenFile(const std::string& name, uint8_t mode);
    static std::unique_ptr<TDSMMIOStream> OpenStream(TDSStream* stream, uint8_t mode);

private:
    TDSMMIO* mmio_;
    bool owns_;
};

}  // namespace telephony
