// The in-memory text: writing and reading, its limits, files, the console, the clipboard,
// replacing and named copies.

#include <gtest/gtest.h>

#include <string>

#include "engine/storage/ram_text.h"
#include "engine/storage/tests/storage_test_support.h"
#include "platform/clipboard/clipboard.h"

namespace vortelle::testing {
namespace {

// Exercises one text buffer that the free functions share, with a capacity of 65535 bytes and a
// status in RamTextStatus that outlives the call that set it. The tests rely on call order:
// RamTextRewrite empties the buffer and clears the status, writes append, and RamTextReset comes
// before reading from the start. Files, the console, the clipboard and named copies all move their
// content through this same buffer, so a test has to empty or reload it before its lengths and
// contents mean anything.
class RamTextTest : public StorageTest {};

TEST_F(RamTextTest, WritesAreRefusedWholeOnceTheTextIsFull) {
    RamTextRewrite();
    const std::string piece(254, 'x');
    // 258 pieces of 254 bytes leave three bytes below the limit of 65535, so the next few bytes
    // decide each case.
    for (int k = 0; k < 258; ++k) RamTextWrite(piece);  // 65532 bytes
    RamTextWrite("yy");
    EXPECT_EQ(RamTextLength(), 65534);
    EXPECT_EQ(RamTextStatus, 0);
    RamTextWrite("z");
    EXPECT_EQ(RamTextStatus, 1);
    EXPECT_EQ(RamTextLength(), 65535);
    // Even an empty write leaves the status at 1; an error stays until RamTextRewrite clears it.
    RamTextWrite("");
    EXPECT_EQ(RamTextStatus, 1);
    // Offsets 65530 to 65533 hold the last two x and both y, which shows that the earlier content
    // survived.
    EXPECT_EQ(RamTextBytes().substr(65530, 4), "xxyy");
    // A line end that does not fit is refused too.
    RamTextRewrite();
    for (int k = 0; k < 258; ++k) RamTextWrite(piece);
    RamTextWriteLn("y");  // 65533 bytes, and the line end still fits
    EXPECT_EQ(RamTextStatus, 0);
    EXPECT_EQ(RamTextLength(), 65535);
    RamTextRewrite();
    for (int k = 0; k < 258; ++k) RamTextWrite(piece);
    // 65532 + 2 bytes of text + 2 for the line end make 65536, one more than fits.
    RamTextWriteLn("yy");
    EXPECT_EQ(RamTextStatus, 1);
    RamTextRewrite();
    EXPECT_EQ(RamTextStatus, 0);
    EXPECT_EQ(RamTextLength(), 0);
}

TEST_F(RamTextTest, ReadsLinesAndBlocks) {
    RamTextRewrite();
    RamTextWrite("ab\r\ncd");
    RamTextReset();
    std::string text;
    // 0 means that a CR LF ended the line; it is consumed but not returned. 2 means that the line
    // stopped without one, as "cd" does at the end of the text.
    EXPECT_EQ(RamTextReadLine(text, 255), 0);
    EXPECT_EQ(text, "ab");
    EXPECT_FALSE(RamTextEof());
    EXPECT_EQ(RamTextReadLine(text, 255), 2);
    EXPECT_EQ(text, "cd");
    EXPECT_TRUE(RamTextEof());
    EXPECT_EQ(RamTextReadLine(text, 255), 2);
    EXPECT_EQ(RamTextStatus, 2);
    // A CR without LF is an ordinary character; the length cuts a line.
    RamTextRewrite();
    RamTextWriteLn("a\rbcdef");
    RamTextReset();
    // Cutting at four characters also returns 2, and the rest of the line stays for the next read.
    EXPECT_EQ(RamTextReadLine(text, 4), 2);
    EXPECT_EQ(text, "a\rbc");
    // A block read keeps the line end as ordinary bytes, unlike RamTextReadLine.
    RamTextReadBlock(text, 100);
    EXPECT_EQ(text, "def\r\n");
    RamTextReadBlock(text, 100);
    EXPECT_EQ(text, "");
    EXPECT_EQ(RamTextStatus, 2);
}

TEST_F(RamTextTest, FilesAndTheConsole) {
    write("in.txt", "Zeile 1\r\nZeile 2");
    EXPECT_EQ(RamTextLoadFile(name("in.txt")), 0);
    EXPECT_EQ(RamTextBytes(), "Zeile 1\r\nZeile 2");
    EXPECT_EQ(RamTextSaveFile(name("out.txt")), 0);
    EXPECT_EQ(read("out.txt"), "Zeile 1\r\nZeile 2");
    EXPECT_NE(RamTextLoadFile(name("missing.txt")), 0);
    EXPECT_EQ(RamTextBytes(), "Zeile 1\r\nZeile 2");  // unchanged
    ::testing::internal::CaptureStdout();
    // "ramtext" names the buffer instead of a file, in upper or lower case, and "CON" sends the
    // text to standard output.
    EXPECT_EQ(CopyTextFile("ramtext", "CON"), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Zeile 1\r\nZeile 2");
    EXPECT_EQ(CopyTextFile(name("in.txt"), name("copy.txt")), 0);
    EXPECT_EQ(read("copy.txt"), "Zeile 1\r\nZeile 2");
    // Emptied first, so that the 16 bytes below can only come from the file.
    RamTextRewrite();
    EXPECT_EQ(CopyTextFile(name("copy.txt"), "RAMTEXT"), 0);
    EXPECT_EQ(RamTextLength(), 16);
    // Longer files are cut to what the text holds.
    write("big.txt", std::string(70000, 'q'));
    EXPECT_EQ(RamTextLoadFile(name("big.txt")), 0);
    EXPECT_EQ(RamTextLength(), 65535);
}

TEST_F(RamTextTest, ReplacesTheFirstOccurrence) {
    RamTextRewrite();
    RamTextWrite(
        "Gr\xFC\xDF"
        "e an Gr\xFC\xDF"
        "e");  // ANSI
    // The search text is OEM ("ü" 0x81, "ß" 0xE1), the replacement ANSI.
    EXPECT_EQ(RamTextReplace("Gr\x81\xE1"
                             "e",
                             "Hallo"),
              1);
    EXPECT_EQ(RamTextBytes(),
              "Hallo an Gr\xFC\xDF"
              "e");
    // An empty search text counts as not found and returns 0.
    EXPECT_EQ(RamTextReplace("", "x"), 0);
    EXPECT_EQ(RamTextReplace("fehlt", "x"), 0);
    EXPECT_EQ(RamTextReplace("hallo", "x"), 0);  // case counts
    RamTextRewrite();
    // 256 * 255 + 252 = 65532 bytes, and "bb" brings the text to 65534. Replacing it with three
    // bytes gives exactly 65535, while four would exceed the limit and must leave the text
    // untouched.
    for (int k = 0; k < 256; ++k) RamTextWrite(std::string(255, 'a'));
    RamTextWrite(std::string(252, 'a'));
    RamTextWrite("bb");
    EXPECT_EQ(RamTextLength(), 65534);
    EXPECT_EQ(RamTextReplace("bb", "cccc"), 0);  // 65536 bytes
    EXPECT_EQ(RamTextBytes().substr(65532), "bb");
    EXPECT_EQ(RamTextReplace("bb", "ccc"), 1);
    EXPECT_EQ(RamTextLength(), 65535);
    EXPECT_EQ(RamTextBytes().substr(65532), "ccc");
}

TEST_F(RamTextTest, NamedCopies) {
    // One more copy than can be kept: K20 is stored, K21 is not.
    for (int k = 1; k <= 21; ++k) {
        RamTextRewrite();
        RamTextWrite("Text " + std::to_string(k));
        RamTextSaveCopy("K" + std::to_string(k));
    }
    RamTextRewrite();
    RamTextWrite("neu");
    // Names ignore case, and replacing an existing copy works even when no new one can be added.
    RamTextSaveCopy("k3");      // replaces "K3"
    EXPECT_FALSE(RamTextRestoreCopy("K21"));  // never kept: nothing happens
    EXPECT_EQ(RamTextBytes(), "neu");
    EXPECT_TRUE(RamTextRestoreCopy("K20"));
    EXPECT_EQ(RamTextBytes(), "Text 20");
    RamTextRestoreCopy("K3");
    EXPECT_EQ(RamTextBytes(), "neu");
}

TEST_F(RamTextTest, ClipboardBothWays) {
    class HostClipboard : public platform::clipboard::Provider {
    public:
        bool setText(std::string_view t) override {
            text_ = std::string(t);
            return true;
        }
        std::optional<std::string> text() override { return text_; }
        // Has no value until setText is called, which stands for an empty clipboard.
        std::optional<std::string> text_;
    } host;
    platform::clipboard::setProvider(&host);
    ClipboardToRamText();  // an empty clipboard changes nothing
    RamTextRewrite();
    RamTextWrite("kopiert");
    RamTextFinish();
    RamTextToClipboard();
    EXPECT_EQ(host.text_, "kopiert");
    host.text_ = std::string(70000, 'w');
    ClipboardToRamText();
    EXPECT_EQ(RamTextLength(), 65535);
    // The provider is a local object, so it must be unregistered before it goes out of scope.
    platform::clipboard::setProvider(nullptr);
}

}  // namespace
}  // namespace vortelle::testing
