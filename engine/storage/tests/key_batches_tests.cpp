// Appending records in one batch: the balanced key order, every index agreeing with the
// records afterwards, keys-only tables, and what another station finds when the appending
// station dies in the middle.

#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "engine/storage/engine_core.h"
#include "engine/storage/field_values.h"
#include "engine/storage/index_files.h"
#include "engine/storage/index_keys.h"
#include "engine/storage/key_batches.h"
#include "engine/storage/records.h"
#include "engine/storage/tables.h"
#include "indexed_table.h"
#include "platform/fs/fault_injection.h"
#include "station.h"
#include "table_image.h"

namespace vortelle::testing {
namespace {

constexpr int kBatchBase = 30;

TEST(BalancedKeyOrder, HoldsBackAPageAndPutsItInNewestFirst) {
    const struct {
        std::size_t count, c;
        std::vector<std::size_t> order;
    } cases[] = {
        {0, 2, {}},
        {2, 2, {0, 1}},
        {4, 2, {0, 1, 3, 2}},
        {10, 2, {0, 1, 4, 5, 6, 3, 2, 9, 8, 7}},
        {12, 3, {0, 1, 2, 6, 7, 8, 9, 5, 4, 3, 11, 10}},
    };
    for (const auto& c : cases) {
        std::vector<std::size_t> order;
        EXPECT_TRUE(ForEachInBalancedOrder(c.count, c.c, [&](std::size_t k) {
            order.push_back(k);
            return true;
        }));
        EXPECT_EQ(order, c.order) << c.count << " " << c.c;
    }
    // A refused insert ends the walk.
    std::size_t calls = 0;
    EXPECT_FALSE(ForEachInBalancedOrder(10, 2, [&](std::size_t) { return ++calls < 5; }));
    EXPECT_EQ(calls, 5u);
}

// Appends count records "<prefix>k" (value k) with their keys for every index; the
// commit's result.
uint16_t appendBatch(uint8_t slot, const std::string& prefix, int count) {
    TableDesc& t = *TableAt(slot);
    BulkAppend batch(slot);
    const uint32_t first = batch.nextRecord();
    KeyBuffer key;
    for (int k = 1; k <= count; ++k) {
        ClearRecordBuffer(slot);
        std::string text = std::to_string(first + static_cast<uint32_t>(k) - 1);
        StrToField(t, 1, t.recordBuffer, t.fields.data(), text);
        text = prefix + std::to_string(k);
        StrToField(t, 2, t.recordBuffer, t.fields.data(), text);
        text = std::to_string(k);
        StrToField(t, 3, t.recordBuffer, t.fields.data(), text);
        for (uint8_t i = FirstIndexNumber(t); i <= t.indexCount; ++i) {
            BuildKey(slot, static_cast<int16_t>(i), t.recordBuffer, key, batch.nextRecord(),
                     nullptr);
            batch.addKey(i, key.data());
        }
        batch.addRecord(t.recordBuffer);
    }
    return batch.commit();
}

class KeyBatchTest : public IndexedTableTest {
protected:
    void SetUp() override {
        IndexedTableTest::SetUp();
        openTable(numberedTable(kBatchBase));
        ASSERT_EQ(AddUserIndex(1, "NAMEN", {{2, 21, kFieldS}}), 2);
    }
};

TEST_F(KeyBatchTest, ABatchLeavesEveryIndexAgreeingWithTheRecords) {
    ASSERT_EQ(appendBatch(1, "Neu ", 700), 0);
    EXPECT_EQ(t().recordCount, kBatchBase + 700);
    EXPECT_EQ(IndexesAgreeWithRecords(1), "");
    // A second batch continues the numbering; the table reads the same after a reopen.
    ASSERT_EQ(appendBatch(1, "Mehr ", 5), 0);
    close();
    reopen();
    LastErrorNumber = 0;
    for (uint8_t i = 0; i <= 2; ++i) ASSERT_TRUE(IndexReady(1, i, true)) << int{i};
    EXPECT_EQ(LastErrorNumber, 0) << LastErrorText;  // no index had to be rebuilt
    EXPECT_EQ(t().recordCount, kBatchBase + 705);
    EXPECT_EQ(IndexesAgreeWithRecords(1), "");
    ASSERT_EQ(ReadRecord(1, kBatchBase + 702), 0);
    std::string name;
    FieldToStr(t(), 2, t().recordBuffer, t().fields.data(), name);
    EXPECT_EQ(name, "Mehr 2");
    // The name index walks the new names in order.
    const std::vector<uint32_t> order = IndexOrder(1, 2);
    ASSERT_EQ(order.size(), 735u);
    EXPECT_EQ(order.front(), static_cast<uint32_t>(kBatchBase + 701));  // "Mehr 1"
}

TEST_F(KeyBatchTest, AnIndexThatCannotLoadStopsTheBatchBeforeAnyChange) {
    CloseIndex(1, 2, false);
    t().indexes[2]->failed = 1;
    EXPECT_EQ(appendBatch(1, "Neu ", 10), kErrIndexLoad);
    t().indexes[2]->failed = 0;
    EXPECT_EQ(t().recordCount, kBatchBase);
    EXPECT_EQ(IndexesAgreeWithRecords(1), "");
}

// Each write of the table file fails in turn (a full disk): a batch that answers success
// is in the table for the next opener; one that fails left it as it was.
TEST_F(KeyBatchTest, AFailedWriteOfTheTableIsNeverAnsweredAsSuccess) {
    int32_t expected = kBatchBase;
    for (int skip = 0;; ++skip) {
        SCOPED_TRACE(skip);
        ASSERT_LT(skip, 40);
        uint16_t result = 0;
        {
            platform::fs::FaultScope faults;
            platform::fs::injectFault(platform::fs::FsOp::Write, platform::fs::kErrorDiskFull, 1,
                                      "T.DAT", skip);
            result = appendBatch(1, "Neu ", 5);
        }
        if (result == 0) expected += 5;
        close();
        reopen();
        EXPECT_EQ(t().recordCount, expected);
        for (uint8_t i = 0; i <= 2; ++i) ASSERT_TRUE(IndexReady(1, i, true)) << int{i};
        EXPECT_EQ(IndexesAgreeWithRecords(1), "");
        if (result == 0 && skip > 8) break;
    }
}

TEST_F(KeyBatchTest, AKeysOnlyTableHoldsItsRecordsInItsIndex) {
    // An emptied table becomes keys-only: its records live in the ID index.
    ReadRecord(1, 1);
    std::vector<uint8_t> first(t().recordBuffer, t().recordBuffer + t().recordSize);
    close();
    for (const char* file : {"T.ID", "T.INR"}) std::filesystem::remove(dir_ / file);
    openTable(numberedTable(0));
    {
        BulkAppend batch(1, true);
        ASSERT_TRUE(batch.keysOnly());
        KeyBuffer key;
        for (uint32_t n = 1; n <= 3; ++n) {
            PutLe32(first.data(), n);  // the auto number
            BuildKey(1, 1, first.data(), key, n, nullptr);
            batch.addKey(1, key.data());
            batch.addKeysOnlyRecord();
        }
        ASSERT_EQ(batch.commit(), 0);
    }
    EXPECT_EQ(t().recordCount, -1);
    EXPECT_EQ(IndexRecordCount(*t().indexes[1]), 3u);
    close();
    reopen();
    EXPECT_EQ(t().recordCount, -1);
    EXPECT_EQ(IndexOrder(1, 1), (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(IndexRecordCount(*t().indexes[1]), 3u);
}

// ---- Two stations -----------------------------------------------------------------------

std::string runBatches(const std::filesystem::path& dir, const std::string& line) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb == "open") {
        const int16_t error = OpenTable(1, kRightsAll, (dir / "T.DAT").string(), "", 0, 0);
        if (error == 0) OpenTableCount = 1;
        return std::to_string(error);
    }
    if (TableAt(1) == nullptr) return "not open";
    if (verb == "bulk") {
        // Appends count records; with a skip the index file named fails its write after
        // that many writes.
        int count = 0, skip = -1;
        std::string file;
        in >> count >> file >> skip;
        if (skip >= 0) platform::fs::injectFault(platform::fs::FsOp::Write, 5, -1, file, skip);
        return std::to_string(appendBatch(1, "Neu ", count));
    }
    if (verb == "check") {
        // Each index opened again with the count read anew, then whether they agree.
        TableDesc& t = *TableAt(1);
        for (uint8_t i = 0; i <= t.indexCount; ++i) CloseIndex(1, i, false);
        NetLockShared(1);
        ReadRecordCount(1);
        for (uint8_t i = 0; i <= t.indexCount; ++i) IndexReady(1, i, true);
        const std::string agree = IndexesAgreeWithRecords(1);
        NetUnlockShared(1);
        return (agree.empty() ? "agree" : agree) + " " + std::to_string(t.recordCount);
    }
    return "unknown " + verb;
}

class KeyBatchStationsTest : public StorageTest {
protected:
    void SetUp() override {
        StorageTest::SetUp();
        write("T.DAT", tableFile(numberedTable(kBatchBase)));
        NetDirectory = dir_.string() + "/";
        ASSERT_EQ(OpenTable(1, kRightsAll, name("T.DAT"), "", 0, 0), 0);
        OpenTableCount = 1;
        ASSERT_EQ(AddUserIndex(1, "NAMEN", {{2, 21, kFieldS}}), 2);
        ASSERT_TRUE(IndexReady(1, 0, false));
        ASSERT_TRUE(IndexReady(1, 1, false));
        CloseTable(1);
        OpenTableCount = 0;
        InitStorageUnits();
    }
};

TEST_F(KeyBatchStationsTest, AStationDyingInTheMiddleLeavesTheTableAsItWas) {
    {
        Station a(dir_, 101, runBatches);
        ASSERT_EQ(a.call("open"), "0");
        // The first index's file fails after its marks and a few pages: that index is half
        // written, the others are still to come.  The station dies right there.
        EXPECT_EQ(a.call("bulk 600 T.INR 10"), "4");
        a.kill();
    }
    Station b(dir_, 102, runBatches);
    ASSERT_EQ(b.call("open"), "0");
    EXPECT_EQ(b.call("check"), "agree " + std::to_string(kBatchBase));
    // A whole batch of one station is seen by the next.
    EXPECT_EQ(b.call("bulk 600 - -1"), "0");
    Station c(dir_, 103, runBatches);
    ASSERT_EQ(c.call("open"), "0");
    EXPECT_EQ(c.call("check"), "agree " + std::to_string(kBatchBase + 600));
}

}  // namespace
}  // namespace vortelle::testing
