#pragma once
// Brightness, contrast and invert: per-pixel colour routines that run column by column and
// report after each column.  Each returns false when it was stopped; the picture is then
// only partly done and the caller throws it away.

#include <QtGui/QImage>

#include "imageapp/effects/effect_support.h"

namespace lumora::effects {

// Adds `amount` (-100 to 100) to the three parts of every pixel, then clamps them: parts
// above 255 become 255, then parts below 0 become 0.  Progress x * 100 / W.
bool Brightness(QImage& picture, int amount, const UnitDone& done = {});

// The darkest and brightest mean level (R + G + B) \ 3 of a picture: L starts at 255 and
// U at 0.
struct ContrastRange {
    int L = 255;
    int U = 0;
};

// Pass 1 measures the range (progress x * 50 / W); pass 2 maps every part p to
// p * K + O, clamped to 0..255 and rounded halves to even, with S = setting + 200,
// K = S / (U - L) and O = (256 - S) / 2 - K * L (progress 50 + x * 50 / W).  A picture
// whose pixels all have the same mean level has no range to stretch: it stays as it is.
bool Contrast(QImage& picture, int setting, const UnitDone& done = {});

struct InvertChoice {
    bool invert = true;  // "Invert"; false: "Color separation"
    bool red = true, green = true, blue = true;
};

// All three channels and "Invert": every bit inverted at once, without progress.  All
// three and "Color separation": nothing changes.  Otherwise, per pixel, unchecked parts
// become 0 and with "Invert" every part p becomes 255 - p (progress x * 100 / W).
bool Invert(QImage& picture, const InvertChoice& choice, const UnitDone& done = {});

}  // namespace lumora::effects
