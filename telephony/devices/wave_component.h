#pragma once
// What the wave playback and recording components share: the published format properties,
// the device number, the device's format record, the mixer volume, and closing a device
// that still answers "still playing".

#include <QObject>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/audio/mixer.h"
#include "platform/audio/wave_device.h"
#include "telephony/devices/wave_defs.h"

namespace telephony {

class TWaveComponent : public QObject {
public:
    using TNotifyEvent = std::function<void(QObject* Sender)>;

    int DeviceID() const { return deviceId_; }
    void SetDeviceID(int id) { deviceId_ = id; }
    TSamples Samples() const { return samples_; }
    TStereo Stereo() const { return stereo_; }
    // The sample width in use.  A width set while the device is open or a recording runs
    // comes with the next opening: what runs keeps the width its samples (and its file's
    // header) began with.
    TBits Bits() const { return bits_; }
    void SetSamples(TSamples v);
    void SetStereo(TStereo v);
    void SetBits(TBits v);

    bool IsOpen() const { return handle_ != nullptr; }
    const platform::audio::WaveFormat& DeviceFormat() const { return format_; }

    // Left channel in the low 16 bits, right channel in the high 16 bits.
    int SetVolume(uint32_t value);
    uint32_t GetVolume();

    int NumDevs = 0;
    TNotifyEvent OnOpen;
    TNotifyEvent OnClose;  // declared for the forms; nothing raises it

protected:
    TWaveComponent(QObject* owner, platform::audio::MixerLineType destination,
                   platform::audio::MixerLineType source);
    ~TWaveComponent() override;

    // Empties the queue and gives the open flags for the device number.
    uint32_t PrepareOpen();
    // Whether the present sample width is in use: the device is open (and, for playback, a
    // recording runs).
    virtual bool InUse() const { return IsOpen(); }
    // Takes up a width set while in use, once nothing uses the present one.
    void ApplyPendingBits();
    // Closes the device, retrying every 50 ms for at most 1000 ms while it answers "still
    // playing".  The handle is kept when the close fails, so that it can be closed later.
    int CloseDevice();
    // Resets the device (every queued buffer comes back), unprepares and zeroes the headers
    // and clears both counters.
    void ResetQueue();
    // At most 15 buffers are with the device (15, not 16: the header reused is always one
    // that the device has given back).
    bool CanQueue() const { return queued_ - done_.load() < 15; }
    // Hands a buffer to the device in header number (queued count mod 16).
    void QueueBlock(void* data, uint16_t size);

    std::unique_ptr<platform::audio::WaveDevice> handle_;
    platform::audio::WaveFormat format_;  // empty until a format property is set
    platform::audio::WaveHeader headers_[16];
    int32_t queued_ = 0;            // buffers handed to the device (caller's thread)
    std::atomic<int32_t> done_{0};  // buffers it gave back (driver thread)

private:
    void UpdateFormat();
    // The volume control of the source line (or, when none matches, the last line examined).
    int VolumeControl(platform::audio::MixerControl& control, uint32_t& channels);

    int deviceId_ = 0;
    TSamples samples_ = TSamples::_8kHz;
    TStereo stereo_ = TStereo::disable;
    TBits bits_ = TBits::_8;
    std::optional<TBits> pendingBits_;  // set while in use
    std::unique_ptr<platform::audio::Mixer> mixer_;
    int mixerResult_ = 0;
    platform::audio::MixerLineType destination_;
    platform::audio::MixerLineType source_;
};

}  // namespace telephony
