#pragma once
// Tables with indexes for the tests of keys, index files and writing: a fixture that opens
// a table written from a layout, user indexes defined as the relation layer defines them,
// and a check that every index holds exactly the keys of the records.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/storage/btrees.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/engine_core.h"
#include "engine/storage/index_files.h"
#include "engine/storage/index_keys.h"
#include "engine/storage/records.h"
#include "engine/storage/table_file.h"
#include "engine/storage/tables.h"
#include "storage_test_support.h"
#include "table_image.h"

namespace vortelle::testing {

// A user index ("<name>.IND") with the given parts, built from the records and listed in
// the table header; its number.
inline uint8_t AddUserIndex(uint8_t slot, const std::string& name,
                            const std::vector<KeyPart>& parts, bool unique = false) {
    TableDesc& t = *TableAt(slot);
    const uint8_t number = static_cast<uint8_t>(t.indexCount + 1);
    uint16_t error = 0;
    InitIndexDesc(t, number, name, error, ".IND");
    for (std::size_t k = 0; k < parts.size(); ++k) {
        SetKeyPart(t.indexes[number]->stored.data(), static_cast<int>(k), parts[k]);
    }
    t.indexes[number]->unique = unique ? 1 : 0;
    RebuildIndex(slot, number, false, DefaultProgress, 0, 0);
    if (BTreeError != 0) return 0;
    t.indexCount = number;
    WriteIndexList(slot);
    return number;
}

// The record numbers of an index in key order.
inline std::vector<uint32_t> IndexOrder(uint8_t slot, uint8_t i) {
    std::vector<uint32_t> order;
    TableDesc& t = *TableAt(slot);
    const KeyBuffer saved = t.keyBuffer;
    for (uint8_t r = IndexFirst(slot, i); r == 0 && order.size() < 1000000;
         r = IndexNext(slot, i)) {
        order.push_back(GetLe32(t.keyBuffer.data()));
    }
    t.keyBuffer = saved;
    return order;
}

// Empty when every ready index of the table holds exactly one key per record, built from
// that record; otherwise what disagrees.
inline std::string IndexesAgreeWithRecords(uint8_t slot) {
    TableDesc& t = *TableAt(slot);
    ReadRecordCount(slot);
    const uint32_t count = static_cast<uint32_t>(std::max(t.recordCount, 0));
    std::vector<uint8_t> record(t.recordSize);
    for (uint8_t i = FirstIndexNumber(t); i <= t.indexCount; ++i) {
        if (!IndexReady(slot, i, false)) return "index " + std::to_string(i) + " not ready";
        const std::vector<uint32_t> order = IndexOrder(slot, i);
        if (order.size() != count) {
            return "index " + std::to_string(i) + " holds " + std::to_string(order.size()) +
                   " keys for " + std::to_string(count) + " records";
        }
        std::vector<bool> seen(count + 1, false);
        for (uint32_t n : order) {
            if (n < 1 || n > count || seen[n]) {
                return "index " + std::to_string(i) + " names record " + std::to_string(n);
            }
            seen[n] = true;
        }
        // Each key must be the one its record gives.
        const KeyBuffer saved = t.keyBuffer;
        for (uint8_t r = IndexFirst(slot, i); r == 0; r = IndexNext(slot, i)) {
            const KeyBuffer found = t.keyBuffer;
            const uint32_t n = GetLe32(found.data());
            KeyBuffer expected{};
            if (ReadRecordInto(slot, n, record.data(), expected, i, kPathPhysical) != 0) {
                return "record " + std::to_string(n) + " unreadable";
            }
            BuildKey(slot, static_cast<int16_t>(i), record.data(), expected, n, nullptr);
            t.keyBuffer = found;
            if (std::memcmp(expected.data(), found.data(), t.indexes[i]->btree->keyLength) != 0) {
                t.keyBuffer = saved;
                return "index " + std::to_string(i) + " has a stale key for record " +
                       std::to_string(n);
            }
        }
        t.keyBuffer = saved;
    }
    return {};
}

class IndexedTableTest : public StorageTest {
protected:
    void SetUp() override {
        StorageTest::SetUp();
        NetDirectory = dir_.string() + "/";
    }
    void openTable(const TableLayout& layout, const char* file = "T.DAT",
                   uint16_t rights = kRightsAll) {
        write(file, tableFile(layout));
        reopen(file, layout.code, layout.key, rights);
    }
    // Opens the table file as it is on disk.
    void reopen(const char* file = "T.DAT", const std::string& code = "", uint32_t key = 0,
                uint16_t rights = kRightsAll) {
        ASSERT_EQ(OpenTable(1, rights, name(file), code, key, 0), 0) << LastErrorText;
        OpenTableCount = 1;
    }
    void close() {
        CloseTable(1);
        OpenTableCount = 0;
    }
    TableDesc& t() { return *OpenTables[1]; }
    bool exists(const std::string& file) const { return std::filesystem::exists(dir_ / file); }
};

}  // namespace vortelle::testing
