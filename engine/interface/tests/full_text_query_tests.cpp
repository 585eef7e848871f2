// Full-text queries over a small word list.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/interface/full_text_query.h"

namespace vortelle {
namespace {

// Records 1..5 and their words.
const std::map<std::string, std::vector<uint32_t>> kWords = {
    {"haus", {1, 2}}, {"Hausboot", {3}}, {"garten", {2, 4}}, {"baum", {4, 5}}, {"hund", {5}},
};

std::vector<uint32_t> query(const std::string& text, int16_t expectedError = 0) {
    FullTextLookup lookup = [](const std::string& prefix, const std::string& tail, RecordBits& bits) {
        for (const auto& [word, records] : kWords) {
            if (!FullTextPatternMatches(word, prefix, tail)) continue;
            for (uint32_t r : records) bits[r / 8] |= static_cast<uint8_t>(1 << (r % 8));
        }
    };
    RecordBits bits;
    EXPECT_EQ(EvaluateFullTextQuery(text, "", 5, lookup, bits), expectedError) << text;
    std::vector<uint32_t> found;
    for (uint32_t r = 1; r <= 5; ++r) {
        if (bits[r / 8] & (1 << (r % 8))) found.push_back(r);
    }
    return found;
}

using R = std::vector<uint32_t>;

TEST(FullTextQuery, Operators) {
    struct Case {
        const char* text;
        R expected;
    } cases[] = {
        {"HAUS", {1, 2}},           {"haus*", {1, 2, 3}},       {"h?nd", {5}},
        {"h*d", {5}},               {"haus,garten", {2}},       {"haus + baum", {1, 2, 4, 5}},
        {"garten-haus", {4}},       {"garten,-haus", {4}},      {"haus+baum,hund", {1, 2, 5}},
        {"(haus+baum),hund", {5}},  {"((haus))", {1, 2}},
    };
    for (const Case& c : cases) EXPECT_EQ(query(c.text), c.expected) << c.text;
}

TEST(FullTextQuery, Errors) {
    EXPECT_EQ(query("(haus+baum", kErrFullTextBracket), R{});
    EXPECT_EQ(query("*haus", kErrFullTextUnread), R{});
    EXPECT_EQ(query("haus garten", kErrFullTextUnread), R{});
    // An operator needs a character behind it: one left at the end is not taken.
    EXPECT_EQ(query("haus,"), (R{1, 2}));
    EXPECT_EQ(query("haus -"), (R{1, 2}));
    // Any other character left over is unread text, however short.
    for (const char* text : {"haus)", "(haus))", "haus g", "*", "haus ("})
        EXPECT_EQ(query(text, kErrFullTextUnread), R{}) << text;
}

// "*" any run of characters, "?" one; a pattern of many stars over a long word answers at
// once, matched or not (the search would otherwise hang the station that asked).
TEST(FullTextQuery, PatternsOfManyStars) {
    const std::string word(30, 'a');
    std::string stars, last;
    for (int i = 0; i < 40; ++i) stars += "*a";
    struct Case {
        std::string word, prefix, tail;
        bool matches;
    } cases[] = {
        {"Hausboot", "haus", "*", true},    {"Hausboot", "haus", "b??t", true},
        {"Hausboot", "haus", "b?t", false}, {"Hausboot", "h", "*s*o*t", true},
        {"Hausboot", "h", "*s*x*t", false}, {"Hausboot", "h", "*t*", true},
        {"Hausboot", "h", "**o?", true},    {"Haus", "haus", "*?", false},
        {word, "a", stars.substr(0, 58), true},
        {word, "a", stars.substr(0, 60), false},
        {word, "a", stars + "*b", false},
        {word, "a", std::string(200, '*') + "b", false},
        {word + "b", "a", stars.substr(0, 40) + "*b", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FullTextPatternMatches(c.word, c.prefix, c.tail), c.matches) << c.word << " " << c.prefix << c.tail;
}

TEST(FullTextQuery, OperatorCharactersCanBeReplaced) {
    SetFullTextOperators("&|!");
    EXPECT_EQ(query("haus&garten"), R{2});
    EXPECT_EQ(query("garten!haus|hund"), (R{4, 5}));
    SetFullTextOperators(",+-");
    EXPECT_EQ(query("haus,garten"), R{2});
}

}  // namespace
}  // namespace vortelle
