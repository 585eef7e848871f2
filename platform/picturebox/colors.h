#pragma once
// Colours of the picture surface: 32-bit values laid out 0x00BBGGRR (red in the low byte).
// A value with the high bit set names a system colour by its index in the low byte
// (0x8000000F is the button face); translateColor turns it into a plain colour.
// Bitmaps hold pixels as QImage::Format_RGB32 (0xFFRRGGBB); toPixel and fromPixel convert.

#include <QtGui/QRgb>
#include <cstdint>

namespace platform::picturebox {

using Color = std::uint32_t;

// What Point and GetPixel report for a point outside the bitmap (-1 as a signed value).
inline constexpr Color kInvalidColor = 0xFFFFFFFFu;
inline constexpr Color kSystemColorFlag = 0x80000000u;

inline constexpr Color RGB(int r, int g, int b) {
    return static_cast<Color>(r & 0xFF) | (static_cast<Color>(g & 0xFF) << 8) |
           (static_cast<Color>(b & 0xFF) << 16);
}

inline constexpr std::uint32_t toPixel(Color c) {
    return 0xFF000000u | ((c & 0xFFu) << 16) | (c & 0xFF00u) | ((c >> 16) & 0xFFu);
}

inline constexpr Color fromPixel(std::uint32_t p) {
    return ((p & 0xFFu) << 16) | (p & 0xFF00u) | ((p >> 16) & 0xFFu);
}

// System colours take the fixed values of the classic Windows scheme, so results do not
// depend on the desktop theme: 15 button face 0xC0C0C0, 16 button shadow 0x808080, 2 active
// caption, 3 inactive caption, and so on up to 24.  Unknown indexes give black.  A plain
// colour is returned with its high byte cleared.
Color translateColor(Color c);

}  // namespace platform::picturebox
