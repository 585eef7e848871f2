#pragma once
// What the pixel routines of the effects share: the report after each unit of work, pixel
// access on the surface bitmaps, the colour split of the program, and the run time's
// conversions of text to numbers.
//
// Every routine works on a bitmap of the picture surface (QImage::Format_RGB32, pixels
// 0xFFRRGGBB); colours handed in and out are 0x00BBGGRR.

#include <QtCore/QString>
#include <QtGui/QImage>
#include <cstdint>
#include <functional>
#include <optional>

#include "imageapp/document/rgb_parts.h"
#include "platform/picturebox/colors.h"

namespace lumora::effects {

// Called by a long routine after each unit of work (a column, a row of cells, a strip, a
// step) with the progress value it shows; the routine stops when it returns false.
using UnitDone = std::function<bool(float progress)>;

inline bool reportUnit(const UnitDone& done, float progress) {
    return !done || done(progress);
}

// Converts a bitmap to the surface format in place when it has another one.
void toSurface(QImage& image);

inline QRgb* row(QImage& image, int y) {
    return reinterpret_cast<QRgb*>(image.scanLine(y));
}
inline const QRgb* row(const QImage& image, int y) {
    return reinterpret_cast<const QRgb*>(image.constScanLine(y));
}

// A pixel of the three parts; parts outside 0 to 255 are clamped as the run time's RGB
// function does (above 255 gives 255, below 0 gives 0).
inline QRgb pixelOf(int r, int g, int b) {
    auto clamp = [](int v) { return static_cast<QRgb>(v < 0 ? 0 : v > 255 ? 255 : v); };
    return 0xFF000000u | (clamp(r) << 16) | (clamp(g) << 8) | clamp(b);
}

// The run time's Val: the number at the start of a text.  Blanks, tabs and line feeds are
// passed over wherever they stand; reading stops at the first character that cannot go on
// with a decimal number written with a point (an exponent with E or D allowed); "&H" and
// "&O" read hexadecimal and octal whole numbers.  A text without a number gives 0.
double Val(const QString& text);

// A whole text read as a number, as the run time converts a text box's text: blanks around
// it allowed, a point or a comma as the decimal mark; nullopt when the text is no number.
std::optional<double> TextNumber(const QString& text);

}  // namespace lumora::effects
