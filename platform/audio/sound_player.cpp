#include "platform/audio/sound_player.h"

#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio/wave_device.h"

namespace platform::audio {
namespace {

// One playing sound: the decoded samples go to the device in blocks of 100 ms from a
// thread of its own, which waits for each block before it queues the next two.
class Player {
public:
    ~Player() { stop(); }

    bool play(const std::string& file) {
        SF_INFO info{};
        SNDFILE* sf = sf_open(file.c_str(), SFM_READ, &info);
        if (!sf) return false;
        std::vector<int16_t> samples;
        if (info.channels > 0 && info.channels <= 8 && info.samplerate > 0 && info.frames > 0 &&
            info.frames < (int64_t(1) << 26)) {
            samples.resize(size_t(info.frames) * size_t(info.channels));
            sf_count_t got = sf_readf_short(sf, samples.data(), info.frames);
            samples.resize(size_t(got < 0 ? 0 : got) * size_t(info.channels));
        }
        sf_close(sf);
        if (samples.empty()) return false;
        stop();
        std::lock_guard lock(m_);
        stopping_ = false;
        paused_ = false;
        playing_ = true;
        thread_ = std::thread(&Player::run, this, std::move(samples), uint16_t(info.channels),
                              uint32_t(info.samplerate));
        return true;
    }

    void stop() {
        {
            std::lock_guard lock(m_);
            stopping_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable()) thread_.join();
        playing_ = false;
    }

    bool playing() const { return playing_; }

    void pause(bool paused) {
        {
            std::lock_guard lock(m_);
            paused_ = paused;
        }
        cv_.notify_all();
    }
    bool paused() {
        std::lock_guard lock(m_);
        return paused_ && playing_;
    }

private:
    static void callback(WaveDevice*, unsigned message, uintptr_t instance, uintptr_t, uintptr_t) {
        if (message != kOutDone) return;
        auto* self = reinterpret_cast<Player*>(instance);
        {
            std::lock_guard lock(self->m_);
            ++self->done_;
        }
        self->cv_.notify_all();
    }

    void run(std::vector<int16_t> samples, uint16_t channels, uint32_t rate) {
        std::unique_ptr<WaveDevice> device;
        const WaveFormat format = WaveFormat::pcm(channels, rate, 16);
        if (waveOutOpen(device, kWaveMapper, format, callback, reinterpret_cast<uintptr_t>(this),
                        kCallbackFunction) != kWaveOk) {
            playing_ = false;
            return;
        }
        const size_t block = std::max<size_t>(channels, size_t(rate / 10) * channels);
        const size_t blocks = (samples.size() + block - 1) / block;
        std::vector<WaveHeader> headers(blocks);
        size_t queued = 0;
        done_ = 0;
        std::unique_lock lock(m_);
        while (!stopping_ && done_ < blocks) {
            while (!paused_ && queued < blocks && queued - done_ < 2) {
                WaveHeader& h = headers[queued];
                size_t first = queued * block;
                h.data = reinterpret_cast<char*>(samples.data() + first);
                h.bufferLength = uint32_t(std::min(block, samples.size() - first) * 2);
                device->prepareHeader(&h);
                device->queue(&h);
                ++queued;
            }
            cv_.wait(lock, [&] {
                // waits for a free slot while blocks are left to queue, else for the end
                return stopping_ || done_ >= blocks ||
                       (!paused_ && queued < blocks && queued - done_ < 2);
            });
        }
        lock.unlock();
        device->reset();
        for (size_t i = 0; i < queued; ++i) device->unprepareHeader(&headers[i]);
        device->close();
        device.reset();
        playing_ = false;
    }

    std::mutex m_;
    std::condition_variable cv_;
    bool stopping_ = false;
    bool paused_ = false;
    size_t done_ = 0;
    std::atomic<bool> playing_{false};
    std::thread thread_;
};

std::mutex& playerMutex() {
    static std::mutex m;
    return m;
}

Player& player() {
    static Player p;
    return p;
}

}  // namespace

bool playSoundAsync(const std::string& file) {
    std::lock_guard lock(playerMutex());
    if (file.empty()) {
        player().stop();
        return true;
    }
    return player().play(file);
}

void stopSound() {
    std::lock_guard lock(playerMutex());
    player().stop();
}

bool soundPlaying() {
    return player().playing();
}

void pauseSound(bool paused) {
    player().pause(paused);
}

bool soundPaused() {
    return player().paused();
}

}  // namespace platform::audio
