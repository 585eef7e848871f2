/*
 * Opens a RIFF file by name or over a TDSStream, finds chunks in it, and offers the result as a
 * stream again. Calls run from TDSMMIOStream through TDSMMIO to the platform handle; for a file
 * opened over a stream the handle calls back into TDSMMIOIOProc::Proc, which passes reads, writes
 * and seeks to that stream and keeps the handle's disk offset in step. The stream underneath is
 * borrowed and has to outlive the TDSMMIO.
 */
#include "telephony/devices/riff_stream.h"

namespace telephony {

namespace pa = platform::audio;

namespace {

// The read bit is tested before the write bit, so mode 3 opens for reading; a mode with neither
// bit, such as mmReadWrite (4), opens for both. The create flag goes with the write branch alone.
uint32_t OpenFlags(uint8_t mode) {
    if (mode & mmRead) return pa::kRiffRead | pa::kRiffDenyWrite;
    if (mode & mmWrite) return pa::kRiffWrite | pa::kRiffCreate | pa::kRiffExclusive;
    return pa::kRiffReadWrite | pa::kRiffExclusive;
}

}  // namespace

TDSRiffChunk::TDSRiffChunk(uint32_t chunkId, uint32_t formType) {
    info_.ckid = chunkId;
    info_.fccType = formType;
}

TDSMMIO::TDSMMIO(std::unique_ptr<pa::RiffFile> handle) : handle_(std::move(handle)) {}

// A close that fails cannot be reported from here; the handle is released all the same.
TDSMMIO::~TDSMMIO() {
    handle_->close();
}

std::unique_ptr<TDSMMIO> TDSMMIO::OpenFile(const std::string& name, uint8_t mode) {
    auto h = pa::RiffFile::open(name, OpenFlags(mode));
    if (!h) return nullptr;
    return std::make_unique<TDSMMIO>(std::move(h));
}

std::unique_ptr<TDSMMIO> TDSMMIO::OpenStream(TDSStream* stream, uint8_t mode) {
    pa::RiffIoInfo info;
    // The procedure object travels as an integer in the first user word. Once the file is open it
    // belongs to the I/O side and is deleted on the Close message; if the open fails it is deleted
    // here.
    auto* proc = new TDSMMIOIOProc(stream);
    info.user[0] = reinterpret_cast<uintptr_t>(proc);
    auto h = pa::RiffFile::openIo(TDSMMIOIOProc::Proc, info, OpenFlags(mode));
    if (!h) {
        delete proc;
        return nullptr;
    }
    return std::make_unique<TDSMMIO>(std::move(h));
}

int32_t TDSMMIO::Read(const TDSArea& a) {
    long n = handle_->read(a.Data(), a.Length);
    if (n < 0) throw TDSError();
    return int32_t(n);
}

int32_t TDSMMIO::Write(const TDSArea& a) {
    long n = handle_->write(a.Data(), a.Length);
    if (n < 0) throw TDSError();
    return int32_t(n);
}

int32_t TDSMMIO::Seek(const TDSSeekRequest& r) {
    int origin = r.Origin == kFromBeginning ? pa::kSeekSet
                 : r.Origin == kFromEnd     ? pa::kSeekEnd
                                            : pa::kSeekCurrent;
    long n = handle_->seek(r.Offset, origin);
    if (n < 0) throw TDSError();
    return int32_t(n);
}

std::unique_ptr<TDSRiffChunk> TDSMMIO::FindRiff(uint32_t formType) {
    auto c = std::make_unique<TDSRiffChunk>(0, formType);
    if (handle_->descend(c->Info(), nullptr, pa::kFindRiff) != pa::kRiffOk) return nullptr;
    return c;
}

std::unique_ptr<TDSRiffChunk> TDSMMIO::FindChunk(TDSRiffChunk& parent, uint32_t chunkId) {
    // A seek by 0 from the current position returns the offset without moving it.
    int32_t start = Seek(TDSSeekRequest{0, kFromCurrent});
    auto c = std::make_unique<TDSRiffChunk>(chunkId, 0);
    if (handle_->descend(c->Info(), &parent.Info(), pa::kFindChunk) == pa::kRiffOk) return c;
    if (Seek(TDSSeekRequest{start, kFromBeginning}) != start) throw TDSError();
    return nullptr;
}

bool TDSMMIO::Ascend(std::unique_ptr<TDSRiffChunk> chunk) {
    return handle_->ascend(chunk->Info()) == pa::kRiffOk;
}

long TDSMMIOIOProc::Proc(pa::RiffIoInfo* info, pa::RiffIoMessage message, intptr_t param1,
                         intptr_t param2) {
    auto* self = reinterpret_cast<TDSMMIOIOProc*>(info->user[0]);
    if (!self) return 0;
    TDSStream* s = self->stream_;
    switch (message) {
        case pa::RiffIoMessage::Open:
            info->diskOffset = 0;
            return 0;
        case pa::RiffIoMessage::Close:
            // Cleared before the delete, so a later message finds 0 in the user word and returns
            // at once.
            info->user[0] = 0;
            delete self;
            return 0;
        case pa::RiffIoMessage::Read:
        case pa::RiffIoMessage::Write:
        case pa::RiffIoMessage::WriteFlush: {
            TDSArea a = TDSArea::Make(param1, int32_t(param2));
            int32_t n = message == pa::RiffIoMessage::Read ? s->Read(a) : s->Write(a);
            if (n < 0) return -1;
            // The offset grows by the bytes actually moved: 60 bytes read of 100 asked add 60.
            info->diskOffset += n;
            return n;
        }
        case pa::RiffIoMessage::Seek: {
            long result;
            if (param2 == pa::kSeekSet) {
                if (!s->Seek(TDSSeekRequest{int32_t(param1), kFromBeginning})) return -1;
                result = long(param1);
            } else if (param2 == pa::kSeekCurrent) {
                if (!s->Seek(TDSSeekRequest{int32_t(param1), kFromCurrent})) return -1;
                result = info->diskOffset + long(param1);
            } else {
                if (!s->Seek(TDSSeekRequest{int32_t(param1), kFromEnd})) return -1;
                // The length of the stream is not known here, so the new offset is asked from the
                // stream instead of computed; a relative seek by -50 from 200 is simply 150.
                result = s->GetPosition();
            }
            info->diskOffset = result;
            return result;
        }
    }
    return 0;
}

std::unique_ptr<TDSMMIOStream> TDSMMIOStream::CreateOwned(std::unique_ptr<TDSMMIO> mmio) {
    auto s = std::make_unique<TDSMMIOStream>(mmio.release());
    // Ownership is marked here because the public constructor leaves the TDSMMIO with the caller.
    s->owns_ = true;
    return s;
}

TDSMMIOStream::~TDSMMIOStream() {
    if (owns_) delete mmio_;
}

std::unique_ptr<TDSMMIOStream> TDSMMIOStream::OpenFile(const std::string& name, uint8_t mode) {
    auto m = TDSMMIO::OpenFile(name, mode);
    return m ? CreateOwned(std::move(m)) : nullptr;
}

std::unique_ptr<TDSMMIOStream> TDSMMIOStream::OpenStream(TDSStream* stream, uint8_t mode) {
    auto m = TDSMMIO::OpenStream(stream, mode);
    return m ? CreateOwned(std::move(m)) : nullptr;
}

}  // namespace telephony
