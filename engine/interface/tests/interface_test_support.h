#pragma once
// A fresh engine in a temporary folder per test, and relations created from field
// descriptions through the creating export.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/include/vortelle.h"
#include "engine/interface/interface_start.h"
#include "engine/interface/table_cursor.h"
#include "engine/interface/tests/field_rows.h"
#include "engine/storage/tests/storage_test_support.h"

namespace vortelle::testing {

using SpecField = FieldRow;

class InterfaceTest : public StorageTest {
protected:
    void SetUp() override {
        StorageTest::SetUp();
        StartEngine();
    }
    void TearDown() override {
        platform::fs::clearFaults();
        RynRltnCloseAll();
        ResetCursors();
        StorageTest::TearDown();
    }

    // Creates the relation in the test's folder and opens it: its handle.
    uint8_t create(const std::string& file, std::vector<SpecField> list) {
        fields_ = std::move(list);
        const std::string path = name(file);
        EXPECT_EQ(RynRltnCreate(path.c_str(), "", 0, static_cast<uint16_t>(fields_.size()),
                                DescribeFieldRow, &fields_, 0),
                  0);
        const int16_t r = RynRltnOpen(path.c_str(), "", 0, 0xFFFF);
        EXPECT_GT(r, 0);
        return static_cast<uint8_t>(r);
    }

    static std::string text(TableHdl t, const char* field) {
        char buffer[300] = {};
        RynTableGetStr(t, field, buffer, 255);
        return buffer;
    }

    // Gives the table's current record the memo text in the memo field, through an edit.
    static void putMemo(TableHdl t, const char* field, const std::string& memo) {
        ASSERT_EQ(RynTableEdit(t), 0);
        ASSERT_EQ(RynTableInitPutMemo(t, field), 0);
        const auto size = static_cast<uint16_t>(memo.size());
        ASSERT_EQ(RynTablePutMemoBlock(memo.data(), size), static_cast<int16_t>(size));
        ASSERT_EQ(RynTableDonePutMemo(t, field), 0);
        ASSERT_EQ(RynTableEditConfirm(t), 0);
    }

    static int16_t lastError() {
        char buffer[100];
        return RynGetLastError(buffer, 80);
    }

private:
    std::vector<SpecField> fields_;
};

}  // namespace vortelle::testing
