// Index files of a table: made and rebuilt from the records, listed in the header and the
// ".CIN" file, temporary indexes, deleting, damaged files, key texts.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <vector>

#include "engine/storage/btrees.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/engine_core.h"
#include "engine/storage/engine_hooks.h"
#include "engine/storage/field_values.h"
#include "engine/storage/index_files.h"
#include "engine/storage/index_keys.h"
#include "engine/storage/uppercas.h"
#include "platform/fs/fault_injection.h"
#include "platform/fs/win_error.h"
#include "indexed_table.h"
#include "table_image.h"

namespace vortelle::testing {
namespace {

// Names and values without an N field: NAME (S 20), WERT (I).
TableLayout plainTable(int records) {
    TableLayout layout;
    layout.fields = {{"NAME", kFieldS, 21, 20}, {"WERT", kFieldI, 2, 6}};
    for (int n = 1; n <= records; ++n) {
        layout.records.push_back(shortText("Name " + std::to_string(n), 20) +
                                 i16(static_cast<int16_t>(n % 7)));
    }
    return layout;
}

class IndexFilesTest : public IndexedTableTest {};

TEST_F(IndexFilesTest, ImplicitIndexesAreMadeAtFirstUseInKeyOrder) {
    TableLayout layout = numberedTable(5);
    // Auto numbers in reverse record order.
    for (int n = 1; n <= 5; ++n) layout.records[n - 1].replace(0, 4, i32(6 - n));
    openTable(layout);
    EXPECT_FALSE(exists("T.INR"));
    LastErrorNumber = 0;
    ASSERT_TRUE(IndexReady(1, 0, false));
    EXPECT_EQ(LastErrorNumber, -kErrIndexMismatch);  // made and built: only reported
    EXPECT_TRUE(exists("T.INR"));
    EXPECT_EQ(IndexOrder(1, 0), (std::vector<uint32_t>{5, 4, 3, 2, 1}));
    EXPECT_EQ(IndexOrder(1, 1), (std::vector<uint32_t>{5, 4, 3, 2, 1}));
    EXPECT_EQ(IndexesAgreeWithRecords(1), "");
    // The file keeps the definition and the table's record count behind the B-tree header.
    const std::string bytes = read("T.ID");
    ASSERT_GE(bytes.size(), 71u);
    EXPECT_EQ(bytes.substr(14, 5), std::string("\x01\x00\x04\x00\x09", 5));
    EXPECT_EQ(bytes.substr(65, 4), i32(5));
    EXPECT_EQ(bytes.substr(69, 2), i16(8));
}

// The count is held against the table's whenever a station opens the index: a process
// killed in a change leaves a count that disagrees.  A station that only reads repairs the
// index too, at the table's open, with the files open for writing for the time.
TEST_F(IndexFilesTest, AnIndexBehindTheTableIsRebuiltWhenItsCountIsChecked) {
    openTable(numberedTable(10));
    ASSERT_TRUE(IndexReady(1, 1, false));
    close();
    // Two records more than the index knows of.
    write("T.DAT", tableFile(numberedTable(12)));
    LastErrorNumber = 0;
    reopen("T.DAT", "", 0, 0);
    EXPECT_EQ(LastErrorNumber, -kErrIndexMismatch);
    EXPECT_EQ(t().fileMode, kModeReadShared);
    ASSERT_TRUE(IndexReady(1, 1, false));
    EXPECT_EQ(IndexOrder(1, 1).size(), 12u);
    EXPECT_EQ(IndexesAgreeWithRecords(1), "");
    close();
    // A writing station rebuilds it at the open too.
    write("T.DAT", tableFile(numberedTable(13)));
    LastErrorNumber = 0;
    reopen();
    EXPECT_EQ(LastErrorNumber, -kErrIndexMismatch);
    ASSERT_TRUE(IndexReady(1, 1, true));
    EXPECT_EQ(IndexOrder(1, 1).size(), 13u);
    EXPECT_EQ(IndexesAgreeWithRecords(1), "");
    close();
}

// A station without write rights that cannot write the files leaves an index that a change
// was cut short in alone and refuses the table, rather than read it with keys missing.
TEST_F(IndexFilesTest, AStationThatCannotRepairAnIndexRefusesTheTable) {
    openTable(numberedTable(10));
    ASSERT_TRUE(IndexReady(1, 1, false));
    close();
    write("T.DAT", tableFile(numberedTable(12)));
    const std::string index = read("T.ID");
    {
        platform::fs::FaultScope faults;
        platform::fs::injectFault(platform::fs::FsOp::Open, platform::fs::kErrorAccessDenied, 1,
                                  "T.DAT", 1);
        EXPECT_EQ(OpenTable(1, 0, name("T.DAT"), "", 0, 0), kErrNeedsWritingStation);
    }
    EXPECT_EQ(OpenTableCount, 0);
    EXPECT_EQ(read("T.ID"), index);
    // A writing station repairs it.
    reopen();
    ASSERT_TRUE(IndexReady(1, 1, false));
    EXPECT_EQ(IndexesAgreeWithRecords(1), "");
}

TEST_F(IndexFilesTest, RebuildFillsPagesInKeyOrderAndReportsProgress) {
    static std::vector<std::pair<uint32_t, uint32_t>> calls;
    calls.clear();
    const auto progress = [](uint32_t done, uint32_t total) -> int16_t {
        calls.emplace_back(done, total);
        return 0;
    };
    const int records = 3000;
    TableLayout layout = plainTable(records);
    openTable(layout);
    const uint8_t byName = AddUserIndex(1, "NAME", {{1, 21, kFieldS}});
    const uint8_t byValue = AddUserIndex(1, "WERT", {{2 | kDescendingBit, 2, kFieldI}});
    ASSERT_EQ(byName, 1);
    ASSERT_EQ(byValue, 2);
    RebuildIndex(1, byValue, true, progress, 0, 0);
    EXPECT_EQ(BTreeError, 0);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), std::make_pair(0u, 6000u));
    EXPECT_EQ(calls.back(), std::make_pair(6000u, 6000u));
    EXPECT_GE(calls.size(), 100u);
    EXPECT_EQ(IndexesAgreeWithRecords(1), "");
    // Descending values; equal values by record number.
    std::vector<uint32_t> expected(records);
    std::iota(expected.begin(), expected.end(), 1);
    std::stable_sort(expected.begin(), expected.end(),
                     [](uint32_t a, uint32_t b) { return a % 7 > b % 7; });
    EXPECT_EQ(IndexOrder(1, byValue), expected);
    // Full pages: far fewer pages than keys.
    const BTreeIndex& tree = *t().indexes[byName]->btree;
    EXPECT_LT(tree.lastPage, records / tree.halfCapacity + 2);
}

// A rebuild that fails part way (a write of its pages fails, as on a disk that is full for
// the pages beyond the file's end but takes the header) leaves the change mark in the file,
// not the table's count: the next opener finds a tree that holds only some of the keys and
// builds it again.
TEST_F(IndexFilesTest, ARebuildThatFailsLeavesAnIndexTheNextOpenerRebuilds) {
    const int records = 600;
    openTable(numberedTable(records));
    ASSERT_TRUE(IndexReady(1, 1, false));
    const int pages = static_cast<int>(t().indexes[1]->btree->lastPage);
    ASSERT_GT(pages, 3);
    close();
    for (int skip : {1, 2, pages / 2, pages - 1}) {
        SCOPED_TRACE(skip);
        reopen();
        ASSERT_TRUE(IndexReady(1, 1, false));
        {
            platform::fs::FaultScope faults;
            platform::fs::injectFault(platform::fs::FsOp::Write, platform::fs::kErrorDiskFull, 1,
                                      "T.ID", skip);
            RebuildIndex(1, 1, true, nullptr, 0, 0);
            EXPECT_NE(BTreeError, 0);
        }
        close();
        LastErrorNumber = 0;
        reopen();
        ASSERT_TRUE(IndexReady(1, 1, false));
        EXPECT_EQ(IndexOrder(1, 1).size(), static_cast<std::size_t>(records));
        EXPECT_EQ(IndexesAgreeWithRecords(1), "");
        close();
    }
}

TEST_F(IndexFilesTest, SevenUserIndexesListTheLastTwoInTheCinFile) {
    openTable(plainTable(4));
    for (int k = 1; k <= 7; ++k) {
        ASSERT_EQ(AddUserIndex(1, "IX" + std::to_string(k), {{1, 21, kFieldS}}), k);
    }
    const std::string cin = read("T.CIN");
    ASSERT_EQ(cin.size(), 130u);
    EXPECT_EQ(cin.substr(0, 13), shortText("IX6.IND", 12));
    EXPECT_EQ(cin.substr(13, 13), shortText("IX7.IND", 12));
    EXPECT_EQ(cin.substr(26), std::string(104, '\0'));
    const std::string header = read("T.DAT");
    EXPECT_EQ(header.substr(8, 2), i16(7));
    EXPECT_EQ(header.substr(10 + 4 * 13, 13), shortText("IX5.IND", 12));
    close();
    reopen();
    EXPECT_EQ(t().indexCount, 7);
    EXPECT_EQ(t().indexes[7]->fileName, "IX7.IND");
    ASSERT_TRUE(IndexReady(1, 7, true));
    close();
    std::filesystem::remove(dir_ / "T.CIN");
    reopen();
    EXPECT_EQ(t().indexCount, 5);
}

TEST_F(IndexFilesTest, TemporaryIndexesHaveNamesOfTheirOwn) {
    openTable(plainTable(20));
    uint8_t byName[50] = {};
    SetKeyPart(byName, 0, KeyPart{1, 21, kFieldS});
    uint8_t byValueAndName[50] = {};
    SetKeyPart(byValueAndName, 0, KeyPart{2, 2, kFieldI});
    SetKeyPart(byValueAndName, 1, KeyPart{1, 21, kFieldS});
    uint8_t byValue[50] = {};
    SetKeyPart(byValue, 0, KeyPart{2, 2, kFieldI});
    // Another process's temporary index of a table of the same name in the net directory.
    write("T.$$2", "not ours");
    EXPECT_EQ(FindOrCreateIndex(1, byName, true, false), -1);
    EXPECT_EQ(FindOrCreateIndex(1, byName, true, true), 1);
    EXPECT_EQ(t().indexes[1]->fileName, "T.$$1");
    EXPECT_EQ(FindOrCreateIndex(1, byValueAndName, true, true), 2);
    EXPECT_EQ(t().indexes[2]->fileName, "T.$$3");
    // Found again: exactly, or as the beginning of a longer key.
    EXPECT_EQ(FindOrCreateIndex(1, byName, true, true), 1);
    EXPECT_EQ(FindOrCreateIndex(1, byValue, false, true), 2);
    EXPECT_EQ(IndexesAgreeWithRecords(1), "");
    EXPECT_EQ(read("T.DAT").substr(8, 2), i16(2));
    close();
    EXPECT_FALSE(exists("T.$$1"));
    EXPECT_FALSE(exists("T.$$3"));
    EXPECT_EQ(read("T.$$2"), "not ours");
    EXPECT_EQ(read("T.DAT").substr(8, 2), i16(0));
    // Only small tables get one.
    openTable(plainTable(1001));
    EXPECT_EQ(FindOrCreateIndex(1, byName, true, true), -1);
    EXPECT_FALSE(exists("T.$$1"));
    EXPECT_EQ(t().indexCount, 0);
}

TEST_F(IndexFilesTest, DeletingAUserIndex) {
    openTable(numberedTable(6));
    const uint8_t a = AddUserIndex(1, "A", {{2, 21, kFieldS}});
    const uint8_t b = AddUserIndex(1, "B", {{3, 2, kFieldI}});
    ASSERT_EQ(a, 2);
    ASSERT_EQ(b, 3);
    EXPECT_EQ(DeleteIndex(1, 1), kErrIllegalOperation);  // the ID index
    EXPECT_EQ(DeleteIndex(1, a), 0);
    EXPECT_FALSE(exists("A.IND"));
    EXPECT_EQ(t().indexCount, 2);
    EXPECT_EQ(t().indexes[2]->fileName, "B.IND");
    close();
    reopen();
    EXPECT_EQ(t().indexCount, 2);
    ASSERT_TRUE(IndexReady(1, 2, true));
    EXPECT_EQ(IndexOrder(1, 2), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
    // Without the index right.
    close();
    reopen("T.DAT", "", 0, 0x07);
    EXPECT_EQ(DeleteIndex(1, 2), kErrIllegalOperation);
    EXPECT_TRUE(exists("B.IND"));
}

// A user index whose file lost its definition cannot be made anew: the open answers an
// error naming it and leaves the file alone.  Without the file the table opens with the
// index in its place, and the index answers the same error when it is used.
TEST_F(IndexFilesTest, AUserIndexThatCannotBeLoadedKeepsItsFileAndPlace) {
    openTable(plainTable(5));
    ASSERT_EQ(AddUserIndex(1, "NAME", {{1, 21, kFieldS}}), 1);
    ASSERT_EQ(AddUserIndex(1, "WERT", {{2, 2, kFieldI}}), 2);
    close();
    write("NAME.IND", "damaged");
    LastErrorNumber = 0;
    EXPECT_EQ(OpenTable(1, kRightsAll, name("T.DAT"), "", 0, 0), kErrIndexLoad);
    EXPECT_NE(LastErrorText.find("NAME.IND"), std::string::npos);
    EXPECT_EQ(read("NAME.IND"), "damaged");
    std::filesystem::remove(dir_ / "NAME.IND");
    reopen();
    EXPECT_EQ(t().indexCount, 2);
    EXPECT_EQ(t().indexes[1]->fileName, "NAME.IND");
    LastErrorNumber = 0;
    EXPECT_FALSE(IndexReady(1, 1, false));
    EXPECT_EQ(LastErrorNumber, -kErrIndexLoad);
    EXPECT_NE(LastErrorText.find("NAME.IND"), std::string::npos);
    EXPECT_TRUE(IndexReady(1, 2, false));
}

TEST_F(IndexFilesTest, DamagedIndexFilesGiveErrorsNotCrashes) {
    openTable(numberedTable(300));
    ASSERT_TRUE(IndexReady(1, 0, false));
    ASSERT_TRUE(IndexReady(1, 1, false));
    close();
    // The ".INR" file claims longer keys than its definition makes: it is made anew.
    std::string inr = read("T.INR");
    inr.replace(2, 2, i16(200));
    inr.replace(4, 2, i16(202));
    write("T.INR", inr);
    // Pages of the ".ID" file overwritten with garbage behind an intact header.
    std::string id = read("T.ID");
    const uint16_t pageSize =
        static_cast<uint16_t>(static_cast<uint8_t>(id[0]) | static_cast<uint8_t>(id[1]) << 8);
    for (std::size_t k = pageSize; k < id.size(); ++k) id[k] = static_cast<char>(k * 37 + 11);
    write("T.ID", id);
    reopen();
    ASSERT_TRUE(IndexReady(1, 0, false));
    EXPECT_EQ(IndexOrder(1, 0).size(), 300u);
    LastErrorNumber = 0;
    const std::vector<uint32_t> order = IndexOrder(1, 1);
    EXPECT_LT(order.size(), 300u);
    EXPECT_EQ(IndexResult, 2);
    EXPECT_EQ(LastErrorNumber, -kErrIndexRead);
    // A rebuild in place repairs it.
    RebuildIndex(1, 1, true, DefaultProgress, 0, 0);
    EXPECT_EQ(BTreeError, 0);
    EXPECT_EQ(IndexesAgreeWithRecords(1), "");
}

TEST_F(IndexFilesTest, UniqueIndexesAndKeyLookups) {
    openTable(numberedTable(4));
    const uint8_t i = AddUserIndex(1, "NAME", {{2, 21, kFieldS}}, true);
    ASSERT_EQ(i, 2);
    EXPECT_EQ(t().indexes[i]->unique, 1);
    close();
    reopen();
    ASSERT_TRUE(IndexReady(1, i, false));
    EXPECT_EQ(t().indexes[i]->unique, 1);  // from the marker in the tenth key part
    KeyBuffer key;
    MakeSearchKey(1, i, "Name 3", key, 0);
    EXPECT_TRUE(KeyExists(1, i, key));
    MakeSearchKey(1, i, "Name 9", key, 0);
    EXPECT_FALSE(KeyExists(1, i, key));
}

TEST_F(IndexFilesTest, KeyTextsAndDefinitionTexts) {
    openTable(numberedTable(3));
    const uint8_t i = AddUserIndex(1, "NW", {{2, 21, kFieldS}, {3 | kDescendingBit, 2, kFieldI}});
    ReadRecord(1, 2);
    t().currentRecord = 2;
    std::string text;
    GetKeyText(1, i, text);
    EXPECT_EQ(text, "Name 2, 20");
    GetKeyText(1, 0, text);  // index 0 stands for the ID index
    EXPECT_EQ(text, "2");
    EXPECT_EQ(IndexDescText(1, i, true, false), "NAME:20, -WERT:2");
    EXPECT_EQ(IndexDescText(1, i, false, true), "$2, -$3");
    EXPECT_EQ(IndexDescText(1, 1, false, false), "NR");
}

TEST_F(IndexFilesTest, RangesGivenPartByPart) {
    openTable(plainTable(14));
    const uint8_t i = AddUserIndex(1, "WN", {{2, 2, kFieldI}, {1, 21, kFieldS}});
    t().currentIndex = i;
    t().accessPath = kPathIndex;
    CurrentTable = 1;
    // WERT 3 and NAME from "Name 10" to "Name 3": both bounds extend the same first part.
    SetRangeLow(1, "3");
    SetRangeHigh(1, "3");
    ExtendRangeLow("Name 10");
    ExtendRangeHigh("Name 3");
    std::vector<uint32_t> walked;
    uint16_t status = 0;
    for (uint32_t n = EndRecNo(1, true, status); status == 0 && walked.size() < 20;
         n = StepRecNo(1, true, status)) {
        walked.push_back(n);
    }
    EXPECT_EQ(walked, (std::vector<uint32_t>{10, 3}));
}

TEST_F(IndexFilesTest, DefinitionsThatFitTheTable) {
    openTable(numberedTable(1));
    struct Case {
        std::vector<KeyPart> parts;
        bool valid;
    };
    const Case cases[] = {
        {{{2, 21, kFieldS}}, true},
        {{{2 | kDescendingBit, 21, kFieldS}, {3, 2, kFieldI}}, true},
        {{{3, 2, kFieldS}}, false},                      // the field is an I field
        {{{4, 2, kFieldI}}, false},                      // no field 4
        {{{2, 200, kFieldS}, {2, 57, kFieldS}}, false},  // 257 bytes
        {{{kFormulaKeyField, 10, kFieldS}}, true},       // formula keys pass as they are
        {{{1, 4, kLinkPartType}}, true},                 // and so do link parts
        {{{2, 0, kFieldS}}, false},                      // no bytes at all
    };
    for (const Case& c : cases) {
        uint8_t parts[50] = {};
        for (std::size_t k = 0; k < c.parts.size(); ++k) {
            SetKeyPart(parts, static_cast<int>(k), c.parts[k]);
        }
        EXPECT_EQ(ValidKeyParts(1, parts), c.valid) << c.parts[0].field << " " << c.parts[0].length;
    }
}

// ---- Key parts that procedures of other layers compute ---------------------------------

class ComputedKeysTest : public IndexFilesTest {
protected:
    void SetUp() override {
        IndexFilesTest::SetUp();
        // Only the test's own procedures: the formula language's start plugged in its own.
        withoutKeyProcedures();
        TableLayout layout = plainTable(0);
        const char* names[] = {"Anna", "Bernd", "Carla", "Dora"};
        for (int n = 0; n < 4; ++n) {
            layout.records.push_back(shortText(names[n], 20) + i16(static_cast<int16_t>(40 - n)));
        }
        openTable(layout);
        formulas.clear();
    }
    void TearDown() override {
        ResetStorageHooks();
        withoutKeyProcedures();
        IndexFilesTest::TearDown();
    }
    static void withoutKeyProcedures() {
        FormulaServiceHookSet services = FormulaServiceHooks;
        services.ExpressionKeyProc = nullptr;
        services.IndexChoiceProc = nullptr;
        InstallFormulaServiceHooks(services);
    }
    // A user index with a formula key of the given length and type.
    uint8_t formulaIndex(const std::string& formula, uint16_t length, uint8_t type) {
        const uint8_t number = static_cast<uint8_t>(t().indexCount + 1);
        uint16_t error = 0;
        InitIndexDesc(t(), number, "FORMEL" + std::to_string(number), error, ".IND");
        uint8_t* parts = t().indexes[number]->stored.data();
        SetKeyPart(parts, 0, KeyPart{kFormulaKeyField, length, type});
        parts[10] = static_cast<uint8_t>(formula.size());
        std::memcpy(parts + 11, formula.data(), formula.size());
        RebuildIndex(1, number, false, DefaultProgress, 0, 0);
        if (BTreeError != 0) return 0;
        t().indexCount = number;
        WriteIndexList(1);
        return number;
    }
    static std::vector<std::string> formulas;
};
std::vector<std::string> ComputedKeysTest::formulas;

TEST_F(ComputedKeysTest, FormulaKeysComeFromTheKeyProcedure) {
    // The test's own formula language: the name reversed, or the value doubled.
    StorageHookSet storage = StorageHooks;
    storage.FormulaKeyProc = [](uint8_t slot, const std::string& formula, uint8_t* buffer,
                                uint16_t&, uint8_t) {
        formulas.push_back(formula);
        const TableDesc& t = *TableAt(slot);
        if (formula == "ZAHL") {
            const double value =
                static_cast<int16_t>(t.recordBuffer[21] | t.recordBuffer[22] << 8) * 2.0;
            DoubleToSixByteReal(value, buffer);
            return;
        }
        std::string name(reinterpret_cast<const char*>(t.recordBuffer + 1), t.recordBuffer[0]);
        std::reverse(name.begin(), name.end());
        buffer[0] = static_cast<uint8_t>(name.size());
        std::memcpy(buffer + 1, name.data(), name.size());
    };
    InstallStorageHooks(storage);
    const uint8_t reversed = formulaIndex("UMGEKEHRT(NAME)", 21, kFieldS);
    ASSERT_EQ(reversed, 1);
    EXPECT_EQ(formulas.front(), "UMGEKEHRT(NAME)");
    // "alraC" < "annA" < "aroD" < "dnreB"
    EXPECT_EQ(IndexOrder(1, reversed), (std::vector<uint32_t>{3, 1, 4, 2}));
    KeyBuffer key;
    MakeSearchKey(1, reversed, "aroD", key, 0);  // a text formula key is the text itself
    t().keyBuffer = key;
    ASSERT_EQ(IndexSeek(1, reversed), 0);
    EXPECT_EQ(GetLe32(t().keyBuffer.data()), 4u);
    const uint8_t numbers = formulaIndex("ZAHL", 6, kFieldF);
    EXPECT_EQ(IndexOrder(1, numbers), (std::vector<uint32_t>{4, 3, 2, 1}));
    EXPECT_EQ(IndexDescText(1, reversed, true, false), "(UMGEKEHRT(NAME)):21");
    ReadRecord(1, 2);
    t().currentRecord = 2;
    std::string text;
    GetKeyText(1, numbers, text);
    EXPECT_EQ(text, "78,0000");
    // An existing formula index serves when the formula language says so.
    uint8_t wanted[50] = {};
    SetKeyPart(wanted, 0, KeyPart{kFormulaKeyField, 21, kFieldS});
    const std::string other = "umgekehrt(name)";
    wanted[10] = static_cast<uint8_t>(other.size());
    std::memcpy(wanted + 11, other.data(), other.size());
    EXPECT_EQ(FindOrCreateIndex(1, wanted, true, false), -1);
    FormulaServiceHookSet services = FormulaServiceHooks;
    services.IndexChoiceProc = [](uint8_t, const std::string& have, const std::string& want) {
        return CollateCompare(have, want) == 0;
    };
    InstallFormulaServiceHooks(services);
    EXPECT_EQ(FindOrCreateIndex(1, wanted, true, false), reversed);
}

TEST_F(ComputedKeysTest, ExpressionAndLinkParts) {
    static uint16_t named = 0;
    FormulaServiceHookSet services = FormulaServiceHooks;
    services.ExpressionKeyProc = [](uint16_t expression, uint16_t kind, uint8_t* buffer,
                                    uint16_t&, uint16_t&) {
        named = expression;
        buffer[0] = static_cast<uint8_t>(expression);
        buffer[1] = static_cast<uint8_t>(kind);
    };
    InstallFormulaServiceHooks(services);
    uint8_t parts[50] = {};
    SetKeyPart(parts, 0, KeyPart{kExpressionBit | 7, 2, kFieldI});
    KeyBuffer key;
    BuildKey(1, -1, t().recordBuffer, key, 5, parts);
    EXPECT_EQ(GetLe32(key.data()), 5u);
    EXPECT_EQ(key[4], 7);
    EXPECT_EQ(key[5], 3);
    // A descending expression part names the same expression and sorts the other way.
    SetKeyPart(parts, 0, KeyPart{kDescendingBit | kExpressionBit | 7, 2, kFieldI});
    BuildKey(1, -1, t().recordBuffer, key, 5, parts);
    EXPECT_EQ(named, 7);
    KeyBuffer other = key;
    other[4] = 9;
    EXPECT_TRUE(CompareKeys(other.data(), key.data(), parts));
    EXPECT_FALSE(CompareKeys(key.data(), other.data(), parts));
    // A relation table whose field names records of the numbered table by auto number:
    // the link part is the record number there (its count + 1 when there is none).
    close();
    TableLayout numbered = numberedTable(3);
    for (int n = 1; n <= 3; ++n) numbered.records[n - 1].replace(0, 4, i32(10 * n));
    write("N.DAT", tableFile(numbered));
    ASSERT_EQ(OpenTable(1, kRightsAll, name("N.DAT"), "", 0, 0), 0);
    TableLayout pairs;
    pairs.fields = {{"N(N)", kFieldL, 4, 8}};
    pairs.records = {i32(30), i32(10), i32(99)};
    write("P.REL", tableFile(pairs));
    ASSERT_EQ(OpenTable(2, kRightsAll, name("P.REL"), "", 0, 0), 0);
    OpenTableCount = 2;
    TableAt(2)->fields[0].name[36] = 1;  // as binding the link fields sets it
    const uint8_t link = AddUserIndex(2, "PLINK", {{1, 4, kLinkPartType}});
    ASSERT_EQ(link, 2);  // after the ".IN1" index of the L field
    EXPECT_EQ(IndexOrder(2, link), (std::vector<uint32_t>{2, 1, 3}));
    ReadRecord(2, 3);
    BuildKey(2, link, TableAt(2)->recordBuffer, key, 3, nullptr);
    EXPECT_EQ(GetLe32(key.data() + 4), 4u);
}

}  // namespace
}  // namespace vortelle::testing
