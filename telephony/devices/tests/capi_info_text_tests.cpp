/*
 * Checks how the number and bytes of an ISDN information element become readable text. The number
 * selects the decoding: a single element, a charging value (0x4000 range) or a message type
 * (0x8000 range). It is passed by reference because the last two kinds can replace it with a
 * common number for the caller to report.
 */
#include <gtest/gtest.h>

#include <vector>

#include "telephony/devices/capi_info_text.h"

namespace kalvex {
namespace {

// A negative length stands for the true size of e; an explicit one lets a test claim more or fewer
// bytes than there are.
QString text(std::uint16_t& n, std::vector<std::uint8_t> e, int length = -1) {
    return InfoElementText(n, e, static_cast<std::uint16_t>(length < 0 ? e.size() : length));
}

// Causes are looked up with their top bit: 0x91 is "User busy", but 0x11 is unknown cause 17. In
// the display element the second byte counts the characters, so a count of 2 drops the '!' and a
// count of 40 ends with the bytes present.
TEST(InfoElementText, ElementsByNumber) {
    struct Case {
        std::uint16_t number;
        std::vector<std::uint8_t> element;
        const char* expected;
    } cases[] = {
        {0x08, {0x80, 0x91}, "User busy"},
        {0x08, {0x80, 0x11}, "unbekannte Ursache (17)"},
        {0x08, {0x80, 0x00}, ""},
        {0x08, {}, ""},
        {0x18, {0x85}, "channel: D"},
        {0x18, {0x82}, "channel: B2"},
        {0x18, {0x80}, "channel: no"},
        {0x18, {}, "channel: no"},
        {0x1E, {0x80, 0x88}, "in-band information or an appropriate pattern is now available"},
        {0x1E, {0x80, 0x09}, "unbekannte Process-Nachricht (9)"},
        {0x28, {0xB1, 2, 'H', 'i', '!'}, "display: Hi"},
        {0x28, {0xB1, 40, 'H', 'i'}, "display: Hi"},
        {0x28, {0xB1}, "display: "},
        {0x29, {99, 3, 5, 9, 7}, "5.3.99 9:07"},
        {0x29, {99, 12, 24, 23, 59}, "24.12.99 23:59"},
        {0x6C, {0x21, '3', '0'}, "calling party number: 30"},
        {0x70, {}, "called party number: "},
        {0x74, {0x81, 'X'}, "redirecting number: X"},
        {0x04, {}, "bearer capability"},
        {0x1C, {1, 2}, "facility data"},
        {0x7F, {}, "escape for extension"},
        {0x05, {}, "Info: 5"},
        {0x0100, {}, "Info: 256"},
    };
    for (auto& c : cases) {
        std::uint16_t n = c.number;
        EXPECT_EQ(text(n, c.element), QString::fromUtf8(c.expected)) << c.number;
        EXPECT_EQ(n, c.number);
    }
}

TEST(InfoElementText, ChargingAndMessageTypes) {
    std::uint16_t n = 0x4000;
    EXPECT_EQ(text(n, {0x0C, 0, 0, 0}), "12");
    EXPECT_EQ(n, 0x4000);
    n = 0x4002;
    // The value is read low byte first: 00 01 00 00 is 256, and the fifth byte is left out.
    EXPECT_EQ(text(n, {0x00, 0x01, 0, 0, 0xFF}), "256");  // at most four bytes
    EXPECT_EQ(n, 0x4000);
    n = 0x4001;
    EXPECT_EQ(text(n, {5}), "");
    EXPECT_EQ(n, 0x4001);
    // The low byte 0x45 is the message type; once it has been turned into text, the number becomes
    // 0x8000.
    n = 0x8045;
    EXPECT_EQ(text(n, {}), "disconnect restart");
    EXPECT_EQ(n, 0x8000);
    n = 0x8008;
    EXPECT_EQ(text(n, {}), "unbekannte Nachricht (8)");
    EXPECT_EQ(n, 0x8000);
}

TEST(InfoElementText, AllFiftyTwoCauses) {
    int named = 0;
    // Cause 0 stays out of the count, since an empty text lacks the "unbekannte Ursache" prefix
    // and would pass as named.
    for (int c = 1; c < 256; ++c)
        if (!CauseText(static_cast<std::uint8_t>(c)).startsWith("unbekannte Ursache")) ++named;
    EXPECT_EQ(named, 52);
    EXPECT_EQ(CauseText(0x90), "Normal call clearing");
    EXPECT_EQ(CauseText(0xE2),
              "Message not compatible with call state or message type "
              "non-existent or not implemented");
    EXPECT_EQ(CauseText(0xFF), "Interworking, unspecified");
    EXPECT_EQ(CauseText(0xFE), "unbekannte Ursache (254)");
}

TEST(InfoElementText, NeverReadsBeyondTheElement) {
    std::uint16_t n = 0x6C;
    // Length larger than the bytes at hand: only the bytes at hand count.
    EXPECT_EQ(text(n, {0x21, 'a'}, 200), "calling party number: a");
    n = 0x28;
    // The claimed length of 3 wins over the inner count of 5: after two leading bytes only 'a' is
    // left.
    EXPECT_EQ(text(n, {0, 5, 'a', 'b', 'c'}, 3), "display: a");
    n = 0x08;
    EXPECT_EQ(text(n, {0x80, 0x91}, 1), "");
    n = 0x28;
    EXPECT_EQ(text(n, {0, 1, 0xE4}), QString::fromUtf8("display: ä"));  // Windows-1252
}

}  // namespace
}  // namespace kalvex
