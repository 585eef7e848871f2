/*
 * Checks the code page tables, the strictness of the UTF-8 decoder, the choice of encoding for
 * text files and the caseless comparison. The tests share no state; the code page round trips run
 * over all 256 bytes, the others over chosen edge cases.
 */
#include <gtest/gtest.h>

#include "platform/text/caseless.h"
#include "platform/text/cp1252.h"
#include "platform/text/cp850.h"

using namespace platform::text;

TEST(Cp1252, EveryByteSurvivesARoundTripThroughUtf8) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    const std::string utf8 = cp1252ToUtf8(all);
    EXPECT_TRUE(isValidUtf8(utf8));
    const auto back = utf8ToCp1252(utf8);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, all);
}

TEST(Cp1252, MapsTheHighRangeAsWindowsDoes) {
    struct Case {
        unsigned char byte;
        const char* utf8;
    } cases[] = {
        {0x80, "\u20AC"}, {0x84, "\u201E"}, {0x93, "\u201C"}, {0x9F, "\u0178"},
        {0xE4, "\u00E4"}, {0xDF, "\u00DF"}, {0xA0, "\u00A0"}, {0x81, "\u0081"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cp1252ToUtf8(std::string(1, static_cast<char>(c.byte))), c.utf8) << int(c.byte);
    }
}

TEST(Cp1252, CharactersOutsideTheCodePageAreRefusedOrReplaced) {
    EXPECT_FALSE(utf8ToCp1252("Stra\u00DFe \u4E2D").has_value());
    // U+4E2D causes the refusal; U+00DF has the byte 0xDF.
    EXPECT_EQ(utf8ToCp1252Lossy("a\u4E2Db"), "a?b");
    EXPECT_EQ(utf8ToCp1252Lossy("a\xE4z"), "a\xE4z");  // invalid UTF-8 kept as bytes
}

TEST(Cp850, EveryByteIsOneUnicodeCharacterAndBack) {
    for (int b = 0; b < 256; ++b) {
        const auto byte = static_cast<std::uint8_t>(b);
        const char32_t cp = oemToCodePoint(byte);
        // Getting every byte back also proves that no two bytes share a character.
        EXPECT_EQ(codePointToOem(cp), byte) << b;
        // Where Windows-1252 has the character, the ANSI table agrees.
        if (const auto ansi = codePointToCp1252(cp)) {
            EXPECT_EQ(oemToAnsi(byte), *ansi) << b;
        }
    }
    EXPECT_EQ(oemToCodePoint(0x84), U'\u00E4');
    EXPECT_EQ(oemToCodePoint(0xC8), U'\u255A');
    EXPECT_FALSE(codePointToOem(U'\u20AC').has_value());
}

TEST(Utf8, ValidityCheckRejectsMalformedSequences) {
    // In order: cut short, no continuation byte, two overlong forms of 0x2F, the surrogate U+D800,
    // the value 0x110000, a byte that starts no sequence, and a continuation byte on its own.
    const char* invalid[] = {"\xC3", "\xC3\x28", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80",
                             "\xF4\x90\x80\x80", "\xFF", "abc\x80"};
    for (const char* s : invalid) EXPECT_FALSE(isValidUtf8(s)) << s;
    EXPECT_TRUE(isValidUtf8("Gr\u00FC\u00DFe \U0001F600"));
}

TEST(TextFiles, AreUtf8WhenValidElseWindows1252) {
    EXPECT_EQ(decodeTextFile("M\xC3\xBCnchen"), "M\u00FCnchen");
    EXPECT_EQ(decodeTextFile("M\xFCnchen"), "M\u00FCnchen");
    EXPECT_EQ(decodeTextFile("\xEF\xBB\xBFok"), "ok");
    // UTF-8 cut inside its last character stays UTF-8; only the cut character is lost.
    EXPECT_EQ(decodeTextFile("Verz\xC3\xB6gerung=1\nx=\xC3"), "Verz\u00F6gerung=1\nx=\uFFFD");
    // Two of three bytes are present, yet only one U+FFFD appears.
    EXPECT_EQ(decodeTextFile("\xC3\xA4\xE2\x82"), "\u00E4\uFFFD");
    // The earlier 0xFC is invalid too, so the whole text is read as Windows-1252.
    EXPECT_EQ(decodeTextFile("M\xFCnchen\xC3"), "M\u00FCnchen\u00C3");
    // C3 BC is complete, so the extra BC is no cut character.
    EXPECT_EQ(decodeTextFile("\xC3\xBC\xBC"), "\u00C3\u00BC\u00BC");
}

TEST(Caseless, FoldsAsciiAndWindows1252Letters) {
    EXPECT_TRUE(equalsCaseless("MainWindow", "MAINWINDOW"));
    EXPECT_TRUE(equalsCaseless("\u00C4nderung", "\u00E4NDERUNG"));
    EXPECT_TRUE(equalsCaseless("\u0160", "\u0161"));
    EXPECT_FALSE(equalsCaseless("\u00D7", "\u00F7"));  // multiplication and division signs
    EXPECT_FALSE(equalsCaseless("abc", "abcd"));
    // Folding maps one code point to one, so U+00DF cannot match "ss".
    EXPECT_FALSE(equalsCaseless("Strasse", "Stra\u00DFe"));
    EXPECT_EQ(foldCase("K\u00D6LN.Wav"), "k\u00F6ln.wav");
}
