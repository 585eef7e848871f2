// The reader of the simulators' control lines: words, numbers, digits, file names.

#include <gtest/gtest.h>

#include "platform/sim_control/control_line.h"

namespace platform::sim_control {
namespace {

using Words = std::vector<std::string>;

// Only the ends of the line are trimmed, so rest() keeps inner blanks as typed while words()
// splits at them: "PLAY /tmp/my file.wav \r" gives the rest "/tmp/my file.wav" but the two words
// "/tmp/my" and "file.wav". File names with spaces depend on that difference.
TEST(ControlLine, SplitsCommandArgumentsAndRest) {
    struct Case {
        const char* line;
        const char* command;
        const char* rest;
        Words words;
    } cases[] = {
        {"", "", "", {}},
        {"   \r", "", "", {}},
        {"STATE", "STATE", "", {}},
        {"STATE\r", "STATE", "", {}},  // a final CR is no part of the line
        {"  CALL 0301234\t5551  \r", "CALL", "0301234\t5551", {"0301234", "5551"}},
        {"PLAY /tmp/my file.wav \r", "PLAY", "/tmp/my file.wav", {"/tmp/my", "file.wav"}},
        {"HANGUP  0x3490", "HANGUP", "0x3490", {"0x3490"}},
    };
    for (const auto& c : cases) {
        const ControlLine line(c.line);
        EXPECT_EQ(line.command(), c.command) << c.line;
        EXPECT_EQ(line.rest(), c.rest) << c.line;
        EXPECT_EQ(line.words(), c.words) << c.line;
    }
}

// The bound is inclusive: with max 31 the text "31" is accepted and "32" is not. Values past 32
// bits must be refused rather than wrap round into a small valid number, and signs or trailing
// characters spoil the whole word.
TEST(ControlLine, NumbersAreDecimalOrHexadecimalAndBounded) {
    struct Case {
        const char* text;
        std::uint32_t max;
        std::optional<std::uint32_t> value;
    } cases[] = {
        {"0", 31, 0u},
        {"31", 31, 31u},
        {"32", 31, std::nullopt},
        {"010", 31, 10u},  // a leading zero is no octal
        {"0x3490", 0xFFFF, 0x3490u},
        {"0X349f", 0xFFFF, 0x349Fu},
        {"0x10000", 0xFFFF, std::nullopt},
        {"4294967295", 0xFFFFFFFF, 0xFFFFFFFFu},
        {"4294967296", 0xFFFFFFFF, std::nullopt},
        {"99999999999999999999", 0xFFFFFFFF, std::nullopt},
        {"", 9, std::nullopt},
        {"0x", 9, std::nullopt},
        {"-1", 9, std::nullopt},
        {"+1", 9, std::nullopt},
        {"1x", 9, std::nullopt},
        {"0x0x1", 9, std::nullopt},
        {"x", 9, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseNumber(c.text, c.max), c.value) << c.text;
    // Index 0 is the first word after the command, not the command itself.
    EXPECT_EQ(ControlLine("HANGUP 0x34A2").number(0, 0xFFFF), 0x34A2u);
    // A missing word gives no value rather than 0, so callers can tell it from a typed "0".
    EXPECT_EQ(ControlLine("HANGUP").number(0, 0xFFFF), std::nullopt);
}

// The limit is inclusive: kMaxDigits digits pass and one more refuses the whole line instead of
// cutting it short.
TEST(ControlLine, DigitsAreOneWordOfAtMostTwoHundred) {
    EXPECT_EQ(ControlLine("DTMF *813#").digits(), "*813#");
    EXPECT_EQ(ControlLine("DTMF " + std::string(kMaxDigits, '1')).digits(),
              std::string(kMaxDigits, '1'));
    EXPECT_EQ(ControlLine("DTMF " + std::string(kMaxDigits + 1, '1')).digits(), std::nullopt);
    EXPECT_EQ(ControlLine("DTMF").digits(), std::nullopt);
    EXPECT_EQ(ControlLine("DTMF 1 2").digits(), std::nullopt);
}

// A list reply starts with its count, so a reader knows how many lines follow, and "-" keeps an
// empty field visible as a word.
TEST(ControlLine, SharedReplies) {
    EXPECT_EQ(unknownCommand(ControlLine(" ")), "ERR empty command");
    EXPECT_EQ(unknownCommand(ControlLine("FLY away")), "ERR unknown command FLY");
    EXPECT_EQ(listReply({}), "OK 0");
    EXPECT_EQ(listReply({"a b", "c"}), "OK 2\na b\nc");
    EXPECT_EQ(field(""), "-");
    EXPECT_EQ(field("5551"), "5551");
    std::string seen;
    auto play = [&](const std::string& file, std::string* error) {
        seen = file;
        *error = "cannot read " + file;
        return file == "ok.wav";
    };
    EXPECT_EQ(fileCommand(ControlLine("PLAY"), play), "ERR usage: PLAY <file.wav>");
    // Still empty, which shows that the action is not run when the file name is missing.
    EXPECT_EQ(seen, "");
    EXPECT_EQ(fileCommand(ControlLine("RECORD ok.wav"), play), "OK");
    // The whole rest of the line is one file name, and the action's error text follows "ERR ".
    EXPECT_EQ(fileCommand(ControlLine("PLAY my file.wav"), play), "ERR cannot read my file.wav");
}

}  // namespace
}  // namespace platform::sim_control
