#pragma once
// Device-independent bitmaps held as packed DIBs (a 40-byte information header, the colour
// table the bitmap has, the rows bottom-up padded to four bytes), their readers for BMP,
// GIF and PCX files, the BMP writer and their drawing.  Readers report through a status and
// never throw.

#include <cstdint>
#include <vector>

#include "webext/foundation/gdi_objects.h"
#include "webext/foundation/geometry.h"
#include "webext/foundation/wk_object.h"

namespace kep {

class THugeStream;
class TwkBitmap;

// Reader status codes.
enum DibStatus : int16_t {
    dibLoaded = 1,
    dibEmpty = 0,
    dibStreamError = -1,
    dibFileHeaderShort = -2,
    dibBadHeader = -3,        // short information header, GIF version, PCX depth or geometry
    dibFileShort = -4,
    dibNoMemory = -5,         // also: PCX palette marker missing
    dibTableShort = -6,       // BMP colour table or PCX data short
    dibRunLengthMemory = -8,
    dibRunLengthShort = -9,
    dibPixelsShort = -10,
    dibWrongFormat = -11,
    dibBadExtension = -22,
    dibNoName = -23,
};

// No picture of more than this many pixels is read.
constexpr int64_t kMaxDibPixels = 64LL * 1024 * 1024;

class TwkDib : public TObject {
public:
    TwkDib() = default;
    explicit TwkDib(int16_t errorCode);
    TwkDib(THugeStream& s, int16_t type);
    // From the clipboard's DIB (or, when it holds none, its bitmap): status 0 when one was
    // there, else -1.
    struct FromClipboard {};
    explicit TwkDib(FromClipboard);
    // From the extension's bitmap resource of that name: status 1, or -1 when there is none.
    struct FromResource {};
    TwkDib(FromResource, const char* name);
    // From a bitmap (with `palette` for the colour table of bitmaps of 8 bits or fewer):
    // status 1, or -1 when no DIB could be made.
    explicit TwkDib(const TBitmap& bitmap, const TPalette* palette = nullptr);
    TwkDib(const TwkDib& other) = default;
    TwkDib& operator=(const TwkDib& other) = default;

    int16_t ReadFile(const char* path);
    int16_t ReadBmp(THugeStream& s);
    int16_t ReadGif(THugeStream& s);
    int16_t ReadPcx(THugeStream& s);
    // The readers over an open file descriptor, which stays open: -1 for a descriptor that
    // is not open; ReadBmpFile -4 when the file cannot be positioned in.  ReadBmpFile is an
    // obsolete entry and says so on the standard error.
    int16_t ReadBmpFile(int handle);
    int16_t ReadPcxFile(int handle);
    void WriteBmp(THugeStream& s) const;
    int32_t GetBmpFileSize() const { return int32_t(block.size()) + 14; }
    // The whole block behind a file header: 0, -2 the file cannot be made (the descriptor is
    // not open), -3 the header failed, -4 a piece failed.
    int16_t WriteBmpFile(const char* path) const;
    int16_t WriteBmpFile(int handle) const;
    // A new DIB of `bitmap`: its bit count (planes x bits per pixel) rounded up to 1, 4, 8 or
    // 24; below 24 bits the colour table is `palette`'s (missing entries black) or, without
    // one, the display's default colours, and each pixel takes the nearest colour.  Null, with
    // err -1, when there is no bitmap or the DIB cannot be allocated; err 0 otherwise.
    static TwkDib* BitmapToDib(HBITMAP bitmap, const TPalette* palette, int16_t& err);

    virtual void Draw(TDC& attrDC, TDC& dc, int16_t x, int16_t y, int16_t w, int16_t h,
                      int mode);
    void DrawRect(TDC& attrDC, TDC& dc, int left, int top, int right, int bottom, int16_t mode);
    bool PaintAt(TDC& dc, int16_t x, int16_t y);
    // Puts the DIB, its palette (when it has colours) and a bitmap of it on the clipboard: 1,
    // or 0 when the clipboard cannot be opened.
    int CopyToClipboard() const;
    // A palette of the colour table; null when the DIB has none (biClrUsed 0).
    TPalette* CreatePalette() const;
    // Null when nothing is loaded.
    TwkBitmap* CreateBitmap(TDC& dc) const;

    int Width() const;
    int Height() const;
    int BitCount() const;
    uint32_t ClrUsed() const;
    uint32_t SizeImage() const;
    // Bytes of the header and colour table.
    int HeaderSize() const;
    bool IsOK() const { return !block.empty(); }
    const std::vector<uint8_t>& Block() const { return block; }
    // Takes a packed DIB (tests and converters); status 1.
    void SetBlock(std::vector<uint8_t> packed);

    int16_t status = 0;

private:
    // The rectangle (logical units of dc) and the part of the image that DrawRect draws.
    std::vector<uint8_t> block;
};

// A bitmap ready for a device and, when it came with one, a palette (owned).
class TwkBitmap : public TObject, public TBitmap {
public:
    // A copy of `bitmap` with a copy of `palette` (when not null).
    TwkBitmap(HBITMAP bitmap, const TPalette* palette);
    // A bitmap of the DIB for `dc` (the screen's format) keeping a copy of `palette`.
    TwkBitmap(TDC& dc, const TwkDib& dib, const TPalette* palette);
    // With `palette` the bitmap keeps a copy of it; without one a DIB with colours gives its
    // own palette.
    explicit TwkBitmap(const TwkDib& dib, const TPalette* palette = nullptr);
    // A copy of a platform bitmap, without palette.
    explicit TwkBitmap(const TBitmap& bitmap);
    TwkBitmap(const TwkBitmap& other);
    // The top-left part of `other`, at most width x height.
    TwkBitmap(const TwkBitmap& other, int width, int height);
    // From a description: 1 plane of 1, 4, 8, 16, 24 or 32 bits; bits of 8 or fewer are
    // indices into the display's default colours (1 bit: black and white).  Any other format,
    // or a description without bits, gives an empty bitmap.
    explicit TwkBitmap(const BITMAP& description);
    // The clipboard's bitmap (empty when it holds none), without palette.
    struct FromClipboard {};
    explicit TwkBitmap(FromClipboard);
    ~TwkBitmap() override { delete palette; }
    TwkBitmap& operator=(const TwkBitmap&) = delete;

    // Mode 0 unscaled (centred in rect when smaller), 1 keeping the aspect ratio, others
    // stretched; an empty rect draws as mode 0.
    void Draw(TDC& attrDC, TDC& dc, TRect& rect, int16_t mode) const;

    TPalette* palette = nullptr;
};

// Colours of a bit count: 2, 16, 256 for 1, 4, 8; 0 for 16, 24, 32; -1 otherwise.
int NumColors(int bitCount);

}  // namespace kep
