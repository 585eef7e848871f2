#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "engine/storage/engine_hooks.h"
#include "engine/storage/line_list.h"
#include "engine/storage/low_files.h"
#include "engine/storage/mem_file.h"
#include "engine/storage/ram_text.h"
#include "engine/storage/text_helpers.h"
#include "storage_test_support.h"

namespace vortelle {
namespace {

namespace fs = std::filesystem;
namespace pfs = platform::fs;

std::string numbered(const char* prefix, int i) {
    std::string text(prefix);
    text += std::to_string(i);
    return text;
}

class LowFilesTest : public testing::StorageTest {
protected:
    bool readOnly(const std::string& file) {
        uint32_t attributes = 0;
        return pfs::getAttributes(dir_ / file, attributes) == 0 &&
               (attributes & pfs::kAttrReadOnly) != 0;
    }
    // size bytes of letters from 'a' on, repeating after `letters`.
    static std::string letterRun(std::size_t size, int letters) {
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % letters);
        return bytes;
    }
};

TEST_F(LowFilesTest, TheTwentyFirstFileClosesTheLeastRecentlyUsed) {
    std::array<LowFile, 21> files;
    for (int i = 0; i < 21; ++i) {
        write(numbered("F", i), numbered("content", i));
        LowOpen(files[i], name(numbered("F", i)), kModeReadWriteShared);
        ASSERT_EQ(LowFileError, 0) << i;
    }
    EXPECT_EQ(files[0].open, 0);  // evicted, still registered
    EXPECT_EQ(files[0].registered, 1);
    for (int i = 1; i < 21; ++i) EXPECT_EQ(files[i].open, 1) << i;
    EXPECT_EQ(LowFreeHandles, 0);

    char buf[8] = {};
    LowRead(files[0], 0, 8, 0, buf);  // reopens, closing the next oldest
    ASSERT_EQ(LowFileError, 0);
    EXPECT_EQ(std::string(buf, 8), "content0");
    EXPECT_EQ(files[0].open, 1);
    EXPECT_EQ(files[1].open, 0);
    EXPECT_EQ(files[2].open, 1);

    LowRead(files[2], 0, 1, 0, buf);  // using a file makes it the newest
    LowRead(files[1], 0, 1, 0, buf);
    EXPECT_EQ(files[3].open, 0);
    EXPECT_EQ(files[2].open, 1);
}

TEST_F(LowFilesTest, AReadPastTheEndUnregistersAndTheNextReadReopens) {
    write("T.DAT", "0123456789");
    LowFile f;
    LowOpen(f, name("T.DAT"), kModeReadShared);
    ASSERT_EQ(LowFileError, 0);
    char buf[16] = {};
    LowRead(f, 5, 6, 0, buf);
    EXPECT_EQ(LowFileError, 2);
    EXPECT_EQ(f.registered, 0);
    EXPECT_EQ(f.open, 0);
    LowRead(f, 5, 5, 0, buf);
    EXPECT_EQ(LowFileError, 0);
    EXPECT_EQ(std::string(buf, 5), "56789");
    LowRead(f, -1, 1, 0, buf);
    EXPECT_EQ(LowFileError, 2);
}

// The written hook of the storage set sees each write that reached the file, through the
// system or as a store into the mapping, and none that failed; the storage start removes it.
int writesSeen = 0;

TEST_F(LowFilesTest, TheWrittenHookSeesEachWriteThatReachedTheFile) {
    write("T.DAT", std::string(64, 'x'));
    StorageHookSet hooks = StorageHooks;
    hooks.LowWrittenHook = [](LowFile&) { ++writesSeen; };
    InstallStorageHooks(hooks);
    writesSeen = 0;
    LowFile f;
    LowOpen(f, name("T.DAT"), kModeReadWriteExclusive | kModeMapped);
    char first = 0;
    LowRead(f, 0, 1, 0, &first);
    LowWrite(f, 8, 1, 0, "a");       // a store, where the file is mapped
    LowWrite(f, 100, 4, 0, "bcde");  // past the end: a write through the system
    EXPECT_EQ(writesSeen, 2);
    pfs::injectFault(pfs::FsOp::Write, pfs::kErrorDiskFull);
    LowWrite(f, 0, 3, 0, "abc");
    EXPECT_EQ(LowFileError, 3);
    EXPECT_EQ(writesSeen, 2);
    InitEngineHooks();
    EXPECT_EQ(StorageHooks.LowWrittenHook, nullptr);
}

TEST_F(LowFilesTest, WriteFailureGivesThree) {
    write("T.DAT", "0123456789");
    LowFile f;
    LowOpen(f, name("T.DAT"), kModeReadWriteShared);
    pfs::injectFault(pfs::FsOp::Write, pfs::kErrorDiskFull);
    LowWrite(f, 0, 3, 0, "abc");
    EXPECT_EQ(LowFileError, 3);
    EXPECT_EQ(f.open, 0);
    LowWrite(f, 0, 3, 0, "abc");
    EXPECT_EQ(LowFileError, 0);
    EXPECT_EQ(read("T.DAT"), "abc3456789");
}

TEST_F(LowFilesTest, WriteIfChangedWritesOnlyDifferences) {
    write("T.DAT", "0123456789");
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::last_write_time(dir_ / "T.DAT", old);
    LowFile f;
    LowOpen(f, name("T.DAT"), kModeReadWriteShared);
    LowWriteIfChanged(f, 2, 3, "234");
    EXPECT_EQ(LowFileError, 0);
    EXPECT_EQ(fs::last_write_time(dir_ / "T.DAT"), old);  // nothing was written
    LowWriteIfChanged(f, 2, 3, "2x4");
    EXPECT_EQ(LowFileError, 0);
    EXPECT_EQ(read("T.DAT"), "012x456789");
    LowWriteIfChanged(f, 9, 3, "abc");  // beyond the end: written
    EXPECT_EQ(read("T.DAT"), "012x45678abc");
    std::vector<char> big(1025, 'z');
    LowWriteIfChanged(f, 0, 1025, big.data());
    EXPECT_EQ(LowFileError, 3);
    EXPECT_EQ(read("T.DAT"), "012x45678abc");
}

TEST_F(LowFilesTest, ScrambledBlocks) {
    write("T.DAT", "");
    LowFile f;
    LowOpen(f, name("T.DAT"), kModeReadWriteShared);
    const std::string plain = "Kunde Meier, Hauptstrasse 1";
    std::string buffer = plain;
    LowWrite(f, 4, static_cast<uint16_t>(buffer.size()), 0x12345678, buffer.data());
    ASSERT_EQ(LowFileError, 0);
    EXPECT_EQ(buffer, plain);  // the caller's buffer stays plain
    EXPECT_NE(read("T.DAT").substr(4), plain);
    std::string back(plain.size(), '\0');
    LowRead(f, 4, static_cast<uint16_t>(back.size()), 0x12345678, back.data());
    ASSERT_EQ(LowFileError, 0);
    EXPECT_EQ(back, plain);
}

TEST_F(LowFilesTest, ReadOnlyAttribute) {
    write("T.DAT", "x");
    ASSERT_EQ(pfs::setAttributes(dir_ / "T.DAT", pfs::kAttrReadOnly), 0u);
    {
        LowFile f;
        LowOpen(f, name("T.DAT"), kModeReadWriteShared);  // clears the attribute first
        EXPECT_EQ(LowFileError, 0);
        EXPECT_FALSE(readOnly("T.DAT"));
        LowClose(f, true);  // and sets it again on the way out
        EXPECT_TRUE(readOnly("T.DAT"));
    }
    for (const uint8_t mode : {kModeReadWriteShared, kModeReadShared}) {
        // An open that fails after that (the file held by another program) gives it back.
        pfs::injectFault(pfs::FsOp::Open, pfs::kErrorSharingViolation, 1, "T.DAT");
        LowFile f;
        LowOpen(f, name("T.DAT"), mode);
        EXPECT_EQ(LowFileError, pfs::kErrorSharingViolation);
        EXPECT_TRUE(readOnly("T.DAT"));
    }
    pfs::injectFault(pfs::FsOp::SetAttributes, pfs::kErrorAccessDenied, -1);
    LowFile f;
    LowOpen(f, name("T.DAT"), kModeReadWriteShared);
    EXPECT_EQ(LowFileError, 5);
    EXPECT_EQ(f.registered, 0);
    LowOpen(f, name("T.DAT"), kModeReadShared);  // reading ignores the refusal
    EXPECT_EQ(LowFileError, 0);
}

TEST_F(LowFilesTest, OpenErrors) {
    LowFile f;
    LowOpen(f, name("MISSING.DAT"), kModeReadShared);
    EXPECT_EQ(LowFileError, 2);
    LowOpen(f, name("MISSING.DAT"), kModeReadWriteShared);  // the attribute query fails first
    EXPECT_EQ(LowFileError, 65535);
    LowOpen(f, name("NODIR/X.DAT"), kModeReadShared);
    EXPECT_EQ(LowFileError, 3);
    LowCreate(f, name("NODIR/X.DAT"), kModeReadWriteShared);
    EXPECT_EQ(LowFileError, 3);
    EXPECT_EQ(f.registered, 0);
    EXPECT_EQ(LowFreeHandles, LowMaxHandles - kLowHandlesKeptBack);
}

// A named pipe under a file's name is refused at once in every mode: an open for reading
// would wait for a writer.  (The writer here only lets such a wait end, so that the test
// fails rather than hangs.)
TEST_F(LowFilesTest, ANamedPipeIsRefusedAtOnce) {
    const fs::path pipe = dir_ / "ROHR.DAT";
    const testing::PipeWithPassingWriter writer(pipe);
    ASSERT_TRUE(writer.made());
    for (const uint8_t mode : {kModeReadShared, kModeReadWriteShared, kModeReadWriteExclusive}) {
        SCOPED_TRACE(mode);
        LowFile f;
        LowOpen(f, name("ROHR.DAT"), mode);
        EXPECT_EQ(LowFileError, pfs::kErrorNotSupported);
        EXPECT_EQ(f.open, 0);
        if (f.open != 0) LowClose(f);
    }
    EXPECT_TRUE(fs::is_fifo(pipe));
    EXPECT_EQ(LowFreeHandles, LowMaxHandles - kLowHandlesKeptBack);
}

TEST_F(LowFilesTest, ExclusiveModeAndTheDeleteGuard) {
    write("T.DAT", "keep");
    LowFile table;
    LowOpen(table, name("T.DAT"), kModeReadWriteExclusive);
    ASSERT_EQ(LowFileError, 0);

    LowFile other;
    LowOpen(other, name("T.DAT"), kModeReadShared);
    EXPECT_EQ(LowFileError, 32);
    LowCreate(other, name("T.DAT"), kModeReadWriteShared);  // no truncation either
    EXPECT_EQ(LowFileError, 32);
    EXPECT_EQ(read("T.DAT"), "keep");
    EXPECT_EQ(EraseFileOem(name("T.DAT")), 32);
    EXPECT_TRUE(fs::exists(dir_ / "T.DAT"));

    // Another process is refused as well.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(20);
        InitLowFiles();
        LowFile f;
        LowOpen(f, name("T.DAT"), kModeReadWriteShared);
        ::_exit(LowFileError);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_EQ(WEXITSTATUS(status), 32);

    LowClose(table);
    LowOpen(other, name("T.DAT"), kModeReadWriteShared);
    EXPECT_EQ(LowFileError, 0);
    LowFile third;
    LowOpen(third, name("T.DAT"), kModeReadWriteShared);  // shared modes share
    EXPECT_EQ(LowFileError, 0);
    LowErase(third);  // refused while `other` holds the file
    EXPECT_EQ(LowFileError, 32);
    LowClose(other);
    LowErase(third);
    EXPECT_EQ(LowFileError, 0);
    EXPECT_FALSE(fs::exists(dir_ / "T.DAT"));
}

TEST_F(LowFilesTest, ALockedFileKeepsItsHandle) {
    write("U.NET", std::string(64, '\0'));
    write("X.DAT", "x");
    LowFile user, evictable;
    LowOpen(user, name("U.NET"), kModeReadWriteShared);
    ASSERT_EQ(LowLockRange(user, 0, 15), 0);
    LowOpen(evictable, name("X.DAT"), kModeReadShared);

    std::vector<std::unique_ptr<LowFile>> locked;
    for (int i = 0; i < 19; ++i) {
        const std::string file = numbered("L", i);
        write(file, std::string(16, '\0'));
        locked.push_back(std::make_unique<LowFile>());
        LowOpen(*locked.back(), name(file), kModeReadWriteShared);
        ASSERT_EQ(LowFileError, 0);
        ASSERT_EQ(LowLockRange(*locked.back(), 0, 1), 0);
    }
    EXPECT_EQ(user.open, 1);  // the oldest, but locked
    EXPECT_EQ(evictable.open, 0);

    // The lock is still held: another opener cannot take it.
    pfs::File probe;
    ASSERT_EQ(probe.open(dir_ / "U.NET", pfs::Access::ReadWrite, pfs::Share{}), 0u);
    EXPECT_EQ(probe.lockRange(0, 15), pfs::kErrorLockViolation);

    // Every handle is held by a locked file: no handle can be had for another one.
    char c;
    LowRead(evictable, 0, 1, 0, &c);
    EXPECT_EQ(LowFileError, 4);
    EXPECT_EQ(LowUnlockRange(user, 0, 15), 0);
    LowRead(evictable, 0, 1, 0, &c);  // now the user file may give up its handle
    EXPECT_EQ(LowFileError, 0);
    EXPECT_EQ(user.open, 0);
}

TEST_F(LowFilesTest, TheSystemRefusingHandlesIsAbsorbed) {
    std::array<LowFile, 8> files;
    for (int i = 0; i < 8; ++i) {
        write(numbered("F", i), "x");
        LowOpen(files[i], name(numbered("F", i)), kModeReadShared);
    }
    write("NEW", "y");
    pfs::injectFault(pfs::FsOp::Open, pfs::kErrorTooManyOpenFiles, 1, "NEW");
    LowFile f;
    LowOpen(f, name("NEW"), kModeReadShared);
    EXPECT_EQ(LowFileError, 0);
    EXPECT_EQ(f.open, 1);
    EXPECT_EQ(LowFreeHandles, -1);  // the pool takes the system's limit as its own
    int stillOpen = 0;
    for (const LowFile& g : files) stillOpen += g.open;
    EXPECT_EQ(stillOpen, 2);  // six handles were given back
}

TEST_F(LowFilesTest, TruncateAndSize) {
    write("T.DAT", "0123456789");
    LowFile f;
    LowOpen(f, name("T.DAT"), kModeReadWriteShared);
    EXPECT_EQ(LowFileSize(f), 10);
    LowTruncate(f, 20);
    EXPECT_EQ(LowFileSize(f), 10);
    LowTruncate(f, 4);
    EXPECT_EQ(LowFileError, 0);
    EXPECT_EQ(read("T.DAT"), "0123");
}

// An exclusive file is read through the block cache: what the engine wrote itself reads
// back at once (plain and scrambled, across block borders, after a cut), the file on disk
// always holds the same bytes, and the size is known without asking.
TEST_F(LowFilesTest, AnExclusiveFileReadsItsOwnWritesFromTheCache) {
    std::string bytes = letterRun(3 * kLowCacheBlock + 100, 26);
    write("T.DAT", bytes);
    LowFile f;
    LowOpen(f, name("T.DAT"), kModeReadWriteExclusive);
    char buf[300] = {};
    LowRead(f, kLowCacheBlock - 10, 20, 0, buf);  // two blocks
    ASSERT_EQ(LowFileError, 0);
    EXPECT_EQ(std::string(buf, 20), bytes.substr(kLowCacheBlock - 10, 20));
    EXPECT_EQ(LowCachedBlocks(f), 2);

    LowWrite(f, kLowCacheBlock - 4, 8, 0, "ABCDEFGH");
    bytes.replace(kLowCacheBlock - 4, 8, "ABCDEFGH");
    LowRead(f, kLowCacheBlock - 10, 20, 0, buf);
    EXPECT_EQ(std::string(buf, 20), bytes.substr(kLowCacheBlock - 10, 20));
    EXPECT_EQ(read("T.DAT"), bytes);

    LowWrite(f, 50, 10, 0x1234567, "0123456789");  // scrambled on disk, plain in the reader
    LowRead(f, 50, 10, 0x1234567, buf);
    EXPECT_EQ(std::string(buf, 10), "0123456789");
    EXPECT_NE(read("T.DAT").substr(50, 10), "0123456789");
    bytes = read("T.DAT");

    // The last block grows with appended bytes and shrinks with the cut.
    const int64_t end = static_cast<int64_t>(bytes.size());
    LowRead(f, end - 20, 20, 0, buf);
    EXPECT_EQ(LowFileSize(f), end);
    LowWrite(f, end, 30, 0, std::string(30, 'Z').data());
    EXPECT_EQ(LowFileSize(f), end + 30);
    LowRead(f, end - 20, 50, 0, buf);
    ASSERT_EQ(LowFileError, 0);
    EXPECT_EQ(std::string(buf, 50), bytes.substr(bytes.size() - 20) + std::string(30, 'Z'));
    LowTruncate(f, end - 5);
    EXPECT_EQ(LowFileSize(f), end - 5);
    LowRead(f, end - 10, 10, 0, buf);  // past the end: the same error as without a cache
    EXPECT_EQ(LowFileError, 2);
    EXPECT_EQ(f.open, 0);
    EXPECT_EQ(LowCachedBlocks(f), 0);
    EXPECT_EQ(read("T.DAT"), bytes.substr(0, bytes.size() - 5));
}

// A file that others may write is read from the file every time; so is an exclusive one
// while a test's faults wait, and a closed handle forgets its blocks.
TEST_F(LowFilesTest, SharedFilesAndInjectedFaultsBypassTheCache) {
    write("S.DAT", "shared bytes");
    write("E.DAT", "exclusive bytes");
    LowFile shared, exclusive;
    LowOpen(shared, name("S.DAT"), kModeReadWriteShared);
    LowOpen(exclusive, name("E.DAT"), kModeReadWriteExclusive);
    char buf[16] = {};
    LowRead(shared, 0, 6, 0, buf);
    EXPECT_EQ(LowCachedBlocks(shared), 0);
    write("S.DAT", "SHARED bytes");  // another writer
    LowRead(shared, 0, 6, 0, buf);
    EXPECT_EQ(std::string(buf, 6), "SHARED");

    LowRead(exclusive, 0, 9, 0, buf);
    EXPECT_EQ(LowCachedBlocks(exclusive), 1);
    pfs::injectFault(pfs::FsOp::Read, 5, 1, "E.DAT");
    LowRead(exclusive, 0, 9, 0, buf);
    EXPECT_EQ(LowFileError, 2);
    EXPECT_EQ(LowCachedBlocks(exclusive), 0);
    pfs::injectFault(pfs::FsOp::Size, 5, 1, "E.DAT");
    EXPECT_EQ(LowFileSize(exclusive), 0);
    EXPECT_EQ(LowFileError, 5);
    EXPECT_EQ(LowFileSize(exclusive), 15);
}

// The user file of a shared table is cached only while this station holds its header lock,
// which every writer of the file holds too; taking and leaving the lock forgets the blocks.
TEST_F(LowFilesTest, ASharedUserFileIsCachedOnlyUnderItsHeaderLock) {
    write("T.NET", std::string(64, 'a'));
    LowFile user;
    LowOpen(user, name("T.NET"), kModeReadWriteShared);
    char buf[8] = {};
    user.headerLockDepth = 1;
    LowRead(user, 0, 8, 0, buf);
    EXPECT_EQ(LowCachedBlocks(user), 1);
    LowWrite(user, 4, 2, 0, "bb");
    LowRead(user, 0, 8, 0, buf);
    EXPECT_EQ(std::string(buf, 8), "aaaabbaa");
    user.headerLockDepth = 0;
    LowForgetCache(user);
    write("T.NET", std::string(64, 'c'));  // another station, under its own header lock
    LowRead(user, 0, 8, 0, buf);
    EXPECT_EQ(std::string(buf, 8), "cccccccc");
    EXPECT_EQ(LowCachedBlocks(user), 0);

    // Under the lock the size comes with the first block: the file is not asked again.
    user.headerLockDepth = 1;
    EXPECT_EQ(LowFileSize(user), 64);
    EXPECT_EQ(LowCachedBlocks(user), 1);
    write("T.NET", std::string(80, 'd'));  // cannot happen while the lock is held
    EXPECT_EQ(LowFileSize(user), 64);
    LowRead(user, 0, 8, 0, buf);
    EXPECT_EQ(std::string(buf, 8), "cccccccc");
    user.headerLockDepth = 0;
    LowForgetCache(user);
    EXPECT_EQ(LowFileSize(user), 80);
}

// A shared file that a lock of this station keeps free of other writers is cached until
// the lock is left, all but the bytes other stations may still write meanwhile; leaving the
// lock, a pending fault and closing the file each put the reads back on the file.
TEST_F(LowFilesTest, AFileKeptFreeOfOtherWritersIsCachedUntilItIsLeft) {
    std::string bytes(2 * kLowCacheBlock, 'a');
    write("T.DAT", bytes);
    LowFile f;
    LowOpen(f, name("T.DAT"), kModeReadWriteShared);
    char buf[8] = {};
    const auto text = [&](int64_t pos, uint16_t count) {
        LowRead(f, pos, count, 0, buf);
        EXPECT_EQ(LowFileError, 0);
        return std::string(buf, count);
    };
    LowKeepOthersOut(f, true, 100, 4);
    EXPECT_EQ(text(0, 4), "aaaa");
    EXPECT_EQ(LowCachedBlocks(f), 1);
    // Another station writes the open bytes under a lock of their own; the rest of the file
    // cannot change now, so a change there only shows that the cache answers.
    bytes.replace(98, 8, "BBCCCCDD");
    write("T.DAT", bytes);
    EXPECT_EQ(text(0, 4), "aaaa");
    EXPECT_EQ(text(98, 2), "aa");
    EXPECT_EQ(text(100, 4), "CCCC");  // read afresh, with the blocks held
    EXPECT_EQ(text(97, 4), "aBBC");
    EXPECT_EQ(text(98, 2), "BB");
    EXPECT_EQ(LowFileSize(f), static_cast<int64_t>(bytes.size()));
    // Write-through, and a comparison against cached bytes writes only what differs.
    LowWrite(f, 2, 2, 0, "xy");
    LowWriteIfChanged(f, 0, 4, "aaxy");
    EXPECT_EQ(read("T.DAT").substr(0, 4), "aaxy");
    LowWriteIfChanged(f, 4, 2, "zz");
    EXPECT_EQ(text(0, 6), "aaxyzz");
    bytes = read("T.DAT");
    EXPECT_EQ(bytes.substr(0, 6), "aaxyzz");

    LowKeepOthersOut(f, false);
    EXPECT_EQ(LowCachedBlocks(f), 0);
    write("T.DAT", "another station's bytes after the lock");
    EXPECT_EQ(text(0, 7), "another");
    EXPECT_EQ(LowCachedBlocks(f), 0);

    LowKeepOthersOut(f, true);
    EXPECT_EQ(text(0, 7), "another");
    EXPECT_EQ(LowCachedBlocks(f), 1);
    pfs::injectFault(pfs::FsOp::Read, 5, 1, "T.DAT");
    LowRead(f, 0, 7, 0, buf);
    EXPECT_EQ(LowFileError, 2);
    LowOpen(f, name("T.DAT"), kModeReadWriteShared);
    EXPECT_EQ(f.othersKeptOut, 0);
    LowKeepOthersOut(f, true);
    EXPECT_EQ(text(0, 7), "another");
    LowClose(f);
    EXPECT_EQ(f.othersKeptOut, 0);
    EXPECT_EQ(LowCachedBlocks(f), 0);
}

// Reads of several blocks (a walk's read-ahead): a file that fits into the cache keeps the
// blocks they touch, and later reads, scrambled ones too, come from them with the engine's
// own writes in place; a read past the end fails as without the cache.  A file larger than
// the cache is read past it.
TEST_F(LowFilesTest, ReadsOfSeveralBlocksKeepTheBlocksOfAFileThatFits) {
    std::string bytes = letterRun(5 * kLowCacheBlock + 123, 23);
    write("T.DAT", bytes);
    LowFile f;
    LowOpen(f, name("T.DAT"), kModeReadWriteExclusive);
    std::string buf(3 * kLowCacheBlock, '\0');
    const auto readSpan = [&](int64_t pos, uint16_t count, uint32_t key = 0) {
        LowRead(f, pos, count, key, buf.data());
        return LowFileError == 0 ? buf.substr(0, count) : std::string("error");
    };
    EXPECT_EQ(readSpan(100, 2 * kLowCacheBlock), bytes.substr(100, 2 * kLowCacheBlock));
    EXPECT_EQ(LowCachedBlocks(f), 3);
    LowWrite(f, 2 * kLowCacheBlock - 2, 4, 0, "WXYZ");
    bytes.replace(2 * kLowCacheBlock - 2, 4, "WXYZ");
    write("T.DAT", std::string(bytes.size(), '#'));  // behind the handle: the cache answers
    EXPECT_EQ(readSpan(50, 2 * kLowCacheBlock + 100), bytes.substr(50, 2 * kLowCacheBlock + 100));
    write("T.DAT", bytes);
    // The last, short block joins too; past the end is an error.
    const int64_t size = static_cast<int64_t>(bytes.size());
    EXPECT_EQ(readSpan(size - kLowCacheBlock - 200, kLowCacheBlock + 200),
              bytes.substr(bytes.size() - kLowCacheBlock - 200));
    EXPECT_EQ(LowCachedBlocks(f), 6);
    const std::string plain(kLowCacheBlock + 20, 's');
    LowWrite(f, 3 * kLowCacheBlock - 10, kLowCacheBlock + 20, 0x5151, plain.data());
    EXPECT_EQ(readSpan(3 * kLowCacheBlock - 10, kLowCacheBlock + 20, 0x5151), plain);
    EXPECT_EQ(readSpan(size - kLowCacheBlock, kLowCacheBlock + 1), "error");
    EXPECT_EQ(LowCachedBlocks(f), 0);

    // Larger than the cache: every read goes to the file.
    std::string large((kLowCacheBlocks + kLowCacheKeptBlocks + 1) * kLowCacheBlock, 'L');
    write("T.DAT", large);
    LowOpen(f, name("T.DAT"), kModeReadWriteExclusive);
    EXPECT_EQ(readSpan(0, 2 * kLowCacheBlock), large.substr(0, 2 * kLowCacheBlock));
    EXPECT_EQ(LowCachedBlocks(f), 0);
    write("T.DAT", std::string(large.size(), 'M'));
    EXPECT_EQ(readSpan(0, 2 * kLowCacheBlock), std::string(2 * kLowCacheBlock, 'M'));
}

// Blocks read for inner index pages are kept ahead of everything else: a stream of leaf
// and record reads far larger than the cache leaves them in place, while the blocks of the
// stream come and go.  Kept blocks take the engine's writes and cuts like any other, and a
// closed handle forgets them.  (The tests change the files behind the engine's exclusive
// handles, which no other opener could, to see which reads reach the file.)
TEST_F(LowFilesTest, InnerIndexBlocksOutliveLeafAndRecordTraffic) {
    constexpr int kInner = kLowCacheKeptBlocks / 2;
    constexpr int kLeaves = 2 * (kLowCacheBlocks + kLowCacheKeptBlocks);
    auto image = [](int blocks, char from) {
        std::string bytes;
        for (int b = 0; b < blocks; ++b)
            bytes.append(kLowCacheBlock, static_cast<char>(from + b % 20));
        return bytes;
    };
    std::string index = image(kInner + kLeaves, 'a');
    write("T.IND", index);
    write("T.DAT", image(kLeaves, 'A'));
    LowFile indexFile, tableFile;
    LowOpen(indexFile, name("T.IND"), kModeReadWriteExclusive);
    LowOpen(tableFile, name("T.DAT"), kModeReadWriteExclusive);
    auto blockAt = [](LowFile& f, int b, LowCacheUse use) {
        std::string bytes(kLowCacheBlock, '\0');
        LowRead(f, int64_t{b} * kLowCacheBlock, kLowCacheBlock, 0, bytes.data(), use);
        EXPECT_EQ(LowFileError, 0) << b;
        return bytes;
    };
    for (int b = 0; b < kInner; ++b) blockAt(indexFile, b, LowCacheUse::IndexInner);
    EXPECT_EQ(LowKeptBlocks(indexFile), kInner);
    // A block first read for a leaf moves to the kept ones when an inner page wants it.
    blockAt(indexFile, kInner, LowCacheUse::Other);
    EXPECT_EQ(LowKeptBlocks(indexFile), kInner);
    blockAt(indexFile, kInner, LowCacheUse::IndexInner);
    EXPECT_EQ(LowKeptBlocks(indexFile), kInner + 1);

    for (int b = kInner + 1; b < kInner + kLeaves; ++b) {
        blockAt(indexFile, b, LowCacheUse::Other);
        blockAt(tableFile, b - kInner, LowCacheUse::Other);
    }
    EXPECT_EQ(LowKeptBlocks(indexFile), kInner + 1);
    // The stream uses the room the kept blocks leave unused; the kept blocks take it back
    // (below, when more inner pages come).
    EXPECT_EQ(LowCachedBlocks(indexFile) + LowCachedBlocks(tableFile),
              kLowCacheBlocks + kLowCacheKeptBlocks);

    const std::string changed = image(kInner + kLeaves, 'k');
    write("T.IND", changed);
    for (int b = 0; b <= kInner; ++b) {
        EXPECT_EQ(blockAt(indexFile, b, LowCacheUse::Other),
                  index.substr(b * kLowCacheBlock, kLowCacheBlock))
            << b;
    }
    const std::size_t reread = (kInner + 1) * kLowCacheBlock;
    EXPECT_EQ(blockAt(indexFile, kInner + 1, LowCacheUse::Other),
              changed.substr(reread, kLowCacheBlock));
    // The file as the cache now holds it, so that both agree again.
    index.replace(reread, kLowCacheBlock, changed.substr(reread, kLowCacheBlock));
    write("T.IND", index);

    // The engine's own writes go to the file and into a kept block.
    LowWrite(indexFile, kLowCacheBlock - 3, 6, 0, "INNER!");
    index.replace(kLowCacheBlock - 3, 6, "INNER!");
    EXPECT_EQ(read("T.IND"), index);
    EXPECT_EQ(blockAt(indexFile, 0, LowCacheUse::IndexInner), index.substr(0, kLowCacheBlock));
    EXPECT_EQ(blockAt(indexFile, 1, LowCacheUse::IndexInner),
              index.substr(kLowCacheBlock, kLowCacheBlock));

    // More inner blocks than the kept part holds: the least recently used give way.
    for (int b = 0; b < kLowCacheKeptBlocks + 4; ++b) {
        blockAt(indexFile, kInner + 1 + b, LowCacheUse::IndexInner);
    }
    EXPECT_EQ(LowKeptBlocks(indexFile), kLowCacheKeptBlocks);

    // A cut into a kept block: what lies past it is gone, as without the cache.
    const int cutBlock = kInner + 1 + kLowCacheKeptBlocks;
    const int64_t cut = int64_t{cutBlock} * kLowCacheBlock + 100;
    LowTruncate(indexFile, cut);
    ASSERT_EQ(LowFileError, 0);
    EXPECT_EQ(LowFileSize(indexFile), cut);
    char buf[200];
    LowRead(indexFile, cut - 100, 100, 0, buf, LowCacheUse::IndexInner);
    ASSERT_EQ(LowFileError, 0);
    EXPECT_EQ(std::string(buf, 100), index.substr(cut - 100, 100));
    LowRead(indexFile, cut - 100, 200, 0, buf, LowCacheUse::IndexInner);
    EXPECT_EQ(LowFileError, 2);
    EXPECT_EQ(LowCachedBlocks(indexFile), 0);
    index.resize(static_cast<std::size_t>(cut));
    EXPECT_EQ(read("T.IND"), index);

    // Reopened, the file is read afresh.
    LowOpen(indexFile, name("T.IND"), kModeReadWriteExclusive);
    write("T.IND", std::string(static_cast<std::size_t>(cut), 'z'));
    EXPECT_EQ(blockAt(indexFile, 0, LowCacheUse::IndexInner), std::string(kLowCacheBlock, 'z'));
    LowClose(indexFile);
    EXPECT_EQ(LowCachedBlocks(indexFile), 0);
}

// A file opened to be mapped, which no other opener may write, is mapped at its first read.
// Reads and writes of every kind (inside one word, across words and pages, scrambled, past
// the end leaving a gap, into that gap) leave the file exactly as without the mapping;
// appends and cuts move its size, and a read past the end fails as before.
TEST_F(LowFilesTest, AMappedFileHoldsExactlyWhatWasWritten) {
    std::string bytes = letterRun(3 * 4096 + 100, 26);
    write("T.DAT", bytes);
    LowFile f;
    LowOpen(f, name("T.DAT"), kModeReadWriteExclusive | kModeMapped);
    EXPECT_FALSE(LowMapped(f));
    std::string buf(12000, '\0');
    const auto text = [&](int64_t pos, uint16_t count, uint32_t key = 0) {
        LowRead(f, pos, count, key, buf.data());
        return LowFileError == 0 ? buf.substr(0, count) : "error " + std::to_string(LowFileError);
    };
    EXPECT_EQ(text(4086, 20), bytes.substr(4086, 20));
    EXPECT_TRUE(LowMapped(f));

    const auto put = [&](int64_t pos, const std::string& what) {
        LowWrite(f, pos, static_cast<uint16_t>(what.size()), 0, what.data());
        EXPECT_EQ(LowFileError, 0);
        bytes.replace(static_cast<std::size_t>(pos), what.size(), what);
    };
    put(9, "WORD");               // inside one word
    put(4094, "ACROSS");          // across words and pages
    put(100, std::string(2000, 'P'));
    put(9, "WORD");               // the same bytes again
    LowWriteIfChanged(f, 20, 3, "abc");
    bytes.replace(20, 3, "abc");
    EXPECT_EQ(read("T.DAT"), bytes);
    EXPECT_EQ(text(0, 4200), bytes.substr(0, 4200));

    LowWrite(f, 50, 10, 0x1234567, "0123456789");  // scrambled on disk, plain in the reader
    EXPECT_EQ(text(50, 10, 0x1234567), "0123456789");
    EXPECT_NE(read("T.DAT").substr(50, 10), "0123456789");
    bytes = read("T.DAT");

    // Past the end, leaving a gap that a later write fills.
    const int64_t end = static_cast<int64_t>(bytes.size());
    LowWrite(f, end + 10000, 5, 0, "LATER");
    EXPECT_EQ(LowFileSize(f), end + 10005);
    bytes += std::string(10000, '\0') + "LATER";
    put(end + 16, "GAPS");
    put(end + 8192 + 3, "X");
    EXPECT_EQ(read("T.DAT"), bytes);
    EXPECT_EQ(text(end - 5, 10010), bytes.substr(static_cast<std::size_t>(end - 5)));

    LowTruncate(f, end - 5);
    EXPECT_EQ(LowFileSize(f), end - 5);
    EXPECT_EQ(text(end - 10, 10), "error 2");  // past the end: the same error as before
    EXPECT_EQ(f.open, 0);
    EXPECT_FALSE(LowMapped(f));
    bytes.resize(static_cast<std::size_t>(end - 5));
    EXPECT_EQ(read("T.DAT"), bytes);
    EXPECT_EQ(text(end - 15, 10), bytes.substr(static_cast<std::size_t>(end - 15)));
    EXPECT_TRUE(LowMapped(f));
    LowClose(f);
    EXPECT_FALSE(LowMapped(f));
}

// Another program cuts a mapped file short (truncate, cp of an older copy over it): a read
// of bytes that are gone fails with 2 as it did without the mapping, never with a signal;
// the bytes still there read as they are; a write (one store or more) reaches the file as a
// write past its end does.
TEST_F(LowFilesTest, AMappedFileCutShortByAnotherProgramGivesTheReadError) {
    const std::string bytes = letterRun(4 * 4096, 26);
    const auto opened = [&](LowFile& f) {
        write("T.DAT", bytes);
        LowOpen(f, name("T.DAT"), kModeReadWriteExclusive | kModeMapped);
        char first[4];
        LowRead(f, 0, 4, 0, first);
        EXPECT_TRUE(LowMapped(f));
    };
    char buf[64] = {};
    for (const uintmax_t size : {uintmax_t{0}, uintmax_t{100}, uintmax_t{4096}, uintmax_t{9000}}) {
        SCOPED_TRACE(size);
        LowFile f;
        opened(f);
        fs::resize_file(dir_ / "T.DAT", size);
        EXPECT_EQ(LowSystemFileSize(f), static_cast<int64_t>(size));
        LowRead(f, 3 * 4096, 10, 0, buf);
        EXPECT_EQ(LowFileError, 2);
        LowRead(f, 3 * 4096, 10, 0, buf);
        EXPECT_EQ(LowFileError, 2);
        LowRead(f, 0, 10, 0, buf);
        EXPECT_EQ(LowFileError, size >= 10 ? 0 : 2);
        if (size >= 10) {
            EXPECT_EQ(std::string(buf, 10), bytes.substr(0, 10));
        }
        LowClose(f);

        // Each kind of write as the first access after the cut: a one-byte write is a
        // store into the mapping, a longer one a write, and a write of what may be there
        // already compares first (zeros, which is what the lost mapping shows).
        for (const uint16_t count : {uint16_t{1}, uint16_t{20}, uint16_t{4}}) {
            opened(f);
            fs::resize_file(dir_ / "T.DAT", size);
            const std::string what(count, count == 4 ? '\0' : '#');
            if (count == 4) {
                LowWriteIfChanged(f, 2 * 4096 + 8, count, what.data());
            } else {
                LowWrite(f, 2 * 4096 + 8, count, 0, what.data());
            }
            EXPECT_EQ(LowFileError, 0);
            const std::string now = read("T.DAT");
            ASSERT_EQ(now.size(), std::max<std::size_t>(size, 2 * 4096 + 8 + count));
            EXPECT_EQ(now.substr(2 * 4096 + 8, count), what);
            LowClose(f);
        }
    }

    // An older, shorter copy written over the open file: its bytes read, the rest is gone.
    LowFile f;
    opened(f);
    write("T.DAT", std::string(5000, 'o'));
    LowRead(f, 4090, 10, 0, buf);
    EXPECT_EQ(LowFileError, 0);
    EXPECT_EQ(std::string(buf, 10), std::string(10, 'o'));
    LowRead(f, 3 * 4096, 10, 0, buf);
    EXPECT_EQ(LowFileError, 2);
    EXPECT_EQ(LowFileSize(f), 5000);
}

// Whether a file still holds what a write needs, after another program may have cut it: a
// cut anywhere is seen, also one inside the last page, whose lost bytes a mapping shows as
// zeros; a cut that took only zeros from the end harms no write past it.
TEST_F(LowFilesTest, ACutBelowWhatAWriteNeedsIsSeen) {
    const std::string bytes = letterRun(4 * 4096, 26) + std::string(8, '\0');
    const int64_t whole = static_cast<int64_t>(bytes.size());
    for (const int64_t cut : {whole, whole - 4, whole - 8, whole - 20, int64_t{9000},
                              int64_t{4096}, int64_t{0}}) {
        SCOPED_TRACE(cut);
        write("T.DAT", bytes);
        LowFile f;
        LowOpen(f, name("T.DAT"), kModeReadWriteExclusive | kModeMapped);
        char first = 0;
        LowRead(f, 0, 1, 0, &first);
        ASSERT_TRUE(LowFileHolds(f, whole, whole));
        fs::resize_file(dir_ / "T.DAT", static_cast<uintmax_t>(cut));
        EXPECT_EQ(LowFileHolds(f, 0, whole), cut >= whole - 8);
        EXPECT_EQ(LowFileHolds(f, whole - 8, whole), cut >= whole - 8);
        EXPECT_EQ(LowFileHolds(f, whole, whole), cut >= whole);
        EXPECT_EQ(LowFileHolds(f, 100, 100), cut >= 100);
        LowClose(f);
    }
}

// While a test's faults wait, a mapped file's reads, writes and sizes go to the system's
// calls and fail as injected, and its size is kept right meanwhile.  Files that others may
// write, files on a remote drive and files not asked to be mapped are never mapped.
TEST_F(LowFilesTest, MappingStandsAsideForFaultsRemoteDrivesAndSharedFiles) {
    write("M.DAT", std::string(100, 'm'));
    LowFile f;
    LowOpen(f, name("M.DAT"), kModeReadWriteExclusive | kModeMapped);
    char buf[16] = {};
    LowRead(f, 0, 4, 0, buf);
    ASSERT_TRUE(LowMapped(f));
    pfs::injectFault(pfs::FsOp::Read, 5, 1, "M.DAT");
    LowRead(f, 0, 4, 0, buf);
    EXPECT_EQ(LowFileError, 2);
    LowRead(f, 0, 4, 0, buf);
    ASSERT_TRUE(LowMapped(f));
    pfs::injectFault(pfs::FsOp::Write, 5, 1, "M.DAT");
    LowWrite(f, 0, 1, 0, "x");  // one byte: a store, but the fault must be seen
    EXPECT_EQ(LowFileError, 3);
    EXPECT_EQ(read("M.DAT"), std::string(100, 'm'));
    LowRead(f, 0, 4, 0, buf);
    pfs::injectFault(pfs::FsOp::Size, 5, 1, "M.DAT");
    EXPECT_EQ(LowFileSize(f), 0);
    EXPECT_EQ(LowFileError, 5);
    pfs::injectFault(pfs::FsOp::Open, 5, 1, "ELSEWHERE");  // pending meanwhile
    LowWrite(f, 100, 4, 0, "tail");
    LowWrite(f, 1, 1, 0, "y");
    EXPECT_EQ(LowFileSize(f), 104);
    pfs::clearFaults();
    EXPECT_EQ(LowFileSize(f), 104);
    LowRead(f, 98, 6, 0, buf);
    EXPECT_EQ(std::string(buf, 6), "mmtail");
    EXPECT_EQ(read("M.DAT").substr(0, 3), "mym");

    const auto mappedAfterRead = [&](const std::string& file, uint8_t mode) {
        LowFile g;
        LowOpen(g, name(file), mode);
        LowRead(g, 0, 4, 0, buf);
        EXPECT_EQ(LowFileError, 0);
        return LowMapped(g);
    };
    write("S.DAT", "shared");
    EXPECT_FALSE(mappedAfterRead("S.DAT", kModeReadWriteShared | kModeMapped));
    EXPECT_FALSE(mappedAfterRead("S.DAT", kModeReadWriteExclusive));
    EXPECT_TRUE(mappedAfterRead("S.DAT", kModeReadWriteExclusive | kModeMapped));
    EXPECT_TRUE(mappedAfterRead("S.DAT", 0x20 | kModeMapped));  // read, others may read
    pfs::injectRemoteFolder(dir_);
    EXPECT_FALSE(mappedAfterRead("S.DAT", kModeReadWriteExclusive | kModeMapped));
}

// A process killed while it writes a mapped file leaves each write whole or not at all, as
// a write of one page leaves it: a page written over and over in turns with two images holds
// one of them, and so do a word changed in one store and bytes that differ across words.
TEST_F(LowFilesTest, AProcessKilledWhileWritingAMappedFileLeavesNoWriteHalfDone) {
    constexpr int kPage = 4096;
    const std::string pageA = letterRun(kPage, 26);
    std::string pageB = pageA;
    for (char& c : pageB) c = static_cast<char>(c + 1);
    const std::string words[2][2] = {{"AAAAAAAA", "CCCCCCCC"}, {"BBBBBBBB", "DDDDDDDD"}};
    constexpr int64_t kWord = 2 * kPage + 8;     // one aligned word
    constexpr int64_t kAcross = 2 * kPage + 100;  // half in one word, half in the next
    std::string initial = std::string(kPage, 'x') + pageA + std::string(kPage, 'y');
    initial.replace(kWord, 8, words[0][0]);
    initial.replace(kAcross, 8, words[0][1]);
    write("T.DAT", initial);
    std::mt19937 random(7);
    std::uniform_int_distribution<int> delay(0, 400);
    for (int round = 0; round < 40; ++round) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::alarm(20);
            InitLowFiles();
            LowFile f;
            LowOpen(f, name("T.DAT"), kModeReadWriteExclusive | kModeMapped);
            char c = 0;
            LowRead(f, 0, 1, 0, &c);
            if (!LowMapped(f) || ::write(ready[1], "r", 1) != 1) ::_exit(3);
            for (unsigned i = 0;; ++i) {
                const int turn = static_cast<int>(i & 1);
                LowWrite(f, kPage, kPage, 0, (turn != 0 ? pageB : pageA).data());
                LowWrite(f, kWord, 8, 0, words[turn][0].data());
                LowWrite(f, kAcross, 8, 0, words[turn][1].data());
                if (LowFileError != 0) ::_exit(4);
            }
        }
        ::close(ready[1]);
        pollfd p{ready[0], POLLIN, 0};
        char c = 0;
        const bool started = ::poll(&p, 1, 20000) == 1 && ::read(ready[0], &c, 1) == 1;
        ::close(ready[0]);
        const auto killAt = std::chrono::steady_clock::now() + std::chrono::microseconds(delay(random));
        while (started && std::chrono::steady_clock::now() < killAt) {
        }
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(started);
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        const std::string bytes = read("T.DAT");
        ASSERT_EQ(bytes.size(), initial.size());
        const std::string page = bytes.substr(kPage, kPage);
        EXPECT_TRUE(page == pageA || page == pageB) << round;
        for (int k = 0; k < 2; ++k) {
            const std::string word = bytes.substr(k == 0 ? kWord : kAcross, 8);
            EXPECT_TRUE(word == words[0][k] || word == words[1][k]) << round << " " << word;
        }
    }
}

TEST_F(LowFilesTest, NamesAreNotCutAndFoundRegardlessOfCase) {
    const std::string longName(150, 'N');
    LowFile f;
    LowCreate(f, name(longName + ".DAT"), kModeReadWriteShared);
    ASSERT_EQ(LowFileError, 0);
    EXPECT_TRUE(fs::exists(dir_ / (longName + ".DAT")));

    write("kunden.dat", "lower");
    LowFile g;
    LowOpen(g, name("KUNDEN.DAT"), kModeReadShared);
    ASSERT_EQ(LowFileError, 0);
    char buf[5];
    LowRead(g, 0, 5, 0, buf);
    EXPECT_EQ(std::string(buf, 5), "lower");
    EXPECT_FALSE(fs::exists(dir_ / "KUNDEN.DAT"));
}

TEST_F(LowFilesTest, CopyKeepsTheDate) {
    write("EMPTY.DAT", "");
    pfs::File src;
    ASSERT_EQ(src.open(dir_ / "EMPTY.DAT", pfs::Access::ReadWrite, pfs::Share{}), 0u);
    const uint16_t date = static_cast<uint16_t>((20 << 9) | (6 << 5) | 15);  // 15.6.2000
    const uint16_t time = static_cast<uint16_t>((10 << 11) | (30 << 5) | 10);
    ASSERT_EQ(src.setDosDateTime(date, time), 0u);
    src.close();
    EXPECT_EQ(LowCopyFile(name("EMPTY.DAT"), name("COPY.DAT")), 0);
    EXPECT_EQ(read("COPY.DAT"), "");
    pfs::File copy;
    ASSERT_EQ(copy.open(dir_ / "COPY.DAT", pfs::Access::Read, pfs::Share{}), 0u);
    uint16_t d = 0, t = 0;
    ASSERT_EQ(copy.dosDateTime(d, t), 0u);
    EXPECT_EQ(d, date);
    EXPECT_EQ(t, time);

    std::string big(100000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31);
    write("BIG.DAT", big);
    EXPECT_EQ(LowCopyFile(name("BIG.DAT"), name("BIG2.DAT")), 0);
    EXPECT_EQ(read("BIG2.DAT"), big);

    EXPECT_EQ(LowCopyFile(name("MISSING.DAT"), name("NOT.DAT")), 2);
    EXPECT_FALSE(fs::exists(dir_ / "NOT.DAT"));

    // A file copied onto itself, under its own name, another spelling of it or a link to
    // it, keeps what it holds.
    fs::create_symlink(dir_ / "BIG.DAT", dir_ / "LINK.DAT");
    for (const std::string& target : {name("BIG.DAT"), (dir_ / "." / "BIG.DAT").string(), name("LINK.DAT")}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(LowCopyFile(name("BIG.DAT"), target), 0);
        EXPECT_EQ(read("BIG.DAT"), big);
    }
}

TEST_F(LowFilesTest, LoadAndSaveSmallFiles) {
    std::array<uint8_t, 130> names{};
    for (std::size_t i = 0; i < names.size(); ++i) names[i] = static_cast<uint8_t>(i);
    uint16_t n = 0;
    EXPECT_EQ(LowLoadSaveFile(name("T.CIN"), true, names.data(), 130, &n), 0);
    EXPECT_EQ(n, 130);
    std::array<uint8_t, 200> back{};
    EXPECT_EQ(LowLoadSaveFile(name("T.CIN"), false, back.data(), 200, &n), 0);
    EXPECT_EQ(n, 130);  // a shorter file is no error
    EXPECT_EQ(std::memcmp(back.data(), names.data(), 130), 0);
    EXPECT_EQ(LowLoadSaveFile(name("NONE.CIN"), false, back.data(), 200), 2);
}

// A whole plain file saved (a small file, a memo's lines, a memory image) replaces the file
// that was there only once it is written whole: a failure at any step is the save's error
// and leaves the old file as it was.  A pipe is refused, and is not waited on.
TEST_F(LowFilesTest, AWholeFileSaveThatFailsLeavesTheOldFile) {
    const std::string bytes = "neu\r\n";
    LineList lines;
    lines.lines.push_back(TextLine{"neu", kLineEndHard});
    const struct {
        const char* what;
        std::function<uint32_t(const std::string&)> save;
    } savers[] = {
        {"small file",
         [&](const std::string& file) {
             return static_cast<uint32_t>(
                 LowLoadSaveFile(file, true, const_cast<char*>(bytes.data()), static_cast<uint16_t>(bytes.size())));
         }},
        {"lines", [&](const std::string& file) { return uint32_t{SaveLineList(file, lines, true)}; }},
        {"memory image",
         [&](const std::string& file) {
             MemFileBuffer image;
             MemFileCreate(image, file);
             MemFileWrite(image, bytes.data(), static_cast<uint16_t>(bytes.size()));
             MemFileClose(image);
             return uint32_t{MemFileStatus};
         }},
        {"RAM text",
         [&](const std::string& file) {
             RamTextRewrite();
             RamTextWrite(bytes);
             return uint32_t{RamTextSaveFile(file)};
         }},
        {"copy",
         [&](const std::string& file) {
             write("QUELLE.TXT", bytes);
             return static_cast<uint32_t>(LowCopyFile(name("QUELLE.TXT"), file));
         }},
    };
    const struct {
        pfs::FsOp op;
        uint32_t error;
    } faults[] = {{pfs::FsOp::Write, pfs::kErrorDiskFull},
                  {pfs::FsOp::Flush, pfs::kErrorWriteFault},
                  {pfs::FsOp::Rename, pfs::kErrorAccessDenied}};
    ASSERT_EQ(::mkfifo(name("ROHR.TXT").c_str(), 0600), 0);
    for (const auto& saver : savers) {
        SCOPED_TRACE(saver.what);
        for (const auto& fault : faults) {
            SCOPED_TRACE(static_cast<int>(fault.op));
            write("ALT.TXT", "alt");
            {
                pfs::FaultScope scope;
                pfs::injectFault(fault.op, fault.error, 1, "ALT.TXT");
                EXPECT_EQ(saver.save(name("ALT.TXT")), fault.error);
            }
            EXPECT_EQ(read("ALT.TXT"), "alt");
        }
        EXPECT_EQ(saver.save(name("ROHR.TXT")), pfs::kErrorNotSupported);
        EXPECT_EQ(saver.save(name("ALT.TXT")), 0u);
        EXPECT_EQ(read("ALT.TXT"), bytes);
    }
}

TEST_F(LowFilesTest, DestroyingAnOpenFileGivesItsHandleBack) {
    write("T.DAT", "x");
    {
        LowFile f;
        LowOpen(f, name("T.DAT"), kModeReadShared);
        EXPECT_EQ(LowFreeHandles, 19);
    }
    EXPECT_EQ(LowFreeHandles, 20);
    LowFile g;
    LowOpen(g, name("T.DAT"), kModeReadShared);
    EXPECT_EQ(g.open, 1);
}

}  // namespace
}  // namespace vortelle
