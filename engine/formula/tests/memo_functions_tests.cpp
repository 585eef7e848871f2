// Memo, blob, array and program functions of the general class on real table families:
// memos read from files under the record's edit mark, linked blobs, sorted and searched
// arrays, bit arrays and program text handed to the program layer.

#include "engine/formula/bitarray.h"
#include "engine/formula/memo_functions.h"
#include "engine/formula/text_files.h"
#include "engine/storage/engine_hooks.h"
#include "engine/storage/index_files.h"
#include "engine/storage/index_keys.h"
#include "engine/storage/line_list.h"
#include "engine/storage/linked_tables.h"
#include "engine/storage/memo_file.h"
#include "engine/storage/net_logs.h"
#include "engine/storage/ram_text.h"
#include "engine/storage/records.h"
#include "engine/storage/table_marks.h"
#include "engine/storage/tables.h"
#include "engine/storage/tests/station.h"
#include "formula_test_support.h"
#include "platform/fs/fault_injection.h"
#include "platform/fs/win_error.h"

namespace vortelle::testing {
namespace {

// A table with a number, a memo and a picture field, its memo and blob files.
TableLayout memoBlobTable() {
    TableLayout layout;
    layout.fields = {{"NR", kFieldN, 4, 8}, {"TEXT", kFieldM, 4, 1}, {"BILD", kFieldP, 4, 1}};
    for (int n = 1; n <= 2; ++n) layout.records.push_back(i32(n) + i32(0) + i32(0));
    layout.idKey = numberedTable(0).idKey;
    return layout;
}

std::string memoFileHeader() {
    std::string header(256, '\0');
    header[0] = 1;  // free head 1, highest block 0
    return header;
}

std::string blobFileHeader() {
    std::string header = i32(1) + i32(0) + i32(512);
    header.resize(512, '\0');
    return header;
}

// Station side of the edit-mark test: opens the table and holds a record's edit mark.
std::string stationCommands(const std::filesystem::path& dir, const std::string& line) {
    if (line == "open") {
        const int16_t error = OpenTable(1, kRightsAll, (dir / "T.DAT").string(), "", 0, 0);
        if (error == 0) OpenTableCount = 1;
        return std::to_string(error);
    }
    if (line == "edit 1") {
        TableAt(1)->currentRecord = 1;
        return NetLockRecord(1) ? "busy" : "free";
    }
    return "?";
}

class MemoFunctionsTest : public FormulaTest {
protected:
    void SetUp() override {
        FormulaTest::SetUp();
        WriteEnabled = 1;
        NetDirectory = dir_.string() + "/";
    }
    void TearDown() override {
        ResetRunnerHooks();
        FormulaTest::TearDown();
    }
    void writeFamily() {
        write("T.DAT", tableFile(memoBlobTable()));
        write("T.MMO", memoFileHeader());
        write("T.BLB", blobFileHeader());
    }
    void openFamily() {
        writeFamily();
        ASSERT_EQ(OpenTable(1, kRightsAll, name("T.DAT"), "", 0, 0), 0) << LastErrorText;
        OpenTableCount = 1;
        CurrentTable = 1;
        current(1);
    }
    static void current(uint32_t n) {
        OpenTables[1]->currentRecord = static_cast<int32_t>(n);
        ASSERT_EQ(ReadRecord(1, n), 0);
    }
    // The memo of record n as read from the files.
    std::vector<std::string> memoOf(uint32_t n) {
        current(n);
        ValueBuffer value = {};
        GetFieldValue(2, OpenTables[1]->recordBuffer, OpenTables[1]->fields.data(), value);
        LineList lines;
        EXPECT_EQ(ReadMemo(1, ValueReference(value), lines), 0);
        std::vector<std::string> out;
        for (const TextLine& l : lines.lines) out.push_back(l.text);
        return out;
    }
    std::string quoted(const std::string& file) { return "'" + name(file) + "'"; }
};

TEST_F(MemoFunctionsTest, ReadMemoAppendsOrReplacesAndStoresTheRecord) {
    openFamily();
    write("A.TXT", "eins\r\nzwei\r\n");
    write("B.TXT", "drei\n");
    EXPECT_EQ(run("READMEMO(TEXT, " + quoted("A.TXT") + ")").real(), 0);
    EXPECT_EQ(run("READMEMO(TEXT, " + quoted("B.TXT") + ")").real(), 0);
    EXPECT_EQ(memoOf(1), (std::vector<std::string>{"eins", "zwei", "drei"}));
    EXPECT_EQ(memoOf(2), std::vector<std::string>{});
    current(1);
    EXPECT_EQ(run("READMEMO(TEXT, " + quoted("B.TXT") + ", 1)").real(), 0);
    EXPECT_EQ(memoOf(1), std::vector<std::string>{"drei"});
    current(1);
    EXPECT_EQ(run("MEMOSTR(TEXT)").text(), "drei ");  // the line end as a blank
    EXPECT_GT(run("MEMOLEN(TEXT)").real(), 0);
    const Evaluated checked = run("MEMOSTR(TEXT)", 0);
    EXPECT_EQ(checked.text(), "");
    EXPECT_EQ(checked.status, -1);

    // A missing file gives its load error; the gate closed changes nothing.
    EXPECT_NE(run("READMEMO(TEXT, " + quoted("NONE.TXT") + ")").real(), 0);
    WriteEnabled = 0;
    EXPECT_EQ(run("READMEMO(TEXT, " + quoted("A.TXT") + ", 1)").real(), 0);
    WriteEnabled = 1;
    EXPECT_EQ(memoOf(1), std::vector<std::string>{"drei"});
    // No current record.
    OpenTables[1]->currentRecord = 0;
    EXPECT_EQ(run("READMEMO(TEXT, " + quoted("A.TXT") + ")").real(), 1);
    // A memo function needs a memo field.
    EXPECT_EQ(run("READMEMO(NR, " + quoted("A.TXT") + ")").status, 44);

    // The record write's failure is reported ("Schreibfehler"); the record keeps its memo,
    // which a later memo does not take over.
    current(1);
    {
        platform::fs::FaultScope faults;
        platform::fs::injectFault(platform::fs::FsOp::Write, 112, 1, "T.DAT");
        EXPECT_EQ(run("READMEMO(TEXT, " + quoted("A.TXT") + ")").real(), kErrWrite);
    }
    current(2);
    EXPECT_EQ(run("READMEMO(TEXT, " + quoted("A.TXT") + ", 1)").real(), 0);
    EXPECT_EQ(memoOf(1), std::vector<std::string>{"drei"});
    EXPECT_EQ(memoOf(2), (std::vector<std::string>{"eins", "zwei"}));
}

TEST_F(MemoFunctionsTest, CopyMemoReportsWriteErrors) {
    openFamily();
    write("A.TXT", "eins\r\nzwei\r\n");
    run("READMEMO(TEXT, " + quoted("A.TXT") + ", 1)");
    EXPECT_EQ(run("COPYMEMO(TEXT, " + quoted("OUT.TXT") + ")").real(), 0);
    EXPECT_EQ(read("OUT.TXT"), "eins\r\nzwei\r\n");
    platform::fs::FaultScope faults;
    platform::fs::injectFault(platform::fs::FsOp::Write, 112, -1, "OUT2.TXT");
    EXPECT_EQ(run("COPYMEMO(TEXT, " + quoted("OUT2.TXT") + ")").real(), 112);
    EXPECT_EQ(FileOpStatus(), 2);
    EXPECT_EQ(FileOpStatus(), 0);
}

TEST_F(MemoFunctionsTest, AnotherStationEditingTheRecordGets105) {
    writeFamily();
    Station other(dir_, 202, stationCommands);
    ApplyNetParams(201, "USER01", dir_.string() + "/", "", "");
    ASSERT_EQ(other.call("open"), "0");
    ASSERT_EQ(OpenTable(1, kRightsAll, name("T.DAT"), "", 0, 0), 0) << LastErrorText;
    OpenTableCount = 1;
    CurrentTable = 1;
    current(1);
    ASSERT_EQ(other.call("edit 1"), "free");
    write("A.TXT", "eins\r\n");
    EXPECT_EQ(run("READMEMO(TEXT, " + quoted("A.TXT") + ")").real(), 105);
    EXPECT_EQ(run("LINKBLOB(BILD, " + quoted("A.TXT") + ")").real(), 105);
    current(2);
    EXPECT_EQ(run("READMEMO(TEXT, " + quoted("A.TXT") + ")").real(), 0);
    EXPECT_EQ(memoOf(2), std::vector<std::string>{"eins"});
    CloseTable(1);
    OpenTableCount = 0;
}

TEST_F(MemoFunctionsTest, LinkedBlobs) {
    openFamily();
    write("BILD.BMP", "BM" + std::string(100, 'x'));
    EXPECT_EQ(run("BLOBSIZE(BILD)").real(), -2);  // no blob yet
    EXPECT_EQ(run("GETLINKEDFILE(BILD)").text(), "");
    const Evaluated linked = run("LINKBLOB(BILD, " + quoted("BILD.BMP") + ")");
    EXPECT_EQ(linked.status, 0);
    EXPECT_EQ(linked.real(), 0);
    current(1);  // read back from the file
    EXPECT_EQ(run("GETLINKEDFILE(BILD)").text(), name("BILD.BMP"));
    // A linked blob holds its kind, the name's length and the name: the size counts all
    // but the kind word.
    EXPECT_EQ(run("BLOBSIZE(BILD)").real(), static_cast<double>(name("BILD.BMP").size() + 2));
    EXPECT_EQ(run("GETLINKEDFILE(BILD)", 0).text(), "");
    // An unknown extension: the blob layer's failure as a positive number.
    write("X.QQQ", "data");
    EXPECT_EQ(run("LINKBLOB(BILD, " + quoted("X.QQQ") + ")").real(), 1);
    // Not a blob field: no value, no status.
    EXPECT_EQ(run("LINKBLOB(TEXT, 'x')").status, 0);
}

TEST_F(MemoFunctionsTest, ArraysAndBits) {
    declare("s: STRING[4]");
    declare("r: REAL[4]");
    declare("a: TBITS[40]");
    declare("b: TBITS[40]");
    run("s[0] := 'birne'");
    run("s[1] := '\x8E"
        "rger'");  // Ärger sorts as Arger
    run("s[2] := 'Zitrone'");
    run("s[3] := 'apfel'");
    // Element 4 was never assigned: it sorts as the empty text and stays without text.
    EXPECT_EQ(run("STRSORT(s, 10)").status, 0);
    using Texts = std::vector<std::optional<std::string>>;
    EXPECT_EQ(VariableRecord(FindVariable("s"))->texts, (Texts{std::nullopt, "apfel",
                                                               "\x8E"
                                                               "rger",
                                                               "birne", "Zitrone"}));
    run("s[0] := 'z'");
    EXPECT_EQ(run("STRSORT(s, 1)").status, 0);  // only the first two elements
    EXPECT_EQ(VariableRecord(FindVariable("s"))->texts[0], "apfel");
    EXPECT_EQ(VariableRecord(FindVariable("s"))->texts[2],
              "\x8E"
              "rger");
    // The empty text assigned stays a text; equal ones keep their order.
    run("CLRARRAY(s)");
    run("s[1] := 'b'");
    run("s[2] := ''");
    run("s[3] := 'a'");
    EXPECT_EQ(run("STRSORT(s, 4)").status, 0);
    EXPECT_EQ(VariableRecord(FindVariable("s"))->texts,
              (Texts{std::nullopt, "", std::nullopt, "a", "b"}));
    WriteEnabled = 0;
    run("s[0] := 'z'");
    EXPECT_EQ(run("STRSORT(s, 4)").status, 0);
    EXPECT_EQ(VariableRecord(FindVariable("s"))->texts[0], std::nullopt);
    WriteEnabled = 1;
    EXPECT_EQ(run("STRSORT(r, 1)").status, 44);
    EXPECT_EQ(run("STRSORT(r, -1)").status, 0);

    run("r[0] := 1");
    run("r[1] := 2");
    run("r[3] := 3");
    EXPECT_EQ(run("INARRAY(2, r)").real(), 1);
    EXPECT_EQ(run("INARRAY(3, r)").real(), 0);  // the scan stops at the 0
    EXPECT_EQ(run("INARRAY(0, r)").real(), 1);
    EXPECT_EQ(run("INARRAY(1, s)").real(), 0);

    run("a[1] := 1");
    run("a[5] := 1");
    run("b[5] := 1");
    run("b[7] := 1");
    EXPECT_EQ(run("BITOR(a, b)").real(), 3);
    EXPECT_EQ(run("BITANDNOT(a, b)").real(), 1);
    EXPECT_EQ(run("BITOR(a, r)").real(), -52);
    EXPECT_EQ(run("BITAND(a, 5)").status, 51);
    WriteEnabled = 0;
    EXPECT_EQ(run("BITOR(a, b)").real(), 0);
}

TEST_F(MemoFunctionsTest, ProgramTextGoesToTheProgramLayer) {
    static std::vector<std::string> ran;
    ran.clear();
    RunnerHookSet runner = RunnerHooks;
    runner.RunProgramLines = [](LineList& lines) -> uint16_t {
        for (const TextLine& l : lines.lines) ran.push_back(l.text);
        return 7;
    };
    InstallRunnerHooks(runner);
    declare("p: STRING[3]");
    // Up to the first element without text; one assigned the empty text is an empty line.
    run("p[0] := 'a := 1'");
    run("p[1] := ''");
    run("p[2] := 'b := 2'");
    run("p[3] := 'never'");
    EXPECT_EQ(run("EXECPROG(p)").real(), 7);
    EXPECT_EQ(ran, (std::vector<std::string>{"a := 1", "", "b := 2", "never"}));
    ran.clear();
    run("CLRARRAY(p)");
    run("p[0] := 'a := 1'");
    run("p[1] := 'b := 2'");
    run("p[3] := 'never'");
    EXPECT_EQ(run("EXECPROG(p)").real(), 7);
    EXPECT_EQ(ran, (std::vector<std::string>{"a := 1", "b := 2"}));
    // Sorted, the empty text stays an element that holds text.
    ran.clear();
    run("CLRARRAY(p)");
    run("p[0] := 'b := 2'");
    run("p[1] := ''");
    run("p[2] := 'a := 1'");
    EXPECT_EQ(run("STRSORT(p, 2)").status, 0);
    EXPECT_EQ(run("EXECPROG(p)").real(), 7);
    EXPECT_EQ(ran, (std::vector<std::string>{"", "a := 1", "b := 2"}));
    ran.clear();
    write("P.PRG", "x := 1\r\ny := 2\r\n");
    EXPECT_EQ(run("EXECPROG(" + quoted("P.PRG") + ")").real(), 7);
    EXPECT_EQ(ran.size(), 2u);
    EXPECT_EQ(run("EXECPROG(" + quoted("NONE.PRG") + ")").real(), 37);
    // One that is there but cannot be read is a read error naming it, and runs nothing.
    ran.clear();
    {
        platform::fs::FaultScope faults;
        platform::fs::injectFault(platform::fs::FsOp::Read, platform::fs::kErrorReadFault, 1, "P.PRG");
        EXPECT_EQ(run("EXECPROG(" + quoted("P.PRG") + ")").real(), kErrRead);
    }
    EXPECT_EQ(LastErrorText.rfind("Lesefehler: P.PRG ", 0), 0u) << LastErrorText;
    EXPECT_TRUE(ran.empty());
    // Garbage is handed over as lines; the program layer judges it.
    ran.clear();
    write("BIN.PRG", std::string("\x01\xff\x00\x1a\r\nx", 7));
    EXPECT_EQ(run("EXECPROG(" + quoted("BIN.PRG") + ", 0)").status, 0);
    EXPECT_LE(ran.size(), 2u);
    declare("q: REAL[2]");
    EXPECT_EQ(run("EXECPROG(q)").real(), 44);
    WriteEnabled = 0;
    EXPECT_EQ(run("EXECPROG(p)").real(), 0);
}

}  // namespace
}  // namespace vortelle::testing

namespace vortelle::testing {
namespace {

std::array<uint8_t, 50> numberKey() {
    std::array<uint8_t, 50> key = {};
    SetKeyPart(key.data(), 0, KeyPart{1, 4, kFieldN});
    return key;
}

// PERSON (1) and ITEM (2) linked through the relation index REL (3): person 1 has items
// 1..16500, person 2 items 16490..16500.
class RelationIndexTest : public FormulaTest {
protected:
    static constexpr uint32_t kItems = 16500;

    void SetUp() override {
        FormulaTest::SetUp();
        NetDirectory = dir_.string() + "/";
        TableLayout persons;
        persons.fields = {{"NR", kFieldN, 4, 8}, {"NAME", kFieldS, 11, 10}};
        persons.idKey = numberKey();
        persons.nextAutoNumber = 3;
        persons.records = {i32(1) + shortText("Anna", 10), i32(2) + shortText("Bert", 10)};
        TableLayout items;
        items.fields = {{"NR", kFieldN, 4, 8}};
        items.idKey = numberKey();
        items.nextAutoNumber = kItems + 1;
        for (uint32_t n = 1; n <= kItems; ++n)
            items.records.push_back(i32(static_cast<int32_t>(n)));
        TableLayout rel;
        rel.fields = {{"PERSON(PERSON)", kFieldL, 4, 8}, {"ITEM(ITEM)", kFieldL, 4, 8}};
        for (uint32_t n = 1; n <= kItems; ++n)
            rel.records.push_back(i32(1) + i32(static_cast<int32_t>(n)));
        for (uint32_t n = kItems - 10; n <= kItems; ++n) {
            rel.records.push_back(i32(2) + i32(static_cast<int32_t>(n)));
        }
        openTable(persons, "PERSON.DAT");
        openTable(items, "ITEM.DAT");
        openTable(rel, "REL.DAT");
        BindLinkFields(1);
        // Its link-field indexes are the two sides.
        ASSERT_EQ(LinkIndexOf(3, 1), 1);
        ASSERT_EQ(LinkIndexOf(3, 2), 2);
        OpenTables[3]->relationIndex = 1;
        WriteEnabled = 1;
        EXPECT_EQ(run("RELINDEX(3, 1)").real(), 0);
        EXPECT_EQ(run("RELINDEX(3, 2)").real(), 0);
        EXPECT_EQ(run("RELINDEX(3, 3)").real(), 58);
        CurrentTable = 1;
    }
    static void person(uint32_t n) {
        OpenTables[1]->currentRecord = static_cast<int32_t>(n);
        ASSERT_EQ(ReadRecord(1, n), 0);
    }
};

TEST_F(RelationIndexTest, MarkRelKeepsEveryMark) {
    person(1);
    EXPECT_EQ(run("MARKREL(1, 3)").real(), kItems);
    EXPECT_EQ(TableMarkCount(2), kItems);
    // Mode 2 removes the marks of person 2's items, also beyond the 16001st mark.
    person(2);
    EXPECT_EQ(run("MARKREL(1, 3, 2)").real(), 0);
    EXPECT_EQ(TableMarkCount(2), kItems - 11);
    EXPECT_FALSE(TableIsMarked(2, kItems));
    // Mode 1 keeps the marked ones among person 2's items.
    person(1);
    run("MARKREL(1, 3)");
    person(2);
    EXPECT_EQ(run("MARKREL(1, 3, 1)").real(), 11);
    EXPECT_EQ(TableMarkCount(2), 11u);
    EXPECT_TRUE(TableIsMarked(2, kItems - 10));

    // The bits of the full-text layer.
    BitArray bits;
    BitArrayCreate(bits, static_cast<uint16_t>(kItems / 8 + 2));
    EXPECT_EQ(MarkLinkedRecords(1, 3, bits, 0), 0);
    EXPECT_EQ(BitArrayCount(bits), 11u);
    EXPECT_TRUE(BitArrayTest(bits, kItems));
    BitArrayFree(bits);

    // From the other side: the persons linked to an item.
    OpenTables[2]->currentRecord = static_cast<int32_t>(kItems);
    ASSERT_EQ(ReadRecord(2, kItems), 0);
    TableMarksClear(1);
    EXPECT_EQ(run("MARKREL(2, 3)").real(), 2);
    EXPECT_EQ(TableMarkCount(1), 2u);

    // An index without its link part: the message, and the marks stay.
    static std::string shown;
    RunnerHookSet runner = RunnerHooks;
    runner.MessageProc = [](const std::string& text, const std::string&, uint16_t) -> uint16_t {
        shown = text;
        return 0;
    };
    InstallRunnerHooks(runner);
    SetKeyPart(IndexKeyDef(*OpenTables[3]->indexes[1]), 1, KeyPart{2, 4, kFieldL});
    EXPECT_EQ(run("MARKREL(1, 3, 1)").real(), 0);
    EXPECT_EQ(shown, "Kein Relindex");
    EXPECT_EQ(TableMarkCount(2), 11u);
    runner = RunnerHooks;
    runner.MessageProc = nullptr;
    InstallRunnerHooks(runner);

    // Not a relation index, a relation outside, or the gate closed.
    EXPECT_EQ(run("MARKREL(1, 2)").status, 58);
    EXPECT_EQ(run("MARKREL(9, 3)").status, 58);
    WriteEnabled = 0;
    EXPECT_EQ(run("MARKREL(1, 3)").real(), 0);
}

}  // namespace
}  // namespace vortelle::testing
