#pragma once
// A fresh engine and formula language per test, tables written into a temporary folder,
// and short ways to tokenize and evaluate formula texts.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "engine/formula/evaluator.h"
#include "engine/formula/formeln.h"
#include "engine/formula/rynvars.h"
#include "engine/formula/tokenizer.h"
#include "engine/storage/engine_hooks.h"
#include "engine/storage/tables.h"
#include "engine/storage/tests/indexed_table.h"
#include "engine/storage/tests/storage_test_support.h"
#include "engine/storage/tests/table_image.h"

namespace vortelle::testing {

// Token bytes written as hex, for readable failures.
inline std::string Hex(const std::string& bytes) {
    std::string out;
    char buffer[4];
    for (unsigned char c : bytes) {
        std::snprintf(buffer, sizeof buffer, "%02X ", c);
        out += buffer;
    }
    if (!out.empty()) out.pop_back();
    return out;
}

inline std::string Bytes(std::initializer_list<int> bytes) {
    std::string out;
    for (int b : bytes) out.push_back(static_cast<char>(b));
    return out;
}

// A table of text fields (11 bytes each) with these names.
inline TableLayout TextFieldTable(std::initializer_list<const char*> names) {
    TableLayout layout;
    for (const char* n : names) layout.fields.emplace_back(n, kFieldS, 11, 10);
    return layout;
}

// The host's window-message and command procedures (the formula language's start installs
// none and the default one).
inline void useWindowProc(HostWindowMessageProcType proc) {
    HostHookSet host = HostHooks;
    host.HostWindowMessageProc = proc;
    InstallHostHooks(host);
}
inline void useExecProc(HostExecProcType proc) {
    HostHookSet host = HostHooks;
    host.HostExecProc = proc;
    InstallHostHooks(host);
}

struct Tokenized {
    std::string tokens;
    uint16_t error = 0;
    uint16_t position = 0;
    uint32_t mask = 0;
};

struct Evaluated {
    int16_t status = 0;
    uint16_t type = 0;
    ValueBuffer value = {};
    uint16_t pos = 0;
    uint16_t depth = 0;

    double real() const { return ValueReal(value); }
    std::string text() const { return ValueText(value); }
};

class FormulaTest : public StorageTest {
protected:
    void SetUp() override {
        StorageTest::SetUp();
        InitFormulaLanguage();
    }
    void TearDown() override {
        InitFormulaLanguage();  // frees the variables of the test
        StorageTest::TearDown();
    }

    // Opens a table into the next slot and makes it the current relation.
    uint8_t openTable(const TableLayout& layout, const std::string& file) {
        write(file, tableFile(layout));
        const uint8_t slot = static_cast<uint8_t>(OpenTableCount + 1);
        EXPECT_EQ(OpenTable(slot, kRightsAll, name(file), layout.code, layout.key, 0), 0)
            << LastErrorText;
        OpenTableCount = slot;
        CurrentTable = slot;
        return slot;
    }

    static Tokenized tokenize(const std::string& text) {
        Tokenized t;
        t.tokens = text;
        ScanFormula(t.tokens, t.position, t.mask, t.error);
        return t;
    }

    static Evaluated evaluate(const std::string& tokens, uint8_t mode = kModeEvaluate) {
        Evaluated e;
        e.pos = 1;
        e.status = Evaluate(tokens, e.pos, mode, e.value, e.type, e.depth);
        return e;
    }

    // Declares variables (the declaration must be valid); the table index of the last one.
    static uint16_t declare(const std::string& text) {
        int position = 1;
        uint16_t error = 0;
        DefineVariables(0, text, position, error, false);
        EXPECT_EQ(error, 0) << text;
        return VariableCount;
    }

    // Tokenizes text (which must be valid) and evaluates it.
    static Evaluated run(const std::string& text, uint8_t mode = kModeEvaluate) {
        const Tokenized t = tokenize(text);
        EXPECT_EQ(t.error, 0) << text << ": " << FormulaError.text;
        return evaluate(t.tokens, mode);
    }
};

}  // namespace vortelle::testing
