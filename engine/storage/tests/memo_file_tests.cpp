// Memo files: the chain format byte for byte, block reuse, the line splitting of reading
// and streaming, damaged chains, the 16-bit limit, copies and the in-memory text.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/storage/engine_core.h"
#include "engine/storage/field_values.h"
#include "engine/storage/line_list.h"
#include "engine/storage/memo_file.h"
#include "engine/storage/net_logs.h"
#include "engine/storage/ram_text.h"
#include "engine/storage/scrambler.h"
#include "engine/storage/tables.h"
#include "platform/fs/fault_injection.h"
#include "platform/fs/win_error.h"
#include "indexed_table.h"
#include "line_rows.h"
#include "table_image.h"

namespace vortelle::testing {
namespace {

// A table with an N field and a memo field of 2 (16-bit chains) or 4 bytes.
TableLayout memoTable(uint8_t refSize, int records = 2) {
    TableLayout layout;
    layout.fields = {{"NR", kFieldN, 4, 8}, {"TEXT", kFieldM, refSize, 1}};
    for (int n = 1; n <= records; ++n) layout.records.push_back(i32(n));
    return layout;
}

// An empty memo file: free head 1, highest block 0, in words of the given width.
std::string memoHeader(uint8_t width, uint32_t freeHead = 1, uint32_t highest = 0) {
    std::string header(256, '\0');
    for (uint8_t k = 0; k < width; ++k) {
        header[k] = static_cast<char>(freeHead >> (8 * k));
        header[width + k] = static_cast<char>(highest >> (8 * k));
    }
    return header;
}

class MemoFileTest : public IndexedTableTest {
protected:
    void openMemoTable(uint8_t refSize, uint32_t key = 0) {
        TableLayout layout = memoTable(refSize);
        layout.key = key;
        write("T.DAT", tableFile(layout));
        std::string header = memoHeader(refSize == 4 ? 4 : 2);
        if (key != 0) ScrambleBlock(reinterpret_cast<uint8_t*>(header.data()), 256, key);
        write("T.MMO", header);
        reopen("T.DAT", "", key);
    }
    uint32_t write(const Lines& lines, uint32_t old = 0) {
        LineList list = listOf(lines);
        uint32_t ref = old;
        EXPECT_EQ(WriteMemo(1, 0, ref, list), 0);
        return ref;
    }
    Lines readBack(uint32_t ref) {
        LineList list;
        EXPECT_EQ(ReadMemo(1, ref, list), 0);
        return linesOf(list);
    }
    using IndexedTableTest::write;
};

TEST_F(MemoFileTest, ChainBytesAndHeader) {
    openMemoTable(2);
    const uint32_t ref = write({{"Hallo", 0}, {"Welt", 1}, {"!", 2}});
    EXPECT_EQ(ref, 1u);
    const std::string file = read("T.MMO");
    ASSERT_EQ(file.size(), 512u);
    EXPECT_EQ(file.substr(0, 256), memoHeader(2, 2, 1));
    std::string block = std::string("\x02\x00", 2) + "Hallo\rWelt\n!";
    block.append(256 - block.size(), '\x1A');
    EXPECT_EQ(file.substr(256), block);
    EXPECT_EQ(readBack(ref), (Lines{{"Hallo", 0}, {"Welt", 1}, {"!", 2}}));
    // Put into a field of the record buffer.
    LineList list = listOf({{"zwei", 0}});
    uint32_t fieldRef = 0;
    EXPECT_EQ(WriteMemo(1, 2, fieldRef, list), 0);
    EXPECT_EQ(fieldRef, 2u);
    EXPECT_EQ(FieldWordOf(2, t().recordBuffer, t().fields.data()), 2u);
    EXPECT_TRUE(list.empty());
}

TEST_F(MemoFileTest, ALineFillingABlockNeedsAnotherForItsLineEnd) {
    openMemoTable(2);
    const std::string line(254, 'x');
    const uint32_t ref = write({{line, 0}});
    EXPECT_EQ(read("T.MMO").size(), 3u * 256);
    EXPECT_EQ(read("T.MMO").substr(512 + 2, 2), "\r\x1A");
    EXPECT_EQ(readBack(ref).size(), 4u);  // read back in pieces of 81 characters
    close();
    openMemoTable(4);
    write({{std::string(252, 'y'), 2}});
    EXPECT_EQ(read("T.MMO").size(), 3u * 256);  // the last block holds only fill bytes
}

TEST_F(MemoFileTest, LongLinesComeBackInPiecesOf81) {
    openMemoTable(2);
    const uint32_t ref = write({{std::string(200, 'a'), 2}});
    EXPECT_EQ(
        readBack(ref),
        (Lines{{std::string(81, 'a'), 2}, {std::string(81, 'a'), 2}, {std::string(38, 'a'), 2}}));
}

TEST_F(MemoFileTest, FreedBlocksAreReusedInTheirOrder) {
    openMemoTable(2);
    const uint32_t a = write({{std::string(600, 'a'), 2}});  // blocks 1, 2, 3
    const uint32_t b = write({{"b", 0}});                    // block 4
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 4u);
    FreeMemoChain(1, a);
    EXPECT_EQ(read("T.MMO").substr(0, 4), std::string("\x01\x00\x04\x00", 4));
    const uint32_t c = write({{std::string(500, 'c'), 2}});
    EXPECT_EQ(c, 1u);
    EXPECT_EQ(read("T.MMO").size(), 5u * 256);  // nothing appended
    EXPECT_EQ(readBack(b), (Lines{{"b", 0}}));
    // A text that replaces another leaves it to the record that names it (its write gives
    // it back once it names the new one); an empty text gives 0.
    const uint32_t d = write({{"d", 0}}, b);
    EXPECT_EQ(d, 3u);
    EXPECT_EQ(readBack(d), (Lines{{"d", 0}}));
    EXPECT_EQ(write({{"e", 0}}), 5u);
    EXPECT_EQ(readBack(b), (Lines{{"b", 0}}));
    FreeMemoChain(1, b);
    EXPECT_EQ(read("T.MMO").substr(0, 2), std::string("\x04\x00", 2));  // b's block
    EXPECT_EQ(write({{"", 0}}, d), 0u);
    FreeMemoChain(1, d);
    EXPECT_EQ(read("T.MMO").substr(0, 2), std::string("\x03\x00", 2));
    // With the switch off nothing is given back.
    FreeMemoBlocks = 0;
    FreeMemoChain(1, c);
    EXPECT_EQ(read("T.MMO").substr(0, 2), std::string("\x03\x00", 2));
}

TEST_F(MemoFileTest, StreamingOutAndIn) {
    openMemoTable(2);
    const uint32_t ref = write({{"ab", 0}, {"c", 2}});
    EXPECT_EQ(MemoGetInit(1, ref), 5u);
    std::string out;
    char piece[3];
    for (uint16_t got; (got = MemoGetBlock(3, piece)) > 0;) out.append(piece, got);
    EXPECT_EQ(out, "ab\r\nc");
    MemoGetDone();
    ASSERT_EQ(MemoPutInit(1), 0);
    const std::string text =
        "Erste Zeile\r\nzweite Zeile mit vielen Worten, die weit ueber siebzig Zeichen "
        "hinausgehen und umbrechen\n\r" +
        std::string(75, 'z');
    MemoPutBlock(static_cast<int16_t>(text.size()), text.data());
    MemoPutBlock(5, "\0xyz");  // a zero byte ends a piece
    uint32_t put = MemoPutDone(1, ref);
    EXPECT_EQ(readBack(put),
              (Lines{{"Erste Zeile", 0},
                     {"zweite Zeile mit vielen Worten, die weit ueber siebzig Zeichen", 1},
                     {"hinausgehen und umbrechen", 0},
                     {std::string(75, 'z'), 2}}));
    // The end of a piece does not end a line.  The text replaced stays until its caller
    // gives it back: a record may still name it.
    ASSERT_EQ(MemoPutInit(1), 0);
    MemoPutBlock(3, "ab ");
    MemoPutBlock(2, "cd");
    const uint32_t replaced = put;
    put = MemoPutDone(1, put);
    EXPECT_NE(put, replaced);
    EXPECT_EQ(readBack(put), (Lines{{"ab cd", 2}}));
    EXPECT_EQ(readBack(replaced).size(), 4u);
    EXPECT_EQ(MemoPutInit(1), 0);
    EXPECT_EQ(MemoPutDone(1, put), 0u);  // nothing collected: no text
    EXPECT_EQ(readBack(put), (Lines{{"ab cd", 2}}));
}

TEST_F(MemoFileTest, DamagedChainsEndWithAnError) {
    openMemoTable(2);
    const uint32_t ref = write({{"eins", 0}});
    close();
    // Block 1 links to itself and holds no end of text.
    std::string file = read("T.MMO");
    file.replace(256, 256, std::string("\x01\x00", 2) + std::string(254, 'l'));
    write("T.MMO", file);
    reopen();
    LineList list;
    LastErrorNumber = 0;
    EXPECT_EQ(ReadMemo(1, ref, list), 1);
    EXPECT_EQ(LastErrorNumber, -kErrMemoBroken);
    EXPECT_EQ(t().memoUnusable, 1);
    // An unusable file reads empty and writes nothing.
    EXPECT_EQ(ReadMemo(1, ref, list), 1);
    EXPECT_TRUE(list.empty());
    uint32_t kept = ref;
    list = listOf({{"neu", 0}});
    EXPECT_NE(WriteMemo(1, 0, kept, list), 0);
    EXPECT_EQ(kept, ref);
    close();
    // A link past the file.
    file.replace(256, 256, std::string("\x09\x00", 2) + std::string(254, 'l'));
    write("T.MMO", file);
    reopen();
    EXPECT_NE(ReadMemo(1, ref, list), 0);
    close();
    // Heads no write leaves make the file unusable at the open.
    write("T.MMO", memoHeader(2, 9, 6));
    reopen();
    EXPECT_EQ(t().memoUnusable, 1);
}

// A memo file shorter than its heads tell was cut by another program: a read answers the
// error in place of a text that ends early (a mapping shows the lost blocks as zeros), every
// later write answers the write error and leaves the file as it is, and the next open fails
// naming it.
TEST_F(MemoFileTest, AFileCutShortIsAnErrorForReadsWritesAndAtTheNextOpen) {
    openMemoTable(2);
    const uint32_t first = write({{std::string(600, 'a'), 0}});  // blocks 1 to 3
    const uint32_t second = write({{"zwei", 0}});
    ASSERT_EQ(second, 4u);
    std::filesystem::resize_file(dir_ / "T.MMO", 2 * 256);  // blocks 2 and 3 are gone
    LineList list;
    EXPECT_NE(ReadMemo(1, first, list), 0);
    EXPECT_TRUE(LastErrorText.starts_with("MEMO defekt: T.MMO ")) << LastErrorText;
    list = listOf({{"neu", 0}});
    uint32_t ref = second;
    EXPECT_NE(WriteMemo(1, 0, ref, list), 0);
    EXPECT_EQ(ref, second);
    EXPECT_TRUE(LastErrorText.starts_with("Fehler bei Memoschreiben: T.MMO ")) << LastErrorText;
    EXPECT_EQ(MemoPutInit(1), -1);
    EXPECT_EQ(LastErrorNumber, -kErrMemoWrite);
    FreeMemoChain(1, first);
    EXPECT_EQ(read("T.MMO").size(), 512u);
    close();
    for (const uintmax_t size : {uintmax_t{512}, uintmax_t{0}}) {
        std::filesystem::resize_file(dir_ / "T.MMO", size);
        EXPECT_EQ(OpenTable(1, kRightsAll, name("T.DAT"), "", 0, 0), kErrMemoOpen) << size;
        EXPECT_TRUE(
            LastErrorText.starts_with("MEMO-Datei nicht zu \xF6"
                                      "ffnen: T.MMO "))
            << LastErrorText;
        EXPECT_EQ(OpenTables[1], nullptr);
    }
}

// A full file (its block numbers all handed out: a 16-bit file at 65535 blocks, a 32-bit
// one at 2 GB, here a sparse one) refuses the new text and keeps the old one readable.  A
// 16-bit file whose last block 65535 is in use holds the free head 65536 as 0.
TEST_F(MemoFileTest, AFullFileKeepsTheOldText) {
    const struct {
        uint8_t refSize;
        uint32_t highest;
        uint16_t status;  // 65535 for the 16-bit limit, else the write error
    } cases[] = {{2, 65534, 65535}, {2, 65535, 65535}, {4, 8388606, kErrWrite}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refSize);
        openMemoTable(c.refSize);
        const uint32_t old = write({{"alt", 0}});
        close();
        // The next block would be the last number, whose successor no link word can name.
        const std::string heads = memoHeader(c.refSize, c.highest + 1, c.highest).substr(0, 2 * c.refSize);
        std::string file = read("T.MMO");
        file.replace(0, heads.size(), heads);
        write("T.MMO", file);
        std::filesystem::resize_file(dir_ / "T.MMO", (c.highest + 1ull) * 256);
        reopen();
        LineList list = listOf({{"neu", 0}});
        uint32_t ref = old;
        EXPECT_EQ(WriteMemo(1, 0, ref, list), c.status);
        EXPECT_EQ(ref, old);
        EXPECT_EQ(t().memoUnusable, 0);
        EXPECT_EQ(readBack(old), (Lines{{"alt", 0}}));
        std::ifstream in(dir_ / "T.MMO", std::ios::binary);
        std::string head(heads.size(), '\0');
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        EXPECT_EQ(head, heads);
        // The blocks of a freed text take the next one.
        FreeMemoChain(1, old);
        EXPECT_EQ(write({{"neu", 0}}), old);
        EXPECT_EQ(readBack(old), (Lines{{"neu", 0}}));
        close();
    }
}

TEST_F(MemoFileTest, ScrambledFilesCopiesAndFieldTexts) {
    openMemoTable(4, 0x1234ABCD);
    const uint32_t ref = write({{"geheim", 0}, {std::string(300, 'g'), 2}});
    EXPECT_EQ(read("T.MMO").find("geheim"), std::string::npos);
    EXPECT_EQ(readBack(ref).front(), std::make_pair(std::string("geheim"), 0));
    // Into a second table with a plain file.
    write("U.DAT", tableFile(memoTable(2)));
    write("U.MMO", memoHeader(2));
    ASSERT_EQ(OpenTable(2, kRightsAll, name("U.DAT"), "", 0, 0), 0);
    OpenTableCount = 2;
    const uint32_t copy = CopyMemo(1, 2, ref);
    EXPECT_EQ(copy, 1u);
    LineList list;
    EXPECT_EQ(ReadMemo(2, copy, list), 0);
    EXPECT_EQ(list.lines.front().text, "geheim");
    // The beginning of the memo as one line.
    SetFieldWord(2, t().recordBuffer, t().fields.data(), ref);
    std::string text;
    MemoFieldText(1, 2, text);
    EXPECT_EQ(text, "geheim " + std::string(245, 'g') + "...");
    EXPECT_EQ(MemoFieldLength(1, 2), 308u);
    CloseTable(2);
    OpenTableCount = 1;
}

// A shared table whose memo lock cannot be taken (the user file's lock call fails): another
// station may be writing chains, so no memo is written, copied or given back, and the file
// stays as it was.
TEST_F(MemoFileTest, NoChainIsChangedWithoutTheMemoLock) {
    ApplyNetParams(301, "ICH", dir_.string() + "/", "", "");
    openMemoTable(4);
    ASSERT_NE(t().netMode, 0);
    const uint32_t ref = write({{"alt", 0}});
    const FolderImage before = filesButUserFiles();
    {
        const platform::fs::FaultScope faults;
        platform::fs::injectFault(platform::fs::FsOp::Lock, platform::fs::kErrorGenFailure, -1,
                                  ".NET");
        LineList list = listOf({{"neu", 0}});
        uint32_t changed = ref;
        EXPECT_EQ(WriteMemo(1, 0, changed, list), kErrLocking);
        EXPECT_EQ(changed, ref);
        EXPECT_EQ(CopyMemo(1, 1, ref), 0u);
        EXPECT_EQ(MemoStatus, kErrLocking);
        FreeMemoChain(1, ref);
        EXPECT_EQ(LastErrorNumber, -kErrLocking);
    }
    EXPECT_EQ(filesChangedSince(before), "");
    EXPECT_EQ(readBack(ref), (Lines{{"alt", 0}}));
}

TEST_F(MemoFileTest, TheInMemoryTextStandsForAMemo) {
    openMemoTable(2);
    uint32_t ref = kMemoInRamText;
    LineList list = listOf({{"Gr\x81\xE1"
                             "e",
                             0},
                            {"x", 2}});
    EXPECT_EQ(WriteMemo(1, 0, ref, list), 0);
    EXPECT_EQ(RamTextBytes(),
              "Gr\xFC\xDF"
              "e\r\nx");  // ANSI
    EXPECT_EQ(readBack(kMemoInRamText), (Lines{{"Gr\x81\xE1"
                                                "e",
                                                0},
                                               {"x", 2}}));
    EXPECT_EQ(read("T.MMO").size(), 256u);  // the file is untouched
}

}  // namespace
}  // namespace vortelle::testing
