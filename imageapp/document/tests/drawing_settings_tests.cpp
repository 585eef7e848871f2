/*
 * Pins down how text typed into the settings boxes becomes numbers, and which text is turned away.
 * Setters that can refuse return false and leave the last good value in place, so the tests set a
 * good value first and then try bad ones against it. Most cases use a fresh DrawingSettings or its
 * static helpers; one also writes to the shared drawingSettings() and has to put it back. The
 * palette is checked cell by cell.
 */
#include <gtest/gtest.h>

#include "imageapp/document/drawing_settings.h"

using lumora::DrawingSettings;

TEST(DrawingSettings, LineWidthKeyFilter) {
    struct Case {
        const char* text;
        int key;
        bool accepted;
    } cases[] = {
        {"10", '5', false},  // 105 > 50
        {"5", '0', true},    // 50
        {"5", '1', false},   // 51
        {"", '7', true},    {"12", 'a', false},
        {"12", '-', false}, {"99", 8, true},  // backspace always passes
    };
    // The key is judged by the number it would make at the end of the text: "5" then '0' gives 50,
    // the largest width let through, while '1' gives 51.
    for (const auto& c : cases)
        EXPECT_EQ(DrawingSettings::lineWidthKeyAccepted(c.text, c.key), c.accepted)
            << c.text << " + " << c.key;
}

TEST(DrawingSettings, EraserWidthRefusesWhatTheEraserCannotDraw) {
    DrawingSettings s;
    EXPECT_EQ(s.EraserWidth, 1);
    EXPECT_TRUE(s.setEraserWidthText("007"));
    EXPECT_EQ(s.EraserWidthText, "7");
    EXPECT_EQ(s.EraserWidth, 7);
    // The 7 stored above is the witness: a refusal that still wrote something would show up here.
    // "0.4" is refused although it is above zero, since it rounds to 0.
    for (const char* bad : {"0", "", "abc", "-3", "0.4", "99999"}) {
        EXPECT_FALSE(s.setEraserWidthText(bad)) << bad;
        EXPECT_EQ(s.EraserWidth, 7) << bad;  // the last good width stays
    }
    EXPECT_EQ(DrawingSettings::eraserWidthOf("2.5"), 2);  // halves to even
    // Leading digits are enough here, whereas the shadow offset refuses "3x" outright.
    EXPECT_EQ(DrawingSettings::eraserWidthOf("12abc"), 12);
}

TEST(DrawingSettings, ShadowOffsetMustBeANumber) {
    DrawingSettings s;
    EXPECT_EQ(s.ShadowOffset, 1);
    EXPECT_TRUE(s.setShadowOffsetText(" 3 "));
    EXPECT_EQ(s.ShadowOffset, 3);
    // A comma is read as the decimal separator.
    EXPECT_TRUE(s.setShadowOffsetText("-2,5"));
    EXPECT_EQ(s.ShadowOffset, -2.5);
    for (const char* bad : {"", "abc", "3x", "1e9"}) {
        EXPECT_FALSE(s.setShadowOffsetText(bad)) << bad;
        EXPECT_EQ(s.ShadowOffset, -2.5) << bad;
    }
}

TEST(DrawingSettings, TextBoxNumbers) {
    EXPECT_EQ(DrawingSettings::numberText("abc"), "0");
    EXPECT_EQ(DrawingSettings::numberText("0012"), "12");
    // Colour parts are clamped to 0..255, and text that is no number counts as 0.
    EXPECT_EQ(DrawingSettings::rgbPartOf("300"), 255);
    EXPECT_EQ(DrawingSettings::rgbPartOf("abc"), 0);
    EXPECT_EQ(DrawingSettings::rgbPartOf("-5"), 0);
    DrawingSettings s;
    EXPECT_EQ(s.setLineWidthText("4"), 5);
    EXPECT_EQ(s.setLineWidthText("x"), 1);
    EXPECT_EQ(lumora::kPalette[7], 0x0000FFu);   // pure red
    EXPECT_EQ(lumora::kPalette[32], 0xFF0000u);  // pure blue
}

// The whole text the box would hold after typing anywhere in it or pasting into it.  The
// shadow offset has no say in it.
TEST(DrawingSettings, LineWidthTextAsPasted) {
    struct Case {
        const char* text;
        bool accepted;
    } cases[] = {
        {"", true},     {"12", true},  {"50", true},  {"007", true}, {"51", false},
        {"105", false}, {"3a", false}, {"-2", false}, {" 5", false}, {"4.5", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DrawingSettings::lineWidthTextAccepted(c.text), c.accepted) << c.text;
    // The offset goes into the shared object, far above the width limit of 50, so a width check
    // that added it in would refuse both texts below.
    lumora::drawingSettings().setShadowOffsetText("999");
    EXPECT_TRUE(DrawingSettings::lineWidthKeyAccepted("1", '2'));
    EXPECT_TRUE(DrawingSettings::lineWidthTextAccepted("12"));
    // The shared object outlives this test, so the default offset of 1 is put back for later ones.
    lumora::drawingSettings().setShadowOffsetText("1");
}

TEST(DrawingSettings, PaletteHoldsTheFortyColoursInRowOrder) {
    const int rgb[40][3] = {
        {0, 0, 0},       {255, 255, 255}, {192, 192, 192}, {128, 128, 128}, {64, 64, 64},
        {255, 192, 192}, {255, 128, 128}, {255, 0, 0},     {192, 0, 0},     {128, 0, 0},
        {255, 224, 192}, {255, 192, 128}, {255, 128, 0},   {192, 64, 0},    {128, 64, 0},
        {255, 255, 192}, {255, 255, 128}, {255, 255, 0},   {192, 192, 0},   {128, 128, 0},
        {192, 255, 192}, {128, 255, 128}, {0, 255, 0},     {0, 192, 0},     {0, 128, 0},
        {192, 255, 255}, {128, 255, 255}, {0, 255, 255},   {0, 192, 192},   {0, 128, 128},
        {192, 192, 255}, {128, 128, 255}, {0, 0, 255},     {0, 0, 192},     {0, 0, 128},
        {255, 192, 255}, {255, 128, 255}, {255, 0, 255},   {192, 0, 192},   {128, 0, 128},
    };
    // Red sits in the lowest byte: cell 12, {255, 128, 0}, packs to 0x0080FF.
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(lumora::kPalette[i],
                  static_cast<lumora::Color>(rgb[i][0] | rgb[i][1] << 8 | rgb[i][2] << 16))
            << "cell " << i;
}
