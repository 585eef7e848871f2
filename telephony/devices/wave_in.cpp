/*
 * Hands recorded audio to the caller through OnData, one caller-supplied buffer at a time. While a
 * file source is open, AddBuffer reads from it and reports before returning. Otherwise it queues
 * the buffer on the device, and WaveInCallback reports it later. stopping_ is what the callback
 * checks before it delivers, so Open and Close change it around starting and stopping the device.
 */
#include "telephony/devices/wave_in.h"

#include <sys/stat.h>

namespace telephony {

namespace pa = platform::audio;

TWaveIn::TWaveIn(QObject* owner)
    : TWaveComponent(owner, pa::MixerLineType::WaveIn, pa::MixerLineType::Microphone),
      factory_(std::make_unique<TDSWaveStreamFactory>()) {}

TWaveIn::~TWaveIn() {
    if (!loadFromFile_.empty()) SetLoadFromFile("");
}

int TWaveIn::Open() {
    if (handle_) return 0;
    ApplyPendingBits();
    uint32_t flags = PrepareOpen();
    int r = pa::waveInOpen(handle_, DeviceID(), format_, WaveInCallback,
                           reinterpret_cast<uintptr_t>(this), flags);
    if (r == 0) {
        // Cleared before start(), because the callback drops data messages while stopping_ is true
        // and the first blocks would be lost.
        stopping_ = false;
        handle_->start();
    }
    return r;
}

int TWaveIn::Close() {
    // Set before the device is stopped and reset, so that data messages arriving meanwhile are
    // neither reported nor counted in done_.
    stopping_ = true;
    if (!handle_) return 0;
    Stop();
    Reset();
    const int r = CloseDevice();
    ApplyPendingBits();
    return r;
}

void TWaveIn::Stop() {
    if (!handle_) return;
    handle_->stop();
    Reset();
}

void TWaveIn::Reset() {
    ResetQueue();
}

void TWaveIn::AddBuffer(void* data, uint16_t size) {
    if (fileSource_) {
        int32_t n;
        // A stream that fails by throwing ends the source like a read error.
        try {
            n = source_->Read(TDSArea::Make(data, size));
        } catch (const std::exception&) {
            n = -1;
        }
        // The buffer that meets the end or an error is not reported. The source is closed, so the
        // next AddBuffer goes to the device if one is open.
        if (n < 0) {
            CloseFileSource();
            return;
        }
        if (n > 0 && OnData) {
            OnData(data, uint16_t(n));
            return;
        }
        CloseFileSource();
        return;
    }
    if (handle_ && CanAdd()) QueueBlock(data, size);
}

int TWaveIn::GetNumDevs() {
    NumDevs = pa::waveInDeviceCount();
    return NumDevs;
}

int TWaveIn::GetDevCaps(int deviceId, pa::WaveInCaps& caps) {
    return pa::waveInCaps(deviceId, caps);
}

void TWaveIn::WaveInCallback(pa::WaveDevice*, unsigned message, uintptr_t instance, uintptr_t,
                             uintptr_t) {
    auto* self = reinterpret_cast<TWaveIn*>(instance);
    if (message == pa::kInOpen) {
        if (self->OnOpen) self->OnOpen(self);
    } else if (message == pa::kInData && !self->stopping_) {
        // done_ counts finished blocks and the headers form a ring of 16: with done_ at 17 the
        // block is in slot 1. The count moves on only after OnData returns.
        const pa::WaveHeader& h = self->headers_[self->done_ % 16];
        if (self->OnData) self->OnData(h.data, uint16_t(h.bytesRecorded));
        ++self->done_;
    }
}

void TWaveIn::SetLoadFromFile(const std::string& name) {
    std::string trimmed = name;
    while (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
    // Must come before the assignment below, since CloseFileSource clears loadFromFile_.
    if (fileSource_) CloseFileSource();
    loadFromFile_ = trimmed;
    if (!trimmed.empty()) OpenFileSource(trimmed);
}

void TWaveIn::OpenFileSource(const std::string& name) {
    fileSource_ = false;
    struct stat st;
    if (::stat(name.c_str(), &st) != 0) return;
    factory_->Reset();
    TDSWaveFormat& want = factory_->Format();
    want.SetFormatTag(1);
    want.SetChannels(ChannelCount(Stereo()));
    want.SetSamplesPerSec(SamplesPerSecond(Samples()));
    want.SetBitsPerSample(BitCount(Bits()));
    source_ = factory_->OpenFile(name);
    fileSource_ = source_ != nullptr;
}

void TWaveIn::CloseFileSource() {
    fileSource_ = false;
    source_.reset();
    loadFromFile_.clear();
    factory_->Reset();
}

}  // namespace telephony
