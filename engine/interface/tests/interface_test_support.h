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
#include "engine/storage/tests/storage_test_support.h"

namespace vortelle::testing {

struct SpecField {
    const char* name;
    uint16_t type;
    uint16_t length;  // S: length, F: decimals
    const char* typeText = nullptr;
    const char* formula = nullptr;
    uint8_t attributes = 0;
};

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
                                fieldProc, &fields_, 0),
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

    static int16_t lastError() {
        char buffer[100];
        return RynGetLastError(buffer, 80);
    }

private:
    static void fieldProc(uint16_t n, FieldSpec* def, void* user) {
        const SpecField& f = static_cast<const std::vector<SpecField>*>(user)->at(n - 1u);
        std::strncpy(def->Name, f.name, sizeof def->Name - 1);
        def->Type = f.type;
        def->Attributes = f.attributes;
        if (f.typeText != nullptr) std::strncpy(def->TypeText, f.typeText, sizeof def->TypeText - 1);
        if (f.formula != nullptr) std::strncpy(def->Formula, f.formula, sizeof def->Formula - 1);
        if (f.type == 9) {
            def->Size.AutoStart = 1;
        } else {
            def->Size.Length = f.length;
        }
    }

    std::vector<SpecField> fields_;
};

}  // namespace vortelle::testing
