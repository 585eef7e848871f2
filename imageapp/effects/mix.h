#pragma once
// Mix: an overlay laid over a picture through an ordered 8 x 8 on/off pattern, in one block
// transfer with a pattern brush.

#include <QtCore/QString>
#include <array>
#include <cstdint>
#include <optional>

#include "platform/picturebox/gdi.h"

namespace lumora::effects {

// (pattern AND destination) OR (source AND NOT pattern): white pattern pixels keep the
// destination, black ones take the source.
inline constexpr std::uint32_t kMixRop = 0x00AC0744;

// The program's string table entries 101 to 164: the order in which the pattern's 64 cells
// switch (entry 100 + k holds the k-th cell).
QString MixOrderString(int id);

// The 64 cells read from the string table (entry 1 first).
std::array<std::int16_t, 64> LoadMixOrder();

// The cells of one level: count = round(level * (64 / maximum)), halves to even, held to
// 0 .. 64.  maximum must be above 0.
int MixCount(int level, double maximum);

// The pattern bitmap's 32 bytes of pixel data: 8 rows of 4 bytes, the first row the bottom
// row of the pattern, in each row's first byte the 8 pixels (most significant bit leftmost);
// a set bit takes colour entry 1.  All start set; the first `count` cells of the order are
// cleared.
std::array<std::uint8_t, 32> MixPatternBits(int count);

// The pattern brush of a level.  With the direction switch at 0, colour entry 0 is black
// and entry 1 white, so the cleared cells show the overlay; at 1 the two are swapped.
platform::picturebox::Brush CreateMixBrush(int level, double maximum, bool switched);

// Mixes `source` into the W x H top-left part of `dst` through the brush; pixels that the
// source does not reach keep their values.
void Mix(platform::picturebox::Dc& dst, int W, int H, const platform::picturebox::Dc& source,
         const platform::picturebox::Brush& brush);

// The maximum of the level as the dialog accepts it: a whole number from 1 to 32767.
std::optional<int> MixMaximumOf(const QString& text);

}  // namespace lumora::effects
