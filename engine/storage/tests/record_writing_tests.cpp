// Writing records of one station: appends with auto numbers, updates and deletes with every
// index kept, unique indexes, marks and positions after a delete, memo and blob chains, and
// protected changes.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/storage/blob_file.h"
#include "engine/storage/engine_hooks.h"
#include "engine/storage/field_values.h"
#include "engine/storage/line_list.h"
#include "engine/storage/low_files.h"
#include "engine/storage/memo_file.h"
#include "engine/storage/net_logs.h"
#include "engine/storage/record_writing.h"
#include "engine/storage/records.h"
#include "engine/storage/table_file.h"
#include "engine/storage/table_marks.h"
#include "platform/fs/fault_injection.h"
#include "platform/fs/win_error.h"
#include "indexed_table.h"
#include "table_image.h"

namespace vortelle::testing {
namespace {

class RecordWritingTest : public IndexedTableTest {
protected:
    // The numbered table (NR, NAME, WERT) with a user index on NAME.
    void openNamed(int records, bool uniqueNames = false) {
        openTable(numberedTable(records));
        nameIndex_ = AddUserIndex(1, "NAMEN", {{2, 21, kFieldS}}, uniqueNames);
        ASSERT_EQ(nameIndex_, 2);
    }
    void fill(const std::string& name, int16_t value) {
        ClearRecordBuffer(1);
        std::string text = name;
        StrToField(t(), 2, t().recordBuffer, t().fields.data(), text);
        text = std::to_string(value);
        StrToField(t(), 3, t().recordBuffer, t().fields.data(), text);
    }
    uint16_t append(const std::string& name, int16_t value = 0) {
        fill(name, value);
        AssignAutoNumber(1);
        return AppendRecord(1, true, 0);
    }
    std::string nameOf(uint32_t n) {
        std::vector<uint8_t> record(t().recordSize);
        KeyBuffer key{};
        ReadRecordInto(1, n, record.data(), key, 0, kPathPhysical);
        std::string text;
        FieldToStr(t(), 2, record.data(), t().fields.data(), text);
        return text;
    }
    uint16_t rename(uint32_t n, const std::string& name) {
        t().currentRecord = static_cast<int32_t>(n);
        RereadCurrentRecord(1);
        const std::vector<uint8_t> old(t().recordBuffer, t().recordBuffer + t().recordSize);
        std::string text = name;
        StrToField(t(), 2, t().recordBuffer, t().fields.data(), text);
        bool keyChanged = false;
        return UpdateRecord(1, old.data(), keyChanged, 0, true, true, false);
    }
    uint16_t remove(uint32_t n, bool fixMarks = true) {
        t().currentRecord = static_cast<int32_t>(n);
        RereadCurrentRecord(1);
        return DeleteRecord(1, true, fixMarks, 0);
    }
    std::vector<std::string> namesInIndexOrder() {
        std::vector<std::string> names;
        for (uint32_t n : IndexOrder(1, nameIndex_)) names.push_back(nameOf(n));
        return names;
    }

    // A table of NR, TEXT (memo) and BILD (blob), two records without memo and blob.
    void openMemoBlobTable() {
        TableLayout layout;
        layout.fields = {{"NR", kFieldN, 4, 8}, {"TEXT", kFieldM, 4, 1}, {"BILD", kFieldP, 4, 1}};
        layout.records = {i32(1) + i32(0) + i32(0), i32(2) + i32(0) + i32(0)};
        layout.idKey = numberedTable(0).idKey;
        std::string memoHeader(256, '\0');
        memoHeader[0] = 1;
        std::string blobHeader = i32(1) + i32(0) + i32(64);
        blobHeader.resize(64, '\0');
        write("T.MMO", memoHeader);
        write("T.BLB", blobHeader);
        openTable(layout);
    }
    // A new memo text or blob that the record buffer's field takes.
    uint32_t newMemo(const std::string& text) {
        LineList lines;
        lines.add(text, kLineEndHard);
        uint32_t ref = 0;
        EXPECT_EQ(WriteMemo(1, 2, ref, lines), 0);
        return ref;
    }
    uint32_t newBlob(const std::string& bytes) {
        EXPECT_EQ(BlobPutInit(1, static_cast<uint32_t>(bytes.size())), 0);
        BlobPutBlock(static_cast<int16_t>(bytes.size()), bytes.data());
        const uint32_t ref = BlobPutDone();
        SetFieldWord(3, t().recordBuffer, t().fields.data(), ref);
        return ref;
    }
    std::string memoText(uint32_t ref) {
        LineList lines;
        EXPECT_EQ(ReadMemo(1, ref, lines), 0);
        return lines.lines.empty() ? std::string() : lines.lines.front().text;
    }
    // Rewrites record n from the record buffer against its stored image.
    uint16_t rewrite(uint32_t n, const std::vector<uint8_t>& stored) {
        t().currentRecord = static_cast<int32_t>(n);
        bool keyChanged = false;
        return UpdateRecord(1, stored.data(), keyChanged, 0, true, true, false);
    }
    std::vector<uint8_t> buffer() {
        return {t().recordBuffer, t().recordBuffer + t().recordSize};
    }

    uint8_t nameIndex_ = 0;
};

TEST_F(RecordWritingTest, AppendsNumberAndKeyEveryRecord) {
    openNamed(0);
    EXPECT_EQ(append("Meier"), 0);
    EXPECT_EQ(append("Albers"), 0);
    EXPECT_EQ(append("Zander"), 0);
    EXPECT_EQ(t().recordCount, 3);
    EXPECT_EQ(t().currentRecord, 3);
    EXPECT_EQ(AutoNumberOf(1), 3u);
    const std::string file = read("T.DAT");
    EXPECT_EQ(file.substr(0, 4), i32(3));
    EXPECT_EQ(file.substr(t().headerSize - 4, 4), i32(4));  // the next auto number
    EXPECT_EQ(namesInIndexOrder(), (std::vector<std::string>{"Albers", "Meier", "Zander"}));
    EXPECT_EQ(IndexesAgreeWithRecords(1), "");
    // The indexes keep the count they were brought up to.
    close();
    reopen();
    LastErrorNumber = 0;
    ASSERT_TRUE(IndexReady(1, 1, true));
    ASSERT_TRUE(IndexReady(1, 2, true));
    EXPECT_EQ(LastErrorNumber, 0);
    EXPECT_EQ(IndexesAgreeWithRecords(1), "");
}

TEST_F(RecordWritingTest, AnAutoNumberAlreadyLargerIsKept) {
    TableLayout layout = numberedTable(0);
    layout.nextAutoNumber = 100;
    openTable(layout);
    ClearRecordBuffer(1);
    SetFieldWord(1, t().recordBuffer, t().fields.data(), 500);
    AssignAutoNumber(1);
    EXPECT_EQ(AutoNumberOf(1), 500u);
    EXPECT_EQ(read("T.DAT").substr(t().headerSize - 4, 4), i32(501));
    ClearRecordBuffer(1);
    AssignAutoNumber(1);
    EXPECT_EQ(AutoNumberOf(1), 501u);
}

TEST_F(RecordWritingTest, UniqueIndexesRefuseDuplicates) {
    openNamed(3, true);
    const std::string before = read("T.DAT");
    RefusedIndex = 0;
    LastErrorNumber = 0;
    EXPECT_EQ(append("Name 2"), kErrDuplicate);
    EXPECT_EQ(RefusedIndex, nameIndex_);
    EXPECT_EQ(LastErrorNumber, -kErrDuplicate);
    EXPECT_NE(LastErrorText.find("NAMEN.IND"), std::string::npos);
    EXPECT_EQ(t().recordCount, 3);
    // Only the auto number moved on.
    EXPECT_EQ(read("T.DAT").substr(0, t().headerSize - 4), before.substr(0, t().headerSize - 4));
    EXPECT_EQ(read("T.DAT").substr(t().headerSize), before.substr(t().headerSize));
    // An update to another record's key is refused with the error set; its own key is fine.
    LastErrorNumber = 0;
    RefusedIndex = 0;
    EXPECT_EQ(rename(1, "Name 3"), kErrDuplicate);
    EXPECT_EQ(LastErrorNumber, -kErrDuplicate);
    EXPECT_EQ(RefusedIndex, nameIndex_);
    EXPECT_EQ(nameOf(1), "Name 1");
    EXPECT_EQ(rename(3, "Name 3 neu"), 0);
    EXPECT_EQ(IndexesAgreeWithRecords(1), "");
}

TEST_F(RecordWritingTest, UpdatesReplaceTheKeysThatChanged) {
    openNamed(4);
    EXPECT_EQ(rename(2, "Anton"), 0);
    EXPECT_EQ(nameOf(2), "Anton");
    EXPECT_EQ(namesInIndexOrder(),
              (std::vector<std::string>{"Anton", "Name 1", "Name 3", "Name 4"}));
    EXPECT_EQ(IndexesAgreeWithRecords(1), "");
    // Nothing changed: nothing is written.
    const std::string before = read("T.DAT");
    ReadRecord(1, 1);
    t().currentRecord = 1;
    const std::vector<uint8_t> same(t().recordBuffer, t().recordBuffer + t().recordSize);
    bool keyChanged = true;
    EXPECT_EQ(UpdateRecord(1, same.data(), keyChanged, 0, true, true, false), 0);
    EXPECT_FALSE(keyChanged);
    EXPECT_EQ(read("T.DAT"), before);
    // The key of the current index.
    t().accessPath = kPathIndex;
    t().currentIndex = nameIndex_;
    ReadRecord(1, 3);
    t().currentRecord = 3;
    const std::vector<uint8_t> old(t().recordBuffer, t().recordBuffer + t().recordSize);
    std::string text = "Berta";
    StrToField(t(), 2, t().recordBuffer, t().fields.data(), text);
    EXPECT_EQ(UpdateRecord(1, old.data(), keyChanged, 0, false, true, false), 0);
    EXPECT_TRUE(keyChanged);
    std::string key;
    GetKeyText(1, nameIndex_, key);
    EXPECT_EQ(key, "Berta");
}

TEST_F(RecordWritingTest, DeletingMovesTheLastRecordIntoTheHole) {
    openNamed(10);
    TableMarkAdd(1, 5);
    TableMarkAdd(1, 10);
    TableMarkAdd(1, 7);
    static std::vector<std::pair<uint32_t, uint32_t>> moves;
    moves.clear();
    StorageHookSet storage = StorageHooks;
    storage.RecordMovedProc = [](uint8_t, uint32_t target, uint32_t source) -> uint8_t {
        moves.emplace_back(target, source);
        return 0;
    };
    InstallStorageHooks(storage);
    EXPECT_EQ(remove(5), 0);
    EXPECT_EQ(moves, (std::vector<std::pair<uint32_t, uint32_t>>{{5, 10}}));
    EXPECT_EQ(t().recordCount, 9);
    EXPECT_EQ(nameOf(5), "Name 10");
    EXPECT_EQ(t().marks.numbers, (std::vector<uint32_t>{5, 7}));
    // The table stands on the record that took the place.
    EXPECT_EQ(t().currentRecord, 5);
    EXPECT_EQ(DeleteStatus, 0);
    EXPECT_EQ(IndexesAgreeWithRecords(1), "");
    // The last record: the table stands on the one before.
    EXPECT_EQ(remove(9), 0);
    EXPECT_EQ(t().currentRecord, 8);
    EXPECT_EQ(DeleteStatus, 1);
    EXPECT_EQ(moves.back(), std::make_pair(9u, 9u));
    // In index order.
    t().accessPath = kPathIndex;
    t().currentIndex = nameIndex_;
    EXPECT_EQ(remove(2), 0);  // "Name 2": the next in key order is "Name 3"
    EXPECT_EQ(nameOf(static_cast<uint32_t>(t().currentRecord)), "Name 3");
    EXPECT_EQ(DeleteStatus, 0);
    EXPECT_EQ(IndexesAgreeWithRecords(1), "");
    while (t().recordCount > 1) ASSERT_EQ(remove(static_cast<uint32_t>(t().recordCount)), 0);
    t().accessPath = kPathPhysical;
    EXPECT_EQ(remove(1), 0);
    EXPECT_EQ(t().recordCount, 0);
    EXPECT_EQ(t().currentRecord, 0);
    EXPECT_EQ(IndexesAgreeWithRecords(1), "");
    EXPECT_EQ(read("T.DAT").substr(0, 4), i32(0));
    ResetStorageHooks();
}

// Another program cuts the table file short under the open station.  Every later write
// answers the write error naming the file and leaves the file as it was cut, also after a
// cut inside the last page, where the mapping shows zeros in place of the lost bytes; the
// next open fails.  A cut that took nothing but zeros from the end loses no record: a delete
// and an append, which write nothing into the last record's place, bring the zeros back.
TEST_F(RecordWritingTest, WritesIntoATableFileCutShortAnswerTheWriteError) {
    enum Cut { OnlyZeros, OneByteMore, PageEdge, OnlyTheHeader };
    for (const Cut cut : {OnlyZeros, OneByteMore, PageEdge, OnlyTheHeader}) {
        SCOPED_TRACE(cut);
        openNamed(200);
        ASSERT_EQ(append("Null", 0), 0);  // ends in zeros
        ASSERT_EQ(append("Null", 0), 0);
        ASSERT_TRUE(LowMapped(*t().tableFile));
        const std::string whole = read("T.DAT");
        const std::size_t zeros = whole.size() - 1 - whole.find_last_not_of('\0');
        ASSERT_GT(zeros, 1u);
        ASSERT_GT(whole.size() % 4096, zeros + 1);
        const std::size_t size = cut == OnlyZeros     ? whole.size() - zeros
                                 : cut == OneByteMore ? whole.size() - zeros - 1
                                 : cut == PageEdge    ? whole.size() / 4096 * 4096
                                                      : t().headerSize;
        std::filesystem::resize_file(dir_ / "T.DAT", size);
        if (cut == OnlyZeros) {
            EXPECT_EQ(remove(1), 0);
            EXPECT_EQ(append("Neu", 7), 0);
            EXPECT_EQ(read("T.DAT").size(), whole.size());
            EXPECT_EQ(nameOf(1), "Null");
            EXPECT_EQ(nameOf(201), "Null");
            EXPECT_EQ(nameOf(202), "Neu");
            EXPECT_EQ(IndexesAgreeWithRecords(1), "");
            close();
            reopen();
            EXPECT_EQ(t().recordCount, 202);
            EXPECT_EQ(nameOf(202), "Neu");
            close();
            continue;
        }
        LastErrorText.clear();
        EXPECT_EQ(append("Neu"), kErrWrite);
        EXPECT_TRUE(LastErrorText.starts_with("Schreibfehler: T.DAT ")) << LastErrorText;
        EXPECT_EQ(rename(1, "Anders"), kErrWrite);
        EXPECT_EQ(remove(1), kErrWrite);
        EXPECT_EQ(read("T.DAT"), whole.substr(0, size));
        close();
        EXPECT_EQ(OpenTable(1, kRightsAll, name("T.DAT"), "", 0, 0), kErrRead);
        EXPECT_TRUE(LastErrorText.starts_with("Lesefehler: T.DAT ")) << LastErrorText;
        EXPECT_EQ(read("T.DAT"), whole.substr(0, size));
    }
}

// Appends and deletes report the table changed, with the record's number, while the notify
// switch is on; updates and refused appends do not.
TEST_F(RecordWritingTest, AppendsAndDeletesReportTheTableChanged) {
    openNamed(3, true);
    static std::vector<std::pair<uint8_t, uint32_t>> reports;
    reports.clear();
    StorageHookSet storage = StorageHooks;
    storage.TableChangedProc = [](uint8_t slot, uint32_t record) {
        reports.emplace_back(slot, record);
    };
    InstallStorageHooks(storage);
    EXPECT_EQ(append("Neu"), 0);
    EXPECT_EQ(append("Neu"), kErrDuplicate);
    EXPECT_EQ(rename(2, "Anders"), 0);
    EXPECT_EQ(remove(1), 0);
    NotifySwitch = 0;
    EXPECT_EQ(remove(1), 0);
    EXPECT_EQ(append("Still"), 0);
    NotifySwitch = 1;
    EXPECT_EQ(reports, (std::vector<std::pair<uint8_t, uint32_t>>{{1, 4}, {1, 1}}));
    ResetStorageHooks();
}

TEST_F(RecordWritingTest, EveryIndexAgreesAfterMixedChanges) {
    openNamed(50);
    const uint8_t byValue =
        AddUserIndex(1, "WERTE", {{3 | kDescendingBit, 2, kFieldI}, {2, 21, kFieldS}});
    uint32_t seed = 7;
    const auto next = [&seed](uint32_t range) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % range;
    };
    for (int k = 0; k < 300; ++k) {
        const uint32_t count = static_cast<uint32_t>(t().recordCount);
        switch (next(3)) {
            case 0:
                ASSERT_EQ(append("Neu " + std::to_string(k), static_cast<int16_t>(next(100))), 0);
                break;
            case 1:
                if (count > 0) {
                    ASSERT_EQ(rename(1 + next(count), "Umbenannt " + std::to_string(k)), 0);
                }
                break;
            default:
                if (count > 0) {
                    ASSERT_EQ(remove(1 + next(count)), 0);
                }
                break;
        }
    }
    EXPECT_EQ(IndexesAgreeWithRecords(1), "");
    // A rebuild gives the same order.
    const std::vector<uint32_t> before = IndexOrder(1, byValue);
    RebuildIndex(1, byValue, true, DefaultProgress, 0, 0);
    EXPECT_EQ(IndexOrder(1, byValue), before);
}

TEST_F(RecordWritingTest, DeletingGivesBackMemoTextsAndBlobs) {
    openMemoBlobTable();
    // Record 1 gets a memo and a blob.
    ReadRecord(1, 1);
    t().currentRecord = 1;
    const uint32_t memo = newMemo("Notiz");
    const uint32_t blob = newBlob("abc");
    ASSERT_EQ(WriteRecordAt(1, 1), 0);
    const std::string memoFile = read("T.MMO");
    const std::string blobFile = read("T.BLB");
    // Deleted inside a protected change that is rolled back: nothing is given back.
    ASSERT_EQ(BeginTransLog(1), 0);
    EXPECT_EQ(remove(1), 0);
    EXPECT_EQ(read("T.MMO"), memoFile);
    EXPECT_EQ(read("T.BLB"), blobFile);
    EXPECT_EQ(RollbackTransLog(1), 0);
    EndTransLog(1);
    EXPECT_EQ(t().recordCount, 2);
    LineList back;
    EXPECT_EQ(ReadMemo(1, memo, back), 0);
    EXPECT_EQ(back.lines.at(0).text, "Notiz");
    // Committed: given back at the commit.
    ASSERT_EQ(BeginTransLog(1), 0);
    EXPECT_EQ(remove(1), 0);
    EXPECT_EQ(read("T.MMO"), memoFile);
    EndTransLog(1);
    EXPECT_EQ(read("T.MMO").substr(0, 4), i32(static_cast<int32_t>(memo)));  // free head
    EXPECT_EQ(read("T.BLB").substr(0, 4), i32(static_cast<int32_t>(blob)));
    EXPECT_EQ(t().recordCount, 1);
}

TEST_F(RecordWritingTest, ARewriteGivesBackWhatTheStoredRecordNoLongerNamesOnceWritten) {
    openMemoBlobTable();
    ASSERT_EQ(ReadRecord(1, 1), 0);
    std::vector<uint8_t> stored = buffer();
    const uint32_t old = newMemo("alt");
    const uint32_t blob = newBlob("ALT");
    ASSERT_EQ(rewrite(1, stored), 0);
    // The record buffer takes a new text; the write of the record fails: the stored record
    // keeps its text, and nothing is given back.
    stored = buffer();
    const uint32_t added = newMemo("neu");
    const std::string memoHead = read("T.MMO").substr(0, 4);
    platform::fs::injectFault(platform::fs::FsOp::Write, platform::fs::kErrorWriteFault, 1,
                              "T.DAT");
    EXPECT_NE(rewrite(1, stored), 0);
    platform::fs::clearFaults();
    EXPECT_EQ(read("T.MMO").substr(0, 4), memoHead);
    EXPECT_EQ(memoText(old), "alt");
    // Written: the old text goes back, once; the blob the record still names stays.
    ASSERT_EQ(rewrite(1, stored), 0);
    EXPECT_EQ(read("T.MMO").substr(0, 4), i32(static_cast<int32_t>(old)));
    stored = buffer();
    SetFieldWord(1, t().recordBuffer, t().fields.data(), 7);  // a change that keeps both
    ASSERT_EQ(rewrite(1, stored), 0);
    LineList lines;
    lines.add("eins", kLineEndHard);
    uint32_t first = 0, second = 0;
    ASSERT_EQ(WriteMemoChain(1, first, lines), 0);
    lines.add("zwei", kLineEndHard);
    ASSERT_EQ(WriteMemoChain(1, second, lines), 0);
    EXPECT_EQ(first, old);
    EXPECT_NE(second, old);
    EXPECT_EQ(memoText(added), "neu");
    std::vector<uint8_t> record(t().recordSize);
    KeyBuffer key{};
    ASSERT_EQ(ReadRecordInto(1, 1, record.data(), key, 0, kPathPhysical), 0);
    EXPECT_EQ(FieldWordOf(2, record.data(), t().fields.data()), added);
    EXPECT_EQ(FieldWordOf(3, record.data(), t().fields.data()), blob);
    EXPECT_EQ(BlobGetInit(1, blob), 3u);
    BlobGetDone();
}

// Record 2's memo and blob rewritten, and record 1 deleted (record 3 moves into its place),
// each by a process killed right after each of its writes in turn, a store into a mapped
// file counted as one: the next opener finds every record with the memo and blob it had
// before the change or after it, and new texts written then take no block a record names.
TEST_F(RecordWritingTest, MemoAndBlobChangesKilledAtEachWriteKeepEveryChain) {
    openMemoBlobTable();
    ClearRecordBuffer(1);
    SetFieldWord(1, t().recordBuffer, t().fields.data(), 3);
    AssignAutoNumber(1);
    ASSERT_EQ(AppendRecord(1, true, 0), 0);
    for (uint32_t n = 1; n <= 3; ++n) {
        ASSERT_EQ(ReadRecord(1, n), 0);
        const std::vector<uint8_t> stored = buffer();
        newMemo("alt " + std::to_string(n));
        newBlob("bild " + std::to_string(n));
        ASSERT_EQ(rewrite(n, stored), 0);
    }
    close();
    std::map<std::string, std::string> pristine;
    for (const char* file : {"T.DAT", "T.MMO", "T.BLB", "T.INR", "T.ID"}) pristine[file] = read(file);
    // What each record holds: "number:memo:blob" in record order.
    const auto contents = [&]() {
        std::vector<std::string> records;
        for (uint32_t n = 1; n <= static_cast<uint32_t>(t().recordCount); ++n) {
            EXPECT_EQ(ReadRecord(1, n), 0);
            std::string blob(64, '\0');
            const uint32_t size = BlobGetInit(1, FieldWordOf(3, t().recordBuffer, t().fields.data()));
            blob.resize(static_cast<std::size_t>(BlobGetBlock(static_cast<int16_t>(std::min<uint32_t>(size, 64)), blob.data())));
            BlobGetDone();
            records.push_back(std::to_string(AutoNumberOf(1)) + ":" +
                              memoText(FieldWordOf(2, t().recordBuffer, t().fields.data())) + ":" +
                              blob);
        }
        return records;
    };
    reopen();
    const std::vector<std::string> before = contents();
    close();
    ASSERT_EQ(before, (std::vector<std::string>{"1:alt 1:bild 1", "2:alt 2:bild 2", "3:alt 3:bild 3"}));
    for (const bool deleting : {false, true}) {
        std::vector<std::string> after = before;
        if (deleting) {
            after = {before[2], before[1]};
        } else {
            after[1] = "2:neu 2:neues bild 2";
        }
        bool completed = false;
        for (int k = 1; k < 100 && !completed; ++k) {
            SCOPED_TRACE((deleting ? "delete killed after write " : "rewrite killed after write ") +
                         std::to_string(k));
            for (const auto& [file, bytes] : pristine) write(file, bytes);
            std::filesystem::remove(dir_ / "T.TRA");
            std::fflush(nullptr);
            const pid_t child = ::fork();
            if (child == 0) {
                static int writesLeft = 0;
                writesLeft = k;
                reopen();
                StorageHookSet hooks = StorageHooks;
                hooks.LowWrittenHook = [](LowFile&) {
                    if (--writesLeft == 0) ::raise(SIGKILL);
                };
                InstallStorageHooks(hooks);
                bool ok = false;
                if (deleting) {
                    ok = remove(1) == 0;
                } else {
                    ASSERT_EQ(ReadRecord(1, 2), 0);
                    t().currentRecord = 2;
                    const std::vector<uint8_t> stored = buffer();
                    newMemo("neu 2");
                    newBlob("neues bild 2");
                    ok = rewrite(2, stored) == 0;
                }
                hooks.LowWrittenHook = nullptr;
                InstallStorageHooks(hooks);
                close();
                ::_exit(ok ? 0 : 1);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            completed = WIFEXITED(status);
            if (completed) {
                EXPECT_EQ(WEXITSTATUS(status), 0);
            } else {
                ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
            }
            InitStorageUnits();
            reopen();
            const std::vector<std::string> found = contents();
            EXPECT_TRUE(found == after || (!completed && found == before)) << ::testing::PrintToString(found);
            // New texts and pictures take only blocks that no record names.
            for (int extra = 0; extra < 4; ++extra) {
                ClearRecordBuffer(1);
                newMemo("frei " + std::to_string(extra));
                newBlob("frei " + std::to_string(extra));
                AssignAutoNumber(1);
                ASSERT_EQ(AppendRecord(1, true, 0), 0);
            }
            const std::vector<std::string> kept = contents();
            EXPECT_TRUE(std::equal(found.begin(), found.end(), kept.begin()));
            close();
        }
        EXPECT_TRUE(completed);
    }
}

// Each write of an append fails in turn (a full disk, a failing drive): the append answers
// the error and is taken back by its own keys, every index agreeing with the records in this
// process and after the table is opened again, and no index is rebuilt from the records.
int rollbackRebuilds = 0;

TEST_F(RecordWritingTest, AFailedAppendIsTakenBackByItsOwnKeys) {
    openNamed(60);
    for (uint8_t i = 0; i <= 2; ++i) ASSERT_TRUE(IndexReady(1, i, false));
    close();
    std::map<std::string, std::string> pristine;
    for (const char* file : {"T.DAT", "T.INR", "T.ID", "NAMEN.IND"}) pristine[file] = read(file);
    StorageHookSet hooks = StorageHooks;
    hooks.AfterRollbackIndexHook = [](uint8_t slot, ProgressProcType progress) {
        ++rollbackRebuilds;
        RepairAllIndexes(slot, progress);
    };
    InstallStorageHooks(hooks);
    for (const uint32_t failure : {platform::fs::kErrorDiskFull, platform::fs::kErrorWriteFault}) {
        bool completed = false;
        for (int k = 0; k < 60 && !completed; ++k) {
            SCOPED_TRACE((failure == platform::fs::kErrorDiskFull ? "ENOSPC at write " : "EIO at write ") +
                         std::to_string(k + 1));
            for (const auto& [file, bytes] : pristine) write(file, bytes);
            std::filesystem::remove(dir_ / "T.TRA");
            reopen();
            for (uint8_t i = 0; i <= 2; ++i) ASSERT_TRUE(IndexReady(1, i, false));
            rollbackRebuilds = 0;
            const uint32_t errors = EngineErrorCount;
            uint16_t error = 0;
            {
                platform::fs::FaultScope faults;
                platform::fs::injectFault(platform::fs::FsOp::Write, failure, 1, "", k);
                error = append("Neu");
                completed = platform::fs::faultsPending();
            }
            // (A log write that fails is tried once again.)
            const bool appended = error == 0;
            EXPECT_TRUE(appended || !completed);
            EXPECT_EQ(rollbackRebuilds, 0);
            EXPECT_EQ(t().recordCount, appended ? 61 : 60);
            EXPECT_EQ(IndexesAgreeWithRecords(1), "");
            close();
            reopen();
            EXPECT_EQ(LastErrorNumber == -static_cast<int16_t>(kErrIndexMismatch) &&
                          EngineErrorCount > errors,
                      false);
            EXPECT_EQ(t().recordCount, appended ? 61 : 60);
            EXPECT_EQ(IndexesAgreeWithRecords(1), "");
            close();
        }
        EXPECT_TRUE(completed);
    }
    hooks.AfterRollbackIndexHook = RepairAllIndexes;
    InstallStorageHooks(hooks);
}

TEST_F(RecordWritingTest, ARolledBackChangeLeavesRecordsAndIndexesAsTheyWere) {
    openNamed(5);
    const std::string before = read("T.DAT").substr(0, read("T.DAT").size());
    ASSERT_EQ(BeginTransLog(1), 0);
    EXPECT_EQ(append("Neu 1"), 0);
    EXPECT_EQ(rename(2, "Anders"), 0);
    EXPECT_EQ(remove(1), 0);
    EXPECT_EQ(append("Neu 2"), 0);
    // Each overwritten record left its old bytes in the log: the rename, the moved record.
    EXPECT_EQ(read("T.TRA").size(), 4u + 2 * (4 + t().recordSize));
    EXPECT_EQ(RollbackTransLog(1), 0);
    EndTransLog(1);
    EXPECT_EQ(t().recordCount, 5);
    EXPECT_EQ(read("T.DAT").substr(0, t().headerSize - 4), before.substr(0, t().headerSize - 4));
    for (uint32_t n = 1; n <= 5; ++n) EXPECT_EQ(nameOf(n), "Name " + std::to_string(n));
    EXPECT_EQ(IndexesAgreeWithRecords(1), "");
}

// The last record deleted and a record appended in its place inside one protected change:
// the append writes over the deleted record's bytes, which a rollback brings back.
TEST_F(RecordWritingTest, ARolledBackDeleteOfTheLastRecordGetsItsBytesBack) {
    openNamed(5);
    ASSERT_EQ(BeginTransLog(1), 0);
    EXPECT_EQ(remove(5), 0);
    EXPECT_EQ(append("Neu"), 0);
    EXPECT_EQ(RollbackTransLog(1), 0);
    EndTransLog(1);
    EXPECT_EQ(t().recordCount, 5);
    for (uint32_t n = 1; n <= 5; ++n) EXPECT_EQ(nameOf(n), "Name " + std::to_string(n));
    EXPECT_EQ(IndexesAgreeWithRecords(1), "");
}

// Another program cuts the name index short under the open table: a delete or an update
// that cannot change its keys there answers the failure and takes back what it did to the
// other indexes, for this station and every later one.
TEST_F(RecordWritingTest, AChangeThatFailsInOneIndexLeavesEveryIndexAsTheTableIs) {
    for (const bool deleting : {true, false}) {
        SCOPED_TRACE(deleting ? "delete" : "update");
        openNamed(30);
        for (uint8_t i = 0; i <= 2; ++i) ASSERT_TRUE(IndexReady(1, i, false));
        const std::string names = read("T.DAT");
        std::filesystem::resize_file(dir_ / "NAMEN.IND", 200);
        const uint16_t error = deleting ? remove(3) : rename(3, "Anders");
        EXPECT_TRUE(error == kErrIndexDelete || error == kErrIndexCreate) << error;
        EXPECT_EQ(t().recordCount, 30);
        EXPECT_EQ(nameOf(3), "Name 3");
        for (uint8_t i = 0; i <= 1; ++i) EXPECT_EQ(IndexOrder(1, i).size(), 30u) << int(i);
        close();
        reopen();
        for (uint8_t i = 0; i <= 1; ++i) EXPECT_EQ(IndexOrder(1, i).size(), 30u) << int(i);
        EXPECT_EQ(read("T.DAT"), names);
        close();
    }
}

// A change that the caller protected with its own log keeps that one log; a part of it that
// fails is taken back alone, and the rest of the change stays to be committed or rolled back.
TEST_F(RecordWritingTest, APartOfAProtectedChangeThatFailsIsTakenBackAlone) {
    openNamed(10);
    for (uint8_t i = 0; i <= 2; ++i) ASSERT_TRUE(IndexReady(1, i, false));
    ASSERT_EQ(BeginTransLog(1), 0);
    EXPECT_EQ(rename(2, "Zwei"), 0);
    std::filesystem::resize_file(dir_ / "NAMEN.IND", 200);
    EXPECT_NE(remove(5), 0);
    EXPECT_EQ(t().inProtectedChange, 1);
    EXPECT_EQ(t().recordCount, 10);
    EXPECT_EQ(nameOf(2), "Zwei");
    EXPECT_EQ(nameOf(5), "Name 5");
    // The log holds the count and the rename's one entry.
    EXPECT_EQ(read("T.TRA").size(), 4u + (4 + t().recordSize));
    EXPECT_EQ(EndTransLog(1), 0);
    close();
    reopen();
    EXPECT_EQ(nameOf(2), "Zwei");
    EXPECT_EQ(nameOf(5), "Name 5");
    for (uint8_t i = 0; i <= 1; ++i) EXPECT_EQ(IndexOrder(1, i).size(), 10u) << int(i);
}

// Every record the change overwrites has its old image in the log before it is written,
// and every write of an update or a delete happens while the log holds the change.
TEST_F(RecordWritingTest, EveryWriteOfAnUpdateOrADeleteHappensWhileTheLogHoldsIt) {
    openNamed(12);
    for (uint8_t i = 0; i <= 2; ++i) ASSERT_TRUE(IndexReady(1, i, false));
    static std::filesystem::path* log = nullptr;
    static int outside = 0;
    static int writes = 0;
    std::filesystem::path path = dir_ / "T.TRA";
    log = &path;
    outside = writes = 0;
    StorageHookSet hooks = StorageHooks;
    hooks.LowWrittenHook = [](LowFile& file) {
        if (file.path.extension() == ".TRA") return;
        ++writes;
        std::error_code error;
        if (std::filesystem::file_size(*log, error) < 4 || error) ++outside;
    };
    InstallStorageHooks(hooks);
    EXPECT_EQ(rename(4, "Vier"), 0);
    EXPECT_EQ(remove(2), 0);
    EXPECT_EQ(remove(t().recordCount), 0);
    hooks.LowWrittenHook = nullptr;
    InstallStorageHooks(hooks);
    EXPECT_GT(writes, 6);
    EXPECT_EQ(outside, 0);
    // Nothing stays in the log once the changes are done.
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
    close();
    EXPECT_FALSE(exists("T.TRA"));
}

TEST_F(RecordWritingTest, KeysOnlyTablesLiveInTheirIndex) {
    // Every field is part of the ID key; the stored count is negative.
    TableLayout layout = numberedTable(0);
    SetKeyPart(layout.idKey.data(), 1, KeyPart{2, 21, kFieldS});
    SetKeyPart(layout.idKey.data(), 2, KeyPart{3, 2, kFieldI});
    layout.count = -1;
    openTable(layout);
    for (const char* name : {"Erster", "Zweiter", "Dritter"}) {
        fill(name, 7);
        AssignAutoNumber(1);
        ASSERT_EQ(AppendRecord(1, true, 0), 0);
    }
    EXPECT_EQ(t().recordCount, -1);
    EXPECT_EQ(IndexRecordCount(*t().indexes[1]), 6u);  // two per append
    const auto walk = [&]() {
        std::vector<std::string> names;
        uint16_t status = 0;
        t().currentRecord = static_cast<int32_t>(EndRecNo(1, true, status));
        while (status == 0 && names.size() < 10) {
            RereadCurrentRecord(1);
            std::string text;
            FieldToStr(t(), 2, t().recordBuffer, t().fields.data(), text);
            names.push_back(text);
            t().currentRecord = static_cast<int32_t>(StepRecNo(1, true, status));
        }
        return names;
    };
    EXPECT_EQ(walk(), (std::vector<std::string>{"Erster", "Zweiter", "Dritter"}));
    // The second one goes; the table stands on the one after it.
    uint16_t status = 0;
    t().currentRecord = static_cast<int32_t>(EndRecNo(1, true, status));
    t().currentRecord = static_cast<int32_t>(StepRecNo(1, true, status));
    RereadCurrentRecord(1);
    EXPECT_EQ(DeleteRecord(1, true, true, 0), 0);
    EXPECT_EQ(DeleteStatus, 0);
    std::string text;
    FieldToStr(t(), 2, t().recordBuffer, t().fields.data(), text);
    EXPECT_EQ(text, "Dritter");
    EXPECT_EQ(walk(), (std::vector<std::string>{"Erster", "Dritter"}));
    // Nothing rebuilds it from records it does not have.
    close();
    reopen();
    ASSERT_TRUE(IndexReady(1, 1, true));
    EXPECT_EQ(walk(), (std::vector<std::string>{"Erster", "Dritter"}));
}

}  // namespace
}  // namespace vortelle::testing
