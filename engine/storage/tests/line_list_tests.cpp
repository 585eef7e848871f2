// Line lists: loading from files and from the in-memory text, wrapping, the line ends and
// the code-page conversion on the way, saving back.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/storage/engine_core.h"
#include "engine/storage/line_list.h"
#include "engine/storage/ram_text.h"
#include "engine/storage/tests/line_rows.h"
#include "engine/storage/tests/storage_test_support.h"
#include "platform/fs/fault_injection.h"
#include "platform/fs/win_error.h"

namespace vortelle::testing {
namespace {

class LineListTest : public StorageTest {};

TEST_F(LineListTest, LoadedThroughTheMemoryImageWithConversion) {
    write("t.txt",
          "Gr\xFC\xDF"
          "e\r\nzweite Zeile\r\n");  // ANSI
    LineList list;
    EXPECT_EQ(LoadLineList(name("t.txt"), list, false, 255), 0);
    EXPECT_EQ(linesOf(list), (Lines{{"Gr\x81\xE1"
                                     "e",
                                     0},
                                    {"zweite Zeile", 0}}));
    EXPECT_EQ(LoadLineList(name("t.txt"), list, true, 8), 0);
    EXPECT_EQ(linesOf(list), (Lines{{"Gr\xFC\xDF"
                                     "e",
                                     0},
                                    {"zweite", 1},
                                    {"Zeile", 0}}));
    // The end marks of a DOS editor are no line; a Ctrl-Z before text is a character.
    write("t.txt", "eins\r\nzw\x1A" "ei\r\n\x1A\x1A");
    EXPECT_EQ(LoadLineList(name("t.txt"), list, true, 255), 0);
    EXPECT_EQ(linesOf(list), (Lines{{"eins", 0}, {"zw\x1A" "ei", 0}}));
    EXPECT_EQ(LoadLineList(name("fehlt.txt"), list, false, 255), kErrNotFoundOrDenied);
    EXPECT_TRUE(list.empty());
    write("big.txt", std::string(65536, 'a'));
    EXPECT_EQ(LoadLineList(name("big.txt"), list, false, 255), kErrNotFoundOrDenied);
}

TEST_F(LineListTest, WrappedLoadingOfTextFiles) {
    struct Case {
        std::string text;
        uint16_t maxLen;
        Lines lines;
    };
    const Case cases[] = {
        {"eins\r\nzwei\ndrei\rvier", 80, {{"eins", 0}, {"zwei", 0}, {"drei", 0}, {"vier", 2}}},
        {"aaa bbb ccc", 5, {{"aaa", 1}, {"bbb", 1}, {"ccc", 2}}},
        {"abcdefgh", 3, {{"abc", 2}, {"def", 2}, {"gh", 2}}},
        {"vorher\x1A\x1A", 80, {{"vorher", 2}}},  // DOS end marks
        {"vorher\x1Anachher", 80, {{"vorher\x1Anachher", 2}}},
        {"\r\n\r\n", 80, {{"", 0}, {"", 0}}},
    };
    for (const Case& c : cases) {
        write("w.txt", c.text);
        LineList list;
        EXPECT_EQ(LoadLineListWrapped(name("w.txt"), list, true, c.maxLen), 0) << c.text;
        EXPECT_EQ(linesOf(list), c.lines) << c.text;
    }
    write("zero.txt", std::string("ab\r\nc\0d", 7));
    LineList list;
    EXPECT_EQ(LoadLineListWrapped(name("zero.txt"), list, true, 80), 1);
    EXPECT_TRUE(list.empty());
    EXPECT_NE(LoadLineListWrapped(name("fehlt.txt"), list, true, 80), 0);
    // Longer than the memory image may be.
    std::string big;
    for (int k = 0; k < 10000; ++k) big += "Zeile " + std::to_string(k) + "\r\n";
    write("big.txt", big);
    EXPECT_EQ(LoadLineListWrapped(name("big.txt"), list, true, 255), 0);
    ASSERT_EQ(list.lines.size(), 10000u);
    EXPECT_EQ(list.lines.back().text, "Zeile 9999");
    // A piece that cannot be read, the first or a later one, fails the load: no part of the
    // text stands for the whole.
    for (int skip : {0, 1}) {
        platform::fs::injectFault(platform::fs::FsOp::Read, platform::fs::kErrorReadFault, 1, "big.txt", skip);
        EXPECT_EQ(LoadLineListWrapped(name("big.txt"), list, true, 255), platform::fs::kErrorReadFault) << skip;
        platform::fs::clearFaults();
        EXPECT_TRUE(list.empty()) << skip;
    }
}

TEST_F(LineListTest, TheInMemoryTextAsLines) {
    RamTextRewrite();
    RamTextWrite("eins\r\nzwei\ndrei\rvier\x1Arest");
    LineList list;
    EXPECT_EQ(LoadLineList("RAMTEXT", list, true, 255), 0);
    EXPECT_EQ(linesOf(list), (Lines{{"eins", 0}, {"zwei", 1}, {"drei", 0}, {"vier", 2}}));
    // A bare LF was a soft break: written back as one blank.
    EXPECT_EQ(SaveLineList("ramtext", list, true), 0);
    EXPECT_EQ(RamTextBytes(), "eins\r\nzwei drei\r\nvier");
    // Lines longer than 255 characters are split.
    RamTextRewrite();
    RamTextWrite(std::string(255, 'x'));
    RamTextWrite("yz");
    RamTextToLineList(list, true);
    EXPECT_EQ(linesOf(list), (Lines{{std::string(255, 'x'), 2}, {"yz", 2}}));
}

TEST_F(LineListTest, SavedWithLineEndsTrimmedAndConverted) {
    const LineList list = listOf({{"Gr\x81\xE1"
                                   "e  ",
                                   0},
                                  {"weich ", 1},
                                  {"weiter", 2},
                                  {"", 0}});
    EXPECT_EQ(SaveLineList(name("s.txt"), list, false), 0);
    EXPECT_EQ(read("s.txt"),
              "Gr\xFC\xDF"
              "e\r\nweich weiter\r\n");
    // Into the in-memory text only hard line ends lose their blanks.
    EXPECT_EQ(LineListToRamText(list, true), 0);
    EXPECT_EQ(RamTextBytes(),
              "Gr\x81\xE1"
              "e\r\nweich  weiter\r\n");
    EXPECT_NE(SaveLineList(name("no/such/dir.txt"), list, false), 0);
}

}  // namespace
}  // namespace vortelle::testing
