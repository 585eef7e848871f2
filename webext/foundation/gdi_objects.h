#pragma once
// The drawing objects the foundation hands to device contexts: colours, logical fonts,
// pens, brushes and palettes, over platform/gdi.

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/gdi/dc.h"

namespace kep {

// A colour value 0x00BBGGRR; 0xFF000000 is "the default colour".
using TColor = std::uint32_t;
using TDC = platform::gdi::Dc;
using TEXTMETRIC = platform::gdi::TextMetrics;

inline int GetRValue(TColor c) { return c & 0xFF; }
inline int GetGValue(TColor c) { return (c >> 8) & 0xFF; }
inline int GetBValue(TColor c) { return (c >> 16) & 0xFF; }

// The Windows LOGFONT layout.
struct LOGFONT {
    std::int32_t lfHeight = 0;
    std::int32_t lfWidth = 0;
    std::int32_t lfEscapement = 0;
    std::int32_t lfOrientation = 0;
    std::int32_t lfWeight = 0;
    std::uint8_t lfItalic = 0;
    std::uint8_t lfUnderline = 0;
    std::uint8_t lfStrikeOut = 0;
    std::uint8_t lfCharSet = 0;
    std::uint8_t lfOutPrecision = 0;
    std::uint8_t lfClipPrecision = 0;
    std::uint8_t lfQuality = 0;
    std::uint8_t lfPitchAndFamily = 0;
    char lfFaceName[32] = {};
};

inline platform::gdi::FontSpec FontSpecOf(const LOGFONT& lf) {
    platform::gdi::FontSpec f;
    f.height = lf.lfHeight;
    f.width = lf.lfWidth;
    f.escapement = lf.lfEscapement;
    f.weight = lf.lfWeight ? lf.lfWeight : 400;
    f.italic = lf.lfItalic;
    f.underline = lf.lfUnderline;
    f.strikeOut = lf.lfStrikeOut;
    f.face.assign(lf.lfFaceName, strnlen(lf.lfFaceName, sizeof lf.lfFaceName));
    return f;
}

class TFont {
public:
    explicit TFont(const LOGFONT& lf) : logFont(lf), spec(FontSpecOf(lf)) {}
    LOGFONT logFont;
    platform::gdi::FontSpec spec;
};

class TPen {
public:
    explicit TPen(TColor color, int width = 0, int style = platform::gdi::psSolid)
        : pen{style, width, color} {}
    platform::gdi::Pen pen;
};

class TBrush {
public:
    explicit TBrush(TColor color) : brush{platform::gdi::bsSolid, color} {}
    platform::gdi::Brush brush;
};

struct PALETTEENTRY {
    std::uint8_t peRed = 0;
    std::uint8_t peGreen = 0;
    std::uint8_t peBlue = 0;
    std::uint8_t peFlags = 0;
};

// A logical palette: the colours of a colour table, carried between DIBs and bitmaps.  The
// devices of platform/gdi are true colour (they do not report the palette raster
// capability), so selecting or realising a palette on one changes nothing that it draws.
class TPalette {
public:
    TPalette() = default;
    TPalette(const PALETTEENTRY* colors, int count)
        : entries(colors, colors + (count > 0 ? count : 0)) {}
    int GetNumEntries() const { return static_cast<int>(entries.size()); }
    // Copies up to `count` entries from `start`; the number copied.
    int GetPaletteEntries(int start, int count, PALETTEENTRY* out) const;
    // The entry nearest to `color` (0x00BBGGRR) by the sum of squared differences; the first
    // of equals.  0 for an empty palette.
    int GetNearestPaletteIndex(TColor color) const;

    std::vector<PALETTEENTRY> entries;
};

// What a palette handle is here: the palette object itself.
using HPALETTE = const TPalette*;

// The description of a device-dependent bitmap: rows top-down, each bmWidthBytes long.
struct BITMAP {
    std::int32_t bmType = 0;
    std::int32_t bmWidth = 0;
    std::int32_t bmHeight = 0;
    std::int32_t bmWidthBytes = 0;
    std::uint16_t bmPlanes = 1;
    std::uint16_t bmBitsPixel = 1;
    const void* bmBits = nullptr;
};

// A device-dependent bitmap: the picture a memory context holds (platform::gdi::Image) with
// the format it has.  Bitmaps made for the screen have the screen's format, one plane of 32
// bits; a bitmap made from a description keeps the description's.
class TBitmap {
public:
    TBitmap() = default;
    TBitmap(const TBitmap&) = default;
    TBitmap& operator=(const TBitmap&) = default;
    virtual ~TBitmap() = default;

    int Width() const { return image.width; }
    int Height() const { return image.height; }
    bool IsEmpty() const { return image.pixels.empty(); }

    platform::gdi::Image image;
    int planes = 1;
    int bitsPixel = 32;
};

// What a bitmap handle is here.
using HBITMAP = const TBitmap*;

// The colour the display gives palette index i of a picture without a colour table of its
// own: the 16 standard colours, then grey levels.
TColor DefaultPaletteColor(int index);

}  // namespace kep
