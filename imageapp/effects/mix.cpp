/*
 * Turns a level into an 8 x 8 black and white brush and uses that brush to choose, pixel by pixel,
 * between two pictures in one block transfer. CreateMixBrush runs the chain: MixCount scales the
 * level to a number of cells, MixPatternBits clears that many cells in table order, and the rows
 * are then turned over for the brush. Mix selects the brush into the destination and blits with
 * kMixRop.
 */
#include "imageapp/effects/mix.h"

#include <cmath>

#include "imageapp/effects/effect_support.h"

namespace lumora::effects {

namespace pb = platform::picturebox;

namespace {

constexpr std::array<int, 64> kStringTable = {
    1,  5,  33, 37, 19, 23, 51, 55, 17, 21, 49, 53, 3,  7,  35, 39, 10, 14, 42, 46, 28, 32,
    60, 64, 26, 30, 58, 62, 12, 16, 44, 48, 8,  4,  40, 36, 22, 18, 54, 50, 24, 20, 56, 52,
    6,  2,  38, 34, 15, 11, 47, 43, 29, 25, 61, 57, 31, 27, 63, 59, 13, 9,  45, 41};

}  // namespace

QString MixOrderString(int id) {
    if (id < 101 || id > 164) return QString();
    return QString::number(kStringTable[static_cast<std::size_t>(id - 101)]);
}

std::array<std::int16_t, 64> LoadMixOrder() {
    std::array<std::int16_t, 64> order{};
    for (int k = 1; k <= 64; ++k)
        order[static_cast<std::size_t>(k - 1)] =
            static_cast<std::int16_t>(MixOrderString(100 + k).toInt());
    return order;
}

int MixCount(int level, double maximum) {
    // Level 50 of 100 gives 50 * 0.64 = 32 cells. The test below is written as !(count > 0) so
    // that a count that is not a number also yields 0.
    const double count = std::nearbyint(double(level) * (64.0 / maximum));
    if (!(count > 0)) return 0;
    return count > 64 ? 64 : static_cast<int>(count);
}

std::array<std::uint8_t, 32> MixPatternBits(int count) {
    static const std::array<std::int16_t, 64> order = LoadMixOrder();
    std::array<std::uint8_t, 32> bits{};
    for (int r = 0; r < 8; ++r) bits[static_cast<std::size_t>(r * 4)] = 0xFF;
    for (int k = 1; k <= count && k <= 64; ++k) {
        // Table values start at 1. Value 37 becomes p = 36, which is row 4, bit 4, so byte 16
        // loses 0x10.
        const int p = order[static_cast<std::size_t>(k - 1)] - 1;
        bits[static_cast<std::size_t>((p / 8) * 4)] &= static_cast<std::uint8_t>(~(1u << (p % 8)));
    }
    return bits;
}

pb::Brush CreateMixBrush(int level, double maximum, bool switched) {
    const auto bits = MixPatternBits(MixCount(level, maximum));
    std::array<std::uint8_t, 8> rows{};  // top row first
    for (int r = 0; r < 8; ++r)
        rows[static_cast<std::size_t>(7 - r)] = bits[static_cast<std::size_t>(r * 4)];
    const pb::Color black = 0x000000, white = 0xFFFFFF;
    return switched ? pb::Brush::monoPattern(rows, white, black)
                    : pb::Brush::monoPattern(rows, black, white);
}

void Mix(pb::Dc& dst, int W, int H, const pb::Dc& source, const pb::Brush& brush) {
    // The former brush goes back afterwards, so later drawing in dst does not pick up the pattern.
    const pb::Brush old = dst.selectBrush(brush);
    pb::BitBlt(dst, 0, 0, W, H, &source, 0, 0, kMixRop);
    dst.selectBrush(old);
}

std::optional<int> MixMaximumOf(const QString& text) {
    const auto v = TextNumber(text);
    if (!v || *v != std::floor(*v) || *v < 1 || *v > 32767) return std::nullopt;
    return static_cast<int>(*v);
}

}  // namespace lumora::effects
