#pragma once
// The PCM format properties shared by the wave playback and recording components.

#include <cstdint>

namespace telephony {

enum class TSamples { _8kHz, _11kHz, _22kHz, _44kHz };  // 8000, 11025, 22050, 44100 per second
enum class TStereo { enable, disable };                 // 2 channels, 1 channel
enum class TBits { _8, _16 };                           // bits per sample

inline uint32_t SamplesPerSecond(TSamples s) {
    switch (s) {
        case TSamples::_8kHz:
            return 8000;
        case TSamples::_11kHz:
            return 11025;
        case TSamples::_22kHz:
            return 22050;
        case TSamples::_44kHz:
            return 44100;
    }
    return 8000;
}
inline uint16_t ChannelCount(TStereo s) {
    return s == TStereo::enable ? 2 : 1;
}
inline uint16_t BitCount(TBits b) {
    return b == TBits::_16 ? 16 : 8;
}

}  // namespace telephony
