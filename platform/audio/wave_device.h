#pragma once
// Wave-out and wave-in devices.  A device is opened by number (or kWaveMapper for the
// default device) with a PCM format and a callback function.  The caller's buffers are
// queued as they are (never copied) through headers that the caller prepares; the device
// returns them in queue order on its own driver thread through the callback: kOutDone for a
// played buffer, kInData for a recorded one (bytesRecorded holds its count).  The callback
// also gets kOutOpen/kInOpen first and kOutClose/kInClose last, on the same thread.
//
// reset() returns every queued buffer (the callbacks have run when it returns); close()
// answers kStillPlaying while buffers are queued.  The callback must not call reset() or
// close() of its own device.
//
// The backend is chosen by the environment variable KALVEX_AUDIO: "alsa" (the default),
// "null" (plays nothing and records silence, both at the real-time rate) or "file:DIR"
// (plays into DIR/out-N.wav, N = 1, 2, ... the first free number; records from DIR/in.wav,
// which must hold PCM in the device's format, and silence after its end).

#include <cstdint>
#include <memory>
#include <string>

#include "platform/audio/wave_format.h"

namespace platform::audio {

// Results.
enum : int {
    kWaveOk = 0,
    kWaveError = 1,
    kWaveBadDeviceId = 2,
    kWaveAllocated = 4,
    kWaveInvalidHandle = 5,
    kWaveNoDriver = 6,
    kWaveNoMemory = 7,
    kWaveInvalidParam = 11,
    kWaveHandleBusy = 12,
    kWaveBadFormat = 32,
    kWaveStillPlaying = 33,
    kWaveUnprepared = 34,
};

constexpr int kWaveMapper = -1;

// Callback messages.
enum : unsigned {
    kOutOpen = 955,
    kOutClose = 956,
    kOutDone = 957,
    kInOpen = 958,
    kInClose = 959,
    kInData = 960,
};

// Open flags.
enum : uint32_t { kWaveMapped = 0x0004, kCallbackFunction = 0x00030000 };

// Header flags.
enum : uint32_t { kHeaderDone = 0x01, kHeaderPrepared = 0x02, kHeaderInQueue = 0x10 };

struct WaveHeader {
    char* data = nullptr;
    uint32_t bufferLength = 0;
    uint32_t bytesRecorded = 0;
    uintptr_t user = 0;
    uint32_t flags = 0;
    uint32_t loops = 0;
    WaveHeader* next = nullptr;
    uintptr_t reserved = 0;
};

constexpr size_t kProductNameLength = 32;

struct WaveInCaps {
    uint16_t manufacturerId = 0;
    uint16_t productId = 0;
    uint32_t driverVersion = 0;
    char productName[kProductNameLength] = {};
    uint32_t formats = 0;
    uint16_t channels = 0;
};

// A wave-out device also tells what it supports beyond playing (volume, pitch, ...).
struct WaveOutCaps : WaveInCaps {
    uint32_t support = 0;
};

class WaveDevice;
using WaveCallback = void (*)(WaveDevice* device, unsigned message, uintptr_t instance,
                              uintptr_t param1, uintptr_t param2);

// One open device.  Destroying it resets and closes it.
class WaveDevice {
public:
    virtual ~WaveDevice() = default;
    virtual int prepareHeader(WaveHeader* header) = 0;
    virtual int unprepareHeader(WaveHeader* header) = 0;
    // Wave out: queue for playing.  Wave in: queue for recording.
    virtual int queue(WaveHeader* header) = 0;
    virtual int reset() = 0;
    virtual int close() = 0;
    // Wave in only: start and stop recording (stop returns the buffer being filled).
    virtual int start() = 0;
    virtual int stop() = 0;
};

int waveOutDeviceCount();
int waveInDeviceCount();
int waveOutCaps(int deviceId, WaveOutCaps& caps);
int waveInCaps(int deviceId, WaveInCaps& caps);

int waveOutOpen(std::unique_ptr<WaveDevice>& device, int deviceId, const WaveFormat& format,
                WaveCallback callback, uintptr_t instance, uint32_t flags);
int waveInOpen(std::unique_ptr<WaveDevice>& device, int deviceId, const WaveFormat& format,
               WaveCallback callback, uintptr_t instance, uint32_t flags);

// ---- wave devices of telephony lines ----
// While a call is connected, a telephony line offers a wave pair joined to the far end: one
// number names both its wave-in device (what the far end says) and its wave-out device
// (what goes to the far end).  They keep the real-time rate like the null device; the port
// is called on the device's driver thread.  Numbers count from kLineDeviceBase, whatever
// backend KALVEX_AUDIO chooses.
constexpr int kLineDeviceBase = 4096;

class LinePort {
public:
    virtual ~LinePort() = default;
    // The far end's audio: fills `bytes` bytes (silence where it has nothing).
    virtual void read(char* data, uint32_t bytes) = 0;
    // Audio for the far end.
    virtual void write(const char* data, uint32_t bytes) = 0;
};

// Registers a port and returns its device number; a port that is withdrawn stays with the
// devices opened on it until they close, and new opens of its number fail.
int registerLinePort(std::shared_ptr<LinePort> port);
void unregisterLinePort(int deviceId);

// ---- for tests of the null and file devices ----
// While held, devices transfer nothing: queued buffers stay queued until released.
void setNullDeviceHeld(bool held);
// The next `count` closes answer kStillPlaying whatever the queue holds.
void setCloseStillPlayingCount(int count);

}  // namespace platform::audio
