/*
 * Keeps the format record in step with the chosen rate, channels and width, cycles buffers through
 * sixteen headers, and works the volume through a mixer line. A setter rebuilds format_ at once,
 * except that a width set while InUse() waits in pendingBits_ for ApplyPendingBits().
 * PrepareOpen() starts a session with zeroed counters; QueueBlock() then advances queued_ while
 * done_ counts returned buffers, and CanQueue() limits the difference.
 */
#include "telephony/devices/wave_component.h"

#include <chrono>
#include <thread>

namespace telephony {

namespace pa = platform::audio;

TWaveComponent::TWaveComponent(QObject* owner, pa::MixerLineType destination,
                               pa::MixerLineType source)
    : QObject(owner), destination_(destination), source_(source) {
    // VolumeControl() returns this stored code whenever mixer_ is null, so the reason for a failed
    // open still reaches SetVolume() callers.
    mixerResult_ = pa::Mixer::open(0, mixer_);
}

TWaveComponent::~TWaveComponent() = default;

void TWaveComponent::SetSamples(TSamples v) {
    samples_ = v;
    UpdateFormat();
}
void TWaveComponent::SetStereo(TStereo v) {
    stereo_ = v;
    UpdateFormat();
}
void TWaveComponent::SetBits(TBits v) {
    if (InUse()) {
        pendingBits_ = v;
        return;
    }
    // Drops an older waiting width, which would otherwise overwrite this one at the next
    // ApplyPendingBits().
    pendingBits_.reset();
    bits_ = v;
    UpdateFormat();
}

void TWaveComponent::ApplyPendingBits() {
    if (!pendingBits_ || InUse()) return;
    bits_ = *pendingBits_;
    pendingBits_.reset();
    UpdateFormat();
}

void TWaveComponent::UpdateFormat() {
    format_ =
        pa::WaveFormat::pcm(ChannelCount(stereo_), SamplesPerSecond(samples_), BitCount(bits_));
}

uint32_t TWaveComponent::PrepareOpen() {
    queued_ = 0;
    done_ = 0;
    for (auto& h : headers_) h = pa::WaveHeader{};
    return pa::kCallbackFunction | (deviceId_ != pa::kWaveMapper ? uint32_t(pa::kWaveMapped) : 0u);
}

void TWaveComponent::ResetQueue() {
    if (!handle_) return;
    // Must come first: the device has to give up the buffers before their headers are unprepared
    // and zeroed.
    handle_->reset();
    for (auto& h : headers_) {
        handle_->unprepareHeader(&h);
        h = pa::WaveHeader{};
    }
    queued_ = 0;
    done_ = 0;
}

void TWaveComponent::QueueBlock(void* data, uint16_t size) {
    // The 17th buffer (queued_ is 16) reuses header 0. Callers check CanQueue() first; nothing
    // here does.
    pa::WaveHeader& h = headers_[queued_ % 16];
    handle_->unprepareHeader(&h);
    h = pa::WaveHeader{};
    h.data = static_cast<char*>(data);
    h.bufferLength = size;
    handle_->prepareHeader(&h);
    handle_->queue(&h);
    ++queued_;
}

int TWaveComponent::CloseDevice() {
    using namespace std::chrono;
    auto deadline = steady_clock::now() + milliseconds(1000);
    int r = handle_->close();
    // Any answer other than "still playing" ends the loop at once.
    while (r == pa::kWaveStillPlaying && steady_clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(50));
        r = handle_->close();
    }
    if (r == pa::kWaveOk) handle_.reset();
    return r;
}

int TWaveComponent::VolumeControl(pa::MixerControl& control, uint32_t& channels) {
    if (!mixer_) return mixerResult_;
    pa::MixerLine dst;
    int r = mixer_->destination(destination_, dst);
    if (r != pa::kMixerOk) return r;
    // Starting from the destination itself means that its own control serves when it has no source
    // lines.
    pa::MixerLine line = dst;
    for (uint32_t i = 0; i < dst.sources; ++i) {
        if (mixer_->source(dst, i, line) != pa::kMixerOk) break;
        if (line.type == source_) break;
    }
    r = mixer_->volumeControl(line, control);
    if (r != pa::kMixerOk) return r;
    // Capped at 2 because the callers' value arrays hold two elements.
    channels = control.uniform ? 1 : std::min<uint32_t>(line.channels, 2);
    return pa::kMixerOk;
}

int TWaveComponent::SetVolume(uint32_t value) {
    pa::MixerControl control;
    uint32_t channels = 0;
    int r = VolumeControl(control, channels);
    if (r != pa::kMixerOk) return r;
    // For example, 0x80004000 gives left 0x4000 and right 0x8000.
    uint32_t values[2] = {value & 0xFFFF, value >> 16};
    return mixer_->setValues(control, channels, values);
}

// Without a mixer line or control the volume reads as 0; a one-channel control gives its
// value in both halves.
uint32_t TWaveComponent::GetVolume() {
    pa::MixerControl control;
    uint32_t channels = 0;
    if (VolumeControl(control, channels) != pa::kMixerOk) return 0;
    uint32_t values[2] = {0, 0};
    if (mixer_->getValues(control, channels, values) != pa::kMixerOk) return 0;
    uint32_t left = values[0] & 0xFFFF;
    uint32_t right = (channels == 1 ? values[0] : values[1]) & 0xFFFF;
    return (right << 16) | left;
}

}  // namespace telephony
