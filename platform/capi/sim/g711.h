#pragma once
// ITU-T G.711 A-law, the standard encoder and decoder on 16-bit linear samples, and the
// bit order of B-channel bytes: an ISDN controller delivers each A-law byte with its bit
// order reversed and its sign bit inverted relative to the G.711 code.

#include <cstdint>

namespace capisim::g711 {

// G.711 A-law code of a 16-bit linear sample (even bits inverted, bit 7 set for v >= 0).
constexpr std::uint8_t linearToALaw(std::int16_t sample) {
    int v = sample >> 3;  // 13-bit magnitude range
    std::uint8_t mask;
    if (v >= 0) {
        mask = 0xD5;
    } else {
        mask = 0x55;
        v = -v - 1;
    }
    constexpr int segmentEnd[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};
    int segment = 0;
    while (segment < 8 && v > segmentEnd[segment]) ++segment;
    if (segment >= 8) return static_cast<std::uint8_t>(0x7F ^ mask);
    int code = segment << 4;
    code |= segment < 2 ? (v >> 1) & 0x0F : (v >> segment) & 0x0F;
    return static_cast<std::uint8_t>(code ^ mask);
}

// The 16-bit linear value of a G.711 A-law code (always a multiple of 8).
constexpr std::int16_t aLawToLinear(std::uint8_t code) {
    int a = code ^ 0x55;
    int t = (a & 0x0F) << 4;
    int segment = (a & 0x70) >> 4;
    if (segment == 0) {
        t += 8;
    } else {
        t += 0x108;
        t <<= segment - 1;
    }
    return static_cast<std::int16_t>((a & 0x80) ? t : -t);
}

constexpr std::uint8_t reverseBits(std::uint8_t b) {
    std::uint8_t r = 0;
    for (int i = 0; i < 8; ++i)
        if (b & (1 << i)) r |= static_cast<std::uint8_t>(0x80 >> i);
    return r;
}

// B-channel byte <-> G.711 code.
constexpr std::uint8_t codeToLine(std::uint8_t code) {
    return reverseBits(static_cast<std::uint8_t>(code ^ 0x80));
}
constexpr std::uint8_t lineToCode(std::uint8_t line) {
    return static_cast<std::uint8_t>(reverseBits(line) ^ 0x80);
}

}  // namespace capisim::g711
