/*
 * Checks how fonts and named formats are stored, described in German and scaled for a device. The
 * stream tests read bytes put together by hand, write them back and compare, so reader and writer
 * are held to a fixed layout and not just to each other. The same bytes, cut short, exercise the
 * error path through the stream's status. The scaling test compares against metrics measured on
 * the device context itself.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "webext/foundation/resource_strings.h"
#include "webext/foundation/tests/test_support.h"
#include "webext/foundation/wk_font.h"

namespace kep {

namespace {

// Height -35, width 0, escapement 0, orientation 0, weight 700, italic, then clip precision 17,
// face "Arial", colour 0x000000FF.
std::string StoredArialBoldItalic() {
    // Numbers go low byte first, two bytes apiece: -35 becomes DD FF. Ten bytes of numbers, 8
    // single bytes, 32 of face and 4 of colour add up to 54.
    std::string b;
    for (int v : {-35, 0, 0, 0, 700}) {
        b += char(v & 0xFF);
        b += char((v >> 8) & 0xFF);
    }
    // The explicit length keeps the zero bytes; without it the string would end after its first
    // byte.
    b += std::string("\x01\x00\x00\x00\x00\x11\x00\x00", 8);
    std::string face = "Arial";
    face.resize(32, '\0');
    b += face;
    b += std::string("\xFF\x00\x00\x00", 4);
    return b;
}

}  // namespace

TEST(Fonts, StoredFontAndFormatAreByteExact) {
    const std::string font = StoredArialBoldItalic();
    ASSERT_EQ(font.size(), 54u);
    std::unique_ptr<TMemStream> in(StreamOf(font));
    TwkFont f;
    f.StreamRead(*in, 29);
    EXPECT_EQ(f.logFont.lfHeight, -35);
    EXPECT_EQ(f.logFont.lfWeight, 700);
    EXPECT_EQ(f.logFont.lfItalic, 1);
    EXPECT_STREQ(f.logFont.lfFaceName, "Arial");
    EXPECT_EQ(f.color, 0xFFu);
    TMemStream out(0, 64);
    f.StreamWrite(out);
    EXPECT_EQ(Contents(out), font);

    // Number 12, a name of exactly 40 characters, the font.
    std::string format = std::string("\x0C\x00", 2) + std::string(40, 'N') + '\0' + font;
    ASSERT_EQ(format.size(), 97u);
    std::unique_ptr<TMemStream> fin(StreamOf(format));
    TFormat fmt;
    fmt.StreamRead(*fin, 29);
    EXPECT_EQ(fmt.number, 12);
    EXPECT_EQ(std::string(fmt.name), std::string(40, 'N'));
    TMemStream fout(0, 128);
    fmt.StreamWrite(fout);
    EXPECT_EQ(Contents(fout), format);

    std::string logical = std::string("\x64\x00", 2) + font.substr(0, 50) + font.substr(50);
    std::unique_ptr<TMemStream> lin(StreamOf(logical));
    TLogicalFont lf;
    lf.StreamRead(*lin);
    EXPECT_EQ(lf.size, 100);
    EXPECT_FALSE(lf.IsEmpty());
    TMemStream lout(0, 64);
    lf.StreamWrite(lout);
    EXPECT_EQ(Contents(lout), logical);
}

TEST(Fonts, TruncatedStoredFormsLeaveTheObjectAlone) {
    const std::string font = StoredArialBoldItalic();
    const std::string format = std::string("\x05\x00", 2) + std::string(41, '\0') + font;
    // The face starts at byte 18 and the colour at byte 50, so the cuts fall before the height,
    // inside it, inside the face and inside the colour.
    for (std::size_t cut : {0u, 1u, 20u, 53u}) {
        std::unique_ptr<TMemStream> in(StreamOf(font.substr(0, cut)));
        TwkFont f;
        f.StreamRead(*in, 29);
        EXPECT_NE(in->GetStatus(), 0) << cut;
        // A fresh TwkFont already has this height and face, so these are the values from before
        // the read.
        EXPECT_EQ(f.logFont.lfHeight, -35) << cut;
        EXPECT_STREQ(f.logFont.lfFaceName, "Arial") << cut;
    }
    for (std::size_t cut : {1u, 42u, 60u, 96u}) {
        std::unique_ptr<TMemStream> in(StreamOf(format.substr(0, cut)));
        TFormat fmt;
        fmt.StreamRead(*in, 29);
        EXPECT_NE(in->GetStatus(), 0) << cut;
    }
}

TEST(Fonts, DescriptionsNamesAndColours) {
    char text[256];
    TwkFont f;
    f.GetDescription(text, 255);
    EXPECT_STREQ(text, "Arial 10 Pt., Schwarz");
    f.logFont.lfWeight = 700;
    f.logFont.lfUnderline = 1;
    f.color = 0x123456;
    f.GetDescription(text, 255);
    EXPECT_STREQ(text, "Arial 10 Pt., fett, unterstrichen, Benutzerdefiniert");
    // The limit counts characters without the end zero: 8 leaves exactly "Arial 10", and the
    // buffer must hold one byte more than the limit.
    f.GetDescription(text, 8);
    EXPECT_STREQ(text, "Arial 10");
    EXPECT_EQ(ColorToIndex(0x123456), -2);
    EXPECT_EQ(ColorToIndex(kDefaultColor), -1);
    EXPECT_EQ(ColorToIndex(0xFF0000), 12);
    EXPECT_EQ(IndexToColor(-3), kDefaultColor);
    EXPECT_STREQ(ColorName(-2), "Benutzerdefiniert");
    EXPECT_STREQ(ColorName(12), "Blau");
    struct Case {
        int number;
        const char* name;
    };
    // One literal is split after its escape because the following b and e are hex digits and would
    // be read as part of it. Number 12 gets a generic name that counts from one, hence "Format
    // 13".
    for (const Case& c : {Case{0, "Standard"}, Case{3, "\xdc" "berschrift 3"},
                          Case{7, "Textk\xf6rper"}, Case{9, "Liste Ebene 2"},
                          Case{12, "Format 13"}}) {
        DefaultFormatName(c.number, text, 255);
        EXPECT_STREQ(text, c.name) << c.number;
    }
    TFormat fmt;
    EXPECT_STREQ(fmt.name, "Standard");
    fmt.SetName(std::string(50, 'x').c_str());
    EXPECT_EQ(std::string(fmt.name), std::string(40, 'x'));
    TFormat h(1, "Kopf", TwkFont());
    h.GetDescription(text, 255);
    EXPECT_STREQ(text, "Kopf (Arial 10 Pt., Schwarz)");
    TLogicalFont lf;
    EXPECT_TRUE(lf.IsEmpty());
    // Sizes are in tenths of a point, so 105 reads as 10.5. The colour set below does not show up
    // in this description.
    lf.size = 105;
    std::strcpy(lf.logFont.lfFaceName, "Arial");
    lf.color = 0x123456;
    lf.GetDescription(text, 255);
    EXPECT_STREQ(text, "Arial 10.5 Pt.");
}

TEST(Fonts, NumberTextsTakeOnlyOneNumber) {
    char out[64];
    FormatNumberText(out, 63, "Seite %d von %d", 3);
    EXPECT_STREQ(out, "Seite 3 von %d");
    // A doubled percent sign shrinks to one, while %s and %n are copied as they stand.
    FormatNumberText(out, 63, "%s %n 100%% %d", 7);
    EXPECT_STREQ(out, "%s %n 100% 7");
    FormatNumberText(out, 5, "Liste %d", 12345);
    EXPECT_STREQ(out, "Liste");
}

TEST(Fonts, ScaledFontsUseTheRealMetrics) {
    auto dc = TDC::createInfo(2100, 2970, 600);
    dc->setMapMode(8);
    dc->setWindowExt(2100, 2970);
    // The full device area is mapped to 2100 by 2970 units, tenths of a millimetre, which makes a
    // height of -35 equal 3.5 mm.
    dc->setViewportExt(dc->deviceCaps(platform::gdi::dcHorzRes),
                       dc->deviceCaps(platform::gdi::dcVertRes));
    TwkFont f;  // 3.5 mm Arial
    std::unique_ptr<TFont> same(f.CreateScaled(*dc, 1, 1, 1, 1));
    EXPECT_EQ(same->logFont.lfHeight, -35);
    TEXTMETRIC tm;
    const auto old = dc->selectFont(same->spec);
    dc->textMetrics(tm);
    dc->selectFont(old);
    EXPECT_EQ(f.lineHeight, tm.height);
    EXPECT_NEAR(f.lineHeight, 39, 1);  // Liberation Sans: 1.117 em
    std::unique_ptr<TFont> doubled(f.CreateScaled(*dc, 1, 1, 2, 1));
    EXPECT_EQ(doubled->logFont.lfHeight, -70);
    EXPECT_NEAR(f.lineHeight, 39, 1);  // kept in font units
    EXPECT_EQ(f.logFont.lfHeight, -35);
}

}  // namespace kep
