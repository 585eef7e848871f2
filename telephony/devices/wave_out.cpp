#include "telephony/devices/wave_out.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace telephony {

namespace pa = platform::audio;

namespace {

constexpr std::size_t kHeaderBytes = 44;
// The most sample bytes a recording can hold: its RIFF size (the samples and 36 bytes of
// header) must fit the header's 32 bits.
constexpr uint64_t kMaxDataBytes = UINT32_MAX - (kHeaderBytes - 8);

void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

bool writeAll(int fd, const void* data, size_t size) {
    auto* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

bool writeAt(int fd, off_t offset, uint32_t value) {
    uint8_t b[4];
    put32(b, value);
    return ::lseek(fd, offset, SEEK_SET) == offset && writeAll(fd, b, 4);
}

// The RIFF and data sizes of a recording that holds `bytes` bytes of samples, written in place
// without moving the file's offset.
bool writeSizes(int fd, uint32_t bytes) {
    uint8_t b[4];
    put32(b, bytes + 36);
    if (::pwrite(fd, b, 4, 4) != 4) return false;
    put32(b, bytes);
    return ::pwrite(fd, b, 4, 40) == 4;
}

}  // namespace

TWaveOut::TWaveOut(QObject* owner)
    : TWaveComponent(owner, pa::MixerLineType::Speakers, pa::MixerLineType::WaveOut) {}

TWaveOut::~TWaveOut() {
    OnRecordError = nullptr;  // its owner may be gone already
    if (!saveToFile_.empty()) SetSaveToFile("");
}

int TWaveOut::Open() {
    if (handle_) return 0;
    ApplyPendingBits();
    uint32_t flags = PrepareOpen();
    return pa::waveOutOpen(handle_, DeviceID(), format_, WaveOutCallback,
                           reinterpret_cast<uintptr_t>(this), flags);
}

int TWaveOut::Close() {
    if (!handle_) return 0;
    Reset();
    int r = CloseDevice();
    const std::string name = saveToFile_;
    if (!FinishRecording() && OnRecordError) OnRecordError(name);
    ApplyPendingBits();
    return r;
}

void TWaveOut::Reset() {
    ResetQueue();
}

void TWaveOut::Write(const void* data, uint16_t size, bool record) {
    if (handle_) {
        if (!CanWrite()) return;
        QueueBlock(const_cast<void*>(data), size);
    }
    if (recording_ && record) {
        // The header states what the file holds after each block: a program killed while it
        // records leaves a message that can be played up to its last block.  A block that the
        // header could not state any more (a line left open for days) ends the recording as a
        // full disk does.
        if (uint64_t(bytes_) + size <= kMaxDataBytes && writeAll(file_, data, size) &&
            writeSizes(file_, bytes_ + size))
            bytes_ += size;
        else
            FailRecording();
        if (!handle_ && OnDone) OnDone(this);
    }
}

int TWaveOut::GetNumDevs() {
    NumDevs = pa::waveOutDeviceCount();
    return NumDevs;
}

int TWaveOut::GetDevCaps(int deviceId, pa::WaveOutCaps& caps) {
    return pa::waveOutCaps(deviceId, caps);
}

void TWaveOut::WaveOutCallback(pa::WaveDevice*, unsigned message, uintptr_t instance, uintptr_t,
                               uintptr_t) {
    auto* self = reinterpret_cast<TWaveOut*>(instance);
    if (message == pa::kOutOpen) {
        if (self->OnOpen) self->OnOpen(self);
    } else if (message == pa::kOutDone) {
        if (self->OnDone) self->OnDone(self);
        ++self->done_;
    }
}

void TWaveOut::SetSaveToFile(const std::string& name) {
    const std::string finished = saveToFile_;
    if (!FinishRecording() && OnRecordError) OnRecordError(finished);
    ApplyPendingBits();
    saveToFile_ = name;
    if (name.empty()) return;
    recording_ = true;
    StartRecording(name);
}

void TWaveOut::StartRecording(const std::string& name) {
    file_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (file_ < 0) {
        recording_ = false;
        if (OnRecordError) OnRecordError(name);
        return;
    }
    bytes_ = 0;
    // The header follows the properties at the start, not the device's format record.
    uint16_t channels = ChannelCount(Stereo()), bits = BitCount(Bits());
    uint32_t rate = SamplesPerSecond(Samples());
    uint8_t h[kHeaderBytes];
    std::memcpy(h, "RIFF", 4);
    put32(h + 4, 36);  // as yet no samples
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);
    put16(h + 20, 1);
    put16(h + 22, channels);
    put32(h + 24, rate);
    put32(h + 28, channels * rate * bits / 8);
    put16(h + 32, uint16_t(channels * bits / 8));
    put16(h + 34, bits);
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, 0);
    if (!writeAll(file_, h, sizeof h)) {
        // Not even the header found room: the file holds no message and goes again (only a
        // plain file; a device under the name stays).
        struct stat st {};
        const bool plain = ::fstat(file_, &st) == 0 && S_ISREG(st.st_mode);
        ::close(file_);
        file_ = -1;
        if (plain) ::unlink(name.c_str());
        AbortRecording();
        if (OnRecordError) OnRecordError(name);
    }
}

bool TWaveOut::FinishRecording() {
    if (!recording_) return true;
    bool ok = writeAt(file_, 4, bytes_ + 36) && writeAt(file_, 40, bytes_);
    ok = ::close(file_) == 0 && ok;
    file_ = -1;
    bytes_ = 0;
    recording_ = false;
    if (!ok) AbortRecording();
    return ok;
}

// A block could not be written (a full disk, an I/O error): the recording ends with the last
// whole block, and what the failed write left of its block is cut off, so that the file holds
// just what its header states.
void TWaveOut::FailRecording() {
    const std::string name = saveToFile_;
    // Should the cut fail, the sizes still name the whole blocks: a player stops there.
    [[maybe_unused]] const int cut = ::ftruncate(file_, off_t(kHeaderBytes) + off_t(bytes_));
    FinishRecording();
    ApplyPendingBits();
    if (OnRecordError) OnRecordError(name);
}

// The file is already closed: an I/O error never leaves it open.
void TWaveOut::AbortRecording() {
    if (file_ >= 0) ::close(file_);
    file_ = -1;
    saveToFile_.clear();
    recording_ = false;
}

}  // namespace telephony
