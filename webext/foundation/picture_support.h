#pragma once
// Small helpers that the picture classes (DIBs, bitmaps, metafiles) share: little-endian
// fields in byte buffers, whole reads from streams, allocations that fail without throwing.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "webext/foundation/wk_stream.h"

namespace kep::picture_support {

inline uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t U32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
}
inline void Put16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Reads exactly n bytes; false when the stream had fewer (it then records the error).
inline bool ReadAll(THugeStream& s, void* buf, int32_t n) {
    if (n <= 0) return true;
    s.ReadHuge(buf, n);
    return s.GetStatus() == 0;
}

inline int64_t Remaining(THugeStream& s) { return int64_t(s.GetSize()) - s.GetPos(); }

// `v` := n zero bytes; false when n is negative, above 2 GiB, or cannot be had.
inline bool Allocate(std::vector<uint8_t>& v, int64_t n) {
    if (n < 0 || n > (int64_t(1) << 31)) return false;
    try {
        v.assign(static_cast<std::size_t>(n), 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

inline int RoundHalfUp(double v) { return static_cast<int>(std::floor(v + 0.5)); }

}  // namespace kep::picture_support
