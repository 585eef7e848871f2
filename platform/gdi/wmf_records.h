#pragma once
// The record walk of Windows metafiles, apart from any drawing: the header (with or without
// the placeable header), a check of every record's length and of the end record, the object
// table, and each drawing record decoded into a call on a sink.  The image program's player
// draws the calls with its raster code; platform/gdi plays them onto a device context.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/gdi/dc.h"

namespace platform::gdi::wmf {

constexpr std::uint32_t kPlaceableKey = 0x9AC6CDD7;

struct Header {
    bool placeable = false;
    int left = 0, top = 0, right = 0, bottom = 0;  // placeable bounding box
    int unitsPerInch = 0;
    int objectCount = 0;
    std::size_t recordsAt = 0;
    std::optional<Point> firstWindowExt;  // of the first SetWindowExt record
};

// False for anything that is not a whole metafile: a short or unknown header, a placeable
// header with 0 units per inch or an empty box, a record running past the end, no end record.
bool parseHeader(const std::uint8_t* data, std::size_t size, Header& header);

struct WmfPen {
    int style = 0;  // 5: none
    int width = 0;
    Color color = 0;
};

struct WmfBrush {
    int style = 0;  // 0 solid, 1 none, 2 hatched, 3 pattern
    Color color = 0;
    std::vector<std::uint8_t> patternDib;  // a pattern brush's packed DIB
    std::vector<std::uint32_t> pattern;    // what a sink made of it (8 x 8 pixels, say)
};

struct WmfFont {
    int height = 0;
    int width = 0;
    int escapement = 0;
    int weight = 400;
    bool italic = false, underline = false, strikeOut = false;
    std::string face;  // Windows-1252
};

// What the walk calls; every call has a default that ignores it.
class Sink {
public:
    virtual ~Sink() = default;
    virtual void setWindowOrg(int, int) {}
    virtual void setWindowExt(int, int) {}
    virtual void saveDc() {}
    virtual void restoreDc(int) {}
    virtual void setBkColor(Color) {}
    virtual void setTextColor(Color) {}
    virtual void setBkMode(int) {}
    virtual void setTextAlign(int) {}
    virtual void setPolyFillMode(int) {}
    virtual void setRop2(int) {}
    // A pattern brush's bitmap is handed over once, when the brush is made; the sink may
    // keep what it makes of it in `brush` (the brush then selected is this object).
    virtual void createdPatternBrush(WmfBrush&) {}
    virtual void selectPen(const WmfPen&) {}
    virtual void selectBrush(const WmfBrush&) {}
    virtual void selectFont(const WmfFont&) {}
    virtual void moveTo(int, int) {}
    virtual void lineTo(int, int) {}
    virtual void polyline(const std::vector<Point>&) {}
    virtual void polygons(const std::vector<std::vector<Point>>&) {}
    virtual void rectangle(int, int, int, int) {}
    virtual void ellipse(int, int, int, int) {}
    virtual void setPixel(int, int, Color) {}
    virtual void textOut(int, int, const std::string&, bool) {}
    virtual void patBlt(int, int, int, int, std::uint32_t) {}
    // `dib` is null for a transfer that uses only the brush.
    virtual void dibBlt(std::uint32_t, int, int, int, int, int, int, int, int,
                        const std::uint8_t*, std::size_t) {}
    // True to stop the walk (the sink has seen enough).
    virtual bool stopped() const { return false; }
};

// Walks the records after a successful parseHeader.
void walk(const std::uint8_t* data, std::size_t size, const Header& header, Sink& sink);

}  // namespace platform::gdi::wmf
