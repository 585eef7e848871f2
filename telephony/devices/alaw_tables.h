#pragma once
// Conversion between B-channel bytes and linear samples.  B-channel audio is 8000 samples
// per second, one A-law byte per sample, with the bits of each byte in the order in which
// the ISDN controller delivers them (bit 0 is the sign).
//
// Decoding a block: each byte b becomes ALawToLinear[b], a 13-bit sample (-4032..4032);
// multiply by 8 for 16-bit output.  Encoding: each 16-bit sample s becomes
// LinearToALaw[s / 8 + 4096] (the division truncating toward zero).

#include <cstdint>

namespace kalvex {

extern const std::int16_t ALawToLinear[256];
extern const std::uint8_t LinearToALaw[8192];

// The B-channel byte of a 16-bit sample.
inline std::uint8_t LinearSampleToALaw(std::int16_t s) {
    return LinearToALaw[s / 8 + 4096];
}

}  // namespace kalvex
