#include <gtest/gtest.h>

#include <set>

#include "engine/storage/oem_code_page.h"

namespace vortelle {
namespace {

TEST(OemCodePage, SharedCharactersConvertBothWays) {
    int roundTrips = 0;
    std::set<uint8_t> oemTargets;
    for (int a = 0; a < 256; ++a) {
        const uint8_t oem = AnsiToOemChar(static_cast<uint8_t>(a));
        if (OemToAnsiChar(oem) == a) {
            ++roundTrips;
            EXPECT_TRUE(oemTargets.insert(oem).second) << a;  // one OEM code per character
        }
    }
    // ASCII, the 96 characters of 0xA0-0xFF and the florin sign.
    EXPECT_EQ(roundTrips, 128 + 96 + 1);
    for (int c = 0; c < 0x80; ++c) {
        EXPECT_EQ(AnsiToOemChar(static_cast<uint8_t>(c)), c);
        EXPECT_EQ(OemToAnsiChar(static_cast<uint8_t>(c)), c);
    }
}

TEST(OemCodePage, GermanLettersAndNearestCharacters) {
    // ä ö ü Ä Ö Ü ß in Windows-1252 and in code page 850.
    EXPECT_EQ(AnsiToOemText("\xE4\xF6\xFC\xC4\xD6\xDC\xDF"), "\x84\x94\x81\x8E\x99\x9A\xE1");
    EXPECT_EQ(OemToAnsiText("\x84\x94\x81\x8E\x99\x9A\xE1"), "\xE4\xF6\xFC\xC4\xD6\xDC\xDF");
    EXPECT_EQ(AnsiToOemText("\x80\x84\x93\x94\x96\x85"), "E\"\"\"-.");  // € „ “ ” – …
    EXPECT_EQ(OemToAnsiText("\xC4\xB3\xDA\xDB"), "-\xA6+#");            // ─ │ ┌ █
    EXPECT_EQ(AnsiToOemChar(0x81), '?');                                // undefined
}

TEST(OemCodePage, Utf8Names) {
    EXPECT_EQ(OemToUtf8("M\x81ller.DAT"), "Müller.DAT");
    EXPECT_EQ(Utf8ToOem("/daten/Größe"),
              "/daten/Gr\x94\xE1"
              "e");
    EXPECT_EQ(Utf8ToOem("\xE2\x82\xAC"), "E");  // € has no OEM code
}

}  // namespace
}  // namespace vortelle
