// Reading records, positioning, writing a record and the transaction log of one station.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <unordered_map>
#include <vector>

#include "engine/storage/engine_core.h"
#include "engine/storage/field_values.h"
#include "engine/storage/net_logs.h"
#include "engine/storage/record_writing.h"
#include "engine/storage/records.h"
#include "engine/storage/state_stack.h"
#include "engine/storage/table_file.h"
#include "engine/storage/table_marks.h"
#include "engine/storage/tables.h"
#include "platform/fs/fault_injection.h"
#include "platform/fs/win_error.h"
#include "storage_test_support.h"
#include "table_image.h"

namespace vortelle::testing {
namespace {

class RecordsTest : public StorageTest {
protected:
    void openTable(const TableLayout& layout, uint16_t rights = kRightsAll,
                   const char* file = "T.DAT") {
        write(file, tableFile(layout));
        ASSERT_EQ(OpenTable(1, rights, name(file), layout.code, layout.key, 0), 0) << LastErrorText;
        OpenTableCount = 1;
    }
    TableDesc& t() { return *OpenTables[1]; }
    int32_t number() {  // the N field of the record buffer
        int32_t v = 0;
        std::memcpy(&v, t().recordBuffer, 4);
        return v;
    }
    // Walks the table from EndRecNo(first) with StepRecNo and collects the record numbers.
    std::vector<uint32_t> walk(bool forward) {
        std::vector<uint32_t> seen;
        uint16_t status = 0;
        uint32_t n = EndRecNo(1, forward, status);
        while (status == 0 && seen.size() < 100) {
            seen.push_back(n);
            t().currentRecord = static_cast<int32_t>(n);
            n = StepRecNo(1, forward, status);
        }
        return seen;
    }
};

TEST_F(RecordsTest, ReadsThroughTheCacheRoundRobin) {
    TableLayout layout;
    layout.fields = {{"N", kFieldN, 4, 8}};
    for (int i = 0; i < 39; ++i) layout.fields.push_back({"G", kFieldS, 250, 20});
    layout.fields.push_back({"H", kFieldS, 246, 20});
    for (int n = 1; n <= 5; ++n) layout.records.push_back(i32(n));
    ASSERT_EQ(layout.recordSize(), 10000);
    openTable(layout);
    EXPECT_EQ(t().cacheSize, 3);
    for (uint32_t n : {1u, 2u, 3u, 4u}) ASSERT_EQ(ReadRecord(1, n), 0);
    EXPECT_EQ(t().cacheNumbers, (std::vector<uint32_t>{4, 2, 3}));
    ASSERT_EQ(ReadRecord(1, 2), 0);  // a hit changes nothing
    ASSERT_EQ(ReadRecord(1, 5), 0);
    EXPECT_EQ(t().cacheNumbers, (std::vector<uint32_t>{4, 5, 3}));
    EXPECT_EQ(number(), 5);
    // A cached record is served without the file.
    std::filesystem::resize_file(dir_ / "T.DAT", t().headerSize);
    ASSERT_EQ(ReadRecord(1, 4), 0);
    EXPECT_EQ(number(), 4);
    ClearRecordCache(1);
    EXPECT_EQ(ReadRecord(1, 4), 2);
}

TEST_F(RecordsTest, EmptyRecordsAndReadsPastTheEnd) {
    openTable(numberedTable(3));
    ASSERT_EQ(ReadRecord(1, 2), 0);
    EXPECT_EQ(number(), 2);
    EXPECT_EQ(ReadRecord(1, 0), 0);
    EXPECT_EQ(number(), 0);
    EXPECT_EQ(ReadRecord(1, 4), 2);
    EXPECT_EQ(LastErrorNumber, -2);
    EXPECT_EQ(LastErrorText.substr(0, 16), "Lesefehler: T.DA");
    EXPECT_EQ(number(), 0);
    EXPECT_EQ(ReadRecord(1, 3), 0);  // the table reopens after the failed read
    EXPECT_EQ(number(), 3);
    RecordReadSwitch = 0;
    EXPECT_EQ(ReadRecord(1, 1), 0);
    EXPECT_EQ(number(), 0);
    RecordReadSwitch = 1;
    t().currentRecord = 1;
    EXPECT_EQ(RereadCurrentRecord(1), 0);
    EXPECT_EQ(number(), 1);
}

TEST_F(RecordsTest, ScrambledRecordsReadPlain) {
    TableLayout layout = numberedTable(2);
    layout.key = 0xC0FFEE;
    openTable(layout);
    ASSERT_EQ(ReadRecord(1, 2), 0);
    EXPECT_EQ(number(), 2);
    ValueBuffer v{};
    uint16_t type = 0;
    EXPECT_EQ(GetFieldOperand(3, 1, 2, v, type), 0);
    EXPECT_EQ(type, kValueText);
    EXPECT_EQ(ValueText(v), "Name 2");
    EXPECT_EQ(GetFieldOperand(0, 1, 3, v, type), -1);  // check mode, not from a key
    EXPECT_EQ(ValueReal(v), 20);
    EXPECT_EQ(GetFieldOperand(3, 1, 9, v, type), kErrNotDataField);
}

TEST_F(RecordsTest, AWalkInRecordOrderReadsAheadIntoTheCache) {
    TableLayout layout = numberedTable(40);
    layout.key = 0xC0FFEE;
    openTable(layout);
    const auto cached = [&](uint32_t n) { return t().cacheEntries.contains(n); };
    // Lookups out of order read one record each.
    ASSERT_EQ(ReadRecord(1, 20), 0);
    ASSERT_EQ(ReadRecord(1, 5), 0);
    EXPECT_FALSE(cached(21) || cached(6));
    // The next record in order brings the following ones with it, unscrambled one by one;
    // an image this station holds in the cache is kept.
    std::vector<uint8_t> own(t().recordSize, 0);
    own[0] = 99;
    RecordCachePut(1, 8, own.data());
    ASSERT_EQ(ReadRecord(1, 6), 0);
    EXPECT_TRUE(cached(7) && cached(9) && cached(12));
    for (uint32_t n = 6; n <= 12; ++n) {
        ASSERT_EQ(ReadRecord(1, n), 0);
        EXPECT_EQ(number(), n == 8 ? 99 : static_cast<int32_t>(n));
    }
    // A file shorter than its record count: what is there is read, the rest is a read error.
    ClearRecordCache(1);
    std::filesystem::resize_file(dir_ / "T.DAT", t().headerSize + 30 * t().recordSize);
    ValueBuffer v{};
    uint16_t type = 0;
    for (uint32_t n = 1; n <= 30; ++n) {
        ASSERT_EQ(ReadRecord(1, n), 0) << n;
        t().currentRecord = static_cast<int32_t>(n);
        EXPECT_EQ(GetFieldOperand(3, 1, 2, v, type), 0);
        EXPECT_EQ(ValueText(v), "Name " + std::to_string(n));
    }
    EXPECT_EQ(ReadRecord(1, 31), 2);
}

// Walks read the records the read-ahead brought in from the entries it put them into; an
// image put into the cache afterwards (as an update does), a record read out of order and
// the wrap of the entries in between change nothing of what each read returns.
TEST_F(RecordsTest, WalksReadEveryRecordOnceMoreAfterChangesInTheCache) {
    openTable(numberedTable(2500));
    ASSERT_GT(t().cacheSize, 100);
    ASSERT_LT(t().cacheSize, 1250);  // the walks wrap the entries
    std::vector<uint8_t> own(t().recordSize, 0);
    std::unordered_map<uint32_t, int32_t> expected;
    for (int round = 0; round < 3; ++round) {
        for (uint32_t n = 1; n <= 2500; ++n) {
            ASSERT_EQ(ReadRecord(1, n), 0);
            const auto changed = expected.find(n);
            ASSERT_EQ(number(),
                      changed != expected.end() ? changed->second : static_cast<int32_t>(n))
                << round << " " << n;
            if (n % 97 == static_cast<uint32_t>(round)) {
                const int32_t value = 100000 * (round + 1) + static_cast<int32_t>(n);
                std::memcpy(own.data(), &value, 4);
                RecordCachePut(1, n, own.data());  // the image this station now holds
                expected[n] = value;
                ASSERT_EQ(ReadRecord(1, n), 0);
                EXPECT_EQ(number(), value);
            }
            if (n % 101 == 0) {  // out of order, behind and ahead
                const uint32_t m = (n / 101) % 2 == 0 ? n / 2 + 1 : std::min(n + 300, 2500u);
                ASSERT_EQ(ReadRecord(1, m), 0);
                const auto other = expected.find(m);
                EXPECT_EQ(number(),
                          other != expected.end() ? other->second : static_cast<int32_t>(m));
            }
        }
        // What was changed only in the cache is read from the file again once the cache is
        // cleared.
        ClearRecordCache(1);
        expected.clear();
    }
}

TEST_F(RecordsTest, PhysicalOrderWithinARange) {
    openTable(numberedTable(6));
    EXPECT_EQ(walk(true), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(walk(false), (std::vector<uint32_t>{6, 5, 4, 3, 2, 1}));
    SetRangeLow(1, " 3");
    SetRangeHigh(1, "5");
    EXPECT_EQ(walk(true), (std::vector<uint32_t>{3, 4, 5}));
    // In physical order a range limits forward walks only.
    EXPECT_EQ(walk(false), (std::vector<uint32_t>{6, 5, 4, 3, 2, 1}));
    SetRangeLow(1, "9");
    EXPECT_TRUE(walk(true).empty());
    SetRangeHigh(1, "99");
    SetRangeLow(1, "5");
    EXPECT_EQ(walk(true), (std::vector<uint32_t>{5, 6}));
    SetCurrentTable(1);
    SetRangeLow(1, "4");
    ExtendRangeLow("7");  // "4,7": the record number 4
    EXPECT_EQ(walk(true), (std::vector<uint32_t>{4, 5, 6}));
}

TEST_F(RecordsTest, MarkOrderAndAccessPaths) {
    openTable(numberedTable(9));
    for (uint32_t n : {7u, 2u, 5u}) TableMarkAdd(1, n);
    SetRangeLow(1, "3");
    SelectAccessPath(1, "markierung");
    EXPECT_EQ(t().accessPath, kPathMarks);
    EXPECT_EQ(t().rangeLow, nullptr);  // the range is dropped
    EXPECT_EQ(walk(true), (std::vector<uint32_t>{7, 2, 5}));
    EXPECT_EQ(walk(false), (std::vector<uint32_t>{5, 2, 7}));
    SetRangeLow(1, "3");
    SelectAccessPath(1, "T.XYZ");  // no such index: the path stays, the range goes
    EXPECT_EQ(t().accessPath, kPathMarks);
    EXPECT_EQ(t().rangeLow, nullptr);
    SelectAccessPath(1, "T.ID");
    EXPECT_EQ(t().accessPath, kPathIndex);
    EXPECT_EQ(t().currentIndex, 1);
    SelectAccessPath(1, "Nummer");
    EXPECT_EQ(t().accessPath, kPathPhysical);
    uint16_t status = 0;
    TableMarksClear(1);
    SelectAccessPath(1, "Markierung");
    EndRecNo(1, true, status);
    EXPECT_EQ(status, 1);
}

TEST_F(RecordsTest, KeysOnlyTablesWalkThroughIndexOne) {
    TableLayout layout = numberedTable(0);
    layout.count = -4;
    openTable(layout);
    EXPECT_EQ(t().negativeCount, 1);
    uint16_t status = 0;
    EndRecNo(1, true, status);
    EXPECT_EQ(t().accessPath, kPathIndex);
    EXPECT_EQ(t().currentIndex, 1);
    EXPECT_EQ(status, 1);  // its index cannot be read here
}

TEST_F(RecordsTest, TablePositionsNestOnTheStateStack) {
    openTable(numberedTable(4));
    t().currentRecord = 2;
    ReadRecord(1, 2);
    t().keyBuffer[7] = 9;
    const std::size_t depth = StackDepth();
    SaveTablePosition(1);
    t().currentRecord = 4;
    ReadRecord(1, 4);
    t().accessPath = kPathMarks;
    t().keyBuffer[7] = 1;
    SaveTablePosition(1);
    t().currentRecord = 1;
    RestoreTablePosition(1);
    EXPECT_EQ(t().currentRecord, 4);
    RestoreTablePosition(1);
    EXPECT_EQ(t().currentRecord, 2);
    EXPECT_EQ(number(), 2);
    EXPECT_EQ(t().accessPath, kPathPhysical);
    EXPECT_EQ(t().keyBuffer[7], 9);
    EXPECT_EQ(StackDepth(), depth);
    SaveKeyBuffer(1);
    t().keyBuffer[7] = 3;
    RestoreKeyBuffer(1);
    EXPECT_EQ(t().keyBuffer[7], 9);
}

TEST_F(RecordsTest, WritingARecordUpdatesFileAndCache) {
    TableLayout layout = numberedTable(2);
    layout.key = 77;
    openTable(layout);
    ASSERT_EQ(ReadRecord(1, 2), 0);
    t().recordBuffer[4 + 1] = 'X';
    EXPECT_EQ(WriteRecordAt(1, 2), 0);
    EXPECT_EQ(WriteRecordAt(1, 4), kErrOutOfMemory);
    ClearRecordCache(1);
    ReadRecord(1, 1);
    ASSERT_EQ(ReadRecord(1, 2), 0);
    EXPECT_EQ(t().recordBuffer[5], 'X');
    EXPECT_EQ(WriteRecordAt(1, 3), 0);  // an append position
}

// ---- Transaction log -------------------------------------------------------------------

class TransLogTest : public RecordsTest {
protected:
    void SetUp() override {
        RecordsTest::SetUp();
        openTable(numberedTable(8));
        original_ = read("T.DAT");
    }
    void change(uint32_t n, char c) {
        ReadRecord(1, n);
        t().recordBuffer[5] = c;
        ASSERT_EQ(WriteRecordAt(1, n), 0);
    }
    void append(char c) {
        ClearRecordBuffer(1);
        t().recordBuffer[5] = c;
        ASSERT_EQ(WriteRecordAt(1, static_cast<uint32_t>(t().recordCount) + 1), 0);
        ++t().recordCount;
        WriteRecordCount(1);
    }
    std::string original_;
};

TEST_F(TransLogTest, RollbackRestoresTheOldBytesAndCount) {
    int cacheCleared = 0;
    static int* counter = nullptr;
    counter = &cacheCleared;
    StorageHookSet hooks = StorageHooks;
    hooks.AfterRollbackCacheHook = [](uint8_t slot) {
        ++*counter;
        ClearRecordCache(slot);
    };
    InstallStorageHooks(hooks);
    ASSERT_EQ(BeginTransLog(1), 0);
    EXPECT_TRUE(std::filesystem::exists(dir_ / "T.TRA"));
    change(3, 'a');
    change(7, 'b');
    change(3, 'c');
    append('d');
    append('e');
    EXPECT_EQ(read("T.TRA").size(), 4u + 3 * (4 + 27));
    EXPECT_NE(read("T.DAT"), original_);
    EXPECT_EQ(RollbackTransLog(1), 0);
    EXPECT_EQ(t().recordCount, 8);
    EXPECT_EQ(cacheCleared, 1);
    CloseTable(1);  // cuts the appended records
    OpenTableCount = 0;
    EXPECT_EQ(read("T.DAT"), original_);
}

TEST_F(TransLogTest, CommitErasesTheLog) {
    ASSERT_EQ(BeginTransLog(1), 0);
    change(2, 'z');
    EXPECT_EQ(EndTransLog(1), 0);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "T.TRA"));
    EXPECT_EQ(t().inProtectedChange, 0);
    ReadRecord(1, 2);
    EXPECT_EQ(t().recordBuffer[5], 'z');
}

TEST_F(TransLogTest, ALogLeftByACrashIsRolledBackAtTheNextOpen) {
    ASSERT_EQ(BeginTransLog(1), 0);
    change(1, 'q');
    change(8, 'r');
    append('s');
    // The writer dies while it appends the next entry: half an entry stays.
    const std::string log = read("T.TRA");
    write("T.TRA", log + std::string(4 + 10, '\x7F'));
    OpenTables[1].reset();  // no close: the process is gone
    OpenTableCount = 0;
    InitLowFiles();
    ASSERT_EQ(OpenTable(1, kRightsAll, name("T.DAT"), "", 0, 0), 0) << LastErrorText;
    OpenTableCount = 1;
    EXPECT_FALSE(std::filesystem::exists(dir_ / "T.TRA"));
    EXPECT_EQ(t().recordCount, 8);
    CloseTable(1);
    OpenTableCount = 0;
    EXPECT_EQ(read("T.DAT"), original_);
}

// A station opened without write rights that finds a change a writer cut short rolls it
// back as a writing station would, with the table file open for writing for the time.
// Where it cannot write the file its open is refused with the error that asks for a writing
// station, and the log stays for that one.
TEST_F(TransLogTest, AStationWithoutWriteRightsRollsBackALogLeftByACrash) {
    ASSERT_EQ(BeginTransLog(1), 0);
    change(2, 'q');
    change(8, 'r');
    append('s');
    const std::string log = read("T.TRA");
    OpenTables[1].reset();  // no close: the process is gone
    OpenTableCount = 0;
    InitLowFiles();
    const auto records = [&](const std::string& file) {
        return file.substr(0, std::min(file.size(), original_.size()));
    };
    {
        platform::fs::FaultScope faults;
        // The table file opens for reading; its open for writing is refused.
        platform::fs::injectFault(platform::fs::FsOp::Open, platform::fs::kErrorAccessDenied, 1,
                                  "T.DAT", 1);
        EXPECT_EQ(OpenTable(1, 0, name("T.DAT"), "", 0, 0), kErrNeedsWritingStation);
        EXPECT_EQ(LastErrorNumber, -kErrNeedsWritingStation);
        EXPECT_EQ(LastErrorText.substr(0, 58),
                  "Abgebrochene \xC4nderung, erst mit Schreibrecht \xF6" "ffnen: T.DAT");
    }
    EXPECT_EQ(read("T.TRA"), log);
    // A directory the host lists as read-only is not written either.
    ApplyNetParams(0, "", "", "", dir_.string());
    EXPECT_EQ(OpenTable(1, 0, name("T.DAT"), "", 0, 0), kErrNeedsWritingStation);
    EXPECT_EQ(read("T.TRA"), log);
    ApplyNetParams(0, "", "", "", "");
    ASSERT_EQ(OpenTable(1, 0, name("T.DAT"), "", 0, 0), 0) << LastErrorText;
    OpenTableCount = 1;
    EXPECT_EQ(t().fileMode, kModeReadShared);
    EXPECT_EQ(t().recordCount, 8);
    EXPECT_FALSE(TransLogPending(1));
    EXPECT_EQ(records(read("T.DAT")), original_);
    ReadRecord(1, 2);
    EXPECT_NE(t().recordBuffer[5], 'q');
}

TEST_F(TransLogTest, ADamagedLogIsRefusedAndKept) {
    const struct {
        std::string bytes;
        uintmax_t size;  // 0: as written
    } logs[] = {
        {i32(8) + i32(12345) + std::string(27, 'x'), 0},  // an entry that names no record
        {i32(9), 0},                                      // a count past the records in the file
        {i32(-1), 0},                                     // a negative count for a table of records
        {i32(8), uintmax_t{1} << 40},  // a size (a hole) that tells of billions of entries
    };
    for (const auto& log : logs) {
        write("T.TRA", log.bytes);
        if (log.size != 0) {
            std::error_code error;
            std::filesystem::resize_file(dir_ / "T.TRA", log.size, error);
            ASSERT_FALSE(error) << error.message();
        }
        EXPECT_NE(RecoverTransLog(1), 0);
        EXPECT_EQ(LastErrorNumber, -kErrBadFileStructure);
        EXPECT_TRUE(std::filesystem::exists(dir_ / "T.TRA"));
        EXPECT_EQ(read("T.DAT"), original_);
        EXPECT_EQ(t().recordCount, 8);
    }
    CloseTable(1);
    OpenTableCount = 0;
    EXPECT_EQ(OpenTable(1, kRightsAll, name("T.DAT"), "", 0, 0), kErrCannotOpen);
    // A log cut before its count was written holds nothing to undo; the close erases it.
    write("T.TRA", "\x01");
    ASSERT_EQ(OpenTable(1, kRightsAll, name("T.DAT"), "", 0, 0), 0);
    EXPECT_EQ(read("T.DAT"), original_);
    CloseTable(1);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "T.TRA"));
    ASSERT_EQ(OpenTable(1, kRightsAll, name("T.DAT"), "", 0, 0), 0);
    OpenTableCount = 1;
}

TEST_F(TransLogTest, BreakingOffRollsBackEveryProtectedChange) {
    ASSERT_EQ(BeginTransLog(1), 0);
    change(4, 'w');
    RollbackAllTransLogs();
    EXPECT_EQ(t().inProtectedChange, 0);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "T.TRA"));
    CloseTable(1);
    OpenTableCount = 0;
    EXPECT_EQ(read("T.DAT"), original_);
}

// The record cache's slot table against a map.
TEST(RecordSlotMapTest, AgreesWithAMapThroughPutsAndErasures) {
    std::mt19937 random(7);
    RecordSlotMap slots;
    slots.reserve(50);
    std::unordered_map<uint32_t, uint16_t> expected;
    for (int step = 0; step < 20000; ++step) {
        const uint32_t n = 1 + random() % 300;
        if (random() % 3 == 0 || expected.size() >= 50) {
            slots.erase(n);
            expected.erase(n);
        } else {
            const uint16_t entry = static_cast<uint16_t>(random() % 50);
            slots.put(n, entry);
            expected[n] = entry;
        }
        ASSERT_EQ(slots.size(), expected.size());
        const uint32_t probe = 1 + random() % 300;
        const auto found = expected.find(probe);
        ASSERT_EQ(slots.find(probe), found == expected.end() ? -1 : found->second) << probe;
    }
    for (const auto& [n, entry] : expected) EXPECT_EQ(slots.find(n), entry);
    slots.clear();
    EXPECT_FALSE(slots.contains(expected.begin()->first));
    EXPECT_EQ(slots.find(0), -1);
}

}  // namespace
}  // namespace vortelle::testing
