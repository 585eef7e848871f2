/*
 * Gives volume access to four fixed lines, either through ALSA simple elements or through values
 * held in memory. Mixer::open picks the implementation from the KALVEX_AUDIO environment variable.
 * A caller then finds a destination line, optionally its source, asks for the line's control and
 * reads or writes values with it. LineMixer does the lookups and argument checks against the
 * kLines table, and its two subclasses only supply availability and raw get and set. The line id
 * doubles as the control id and the table index throughout.
 */
#include "platform/audio/mixer.h"

#include <alsa/asoundlib.h>

#include <array>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/audio/wave_backend.h"

namespace platform::audio {
namespace {

// Line ids: 0 speakers, 1 wave in (destinations); 2 wave out, 3 microphone (sources).
struct LineDef {
    MixerLineType type;
    uint32_t channels;
    bool uniform;
    const char* element;  // ALSA simple element
    // Chooses between the capture and the playback volume calls of the element.
    bool capture;
};
// The position in this table is the line id, so the order matters: destinations come first, and
// each source sits two places after its destination.
constexpr std::array<LineDef, 4> kLines = {{
    {MixerLineType::Speakers, 2, false, "Master", false},
    {MixerLineType::WaveIn, 2, false, "Capture", true},
    {MixerLineType::WaveOut, 2, false, "PCM", false},
    {MixerLineType::Microphone, 1, true, "Mic", true},
}};

MixerLine lineOf(uint32_t id) {
    MixerLine l;
    l.id = id;
    l.type = kLines[id].type;
    l.channels = kLines[id].channels;
    l.sources = id < 2 ? 1 : 0;
    return l;
}

// Shared front of both mixers. It checks ids, channel counts and values here, so the overrides of
// get and set may index by id and rely on one or two channels.
class LineMixer : public Mixer {
public:
    // Only the two destinations are searched, so asking for WaveOut or Microphone gives
    // kMixerInvalidLine.
    int destination(MixerLineType type, MixerLine& line) override {
        for (uint32_t id = 0; id < 2; ++id)
            if (kLines[id].type == type && available(id)) {
                line = lineOf(id);
                return kMixerOk;
            }
        return kMixerInvalidLine;
    }
    int source(const MixerLine& dst, uint32_t index, MixerLine& line) override {
        if (dst.id >= 2 || index != 0) return kMixerInvalidLine;
        // Speakers (0) lead to wave out (2), and wave in (1) leads to the microphone (3).
        uint32_t id = dst.id + 2;
        if (!available(id)) return kMixerInvalidLine;
        line = lineOf(id);
        return kMixerOk;
    }
    int volumeControl(const MixerLine& line, MixerControl& control) override {
        if (line.id >= kLines.size() || !available(line.id)) return kMixerInvalidLine;
        control = MixerControl{};
        // Reusing the line id lets getValues and setValues find the table row without any further
        // lookup.
        control.id = line.id;
        control.uniform = kLines[line.id].uniform;
        return kMixerOk;
    }
    int getValues(const MixerControl& c, uint32_t channels, uint32_t* values) override {
        if (c.id >= kLines.size() || channels == 0 || channels > 2) return kMixerInvalidControl;
        return get(c.id, channels, values);
    }
    int setValues(const MixerControl& c, uint32_t channels, const uint32_t* values) override {
        if (c.id >= kLines.size() || channels == 0 || channels > 2) return kMixerInvalidControl;
        uint32_t v[2];
        // Clamps to the top of the control range, so 70000 becomes 65535. Only the first channels
        // entries of v are filled, and set must not read past them.
        for (uint32_t i = 0; i < channels; ++i) v[i] = std::min<uint32_t>(values[i], 65535);
        return set(c.id, channels, v);
    }

protected:
    virtual bool available(uint32_t id) = 0;
    virtual int get(uint32_t id, uint32_t channels, uint32_t* values) = 0;
    virtual int set(uint32_t id, uint32_t channels, const uint32_t* values) = 0;
};

// The mixer of the null and file devices: values kept for the life of the process.
class MemoryMixer final : public LineMixer {
    bool available(uint32_t) override { return true; }
    int get(uint32_t id, uint32_t channels, uint32_t* values) override {
        std::lock_guard lock(mutex());
        for (uint32_t i = 0; i < channels; ++i) values[i] = store()[id][i];
        return kMixerOk;
    }
    int set(uint32_t id, uint32_t channels, const uint32_t* values) override {
        std::lock_guard lock(mutex());
        for (uint32_t i = 0; i < channels; ++i) store()[id][i] = values[i];
        // A single value applies to both channels, so a later two-channel read returns it twice.
        if (channels == 1) store()[id][1] = values[0];
        return kMixerOk;
    }
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    // One table shared by all MemoryMixer objects, indexed by line id and then channel, so a
    // reopened mixer sees the earlier values. It starts at full volume and is accessed with
    // mutex() held.
    static std::array<std::array<uint32_t, 2>, 4>& store() {
        static std::array<std::array<uint32_t, 2>, 4> s = {
            {{65535, 65535}, {65535, 65535}, {65535, 65535}, {65535, 65535}}};
        return s;
    }
};

class AlsaMixer final : public LineMixer {
public:
    ~AlsaMixer() override {
        // The handle stays null if snd_mixer_open failed or was never called.
        if (handle_) snd_mixer_close(handle_);
    }
    // Must succeed before any other method is used. If a step after the open fails, the destructor
    // still closes the handle.
    int openCard(unsigned card) {
        std::string name = "hw:" + std::to_string(card);
        if (snd_mixer_open(&handle_, 0) < 0) return kMixerNoDriver;
        // The order is required: the card is attached and the simple element class registered
        // before the load creates the elements that element() searches.
        if (snd_mixer_attach(handle_, name.c_str()) < 0 ||
            snd_mixer_selem_register(handle_, nullptr, nullptr) < 0 || snd_mixer_load(handle_) < 0)
            return kMixerBadDeviceId;
        return kMixerOk;
    }

private:
    // Looks the element up afresh on each call. Returns null when the card lacks it or when it has
    // no volume in the line's direction, which is also what makes a line unavailable. The id lives
    // on the stack and is gone on return.
    snd_mixer_elem_t* element(uint32_t id) {
        snd_mixer_selem_id_t* sid;
        snd_mixer_selem_id_alloca(&sid);
        snd_mixer_selem_id_set_index(sid, 0);
        snd_mixer_selem_id_set_name(sid, kLines[id].element);
        snd_mixer_elem_t* e = snd_mixer_find_selem(handle_, sid);
        if (!e) return nullptr;
        bool ok = kLines[id].capture ? snd_mixer_selem_has_capture_volume(e)
                                     : snd_mixer_selem_has_playback_volume(e);
        return ok ? e : nullptr;
    }
    bool available(uint32_t id) override { return element(id) != nullptr; }
    static void range(snd_mixer_elem_t* e, bool capture, long& lo, long& hi) {
        // Zeroed first so that a failed query leaves an empty range, which get reports as volume
        // 0.
        lo = hi = 0;
        capture ? snd_mixer_selem_get_capture_volume_range(e, &lo, &hi)
                : snd_mixer_selem_get_playback_volume_range(e, &lo, &hi);
    }
    static snd_mixer_selem_channel_id_t channel(uint32_t i) {
        return i == 0 ? SND_MIXER_SCHN_FRONT_LEFT : SND_MIXER_SCHN_FRONT_RIGHT;
    }
    int get(uint32_t id, uint32_t channels, uint32_t* values) override {
        snd_mixer_elem_t* e = element(id);
        if (!e) return kMixerInvalidControl;
        long lo, hi;
        bool cap = kLines[id].capture;
        range(e, cap, lo, hi);
        for (uint32_t i = 0; i < channels; ++i) {
            long v = 0;
            auto ch = channel(i);
            cap ? snd_mixer_selem_get_capture_volume(e, ch, &v)
                : snd_mixer_selem_get_playback_volume(e, ch, &v);
            // Scales the card's range to 0..65535, rounding down: with a range of 0 to 100, a
            // volume of 50 gives 32767. The test avoids dividing by zero on an empty range.
            values[i] = hi > lo ? uint32_t((v - lo) * 65535 / (hi - lo)) : 0;
        }
        return kMixerOk;
    }
    int set(uint32_t id, uint32_t channels, const uint32_t* values) override {
        snd_mixer_elem_t* e = element(id);
        if (!e) return kMixerInvalidControl;
        long lo, hi;
        bool cap = kLines[id].capture;
        range(e, cap, lo, hi);
        // Both front channels are written even for one value, since the index is capped at
        // channels - 1. That needs channels to be at least 1, which setValues ensures. With a
        // range of 0 to 100, 65535 maps to 100.
        for (uint32_t i = 0; i < 2; ++i) {
            long v = lo + long(values[std::min(i, channels - 1)]) * (hi - lo) / 65535;
            auto ch = channel(i);
            cap ? snd_mixer_selem_set_capture_volume(e, ch, v)
                : snd_mixer_selem_set_playback_volume(e, ch, v);
        }
        return kMixerOk;
    }
    snd_mixer_t* handle_ = nullptr;
};

}  // namespace

int Mixer::open(unsigned mixerId, std::unique_ptr<Mixer>& out) {
    // Cleared first, so out is null after every failure.
    out.reset();
    const char* v = std::getenv("KALVEX_AUDIO");
    std::string backend = v ? v : "";
    // The rfind from position 0 is a prefix test for "file:". These backends have a single mixer,
    // number 0.
    if (backend == "null" || backend.rfind("file:", 0) == 0) {
        if (mixerId != 0) return kMixerBadDeviceId;
        out = std::make_unique<MemoryMixer>();
        return kMixerOk;
    }
    // An unset variable falls through to ALSA; an unknown backend name is refused.
    if (!backend.empty() && backend != "alsa") return kMixerNoDriver;
    detail::quietAlsa();
    auto m = std::make_unique<AlsaMixer>();
    int r = m->openCard(mixerId);
    // Returning here destroys m, which closes whatever openCard had opened.
    if (r != kMixerOk) return r;
    out = std::move(m);
    return kMixerOk;
}

}  // namespace platform::audio
