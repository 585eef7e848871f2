#pragma once
// Inside the wave device layer: the part of an open device that a backend supplies.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "platform/audio/wave_device.h"

namespace platform::audio::detail {

// Lets a transfer wait for real time and notice that the device wants it to stop.
class Interrupt {
public:
    Interrupt(std::mutex& m, std::condition_variable& cv, const bool& flag)
        : m_(m), cv_(cv), flag_(flag) {}
    // True when the time came, false when interrupted first.
    bool sleepUntil(std::chrono::steady_clock::time_point when) {
        std::unique_lock lock(m_);
        return !cv_.wait_until(lock, when, [this] { return flag_; });
    }
    bool interrupted() {
        std::lock_guard lock(m_);
        return flag_;
    }

private:
    std::mutex& m_;
    std::condition_variable& cv_;
    const bool& flag_;
};

class Endpoint {
public:
    virtual ~Endpoint() = default;
    // Plays (wave out) or fills (wave in) `bytes` bytes at `data`, taking as long as the
    // device does.  Returns the bytes moved (fewer when interrupted) or -1.
    virtual long transfer(char* data, uint32_t bytes, Interrupt& interrupt) = 0;
    // Called after every interrupted transfer (reset, stop).
    virtual void interrupted() {}
};

// Backend operations.
struct Backend {
    virtual ~Backend() = default;
    virtual int deviceCount(bool input) = 0;
    virtual std::string deviceName(bool input, int id) = 0;
    // `id` is a device number or kWaveMapper.
    virtual int open(bool input, int id, const WaveFormat& format,
                     std::unique_ptr<Endpoint>& out) = 0;
};

std::unique_ptr<Backend> makeAlsaBackend();
std::unique_ptr<Backend> makeNullBackend();
std::unique_ptr<Backend> makeFileBackend(const std::string& directory);

// The endpoint of a telephony line's wave device (kWaveBadDeviceId when none is registered).
int openLinePort(bool input, int id, const WaveFormat& format, std::unique_ptr<Endpoint>& out);

// Silences ALSA's messages on stderr.
void quietAlsa();

// The backend KALVEX_AUDIO selects (nullptr for an unknown value).
std::unique_ptr<Backend> selectBackend();

}  // namespace platform::audio::detail
