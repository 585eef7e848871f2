// The function and host-command tables: contents, order and lookups.

#include <gtest/gtest.h>

#include <map>

#include "engine/formula/function_tables.h"
#include "engine/storage/uppercas.h"

namespace vortelle {
namespace {

// Checks the function and host-command tables from both directions: by entry number and count, and
// by name or class and code. Entries are numbered from 1, and the ordering test walks them in
// pairs because names must rise strictly under CollateCompare. The lookup tests then go from a
// typed name to the emitted bytes, and the last one goes back from class and code to a name.
TEST(FunctionTablesTest, ClassesHoldTheirEntries) {
    const std::map<uint8_t, int16_t> counts = {{0x00, 51}, {0xC8, 10}, {0xC9, 32}, {0xCA, 18},
                                               {0xCB, 66}, {0xCC, 9},  {0xCD, 8},  {0xCE, 8},
                                               {0xCF, 63}, {0xD1, 2}};
    int total = 0;
    for (const auto& [tokenClass, count] : counts) {
        EXPECT_EQ(CountFunctionsOfClass(tokenClass), count) << int(tokenClass);
        total += count;
    }
    // The expected counts add up to 267, so an entry in a class missing from the map makes this
    // total differ from kFunctionCount.
    EXPECT_EQ(total, kFunctionCount);
    int dc = 0, dd = 0;
    for (int n = 1; n <= kHostCommandCount; ++n) {
        dc += HostCommandTableEntry(n).tokenClass == 0xDC ? 1 : 0;
        dd += HostCommandTableEntry(n).tokenClass == 0xDD ? 1 : 0;
    }
    EXPECT_EQ(dc, 53);
    EXPECT_EQ(dd, 10);
}

TEST(FunctionTablesTest, BothTablesAreStrictlyOrderedAndEveryNameIsFound) {
    for (int n = 1; n <= kFunctionCount; ++n) {
        const FunctionEntry& e = FunctionTableEntry(n);
        EXPECT_LE(e.name.size(), kFunctionNameMax);
        if (n > 1) {
            // Strictly less also rules out two entries that collate as equal.
            EXPECT_LT(CollateCompare(FunctionTableEntry(n - 1).name, e.name), 0) << e.name;
        }
        // Compares addresses, so the search must return the table's own entry and not a copy or a
        // neighbour.
        EXPECT_EQ(FindFunction(e.name), &e) << e.name;
    }
    for (int n = 1; n <= kHostCommandCount; ++n) {
        const FunctionEntry& e = HostCommandTableEntry(n);
        EXPECT_LE(e.name.size(), kHostCommandNameMax);
        if (n > 1) {
            EXPECT_LT(CollateCompare(HostCommandTableEntry(n - 1).name, e.name), 0) << e.name;
        }
        EXPECT_EQ(FindHostCommand(e.name), &e) << e.name;
    }
}

TEST(FunctionTablesTest, NamesAreFoundRegardlessOfCaseAndAccents) {
    int at = 0;
    for (int n = 1; n <= kFunctionCount; ++n) {
        if (FunctionTableEntry(n).code == 0x88 && FunctionTableEntry(n).tokenClass == 0) at = n;
    }
    // Stays 0 if no entry matches; a value above 1 also makes at - 1 a valid entry number below.
    ASSERT_GT(at, 1);
    EXPECT_EQ(FunctionTableEntry(at - 1).name, "ACCESS");
    EXPECT_EQ(FunctionTableEntry(at + 1).name, "ALLES");
    for (const char* typed : {"\x84hnlich", "\x84HNLICH", "\x8Ehnlich"}) {
        TokenOutput out;
        EXPECT_TRUE(LookupFunction(typed, out)) << typed;
        EXPECT_EQ(out.bytes, "\x88") << typed;
    }
    // The collating compare lets the accent break the tie: without the umlaut the word is
    // another one.
    TokenOutput none;
    EXPECT_FALSE(LookupFunction("AHNLICH", none));
    TokenOutput out;
    EXPECT_TRUE(LookupHostCommand("master-pa\xE1wort", out));
    EXPECT_EQ(out.bytes, "\xDC\x3C");
}

TEST(FunctionTablesTest, LookupsEmitClassAndCode) {
    const struct {
        const char* name;
        const char* bytes;
        // The length is given because the bytes of DEFAULT contain zeros, at which a plain C
        // string would end.
        std::size_t size;
    } cases[] = {{"UND", "\x2C", 1},       {"AND", "\x2C", 1},       {"DEFAULT", "\xE2\0\0", 3},
                 {"monat", "\xC8\x02", 2}, {"TODAY", "\xCF\x21", 2}, {"ITALIC", "\xD1\x02", 2}};
    for (const auto& c : cases) {
        TokenOutput out;
        EXPECT_TRUE(LookupFunction(c.name, out)) << c.name;
        EXPECT_EQ(out.bytes, std::string(c.bytes, c.size)) << c.name;
    }
    // A name longer than any function name can still be a host command.
    TokenOutput out;
    EXPECT_FALSE(LookupFunction("ANFANGDERTABELLE", out));
    EXPECT_TRUE(LookupHostCommand("AnfangDerTabelle", out));
    EXPECT_EQ(out.bytes, "\xDC\x01");
    EXPECT_FALSE(LookupHostCommand("NOWHERE", out));
}

TEST(FunctionTablesTest, ReverseLookupsGiveTheFirstSynonym) {
    // AND and UND both emit 0x2C; the reverse search gives AND, which sorts first.
    EXPECT_EQ(FunctionByCode(0, 0x2C)->name, "AND");
    EXPECT_EQ(FunctionByCode(0, 0x5C)->name, "ODER");
    EXPECT_EQ(FunctionByCode(0, 0x7E)->name, "NICHT");
    EXPECT_EQ(FunctionByCode(0xC8, 0x02)->name, "MONAT");
    EXPECT_EQ(FunctionByCode(0xCF, 0x18), nullptr);
    EXPECT_EQ(HostCommandByCode(0xDC, 0x09)->name, "DRUCKEN");
    EXPECT_EQ(FunctionNameOfClass(0xD1, 2), "ITALIC");
    // Class 0xD1 has two entries, so 3 and 0 fall just outside it and give an empty name.
    EXPECT_EQ(FunctionNameOfClass(0xD1, 3), "");
    EXPECT_EQ(FunctionNameOfClass(0xD1, 0), "");
}

}  // namespace
}  // namespace vortelle
