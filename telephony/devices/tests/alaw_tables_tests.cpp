/*
 * Checks the two A-law lookup tables against the reference G.711 routines, over all 256 codes and
 * all 8192 sample values. The tables hold bit-reversed codes with the sign inverted, and their
 * samples are one eighth of the 16-bit scale, shifted by 4096 to serve as an index.
 */
#include <gtest/gtest.h>

#include "platform/capi/sim/g711.h"
#include "telephony/devices/alaw_tables.h"

namespace kalvex {
namespace {

namespace g711 = capisim::g711;

TEST(ALawTables, AgreeWithG711InBChannelBitOrder) {
    for (int b = 0; b < 256; ++b)
        ASSERT_EQ(ALawToLinear[b], -g711::aLawToLinear(g711::reverseBits(std::uint8_t(b))) / 8)
            << b;
    int plainDiffers = 0;
    for (int x = -4096; x < 4096; ++x) {
        // -4096 is clamped because 8 * 4096 = 32768 does not fit std::int16_t, while 8 * 4095 =
        // 32760 does.
        const int m = x == -4096 ? 4095 : (x < 0 ? -x : x);
        const std::uint8_t code = g711::linearToALaw(static_cast<std::int16_t>(8 * m));
        const std::uint8_t expected = g711::reverseBits(x >= 0 ? code ^ 0x80 : code);
        ASSERT_EQ(LinearToALaw[x + 4096], expected) << x;
        // A plain encoder quantises a negative sample by |v| - 1.
        if (x < 0 && x > -4096 &&
            g711::codeToLine(g711::linearToALaw(static_cast<std::int16_t>(8 * x))) != expected)
            ++plainDiffers;
    }
    // A-law has 128 steps per sign and so 127 inner boundaries; only a magnitude exactly on a
    // boundary drops to the step below.
    EXPECT_EQ(plainDiffers, 127);
}

TEST(ALawTables, EdgeValues) {
    // Index 4096 is sample 0, which has no code of its own and decodes to 1.
    EXPECT_EQ(LinearToALaw[4096], 170);
    EXPECT_EQ(ALawToLinear[170], 1);
    EXPECT_EQ(LinearToALaw[0], 85);
    EXPECT_EQ(LinearToALaw[1], 85);
    EXPECT_EQ(ALawToLinear[85], -4032);
    EXPECT_EQ(LinearToALaw[8191], 84);
    EXPECT_EQ(ALawToLinear[84], 4032);
    EXPECT_EQ(ALawToLinear[0], 688);
    EXPECT_EQ(ALawToLinear[1], -688);
    EXPECT_EQ(ALawToLinear[LinearToALaw[4096 - 3968]], -4032);
    for (int x = 1; x < 4096; ++x)
        ASSERT_EQ(ALawToLinear[LinearToALaw[4096 - x]], -ALawToLinear[LinearToALaw[4096 + x]]) << x;
    EXPECT_EQ(LinearSampleToALaw(-32768), LinearToALaw[0]);
    EXPECT_EQ(LinearSampleToALaw(-7), LinearToALaw[4096]);  // truncates toward zero
    EXPECT_EQ(LinearSampleToALaw(32767), LinearToALaw[8191]);
}

}  // namespace
}  // namespace kalvex
