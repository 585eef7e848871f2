/*
 * Converts between integers and little-endian bytes one byte at a time, so the result depends on
 * neither the host's byte order nor the pointer's alignment; the caller answers for the buffer's
 * length.
 */
#pragma once
// Little-endian numbers in the engine's file formats.

#include <cstdint>

namespace vortelle {

inline uint16_t GetLe16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

inline uint32_t GetLe32(const uint8_t* p) {
    // Each byte is widened first: shifted as an int, p[3] of 128 or more would reach the sign bit.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline void PutLe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

inline void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// An unsigned number of 1 to 4 bytes.
inline uint32_t GetLeWord(const uint8_t* p, unsigned width) {
    uint32_t v = 0;
    for (unsigned i = width; i > 0; --i) v = v << 8 | p[i - 1];
    return v;
}

inline void PutLeWord(uint8_t* p, unsigned width, uint32_t v) {
    for (unsigned i = 0; i < width; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace vortelle
