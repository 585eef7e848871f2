#include "platform/audio/sound_player.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "platform/audio/wave_device.h"
#include "platform/fs/regular_file.h"

namespace platform::audio {

void (*soundDecodeHook)() = nullptr;

namespace {

// A sound decoded to 16-bit PCM at its own rate, and how its playing ended.
struct Sound {
    std::vector<int16_t> samples;
    uint16_t channels = 0;
    uint32_t rate = 0;
    bool ended = false;   // its thread is done with it
    bool opened = false;  // the device took it
};

// Reads the whole sound of an open libsndfile handle and closes it; null when it is no
// sound, without samples when it holds none.
std::shared_ptr<Sound> decode(SNDFILE* sf, const SF_INFO& info) {
    if (!sf) return nullptr;
    if (info.channels <= 0 || info.channels > 8 || info.samplerate <= 0 || info.frames < 0 ||
        info.frames >= (int64_t(1) << 26)) {
        sf_close(sf);
        return nullptr;
    }
    std::shared_ptr<Sound> sound;
    // The header's count only bounds the reading: the memory grows with the samples that are
    // there, so a header that claims more (a compressed file's stream info, say) costs
    // nothing.  A sound longer than the memory the program may use is none.
    try {
        sound = std::make_shared<Sound>();
        const size_t channels = size_t(info.channels);
        constexpr sf_count_t kBlock = 1 << 16;
        sf_count_t done = 0;
        while (done < info.frames) {
            const sf_count_t want = std::min(kBlock, info.frames - done);
            if (soundDecodeHook) soundDecodeHook();
            sound->samples.resize(size_t(done + want) * channels);
            int16_t* at = sound->samples.data() + size_t(done) * channels;
            const sf_count_t got = sf_readf_short(sf, at, want);
            if (got > 0) done += got;
            if (got < want) break;
        }
        sound->samples.resize(size_t(done) * channels);
        sound->samples.shrink_to_fit();
    } catch (const std::bad_alloc&) {
        sf_close(sf);
        return nullptr;
    }
    sf_close(sf);
    sound->channels = uint16_t(info.channels);
    sound->rate = uint32_t(info.samplerate);
    return sound;
}

std::shared_ptr<Sound> decodeFile(const std::string& file) {
    // Only a plain file: a named pipe would hold the caller until something writes to it.
    const int fd = platform::fs::openRegularFile(file);
    if (fd < 0) return nullptr;
    SF_INFO info{};
    // The descriptor is the handle's now: closed with it, or by the failed open.
    return decode(sf_open_fd(fd, SFM_READ, &info, SF_TRUE), info);
}

// A sound file's bytes in memory, read by libsndfile through its virtual I/O.
struct MemoryFile {
    const uint8_t* data;
    sf_count_t size;
    sf_count_t pos = 0;
};

std::shared_ptr<Sound> decodeMemory(const void* data, size_t size) {
    if (!data || size == 0) return nullptr;
    static SF_VIRTUAL_IO io = {
        [](void* self) { return static_cast<MemoryFile*>(self)->size; },
        [](sf_count_t offset, int whence, void* self) {
            auto* f = static_cast<MemoryFile*>(self);
            const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->pos : f->size;
            const sf_count_t to = base + offset;
            if (to < 0 || to > f->size) return sf_count_t(-1);
            return f->pos = to;
        },
        [](void* ptr, sf_count_t count, void* self) {
            auto* f = static_cast<MemoryFile*>(self);
            const sf_count_t n = std::clamp<sf_count_t>(f->size - f->pos, 0, std::max<sf_count_t>(count, 0));
            if (n > 0) std::memcpy(ptr, f->data + f->pos, size_t(n));
            f->pos += n;
            return n;
        },
        [](const void*, sf_count_t, void*) -> sf_count_t { return 0; },
        [](void* self) { return static_cast<MemoryFile*>(self)->pos; },
    };
    MemoryFile file{static_cast<const uint8_t*>(data), sf_count_t(size)};
    SF_INFO info{};
    SNDFILE* sf = sf_open_virtual(&io, SFM_READ, &info, &file);
    std::shared_ptr<Sound> sound = decode(sf, info);
    return sound && !sound->samples.empty() ? sound : nullptr;
}

// One playing sound: the decoded samples go to the device in blocks of 100 ms from a
// thread of its own, which waits for each block before it queues the next two.
class Player {
public:
    ~Player() { stop(); }

    // Stops the sound playing and starts this one.
    void play(std::shared_ptr<Sound> sound) {
        stop();
        std::lock_guard lock(m_);
        stopping_ = false;
        paused_ = false;
        playing_ = true;
        thread_ = std::thread(&Player::run, this, std::move(sound));
    }

    // Waits until the sound has ended (played out or stopped); true when the device took it.
    bool wait(const Sound& sound) {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return sound.ended; });
        return sound.opened;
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

    void run(std::shared_ptr<Sound> sound) {
        std::unique_ptr<WaveDevice> device;
        const WaveFormat format = WaveFormat::pcm(sound->channels, sound->rate, 16);
        if (waveOutOpen(device, kWaveMapper, format, callback, reinterpret_cast<uintptr_t>(this),
                        kCallbackFunction) != kWaveOk) {
            finish(*sound, false);
            return;
        }
        std::vector<int16_t>& samples = sound->samples;
        const uint16_t channels = sound->channels;
        const uint32_t rate = sound->rate;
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
        finish(*sound, true);
    }

    void finish(Sound& sound, bool opened) {
        {
            std::lock_guard lock(m_);
            sound.opened = opened;
            sound.ended = true;
            playing_ = false;
        }
        cv_.notify_all();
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
    std::shared_ptr<Sound> sound = decodeFile(file);
    if (!sound) return false;
    // A sound without samples (a message the caller left nothing on) has played at once.
    if (sound->samples.empty())
        player().stop();
    else
        player().play(std::move(sound));
    return true;
}

bool playSoundMemory(const void* data, std::size_t size) {
    std::shared_ptr<Sound> sound = decodeMemory(data, size);
    if (!sound) return false;
    {
        std::lock_guard lock(playerMutex());
        player().play(sound);
    }
    // Waits without the player's lock, so that another sound or a stop can end this one.
    return player().wait(*sound);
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
