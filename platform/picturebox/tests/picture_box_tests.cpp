#include <gtest/gtest.h>

#include <QtGui/QPainter>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "platform/picturebox/picture_box.h"

using namespace platform::picturebox;

namespace {

// A white box of w x h pixels in pixel scale, black pen, no border.
void setUpBox(PictureBox& box, int w, int h) {
    box.setBorderStyle(0);
    box.setBackColor(0xFFFFFF);
    box.setForeColor(0);
    box.setInnerSize(w, h);
    box.setScaleMode(kScalePixels);
    box.Cls();
}

// The pixels of the box that are not white, as a picture of '#' and '.'.
std::string ink(const PictureBox& box, int x0 = 0, int y0 = 0, int w = -1, int h = -1) {
    if (w < 0) w = box.innerWidth() - x0;
    if (h < 0) h = box.innerHeight() - y0;
    std::string s;
    for (int y = y0; y < y0 + h; ++y) {
        for (int x = x0; x < x0 + w; ++x) s += box.Point(x, y) == 0xFFFFFF ? '.' : '#';
        s += '\n';
    }
    return s;
}

int countInk(const PictureBox& box, Color c) {
    int n = 0;
    for (int y = 0; y < box.innerHeight(); ++y)
        for (int x = 0; x < box.innerWidth(); ++x) n += box.Point(x, y) == c;
    return n;
}

}  // namespace

TEST(PictureBox, OuterSizeHoldsTheBorderAndScalesConvert) {
    PictureBox box;
    box.setBorderStyle(1);
    ASSERT_TRUE(box.setWidth(104 * 15));
    ASSERT_TRUE(box.setHeight(54 * 15));
    EXPECT_EQ(box.innerWidth(), 100);
    EXPECT_EQ(box.innerHeight(), 50);
    EXPECT_EQ(box.ScaleMode(), kScaleTwips);
    EXPECT_EQ(box.ScaleWidth(), 1500);
    ASSERT_TRUE(box.setScaleMode(kScalePixels));
    EXPECT_EQ(box.ScaleWidth(), 100);
    EXPECT_EQ(box.ScaleHeight(), 50);
    EXPECT_FALSE(box.setWidth(-1));  // refused, size kept
    EXPECT_EQ(box.Width(), 104 * 15);
    ASSERT_TRUE(box.setWidth(1000));  // 66.67 pixels: rounded to whole pixels
    EXPECT_EQ(box.Width(), 67 * 15);
    ASSERT_TRUE(box.Scale(0, 0, 255, 255));
    EXPECT_EQ(box.ScaleMode(), kScaleUser);
    EXPECT_DOUBLE_EQ(box.toPixelX(255), 63);
    EXPECT_DOUBLE_EQ(box.toPixelY(127.5), 25);
    EXPECT_FALSE(box.setScaleWidth(0));
}

TEST(PictureBox, ResizeKeepsTheImageAtTheTopLeftAndScaleModeKeepsPixels) {
    PictureBox box;
    setUpBox(box, 4, 3);
    int resizes = 0;
    box.onResize = [&] { ++resizes; };
    box.PSet(3, 2, 0x0000FF);
    box.setBackColor(0xFFFFFF);  // clears
    box.PSet(3, 2, 0x0000FF);
    box.setInnerSize(6, 5);
    EXPECT_EQ(resizes, 1);
    EXPECT_EQ(box.Point(3, 2), 0x0000FFu);
    EXPECT_EQ(box.Point(5, 4), 0xFFFFFFu);  // added area: BackColor
    box.setInnerSize(2, 2);
    box.setInnerSize(6, 5);
    EXPECT_EQ(box.Point(3, 2), 0xFFFFFFu);  // cut off, not restored
    box.PSet(1, 1, 0x00FF00);
    const QImage before = box.Image();
    box.setScaleMode(kScaleTwips);
    EXPECT_EQ(box.Image(), before);
    EXPECT_EQ(box.Point(15, 15), 0x00FF00u);
    EXPECT_EQ(box.Point(-15, 0), kInvalidColor);
    EXPECT_EQ(box.Point(6 * 15, 0), kInvalidColor);
}

// A size whose image cannot be made (wider than an image's rows can be) is refused and
// leaves the box with its drawing, instead of an empty box of that size.
TEST(PictureBox, ASizeNoImageCanHaveKeepsTheDrawing) {
    PictureBox box;
    setUpBox(box, 4, 3);
    box.PSet(3, 2, 0x0000FF);
    int resizes = 0;
    box.onResize = [&] { ++resizes; };
    EXPECT_FALSE(box.setWidth(70e6 * kTwipsPerPixel));
    EXPECT_EQ(box.Width(), 4 * kTwipsPerPixel);
    EXPECT_EQ(box.innerWidth(), 4);
    EXPECT_EQ(box.Point(3, 2), 0x0000FFu);
    EXPECT_EQ(resizes, 0);
    EXPECT_TRUE(box.setWidth(5 * kTwipsPerPixel));
    EXPECT_EQ(box.Point(3, 2), 0x0000FFu);
}

TEST(PictureBox, PictureIsTheBackgroundThatClsBringsBack) {
    PictureBox box;
    setUpBox(box, 2, 2);
    QImage pic(3, 2, QImage::Format_RGB32);
    pic.fill(QColor(10, 20, 30));
    box.setAutoSize(true);
    box.setBorderStyle(1);
    box.setPicture(pic);
    EXPECT_EQ(box.innerWidth(), 3);
    EXPECT_EQ(box.Width(), (3 + 4) * 15);
    EXPECT_EQ(box.Point(2, 1), RGB(10, 20, 30));
    box.PSet(0, 0, 0x123456);
    EXPECT_EQ(box.Picture().pixel(0, 0), QColor(10, 20, 30).rgb());  // drawing is not the picture
    box.setCurrentX(2);
    box.Cls();
    EXPECT_EQ(box.Point(0, 0), RGB(10, 20, 30));
    EXPECT_EQ(box.CurrentX(), 0);
    // Assigning the persistent image as the picture keeps the drawings.
    box.PSet(1, 1, 0x654321);
    box.setPicture(box.Image());
    box.Cls();
    EXPECT_EQ(box.Point(1, 1), 0x654321u);
    // A transparent picture shows BackColor beneath.
    QImage icon(2, 2, QImage::Format_ARGB32);
    icon.fill(Qt::transparent);
    icon.setPixel(0, 0, qRgba(255, 0, 0, 255));
    box.setBackColor(0x00FF00);
    box.setPicture(icon);
    EXPECT_EQ(box.Point(0, 0), 0x0000FFu);
    EXPECT_EQ(box.Point(1, 1), 0x00FF00u);
}

TEST(PictureBox, LinesLeaveOutTheirEndPointAndBoxesIncludeBothCorners) {
    PictureBox box;
    setUpBox(box, 8, 6);
    box.Line(1, 1, 5, 1);
    box.Line(1, 3, 4, 5);
    box.Line(6, 5, 6, 5);  // ends coincide: nothing
    EXPECT_EQ(ink(box),
              "........\n"
              ".####...\n"
              "........\n"
              ".#......\n"
              "..##....\n"
              "........\n");
    EXPECT_EQ(box.CurrentX(), 6);
    setUpBox(box, 8, 6);
    box.Line(1, 1, 4, 4, std::nullopt, LineBox::B);
    box.Line(6, 4, 7, 5, std::nullopt, LineBox::BF);
    EXPECT_EQ(ink(box),
              "........\n"
              ".####...\n"
              ".#..#...\n"
              ".#..#...\n"
              ".####.##\n"
              "......##\n");
    // B with a solid fill style fills the inside with FillColor.
    box.setFillStyle(kFillSolid);
    box.setFillColor(0x0000FF);
    box.Line(1, 1, 4, 4, 0x00FF00, LineBox::B);
    EXPECT_EQ(box.Point(2, 2), 0x0000FFu);
    EXPECT_EQ(box.Point(1, 2), 0x00FF00u);
}

TEST(PictureBox, WidePensDrawRoundDots) {
    PictureBox box;
    setUpBox(box, 9, 9);
    ASSERT_TRUE(box.setDrawWidth(5));
    box.PSet(4, 4);
    EXPECT_EQ(ink(box, 2, 2, 5, 5),
              ".###.\n"
              "#####\n"
              "#####\n"
              "#####\n"
              ".###.\n");
    EXPECT_EQ(countInk(box, 0), 21);
    setUpBox(box, 9, 9);
    box.setDrawWidth(2);
    box.PSet(4, 4);
    EXPECT_EQ(ink(box, 3, 3, 2, 2), "##\n##\n");
    EXPECT_EQ(countInk(box, 0), 4);
    EXPECT_FALSE(box.setDrawWidth(0));

    // Every dot is the pixels whose centre lies within half the width of its own centre
    // (shifted half a pixel for even widths), whatever the width.
    for (int width = 1; width <= 41; ++width) {
        const int size = width + 4, centre = size / 2;
        setUpBox(box, size, size);
        box.setDrawWidth(width);
        box.PSet(centre, centre);
        const double c = width % 2 == 0 ? 0.5 : 0.0, r = width / 2.0;
        std::string want;
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                const double dx = x - centre + c, dy = y - centre + c;
                want += width == 1 ? (x == centre && y == centre ? '#' : '.')
                                   : (dx * dx + dy * dy <= r * r ? '#' : '.');
            }
            want += '\n';
        }
        EXPECT_EQ(ink(box, 0, 0, size, size), want) << "width " << width;
    }
    // A pen far wider than the picture covers it, at once.
    setUpBox(box, 9, 9);
    box.setDrawWidth(2000000000);
    box.Line(0, 0, 8, 8);
    EXPECT_EQ(countInk(box, 0), 81);
}

TEST(PictureBox, NotXorPenDrawnTwiceGivesTheOldPixelsBack) {
    PictureBox box;
    setUpBox(box, 40, 30);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) box.PSet(x, y, RGB(x * 6, y * 8, (x + y) * 3));
    const QImage before = box.Image();
    box.setForeColor(0x3366CC);
    box.setDrawMode(kDrawNotXorPen);
    for (int width : {1, 3, 6}) {
        box.setDrawWidth(width);
        for (int pass = 0; pass < 2; ++pass) {
            box.Line(3, 4, 35, 21);
            box.Line(5, 5, 30, 25, std::nullopt, LineBox::B);
            box.Line(2, 2, 12, 9, std::nullopt, LineBox::BF);
            box.Circle(20.5, 15, 9, std::nullopt, std::nullopt, std::nullopt, 0.6);
            if (pass == 0) {
                ASSERT_NE(box.Image(), before);
            }
        }
        EXPECT_EQ(box.Image(), before) << "width " << width;
    }
    // After the outline in not-xor, the same shape in copy pen leaves only the pen colour.
    box.setDrawWidth(1);
    box.Line(5, 5, 30, 25, std::nullopt, LineBox::B);
    box.setDrawMode(kDrawCopyPen);
    box.Line(5, 5, 30, 25, std::nullopt, LineBox::B);
    EXPECT_EQ(box.Point(5, 15), 0x3366CCu);
    EXPECT_EQ(box.Point(6, 15), fromPixel(before.pixel(6, 15)));
}

TEST(PictureBox, CirclesAreSymmetricAndTouchTheirExtremes) {
    PictureBox box;
    setUpBox(box, 21, 21);
    box.Circle(10, 10, 5);
    for (auto [x, y] : {std::pair{5, 10}, {15, 10}, {10, 5}, {10, 15}})
        EXPECT_EQ(box.Point(x, y), 0u) << x << "," << y;
    EXPECT_EQ(box.Point(10, 10), 0xFFFFFFu);
    for (int y = 0; y < 21; ++y) {
        for (int x = 0; x < 21; ++x) {
            ASSERT_EQ(box.Point(x, y), box.Point(20 - x, y));
            ASSERT_EQ(box.Point(x, y), box.Point(y, x));
        }
    }
    // Aspect 0.4: the radius is the half axis along x.
    setUpBox(box, 21, 21);
    box.Circle(10, 10, 10, std::nullopt, std::nullopt, std::nullopt, 0.4);
    EXPECT_EQ(box.Point(0, 10), 0u);
    EXPECT_EQ(box.Point(10, 6), 0u);
    EXPECT_EQ(box.Point(10, 5), 0xFFFFFFu);
    // Aspect 10000: a vertical stroke as long as the radius across.
    setUpBox(box, 21, 21);
    box.Circle(10, 10, 4, std::nullopt, std::nullopt, std::nullopt, 10000);
    EXPECT_EQ(ink(box, 9, 5, 3, 11), "...\n.#.\n.#.\n.#.\n.#.\n.#.\n.#.\n.#.\n.#.\n.#.\n...\n");
    // A solid fill style fills the inside with FillColor.
    setUpBox(box, 21, 21);
    box.setFillStyle(kFillSolid);
    box.setFillColor(0x00FF00);
    box.Circle(10, 10, 5, 0x0000FF);
    EXPECT_EQ(box.Point(10, 10), 0x00FF00u);
    EXPECT_EQ(box.Point(5, 10), 0x0000FFu);
    EXPECT_EQ(box.Point(3, 10), 0xFFFFFFu);
    // A pie: the upper right quarter with both radii.
    setUpBox(box, 21, 21);
    box.Circle(10, 10, 5, std::nullopt, -0.0001, -std::numbers::pi / 2);
    EXPECT_EQ(box.Point(12, 10), 0u);  // radius to the right
    EXPECT_EQ(box.Point(10, 7), 0u);   // radius upwards
    EXPECT_EQ(box.Point(5, 10), 0xFFFFFFu);
    EXPECT_EQ(box.Point(10, 15), 0xFFFFFFu);
}

// The outline rule computed directly for every column and row, against circles drawn one
// pixel wide in copy mode (laid without collecting the shape) and in other modes (collected
// first), many with equal radii and centres of equal fractions, as a circlize draws them.
TEST(PictureBox, CircleOutlinesFollowTheirRuleExactly) {
    const int w = 61, h = 47;
    auto ruled = [&](double cx, double cy, double r) {
        QImage img(w, h, QImage::Format_RGB32);
        img.fill(0xFFFFFFFFu);
        auto put = [&](double x, double y) {
            if (x >= 0 && x < w && y >= 0 && y < h) img.setPixel(int(x), int(y), 0xFF000000u);
        };
        auto down = [](double v) { return std::ceil(v - 0.5); };
        auto up = [](double v) { return std::floor(v + 0.5); };
        if (r == 0) {
            put(up(cx), up(cy));
            return img;
        }
        for (double x = std::ceil(cx - r); x <= std::floor(cx + r); ++x) {
            const double t = (x - cx) / r, k = r * std::sqrt(std::max(0.0, 1.0 - t * t));
            put(x, down(cy - k));
            put(x, up(cy + k));
        }
        for (double y = std::ceil(cy - r); y <= std::floor(cy + r); ++y) {
            const double t = (y - cy) / r, k = r * std::sqrt(std::max(0.0, 1.0 - t * t));
            put(down(cx - k), y);
            put(up(cx + k), y);
        }
        return img;
    };
    std::vector<std::array<double, 3>> circles;
    for (double r : {20.0, 0.0, 0.5, 2.5, 7.3, 100.0})
        for (int k = 0; k < 12; ++k) {
            circles.push_back({k * 2.0, k * 3.5, r});  // circlize's default steps
            circles.push_back({k * 3.5, k * 3.3 + 0.25, r});
        }
    circles.push_back({-3.3, -0.3, 5});
    circles.push_back({-7.5, 12.5, 9});
    circles.push_back({30.7, 1e-300, 12});
    PictureBox box;
    for (const auto& [cx, cy, r] : circles) {
        const QImage want = ruled(cx, cy, r);
        // Mask pen (9): black on white as well, but through the collected shape.
        for (int mode : {int(kDrawCopyPen), 9}) {
            setUpBox(box, w, h);
            box.setDrawMode(mode);
            box.Circle(cx, cy, r);
            ASSERT_EQ(box.image(), want) << cx << " " << cy << " " << r << " mode " << mode;
        }
    }
}

TEST(PictureBox, PrintWritesInForeColorInsideTheTextCell) {
    PictureBox box;
    setUpBox(box, 120, 40);
    box.setForeColor(0x0000FF);
    box.setCurrentX(5);
    box.setCurrentY(3);
    const double w = box.TextWidth("Hello"), h = box.TextHeight("Hello");
    ASSERT_GT(w, 10);
    ASSERT_GT(h, 5);
    box.Print("Hello");
    int red = 0;
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 120; ++x) {
            const Color c = box.Point(x, y);
            if (c == 0xFFFFFF) continue;
            ASSERT_EQ(c, 0x0000FFu) << x << "," << y;  // no smoothing
            EXPECT_GE(x, 5);
            EXPECT_LT(x, 5 + w + 1);
            EXPECT_GE(y, 3);
            EXPECT_LT(y, 3 + h);
            ++red;
        }
    }
    EXPECT_GT(red, 20);
    EXPECT_EQ(box.CurrentX(), 0);
    EXPECT_DOUBLE_EQ(box.CurrentY(), 3 + h);
    box.setScaleMode(kScaleTwips);
    EXPECT_DOUBLE_EQ(box.TextWidth("Hello"), w * 15);
}

TEST(PictureBox, PaintPictureStretchesAndMirrors) {
    PictureBox box;
    setUpBox(box, 8, 4);
    QImage pic(2, 1, QImage::Format_RGB32);
    pic.setPixel(0, 0, qRgb(255, 0, 0));
    pic.setPixel(1, 0, qRgb(0, 0, 255));
    box.PaintPicture(pic, 0, 0);
    EXPECT_EQ(box.Point(0, 0), 0x0000FFu);
    EXPECT_EQ(box.Point(1, 0), 0xFF0000u);
    box.PaintPicture(pic, 0, 1, 4, 2);
    EXPECT_EQ(box.Point(1, 2), 0x0000FFu);
    EXPECT_EQ(box.Point(2, 2), 0xFF0000u);
    box.PaintPicture(pic, 8, 3, -2, 1);  // mirrored, ending at the right edge
    EXPECT_EQ(box.Point(6, 3), 0xFF0000u);
    EXPECT_EQ(box.Point(7, 3), 0x0000FFu);
    box.PaintPicture(pic, 4, 0, 1, 1, 1, 0, 1, 1);  // the right half only
    EXPECT_EQ(box.Point(4, 0), 0xFF0000u);
}
