// Blob files: the chain format byte for byte, streaming both ways, the bounds of reads,
// copies, file references, damaged files and blocks, failed writes and the rebuilt copy.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/storage/blob_file.h"
#include "engine/storage/engine_core.h"
#include "engine/storage/engine_hooks.h"
#include "engine/storage/field_values.h"
#include "engine/storage/net_logs.h"
#include "engine/storage/record_writing.h"
#include "engine/storage/scrambler.h"
#include "indexed_table.h"
#include "platform/fs/fault_injection.h"
#include "platform/fs/win_error.h"
#include "platform/testing/file_marks.h"
#include "table_image.h"

namespace vortelle::testing {
namespace {

// A table with an N field and a picture field.
TableLayout blobTable(int records = 3) {
    TableLayout layout;
    layout.fields = {{"NR", kFieldN, 4, 8}, {"BILD", kFieldP, 4, 1}};
    for (int n = 1; n <= records; ++n) layout.records.push_back(i32(n) + i32(0));
    return layout;
}

std::string blobHeader(uint32_t blockSize, uint32_t freeHead = 1, uint32_t highest = 0,
                       uint32_t storedSize = 0) {
    std::string header = i32(static_cast<int32_t>(freeHead)) + i32(static_cast<int32_t>(highest)) +
                         i32(static_cast<int32_t>(storedSize == 0 ? blockSize : storedSize));
    header.resize(blockSize, '\0');
    return header;
}

std::string bytes(std::size_t n, uint8_t seed) {
    std::string out(n, '\0');
    for (std::size_t k = 0; k < n; ++k) out[k] = static_cast<char>(seed + k * 7);
    return out;
}

class BlobFileTest : public IndexedTableTest {
protected:
    void openBlobTable(uint32_t blockSize = 512, uint32_t key = 0, int records = 3) {
        TableLayout layout = blobTable(records);
        layout.key = key;
        write("T.DAT", tableFile(layout));
        std::string header = blobHeader(blockSize);
        if (key != 0) {
            ScrambleBlock(reinterpret_cast<uint8_t*>(header.data()),
                          static_cast<uint16_t>(header.size()), key);
        }
        write("T.BLB", header);
        reopen("T.DAT", "", key);
    }
    // Makes T.DAT's blob file anew through a table described in slot 2 only.
    void createBlobFile() {
        auto table = std::make_unique<TableDesc>();
        table->directory = dir_.string() + "/";
        table->fileName = "T.DAT";
        table->fileMode = kModeReadWriteShared;
        OpenTables[2] = std::move(table);
        CreateBlobFile(2);
        OpenTables[2].reset();
    }
    // A new blob; the one it replaces is given back once the new one is written.
    uint32_t put(const std::string& data, uint32_t old = 0) {
        EXPECT_EQ(BlobPutInit(1, static_cast<uint32_t>(data.size())), 0);
        // In pieces of 100 bytes.
        for (std::size_t at = 0; at < data.size(); at += 100) {
            const auto n = static_cast<int16_t>(std::min<std::size_t>(100, data.size() - at));
            EXPECT_EQ(BlobPutBlock(n, data.data() + at), n);
        }
        const uint32_t ref = BlobPutDone();
        if (BlobStatus == 0 && old != 0) FreeBlobChain(1, old);
        return ref;
    }
    std::string get(uint32_t ref, int16_t ask = 77) {
        const uint32_t length = BlobGetInit(1, ref);
        std::string out;
        std::vector<char> piece(static_cast<std::size_t>(ask));
        for (int16_t got;
             out.size() < length + 1000 && (got = BlobGetBlock(ask, piece.data())) > 0;) {
            out.append(piece.data(), static_cast<std::size_t>(got));
        }
        BlobGetDone();
        EXPECT_EQ(out.size(), length);
        return out;
    }
    std::string block(int n, uint32_t size = 512) {
        return read("T.BLB").substr(static_cast<std::size_t>(n) * size, size);
    }
    // Record n names the blob ref.
    void setBlobOf(uint32_t n, uint32_t ref) {
        ReadRecord(1, n);
        t().currentRecord = static_cast<int32_t>(n);
        SetFieldWord(2, t().recordBuffer, t().fields.data(), ref);
        ASSERT_EQ(WriteRecordAt(1, n), 0);
    }
    // The table opened again with the rebuilt copy in place of its blob file, and then with
    // its own file back.
    void useRebuiltFile() {
        close();
        std::filesystem::copy_file(dir_ / "T.BLB", dir_ / "OLD.BLB",
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::copy_file(dir_ / "NEWBLOB.BLB", dir_ / "T.BLB",
                                   std::filesystem::copy_options::overwrite_existing);
        reopen();
    }
    void useOldFile() {
        close();
        std::filesystem::copy_file(dir_ / "OLD.BLB", dir_ / "T.BLB",
                                   std::filesystem::copy_options::overwrite_existing);
        reopen();
    }
};

TEST_F(BlobFileTest, ChainBytesAndBlockBoundaries) {
    openBlobTable(512);
    const uint32_t small = put("0123456789");
    EXPECT_EQ(small, 1u);
    EXPECT_EQ(block(0), blobHeader(512, 2, 1));
    std::string expected = i32(2) + i32(10) + "0123456789";
    expected.resize(512, '\0');
    EXPECT_EQ(block(1), expected);
    // 504 data bytes fill one block; 505 need two.
    const uint32_t full = put(bytes(504, 1));
    EXPECT_EQ(read("T.BLB").size(), 3u * 512);
    const uint32_t over = put(bytes(505, 2));
    EXPECT_EQ(read("T.BLB").size(), 5u * 512);
    EXPECT_EQ(get(small), "0123456789");
    EXPECT_EQ(get(full), bytes(504, 1));
    EXPECT_EQ(get(over, 1000), bytes(505, 2));
    const std::string big = bytes(40000, 3);
    EXPECT_EQ(get(put(big), 4096), big);
}

TEST_F(BlobFileTest, ReadsStopAtTheBlobsLength) {
    openBlobTable(64);
    const uint32_t a = put("first blob");
    const uint32_t b = put("second blob that follows at once");
    ASSERT_EQ(b, 2u);
    ASSERT_EQ(BlobGetInit(1, a), 10u);
    char buffer[200] = {};
    EXPECT_EQ(BlobGetBlock(200, buffer), 10);
    EXPECT_EQ(BlobGetBlock(200, buffer), 0);
    BlobGetDone();
    EXPECT_EQ(BlobGetBlock(10, buffer), 0);  // no transfer
    EXPECT_EQ(BlobPutBlock(4, "abcd"), -12);
}

TEST_F(BlobFileTest, ReplacingEmptyingAndFreeing) {
    openBlobTable(64);
    const uint32_t a = put(bytes(200, 4));  // 4 blocks
    const uint32_t b = put("b");
    ASSERT_EQ(a, 1u);
    ASSERT_EQ(b, 5u);
    // A zero-byte blob is no blob; the old one's blocks come free.
    EXPECT_EQ(put("", a), 0u);
    EXPECT_EQ(block(0, 64).substr(0, 8), i32(4) + i32(5));  // freed in chain order
    EXPECT_EQ(block(1, 64), i32(6) + std::string(60, '\0'));
    const uint32_t c = put(bytes(100, 5));
    EXPECT_EQ(c, 4u);
    EXPECT_EQ(get(c), bytes(100, 5));
    EXPECT_EQ(get(b), "b");
    EXPECT_EQ(read("T.BLB").size(), 6u * 64);
}

TEST_F(BlobFileTest, APutLeavesTheBlobItIsToReplace) {
    openBlobTable(64);
    const uint32_t old = put(bytes(100, 1));
    ASSERT_EQ(BlobPutInit(1, 5), 0);
    EXPECT_EQ(BlobPutBlock(5, "neues"), 5);
    const uint32_t replacement = BlobPutDone();
    EXPECT_NE(replacement, old);
    EXPECT_EQ(get(old), bytes(100, 1));
    EXPECT_EQ(get(replacement), "neues");
}

TEST_F(BlobFileTest, AFailedWriteKeepsTheOldBlob) {
    openBlobTable(64);
    const uint32_t old = put(bytes(150, 6));
    const std::string before = read("T.BLB");
    {
        platform::fs::FaultScope faults;
        // The third block of the new blob cannot be written.
        platform::fs::injectFault(platform::fs::FsOp::Write, 112, 1, "T.BLB", 2);
        EXPECT_EQ(BlobPutInit(1, 300), 0);
        const std::string data = bytes(300, 7);
        EXPECT_LT(BlobPutBlock(300, data.data()), 300);
        EXPECT_EQ(BlobPutDone(), 0u);
    }
    EXPECT_EQ(get(old), bytes(150, 6));
    EXPECT_EQ(read("T.BLB").substr(0, 64), before.substr(0, 64));  // header untouched
    EXPECT_EQ(get(put(bytes(300, 8), old)), bytes(300, 8));
}

TEST_F(BlobFileTest, APutThatEndsShortOfItsLengthStoresNothing) {
    openBlobTable(64);
    const uint32_t old = put(bytes(150, 6));
    const std::string before = read("T.BLB").substr(0, 64);
    // Announced 1000 bytes, given 10 or 200 (the sender went away): no blob whose length
    // names bytes that were never written.
    for (const std::size_t given : {std::size_t{0}, std::size_t{10}, std::size_t{200}}) {
        SCOPED_TRACE(given);
        ASSERT_EQ(BlobPutInit(1, 1000), 0);
        const std::string data = bytes(given, 9);
        const auto n = static_cast<int16_t>(given);
        if (n > 0) {
            EXPECT_EQ(BlobPutBlock(n, data.data()), n);
        }
        EXPECT_EQ(BlobPutDone(), 0u);
        EXPECT_EQ(BlobStatus, 0);
        EXPECT_EQ(read("T.BLB").substr(0, 64), before);  // its blocks stay free
    }
    // The file stays usable, and the blocks are handed out again.
    EXPECT_EQ(get(old), bytes(150, 6));
    const uint32_t next = put(bytes(40, 3));
    EXPECT_EQ(get(next), bytes(40, 3));
    EXPECT_EQ(read("T.BLB").substr(0, 8), i32(static_cast<int32_t>(next) + 1) + i32(static_cast<int32_t>(next)));
}

// A blob file whose block numbers are all handed out (a file of 2 GB, here a sparse one)
// is full, not broken: the put fails, and the blobs it holds stay readable.
TEST_F(BlobFileTest, AFullFileRefusesAPutAndKeepsItsBlobs) {
    openBlobTable(512);
    const uint32_t kept = put("erster");
    close();
    const uint32_t last = 0x7FFFFFFFu / 512 - 1;  // the highest block number there is
    std::string header = blobHeader(512, last, last - 1);
    std::string file = read("T.BLB");
    file.replace(0, 512, header);
    write("T.BLB", file);
    std::filesystem::resize_file(dir_ / "T.BLB", static_cast<uintmax_t>(last) * 512);
    reopen();
    ASSERT_EQ(t().blobUnusable, 0);
    EXPECT_EQ(BlobPutInit(1, 2000), 0);
    const std::string data = bytes(2000, 3);
    EXPECT_LT(BlobPutBlock(2000, data.data()), 2000);
    EXPECT_EQ(BlobPutDone(), 0u);
    EXPECT_NE(BlobStatus, 0);
    EXPECT_EQ(t().blobUnusable, 0);
    EXPECT_EQ(get(kept), "erster");
}

TEST_F(BlobFileTest, CopiesAreIndependent) {
    openBlobTable(128);
    write("U.DAT", tableFile(blobTable()));
    write("U.BLB", blobHeader(256));
    ASSERT_EQ(OpenTable(2, kRightsAll, name("U.DAT"), "", 0, 0), 0);
    OpenTableCount = 2;
    const std::string data = bytes(1000, 9);
    const uint32_t ref = put(data);
    const uint32_t copy = CopyBlob(1, 2, ref);
    ASSERT_EQ(copy, 1u);
    FreeBlobChain(2, copy);
    EXPECT_EQ(get(ref), data);
    ASSERT_EQ(BlobGetInit(2, CopyBlob(1, 2, ref)), 1000u);
    std::string again(1000, '\0');
    EXPECT_EQ(BlobGetBlock(1000, again.data()), 1000);
    EXPECT_EQ(again, data);
    BlobGetDone();
    CloseTable(2);
    OpenTableCount = 1;
}

TEST_F(BlobFileTest, FileReferences) {
    openBlobTable(512);
    EXPECT_EQ(BlobFromFile(1, "bild.tif", 0), -1);
    EXPECT_EQ(read("T.BLB").size(), 512u);
    const int32_t ref = BlobFromFile(1, "/daten/T\x81r.wav", 0);  // OEM "Tür"
    ASSERT_GT(ref, 0);
    const std::string data = get(static_cast<uint32_t>(ref));
    EXPECT_EQ(data, std::string("\x05\x00\x0E\x00", 4) + "/daten/T\xFCr.wav");  // ANSI
    SetFieldWord(2, t().recordBuffer, t().fields.data(), static_cast<uint32_t>(ref));
    std::string name;
    BlobFieldName(1, 2, name);
    EXPECT_EQ(name, "/daten/T\x81r.wav");
    // Stored data has no name.
    SetFieldWord(2, t().recordBuffer, t().fields.data(), put(std::string("\x02\x00pcx", 5)));
    BlobFieldName(1, 2, name);
    EXPECT_EQ(name, "");
    // A name longer than a small block spans several.
    close();
    openBlobTable(16);
    const std::string longName = "/" + std::string(60, 'n') + ".gif";
    const int32_t spanning = BlobFromFile(1, longName, 0);
    ASSERT_GT(spanning, 0);
    SetFieldWord(2, t().recordBuffer, t().fields.data(), static_cast<uint32_t>(spanning));
    BlobFieldName(1, 2, name);
    EXPECT_EQ(name, longName);
}

// A shared table whose blob lock cannot be taken (the user file's lock call fails): another
// station may be writing chains, so no blob is written, copied or given back, and the file
// stays as it was.
TEST_F(BlobFileTest, NoChainIsChangedWithoutTheBlobLock) {
    ApplyNetParams(301, "ICH", dir_.string() + "/", "", "");
    openBlobTable(64);
    ASSERT_NE(t().netMode, 0);
    const uint32_t ref = put(bytes(100, 1));
    const FolderImage before = filesButUserFiles();
    {
        const platform::fs::FaultScope faults;
        platform::fs::injectFault(platform::fs::FsOp::Lock, platform::fs::kErrorGenFailure, -1,
                                  ".NET");
        EXPECT_LT(BlobFromFile(1, "/daten/ton.wav", 0), 0);
        EXPECT_EQ(CopyBlob(1, 1, ref), 0u);
        EXPECT_EQ(BlobStatus, kErrLocking);
        FreeBlobChain(1, ref);
        EXPECT_EQ(LastErrorNumber, -kErrLocking);
    }
    EXPECT_EQ(filesChangedSince(before), "");
    EXPECT_EQ(get(ref), bytes(100, 1));
}

TEST_F(BlobFileTest, DamagedFilesAndChains) {
    openBlobTable(64);
    const uint32_t a = put(bytes(100, 1));  // blocks 1, 2
    close();
    // The first block links to itself; the length claims more, as much as the file's two
    // blocks could hold.
    std::string file = read("T.BLB");
    file.replace(64, 4, i32(1));
    file.replace(64 + 4, 4, i32(116));
    write("T.BLB", file);
    reopen();
    EXPECT_EQ(BlobGetInit(1, a), 116u);
    std::string out(1000, '\0');
    EXPECT_LT(BlobGetBlock(1000, out.data()), 116);
    EXPECT_EQ(BlobStatus, 1);
    EXPECT_EQ(t().blobUnusable, 1);
    BlobGetDone();
    close();
    // A reference past the file, and a block size the buffers cannot take.
    write("T.BLB", blobHeader(64));
    reopen();
    EXPECT_EQ(BlobGetInit(1, 9), 0u);
    close();
    write("T.BLB", blobHeader(64, 1, 0, 4096));
    reopen();
    EXPECT_EQ(t().blobUnusable, 1);
    EXPECT_EQ(BlobPutInit(1, 10), 1);
    close();
    // Heads no write leaves.
    write("T.BLB", blobHeader(64, 7, 4));
    reopen();
    EXPECT_EQ(t().blobUnusable, 1);
}

// A length no chain of the file could hold is a broken chain before anything is read: the
// engine's callers, counting in signed 32 bits, took a length past 2^31 - 1 for an error
// code, and any other for bytes to make room for.
TEST_F(BlobFileTest, ALengthPastWhatTheFileCanHoldIsABrokenChain) {
    openBlobTable(64);
    const uint32_t a = put(bytes(100, 1));  // blocks 1, 2
    close();
    const std::string whole = read("T.BLB");
    for (const uint32_t claim : {117u, 0x7FFFFFF0u, 0x90000000u, 0xFFFFFFFFu}) {
        std::string file = whole;
        file.replace(64 + 4, 4, i32(static_cast<int32_t>(claim)));
        write("T.BLB", file);
        reopen();
        EXPECT_EQ(BlobGetInit(1, a), 0u) << claim;
        EXPECT_EQ(BlobStatus, 1) << claim;
        char piece[16];
        EXPECT_EQ(BlobGetBlock(16, piece), 0) << claim;
        BlobGetDone();
        close();
    }
}

// A blob file shorter than its header tells was cut by another program: reads and writes
// answer an error naming the file and leave it as it is, and the next open fails naming it.
TEST_F(BlobFileTest, AFileCutShortIsAnErrorForReadsWritesAndTheNextOpen) {
    openBlobTable(64);
    const uint32_t kept = put(bytes(50, 1));               // block 1
    const uint32_t lost = put(bytes(100, 2));              // blocks 2 and 3
    std::filesystem::resize_file(dir_ / "T.BLB", 3 * 64);  // block 3 is gone
    EXPECT_EQ(BlobGetInit(1, kept), 0u);
    EXPECT_NE(BlobStatus, 0);
    EXPECT_TRUE(LastErrorText.starts_with("BLOB defekt: T.BLB ")) << LastErrorText;
    BlobGetDone();
    LastErrorNumber = 0;
    EXPECT_NE(BlobPutInit(1, 10), 0);
    EXPECT_EQ(LastErrorNumber, -kErrBlobBroken);
    FreeBlobChain(1, lost);
    EXPECT_EQ(read("T.BLB").size(), 3u * 64);
    close();
    for (const uintmax_t size : {uintmax_t{3 * 64}, uintmax_t{0}}) {
        std::filesystem::resize_file(dir_ / "T.BLB", size);
        EXPECT_EQ(OpenTable(1, kRightsAll, name("T.DAT"), "", 0, 0), kErrBlobOpen) << size;
        EXPECT_TRUE(
            LastErrorText.starts_with("BLOB nicht zu \xF6"
                                      "ffnen: T.BLB "))
            << LastErrorText;
        EXPECT_EQ(OpenTables[1], nullptr);
    }
}

TEST_F(BlobFileTest, ScrambledFilesOpenWithTheirBlockSize) {
    for (uint32_t size : {256u, 100u}) {
        openBlobTable(size, 0x5EC12E7);
        EXPECT_EQ(t().blobUnusable, 0) << size;
        EXPECT_EQ(t().blobBlockSize, size);
        const std::string data = bytes(700, 11);
        const uint32_t ref = put(data);
        EXPECT_EQ(read("T.BLB").find(data.substr(0, 20)), std::string::npos);
        close();
        reopen("T.DAT", "", 0x5EC12E7);
        EXPECT_EQ(get(ref), data);
        close();
    }
}

TEST_F(BlobFileTest, NewFilesTakeACheckedBlockSize) {
    write("T.DAT", tableFile(blobTable()));
    for (int32_t setting : {300, 8, 5000}) {
        BlobBlockSizeSetting = setting;
        createBlobFile();
        const uint32_t expected = setting == 300 ? 300 : 512;
        EXPECT_EQ(read("T.BLB"), blobHeader(expected)) << setting;
    }
    BlobBlockSizeSetting = 512;
}

// The new file is made under a side name first; a link that someone put at that name is
// not written through: the file it leads to keeps its bytes, and the new file is a plain one.
TEST_F(BlobFileTest, ANewFileIsNotWrittenThroughALinkAtItsSideName) {
    write("T.DAT", tableFile(blobTable()));
    write("FREMD.TXT", "keep me");
    std::filesystem::create_symlink(dir_ / "FREMD.TXT", dir_ / "T.BLB~");
    createBlobFile();
    EXPECT_EQ(BlobStatus, 0);
    EXPECT_EQ(read("FREMD.TXT"), "keep me");
    EXPECT_FALSE(std::filesystem::is_symlink(dir_ / "T.BLB"));
    EXPECT_EQ(read("T.BLB"), blobHeader(512));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir_ / "T.BLB~")));
}

// A file made anew in the place of one the user gave an ACL entry and an attribute of their
// own keeps both (where the temporary folder's file system keeps them).
TEST_F(BlobFileTest, ANewFileKeepsTheAclAndAttributesOfTheFileItReplaces) {
    write("T.DAT", tableFile(blobTable()));
    createBlobFile();
    ASSERT_EQ(BlobStatus, 0);
    if (const std::string why = platform::testing::markFile(dir_ / "T.BLB"); !why.empty()) GTEST_SKIP() << why;
    createBlobFile();
    EXPECT_EQ(BlobStatus, 0);
    EXPECT_TRUE(platform::testing::keepsMarks(dir_ / "T.BLB"));
}

TEST_F(BlobFileTest, TheRebuiltFileReadsBackEveryBlobUnderItsReference) {
    openBlobTable(128, 0, 4);
    std::vector<std::string> data = {bytes(300, 1), "", bytes(1000, 2), bytes(5, 3)};
    std::vector<uint32_t> refs;
    const uint32_t dropped = put(bytes(400, 9));  // freed again: a hole in the file
    for (uint32_t n = 1; n <= 4; ++n) {
        const uint32_t ref = data[n - 1].empty() ? 0 : put(data[n - 1]);
        refs.push_back(ref);
        setBlobOf(n, ref);
    }
    FreeBlobChain(1, dropped);
    for (uint32_t newSize : {16u, 1024u, 128u}) {
        EXPECT_EQ(RebuildBlobFile(1, newSize), 0);
        useRebuiltFile();
        EXPECT_EQ(t().blobBlockSize, newSize);
        for (std::size_t k = 0; k < refs.size(); ++k) {
            if (refs[k] != 0) {
                EXPECT_EQ(get(refs[k]), data[k]) << newSize << " " << k;
            }
        }
        // New blobs go into the free blocks of the copy.
        const std::string extra = bytes(250, 4);
        EXPECT_EQ(get(put(extra)), extra);
        for (std::size_t k = 0; k < refs.size(); ++k) {
            if (refs[k] != 0) {
                EXPECT_EQ(get(refs[k]), data[k]) << newSize << " " << k;
            }
        }
        useOldFile();
    }
    EXPECT_EQ(RebuildBlobFile(1, 2048), 1);
}

TEST_F(BlobFileTest, ARebuildLeavesOutReferencesPastTheFilesEnd) {
    openBlobTable(64, 0, 2);
    const std::string kept = bytes(100, 5);
    const uint32_t good = put(kept);
    setBlobOf(1, good);
    // A damaged record: its reference lies past the last block, up to the largest number.
    for (uint32_t damaged : {good + 2, 3000000u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        SCOPED_TRACE(damaged);
        setBlobOf(2, damaged);
        EXPECT_EQ(RebuildBlobFile(1, 16), 1);
        // The copy holds the good blob and never grows towards the damaged number.
        EXPECT_LT(std::filesystem::file_size(dir_ / "NEWBLOB.BLB"), 4096u);
        useRebuiltFile();
        EXPECT_EQ(get(good), kept);
        useOldFile();
    }
}

}  // namespace
}  // namespace vortelle::testing
