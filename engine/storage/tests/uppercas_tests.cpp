/*
 * Pins the text order, the upper-casing and the wildcard matching used by the storage code. The
 * order is tested with a table of pairs, each compared in both directions, and with random texts
 * that look for contradictions the table would miss. Only the sign of a comparison is checked,
 * since its size carries no promise here. Texts are in the OEM code page, with umlauts and ß as
 * hex codes.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>

#include "engine/storage/uppercas.h"

namespace vortelle {
namespace {

// Reduces a result to -1, 0 or 1, so that two comparisons can be set against each other: 5 gives 1
// - 0 = 1 and -3 gives 0 - 1 = -1.
int sign(int v) {
    return (v > 0) - (v < 0);
}

TEST(Collation, Cases) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    } cases[] = {
        {"Muller", "M\x81ller", -1},   // the accent breaks the tie
        {"M\x81ller", "Mullerx", -1},  // ...but only the tie
        {"Muller", "Mullerx", -1},
        {"abc", "ABC", 0},  // case ignored
        {"Ma\xE1"
         "e",
         "Masse", 1},  // ß is "ss" up to the tie-break
        {"Ma\xE1"
         "e",
         "Masses", -1},
        {"Masse", "Masses", -1},
        {"Stra\xE1"
         "e",
         "Strasse", 1},
        {"a^b", "a b", 0},  // "^" is a blank
        {"", "", 0},
        {"", "a", -1},
        {"\x84", "a", 1},  // ä folds to a
        {"\x8E", "A", 1},  // Ä folds to A
        {"\x84"
         "b",
         "ac", -1},  // folding decides before the tie-break
        {"zz", "\x81", 1},
        {"\x9C", "\x9D", -1},  // codes that fold to themselves
        // Long common beginnings, differing after a word or two of equal bytes.
        {"Kunde 0001234", "Kunde 0001235", -1},
        {"Musterstra\xE1"
         "e 12",
         "Musterstrasse 12", 1},
        {"Musterstrasse 12", "Musterstrasse 12a", -1},
        {"Mustermann M\x81ller", "Mustermann Muller", 1},
        {"Mustermann M\x81ller", "MUSTERMANN MULLERX", -1},
        {"Stra\xE1"
         "e Stra\xE1"
         "e",
         "Stra\xE1"
         "e Strasse", 1},
    };
    // The swapped call must give the opposite sign, and 0 must stay 0. A tie-break that looked at
    // one side only would fail here.
    for (const Case& c : cases) {
        EXPECT_EQ(sign(CollateCompare(c.a, c.b)), c.expected) << c.a << " / " << c.b;
        EXPECT_EQ(sign(CollateCompare(c.b, c.a)), -c.expected) << c.b << " / " << c.a;
    }
}

TEST(Collation, ExactCompareKeepsCase) {
    EXPECT_GT(CollateCompareExact("abc", "ABC"), 0);
    EXPECT_EQ(CollateCompareExact("M\x81ller", "M\x81ller"), 0);
    EXPECT_GT(CollateCompareExact("\x81", "U"), 0);  // ü folds to lower-case u
    // The exact comparison must leave this shared switch at 1, or later comparisons could run with
    // the wrong case rule.
    EXPECT_EQ(CaseSwitch, 1);
}

// The comparison orders indexes, so it must be antisymmetric and transitive.
TEST(Collation, OrdersRandomTexts) {
    // The fixed seed gives the same texts on each run, so a failure can be repeated.
    std::mt19937 rng(11);
    // A small alphabet of letters that fold together, with texts of 0 to 5 characters, makes ties
    // and near ties frequent. Those are the cases where an order is easily broken.
    const std::string alphabet = "aAsS^ u\x81\x84\x8E\xE1xX";
    auto randomText = [&] {
        std::string s(rng() % 6, ' ');
        for (char& c : s) c = alphabet[rng() % alphabet.size()];
        return s;
    };
    for (int i = 0; i < 20000; ++i) {
        const std::string a = randomText(), b = randomText(), c = randomText();
        const int ab = sign(CollateCompare(a, b));
        ASSERT_EQ(ab, -sign(CollateCompare(b, a))) << a << "|" << b;
        const int bc = sign(CollateCompare(b, c));
        // Transitivity is asserted only where both steps are strictly smaller; other triples test
        // the swapped comparison alone.
        if (ab < 0 && bc < 0) {
            ASSERT_LT(CollateCompare(a, c), 0) << a << "|" << b << "|" << c;
        }
    }
}

TEST(UpperCase, LettersAndUmlauts) {
    std::string s = "abz\x81\x84\x94\xE1 1";
    UpperCaseOem(s);
    EXPECT_EQ(s, "ABZ\x9A\x8E\x99\xE1 1");
    EXPECT_TRUE(CharInList('c', "abcdefghijklmnopqrst"));
    // The "u" stands at place 21 of the list and is therefore not found.
    EXPECT_FALSE(CharInList('u', "abcdefghijklmnopqrstu"));  // only the first 20
}

TEST(Wildcard, Cases) {
    struct Case {
        const char* text;
        const char* pattern;
        bool matches;
    } cases[] = {
        {"KUNDEN.DAT", "*.dat", true}, {"KUNDEN", "K?NDEN", true}, {"", "*", true},
        {"a", "a**", false},           {"abc", "", true},          {"", "", true},
        {"abc", "a*", true},           {"abc", "*c", true},        {"abc", "*b", false},
        {"abc", "a?", false},          {"ab", "a?c", false},       {"\x81", "\x9A", true},
        {"abc", "a*b*c", true},        {"abc", "?*", true},        {"", "?", false},
    };
    // A star may stand for no character at all, while "?" needs exactly one. An empty pattern
    // accepts the texts listed with it, and letters match regardless of case, umlauts included.
    for (const Case& c : cases) {
        EXPECT_EQ(MatchWildcard(c.text, c.pattern), c.matches) << c.text << " ~ " << c.pattern;
    }
}

TEST(Wildcard, ManyStarsStayFast) {
    // The text holds no "b", so the match must fail. A matcher that tried each way of sharing 255
    // letters among 120 stars would practically never finish; the time limit catches that.
    const std::string text(255, 'a');
    std::string pattern;
    for (int i = 0; i < 120; ++i) pattern += "*a";
    pattern += "b";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(MatchWildcard(text, pattern));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace vortelle
