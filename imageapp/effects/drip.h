#pragma once
// Drip: many small blocks, each copied from a random place a fraction of its own height up
// or down, so that the picture smears.

#include <optional>

#include "platform/picturebox/gdi.h"

namespace lumora::effects {

struct DripSize {
    int DripWidth = 0;   // round(W / width divisor)
    int DripHeight = 0;  // round(H / height divisor)
    double step = 0;     // DripHeight / 100: how far a block moves
};

// The block size for a picture of W x H pixels and the two divisors of the dialog ("Width:"
// and "Height:"); nothing when a divisor is 0 or the size does not fit a whole number.
std::optional<DripSize> DripSizes(int W, int H, double widthDivisor, double heightDivisor);

// One drip: x = r1 * W and y = r2 * H from two draws of the shared random source; the block
// at (round(x), round(y)) of `src` goes to (round(x), round(y -+ step)) of `dst` (up: minus).
void Drip(platform::picturebox::Dc& dst, const platform::picturebox::Dc& src, int W, int H,
          const DripSize& size, bool up);

// `count` drips on one context.
void Drips(platform::picturebox::Dc& dc, int W, int H, const DripSize& size, bool up, int count);

}  // namespace lumora::effects
