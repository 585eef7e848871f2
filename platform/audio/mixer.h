#pragma once
// The mixer: destination lines (speakers, the recording input) with their source lines
// (the wave-out signal, the microphone, ...), each with a volume control of one value per
// channel, 0 to 65535.  The null and file backends keep a mixer of their own in the
// process; ALSA maps the lines to the simple elements of the first card ("Master" with
// "PCM", "Capture" with "Mic").

#include <cstdint>
#include <memory>

namespace platform::audio {

enum : int {
    kMixerOk = 0,
    kMixerBadDeviceId = 2,
    kMixerNoDriver = 6,
    kMixerInvalidLine = 1024,
    kMixerInvalidControl = 1025,
};

enum class MixerLineType { Speakers, WaveIn, WaveOut, Microphone, Other };

struct MixerLine {
    uint32_t id = 0;
    MixerLineType type = MixerLineType::Other;
    uint32_t channels = 0;
    uint32_t sources = 0;  // destinations: the number of source lines
};

struct MixerControl {
    uint32_t id = 0;
    bool uniform = false;  // one value for all channels
    uint32_t minimum = 0;
    uint32_t maximum = 65535;
};

class Mixer {
public:
    static int open(unsigned mixerId, std::unique_ptr<Mixer>& out);
    virtual ~Mixer() = default;

    // The destination line of a type (Speakers or WaveIn).
    virtual int destination(MixerLineType type, MixerLine& line) = 0;
    // Source number `index` of a destination.
    virtual int source(const MixerLine& destination, uint32_t index, MixerLine& line) = 0;
    // The line's volume control.
    virtual int volumeControl(const MixerLine& line, MixerControl& control) = 0;
    virtual int getValues(const MixerControl& control, uint32_t channels, uint32_t* values) = 0;
    virtual int setValues(const MixerControl& control, uint32_t channels,
                          const uint32_t* values) = 0;
};

}  // namespace platform::audio
