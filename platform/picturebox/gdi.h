#pragma once
// The raster calls the image program makes on its pictures, as integer pixel code on QImage
// bitmaps (Format_RGB32), so that every result is exact.
//
// A device context (Dc) is a bitmap and the brush selected into it.  A picture box's Dc
// works on the box's persistent image; a memory Dc owns a bitmap of its own (a compatible
// memory context with a compatible bitmap selected, in one object).
//
// Rules where the Windows documentation leaves pixels open, chosen here once:
//  - Rectangles exclude their right and bottom edges (x .. x+w-1).
//  - BitBlt and StretchBlt touch only destination pixels that lie inside the destination
//    bitmap and, when the raster operation reads the source, whose source pixel lies inside
//    the source bitmap; all other destination pixels keep their values.  Source and
//    destination may be the same bitmap and may overlap: the source is read as it was
//    before the call.  Non-positive BitBlt extents draw nothing.
//  - StretchBlt samples the nearest source pixel (the one under the centre of the
//    destination pixel), never blends.  A negative width (height) lays the rectangle to the
//    left of (above) its start: x .. x+w covers the pixels x+w .. x-1 and runs from right
//    to left, so a destination and source of opposite signs mirror the copy.
//  - A pattern brush is 8 x 8 pixels aligned to the bitmap's top-left corner: pixel (x, y)
//    takes the pattern's pixel (x mod 8, y mod 8).
//  - ExtFloodFill fills 4-connected areas (left, right, up, down neighbours).
// Raster operations are the 256 ternary codes of Windows (the byte in bits 16-23 of the
// code, 0xCC0020 SRCCOPY); each result bit is looked up from the pattern, source and
// destination bits.

#include <QtGui/QImage>
#include <array>
#include <cstdint>
#include <memory>

#include "platform/picturebox/colors.h"

namespace platform::picturebox {

inline constexpr std::uint32_t SRCCOPY = 0x00CC0020;
inline constexpr std::uint32_t SRCPAINT = 0x00EE0086;
inline constexpr std::uint32_t SRCAND = 0x008800C6;
inline constexpr std::uint32_t SRCINVERT = 0x00660046;
inline constexpr std::uint32_t SRCERASE = 0x00440328;
inline constexpr std::uint32_t NOTSRCCOPY = 0x00330008;
inline constexpr std::uint32_t NOTSRCERASE = 0x001100A6;
inline constexpr std::uint32_t MERGECOPY = 0x00C000CA;
inline constexpr std::uint32_t MERGEPAINT = 0x00BB0226;
inline constexpr std::uint32_t PATCOPY = 0x00F00021;
inline constexpr std::uint32_t PATPAINT = 0x00FB0A09;
inline constexpr std::uint32_t PATINVERT = 0x005A0049;
inline constexpr std::uint32_t DSTINVERT = 0x00550009;
inline constexpr std::uint32_t BLACKNESS = 0x00000042;
inline constexpr std::uint32_t WHITENESS = 0x00FF0062;

inline constexpr unsigned FLOODFILLBORDER = 0;
inline constexpr unsigned FLOODFILLSURFACE = 1;

// Which of pattern, source and destination a ternary raster operation reads.
bool ropUsesSource(std::uint32_t rop);
bool ropUsesPattern(std::uint32_t rop);
bool ropUsesDestination(std::uint32_t rop);

// The result of a ternary operation on three pixel values, bit by bit.
inline std::uint32_t applyRop3(std::uint8_t code, std::uint32_t p, std::uint32_t s,
                               std::uint32_t d) {
    std::uint32_t r = 0;
    for (int i = 0; i < 8; ++i) {
        if (code & (1u << i)) r |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
    }
    return r;
}

// The binary raster operations of pens (draw modes 1 to 16: 13 copy pen, 10 not-xor pen,
// 7 xor pen, 6 invert, 11 no operation, ...).
inline std::uint32_t applyRop2(int mode, std::uint32_t pen, std::uint32_t d) {
    const unsigned code = static_cast<unsigned>(mode - 1) & 15u;
    std::uint32_t r = 0;
    if (code & 1u) r |= ~pen & ~d;
    if (code & 2u) r |= ~pen & d;
    if (code & 4u) r |= pen & ~d;
    if (code & 8u) r |= pen & d;
    return r;
}

struct Brush {
    enum class Style { Null, Solid, Pattern };
    Style style = Style::Solid;
    Color color = 0xFFFFFF;
    std::array<std::uint32_t, 64> pattern{};  // pixels (Format_RGB32), row by row

    static Brush null() { return Brush{Style::Null, 0, {}}; }
    static Brush solid(Color c);
    // An 8 x 8 two-colour pattern: row r (0 = top) takes bit 7 - x of rows[r] for pixel x;
    // set bits take `one`, clear bits `zero`.
    static Brush monoPattern(const std::array<std::uint8_t, 8>& rows, Color zero, Color one);

    // The pixel (Format_RGB32) this brush lays at (x, y) of a bitmap.
    std::uint32_t pixelAt(int x, int y) const {
        return style == Style::Pattern ? pattern[((y & 7) << 3) | (x & 7)] : toPixel(color);
    }
};

class Dc {
public:
    // A context on a bitmap owned elsewhere; `bitmap` must outlive it.
    explicit Dc(QImage* bitmap);
    // A memory context owning a black bitmap of the given size, or a copy of an image.
    static Dc memory(int width, int height);
    static Dc memory(const QImage& image);

    Dc(Dc&&) noexcept = default;
    Dc& operator=(Dc&&) noexcept = default;
    Dc(const Dc&) = delete;
    Dc& operator=(const Dc&) = delete;

    QImage& bitmap() { return *bitmap_; }
    const QImage& bitmap() const { return *bitmap_; }
    int width() const { return bitmap_->width(); }
    int height() const { return bitmap_->height(); }

    const Brush& brush() const { return brush_; }
    // Selects a brush and returns the one it replaces.
    Brush selectBrush(const Brush& brush);

private:
    Dc() = default;
    std::unique_ptr<QImage> owned_;
    QImage* bitmap_ = nullptr;
    Brush brush_ = Brush::solid(0xFFFFFF);
};

// The bitmap every Dc works on has Format_RGB32; a picture of another format is converted.
QImage toSurfaceFormat(const QImage& image);

bool BitBlt(Dc& dst, int x, int y, int w, int h, const Dc* src, int sx, int sy, std::uint32_t rop);
bool StretchBlt(Dc& dst, int x, int y, int w, int h, const Dc* src, int sx, int sy, int sw, int sh,
                std::uint32_t rop);
// The destination rectangle with the context's brush and a raster operation that reads no
// source.
bool PatBlt(Dc& dst, int x, int y, int w, int h, std::uint32_t rop);
bool FillRect(Dc& dst, int left, int top, int right, int bottom, const Brush& brush);

Color GetPixel(const Dc& dc, int x, int y);
// Sets a pixel and returns the colour set, or kInvalidColor outside the bitmap.
Color SetPixel(Dc& dc, int x, int y, Color color);

// Fills with the context's brush, from (x, y): FLOODFILLSURFACE fills the area whose pixels
// have exactly `color`, FLOODFILLBORDER the area bounded by pixels of `color`.  False when
// the start lies outside the bitmap, does not qualify, or the brush is null.
bool ExtFloodFill(Dc& dc, int x, int y, Color color, unsigned fillType);

}  // namespace platform::picturebox
