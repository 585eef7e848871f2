#pragma once
// Device contexts on cairo: memory bitmaps, PDF documents and measuring contexts, with the
// drawing model the Windows programs expect of them.  Coordinates are logical units mapped
// to device units by a mapping mode (1 text: one unit is one device unit; 7 isotropic and
// 8 anisotropic: window origin and extent onto viewport origin and extent).  Colours are
// 0x00BBGGRR.  Texts are Windows-1252 and placed by their top unless the alignment says
// otherwise.
//
// A memory context is a 32-bit bitmap; a PDF context writes pages of the given paper size at
// the given resolution (device units are dots); a measuring context answers the questions a
// PDF context of the same paper and resolution would, and draws nothing.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::gdi {

using Color = std::uint32_t;

struct Point {
    int x = 0;
    int y = 0;
};

struct Size {
    int cx = 0;
    int cy = 0;
};

struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

// A logical font.  A negative height is the character height (the em size), a positive one
// the cell height (ascent and descent); 0 takes a default of 12 points.
struct FontSpec {
    int height = 0;
    int width = 0;
    int escapement = 0;
    int weight = 400;
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
    std::string face;  // Windows-1252; empty: the default sans-serif face
};

struct TextMetrics {
    int height = 0;
    int ascent = 0;
    int descent = 0;
    int internalLeading = 0;
    int externalLeading = 0;
    int aveCharWidth = 0;
    int maxCharWidth = 0;
    int weight = 0;
    int italic = 0;
    int underlined = 0;
    int struckOut = 0;
    int charSet = 0;
    std::string face;
};

enum PenStyle { psSolid = 0, psDash = 1, psDot = 2, psDashDot = 3, psNull = 5 };

struct Pen {
    int style = psSolid;
    int width = 0;  // logical units; 0 is one device unit
    Color color = 0;
};

enum BrushStyle { bsSolid = 0, bsNull = 1 };

struct Brush {
    int style = bsSolid;
    Color color = 0xFFFFFF;
};

// A bitmap in memory: rows top-down, pixels 0xAARRGGBB.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
};

// Text alignment flags.
constexpr unsigned kTaUpdateCp = 1;
constexpr unsigned kTaRight = 2;
constexpr unsigned kTaCenter = 6;
constexpr unsigned kTaBottom = 8;
constexpr unsigned kTaBaseline = 24;

// Box text flags.
constexpr unsigned kDtCenter = 1;
constexpr unsigned kDtRight = 2;
constexpr unsigned kDtNoClip = 0x100;
constexpr unsigned kDtExternalLeading = 0x200;

// Device capability indices.
enum DeviceCap {
    dcTechnology = 2,
    dcHorzSize = 4,
    dcVertSize = 6,
    dcHorzRes = 8,
    dcVertRes = 10,
    dcBitsPixel = 12,
    dcPlanes = 14,
    dcNumColors = 24,
    dcRasterCaps = 38,
    dcLogPixelsX = 88,
    dcLogPixelsY = 90,
    dcSizePalette = 104,
    dcPhysicalWidth = 110,
    dcPhysicalHeight = 111,
    dcPhysicalOffsetX = 112,
    dcPhysicalOffsetY = 113,
};

constexpr int kRcBitBlt = 1;
constexpr int kRcStretchDib = 0x2000;

class Dc {
public:
    enum class Kind { Memory, Pdf, Info, Metafile };

    // A white bitmap of width x height pixels; `dpi` answers the resolution questions.
    static std::unique_ptr<Dc> createMemory(int width, int height, int dpi = 96);
    // A PDF document of pages of the paper size (tenths of a millimetre).  Null when the file
    // cannot be created.
    static std::unique_ptr<Dc> createPdf(const std::string& path, int paperWidth, int paperHeight,
                                         int dpi = 600);
    static std::unique_ptr<Dc> createInfo(int paperWidth, int paperHeight, int dpi = 600);
    // Records what is drawn as a Windows metafile (state, objects, lines, rectangles, text,
    // clipping and bitmaps) and draws nothing; it cannot measure text well, so a reference
    // context of the same mapping answers those questions.
    static std::unique_ptr<Dc> createMetafile();
    // Ends a metafile recording: the whole metafile, after which the context records nothing.
    std::vector<std::uint8_t> closeMetafile();
    ~Dc();
    Dc(const Dc&) = delete;
    Dc& operator=(const Dc&) = delete;

    Kind kind() const { return kind_; }
    // Distinguishes contexts as window handles do.
    std::uintptr_t handle() const { return reinterpret_cast<std::uintptr_t>(this); }

    // Pages of a PDF context.  A page begins with the document; `endPage` finishes it and the
    // next drawing goes to a new page.  `endDoc` writes the file; `abortDoc` removes it.
    bool startPage();
    bool endPage();
    bool endDoc();
    bool abortDoc();
    int pageCount() const { return pages_; }
    // The file a PDF document is written into, as its device and inode numbers: the new file
    // beside the document's name (which takes the name once whole), or the file itself where
    // it is written in place.  False for other contexts.
    bool documentFile(std::uint64_t& device, std::uint64_t& inode) const;

    // Mapping.
    int setMapMode(int mode);  // returns the previous mode, 0 for an unknown one
    int mapMode() const;
    bool setWindowOrg(int x, int y);
    bool setWindowExt(int cx, int cy);
    bool setViewportOrg(int x, int y);
    bool setViewportExt(int cx, int cy);
    bool offsetWindowOrg(int dx, int dy);
    Point windowOrg() const;
    Size windowExt() const;
    Point viewportOrg() const;
    Size viewportExt() const;
    bool lpToDp(Point* points, int count) const;
    bool dpToLp(Point* points, int count) const;

    // Saved states: `saveDc` returns the new depth (>= 1); `restoreDc` takes a depth or,
    // when negative, how many states back.
    int saveDc();
    bool restoreDc(int index);

    // Objects: each returns the one it replaces.
    Pen selectPen(const Pen& pen);
    Brush selectBrush(const Brush& brush);
    FontSpec selectFont(const FontSpec& font);
    const FontSpec& font() const;
    // Stock objects 0-5 (brushes), 6-8 (pens) and 10-17 (fonts); false for others.
    bool selectStockObject(int index);

    Color setTextColor(Color color);
    Color textColor() const;
    Color setBkColor(Color color);
    Color bkColor() const;
    int setBkMode(int mode);  // 1 transparent, 2 opaque
    unsigned setTextAlign(unsigned flags);
    unsigned textAlign() const;

    bool moveTo(int x, int y);
    Point currentPosition() const;
    bool lineTo(int x, int y);
    bool rectangle(int left, int top, int right, int bottom);
    bool fillRect(const Rect& rect, Color color);

    bool textOut(int x, int y, std::string_view text);
    Size textExtent(std::string_view text);
    // The text's advance in logical units, unrounded: the width `textExtent` rounds.
    double textAdvance(std::string_view text);
    // Tabs expand to the stops (logical x relative to `origin`); no stops: every eight
    // average characters.  One stop s: every s units.
    Size tabbedTextExtent(std::string_view text, int tabCount, const int* tabStops);
    bool tabbedTextOut(int x, int y, std::string_view text, int tabCount, const int* tabStops,
                       int origin);
    bool textMetrics(TextMetrics& metrics);
    // Box text: a single line in `rect`, left, centred (kDtCenter) or right (kDtRight), clipped
    // unless kDtNoClip.  Returns the text height.
    int drawText(std::string_view text, const Rect& rect, unsigned format);

    // Clipping (a rectangle in device units, or none).
    int intersectClipRect(int left, int top, int right, int bottom);
    int selectClipRect(const Rect* deviceRect);  // null: no clipping
    bool clipRect(Rect& deviceRect) const;       // false when there is no clipping

    int deviceCaps(int index) const;

    // Draws `src` (the part srcX, srcY, srcW, srcH) stretched into the logical rectangle.
    bool stretchImage(const Rect& dst, const Image& src, int srcX, int srcY, int srcW, int srcH);

    // Memory contexts: the bitmap.
    Color pixel(int x, int y) const;  // 0xFFFFFFFF outside
    bool writePng(const std::string& path) const;
    Image image() const;

private:
    struct Impl;
    explicit Dc(std::unique_ptr<Impl> impl, Kind kind);
    std::unique_ptr<Impl> impl_;
    Kind kind_;
    int pages_ = 0;
};

// The metrics of a font at a device size (em in device units), as a measuring context on
// this machine gives them.  Exposed for the font layer and tests.
TextMetrics fontMetrics(const FontSpec& font, double emDevice);

// The file of the font that `face` resolves to ("Arial" gives the Liberation Sans file).
std::string resolveFontFile(const std::string& face, int weight, bool italic);

}  // namespace platform::gdi
