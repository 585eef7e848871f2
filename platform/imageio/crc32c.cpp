/*
 * Computes a checksum over a byte range by processor instruction or by lookup tables, chosen at
 * run time, with the same result. Both ways take eight bytes a step and finish the tail byte by
 * byte. The register is inverted on entry and again on exit, so a returned value can be passed
 * back in to continue with the next piece.
 */
#include "platform/imageio/crc32c.h"

#include <array>
#include <cstring>

namespace platform::imageio {

namespace {

using Tables = std::array<std::array<std::uint32_t, 256>, 8>;

const Tables& tables() {
    static const Tables t = [] {
        Tables made{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0x82F63B78u ^ (c >> 1) : c >> 1;
            made[0][i] = c;
        }
        // Row s holds the effect of a byte followed by s zero bytes, so each row is built from the
        // one before.
        for (int s = 1; s < 8; ++s)
            for (std::uint32_t i = 0; i < 256; ++i)
                made[s][i] = (made[s - 1][i] >> 8) ^ made[0][made[s - 1][i] & 0xFF];
        return made;
    }();
    return t;
}

#if defined(__x86_64__)
// The attribute allows SSE4.2 in this function alone; call it only after the processor check in
// crc32c().
__attribute__((target("sse4.2"))) std::uint32_t byInstruction(std::uint32_t c, const std::uint8_t* p,
                                                               std::size_t size) {
    std::uint64_t wide = c;
    for (; size >= 8; size -= 8, p += 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        wide = __builtin_ia32_crc32di(wide, word);
    }
    c = static_cast<std::uint32_t>(wide);
    for (; size > 0; --size, ++p) c = __builtin_ia32_crc32qi(c, *p);
    return c;
}
#endif

}  // namespace

std::uint32_t crc32cByTables(std::uint32_t crc, const void* data, std::size_t size) {
    const auto& t = tables();
    const auto* p = static_cast<const std::uint8_t*>(data);
    std::uint32_t c = ~crc;
    for (; size >= 8; size -= 8, p += 8) {
        const std::uint32_t lo = c ^ (std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 |
                                      std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24);
        // p[0] has seven bytes after it in the group and so uses t[7]; p[7] has none and uses
        // t[0].
        c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
            t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
    }
    for (; size > 0; --size, ++p) c = t[0][(c ^ *p) & 0xFF] ^ (c >> 8);
    return ~c;
}

std::uint32_t crc32c(std::uint32_t crc, const void* data, std::size_t size) {
#if defined(__x86_64__)
    static const bool instruction = __builtin_cpu_supports("sse4.2");
    if (instruction) return ~byInstruction(~crc, static_cast<const std::uint8_t*>(data), size);
#endif
    return crc32cByTables(crc, data, size);
}

}  // namespace platform::imageio
