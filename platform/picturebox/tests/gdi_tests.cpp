#include <gtest/gtest.h>

#include "platform/picturebox/gdi.h"

using namespace platform::picturebox;

namespace {

// A memory context whose pixel (x, y) has the colour f(x, y).
template <typename F>
Dc makeDc(int w, int h, F f) {
    Dc dc = Dc::memory(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) SetPixel(dc, x, y, f(x, y));
    return dc;
}

Dc filled(int w, int h, Color c) {
    return makeDc(w, h, [c](int, int) { return c; });
}

}  // namespace

TEST(Gdi, RasterOperationsFollowTheirTruthTables) {
    const Color p = 0x00F0F0F0 & 0x00CCAA0F, s = 0x00AAAAAA, d = 0x00CCCCCC;
    struct Case {
        std::uint32_t rop;
        Color expected;
    } cases[] = {
        {SRCCOPY, s},
        {SRCAND, s & d},
        {SRCPAINT, s | d},
        {SRCINVERT, s ^ d},
        {SRCERASE, s & ~d & 0xFFFFFF},
        {NOTSRCCOPY, ~s & 0xFFFFFF},
        {NOTSRCERASE, ~(s | d) & 0xFFFFFF},
        {MERGECOPY, p & s},
        {MERGEPAINT, (~s | d) & 0xFFFFFF},
        {PATCOPY, p},
        {PATINVERT, p ^ d},
        {DSTINVERT, ~d & 0xFFFFFF},
        {BLACKNESS, 0},
        {WHITENESS, 0xFFFFFF},
        {0x00AC0744, (p & d) | (s & ~p)},
        {0x00960000, p ^ s ^ d},                      // generic path
        {0x00E20746, (s & p) | (d & ~s & 0xFFFFFF)},  // "DSPDxax"
    };
    const Dc src = filled(1, 1, s);
    for (const auto& c : cases) {
        Dc dst = filled(1, 1, d);
        dst.selectBrush(Brush::solid(p));
        ASSERT_TRUE(BitBlt(dst, 0, 0, 1, 1, &src, 0, 0, c.rop));
        EXPECT_EQ(GetPixel(dst, 0, 0), c.expected) << std::hex << c.rop;
    }
    EXPECT_TRUE(ropUsesSource(SRCCOPY));
    EXPECT_FALSE(ropUsesSource(PATINVERT));
    EXPECT_TRUE(ropUsesPattern(0x00AC0744));
    EXPECT_FALSE(ropUsesDestination(SRCCOPY));
}

TEST(Gdi, BlitIsClippedToBothBitmaps) {
    const Dc src = makeDc(4, 4, [](int x, int y) { return RGB(x * 10, y * 10, 1); });
    // The source rectangle reaches past the source's right and bottom edges, the
    // destination rectangle past the destination's left edge.
    Dc dst = filled(6, 6, 0x123456);
    ASSERT_TRUE(BitBlt(dst, -1, 2, 10, 10, &src, 1, 1, SRCCOPY));
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 6; ++x) {
            const int sx = x + 2, sy = y - 1;  // source pixel of (x, y)
            const bool copied = y >= 2 && sx < 4 && sy < 4;
            EXPECT_EQ(GetPixel(dst, x, y), copied ? RGB(sx * 10, sy * 10, 1) : 0x123456)
                << x << "," << y;
        }
    }
    // Operations that read no source are clipped to the destination only.
    ASSERT_TRUE(PatBlt(dst, 4, 4, 100, 100, BLACKNESS));
    EXPECT_EQ(GetPixel(dst, 5, 5), 0u);
    EXPECT_FALSE(PatBlt(dst, 0, 0, 1, 1, SRCCOPY));             // needs a source
    EXPECT_TRUE(BitBlt(dst, 0, 0, 0, 5, &src, 0, 0, SRCCOPY));  // empty: nothing
}

TEST(Gdi, OverlappingBlitOnOneBitmapReadsTheSourceAsItWas) {
    Dc dc = makeDc(8, 1, [](int x, int) { return Color(x); });
    ASSERT_TRUE(BitBlt(dc, 1, 0, 7, 1, &dc, 0, 0, SRCCOPY));
    for (int x = 1; x < 8; ++x) EXPECT_EQ(GetPixel(dc, x, 0), Color(x - 1));
    Dc up = makeDc(1, 8, [](int, int y) { return Color(y); });
    ASSERT_TRUE(BitBlt(up, 0, 0, 1, 7, &up, 0, 1, SRCINVERT));
    for (int y = 0; y < 7; ++y) EXPECT_EQ(GetPixel(up, 0, y), Color(y ^ (y + 1)));
}

TEST(Gdi, StretchWithNegativeExtentsMirrors) {
    const int w = 5, h = 3;
    Dc dc = makeDc(w, h, [](int x, int y) { return Color(y * 16 + x); });
    const QImage original = dc.bitmap().copy();
    ASSERT_TRUE(StretchBlt(dc, w, 0, -w, h, &dc, 0, 0, w, h, SRCCOPY));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) EXPECT_EQ(GetPixel(dc, x, y), Color(y * 16 + (w - 1 - x)));
    ASSERT_TRUE(StretchBlt(dc, 0, h, w, -h, &dc, 0, 0, w, h, SRCCOPY));
    ASSERT_TRUE(StretchBlt(dc, 0, h, w, -h, &dc, 0, 0, w, h, SRCCOPY));
    ASSERT_TRUE(StretchBlt(dc, w, 0, -w, h, &dc, 0, 0, w, h, SRCCOPY));
    EXPECT_EQ(dc.bitmap(), original);

    // A row squeezed into a negative span: x = 6 with width -2 covers 4 and 5, mirrored.
    Dc rowDc = makeDc(10, 1, [](int x, int) { return Color(100 + x); });
    ASSERT_TRUE(StretchBlt(rowDc, 6, 0, -2, 1, &rowDc, 0, 0, 10, 1, SRCCOPY));
    EXPECT_EQ(GetPixel(rowDc, 3, 0), 103u);
    EXPECT_EQ(GetPixel(rowDc, 4, 0), 107u);  // samples 7 and 2 of 0..9, right to left
    EXPECT_EQ(GetPixel(rowDc, 5, 0), 102u);
    EXPECT_EQ(GetPixel(rowDc, 6, 0), 106u);
}

TEST(Gdi, StretchSamplesTheNearestSourcePixel) {
    const Dc src = makeDc(4, 1, [](int x, int) { return Color(x + 1); });
    Dc shrunk = filled(2, 1, 0);
    ASSERT_TRUE(StretchBlt(shrunk, 0, 0, 2, 1, &src, 0, 0, 4, 1, SRCCOPY));
    EXPECT_EQ(GetPixel(shrunk, 0, 0), 2u);
    EXPECT_EQ(GetPixel(shrunk, 1, 0), 4u);
    Dc grown = filled(8, 1, 0);
    ASSERT_TRUE(StretchBlt(grown, 0, 0, 8, 1, &src, 0, 0, 4, 1, SRCCOPY));
    for (int x = 0; x < 8; ++x) EXPECT_EQ(GetPixel(grown, x, 0), Color(x / 2 + 1));
    // Source samples outside the source leave the destination alone.
    Dc partly = filled(4, 1, 77);
    ASSERT_TRUE(StretchBlt(partly, 0, 0, 4, 1, &src, 2, 0, 4, 1, SRCCOPY));
    EXPECT_EQ(GetPixel(partly, 1, 0), 4u);
    EXPECT_EQ(GetPixel(partly, 2, 0), 77u);
}

TEST(Gdi, PatternBrushIsAlignedToTheBitmapOrigin) {
    Dc dc = filled(16, 16, 0x00FF00);
    std::array<std::uint8_t, 8> rows{0x80, 0, 0, 0, 0, 0, 0, 0x01};
    dc.selectBrush(Brush::monoPattern(rows, 0x000000, 0xFFFFFF));
    ASSERT_TRUE(PatBlt(dc, 3, 3, 13, 13, PATCOPY));
    EXPECT_EQ(GetPixel(dc, 8, 8), 0xFFFFFFu);    // (0, 0) of a tile
    EXPECT_EQ(GetPixel(dc, 15, 15), 0xFFFFFFu);  // (7, 7)
    EXPECT_EQ(GetPixel(dc, 9, 8), 0u);
    EXPECT_EQ(GetPixel(dc, 0, 0), 0x00FF00u);  // outside the rectangle
}

TEST(Gdi, FloodFillFillsTheFourConnectedArea) {
    // A ring of 1s around a hole of 0s; the hole touches the outside only diagonally.
    const char* rows[] = {
        "000000", "011110", "010010", "010010", "011100", "000000",
    };
    auto make = [&] {
        return makeDc(6, 6, [&](int x, int y) { return rows[y][x] == '1' ? 0xFFu : 0u; });
    };
    Dc dc = make();
    dc.selectBrush(Brush::solid(0xAB));
    ASSERT_TRUE(ExtFloodFill(dc, 2, 2, 0, FLOODFILLSURFACE));
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 6; ++x) {
            const bool hole = (y == 2 || y == 3) && (x == 2 || x == 3);
            const Color expected = hole ? 0xABu : (rows[y][x] == '1' ? 0xFFu : 0u);
            EXPECT_EQ(GetPixel(dc, x, y), expected) << x << "," << y;
        }
    }
    // Filling an area with its own colour ends and changes nothing.
    Dc same = make();
    same.selectBrush(Brush::solid(0));
    ASSERT_TRUE(ExtFloodFill(same, 0, 0, 0, FLOODFILLSURFACE));
    EXPECT_EQ(same.bitmap(), make().bitmap());
    // Border fill: everything reachable that is not the border colour.
    Dc border = make();
    border.selectBrush(Brush::solid(0x11));
    ASSERT_TRUE(ExtFloodFill(border, 0, 0, 0xFF, FLOODFILLBORDER));
    EXPECT_EQ(GetPixel(border, 5, 5), 0x11u);
    EXPECT_EQ(GetPixel(border, 2, 2), 0u);  // inside the ring
    // A start that does not qualify, or lies outside, fills nothing.
    EXPECT_FALSE(ExtFloodFill(border, 1, 1, 0x00, FLOODFILLSURFACE));
    EXPECT_FALSE(ExtFloodFill(border, -1, 0, 0x11, FLOODFILLSURFACE));
}

TEST(Gdi, PixelsOutsideTheBitmapReadAsInvalid) {
    Dc dc = filled(2, 2, 0x010203);
    EXPECT_EQ(GetPixel(dc, 1, 1), 0x010203u);
    EXPECT_EQ(GetPixel(dc, 2, 0), kInvalidColor);
    EXPECT_EQ(GetPixel(dc, 0, -1), kInvalidColor);
    EXPECT_EQ(SetPixel(dc, 5, 5, 0), kInvalidColor);
    EXPECT_EQ(SetPixel(dc, 0, 0, 0xFF123456), 0x123456u);
    EXPECT_EQ(GetPixel(dc, 0, 0), 0x123456u);
}
