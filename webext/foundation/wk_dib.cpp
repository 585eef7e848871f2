/*
 * Holds a device-independent bitmap as one packed byte block, a 40-byte header followed by the
 * colour table or masks and then the rows, and converts it to and from files, the clipboard and
 * platform images. The BMP, GIF and PCX readers clear the block, build a new one aside and move it
 * in only on success, with the outcome in status. Drawing refuses a status below 1 and decodes the
 * block afresh on each call. BitmapToDib and the TwkBitmap constructors translate between packed
 * blocks and 32-bit pixels. Palettes and bitmaps handed out as raw pointers belong to the caller.
 */
#include "webext/foundation/wk_dib.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>

#include "platform/clipboard/clipboard.h"
#include "platform/gdi/dib.h"
#include "platform/imageio/gif_lzw_decoder.h"
#include "platform/imageio/pcx_format.h"
#include "webext/foundation/clipboard.h"
#include "webext/foundation/picture_support.h"
#include "webext/foundation/resource_bitmaps.h"
#include "webext/foundation/wk_stream.h"

namespace kep {

namespace {

constexpr int kCfDib = 8;
constexpr int kCfPalette = 9;

using picture_support::Allocate;
using picture_support::Put16;
using picture_support::Put32;
using picture_support::ReadAll;
using picture_support::Remaining;
using picture_support::RoundHalfUp;
using picture_support::U16;
using picture_support::U32;

// Fills a 40-byte header. The memset leaves compression at 0, plain pixels, and a positive height
// declares the rows stored bottom-up, which is why the converters here write row 0 last.
void InfoHeader(uint8_t* h, int32_t w, int32_t height, int bits, uint32_t sizeImage,
                int32_t ppm, uint32_t clrUsed) {
    std::memset(h, 0, 40);
    Put32(h, 40);
    Put32(h + 4, uint32_t(w));
    Put32(h + 8, uint32_t(height));
    Put16(h + 12, 1);
    Put16(h + 14, uint32_t(bits));
    Put32(h + 20, sizeImage);
    Put32(h + 24, uint32_t(ppm));
    Put32(h + 28, uint32_t(ppm));
    Put32(h + 32, clrUsed);
}

// The 16 colours of a standard display (red, green, blue).
constexpr const auto& kDefaultPalette16 = platform::imageio::kDisplayColors16;

// Image pixels are 0xAARRGGBB, colours 0x00BBGGRR.
TColor ColorOfPixel(uint32_t p) { return ((p & 0xFF) << 16) | (p & 0xFF00) | ((p >> 16) & 0xFF); }
// Colours keep red in the low byte and pixels keep blue there, so the two swap places; the top
// byte is set to make the pixel opaque.
uint32_t PixelOfColor(TColor c) {
    return 0xFF000000u | (uint32_t(GetRValue(c)) << 16) | (uint32_t(GetGValue(c)) << 8) |
           uint32_t(GetBValue(c));
}

// F_GETFD changes nothing on the descriptor and fails when it is not open, which makes it a
// harmless probe.
bool IsOpenHandle(int handle) { return handle >= 0 && ::fcntl(handle, F_GETFD) != -1; }

// The open clipboard's bitmap as a platform bitmap (empty when it holds none).
TBitmap ClipboardBitmap(const TClipboard& clipboard) {
    TBitmap b;
    const std::optional<platform::clipboard::Bitmap> clip = clipboard.Session().bitmap();
    if (!clip || clip->width <= 0 || clip->height <= 0) return b;
    b.image.width = clip->width;
    b.image.height = clip->height;
    b.image.pixels.reserve(clip->pixels.size());
    // The clipboard's top byte is dropped and replaced by full opacity; CopyToClipboard strips it
    // on the way out.
    for (uint32_t p : clip->pixels) b.image.pixels.push_back(0xFF000000u | (p & 0xFFFFFF));
    return b;
}

}  // namespace

TColor DefaultPaletteColor(int index) {
    if (index >= 0 && index < 16)
        return TColor(kDefaultPalette16[index][0]) | TColor(kDefaultPalette16[index][1]) << 8 |
               TColor(kDefaultPalette16[index][2]) << 16;
    // Indexes beyond the 16 display colours become greys of the same value: 100 gives 0x646464,
    // anything above 255 gives white and a negative index black.
    const TColor grey = TColor(std::clamp(index, 0, 255));
    return grey | grey << 8 | grey << 16;
}

// Copies what exists and returns how many: with 16 entries, start 14 and count 5 give 2. A null
// out or a negative start gives 0.
int TPalette::GetPaletteEntries(int start, int count, PALETTEENTRY* out) const {
    int n = 0;
    for (int i = start; out && i >= 0 && i < GetNumEntries() && n < count; ++i) out[n++] = entries[i];
    return n;
}

// Compares squared distances in red, green and blue. The first of several equally near entries
// wins, an exact match ends the search, and an empty palette gives 0.
int TPalette::GetNearestPaletteIndex(TColor color) const {
    int best = 0;
    long bestDistance = -1;
    for (int i = 0; i < GetNumEntries(); ++i) {
        const long dr = long(entries[i].peRed) - GetRValue(color);
        const long dg = long(entries[i].peGreen) - GetGValue(color);
        const long db = long(entries[i].peBlue) - GetBValue(color);
        const long d = dr * dr + dg * dg + db * db;
        if (bestDistance < 0 || d < bestDistance) best = i, bestDistance = d;
        if (d == 0) break;
    }
    return best;
}

// Returns the size of a full colour table, 0 for depths whose pixels carry their own colour, and
// -1 for a depth that is not supported, which ReadBmp uses as its test.
int NumColors(int bitCount) {
    switch (bitCount) {
        case 1: return 2;
        case 4: return 16;
        case 8: return 256;
        case 16:
        case 24:
        case 32: return 0;
        default: return -1;
    }
}

// Stands in for a bitmap that could not be made: a valid one-pixel block of 40 header bytes, two
// colour entries and one 4-byte row, carrying the error in status. The pixel's index is 0, the
// black entry.
TwkDib::TwkDib(int16_t errorCode) {
    std::vector<uint8_t> b(40 + 8 + 4, 0);
    InfoHeader(b.data(), 1, 1, 1, 4, 0, 2);
    b[44] = b[45] = b[46] = 255;  // white as the second colour
    block = std::move(b);
    status = errorCode;
}

// The type numbers are the same as the kinds in ReadFile. Another type reads nothing from the
// stream.
TwkDib::TwkDib(THugeStream& s, int16_t type) {
    switch (type) {
        case 1: ReadBmp(s); break;
        case 2: ReadPcx(s); break;
        case 5: ReadGif(s); break;
        default: break;
    }
}

TwkDib::TwkDib(FromClipboard) {
    // Stays -1 when the clipboard cannot be opened or offers neither a DIB nor a usable bitmap.
    status = -1;
    auto clip = TClipboard::Open(this);
    if (!clip) return;
    if (HGLOBAL h = clip->GetClipboardData(kCfDib)) {
        const auto* p = static_cast<const uint8_t*>(GlobalMemLock(h));
        // The bytes are copied into the block; the clipboard's handle is neither kept nor freed
        // here.
        block.assign(p, p + GlobalMemSize(h));
        status = 0;
        return;
    }
    // A bitmap put there by the host gives its DIB, as the clipboard turns one into the other.
    const TBitmap bitmap = ClipboardBitmap(*clip);
    int16_t err = 0;
    std::unique_ptr<TwkDib> dib(bitmap.IsEmpty() ? nullptr : BitmapToDib(&bitmap, nullptr, err));
    if (!dib) return;
    block = std::move(dib->block);
    status = 0;
}

TwkDib::TwkDib(FromResource, const char* name) {
    status = LoadResourceBitmap(name, block) ? dibLoaded : dibStreamError;
}

TwkDib::TwkDib(const TBitmap& bitmap, const TPalette* palette) {
    int16_t err = 0;
    // BitmapToDib returns a new object that the caller owns. Only its block is wanted, so the
    // pointer frees the rest on leaving.
    std::unique_ptr<TwkDib> dib(BitmapToDib(&bitmap, palette, err));
    if (!dib) {
        status = -1;
        return;
    }
    block = std::move(dib->block);
    status = dibLoaded;
}

// This and the getters below read the header in place and give 0 for a block too short to have
// one.
int TwkDib::Width() const { return block.size() >= 40 ? int32_t(U32(block.data() + 4)) : 0; }
// Can be negative for a bitmap read from a BMP file whose rows are stored top-down.
int TwkDib::Height() const { return block.size() >= 40 ? int32_t(U32(block.data() + 8)) : 0; }
int TwkDib::BitCount() const { return block.size() >= 40 ? U16(block.data() + 14) : 0; }
uint32_t TwkDib::ClrUsed() const { return block.size() >= 40 ? U32(block.data() + 32) : 0; }
uint32_t TwkDib::SizeImage() const { return block.size() >= 40 ? U32(block.data() + 20) : 0; }

// Gives the offset of the pixels: 1064 for 256 colours, 52 with bit-field masks, 40 without a
// table. It relies on the colour count in the header, which is why ReadBmp replaces a count of 0
// by the full table size. The cap at the block's size keeps subtractions from it from going below
// zero.
int TwkDib::HeaderSize() const {
    if (block.size() < 40) return 0;
    // The table the bitmap has (bit fields count as three entries).
    const uint32_t compression = U32(block.data() + 16);
    const int table = compression == 3 ? 3 : int(std::min<uint32_t>(ClrUsed(), 256));
    return std::min<int>(40 + 4 * table, int(block.size()));
}

// Takes the bytes over without looking at them and marks them as drawable, so the caller must pass
// a complete packed bitmap.
void TwkDib::SetBlock(std::vector<uint8_t> packed) {
    block = std::move(packed);
    status = 1;
}

// Chooses the reader by the extension alone. A null path or an unknown extension returns before
// any reader runs, so the block held until then stays.
int16_t TwkDib::ReadFile(const char* path) {
    if (!path) return status = dibNoName;
    std::string ext = path;
    const std::size_t dot = ext.find_last_of('.');
    // A dot in a directory name is not an extension: "a.b/c" has none, while "a.b/c.bmp" gives
    // ".BMP" after the upper-casing below.
    const std::size_t slash = ext.find_last_of("/\\");
    ext = (dot == std::string::npos || (slash != std::string::npos && dot < slash))
              ? ""
              : ext.substr(dot);
    for (char& c : ext) c = char(std::toupper(static_cast<unsigned char>(c)));
    int kind = 0;
    if (ext == ".BMP" || ext == ".DIB") kind = 1;
    else if (ext == ".PCX") kind = 2;
    else if (ext == ".GIF") kind = 5;
    if (!kind) return status = dibBadExtension;
    TFileStream file(path, TFileStream::omRead);
    if (kind == 1) return ReadBmp(file);
    if (kind == 2) return ReadPcx(file);
    return ReadGif(file);
}

int16_t TwkDib::ReadBmpFile(int handle) {
    std::fprintf(stderr, "Load Bitmap: Use of obsolete Function TwkDib::ReadBmpFile\n");
    block.clear();
    if (!IsOpenHandle(handle)) return status = dibStreamError;
    // A pipe or socket has no position, but ReadBmp has to seek to the pixels, so such a handle is
    // refused first.
    if (::lseek(handle, 0, SEEK_CUR) < 0) return status = dibFileShort;
    TFileStream file(TFileStream::OnHandle{}, handle);
    return ReadBmp(file);
}

int16_t TwkDib::ReadPcxFile(int handle) {
    block.clear();
    if (!IsOpenHandle(handle)) return status = dibStreamError;
    TFileStream file(TFileStream::OnHandle{}, handle);
    return ReadPcx(file);
}

// Checks the headers against each other and against the stream's length before allocating, then
// stores the bitmap with a plain 40-byte header. On failure the block is left empty.
int16_t TwkDib::ReadBmp(THugeStream& s) {
    block.clear();
    if (s.GetStatus() != 0) return status = dibStreamError;
    // The bitmap may begin inside a longer stream; the offsets in its file header count from here.
    const int32_t start = s.GetPos();
    const int64_t streamEnd = s.GetSize();
    uint8_t fh[14];
    if (!ReadAll(s, fh, 14)) return status = dibFileHeaderShort;
    if (fh[0] != 'B' || fh[1] != 'M') return status = dibWrongFormat;
    const uint32_t bfSize = U32(fh + 2), bfOffBits = U32(fh + 10);
    uint8_t ih[40];
    if (!ReadAll(s, ih, 40)) return status = dibBadHeader;
    const uint32_t biSize = U32(ih);
    // A negative height means top-down rows. The sign is kept in the stored header, and the sizes
    // below use the absolute value.
    const int32_t width = int32_t(U32(ih + 4)), height = int32_t(U32(ih + 8));
    const int bits = U16(ih + 14);
    const uint32_t compression = U32(ih + 16);
    uint32_t clrUsed = U32(ih + 32);
    // What the header states must be a bitmap these bytes can hold.
    if (biSize < 40 || biSize > 124 || width <= 0 || height == 0 || height == INT32_MIN ||
        NumColors(bits) < 0)
        return status = dibBadHeader;
    const bool rle = compression == 1 || compression == 2;
    // Run-length compression 1 goes with 8 bits and 2 with 4 bits; bit fields, 3, go with 16 or 32
    // bits.
    if (!(compression == 0 || (compression == 1 && bits == 8) || (compression == 2 && bits == 4) ||
          (compression == 3 && (bits == 16 || bits == 32))))
        return status = dibBadHeader;
    const int64_t rows = height < 0 ? -int64_t(height) : height;
    if (int64_t(width) * rows > kMaxDibPixels) return status = dibBadHeader;
    // A count of 0 means the full table, so 8 bits give 256 and 24 bits give 0.
    if (clrUsed == 0) clrUsed = uint32_t(NumColors(bits));
    if (bits <= 8 && clrUsed > 256) return status = dibBadHeader;
    // Deeper bitmaps may carry a table too. It is kept, and this limit matches the one in
    // HeaderSize.
    if (clrUsed > 256) return status = dibBadHeader;
    // Longer headers are passed over; their first twelve extra bytes hold the bit-field masks.
    std::vector<uint8_t> extra(biSize - 40);
    if (!ReadAll(s, extra.data(), int32_t(extra.size()))) return status = dibBadHeader;
    // With a plain 40-byte header the masks follow it, where a colour table would stand, and are
    // read from there instead.
    const bool masksInHeader = compression == 3 && extra.size() >= 12;
    // Rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, which round up to 16 bytes.
    const int64_t needed = ((int64_t(bits) * width + 31) / 32) * 4 * rows;
    uint32_t sizeImage = U32(ih + 20);
    const int64_t pixelsAt = int64_t(start) + bfOffBits;
    const int64_t available = streamEnd - pixelsAt;
    if (compression == 0 || compression == 3) {
        if (sizeImage == 0) sizeImage = uint32_t(needed);
        // A stated size larger than the rows need is accepted and kept, a smaller one is not.
        if (sizeImage < needed) return status = dibPixelsShort;
    } else if (sizeImage == 0 && rle) {
        // The length of compressed data cannot be worked out from the dimensions, so a missing
        // size means everything up to the stream's end.
        sizeImage = uint32_t(std::clamp<int64_t>(available, 0, INT32_MAX));
    }
    if (sizeImage > INT32_MAX || available < int64_t(sizeImage) || pixelsAt < 0)
        return status = dibPixelsShort;
    // The fields of a longer header are dropped, so the size is set to 40 and the table or masks
    // always begin at byte 40 of the block.
    Put32(ih, 40);
    Put32(ih + 20, sizeImage);
    // For bit fields the three masks take the table's place. The count is cleared so that they are
    // not taken for colours; HeaderSize adds their 12 bytes from the compression value.
    Put32(ih + 32, compression == 3 ? 0 : clrUsed);
    const int64_t tableBytes = compression == 3 ? 12 : int64_t(clrUsed) * 4;
    std::vector<uint8_t> b;
    if (!Allocate(b, 40 + tableBytes + sizeImage)) return status = dibNoMemory;
    std::memcpy(b.data(), ih, 40);
    if (masksInHeader)
        std::memcpy(b.data() + 40, extra.data(), 12);
    else if (!ReadAll(s, b.data() + 40, int32_t(tableBytes)))
        return status = dibTableShort;
    // Skips a gap between table and pixels, or goes back to the pixels if reading went past them.
    s.Seek(int32_t(pixelsAt));
    if (!ReadAll(s, b.data() + 40 + tableBytes, int32_t(sizeImage))) return status = dibPixelsShort;
    block = std::move(b);
    const int64_t end = int64_t(start) + bfSize;
    // Leaves the stream behind the bitmap so that a following object can be read. The file size in
    // the header is used only if it covers the pixels and fits the stream. With pixels at 54 and
    // 16 bytes of them in a 100-byte stream, a size of 72 leaves it at 72 and a size of 0 at 70.
    s.Seek(int32_t(end >= pixelsAt + sizeImage && end <= streamEnd ? end : pixelsAt + sizeImage));
    return status = dibLoaded;
}

namespace {

// Hands the image's data sub-blocks to the LZW decoder until it has what it wants, the
// blocks end, or the stream does.
void ReadGifImageData(THugeStream& s, int minCodeSize, std::vector<uint8_t>& pixels) {
    // The decoder is given the size of the pixel buffer along with its address, and the loop ends
    // once it reports itself done.
    platform::imageio::GifLzwDecoder lzw(minCodeSize, pixels.data(), pixels.size());
    uint8_t sub[255];
    for (bool more = true; more && !lzw.done();) {
        uint8_t n = 0;
        s.ReadHuge(&n, 1);
        // A length of zero is the format's end mark for a chain of sub-blocks.
        if (s.GetStatus() != 0 || n == 0) return;
        // A block cut short by the end of the file still gives what it holds, and is the last.
        const int32_t avail = int32_t(std::clamp<int64_t>(Remaining(s), 0, n));
        s.ReadHuge(sub, avail);
        more = avail == n;
        if (avail == 0 || s.GetStatus() != 0) return;
        lzw.feed(sub, std::size_t(avail));
    }
}

}  // namespace

// Decodes the first image only and at its own size, as an 8-bit bitmap with a full table of 256
// colours. Once the headers are read, a short or damaged pixel stream no longer makes the read
// fail.
int16_t TwkDib::ReadGif(THugeStream& s) {
    block.clear();
    if (s.GetStatus() != 0) return status = dibStreamError;
    uint8_t sig[6];
    if (!ReadAll(s, sig, 6) || std::memcmp(sig, "GIF", 3) != 0) return status = dibWrongFormat;
    if (std::memcmp(sig + 3, "87a", 3) != 0 && std::memcmp(sig + 3, "89a", 3) != 0)
        return status = dibBadHeader;
    uint8_t screen[7];
    if (!ReadAll(s, screen, 7)) return status = dibBadHeader;
    // Starts as zeros, so indexes beyond a short table, or without a table, come out black.
    uint8_t table[768] = {};
    if (screen[4] & 0x80) {
        // The low three bits give the table size: 0 means 2 colours in 6 bytes, 7 means 256
        // colours in 768 bytes, which just fills the array.
        const int n = 3 << ((screen[4] & 7) + 1);
        if (!ReadAll(s, table, n)) return status = dibTableShort;
    }
    // Extensions (graphic control, comments, application blocks) are passed over whole.
    uint8_t separator = 0;
    for (;;) {
        if (!ReadAll(s, &separator, 1)) return status = dibBadHeader;
        // 0x21 introduces an extension; another byte ends the search, and the image descriptor is
        // read next.
        if (separator != 0x21) break;
        uint8_t label = 0;
        if (!ReadAll(s, &label, 1)) return status = dibBadHeader;
        for (;;) {
            uint8_t n = 0;
            if (!ReadAll(s, &n, 1)) return status = dibBadHeader;
            if (n == 0) break;
            uint8_t skip[255];
            if (!ReadAll(s, skip, n)) return status = dibBadHeader;
        }
    }
    uint8_t desc[9];
    if (!ReadAll(s, desc, 9)) return status = dibBadHeader;
    // These are the image's dimensions from its descriptor, not those of the logical screen read
    // earlier.
    const int width = U16(desc + 4), height = U16(desc + 6);
    if (width == 0 || height == 0 || int64_t(width) * height > kMaxDibPixels)
        return status = dibBadHeader;
    if (desc[8] & 0x80) {
        // The image's own table replaces the global one completely; without the clearing, a
        // shorter one would leave global colours behind it.
        std::memset(table, 0, sizeof table);
        const int n = 3 << ((desc[8] & 7) + 1);
        if (!ReadAll(s, table, n)) return status = dibTableShort;
    }
    // One byte per pixel, rounded up to a multiple of 4: a width of 5 gives 8.
    const int stride = (width + 3) & ~3;
    std::vector<uint8_t> pixels, b;
    if (!Allocate(pixels, int64_t(width) * height) ||
        !Allocate(b, 40 + 1024 + int64_t(stride) * height))
        return status = dibNoMemory;
    InfoHeader(b.data(), width, height, 8, uint32_t(stride * height), 10000, 256);
    for (int i = 0; i < 256; ++i) {
        // The file stores red, green, blue, while a bitmap's table wants blue, green, red and a
        // spare byte.
        b[40 + 4 * i] = table[3 * i + 2];
        b[41 + 4 * i] = table[3 * i + 1];
        b[42 + 4 * i] = table[3 * i];
    }
    uint8_t minCode = 0;
    if (ReadAll(s, &minCode, 1)) ReadGifImageData(s, minCode, pixels);
    // A truncated image keeps what was decoded; the stream's error is not the image's.
    s.Reset();
    // Stored row j is image row r (interlaced: rows 0, 8, ..., 4, 12, ..., 2, 6, ..., 1, 3, ...).
    const bool interlaced = desc[8] & 0x40;
    int j = 0;
    // Each call consumes the next decoded row, so the order of the calls decides which row goes
    // where. Row 0 goes to the end because the bitmap is bottom-up; 1064 is the header plus 256
    // table entries.
    auto place = [&](int r) {
        std::memcpy(b.data() + 1064 + std::size_t(height - 1 - r) * stride,
                    pixels.data() + std::size_t(j) * width, width);
        ++j;
    };
    if (interlaced) {
        // For a height of 10 the decoded rows land on 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
        // In a very low image a pass may start past the last row and place nothing.
        static constexpr int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
            for (int r = kStart[pass]; r < height; r += kStep[pass]) place(r);
    } else {
        for (int r = 0; r < height; ++r) place(r);
    }
    block = std::move(b);
    return status = dibLoaded;
}

// Reads the pixel data whole, then the trailing palette if there is one, expands run lengths, and
// last reorders planes and rows. The order matters, since the 256-colour palette stands after the
// pixel data in the stream.
int16_t TwkDib::ReadPcx(THugeStream& s) {
    block.clear();
    if (s.GetStatus() != 0) return status = dibStreamError;
    const int64_t start = s.GetPos();
    uint8_t h[platform::imageio::kPcxHeaderSize];
    if (!ReadAll(s, h, sizeof h)) return status = dibFileHeaderShort;
    platform::imageio::PcxHeader header;
    if (!platform::imageio::readPcxHeader(h, sizeof h, header)) return status = dibWrongFormat;
    const int bpp = header.bitsPerPixel, planes = header.planes;
    const int depth = bpp * planes;
    // These layouts give depths of 1, 4, 8 and 24 bits; the four single-bit planes become a packed
    // 4-bit bitmap.
    if (!((bpp == 1 && planes == 1) || (bpp == 1 && planes == 4) || (bpp == 8 && planes == 1) ||
          (bpp == 8 && planes == 3)))
        return status = dibBadHeader;
    const int bytesPerLine = header.bytesPerLine;
    if (header.xMax < header.xMin || header.yMax < header.yMin) return status = dibBadHeader;
    const int64_t width = header.width(), height = header.height();
    // A line of one plane must be long enough for the width, since the copying below reads that
    // many bytes from each.
    if (width * height > kMaxDibPixels || bytesPerLine < (width * bpp + 7) / 8)
        return status = dibBadHeader;
    const int64_t stride = ((width * depth + 31) / 32) * 4;
    const int colors = depth < 24 ? 1 << depth : 0;
    // The data has no stated length, so it is what remains after the 128-byte header, less the
    // marker and 768 palette bytes that end an 8-bit image. The picture must therefore be the last
    // thing in the stream.
    int64_t dataLength = int64_t(s.GetSize()) - start - 128 - (depth == 8 ? 769 : 0);
    if (dataLength < 0) return status = dibFileShort;
    std::vector<uint8_t> data;
    if (!Allocate(data, dataLength)) return status = dibNoMemory;
    if (!ReadAll(s, data.data(), int32_t(dataLength))) return status = dibTableShort;
    uint8_t palette[256][3] = {};
    if (depth < 24) {
        // Version 3 marks a file without a palette of its own, so black and white or the default
        // colours are used.
        if (header.version == 3) {
            if (depth == 1) {
                palette[1][0] = palette[1][1] = palette[1][2] = 255;
            } else {
                // No display here: the default colours.
                for (int i = 0; i < colors; ++i) {
                    const TColor c = DefaultPaletteColor(i);
                    palette[i][0] = uint8_t(GetRValue(c));
                    palette[i][1] = uint8_t(GetGValue(c));
                    palette[i][2] = uint8_t(GetBValue(c));
                }
            }
        } else if (depth <= 4) {
            std::memcpy(palette, header.palette.data(), header.palette.size());
        } else {
            // The read of the pixel data stopped exactly at the marker byte, 12, which announces
            // the palette.
            uint8_t marker = 0;
            if (!ReadAll(s, &marker, 1) || marker != 12) return status = dibNoMemory;
            if (!ReadAll(s, palette, 768)) return status = dibNoMemory;
        }
    }
    // A line holds its planes one after the other, so a scan line takes bytesPerLine for each
    // plane.
    const int64_t lineBytes = int64_t(bytesPerLine) * planes;
    const int64_t outSize = height * lineBytes;
    std::vector<uint8_t> lines;
    if (header.encoding == 1) {
        if (!Allocate(lines, outSize)) return status = dibRunLengthMemory;
        if (!platform::imageio::expandPcxRunLengths(data.data(), data.size(), lines.data(),
                                                    lines.size()))
            return status = dibRunLengthShort;
    } else {
        // Uncompressed data is used as it is, provided that it covers the full height.
        if (int64_t(data.size()) < outSize) return status = dibTableShort;
        lines = std::move(data);
    }
    std::vector<uint8_t> b;
    if (!Allocate(b, 40 + 4 * int64_t(colors) + stride * height)) return status = dibWrongFormat;
    InfoHeader(b.data(), int32_t(width), int32_t(height), depth, uint32_t(stride * height), 0,
               uint32_t(colors));
    for (int i = 0; i < colors; ++i) {
        b[40 + 4 * i] = palette[i][2];
        b[41 + 4 * i] = palette[i][1];
        b[42 + 4 * i] = palette[i][0];
    }
    uint8_t* pixels = b.data() + 40 + 4 * colors;
    for (int64_t r = 0; r < height; ++r) {
        const uint8_t* src = lines.data() + r * lineBytes;
        // The file runs from the top down and the bitmap from the bottom up, so row 0 goes last.
        uint8_t* dst = pixels + (height - 1 - r) * stride;
        if (depth == 1 || depth == 8) {
            // The two paddings can differ. At 8 bits, a width of 5 with 6 bytes per line has a
            // stride of 8, and 6 bytes are copied.
            std::memcpy(dst, src, std::size_t(std::min<int64_t>(stride, bytesPerLine)));
        } else if (depth == 4) {
            // Each plane gives one bit of the colour index, and a source byte yields 8 pixels, or
            // 4 output bytes. A leftmost pixel set in planes 0 and 2 gives index 5, stored as
            // 0x50. The bits are merged by OR, so the row has to start as zeros.
            for (int64_t col = 0; col < bytesPerLine && col * 4 < stride; ++col) {
                for (int bit = 0; bit < 8; ++bit) {
                    int v = 0;
                    for (int p = 0; p < 4; ++p)
                        v |= ((src[p * bytesPerLine + col] >> (7 - bit)) & 1) << p;
                    const int64_t pixel = col * 8 + bit;
                    // Source padding can reach beyond the bitmap's row and is dropped here.
                    if (pixel / 2 >= stride) break;
                    dst[pixel / 2] |= uint8_t((pixel & 1) ? v : v << 4);
                }
            }
        } else {
            for (int64_t x = 0; x < width; ++x) {
                // The line holds a red, a green and a blue plane; the bitmap wants blue first, so
                // the third plane comes first.
                dst[3 * x] = src[2 * bytesPerLine + x];
                dst[3 * x + 1] = src[bytesPerLine + x];
                dst[3 * x + 2] = src[x];
            }
        }
    }
    block = std::move(b);
    return status = dibLoaded;
}

void TwkDib::WriteBmp(THugeStream& s) const {
    if (block.size() < 40) return;
    const uint32_t headerSize = uint32_t(HeaderSize());
    // Writes no more pixel bytes than the block holds, whatever the header states. HeaderSize
    // never exceeds the block's size, so the difference cannot wrap round.
    const uint32_t image = std::min<uint32_t>(SizeImage(), uint32_t(block.size()) - headerSize);
    uint8_t fh[14] = {'B', 'M'};
    Put32(fh + 2, 14 + headerSize + image);
    // The pixel offset counts the 14 bytes of the file header as well: 54 for a bitmap without a
    // table.
    Put32(fh + 10, 14 + headerSize);
    s.Write(fh, 14);
    s.WriteHuge(block.data(), int32_t(headerSize + image));
}

int16_t TwkDib::WriteBmpFile(const char* path) const {
    if (!path) return -2;
    TFileStream file(path, TFileStream::omCreate);
    // A file that could not be created gives the same -2 as a missing path or a closed handle.
    if (file.GetStatus() != 0) return -2;
    return WriteBmpFile(file.GetHandle());
}

int16_t TwkDib::WriteBmpFile(int handle) const {
    if (!IsOpenHandle(handle)) return -2;
    TFileStream file(TFileStream::OnHandle{}, handle);
    uint8_t fh[14] = {'B', 'M'};
    Put32(fh + 2, uint32_t(GetBmpFileSize()));
    Put32(fh + 10, 14 + uint32_t(HeaderSize()));
    file.WriteHuge(fh, 14);
    if (file.GetStatus() != 0) return -3;
    // Writing in pieces lets an error stop the loop early with -4, while -3 means the file header
    // failed. A block of 70000 bytes goes out as 32768, 32768 and 4464.
    for (std::size_t at = 0; at < block.size(); at += 32768) {
        file.WriteHuge(block.data() + at, int32_t(std::min<std::size_t>(32768, block.size() - at)));
        if (file.GetStatus() != 0) return -4;
    }
    return 0;
}

// Returns a new bitmap owned by the caller with err 0, or null with err -1. Depths up to 8 get a
// colour table and nearest-colour indexes, deeper ones become 24 bits.
TwkDib* TwkDib::BitmapToDib(HBITMAP bitmap, const TPalette* palette, int16_t& err) {
    err = -1;
    if (!bitmap || bitmap->IsEmpty()) return nullptr;
    const int w = bitmap->image.width, h = bitmap->image.height;
    // The loops below index the pixels by width and height, so the vector must have exactly that
    // many.
    if (w <= 0 || h <= 0 || bitmap->image.pixels.size() != std::size_t(w) * std::size_t(h))
        return nullptr;
    const int depth = std::max(bitmap->planes, 1) * std::max(bitmap->bitsPixel, 1);
    // Rounds the depth up to one that is written here: 2 becomes 4, 5 becomes 8, 16 and 32 become
    // 24.
    const int bits = depth <= 1 ? 1 : depth <= 4 ? 4 : depth <= 8 ? 8 : 24;
    const int colors = bits <= 8 ? 1 << bits : 0;
    const int64_t stride = ((int64_t(w) * bits + 31) / 32) * 4;
    std::vector<uint8_t> b;
    if (int64_t(w) * h > kMaxDibPixels || !Allocate(b, 40 + 4 * colors + stride * h)) return nullptr;
    InfoHeader(b.data(), w, h, bits, uint32_t(stride * h), 0, uint32_t(colors));
    // The colour table: the palette's colours, else the display's defaults.
    TPalette table;
    for (int i = 0; i < colors; ++i) {
        PALETTEENTRY e;
        if (palette) {
            if (i < palette->GetNumEntries()) e = palette->entries[std::size_t(i)];
        } else {
            const TColor c = bits == 1 ? (i ? 0xFFFFFF : 0) : DefaultPaletteColor(i);
            e.peRed = uint8_t(GetRValue(c));
            e.peGreen = uint8_t(GetGValue(c));
            e.peBlue = uint8_t(GetBValue(c));
        }
        // The search for the nearest colour uses this same table, so an index found there fits the
        // colours written into the block.
        table.entries.push_back(e);
        b[40 + 4 * i] = e.peBlue;
        b[41 + 4 * i] = e.peGreen;
        b[42 + 4 * i] = e.peRed;
    }
    // Remembers the index found for each colour, since a search may pass over 256 entries and
    // pictures repeat their colours.
    std::unordered_map<uint32_t, uint8_t> nearest;
    uint8_t* pixels = b.data() + 40 + 4 * colors;
    for (int y = 0; y < h; ++y) {
        const uint32_t* src = bitmap->image.pixels.data() + std::size_t(y) * w;
        uint8_t* row = pixels + std::size_t(h - 1 - y) * stride;
        for (int x = 0; x < w; ++x) {
            const uint32_t p = src[x] & 0xFFFFFF;
            if (bits == 24) {
                // The low byte of a pixel is blue, which is also the first byte of a 24-bit
                // triple.
                row[3 * x] = uint8_t(p);
                row[3 * x + 1] = uint8_t(p >> 8);
                row[3 * x + 2] = uint8_t(p >> 16);
                continue;
            }
            auto it = nearest.find(p);
            if (it == nearest.end())
                it = nearest.emplace(p, uint8_t(table.GetNearestPaletteIndex(ColorOfPixel(p)))).first;
            const int index = it->second;
            if (bits == 8)
                row[x] = uint8_t(index);
            else if (bits == 4)
                row[x / 2] |= uint8_t((x & 1) ? index : index << 4);
            else if (index)
                row[x / 8] |= uint8_t(0x80 >> (x % 8));
        }
    }
    auto* dib = new (std::nothrow) TwkDib();
    if (!dib) return nullptr;
    dib->SetBlock(std::move(b));
    err = 0;
    return dib;
}

void TwkDib::Draw(TDC& attrDC, TDC& dc, int16_t x, int16_t y, int16_t w, int16_t h, int mode) {
    DrawRect(attrDC, dc, x, y, x + w, y + h, int16_t(mode));
}

// Mode 0 draws at one image pixel per device pixel, cut to the rectangle; mode 1 scales to fit and
// keeps the proportions; other modes stretch over the whole rectangle.
void TwkDib::DrawRect(TDC& attrDC, TDC& dc, int left, int top, int right, int bottom,
                      int16_t mode) {
    // An empty rectangle is turned away here, which also keeps the ratios of mode 1 from dividing
    // by zero.
    if (status < 1 || right == left || bottom == top) return;
    platform::gdi::Image image;
    if (!platform::gdi::dibToImage(block.data(), block.size(), image)) return;
    int srcW = image.width, srcH = image.height;
    if (mode == 0) {
        platform::gdi::Point p[2] = {{left, top}, {right, bottom}};
        // Sizes are compared in device units. For a 100 by 50 image in a 60 by 80 rectangle, the
        // source is cut to 60 wide and the target to 50 high, and the corners are then turned back
        // into logical units for the drawing call.
        attrDC.lpToDp(p, 2);
        if (p[1].x - p[0].x < image.width)
            srcW = p[1].x - p[0].x;
        else
            p[1].x = p[0].x + image.width;
        if (p[1].y - p[0].y < image.height)
            srcH = p[1].y - p[0].y;
        else
            p[1].y = p[0].y + image.height;
        attrDC.dpToLp(p, 2);
        right = p[1].x;
        bottom = p[1].y;
        // A rectangle with its corners reversed gives a negative size, and nothing is drawn.
        if (srcW <= 0 || srcH <= 0) return;
    } else if (mode == 1) {
        const double rx = double(image.width) / (right - left);
        const double ry = double(image.height) / (bottom - top);
        // The larger ratio is the tighter side and keeps its full length. A 200 by 100 image in a
        // 100 by 100 box has ratios 2 and 1, so the height becomes 50.
        if (rx > ry)
            bottom = top + RoundHalfUp(image.height / rx);
        else
            right = left + RoundHalfUp(image.width / ry);
    }
    dc.stretchImage({left, top, right, bottom}, image, 0, 0, srcW, srcH);
}

bool TwkDib::PaintAt(TDC& dc, int16_t x, int16_t y) {
    if (status < 1) return false;
    platform::gdi::Image image;
    if (!platform::gdi::dibToImage(block.data(), block.size(), image)) return false;
    // The image's size is taken in the context's logical units, unlike mode 0 of DrawRect, which
    // works in device units.
    return dc.stretchImage({x, y, x + image.width, y + image.height}, image, 0, 0, image.width,
                           image.height);
}

// Returns a new palette for the caller to delete, or null without a table. With bit fields the
// bytes after the header are masks, not colours.
TPalette* TwkDib::CreatePalette() const {
    const int count = int(std::min<uint32_t>(ClrUsed(), 256));
    // The order of the tests matters: a count other than 0 proves that the block has a header, so
    // the compression can then be read.
    if (count == 0 || U32(block.data() + 16) == 3 || block.size() < std::size_t(40 + 4 * count))
        return nullptr;
    auto* palette = new TPalette();
    for (int i = 0; i < count; ++i) {
        const uint8_t* q = block.data() + 40 + 4 * i;
        palette->entries.push_back({q[2], q[1], q[0], 0});
    }
    return palette;
}

TwkBitmap* TwkDib::CreateBitmap(TDC& dc) const {
    if (status < 1) return nullptr;
    std::unique_ptr<TPalette> palette(CreatePalette());
    // The bitmap makes its own copy of the palette, so the temporary one may go on return.
    return new TwkBitmap(dc, *this, palette.get());
}

TwkBitmap::TwkBitmap(HBITMAP bitmap, const TPalette* pal)
    : palette(pal ? new TPalette(*pal) : nullptr) {
    // The pixels are copied; a null bitmap leaves this one empty.
    if (bitmap) static_cast<TBitmap&>(*this) = *bitmap;
}

TwkBitmap::TwkBitmap(TDC&, const TwkDib& dib, const TPalette* pal)
    : palette(pal ? new TPalette(*pal) : nullptr) {
    platform::gdi::dibToImage(dib.Block().data(), dib.Block().size(), image);
}

// Without a given palette this takes the bitmap's own colour table, whereas the constructor with a
// device context then has none.
TwkBitmap::TwkBitmap(const TwkDib& dib, const TPalette* pal)
    : palette(pal ? new TPalette(*pal) : dib.CreatePalette()) {
    platform::gdi::dibToImage(dib.Block().data(), dib.Block().size(), image);
}

TwkBitmap::TwkBitmap(const TBitmap& bitmap) : TBitmap(bitmap) {}

TwkBitmap::TwkBitmap(const TwkBitmap& o)
    : TObject(), TBitmap(o), palette(o.palette ? new TPalette(*o.palette) : nullptr) {}

TwkBitmap::TwkBitmap(const BITMAP& d) {
    const int bits = d.bmBitsPixel;
    // Leaves the bitmap empty unless there is a single plane, a known depth and rows long enough
    // for the width.
    if (d.bmPlanes != 1 || !d.bmBits || d.bmWidth <= 0 || d.bmHeight <= 0 ||
        int64_t(d.bmWidth) * d.bmHeight > kMaxDibPixels ||
        !(bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32) ||
        int64_t(d.bmWidthBytes) < (int64_t(d.bmWidth) * bits + 7) / 8)
        return;
    bitsPixel = bits;
    image.width = d.bmWidth;
    image.height = d.bmHeight;
    image.pixels.resize(std::size_t(d.bmWidth) * std::size_t(d.bmHeight));
    const auto* bytes = static_cast<const uint8_t*>(d.bmBits);
    for (int y = 0; y < d.bmHeight; ++y) {
        // Rows are read from the top down, and bmWidthBytes, which may include padding, is the
        // step between them.
        const uint8_t* row = bytes + std::size_t(y) * std::size_t(d.bmWidthBytes);
        uint32_t* out = image.pixels.data() + std::size_t(y) * std::size_t(d.bmWidth);
        for (int x = 0; x < d.bmWidth; ++x) {
            switch (bits) {
                case 1: out[x] = (row[x / 8] >> (7 - x % 8)) & 1 ? 0xFFFFFFFFu : 0xFF000000u; break;
                case 4:
                    // The first of two pixels is in the high half of the byte. No palette comes
                    // with the data, so the default colours apply.
                    out[x] = PixelOfColor(DefaultPaletteColor((row[x / 2] >> ((x & 1) ? 0 : 4)) & 15));
                    break;
                case 8: out[x] = PixelOfColor(DefaultPaletteColor(row[x])); break;
                case 16: {
                    const unsigned v = U16(row + 2 * x);
                    // Widens 5 bits to 8 by repeating the top bits below, so that 0 stays 0 and 31
                    // becomes 255; 16 becomes 132.
                    auto five = [](unsigned c) { return (c << 3) | (c >> 2); };
                    out[x] = 0xFF000000u | five((v >> 10) & 31) << 16 | five((v >> 5) & 31) << 8 |
                             five(v & 31);
                    break;
                }
                default: {
                    // Serves 24 and 32 bits: blue, green and red come first, and a fourth byte is
                    // ignored.
                    const uint8_t* q = row + std::size_t(x) * (bits / 8);
                    out[x] = 0xFF000000u | uint32_t(q[2]) << 16 | uint32_t(q[1]) << 8 | q[0];
                }
            }
        }
    }
}

TwkBitmap::TwkBitmap(FromClipboard) {
    if (const auto clip = TClipboard::Open(this))
        static_cast<TBitmap&>(*this) = ClipboardBitmap(*clip);
}

TwkBitmap::TwkBitmap(const TwkBitmap& o, int width, int height) {
    // Copies the top left part. A size larger than the source is cut down to it, and one of zero
    // or less leaves the bitmap empty.
    const int w = std::clamp(width, 0, o.image.width), h = std::clamp(height, 0, o.image.height);
    if (w == 0 || h == 0) return;
    planes = o.planes;
    bitsPixel = o.bitsPixel;
    image.width = w;
    image.height = h;
    image.pixels.resize(std::size_t(w) * h);
    for (int y = 0; y < h; ++y)
        std::copy_n(o.image.pixels.begin() + std::size_t(y) * o.image.width, w,
                    image.pixels.begin() + std::size_t(y) * w);
}

// Mode 0 centres the picture at its natural size, mode 1 fits it with its proportions kept, and
// others stretch it. The caller's rectangle is not changed.
void TwkBitmap::Draw(TDC& attrDC, TDC& dc, TRect& rect, int16_t mode) const {
    if (IsEmpty()) return;
    // A rectangle without width or height has no ratio to scale by, so the natural size is used.
    if (rect.right == rect.left || rect.bottom == rect.top) mode = 0;
    TRect r = rect;
    if (mode == 0) {
        platform::gdi::Point p[2] = {{r.left, r.top}, {r.right, r.bottom}};
        attrDC.lpToDp(p, 2);
        const int dw = p[1].x - p[0].x, dh = p[1].y - p[0].y;
        // An image 100 wide in 160 device pixels moves right by 30. A larger one stays at the
        // corner and runs beyond the rectangle, as it is not cut to it here.
        if (dw > image.width) p[0].x += (dw - image.width) / 2;
        if (dh > image.height) p[0].y += (dh - image.height) / 2;
        p[1] = {p[0].x + image.width, p[0].y + image.height};
        attrDC.dpToLp(p, 2);
        r = {p[0].x, p[0].y, p[1].x, p[1].y};
    } else if (mode == 1) {
        const double rx = double(image.width) / (r.right - r.left);
        const double ry = double(image.height) / (r.bottom - r.top);
        if (rx > ry)
            r.bottom = r.top + RoundHalfUp(image.height / rx);
        else
            r.right = r.left + RoundHalfUp(image.width / ry);
    }
    dc.stretchImage({r.left, r.top, r.right, r.bottom}, image, 0, 0, image.width, image.height);
}

// Offers the picture in up to three forms: the packed block, its palette and a plain bitmap.
// Returns 0 if the clipboard cannot be opened or the block's memory cannot be had; a missing
// palette or bitmap does not count as failure.
int TwkDib::CopyToClipboard() const {
    auto clip = TClipboard::Open(const_cast<TwkDib*>(this));
    if (!clip) return 0;
    HGLOBAL h = GlobalMemAlloc(kGlobalShareable, block.size());
    if (!h) return 0;
    if (!block.empty()) std::memcpy(GlobalMemLock(h), block.data(), block.size());
    clip->SetClipboardData(kCfDib, h);
    // The palette as the clipboard keeps one: a version word, a count word, then the entries.
    if (std::unique_ptr<TPalette> palette{CreatePalette()}) {
        const std::size_t n = palette->entries.size();
        // Needs 4 bytes of header and 4 for each entry, so 68 for 16 colours.
        if (HGLOBAL p = GlobalMemAlloc(kGlobalShareable, 4 + 4 * n)) {
            auto* q = static_cast<uint8_t*>(GlobalMemLock(p));
            Put16(q, 0x300);
            Put16(q + 2, uint32_t(n));
            std::memcpy(q + 4, palette->entries.data(), 4 * n);
            clip->SetClipboardData(kCfPalette, p);
        }
    }
    // The bitmap goes to the suite's clipboard, where a host's toolkit may take it.
    platform::gdi::Image image;
    if (platform::gdi::dibToImage(block.data(), block.size(), image)) {
        platform::clipboard::Bitmap bitmap{image.width, image.height, {}};
        bitmap.pixels.reserve(image.pixels.size());
        for (uint32_t p : image.pixels) bitmap.pixels.push_back(p & 0xFFFFFF);
        clip->Session().setBitmap(bitmap);
    }
    return 1;
}

}  // namespace kep
