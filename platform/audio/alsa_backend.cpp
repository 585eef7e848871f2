// Wave devices on ALSA: device number N is the N-th sound card ("plughw:CARD,0"); the wave
// mapper is ALSA's "default" device.

#include <alsa/asoundlib.h>

#include <algorithm>
#include <vector>

#include "platform/audio/wave_backend.h"

namespace platform::audio::detail {
namespace {

std::vector<int> cards() {
    std::vector<int> list;
    // Starting from -1 asks ALSA for the first card, and card goes back to -1 after the last. A
    // device number is an index into this list, so gaps close up: cards 0 and 2 become devices 0
    // and 1.
    int card = -1;
    while (snd_card_next(&card) == 0 && card >= 0) list.push_back(card);
    return list;
}

class AlsaEndpoint final : public Endpoint {
public:
    // A chunk is a fiftieth of a second but at least 64 frames: 882 at 44100 Hz, 64 at 2000 Hz.
    AlsaEndpoint(snd_pcm_t* pcm, bool input, const WaveFormat& f)
        : pcm_(pcm),
          input_(input),
          frameBytes_(f.blockAlign),
          chunkFrames_(std::max<uint32_t>(f.samplesPerSec / 50, 64)) {}
    ~AlsaEndpoint() override {
        // Closing at once would cut off the sound still queued, so playback waits for it to
        // finish.
        if (!input_) snd_pcm_drain(pcm_);
        snd_pcm_close(pcm_);
    }

    // Counts whole frames only and returns the bytes moved, fewer than asked after an interrupt,
    // or -1 when the stream can't be recovered. The interrupt is checked between chunks, so
    // smaller chunks notice it sooner.
    long transfer(char* data, uint32_t bytes, Interrupt& interrupt) override {
        snd_pcm_uframes_t total = bytes / frameBytes_, done = 0;
        while (done < total && !interrupt.interrupted()) {
            snd_pcm_uframes_t chunk = std::min<snd_pcm_uframes_t>(total - done, chunkFrames_);
            char* p = data + done * frameBytes_;
            snd_pcm_sframes_t n =
                input_ ? snd_pcm_readi(pcm_, p, chunk) : snd_pcm_writei(pcm_, p, chunk);
            if (n < 0) {
                // After an overrun, underrun or suspend the stream is made ready again, and the
                // same chunk is retried because done has not moved.
                if (snd_pcm_recover(pcm_, int(n), 1) < 0) return -1;
                continue;
            }
            done += snd_pcm_uframes_t(n);
        }
        return long(done * frameBytes_);
    }
    void interrupted() override {
        snd_pcm_drop(pcm_);
        // The drop leaves the stream stopped; without preparing it, the next transfer would fail.
        snd_pcm_prepare(pcm_);
    }

private:
    snd_pcm_t* pcm_;
    bool input_;
    uint32_t frameBytes_;
    snd_pcm_uframes_t chunkFrames_;
};

class AlsaBackend final : public Backend {
public:
    int deviceCount(bool) override { return int(cards().size()); }
    std::string deviceName(bool, int id) override {
        if (id == kWaveMapper) return "default";
        auto list = cards();
        char* name = nullptr;
        if (id < 0 || size_t(id) >= list.size() || snd_card_get_name(list[size_t(id)], &name) < 0)
            return "";
        std::string s = name;
        // ALSA allocates the name and leaves it to the caller to free, hence the copy first.
        free(name);
        return s;
    }
    int open(bool input, int id, const WaveFormat& f, std::unique_ptr<Endpoint>& out) override {
        std::string name = "default";
        if (id != kWaveMapper) {
            auto list = cards();
            if (id < 0 || size_t(id) >= list.size()) return kWaveBadDeviceId;
            name = "plughw:" + std::to_string(list[size_t(id)]) + ",0";
        }
        snd_pcm_t* pcm = nullptr;
        if (snd_pcm_open(&pcm, name.c_str(),
                         input ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK, 0) < 0)
            return kWaveAllocated;
        snd_pcm_format_t format = f.bitsPerSample == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16_LE;
        // Allows ALSA to resample and asks for a latency of 100000 microseconds, a tenth of a
        // second.
        if (snd_pcm_set_params(pcm, format, SND_PCM_ACCESS_RW_INTERLEAVED, f.channels,
                               f.samplesPerSec, 1, 100000) < 0) {
            // No endpoint owns the handle yet, so it is closed here.
            snd_pcm_close(pcm);
            return kWaveBadFormat;
        }
        out = std::make_unique<AlsaEndpoint>(pcm, input, f);
        return kWaveOk;
    }
};

void silentErrorHandler(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

// ALSA prints its own errors to stderr; ours are the result codes.
void quietAlsa() {
    // A static local is initialised once, even with several threads calling, so the process-wide
    // handler is set a single time.
    static bool once = (snd_lib_error_set_handler(silentErrorHandler), true);
    (void)once;
}

std::unique_ptr<Backend> makeAlsaBackend() {
    quietAlsa();
    return std::make_unique<AlsaBackend>();
}

}  // namespace platform::audio::detail
