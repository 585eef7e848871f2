// Linked tables: an order, its items and their articles positioned together and stepped
// through, the relation set and saved positions, link fields bound and filled, relation
// tables, link paths.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/storage/engine_hooks.h"
#include "engine/storage/field_values.h"
#include "engine/storage/linked_tables.h"
#include "engine/storage/record_writing.h"
#include "engine/storage/records.h"
#include "engine/storage/state_stack.h"
#include "indexed_table.h"
#include "table_image.h"

namespace vortelle::testing {
namespace {

// Slot numbers in the order SetUp opens the tables. They must stay ascending, because openAt()
// sets OpenTableCount to the slot it has just opened; tests that need more tables go on with slots
// 4 and 5.
constexpr uint8_t kOrders = 1;
constexpr uint8_t kItems = 2;
constexpr uint8_t kArticles = 3;

// Zero-fills the 50-byte key description and sets part 0, so the key has a single part. Fields
// count from 1: keyOn(1, 4, kFieldN) on the orders means NR.
std::array<uint8_t, 50> keyOn(uint16_t field, uint16_t length, uint8_t type) {
    std::array<uint8_t, 50> key = {};
    SetKeyPart(key.data(), 0, KeyPart{field, length, type});
    return key;
}

class LinkedTablesTest : public IndexedTableTest {
protected:
    void SetUp() override {
        IndexedTableTest::SetUp();
        InitLinkedTables();
        TableLayout orders;
        orders.fields = {{"NR", kFieldN, 4, 8}, {"KUNDE", kFieldS, 21, 20}};
        orders.idKey = keyOn(1, 4, kFieldN);
        // One past the highest NR in the records below, so that a record made later does not
        // repeat a number. The same holds for the 5 of the items and the 4 of the articles.
        orders.nextAutoNumber = 4;
        for (const char* name : {"Anna", "Bert", "Carl"}) {
            // The size is taken before the push, which numbers Anna 1, Bert 2 and Carl 3, the same
            // as their record positions. The bytes must follow the field list: four for NR, then
            // the name.
            orders.records.push_back(i32(static_cast<int32_t>(orders.records.size() + 1)) +
                                     shortText(name, 20));
        }
        TableLayout items;
        items.fields = {{"NR", kFieldN, 4, 8},
                        {"AUFTRAG(ORDERS)", kFieldL, 4, 8},
                        {"ARTIKEL(ARTIKEL)", kFieldL, 4, 8},
                        {"MENGE", kFieldI, 2, 4}};
        items.idKey = keyOn(1, 4, kFieldN);
        items.nextAutoNumber = 5;
        // Each row is (order, article). Order 1 therefore has items 1, 3 and 4 with articles 2, 3
        // and 1, order 2 has item 2 with article 1, and order 3 has none. The expected lists in
        // the tests follow from this.
        const int rows[4][2] = {{1, 2}, {2, 1}, {1, 3}, {1, 1}};
        for (int k = 0; k < 4; ++k) {
            items.records.push_back(i32(k + 1) + i32(rows[k][0]) + i32(rows[k][1]) + i16(1));
        }
        TableLayout articles;
        articles.fields = {{"NR", kFieldN, 4, 8}, {"NAME", kFieldS, 21, 20}};
        // Articles are identified by NAME, where orders and items use NR. The link tests put names
        // such as "Kiwi" into ARTIKEL and expect the number of that article.
        articles.idKey = keyOn(2, 21, kFieldS);
        articles.nextAutoNumber = 4;
        for (const char* name : {"Apfel", "Birne", "Kiwi"}) {
            articles.records.push_back(i32(static_cast<int32_t>(articles.records.size() + 1)) +
                                       shortText(name, 20));
        }
        openAt(kOrders, "ORDERS.DAT", orders);
        openAt(kItems, "POSTEN.DAT", items);
        openAt(kArticles, "ARTIKEL.DAT", articles);
        // Binding waits until all three tables are open, since the items in slot 2 name the
        // articles in slot 3.
        BindLinkFields(1);
        // Items hang on their order, articles on their item.
        TableDesc& posten = *TableOf(kItems);
        posten.masterSlot = kOrders;
        posten.linkIndex = LinkIndexOf(kItems, 2);
        posten.linkKey = keyOn(1, 4, kFieldN);
        TableDesc& artikel = *TableOf(kArticles);
        artikel.masterSlot = kItems;
        artikel.linkIndex = 0;
        // The link key describes a field of the master's record, not of the detail's: field 3 of
        // an item is ARTIKEL, while the article table has just two fields. In the same way the
        // items' key above is field 1 of the order.
        artikel.linkKey = keyOn(3, 4, kFieldL);
    }
    void TearDown() override {
        // OptionalMask is global and one test sets a bit in it; left set, it would change which
        // links later tests see as missing.
        OptionalMask = 0;
        IndexedTableTest::TearDown();
    }
    void openAt(uint8_t slot, const std::string& file, const TableLayout& layout) {
        write(file, tableFile(layout));
        // A failed ASSERT here leaves openAt() but not its caller: OpenTableCount keeps its old
        // value and the test runs on without the table.
        ASSERT_EQ(OpenTable(slot, kRightsAll, name(file), "", 0, 0), 0) << LastErrorText;
        OpenTableCount = slot;
    }
    // Reads the record buffer, not the file, so the table must have been positioned first. Field
    // numbers count from 1: text(kArticles, 2) is the article's name.
    std::string text(uint8_t slot, uint16_t field) {
        const TableDesc& t = *TableOf(slot);
        std::string value;
        FieldToStr(t, field, t.recordBuffer, t.fields.data(), value);
        return value;
    }
    // Moves this one table and refills its buffer; its details stay where they are until
    // ReadSetRecord() brings them along.
    void goTo(uint8_t slot, uint32_t n) {
        TableOf(slot)->currentRecord = static_cast<int32_t>(n);
        RereadCurrentRecord(slot);
    }
    std::vector<std::string> relationPairs(bool pairIndex);
    // Every (item, article) combination of the order in record n.
    std::vector<std::string> combinations(uint32_t n) {
        std::vector<std::string> seen;
        goTo(kOrders, n);
        uint32_t mask = 0;
        BitInclude(mask, kItems);
        BitInclude(mask, kArticles);
        EXPECT_EQ(ReadSetRecord(kOrders, mask, true), 0);
        if (MissingLinkSet != 0) return seen;
        // ReadSetRecord() has already positioned the first combination, so it is noted before any
        // step. Stepping starts at the articles, the last table of the set, and the limit of 20
        // ends the loop should the steps not run out.
        do {
            seen.push_back(std::to_string(TableOf(kItems)->currentRecord) + ":" +
                           text(kArticles, 2));
        } while (ReadNextLinked(SetPosition(kArticles)) && seen.size() < 20);
        return seen;
    }
};

TEST_F(LinkedTablesTest, EveryItemOfAnOrderBeforeTheOrderMovesOn) {
    EXPECT_EQ(combinations(1), (std::vector<std::string>{"1:Birne", "3:Kiwi", "4:Apfel"}));
    const RelationSet& set = ActiveRelationSet;
    EXPECT_EQ(set.active, 1);
    EXPECT_EQ(set.count, 2);
    EXPECT_EQ(set.entries[1].slot, kItems);  // the master before its detail
    EXPECT_EQ(set.entries[2].slot, kArticles);
    EXPECT_EQ(combinations(2), (std::vector<std::string>{"2:Apfel"}));
    // Positions count the starting table as 1, so they run one ahead of the entries: items are
    // entry 1 and position 2, articles entry 2 and position 3. Slot 0 gives the last position.
    EXPECT_EQ(SetPosition(kOrders), 1);
    EXPECT_EQ(SetPosition(kArticles), 3);
    EXPECT_EQ(SetPosition(0), 3);
    uint32_t mask = 0;
    BitInclude(mask, kArticles);
    BitInclude(mask, kItems);
    EXPECT_EQ(FirstSetTableInMask(mask), kItems);
}

TEST_F(LinkedTablesTest, ADetailOfAMissingMasterIsClearedWithoutASearch) {
    // The articles are put on record 2 beforehand so that the checks below can tell a cleared
    // buffer from a moved table: the name becomes empty while currentRecord stays 2.
    goTo(kArticles, 2);
    goTo(kOrders, 3);  // Carl ordered nothing
    uint32_t mask = 0;
    BitInclude(mask, kItems);
    BitInclude(mask, kArticles);
    EXPECT_EQ(ReadSetRecord(kOrders, mask, true), 0);
    EXPECT_EQ(MissingLinkSet, mask);
    EXPECT_EQ(text(kArticles, 2), "");
    EXPECT_EQ(TableOf(kArticles)->currentRecord, 2);  // not positioned at all
    // Optional tables are not missed.
    OptionalMask = 0;
    // With the items optional, the result drops from both tables to the articles alone.
    BitInclude(OptionalMask, kItems);
    EXPECT_EQ(ReadSetRecord(kOrders, mask, true), 0);
    uint32_t articles = 0;
    BitInclude(articles, kArticles);
    EXPECT_EQ(MissingLinkSet, articles);
    // A table not in the set has no position; a set is checked against the open tables.
    uint32_t items = 0;
    BitInclude(items, kItems);
    ReadSetRecord(kOrders, items, false);
    EXPECT_EQ(SetPosition(kArticles), 0);
    // The set now holds orders and items, slots 1 and 2, so it survives a count of 2. The second
    // check differs in CurrentTable, which then lies beyond the open tables, and that ends the
    // set. The count goes back to 3 after each check because all three tables are still open.
    OpenTableCount = 2;
    CheckRelationSet();
    OpenTableCount = 3;
    EXPECT_EQ(ActiveRelationSet.active, 1);
    CurrentTable = 3;
    OpenTableCount = 2;
    CheckRelationSet();
    OpenTableCount = 3;
    EXPECT_EQ(ActiveRelationSet.active, 0);
    // Ending the set clears the active flag but leaves the entries, so a position can still be
    // looked up; test the flag before relying on it.
    EXPECT_EQ(SetPosition(kItems), 2);
}

TEST_F(LinkedTablesTest, MastersInACycleEndTheWalk) {
    // Items now name articles as master and articles name items, so neither chain reaches the
    // orders. Both count as missing although order 1 has items.
    TableOf(kItems)->masterSlot = kArticles;
    uint32_t mask = 0;
    BitInclude(mask, kItems);
    BitInclude(mask, kArticles);
    goTo(kOrders, 1);
    EXPECT_EQ(ReadSetRecord(kOrders, mask, true), 0);
    EXPECT_EQ(MissingLinkSet, mask);
}

TEST_F(LinkedTablesTest, PositionsAreSavedAndRestoredInPairs) {
    combinations(1);
    const std::size_t depth = StackDepth();
    CurrentTable = kOrders;
    const int32_t item = TableOf(kItems)->currentRecord;
    PushPositions();
    goTo(kItems, 2);
    // The set is dropped as well as the item moved, because PopPositions() has to bring back both.
    ClearRelationSet();
    PopPositions();
    EXPECT_EQ(TableOf(kItems)->currentRecord, item);
    EXPECT_EQ(ActiveRelationSet.active, 1);
    uint32_t mask = 0;
    BitInclude(mask, kArticles);
    PushTablesInMask(mask);
    goTo(kArticles, 3);
    PopTablesInMask(mask);
    // combinations(1) ended on item 4, whose article is number 1, Apfel; that is also the record
    // expected after the last pop.
    EXPECT_EQ(text(kArticles, 2), "Apfel");
    PushOtherPositions(kOrders);
    // The master slot is changed along with a position to show that both are part of what is saved
    // for the tables other than the orders.
    TableOf(kItems)->masterSlot = 0;
    TableOf(kArticles)->currentRecord = 2;
    PopOtherPositions(kOrders);
    EXPECT_EQ(TableOf(kItems)->masterSlot, kOrders);
    EXPECT_EQ(TableOf(kArticles)->currentRecord, 1);
    EXPECT_EQ(StackDepth(), depth);
}

TEST_F(LinkedTablesTest, LinkFieldsAreBoundToTheirTables) {
    const FieldDesc& auftrag = TableOf(kItems)->fields[1];
    // Binding keeps its results in bytes of the field's name array: 36 holds the slot of the
    // target table and 38 the index number. Field 4, MENGE, is no link and gives target 0.
    EXPECT_EQ(auftrag.name[36], kOrders);
    EXPECT_EQ(auftrag.name[38], 2);  // the ".IN1" index of the field
    EXPECT_EQ(TableOf(kItems)->fields[2].name[36], kArticles);
    EXPECT_EQ(TableOf(kItems)->hasLinkFields, 1);
    EXPECT_EQ(LinkTargetOf(kItems, 4), 0);
    // "@" names the table itself.
    TableLayout staff;
    staff.fields = {{"NR", kFieldN, 4, 8}, {"CHEF(@)", kFieldL, 4, 8}};
    staff.idKey = keyOn(1, 4, kFieldN);
    openAt(4, "STAFF.DAT", staff);
    CurrentTable = kItems;
    BindLinkFields(4);
    EXPECT_EQ(TableOf(4)->fields[1].name[36], 4);
    EXPECT_EQ(CurrentTable, kItems);  // binding started at slot 4: the current table stays
}

TEST_F(LinkedTablesTest, ATextForALinkFieldNamesOrMakesTheTarget) {
    goTo(kItems, 1);
    ValueBuffer value;
    // Kiwi exists and gives its number, 3. Mango does not, so an article is made with the next
    // auto number, 4, and the count rises from 3 to 4. An empty text sets the link to 0.
    SetValueText(value, "Kiwi");
    PutFieldValue(kItems, 3, value, kValueText);
    EXPECT_EQ(FieldWordOf(3, TableOf(kItems)->recordBuffer, TableOf(kItems)->fields.data()), 3u);
    SetValueText(value, "Mango");
    PutFieldValue(kItems, 3, value, kValueText);
    EXPECT_EQ(FieldWordOf(3, TableOf(kItems)->recordBuffer, TableOf(kItems)->fields.data()), 4u);
    EXPECT_EQ(TableOf(kArticles)->recordCount, 4);
    goTo(kArticles, 4);
    EXPECT_EQ(text(kArticles, 2), "Mango");
    SetValueText(value, "");
    PutFieldValue(kItems, 3, value, kValueText);
    EXPECT_EQ(FieldWordOf(3, TableOf(kItems)->recordBuffer, TableOf(kItems)->fields.data()), 0u);
    // Numbers are stored as they are.
    SetValueReal(value, 7);
    PutFieldValue(kItems, 4, value, kValueReal);
    EXPECT_EQ(text(kItems, 4), "7");
}

// Customers with an R field naming the relation table of customers and articles, given
// one article twice: the pairs the relation table holds afterwards.
std::vector<std::string> LinkedTablesTest::relationPairs(bool pairIndex) {
    TableLayout customers;
    customers.fields = {{"NR", kFieldN, 4, 8}, {"NAME", kFieldS, 21, 20}, {"KA", kFieldR, 1, 0}};
    customers.idKey = keyOn(1, 4, kFieldN);
    customers.nextAutoNumber = 2;
    customers.records = {i32(1) + shortText("Dora", 20)};
    TableLayout pairs;
    pairs.fields = {{"K(KUNDEN)", kFieldL, 4, 8}, {"A(ARTIKEL)", kFieldL, 4, 8}};
    openAt(4, "KUNDEN.DAT", customers);
    openAt(5, "KA.REL", pairs);
    if (pairIndex) {
        EXPECT_EQ(AddUserIndex(5, "KAPAAR", {{1, 4, kFieldL}, {2, 4, kFieldL}}), 3);
    }
    // Binds again from slot 1, since the customers and the relation table were opened after
    // SetUp() had bound the first three. For an R field byte 36 then holds the relation table and
    // byte 37 the table on its far side.
    BindLinkFields(1);
    const FieldDesc& ka = TableOf(4)->fields[2];
    EXPECT_EQ(ka.name[36], 5);
    EXPECT_EQ(ka.name[37], kArticles);
    EXPECT_EQ(ka.sizeMinus1, 1);
    EXPECT_TRUE(HasLinkFieldTo(4, "ka"));
    goTo(4, 1);
    ValueBuffer value;
    // Items are separated by slashes, blanks around them are dropped, and the closing slash adds
    // no empty item. That leaves Apfel, Papaya and Apfel again.
    SetValueText(value, "Apfel/ Papaya /Apfel/");
    PutFieldValue(4, 3, value, kValueText);
    EXPECT_EQ(TableOf(kArticles)->recordCount, 4);  // Papaya made once
    std::vector<std::string> stored;
    for (uint32_t n = 1; n <= static_cast<uint32_t>(TableOf(5)->recordCount); ++n) {
        goTo(5, n);
        stored.push_back(text(5, 1) + "-" + text(5, 2));
    }
    return stored;
}

TEST_F(LinkedTablesTest, RelationFieldsPairRecordsOnceWithAPairIndex) {
    // Customer 1 is paired with article 1, Apfel, and with the new article 4, Papaya. The second
    // Apfel finds its pair in the index and adds nothing; without that index the next test gets a
    // third record.
    EXPECT_EQ(relationPairs(true), (std::vector<std::string>{"1-1", "1-4"}));
}

TEST_F(LinkedTablesTest, RelationFieldsWithoutAPairIndexPairEveryItem) {
    EXPECT_EQ(relationPairs(false), (std::vector<std::string>{"1-1", "1-4", "1-1"}));
}

TEST_F(LinkedTablesTest, LinkPathsFollowTheAutoNumbers) {
    goTo(kItems, 3);
    // Each step is a table and a field: field 3 of the item is its article link, field 2 of the
    // article the name to read. Item 3 links to article 3, hence record 3 and Kiwi.
    LinkPath[0] = {kItems, 3};
    LinkPath[1] = {kArticles, 2};
    EXPECT_TRUE(CheckLinkPath(1));
    const std::size_t depth = StackDepth();
    uint8_t table = 0;
    uint16_t field = 0;
    // Starts at 1 so that the 0 expected below must have been set by the call.
    uint16_t status = 1;
    FollowLinkPath(1, table, field, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(table, kArticles);
    EXPECT_EQ(field, 2);
    EXPECT_EQ(LinkPathRecord, 3u);
    EXPECT_EQ(text(kArticles, 2), "Kiwi");
    EXPECT_EQ(StackDepth(), depth + 7);  // the article's position, for the caller
    RestoreTablePosition(kArticles);
    EXPECT_EQ(StackDepth(), depth);
    // A link to no record reads an empty one.
    SetFieldWord(3, TableOf(kItems)->recordBuffer, TableOf(kItems)->fields.data(), 99);
    FollowLinkPath(1, table, field, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(LinkPathRecord, 0u);
    EXPECT_EQ(text(kArticles, 2), "");
    RestoreTablePosition(kArticles);
    // A table without auto numbers cannot be followed.
    LinkPath[1] = {kOrders, 9};
    EXPECT_FALSE(CheckLinkPath(1));
    goTo(kArticles, 3);
    // Matching ignores case: "?" stands for the first i of Kiwi and "*" for the rest after the w.
    EXPECT_TRUE(AnyTextFieldMatches(kArticles, "k?w*"));
    EXPECT_FALSE(AnyTextFieldMatches(kArticles, "m*"));
}

}  // namespace
}  // namespace vortelle::testing
