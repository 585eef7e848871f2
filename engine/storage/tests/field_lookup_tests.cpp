/*
 * Covers finding a table's fields by number, name or prefix, and keeping a table's list of marked
 * records. The fixture puts one table with six fields into slot 1 and builds the name hash that
 * the lookups by name need. A walk over the marks keeps its position in the table's currentRecord,
 * which the caller must update after each step, while TableMarksEnd tells whether the last step
 * found a mark.
 */
#include <gtest/gtest.h>

#include "engine/storage/engine_core.h"
#include "engine/storage/field_lookup.h"
#include "engine/storage/field_values.h"
#include "engine/storage/table_marks.h"

namespace vortelle {
namespace {

class FieldLookupTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitEngineCore();
        OpenTables[1] = std::make_unique<TableDesc>();
        OpenTableCount = 1;
        // The fields differ in what the lookup must tell apart: no name, width 0, a relation with
        // width 0, a blank in the name, and a name beyond 40 characters.
        table().fields = {field("KUNDE", kFieldS, 21),    field("", kFieldI, 2),
                          field("OHNE", kFieldC, 1, 0),   field("LINK TABELLE", kFieldR, 1, 0),
                          field("KUNDEN NR", kFieldN, 4), field(std::string(45, 'X'), kFieldB, 1)};
        BuildFieldNameHash(1);
    }
    void TearDown() override { InitEngineCore(); }

    static FieldDesc field(const std::string& name, uint8_t type, uint8_t size, uint8_t width = 5) {
        FieldDesc f;
        f.setName(name);
        // The descriptor holds the size less one, so 21 bytes are kept as 20.
        f.sizeMinus1 = static_cast<uint8_t>(size - 1);
        f.width = width;
        f.type = type;
        return f;
    }
    static TableDesc& table() { return *OpenTables[1]; }
};

TEST_F(FieldLookupTest, DataFieldsAreNamedFieldsWithBytesAndRelationFields) {
    // Field 2 has no name and field 3 no bytes: the data fields are 1, 4, 5 and 6.
    EXPECT_EQ(NthDataField(1, 1), 1);
    EXPECT_EQ(NthDataField(1, 2), 4);
    EXPECT_EQ(NthDataField(1, 3), 5);
    EXPECT_EQ(NthDataField(1, 5), 0);
    // Fields 1, 4 and 5 count, fields 2 and 3 do not.
    EXPECT_EQ(DataFieldCountUpTo(1, 5), 3);
    // Digits count data fields, not positions in the table: the third data field is field 5.
    EXPECT_EQ(FieldNoOf(1, "3"), 5);
    EXPECT_EQ(FieldNoOf(1, "9"), 0);
}

TEST_F(FieldLookupTest, NamesBlanksPrefixesAndLongNames) {
    // 65 + 66 = 131, and the mask leaves 3.
    EXPECT_EQ(FieldNameHash("AB"), ('A' + 'B') & 127);
    EXPECT_EQ(FieldNoOf(1, "KUNDE"), 1);
    EXPECT_EQ(FieldNoOf(1, "KUNDEN_NR"), 5);  // blanks of a name are found as "_"
    EXPECT_EQ(FieldNoOf(1, "LINK_TABELLE"), 4);
    EXPECT_EQ(FieldNoOf(1, "OHNE"), 0);  // not a data field
    // KUNDEN NR begins with KUN as well, but KUNDE comes first.
    EXPECT_EQ(FieldNoOf(1, "KUN"), 1);   // the first data field the prefix starts
    FieldLookupSwitch = 0;
    EXPECT_EQ(FieldNoOf(1, "KUN"), 0);
    // The switch is global, so it is put back for the checks below.
    FieldLookupSwitch = 1;
    EXPECT_EQ(FindFieldByName(1, std::string(40, 'X')), 6);
    EXPECT_EQ(FindFieldByName(1, std::string(44, 'X')), 6);  // compared on 40 characters
    EXPECT_EQ(FieldNoOf(0, "KUNDE"), 0);
    EXPECT_EQ(FieldNoOf(1, ""), 0);
}

TEST_F(FieldLookupTest, OneUseSwitchConsumesAName) {
    FieldOneUseSwitch = 1;
    EXPECT_EQ(FindFieldByName(1, "KUNDE"), 1);
    EXPECT_EQ(FindFieldByName(1, "KUNDE"), 0);
    FieldOneUseSwitch = 0;
    // A hit took the name out of the hash, and only building it again brings it back.
    BuildFieldNameHash(1);
    EXPECT_EQ(FindFieldByName(1, "KUNDE"), 1);
    FreeFieldNameHash(1);
    EXPECT_EQ(FindFieldByName(1, "KUNDE"), 0);
}

class TableMarksTest : public FieldLookupTest {};

TEST_F(TableMarksTest, WalksInMarkingOrder) {
    // Record number 0 is not accepted as a mark, hence the count of 3. This keeps 0 free as the
    // result for "no record".
    for (uint32_t n : {5u, 3u, 9u, 0u}) TableMarkAdd(1, n);
    EXPECT_EQ(TableMarkCount(1), 3u);
    std::vector<uint32_t> walk;
    table().currentRecord = static_cast<int32_t>(TableMarksFirst(1));
    while (TableMarksEnd == 0) {
        walk.push_back(static_cast<uint32_t>(table().currentRecord));
        // TableMarksNext looks up currentRecord in the list, so without this store the walk would
        // stay at 5 forever.
        table().currentRecord = static_cast<int32_t>(TableMarksNext(1));
    }
    EXPECT_EQ(walk, (std::vector<uint32_t>{5, 3, 9}));
    table().currentRecord = 9;
    EXPECT_EQ(TableMarksPrev(1), 3u);
    table().currentRecord = 4;  // not marked
    EXPECT_EQ(TableMarksNext(1), 0u);
    EXPECT_EQ(TableMarksEnd, 1);
    // A step that finds a mark also clears the end flag left by the failed one before.
    EXPECT_EQ(TableMarksLast(1), 9u);
    EXPECT_EQ(TableMarksEnd, 0);
}

TEST_F(TableMarksTest, DuplicatesRemovalAndRenumbering) {
    TableMarkAdd(1, 7);
    TableMarkAdd(1, 2);
    TableMarkAdd(1, 7);
    EXPECT_EQ(TableMarkCount(1), 3u);
    TableMarkRemove(1, 7);
    // Of two equal marks the first entry goes: 7, 2, 7 becomes 2, 7.
    EXPECT_EQ(table().marks.numbers, (std::vector<uint32_t>{2, 7}));
    TableMarkRemove(1, 7);  // the last one: the next mark is appended after 2
    TableMarkAdd(1, 4);
    EXPECT_EQ(table().marks.numbers, (std::vector<uint32_t>{2, 4}));
    // The new number takes over the place of the old one, which the walk below relies on.
    TableMarkRenumber(1, 4, 11);
    EXPECT_TRUE(TableIsMarked(1, 11));
    EXPECT_FALSE(TableIsMarked(1, 4));
    // A walk over a number marked twice continues from its first entry.
    TableMarkAdd(1, 2);
    table().currentRecord = 2;
    // The list is 2, 11, 2 here. Counted from the last 2 there would be no next mark.
    EXPECT_EQ(TableMarksNext(1), 11u);
    TableMarksClear(1);
    EXPECT_EQ(TableMarkCount(1), 0u);
    EXPECT_EQ(TableMarksFirst(1), 0u);
    EXPECT_EQ(TableMarksEnd, 1);
}

}  // namespace
}  // namespace vortelle
