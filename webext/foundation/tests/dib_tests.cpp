/*
 * Checks how a TwkDib is read from BMP, PCX and GIF bytes, drawn, written back, and exchanged with
 * bitmaps, palettes, resources and the clipboard. Most tests build a small file in memory, pass it
 * through ReadAs, and turn the resulting block into an image with ImageOf, so that expectations
 * can name single pixels. The readers answer 1 on success and a negative status that depends on
 * the failure, while a paste from the clipboard ends with status 0. Image pixels are 0xAARRGGBB
 * with the top row first, but device pixels are 0xBBGGRR: red is 0xFFFF0000 in one and 0x0000FF in
 * the other.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "platform/clipboard/clipboard.h"
#include "platform/gdi/dib.h"
#include "webext/foundation/clipboard.h"
#include "webext/foundation/tests/image_fixtures.h"
#include "webext/foundation/tests/test_support.h"
#include "webext/foundation/wk_dib.h"

namespace kep {

using namespace fixtures;

namespace {

// The type number picks the reader: 1 is BMP, 2 is PCX and any other value, 5 in these tests, ends
// up at GIF. The stream lives only for this call, and the reader's status is passed on unchanged.
int16_t ReadAs(const std::string& bytes, int type, TwkDib& dib) {
    std::unique_ptr<TMemStream> s(StreamOf(bytes));
    switch (type) {
        case 1: return dib.ReadBmp(*s);
        case 2: return dib.ReadPcx(*s);
        default: return dib.ReadGif(*s);
    }
}

// Expands the DIB block to 32-bit pixels, indexed as row * width + column from the top left. A
// failed conversion is recorded with EXPECT because the ASSERT macros return without a value and
// so cannot be used in a function that returns an image.
platform::gdi::Image ImageOf(const TwkDib& dib) {
    platform::gdi::Image img;
    EXPECT_TRUE(platform::gdi::dibToImage(dib.Block().data(), dib.Block().size(), img));
    return img;
}

// Repeats v in red, green and blue under full alpha, so Grey(7) is 0xFF070707. It needs v from 0
// to 255; a larger value would spill into the neighbouring channel.
uint32_t Grey(int v) { return 0xFF000000u | (v << 16) | (v << 8) | v; }

}  // namespace

TEST(DibBmp, ReadsAndWritesBack) {
    // 8 bits, 2 x 2, no colour count and no image size: 256 entries, size computed.
    std::vector<uint32_t> table(256, 0);
    // Table entries are 0x00RRGGBB, so index 1 is red.
    table[1] = 0x00FF0000;
    // Each row has two index bytes and two bytes of padding. The first row in the file is the
    // bottom one, so its index 1 shows up as pixel 2 of the top-down image.
    const std::string px = std::string("\x01\x00\x00\x00\x00\x01\x00\x00", 8);
    const std::string bmp = Bmp(2, 2, 8, 0, 0, 0, table, px);
    TwkDib dib;
    ASSERT_EQ(ReadAs(bmp, 1, dib), 1);
    EXPECT_EQ(dib.ClrUsed(), 256u);
    EXPECT_EQ(dib.SizeImage(), 8u);
    EXPECT_EQ(ImageOf(dib).pixels[2], 0xFFFF0000u);  // bottom-left
    TMemStream out(0, 1024);
    dib.WriteBmp(out);
    const std::string written = Contents(out);
    EXPECT_EQ(written.substr(14 + 40), bmp.substr(14 + 40));  // table and rows
    // Bytes 10 and 11 hold the low half of the pixel offset, lowest byte first: 14 + 40 + 256 * 4
    // = 1078.
    EXPECT_EQ(uint8_t(written[10]) | (uint8_t(written[11]) << 8), 14 + 40 + 1024);
    // A short table (3 colours of 4 bits) is written as it is, with the matching offset.
    const std::string small = Bmp(4, 1, 4, 0, 3, 0, {0, 0xFF, 0xFF00}, std::string("\x12\x00\x00\x00", 4));
    ASSERT_EQ(ReadAs(small, 1, dib), 1);
    TMemStream out2(0, 256);
    dib.WriteBmp(out2);
    std::string expected = small;
    // Byte 34 is the low byte of the image size field, 14 bytes of file header plus 20 into the
    // information header. The input had 0 there; four pixels of 4 bits take 2 bytes, padded to a
    // row of 4.
    expected[34] = 4;  // the computed image size is stored
    EXPECT_EQ(Contents(out2), expected);
}

TEST(DibBmp, BitCountsAndRunLengths) {
    struct Case {
        const char* what;
        std::string file;
        uint32_t topLeft;
    };
    // The expected values follow from the pixel bytes. 0x80 sets the leftmost bit, which selects
    // entry 1; 0x7C00 has all five red bits set; 24 and 32 bit pixels are stored blue, green, red,
    // so 01 02 03 becomes 0x030201. In the run-length rows 03 01 means three pixels of index 1 and
    // 04 11 four pixels of index 1, then 00 00 ends the line and 00 01 the bitmap.
    const Case cases[] = {
        {"1 bit", Bmp(1, 1, 1, 0, 2, 0, {0, 0xFFFFFF}, std::string("\x80\0\0\0", 4)), 0xFFFFFFFFu},
        {"16 bits 5-5-5", Bmp(1, 1, 16, 0, 0, 0, {}, std::string("\x00\x7C\0\0", 4)), 0xFFFF0000u},
        {"24 bits", Bmp(1, 1, 24, 0, 0, 0, {}, std::string("\x01\x02\x03\0", 4)), 0xFF030201u},
        {"32 bits", Bmp(1, 1, 32, 0, 0, 0, {}, std::string("\x01\x02\x03\0", 4)), 0xFF030201u},
        {"RLE 8", Bmp(3, 1, 8, 1, 2, 6, {0, 0xFF00}, std::string("\x03\x01\x00\x00\x00\x01", 6)),
         0xFF00FF00u},
        {"RLE 4", Bmp(4, 1, 4, 2, 2, 6, {0, 0xFF}, std::string("\x04\x11\x00\x00\x00\x01", 6)),
         0xFF0000FFu},
    };
    for (const Case& c : cases) {
        TwkDib dib;
        ASSERT_EQ(ReadAs(c.file, 1, dib), 1) << c.what;
        EXPECT_EQ(ImageOf(dib).pixels[0], c.topLeft) << c.what;
    }
}

TEST(DibBmp, MalformedFilesAnswerTheirStatus) {
    // A valid base file of 70 bytes: 14 + 40 of headers and two rows of 6 bytes padded to 8. Most
    // cases damage just one field of it, so the status can be put down to that field.
    const std::string good = Bmp(2, 2, 24, 0, 0, 0, {}, std::string(16, '\x7F'));
    // Overwrites bytes in place and keeps the length, so the later fields stay at their offsets.
    // Those used below are 10 pixel offset, 18 width, 22 height, 28 bit count, 30 compression and
    // 34 image size.
    auto with = [&](int at, const std::string& bytes) {
        std::string s = good;
        s.replace(at, bytes.size(), bytes);
        return s;
    };
    auto u32 = [](uint32_t v) {
        std::string s;
        Put32(s, v);
        return s;
    };
    struct Case {
        const char* what;
        std::string file;
        int16_t status;
    };
    // The statuses fall into groups: -2 for a file header cut short, -11 for a wrong signature, -3
    // for an information header that is short or has unacceptable values, and -10 when the colour
    // table or pixels do not fit the file. The last case claims 4 bytes of pixels where the two
    // rows need 16. In the mega-pixel case 70000 * 70000 is 4,900,000,000, more than 32 bits can
    // hold.
    const Case cases[] = {
        {"empty", "", -2},
        {"short file header", good.substr(0, 10), -2},
        {"not BM", with(0, "XX"), -11},
        {"short information header", good.substr(0, 30), -3},
        {"negative width", with(18, u32(uint32_t(-2))), -3},
        {"zero height", with(22, u32(0)), -3},
        {"bit count 7", with(28, "\x07\x00"), -3},
        {"JPEG compression", with(30, u32(4)), -3},
        {"more than 64 mega-pixels", with(18, u32(70000) + u32(70000)), -3},
        {"colour count above 256", Bmp(1, 1, 8, 0, 300, 0, {}, std::string(4, 0)), -3},
        {"colour table short", Bmp(1, 1, 8, 0, 0, 0, {}, ""), -10},
        {"pixels short", good.substr(0, good.size() - 1), -10},
        {"image size past the file", with(34, u32(0x7FFFFFF0)), -10},
        {"pixel offset past the file", with(10, u32(0x7FFFFFF0)), -10},
        {"image size smaller than the rows", with(34, u32(4)), -10},
    };
    for (const Case& c : cases) {
        TwkDib dib;
        EXPECT_EQ(ReadAs(c.file, 1, dib), c.status) << c.what;
        EXPECT_FALSE(dib.IsOK()) << c.what;
    }
    TMemStream broken(0, 16);
    uint8_t b;
    // Reading one byte from an empty stream sets the error, which ReadBmp must report as -1 and
    // not as a short header, -2.
    broken.ReadHuge(&b, 1);  // the stream is in error before reading
    TwkDib dib;
    EXPECT_EQ(dib.ReadBmp(broken), -1);
}

TEST(DibGif, DecodesExtensionsInterlaceAndPadding) {
    std::vector<uint8_t> px = {1, 2, 3, 4, 5, 6};
    // The three extensions have different shapes: a graphic control block of fixed size, a comment
    // split into sub-blocks of 3 and 2 bytes, and an application block with an 11-byte name before
    // its data. The reader has to follow the length bytes to the closing zero to find the image
    // behind them.
    const std::string gce = std::string("\x21\xF9\x04\x00\x00\x00\x00\x00", 8);
    const std::string comment = std::string("\x21\xFE\x03" "abc" "\x02" "de" "\x00", 10);
    const std::string loop = std::string("\x21\xFF\x0B" "NETSCAPE2.0" "\x03\x01\x00\x00\x00", 19);
    TwkDib dib;
    ASSERT_EQ(ReadAs(Gif(3, 2, px, false, gce + comment + loop), 5, dib), 1);
    EXPECT_EQ(dib.Width(), 3);
    EXPECT_EQ(dib.BitCount(), 8);
    const auto& block = dib.Block();
    // Rows of 4 bytes, bottom-up: the last file row first.
    EXPECT_EQ(std::string(block.begin() + 1064, block.end()), std::string("\4\5\6\0\1\2\3\0", 8));
    EXPECT_EQ(ImageOf(dib).pixels[0], Grey(1));

    // Interlaced, height 10: transmitted rows 0, 8, 4, 2, 6, 1, 3, 5, 7, 9.
    const std::vector<uint8_t> order = {0, 8, 4, 2, 6, 1, 3, 5, 7, 9};
    ASSERT_EQ(ReadAs(Gif(1, 10, order, true), 5, dib), 1);
    const auto img = ImageOf(dib);
    for (int r = 0; r < 10; ++r) EXPECT_EQ(img.pixels[r], Grey(r)) << r;
}

TEST(DibGif, Version87aWithALocalTable) {
    std::string local(768, '\0');
    // GIF tables have 3 bytes per colour, so entry 2 starts at byte 6 with its red value.
    local[3 * 2] = char(0xFF);  // entry 2 red
    TwkDib dib;
    ASSERT_EQ(ReadAs(Gif(2, 1, {2, 1}, false, "", "87a", local), 5, dib), 1);
    const auto img = ImageOf(dib);
    EXPECT_EQ(img.pixels[0], 0xFFFF0000u);
    EXPECT_EQ(img.pixels[1], 0xFF000000u);  // local entry 1, not the global grey
}

TEST(DibGif, MalformedFiles) {
    // The cuts below count from the layout of this file: 13 bytes of signature and screen
    // descriptor, 768 of global table, then 10 for the image descriptor with its separator.
    const std::string good = Gif(2, 2, {1, 2, 3, 4});
    struct Case {
        const char* what;
        std::string file;
        int16_t status;
    };
    const Case cases[] = {
        {"text", "Hello, world", -11},
        {"version 90a", Gif(1, 1, {0}, false, "", "90a"), -3},
        {"short screen", good.substr(0, 8), -3},
        {"short global table", good.substr(0, 100), -6},
        {"extension without end", good.substr(0, 13 + 768) + "\x21\xFE\x05" "ab", -3},
        {"zero width", Gif(0, 2, {}), -3},
        {"short descriptor", good.substr(0, 13 + 768 + 4), -3},
    };
    for (const Case& c : cases) {
        TwkDib dib;
        EXPECT_EQ(ReadAs(c.file, 5, dib), c.status) << c.what;
    }
    // Truncated image data: status 1, the missing rows zero.
    std::vector<uint8_t> many(400, 7);
    const std::string full = Gif(20, 20, many);
    TwkDib dib;
    // The cut removes the end of the image data. The DIB is still accepted, with the first pixel
    // decoded and the last one left at index 0.
    ASSERT_EQ(ReadAs(full.substr(0, full.size() - 300), 5, dib), 1);
    const auto img = ImageOf(dib);
    EXPECT_EQ(img.pixels[0], Grey(7));
    EXPECT_EQ(img.pixels[399], Grey(0));
    // Codes that no table holds stop the decoding, whatever they are.
    std::string garbage = good.substr(0, 13 + 768 + 10) + "\x08\xFF" + std::string(255, '\xFF') +
                          std::string("\x00;", 2);
    EXPECT_EQ(ReadAs(garbage, 5, dib), 1);
    for (int seed = 1; seed < 30; ++seed) {
        // Varies the code size from 2 to 11 and follows it with one sub-block of 64 (0x40) bytes
        // computed from the seed, so a failing run can be repeated exactly. Only the status
        // matters here, as the decoded pixels are arbitrary.
        std::string noise = good.substr(0, 13 + 768 + 10) + char(2 + seed % 10) + '\x40';
        for (int i = 0; i < 64; ++i) noise += char((seed * 131 + i * 197) & 0xFF);
        noise += std::string("\x00;", 2);
        EXPECT_EQ(ReadAs(noise, 5, dib), 1);
    }
}

TEST(DibPcx, DepthsPalettesAndRunLengths) {
    // 8 bits: a run of 4 of colour 5, palette marker and palette.
    std::string p8 = PcxHeader(5, 8, 1, 4, 1, 4) + "\xC4\x05";
    std::string pal(768, '\0');
    // Byte 15 is the red value of entry 5, which gives 200 = 0xC8 in the expected pixel.
    pal[15] = char(200);
    p8 += std::string(1, '\x0C') + pal;
    TwkDib dib;
    ASSERT_EQ(ReadAs(p8, 2, dib), 1);
    EXPECT_EQ(ImageOf(dib).pixels[3], 0xFFC80000u);
    // Without the marker: -5.
    std::string noMarker = p8;
    // The marker stands behind the 128-byte header and the two bytes of run-length data, at offset
    // 130.
    noMarker[128 + 2] = 0;
    EXPECT_EQ(ReadAs(noMarker, 2, dib), -5);
    // Version 3, 1 bit: black and white.
    ASSERT_EQ(ReadAs(PcxHeader(3, 1, 1, 8, 1, 2) + "\xC2\xF0", 2, dib), 1);
    auto img = ImageOf(dib);
    EXPECT_EQ(img.pixels[0], 0xFFFFFFFFu);
    EXPECT_EQ(img.pixels[7], 0xFF000000u);
    // 4 planes of 1 bit: pixel 0 gets bit 0 from plane 0 ... bit 3 from plane 3.
    ASSERT_EQ(ReadAs(PcxHeader(5, 1, 4, 2, 1, 1, 0) + std::string("\x80\x00\x00\x80", 4), 2, dib),
              1);
    img = ImageOf(dib);
    EXPECT_EQ(img.pixels[0], 0xFF90006Fu);  // header entry 9: (144, 0, 96)
    // 24 bits as three planes.
    ASSERT_EQ(ReadAs(PcxHeader(5, 8, 3, 1, 1, 1, 0) + "\x10\x20\x30", 2, dib), 1);
    EXPECT_EQ(ImageOf(dib).pixels[0], 0xFF102030u);
}

TEST(DibPcx, MalformedFiles) {
    std::string yBelow = PcxHeader(5, 8, 1, 4, 1, 4);
    yBelow[6] = 5;  // Ymin 5 above Ymax 0
    struct Case {
        const char* what;
        std::string file;
        int16_t status;
    };
    // The header checks come first: unsupported depth, reversed limits, a line of 4 bytes for 10
    // pixels, and sizes too large all answer -3. Data that ends early is told apart by its coding,
    // -9 for run-length and -6 for raw, and a missing palette at the end of an 8-bit file answers
    // -4.
    const Case cases[] = {
        {"short header", std::string(100, '\x0A'), -2},
        {"not PCX", "x" + PcxHeader(5, 1, 1, 8, 1, 1).substr(1), -11},
        {"depth 2", PcxHeader(5, 2, 1, 4, 1, 1), -3},
        {"Ymax below Ymin", yBelow, -3},
        {"lines shorter than the width", PcxHeader(5, 8, 1, 10, 1, 4), -3},
        {"huge", PcxHeader(5, 8, 3, 65535, 65535, 65535), -3},
        {"no room for the palette", PcxHeader(5, 8, 1, 4, 1, 4) + "\xC4\x05", -4},
        {"run-length data ends", PcxHeader(5, 1, 1, 8, 4, 1) + "\xC2\x00", -9},
        {"raw data short", PcxHeader(5, 1, 1, 8, 4, 1, 0) + "\x00", -6},
    };
    for (const Case& c : cases) {
        TwkDib dib;
        EXPECT_EQ(ReadAs(c.file, 2, dib), c.status) << c.what;
        EXPECT_FALSE(dib.IsOK()) << c.what;
    }
}

TEST(DibFiles, ExtensionsChooseTheReader) {
    TempDir dir;
    WriteFileBytes(dir.path / "a.Gif", Gif(1, 1, {9}));
    TwkDib dib;
    // The mixed case of the extension must not matter.
    EXPECT_EQ(dib.ReadFile((dir.path / "a.Gif").string().c_str()), 1);
    // No such file is created, so -22 is the answer to the extension and not to a failed open.
    EXPECT_EQ(dib.ReadFile("x.JPG"), -22);
    EXPECT_EQ(dib.ReadFile(nullptr), -23);
    // A DIB made from an error status keeps that status and still has a width of 1. The cast
    // selects the constructor that takes a status.
    TwkDib placeholder(int16_t(-11));
    EXPECT_EQ(placeholder.Width(), 1);
    EXPECT_EQ(placeholder.status, -11);
}

TEST(DibDraw, Modes) {
    // A 200 x 100 red image.
    std::string rows;
    // A row is 200 * 3 = 600 bytes, a multiple of 4, so no padding is needed.
    for (int i = 0; i < 200 * 100; ++i) rows += std::string("\x00\x00\xFF", 3);
    TwkDib dib;
    ASSERT_EQ(ReadAs(Bmp(200, 100, 24, 0, 0, 0, {}, rows), 1, dib), 1);
    struct Case {
        int mode;
        TRect rect;
        int px, py;  // last red pixel
    };
    // Mode 1 shrinks the image in proportion: 200 x 100 into 100 x 100 gives 100 x 50, so the last
    // red pixel is (99, 49). Mode 0 keeps the size and cuts at the rectangle, which leaves 200 x
    // 100 in the large one and 50 x 50 in the small one. Mode 2 enlarges it to the full 300 x 150.
    for (const Case& c : {Case{1, {0, 0, 100, 100}, 99, 49}, Case{0, {0, 0, 300, 150}, 199, 99},
                          Case{0, {0, 0, 50, 50}, 49, 49}, Case{2, {0, 0, 300, 150}, 299, 149}}) {
        // A fresh surface for each case starts out white. At 320 pixels it is larger than any of
        // the rectangles, so the neighbours right of and below the last red pixel can be read.
        auto dc = TDC::createMemory(320, 320);
        dib.DrawRect(*dc, *dc, c.rect.left, c.rect.top, c.rect.right, c.rect.bottom, int16_t(c.mode));
        EXPECT_EQ(dc->pixel(c.px, c.py), 0x0000FFu) << c.mode;
        EXPECT_EQ(dc->pixel(c.px + 1, c.py), 0xFFFFFFu) << c.mode;
        EXPECT_EQ(dc->pixel(c.px, c.py + 1), 0xFFFFFFu) << c.mode;
    }
    TwkDib failed(int16_t(-3));
    auto dc = TDC::createMemory(10, 10);
    // Drawing a DIB that holds an error leaves the surface untouched.
    failed.DrawRect(*dc, *dc, 0, 0, 10, 10, 2);
    EXPECT_EQ(dc->pixel(0, 0), 0xFFFFFFu);
}

TEST(DibDraw, BitmapsCentreUnscaledAndCopyParts) {
    std::string rows;
    for (int i = 0; i < 4 * 2; ++i) rows += std::string("\xFF\x00\x00", 3);
    TwkDib dib;
    ASSERT_EQ(ReadAs(Bmp(4, 2, 24, 0, 0, 0, {}, rows), 1, dib), 1);
    auto dc = TDC::createMemory(40, 40);
    // The caller owns the bitmap that CreateBitmap returns.
    std::unique_ptr<TwkBitmap> bmp(dib.CreateBitmap(*dc));
    ASSERT_TRUE(bmp);
    TRect r{0, 0, 20, 20};
    bmp->Draw(*dc, *dc, r, 0);
    // The margins are (20 - 4) / 2 = 8 and (20 - 2) / 2 = 9. The colour is blue, 0xFF0000 in
    // device order.
    EXPECT_EQ(dc->pixel(8, 9), 0xFF0000u);  // centred: x 8-11, y 9-10
    EXPECT_EQ(dc->pixel(7, 9), 0xFFFFFFu);
    EXPECT_EQ(dc->pixel(8, 11), 0xFFFFFFu);
    // The requested 1 x 5 part is limited to the source, which has just 2 rows.
    TwkBitmap part(*bmp, 1, 5);
    EXPECT_EQ(part.image.width, 1);
    EXPECT_EQ(part.image.height, 2);
    EXPECT_EQ(TwkDib(int16_t(-5)).CreateBitmap(*dc), nullptr);
}

TEST(DibBmp, LongerHeadersWithBitFields) {
    // A 108-byte header whose masks (red 0xF800, green 0x07E0, blue 0x001F) lie inside it.
    std::string s = "BM";
    Put32(s, 14 + 108 + 4);
    Put32(s, 0);
    Put32(s, 14 + 108);
    Put32(s, 108);
    Put32(s, 1);
    Put32(s, 1);
    Put16(s, 1);
    Put16(s, 16);
    Put32(s, 3);
    Put32(s, 4);
    // These 16 bytes are the two resolutions and two colour counts, which complete the first 40
    // bytes of the header. The masks follow at 40 to 51, and the padding after them fills the
    // header up to 108.
    s += std::string(16, '\0');
    Put32(s, 0xF800);
    Put32(s, 0x07E0);
    Put32(s, 0x001F);
    s += std::string(108 - 52, '\0');
    // The 16-bit value is 0xF800, low byte first, with two bytes of padding. All five red bits are
    // set, so they must widen to 0xFF.
    s += std::string("\x00\xF8\x00\x00", 4);  // pure red
    TwkDib dib;
    ASSERT_EQ(ReadAs(s, 1, dib), 1);
    EXPECT_EQ(ImageOf(dib).pixels[0], 0xFFFF0000u);
}

namespace {

// A file of `bytes` in a folder of its own, opened for reading; -1 when that failed.
struct OpenFile {
    explicit OpenFile(const std::string& bytes) {
        WriteFileBytes(dir.path / "f", bytes);
        fd = ::open((dir.path / "f").c_str(), O_RDONLY);
    }
    // The descriptor is closed before the members are destroyed, so the folder is still there at
    // that point.
    ~OpenFile() {
        if (fd >= 0) ::close(fd);
    }
    TempDir dir;
    int fd = -1;
};

// Gives a test its DIB in one expression. A failed read is recorded but does not stop the test.
TwkDib DibOf(const std::string& bmp) {
    TwkDib dib;
    EXPECT_EQ(ReadAs(bmp, 1, dib), 1);
    return dib;
}

}  // namespace

TEST(DibFiles, ReadersAndWriterOnFileHandles) {
    const std::string bmp = Bmp(2, 1, 24, 0, 0, 0, {}, std::string("\x01\x02\x03\x04\x05\x06\0\0", 8));
    {
        OpenFile f(bmp);
        TwkDib dib;
        ASSERT_EQ(dib.ReadBmpFile(f.fd), 1);
        EXPECT_EQ(ImageOf(dib).pixels[1], 0xFF060504u);
        // The reader leaves the descriptor to its caller and consumes exactly the file's bytes.
        EXPECT_EQ(::lseek(f.fd, 0, SEEK_CUR), off_t(bmp.size()));  // still open, after the file
    }
    {
        OpenFile f(PcxHeader(3, 1, 1, 8, 1, 2) + "\xC2\xF0");
        TwkDib dib;
        ASSERT_EQ(dib.ReadPcxFile(f.fd), 1);
        EXPECT_EQ(ImageOf(dib).pixels[0], 0xFFFFFFFFu);
    }
    TwkDib dib;
    EXPECT_EQ(dib.ReadBmpFile(-1), -1);
    EXPECT_EQ(dib.ReadPcxFile(12345), -1);
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    // Both ends of the pipe are open and it is empty, so a read would block forever. The position
    // check has to come before any reading.
    EXPECT_EQ(dib.ReadBmpFile(pipeEnds[0]), -4);  // a pipe cannot be positioned in
    EXPECT_FALSE(dib.IsOK());
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);

    // The writer: the same file through a descriptor as through a name.
    const TwkDib source = DibOf(bmp);
    TempDir dir;
    ASSERT_EQ(source.WriteBmpFile((dir.path / "name.bmp").c_str()), 0);
    const int out = ::open((dir.path / "fd.bmp").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(out, 0);
    EXPECT_EQ(source.WriteBmpFile(out), 0);
    ::close(out);
    EXPECT_EQ(ReadFileBytes(dir.path / "fd.bmp"), ReadFileBytes(dir.path / "name.bmp"));
    EXPECT_EQ(ReadFileBytes(dir.path / "fd.bmp").size(), size_t(source.GetBmpFileSize()));
    EXPECT_EQ(source.WriteBmpFile(-1), -2);
    // Writes to this device fail for lack of space. The check is skipped on systems where it
    // cannot be opened.
    const int full = ::open("/dev/full", O_WRONLY);
    if (full >= 0) {
        EXPECT_EQ(source.WriteBmpFile(full), -3);  // no room for the file header
        ::close(full);
    }
}

TEST(DibPalettes, ColourTablesBecomePalettesThatBitmapsKeep) {
    std::vector<uint32_t> table(16, 0);
    table[1] = 0x00102030;
    table[2] = 0x00FFFFFF;
    const TwkDib indexed = DibOf(Bmp(2, 1, 4, 0, 16, 0, table, std::string("\x12\0\0\0", 4)));
    std::unique_ptr<TPalette> palette(indexed.CreatePalette());
    ASSERT_TRUE(palette);
    ASSERT_EQ(palette->GetNumEntries(), 16);
    EXPECT_EQ(palette->entries[1].peRed, 0x10);
    EXPECT_EQ(palette->entries[1].peBlue, 0x30);
    // Entry 2, pure white, is the closest match; the other entries are black or dark.
    EXPECT_EQ(palette->GetNearestPaletteIndex(0x00FAFAFA), 2);
    PALETTEENTRY two[2];
    // Four entries are asked for from 15 on, but only one exists, so only one is copied and the
    // count says so.
    EXPECT_EQ(palette->GetPaletteEntries(15, 4, two), 1);
    // A 24-bit DIB has no colour table, hence no palette.
    EXPECT_EQ(DibOf(Bmp(1, 1, 24, 0, 0, 0, {}, std::string(4, '\0'))).CreatePalette(), nullptr);

    // A bitmap made from a DIB with colours keeps a palette of them; a given one wins.
    TwkBitmap own(indexed);
    ASSERT_TRUE(own.palette);
    EXPECT_EQ(own.palette->GetNumEntries(), 16);
    const PALETTEENTRY grey[] = {{1, 1, 1, 0}, {2, 2, 2, 0}};
    TPalette given(grey, 2);
    TwkBitmap withGiven(indexed, &given);
    ASSERT_TRUE(withGiven.palette);
    EXPECT_EQ(withGiven.palette->GetNumEntries(), 2);
    auto dc = TDC::createMemory(4, 4);
    std::unique_ptr<TwkBitmap> made(indexed.CreateBitmap(*dc));
    ASSERT_TRUE(made && made->palette);
    EXPECT_EQ(made->image.pixels[0], 0xFF102030u);
    // Made from another bitmap, it has the same pixels but the palette given here, not the 16
    // entries of its source.
    TwkBitmap handle(made.get(), &given);
    EXPECT_EQ(handle.image.pixels, made->image.pixels);
    EXPECT_EQ(handle.palette->GetNumEntries(), 2);
    // Seen as a plain TBitmap the source yields its picture only, and no palette is taken over.
    EXPECT_EQ(TwkBitmap(static_cast<const TBitmap&>(*made)).palette, nullptr);
}

TEST(DibPalettes, BitmapsBecomeDibsOfTheirBitCount) {
    // A monochrome description: 1 bit, rows of two bytes, top-down.
    const uint8_t mono[] = {0xA0, 0, 0x50, 0};
    // The fields are type, width, height, bytes per row, planes, bits per pixel and the pixel
    // pointer. 0xA0 is 1010 in its upper half, so the top row runs white, black, white, black.
    BITMAP d{0, 4, 2, 2, 1, 1, mono};
    TwkBitmap bitmap(d);
    ASSERT_EQ(bitmap.image.width, 4);
    EXPECT_EQ(bitmap.image.pixels[0], 0xFFFFFFFFu);
    EXPECT_EQ(bitmap.image.pixels[1], 0xFF000000u);
    // Starts at a value other than 0, so the later check proves that the call sets it.
    int16_t err = 1;
    std::unique_ptr<TwkDib> dib(TwkDib::BitmapToDib(&bitmap, nullptr, err));
    ASSERT_TRUE(dib);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(dib->BitCount(), 1);
    EXPECT_EQ(dib->status, 1);
    EXPECT_EQ(ImageOf(*dib).pixels, bitmap.image.pixels);
    // Rows are stored bottom-up: the bottom row (0x50) comes first.
    EXPECT_EQ(dib->Block()[dib->HeaderSize()], 0x50);

    // 4 bits with a palette: the table is the palette's, pixels take its nearest colours.
    const uint8_t nibbles[] = {0x0C, 0x9F};  // black, red, blue, white
    TwkBitmap four(BITMAP{0, 4, 1, 2, 1, 4, nibbles});
    // There is no blue here on purpose of the match: red maps to (250, 0, 0), the nearest entry,
    // and black and white are found at entries 1 and 2.
    const PALETTEENTRY colours[] = {{250, 0, 0, 0}, {0, 0, 0, 0}, {255, 255, 255, 0}};
    TPalette palette(colours, 3);
    dib.reset(TwkDib::BitmapToDib(&four, &palette, err));
    ASSERT_TRUE(dib);
    EXPECT_EQ(dib->BitCount(), 4);
    EXPECT_EQ(dib->ClrUsed(), 16u);  // the whole table, black past the palette's three
    const auto image = ImageOf(*dib);
    EXPECT_EQ(image.pixels[0], 0xFF000000u);
    EXPECT_EQ(image.pixels[1], 0xFFFA0000u);
    EXPECT_EQ(image.pixels[3], 0xFFFFFFFFu);

    // Screen bitmaps have 32 bits: 24-bit DIBs.
    const TwkDib colour = DibOf(Bmp(1, 1, 24, 0, 0, 0, {}, std::string("\x01\x02\x03\0", 4)));
    TwkBitmap screen(colour);
    TwkDib back(screen);
    EXPECT_EQ(back.status, 1);
    EXPECT_EQ(back.BitCount(), 24);
    EXPECT_EQ(ImageOf(back).pixels[0], 0xFF030201u);

    // Descriptions that do not make a bitmap, and no bitmap at all.
    EXPECT_TRUE(TwkBitmap(BITMAP{0, 4, 1, 0, 1, 8, nibbles}).IsEmpty());  // rows too short
    EXPECT_TRUE(TwkBitmap(BITMAP{0, 4, 1, 4, 2, 4, nibbles}).IsEmpty());  // two planes
    EXPECT_TRUE(TwkBitmap(BITMAP{0, 4, 1, 4, 1, 3, nibbles}).IsEmpty());
    EXPECT_TRUE(TwkBitmap(BITMAP{0, 4, 1, 4, 1, 8, nullptr}).IsEmpty());
    EXPECT_EQ(TwkDib::BitmapToDib(nullptr, nullptr, err), nullptr);
    EXPECT_EQ(err, -1);
    EXPECT_EQ(TwkDib(TBitmap()).status, -1);
    // 16, 24 and 32 bits per pixel.
    const uint8_t wide[] = {0x00, 0x7C, 0x01, 0x02, 0x03, 0x01, 0x02, 0x03, 0x00};
    EXPECT_EQ(TwkBitmap(BITMAP{0, 1, 1, 2, 1, 16, wide}).image.pixels[0], 0xFFFF0000u);
    EXPECT_EQ(TwkBitmap(BITMAP{0, 1, 1, 4, 1, 24, wide + 2}).image.pixels[0], 0xFF030201u);
    EXPECT_EQ(TwkBitmap(BITMAP{0, 1, 1, 4, 1, 32, wide + 5}).image.pixels[0], 0xFF030201u);
}

TEST(DibClipboard, DibsBitmapsAndPalettesGoThroughTheSuitesClipboard) {
    std::vector<uint32_t> table(2, 0);
    table[1] = 0x0000FF00;
    const TwkDib dib = DibOf(Bmp(2, 1, 1, 0, 2, 0, table, std::string("\x40\0\0\0", 4)));
    ASSERT_EQ(dib.CopyToClipboard(), 1);
    // The bitmap is on the suite's clipboard, the palette beside the DIB.
    const auto onClipboard = platform::clipboard::bitmap();
    ASSERT_TRUE(onClipboard);
    // The host's pixels carry no alpha byte, unlike those of ImageOf, which have 0xFF on top.
    EXPECT_EQ(onClipboard->pixels, (std::vector<uint32_t>{0x000000, 0x00FF00}));
    {
        // The clipboard can be held by one owner at a time, so this object has to go out of scope
        // before the pastes below can open it.
        auto clip = TClipboard::Open(nullptr);
        ASSERT_TRUE(clip);
        HGLOBAL palette = clip->GetClipboardData(9);
        ASSERT_TRUE(palette);
        // Format 9 is the palette format: 4 bytes for version and count, then 4 bytes for each of
        // the two colours.
        EXPECT_EQ(GlobalMemSize(palette), 4u + 4 * 2);
    }
    TwkBitmap fromClipboard{TwkBitmap::FromClipboard{}};
    EXPECT_EQ(fromClipboard.image.pixels, (std::vector<uint32_t>{0xFF000000u, 0xFF00FF00u}));
    // The bitmap paste does not pick up the palette, although one is on the clipboard.
    EXPECT_EQ(fromClipboard.palette, nullptr);
    TwkDib pasted{TwkDib::FromClipboard{}};
    EXPECT_EQ(pasted.status, 0);
    EXPECT_EQ(pasted.Block(), dib.Block());

    // A picture a host put on the suite's clipboard pastes as a DIB too.
    {
        auto clip = TClipboard::Open(nullptr);
        clip->EmptyClipboard();
    }
    // A picture of 1 x 2 pixels without a DIB beside it, so the paste has to build a 24-bit DIB
    // from the pixels.
    ASSERT_TRUE(platform::clipboard::setBitmap({1, 2, {0x123456, 0xABCDEF}}));
    TwkDib fromHost{TwkDib::FromClipboard{}};
    EXPECT_EQ(fromHost.status, 0);
    EXPECT_EQ(fromHost.BitCount(), 24);
    EXPECT_EQ(ImageOf(fromHost).pixels, (std::vector<uint32_t>{0xFF123456u, 0xFFABCDEFu}));
    // Nothing there at all.
    platform::clipboard::setText("");
    EXPECT_EQ(TwkDib{TwkDib::FromClipboard{}}.status, -1);
    EXPECT_TRUE(TwkBitmap{TwkBitmap::FromClipboard{}}.IsEmpty());
    // While another holds the clipboard open, nothing can be taken or put.
    auto held = TClipboard::Open(nullptr);
    EXPECT_EQ(TwkDib{TwkDib::FromClipboard{}}.status, -1);
    EXPECT_EQ(dib.CopyToClipboard(), 0);
}

TEST(DibResources, TheSoundPictureIsABitmapOfTheExtension) {
    TwkDib icon(TwkDib::FromResource{}, "rozir_bmp");
    ASSERT_EQ(icon.status, 1);
    EXPECT_EQ(icon.Width(), 32);
    EXPECT_EQ(icon.Height(), 32);
    EXPECT_EQ(icon.BitCount(), 4);
    EXPECT_EQ(TwkDib(TwkDib::FromResource{}, "KEIN_BMP").status, -1);
    EXPECT_EQ(TwkDib(TwkDib::FromResource{}, nullptr).status, -1);
    // It is what a sound shows in its place: not all white.
    auto dc = TDC::createMemory(40, 40);
    // Mode 0 draws at the picture's own size, so the loop over 32 x 32 pixels covers all of it.
    // More than 100 of these 1024 must differ from white.
    icon.DrawRect(*dc, *dc, 0, 0, 40, 40, 0);
    int inked = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) inked += dc->pixel(x, y) != 0xFFFFFFu;
    EXPECT_GT(inked, 100);
}

}  // namespace kep
