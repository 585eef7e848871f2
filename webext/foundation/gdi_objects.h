#pragma once
// The drawing objects the foundation hands to device contexts: colours, logical fonts,
// pens, brushes and palettes, over platform/gdi.

#include <cstdint>
#include <cstring>

#include "platform/gdi/dc.h"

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

// Devices here have no palettes: selecting one changes nothing.
class TPalette {};
