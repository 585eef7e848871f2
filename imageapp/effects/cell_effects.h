#pragma once
// The two cell effects: stained glass (flat blocks in the colour of each block's top-left
// pixel) and circlize (circle outlines in the colours sampled on a grid).  Both report
// after each column of cells or row of circles and return false when they were stopped.

#include <QtGui/QImage>
#include <optional>

#include "imageapp/effects/effect_support.h"

namespace lumora::effects {

// Cells start at X = 0, w, 2w, ... (X <= W - 1) and Y = 0, h, 2h, ... (Y <= H - 1); the
// pixels (X + i, Y + j), i = 0 .. w - 1, j = 0 .. h - 1, take the colour of (X, Y), every
// position rounded to whole pixels (halves to even).  Progress X * 100 / W after each column
// of cells.  A size that is not above 0 gives no cells.
bool StainedGlass(QImage& picture, double cellWidth, double cellHeight, const UnitDone& done = {});

// On a copy of the picture, a circle outline of `radius` centred on every sample
// (X, Y) = (k * stepX, l * stepY) inside the picture, in the colour of the picture's pixel
// there (the sample rounded to whole pixels, halves to even); positions and radius stay
// fractional for the drawing.  Progress (Y + 20) * 100 / (H + 20) after each row.  Returns
// the copy, or nothing when stopped.  A step that is not above 0 draws no circles.
std::optional<QImage> Circlize(const QImage& picture, double stepY, double stepX, double radius,
                               const UnitDone& done = {});

}  // namespace lumora::effects
