#include <gtest/gtest.h>

#include <QtCore/QThread>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMdiSubWindow>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "imageapp/document/bitmap_reserve.h"

#include "imageapp/document/drawing_settings.h"
#include "imageapp/document/drawing_tools.h"
#include "imageapp/document/rgb_parts.h"
#include "imageapp/document/tests/document_fixture.h"
#include "platform/imageio/tests/memory_limit.h"
#include "platform/picturebox/vb_random.h"

using namespace lumora;
using lumora::testing::DocumentFixture;
using platform::imageio::testing::AddressSpaceLimit;
using platform::imageio::testing::LowMemoryChildren;
namespace pb = platform::picturebox;

// --- Routines

TEST(DrawTools, EllipseGeometry) {
    struct Case {
        std::int16_t x1, y1, x2, y2;
        double cx;
        int cy, radius;
        float aspect;
    } cases[] = {
        {0, 0, 10, 4, 5, 2, 5, 0.4f},
        {10, 4, 0, 0, 5, 2, 5, 0.4f},     // corners in either order
        {0, 0, 4, 10, 2, 5, 5, 2.5f},     // taller than wide: radius from the height
        {3, 0, 3, 9, 3, 4, 4, 10000.0f},  // same x: a vertical stroke; 4.5 -> 4
        {0, 0, 5, 3, 2.5, 2, 2, 0.6f},    // 1.5 -> 2, 2.5 -> 2 (halves to even)
        {32000, 32000, 32767, 32767, 32383.5, 32384, 384, 1.0f},  // no 16-bit overflow
    };
    for (const auto& c : cases) {
        const auto g = DrawTools::ellipseGeometry(c.x1, c.y1, c.x2, c.y2);
        EXPECT_EQ(g.centerX, c.cx) << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2;
        EXPECT_EQ(g.centerY, c.cy) << c.x1 << "," << c.y1;
        EXPECT_EQ(g.radius, c.radius) << c.x1 << "," << c.y1;
        EXPECT_FLOAT_EQ(g.aspect, c.aspect) << c.x1 << "," << c.y1;
    }
}

TEST(DrawTools, GrayLevel) {
    struct Case {
        std::int32_t c;
        int gray;
    } cases[] = {{0xFFFFFF, 254}, {0x0000FF, 76},  {0x00FF00, 150},
                 {0xFF0000, 28},  {0x808080, 127}, {0, 0}};
    for (const auto& c : cases) EXPECT_EQ(DrawTools::GrayLevel(c.c), c.gray) << std::hex << c.c;
}

// --- Tools on a document

class ToolTest : public DocumentFixture {
protected:
    void TearDown() override {
        pb::resetSharedRandom();
        drawingSettings() = DrawingSettings{};
        ShapeState = 0;
        DocumentFixture::TearDown();
    }
    void drag(frmDocument* d, QPoint from, std::initializer_list<QPoint> through, QPoint to) {
        d->DrawIMG_MouseDown(1, 0, from.x(), from.y());
        for (QPoint p : through) d->DrawIMG_MouseMove(1, 0, p.x(), p.y());
        d->DrawIMG_MouseMove(1, 0, to.x(), to.y());
        d->DrawIMG_MouseUp(1, 0, to.x(), to.y());
    }
};

TEST_F(ToolTest, OnlyTheLeftButtonStartsATool) {
    frmDocument* d = openPicture(20, 20);
    d->ToolName = "FreeDraw";
    const QImage before = d->DrawIMG.Image();
    for (int button : {2, 4, 3}) {
        d->DrawIMG_MouseDown(button, 0, 5, 5);
        d->DrawIMG_MouseMove(button, 0, 15, 15);
    }
    EXPECT_FALSE(d->Changed);
    EXPECT_FALSE(d->ButtonPressed.has_value());
    EXPECT_FALSE(d->mnuEditUndo->isEnabled());
    // Left and right held together draw nothing either.
    d->DrawIMG_MouseDown(1, 0, 5, 5);
    d->DrawIMG_MouseMove(3, 0, 15, 15);
    EXPECT_EQ(d->DrawIMG.image(), before);
    // Even the colour picker and zoom take the snapshot and count as a change.
    for (const char* tool : {"PickColor", "Zoom"}) {
        d->Changed = false;
        d->mnuEditUndo->setEnabled(false);
        d->ToolName = tool;
        d->DrawIMG_MouseDown(1, 0, 3, 3);
        d->DrawIMG_MouseUp(1, 0, 3, 3);
        EXPECT_TRUE(d->Changed) << tool;
        EXPECT_TRUE(d->mnuEditUndo->isEnabled()) << tool;
        EXPECT_EQ(d->ButtonPressed, false) << tool;
    }
    EXPECT_EQ(d->imgUnDo, before);
}

TEST_F(ToolTest, FreeDrawAndEraser) {
    frmDocument* d = openPicture(40, 20, qRgb(0, 0, 0));
    d->DrawIMG.setForeColor(0x0000FF);
    d->ToolName = "FreeDraw";
    drag(d, {2, 2}, {}, {10, 2});
    EXPECT_EQ(d->DrawIMG.Point(2, 2), 0x0000FFu);
    EXPECT_EQ(d->DrawIMG.Point(9, 2), 0x0000FFu);
    EXPECT_EQ(d->DrawIMG.Point(2, 3), 0u);
    // The eraser draws white with the panel's width and gives the pen back.
    drawingSettings().setEraserWidthText("5");
    d->ToolName = "Eraser";
    drag(d, {20, 10}, {}, {30, 10});
    EXPECT_EQ(d->DrawIMG.Point(25, 8), 0xFFFFFFu);
    EXPECT_EQ(d->DrawIMG.Point(25, 12), 0xFFFFFFu);
    EXPECT_EQ(d->DrawIMG.Point(25, 14), 0u);
    EXPECT_EQ(d->DrawIMG.ForeColor(), 0x0000FFu);
    EXPECT_EQ(d->DrawIMG.DrawWidth(), 1);
    // A refused width leaves the eraser drawing with the last good one.
    EXPECT_FALSE(drawingSettings().setEraserWidthText("0"));
    drag(d, {20, 3}, {}, {30, 3});
    EXPECT_EQ(d->DrawIMG.Point(25, 1), 0xFFFFFFu);
}

TEST_F(ToolTest, ShapesLeaveExactlyTheFinalShape) {
    const char* tools[] = {"Circle", "Line", "Rectangle", "FillRectangle"};
    const std::int16_t kinds[] = {2, 3, 4, 5};
    for (int width : {1, 4}) {
        for (int i = 0; i < 4; ++i) {
            frmDocument* d = openPattern(48, 36);
            d->DrawIMG.setForeColor(0x00336699);
            d->DrawIMG.setDrawWidth(width);
            d->ToolName = tools[i];
            const QImage before = d->DrawIMG.Image();
            drag(d, {6, 5}, {{40, 30}, {12, 33}, {2, 2}, {30, 8}}, {37, 25});
            EXPECT_EQ(ShapeState, 0);
            EXPECT_EQ(d->DrawIMG.DrawMode(), pb::kDrawCopyPen);
            // The same shape drawn once on the untouched picture.
            pb::PictureBox expected;
            expected.setBorderStyle(0);
            expected.setScaleMode(pb::kScalePixels);
            expected.setInnerSize(48, 36);
            expected.image() = before;
            expected.setForeColor(0x00336699);
            expected.setDrawWidth(width);
            expected.setFillStyle(pb::kFillTransparent);
            DrawTools::DrawShape(expected, kinds[i], 6, 5, 37, 25);
            EXPECT_EQ(d->DrawIMG.image(), expected.image()) << tools[i] << " width " << width;
            EXPECT_NE(d->DrawIMG.image(), before) << tools[i];
            d->Changed = false;
            main->subWindowOf(d)->close();
            flush();
        }
    }
}

TEST_F(ToolTest, ToolsThatWorkInPixelsTakeAPointGivenInTwips) {
    // After a file is opened the picture's scale is twips; the events come in that scale.
    frmDocument* d = openPicture(40, 30);
    d->DrawIMG.setScaleMode(pb::kScaleTwips);
    d->DrawIMG.setForeColor(0);
    d->DrawIMG.Line(5 * 15, 5 * 15, 20 * 15, 20 * 15, std::nullopt, pb::LineBox::B);
    d->DrawIMG.setForeColor(0x00FF00);
    d->ToolName = "Fill";
    d->DrawIMG_MouseDown(1, 0, 10 * 15, 10 * 15);
    d->DrawIMG_MouseUp(1, 0, 10 * 15, 10 * 15);
    EXPECT_EQ(d->DrawIMG.ScaleMode(), pb::kScalePixels);
    EXPECT_EQ(d->DrawIMG.Point(10, 10), 0x00FF00u);
    EXPECT_EQ(d->DrawIMG.Point(2, 2), 0xFFFFFFu);
    d->DrawIMG.setScaleMode(pb::kScaleTwips);
    d->ToolName = "Text";
    d->DrawIMG_MouseDown(1, 0, 12 * 15, 7 * 15);
    EXPECT_EQ(d->Text1Left(), 12);
    EXPECT_EQ(d->Text1Top(), 7);
    d->Text1_LostFocus();
    d->DrawIMG.setScaleMode(pb::kScaleTwips);
    d->ToolName = "Line";
    d->DrawIMG_MouseDown(1, 0, 25 * 15, 2 * 15);
    EXPECT_EQ(ShapeX1, 25);
    EXPECT_EQ(ShapeY1, 2);
    d->DrawIMG_MouseMove(1, 0, 35, 2);  // the drag goes on in pixels
    d->DrawIMG_MouseUp(1, 0, 35, 2);
    EXPECT_EQ(d->DrawIMG.Point(30, 2), 0x00FF00u);
}

// A stroke on a picture that the undo snapshot shares needs memory for a copy of it.  With
// none to be had (a limit on the address space, a machine out of memory) the tool draws
// nothing and says so: the picture stays whole and the program goes on.
TEST_F(ToolTest, StrokesWithoutMemoryForACopyOfThePictureLoseNothing) {
    constexpr QRgb kColor = qRgb(10, 20, 30);
    // 0 when the picture came through whole and the user was told.
    const auto strokeUnderTheLimit = [this](const char* tool, bool reserveAtHand, rlim_t room) {
        frmDocument* d = openPicture(3000, 3000, kColor);
        while (BitmapReserve::busy()) QThread::msleep(10);
        if (!reserveAtHand) BitmapReserve::clear();  // no bitmap of the picture's size at hand
        d->ToolName = tool;
        d->DrawIMG.setForeColor(0x00FF00);
        {
            const AddressSpaceLimit limit(room);
            d->DrawIMG_MouseDown(1, 0, 100, 100);
            d->DrawIMG_MouseMove(1, 0, 200, 200);
            d->DrawIMG_MouseUp(1, 0, 200, 200);
            if (!d->Text1->isHidden()) {
                int key = 13;
                d->Text1_KeyPress(key);
            }
        }
        const QImage& p = d->DrawIMG.image();
        const bool whole = p.size() == QSize(3000, 3000) && p.pixel(100, 100) == kColor &&
                           p.pixel(150, 150) == kColor && p.pixel(200, 200) == kColor &&
                           p.pixel(2999, 2999) == kColor;
        const bool told = messages == QStringList{"Out of memory"};
        std::fprintf(stderr, "whole %d, messages: %s\n", whole, qPrintable(messages.join(" | ")));
        return whole && told ? 0 : 1;
    };
    const LowMemoryChildren children;
    for (const char* tool : {"Fill", "FreeDraw", "Chalk", "Rectangle", "Text"})
        EXPECT_EXIT(std::_Exit(strokeUnderTheLimit(tool, false, rlim_t{16} << 20)),
                    ::testing::ExitedWithCode(0), "")
            << tool;
    // The copy at hand, but no room for the fill's marks of the pixels it has done.
    EXPECT_EXIT(std::_Exit(strokeUnderTheLimit("Fill", true, rlim_t{4} << 20)),
                ::testing::ExitedWithCode(0), "");
}

TEST_F(ToolTest, AShapeStopsFollowingWhenAnotherButtonIsReleased) {
    frmDocument* d = openPattern(40, 30);
    d->ToolName = "Rectangle";
    const QImage before = d->DrawIMG.Image();
    d->DrawIMG_MouseDown(1, 0, 2, 2);
    d->DrawIMG_MouseMove(1, 0, 20, 20);
    d->DrawIMG_MouseDown(2, 0, 20, 20);  // right press: nothing
    d->DrawIMG_MouseUp(2, 0, 20, 20);    // right release: the outline stops following
    EXPECT_EQ(ShapeState, 1);
    d->DrawIMG_MouseMove(1, 0, 35, 25);
    d->DrawIMG_MouseUp(1, 0, 35, 25);
    pb::PictureBox expected;
    expected.setBorderStyle(0);
    expected.setScaleMode(pb::kScalePixels);
    expected.setInnerSize(40, 30);
    expected.image() = before;
    expected.setForeColor(d->DrawIMG.ForeColor());
    DrawTools::DrawShape(expected, 4, 2, 2, 20, 20);
    EXPECT_EQ(d->DrawIMG.image(), expected.image());
}

TEST_F(ToolTest, ChalkScattersDotsFromTheSharedGenerator) {
    frmDocument* d = openPicture(60, 60);
    d->DrawIMG.setForeColor(0);
    d->DrawIMG.setDrawWidth(3);
    d->ToolName = "Chalk";
    // Four rounds of (r1, r2) right-below and (r3, r4) left-above the pointer.
    pb::setSharedRandom(std::make_unique<pb::ScriptedRandom>(
        std::vector<float>{0.0f, 0.99f, 0.5f, 0.25f,   // (30, 42), (24, 27)
                           0.1f, 0.2f, 0.3f, 0.4f,     // (31, 32), (27, 25)
                           0.95f, 0.0f, 0.0f, 0.95f,   // (42, 30), (30, 18)
                           0.6f, 0.7f, 0.8f, 0.9f}));  // (37, 39), (20, 19)
    d->DrawIMG_MouseDown(1, 0, 30, 30);
    d->DrawIMG_MouseMove(1, 0, 30, 30);  // the wide line between equal ends draws nothing
    std::set<std::pair<int, int>> dots;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 60; ++x)
            if (d->DrawIMG.Point(x, y) == 0) dots.insert({x, y});
    const std::set<std::pair<int, int>> expected = {{30, 42}, {24, 27}, {31, 32}, {27, 25},
                                                    {42, 30}, {30, 18}, {37, 39}, {20, 19}};
    EXPECT_EQ(dots, expected);
    EXPECT_EQ(d->DrawIMG.DrawWidth(), 3);  // the pen's width comes back
    // A stroke to another point draws the 10 pixel wide line as well.
    d->DrawIMG_MouseMove(1, 0, 50, 30);
    EXPECT_EQ(d->DrawIMG.Point(40, 34), 0u);
    EXPECT_EQ(d->DrawIMG.Point(40, 36), 0xFFFFFFu);
}

TEST_F(ToolTest, FillFloodsTheAreaUnderThePointer) {
    frmDocument* d = openPicture(30, 30);
    d->DrawIMG.setForeColor(0);
    d->DrawIMG.Line(5, 5, 20, 20, std::nullopt, pb::LineBox::B);
    d->DrawIMG.setForeColor(0x00FF00);
    d->ToolName = "Fill";
    d->DrawIMG_MouseDown(1, 0, 10, 10);
    EXPECT_EQ(d->DrawIMG.Point(10, 10), 0x00FF00u);
    EXPECT_EQ(d->DrawIMG.Point(6, 19), 0x00FF00u);
    EXPECT_EQ(d->DrawIMG.Point(5, 5), 0u);         // the border stays
    EXPECT_EQ(d->DrawIMG.Point(2, 2), 0xFFFFFFu);  // outside stays
    EXPECT_EQ(d->DrawIMG.FillStyle(), pb::kFillSolid);
}

TEST_F(ToolTest, PickColorSetsThePenAndThePanel) {
    frmDocument* d = openPicture(10, 10);
    d->DrawIMG.image().setPixel(3, 3, qRgb(15, 0, 0));  // 0x00000F
    d->DrawIMG.image().setPixel(4, 4, qRgb(0, 0, 15));  // 0x0F0000
    main->Picture2 = {{0x0000FF, 1}, {0x00FF00, 0}};
    int heard = 0;
    drawingSettings().colorsChanged = [&] { ++heard; };
    d->ToolName = "PickColor";
    d->DrawIMG_MouseDown(1, 0, 1, 1);  // white
    EXPECT_EQ(d->DrawIMG.ForeColor(), 0xFFFFFFu);
    EXPECT_EQ(main->Slider1, (std::array<int, 3>{255, 255, 255}));
    EXPECT_EQ(main->Picture2[0].BorderStyle, 0);
    EXPECT_EQ(main->Picture7.BorderStyle, 1);
    main->Picture2[1].BorderStyle = 1;
    d->DrawIMG_MouseMove(1, 0, 4, 4);  // dragging picks without touching the borders
    EXPECT_EQ(d->DrawIMG.ForeColor(), 0x0F0000u);
    EXPECT_EQ(main->Picture8.BackColor, 0x0F0000u);
    EXPECT_EQ(main->Slider1, (std::array<int, 3>{0, 0, 15}));
    EXPECT_EQ(main->Picture2[1].BorderStyle, 1);
    // Outside the picture there is nothing to pick.
    d->DrawIMG_MouseMove(1, 0, 50, 50);
    EXPECT_EQ(d->DrawIMG.ForeColor(), 0x0F0000u);
    EXPECT_EQ(heard, 2);
}

TEST_F(ToolTest, MovingShowsTheColourUnderThePointer) {
    frmDocument* d = openPicture(10, 10, qRgb(64, 128, 255));
    d->ToolName = "FreeDraw";
    const QImage before = d->DrawIMG.Image();
    d->DrawIMG_MouseMove(0, 0, 2, 2);
    EXPECT_EQ(main->statusPanel(4), "Color: R: 64. G: 128. B: 255");
    d->DrawIMG_MouseMove(0, 0, 20, 2);
    EXPECT_EQ(main->statusPanel(4), "Color: R: -1. G: 0. B: 0");
    EXPECT_EQ(d->DrawIMG.image(), before);
    EXPECT_FALSE(d->Changed);
}

// --- Text tool

class TextToolTest : public ToolTest {
protected:
    frmDocument* typeText(const QString& text, int x, int y) {
        frmDocument* d = doc();
        d->ToolName = "Text";
        d->DrawIMG_MouseDown(1, 0, x, y);
        d->DrawIMG_MouseUp(1, 0, x, y);
        d->Text1->setText(text);
        return d;
    }
    static QRect inkOf(const QImage& img, QRgb ink) {
        QRect r;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (img.pixel(x, y) == ink) r |= QRect(x, y, 1, 1);
        return r;
    }
};

TEST_F(TextToolTest, EnterDrawsTheTextWithItsShadow) {
    frmDocument* d = openPicture(120, 40);
    d->DrawIMG.setForeColor(0x0000FF);
    drawingSettings().Shadow = true;
    ASSERT_TRUE(drawingSettings().setShadowOffsetText("2"));
    typeText("Hi there", 10, 8);
    EXPECT_TRUE(!d->Text1->isHidden());
    EXPECT_EQ(d->Text1Left(), 10);
    EXPECT_EQ(d->Text1->width(), std::lround(d->DrawIMG.TextWidth("Hi there") + 40));
    int key = 13;
    d->Text1_KeyPress(key);
    EXPECT_EQ(key, 0);
    EXPECT_TRUE(d->Text1->isHidden());
    EXPECT_EQ(d->Text1->text(), "");
    EXPECT_EQ(d->Text1->width(), 0);
    const QImage img = d->DrawIMG.image();
    const QRect text = inkOf(img, qRgb(255, 0, 0)), shadow = inkOf(img, qRgb(128, 128, 128));
    ASSERT_FALSE(text.isEmpty());
    ASSERT_FALSE(shadow.isEmpty());
    EXPECT_GE(text.left(), 10);
    EXPECT_GE(text.top(), 8);
    // The shadow lies 2 pixels right of and below the text; its rightmost and lowest ink is
    // not covered by the text.
    EXPECT_EQ(shadow.right(), text.right() + 2);
    EXPECT_EQ(shadow.bottom(), text.bottom() + 2);
    EXPECT_EQ(d->DrawIMG.ForeColor(), 0x0000FFu);
    EXPECT_TRUE(d->Changed);
}

TEST_F(TextToolTest, ShadowOffsetZeroIsCoveredAndEscDrawsNothing) {
    frmDocument* d = openPicture(120, 40);
    d->DrawIMG.setForeColor(0);
    drawingSettings().Shadow = true;
    ASSERT_TRUE(drawingSettings().setShadowOffsetText("0"));
    typeText("Word", 5, 5);
    int key = 13;
    d->Text1_KeyPress(key);
    EXPECT_TRUE(inkOf(d->DrawIMG.image(), qRgb(128, 128, 128)).isEmpty());
    EXPECT_FALSE(inkOf(d->DrawIMG.image(), qRgb(0, 0, 0)).isEmpty());
    // Esc and a lost focus throw the text away; the placing click's snapshot stays.
    const QImage drawn = d->DrawIMG.Image();
    typeText("Gone", 5, 20);
    key = 27;
    d->Text1_KeyPress(key);
    EXPECT_EQ(key, 0);
    EXPECT_TRUE(d->Text1->isHidden());
    EXPECT_EQ(d->DrawIMG.image(), drawn);
    EXPECT_EQ(d->imgUnDo, drawn);
    typeText("Also gone", 5, 20);
    d->Text1_LostFocus();
    EXPECT_EQ(d->Text1->text(), "");
    key = 'a';
    d->Text1_KeyPress(key);
    EXPECT_EQ(key, 'a');  // other keys pass
    EXPECT_EQ(d->DrawIMG.image(), drawn);
}
