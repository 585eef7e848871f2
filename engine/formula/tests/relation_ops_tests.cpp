// Whole-table operations: a new table file with the structure of an open relation, and
// emptying a relation with its indexes, memo file and auto number.

#include "engine/formula/relation_ops.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/index_files.h"
#include "engine/storage/line_list.h"
#include "engine/storage/memo_file.h"
#include "engine/storage/record_writing.h"
#include "engine/storage/table_file.h"
#include "engine/storage/tests/station.h"
#include "formula_test_support.h"

namespace vortelle::testing {
namespace {

// A numbered table (N, S, I fields, ID index) with a memo field.
TableLayout memoNumberedTable(int records) {
    TableLayout layout = numberedTable(records);
    // The memo becomes field 4, after the three fields of the numbered table. That is the 4 in the
    // WriteMemo calls below.
    layout.fields.emplace_back("NOTIZ", kFieldM, 2, 1);
    // Each record has to grow by the two bytes of the new field. The zero there is an empty memo
    // reference.
    for (std::string& r : layout.records) r += i16(0);
    return layout;
}

// A memo file of 256 bytes that holds no memo, which is also the size EmptyRelation has to cut the
// file back to.
std::string emptyMemoFile() {
    std::string header(256, '\0');
    header[0] = 1;  // free head 1, highest block 0
    return header;
}

// What the create hook saw, copied out while it ran. The two flags start as true, so a test that
// expects false passes only if recordCreate has really set them.
struct Created {
    int calls = 0;
    std::string name;
    uint16_t fieldCount = 0, indexCount = 0;
    uint32_t nextAutoNumber = 0;
    bool hasTableFile = true, hasIndex = true;
    uint16_t answer = 0;
};
Created created;

// The hook has no return value: its outcome goes through LowFileError, which CopyRelationStructure
// hands on. It is set on success too, so that an older code does not linger.
void recordCreate(const TableDesc& d, const std::string& name, uint8_t one, uint8_t, uint8_t,
                  const std::string&) {
    ++created.calls;
    created.name = name;
    created.fieldCount = d.fieldCount;
    created.indexCount = d.indexCount;
    created.nextAutoNumber = d.nextAutoNumber;
    created.hasTableFile = d.tableFile != nullptr;
    created.hasIndex = false;
    for (const auto& index : d.indexes) created.hasIndex = created.hasIndex || index != nullptr;
    EXPECT_EQ(one, 1);
    LowFileError = created.answer;
}

// Filled by hooks that are lambdas without captures and so can reach only globals.
std::vector<std::pair<uint8_t, uint32_t>> changes;
std::vector<uint8_t> cleared;

// Run by the second station. After "open" it keeps the table open, and the error number goes back
// as text, "0" meaning success.
std::string holderCommand(const std::filesystem::path& dir, const std::string& line) {
    if (line == "open") {
        const int16_t error = OpenTable(1, kRightsAll, (dir / "T.DAT").string(), "", 0, 0);
        if (error == 0) OpenTableCount = 1;
        return std::to_string(error);
    }
    return "unknown";
}

class RelationOpsTest : public FormulaTest {
protected:
    void SetUp() override {
        FormulaTest::SetUp();
        created = {};
        changes.clear();
        cleared.clear();
    }
    // Takes the next auto number from the last four bytes of the header on disk, not from the
    // descriptor, so it proves the value was written. Table 1 must be open, since its descriptor
    // gives the header size.
    uint32_t storedAutoNumber() {
        const std::string file = read("T.DAT");
        const TableDesc& t = *TableOf(1);
        return GetLe32(reinterpret_cast<const uint8_t*>(file.data()) + t.headerSize - 4);
    }
};

TEST_F(RelationOpsTest, CopyStructureHandsOverAnEmptyDescriptor) {
    openTable(numberedTable(3), "T.DAT");
    // Nothing there to write the file: a failure, never success.
    EXPECT_EQ(CopyRelationStructure(1, name("NEU.DAT")), 1);
    // The installed set is copied and one entry changed, so the other hooks keep working.
    FormulaHookSet formula = FormulaHooks;
    formula.CreateTableFileProc = recordCreate;
    InstallFormulaHooks(formula);
    EXPECT_EQ(CopyRelationStructure(1, name("NEU.DAT"), 7), 0);
    EXPECT_EQ(created.calls, 1);
    EXPECT_EQ(created.name, name("NEU.DAT"));
    EXPECT_EQ(created.fieldCount, 3);
    // The source has one index, but the descriptor handed over has none, nor a table file, so the
    // new table cannot touch the files of the open one.
    EXPECT_EQ(created.indexCount, 0);
    EXPECT_FALSE(created.hasIndex);
    EXPECT_FALSE(created.hasTableFile);
    EXPECT_EQ(created.nextAutoNumber, 7u);
    EXPECT_EQ(TableOf(1)->indexCount, 1);  // the relation keeps its own
    created.answer = 5;
    EXPECT_EQ(CopyRelationStructure(1, name("NEU.DAT")), 5);
    EXPECT_EQ(created.nextAutoNumber, 1u);
    EXPECT_EQ(CopyRelationStructure(2, name("NEU.DAT")), 1);  // not open
    // Four copies were tried, but the first had no hook to call and the last had no open relation,
    // so recordCreate ran twice.
    EXPECT_EQ(created.calls, 2);
}

TEST_F(RelationOpsTest, EmptyRelationLeavesAnEmptyConsistentTable) {
    write("T.MMO", emptyMemoFile());
    openTable(memoNumberedTable(4), "T.DAT");
    // A memo in record 2 and a key in the ID index.
    TableDesc& t = *TableOf(1);
    // WriteMemo works on the current record, so record 2 has to be in the buffer first.
    t.currentRecord = 2;
    ASSERT_EQ(RereadCurrentRecord(1), 0);
    LineList lines;
    // 600 characters make the memo file grow past its 256 bytes, without which the check that it
    // shrinks again would prove nothing.
    lines.add(std::string(600, 'x'), 1);
    uint32_t ref = 0;
    ASSERT_EQ(WriteMemo(1, 4, ref, lines), 0);
    FreeLineList(lines);
    ASSERT_GT(read("T.MMO").size(), 256u);
    ASSERT_TRUE(IndexReady(1, 1, false));
    StorageHookSet storage = StorageHooks;
    FormulaHookSet formula = FormulaHooks;
    storage.TableChangedProc = [](uint8_t slot, uint32_t n) { changes.emplace_back(slot, n); };
    formula.ClearRelationProc = [](uint8_t slot) { cleared.push_back(slot); };
    InstallStorageHooks(storage);
    InstallFormulaHooks(formula);

    EXPECT_EQ(EmptyRelation(1), 0);
    // The first four bytes of the table file are the record count.
    EXPECT_EQ(GetLe32(reinterpret_cast<const uint8_t*>(read("T.DAT").data())), 0u);
    EXPECT_EQ(IndexesAgreeWithRecords(1), "");
    EXPECT_EQ(read("T.MMO").size(), 256u);
    EXPECT_EQ(storedAutoNumber(), 1u);
    EXPECT_EQ(cleared, std::vector<uint8_t>{1});
    // The parentheses keep the commas inside the braces from splitting the macro's arguments.
    EXPECT_EQ((changes == std::vector<std::pair<uint8_t, uint32_t>>{{1, 0}}), true);
    uint16_t status = 0;
    EndRecNo(1, true, status);
    EXPECT_NE(status, 0);  // no record left

    // The next record appended gets auto number 1 and the memo file takes memos again.
    ClearRecordBuffer(1);
    // The number has to be in the cleared buffer before AppendRecord writes that buffer out.
    AssignAutoNumber(1);
    EXPECT_EQ(AutoNumberOf(1), 1u);
    ASSERT_EQ(AppendRecord(1, true, -1), 0);
    EXPECT_EQ(IndexesAgreeWithRecords(1), "");
    lines.add("neu", 1);
    // The old reference leads to a memo that went with the emptied file, so the new memo has to
    // start from zero.
    ref = 0;
    EXPECT_EQ(WriteMemo(1, 4, ref, lines), 0);
    FreeLineList(lines);
}

TEST_F(RelationOpsTest, EmptyRelationRefusals) {
    write("T.DAT", tableFile(numberedTable(2)));
    // Opened with rights 0, so the table can be read but not emptied. The two records must still
    // be counted in the file afterwards.
    ASSERT_EQ(OpenTable(1, 0, name("T.DAT"), "", 0, 0), 0);
    OpenTableCount = 1;
    EXPECT_EQ(EmptyRelation(1), kErrNoWriteRight);
    EXPECT_EQ(EmptyRelation(2), 58);
    EXPECT_EQ(EmptyRelation(0), 58);
    EXPECT_EQ(GetLe32(reinterpret_cast<const uint8_t*>(read("T.DAT").data())), 2u);
}

TEST_F(RelationOpsTest, EmptyRelationWhileAnotherStationHasTheTable) {
    write("T.DAT", tableFile(numberedTable(3)));
    Station other(dir_, 202, holderCommand);
    // The other station has to hold the table before this one opens it, or there would be no
    // second user to find.
    ASSERT_EQ(other.call("open"), "0");
    ClockHookSet clocks = ClockHooks;
    clocks.NetDelayProc = fastDelay;
    clocks.NetTickProc = fastTicks;
    InstallClockHooks(clocks);
    ApplyNetParams(201, "ICH", dir_.string() + "/", "", "");
    ASSERT_EQ(OpenTable(1, kRightsAll, name("T.DAT"), "", 0, 0), 0) << LastErrorText;
    OpenTableCount = 1;
    // Makes sure the table is open in network mode, as the refusal below depends on sharing.
    ASSERT_NE(TableOf(1)->netMode, 0);
    EXPECT_EQ(EmptyRelation(1), kErrOtherUsers);
    EXPECT_EQ(GetLe32(reinterpret_cast<const uint8_t*>(read("T.DAT").data())), 3u);
    other.kill();
    CloseTable(1);
    // The table was opened without the openTable helper, so the test keeps the count itself, at
    // the open and at the close.
    OpenTableCount = 0;
}

}  // namespace
}  // namespace vortelle::testing
