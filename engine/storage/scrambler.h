#pragma once
// The data scrambler of tables with a scramble key: records, memo and blob blocks pass
// through it when the file pool reads or writes them with a key other than 0.  It is a
// keyed, self-synchronising byte cipher of the engine's own, meant to keep data from
// casual reading, not to protect it.  Every output byte depends on every input byte of the
// block, so a block must be read back with the offset and length it was written with.
//
// The twelve pass constants below belong to the file format of this build: data scrambled
// by a build with other constants cannot be read back.

#include <cstdint>

namespace vortelle {

struct ScramblePass {
    uint16_t dAddend;
    uint16_t bAddend;
    uint16_t bMask;
    uint16_t dMask;
};

inline constexpr ScramblePass kScramblePasses[3] = {
    {0x9E37, 0x79B9, 0x5A3C, 0xC3A5},
    {0x6A09, 0xE667, 0xB3C5, 0x2F1D},
    {0x3C6E, 0xF372, 0x8D4B, 0x71E9},
};

void ScrambleBlock(uint8_t* buffer, uint16_t count, uint32_t key);
void UnscrambleBlock(uint8_t* buffer, uint16_t count, uint32_t key);

}  // namespace vortelle
