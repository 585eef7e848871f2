// The table functions and the link aggregates run as formulas on real table families in a
// temporary folder: navigation, reading and writing records, marks with every kind of
// variable, fields by position, access paths and ranges, transactions, and what another
// station sees of locks.

#include "engine/formula/functions.h"
#include "engine/formula/relation_ops.h"
#include "engine/formula/stat_functions.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/index_files.h"
#include "engine/storage/index_keys.h"
#include "engine/storage/linked_tables.h"
#include "engine/storage/table_marks.h"
#include "engine/storage/tests/station.h"
#include "formula_test_support.h"
#include "platform/fs/fault_injection.h"
#include "platform/fs/win_error.h"

namespace vortelle::testing {
namespace {

// Formulas given as text run against table files that were really written and opened, and their
// value and status are compared, often followed by the engine's globals or the files on disk. The
// fixture writes and opens the tables, and the tests count slots from 1 and keep OpenTableCount in
// step themselves. Formulas that change something go through the one-argument write, plain reads
// through run. Steps within a test build on each other, because current record, field contents,
// marks and locks carry over from one formula to the next. For the view from outside,
// stationCommand answers the requests of a second station.
constexpr uint8_t kOrders = 1;
constexpr uint8_t kItems = 2;

// The key has a single part at position 0 and the remaining bytes stay zero. keyOn(1, 4, kFieldN)
// describes field 1 with four bytes, the size NR has in the layouts below.
std::array<uint8_t, 50> keyOn(uint16_t field, uint16_t length, uint8_t type) {
    std::array<uint8_t, 50> key = {};
    SetKeyPart(key.data(), 0, KeyPart{field, length, type});
    return key;
}

// A station that opens a table of the test's folder and takes and gives back locks.
std::string stationCommand(const std::filesystem::path& dir, const std::string& line) {
    // A verb without an argument, such as tryX, has no blank. find then gives npos and substr(0,
    // npos) takes the whole line as the verb.
    const std::size_t blank = line.find(' ');
    const std::string verb = line.substr(0, blank);
    if (verb == "open") {
        // The station uses slot 1 for its table, whatever slot the test has it in, and the lock
        // verbs below rely on that. The error number goes back as text, so "0" means opened.
        const int16_t error =
            OpenTable(1, kRightsAll, (dir / line.substr(blank + 1)).string(), "", 0, 0);
        if (error == 0) OpenTableCount = 1;
        return std::to_string(error);
    }
    // A granted lock stays with the station after the answer, so the test has to send unlockX
    // before it can expect the lock for itself.
    if (verb == "tryX") return NetTryLockExclusive(1) ? "1" : "0";
    if (verb == "unlockX") {
        NetUnlockExclusive(1);
        return "ok";
    }
    return "unknown";
}

// Fixture with two linked tables, orders as master and items as detail, for the tests that need a
// relation. The other tests open a numbered table of their own in slot 1.
class TableFunctionsTest : public FormulaTest {
protected:
    // One test installs its own clock hooks, so the hooks are set up afresh before the base class
    // cleans up.
    void TearDown() override {
        InitEngineHooks();
        FormulaTest::TearDown();
    }
    // Orders 1 (Anna, three items of 2, 5 and 7) and 2 (Bert, no items).
    void writeOrdersAndItems() {
        TableLayout orders;
        orders.fields = {{"NR", kFieldN, 4, 8}, {"KUNDE", kFieldS, 21, 20}};
        orders.idKey = keyOn(1, 4, kFieldN);
        // One above the highest NR in the records, so that an appended record would not repeat a
        // number. The items follow the same rule with 4.
        orders.nextAutoNumber = 3;
        orders.records = {i32(1) + shortText("Anna", 20), i32(2) + shortText("Bert", 20)};
        TableLayout items;
        items.fields = {
            {"NR", kFieldN, 4, 8}, {"AUFTRAG(ORDERS)", kFieldL, 4, 8}, {"MENGE", kFieldI, 2, 4}};
        items.idKey = keyOn(1, 4, kFieldN);
        items.nextAutoNumber = 4;
        const int amounts[3] = {2, 5, 7};
        // The parts follow the field order NR, AUFTRAG, MENGE with 4 + 4 + 2 bytes. For k = 1 this
        // gives item 2, belonging to order 1, with the amount 5.
        for (int k = 0; k < 3; ++k) items.records.push_back(i32(k + 1) + i32(1) + i16(amounts[k]));
        write("ORDERS.DAT", tableFile(orders));
        write("POSTEN.DAT", tableFile(items));
    }
    // Pass false when the files were written beforehand, as the network tests do. Writing them
    // again would replace a file another station may already have open.
    void openOrdersAndItems(bool writeFiles = true) {
        if (writeFiles) writeOrdersAndItems();
        for (const char* file : {"ORDERS.DAT", "POSTEN.DAT"}) {
            // The slot follows from the order of the list: ORDERS gets 1 and POSTEN gets 2, which
            // is what kOrders and kItems stand for. Reordering the list would break both
            // constants.
            const uint8_t slot = static_cast<uint8_t>(OpenTableCount + 1);
            ASSERT_EQ(OpenTable(slot, kRightsAll, name(file), "", 0, 0), 0) << LastErrorText;
            OpenTableCount = slot;
        }
        // Links are bound once both tables are open, since the item field AUFTRAG(ORDERS) refers
        // to the other table. The lines after it set up the relation by hand: field 2 of the items
        // is AUFTRAG, and the link key describes field 1 in the same form as the orders' idKey.
        BindLinkFields(1);
        TableDesc& posten = *TableOf(kItems);
        posten.masterSlot = kOrders;
        posten.linkIndex = LinkIndexOf(kItems, 2);
        posten.linkKey = keyOn(1, 4, kFieldN);
        CurrentTable = kOrders;
        goTo(kOrders, 1);
        goTo(kItems, 2);
    }
    static void goTo(uint8_t slot, uint32_t n) {
        // Setting the number alone would leave the previous record's contents in place, so the
        // record is read again right after.
        TableOf(slot)->currentRecord = static_cast<int32_t>(n);
        ASSERT_EQ(RereadCurrentRecord(slot), 0);
    }
    // Tokenizes and runs with writing on.
    static Evaluated write(const std::string& text) {
        // Writing is on for this one formula and is left at 0 afterwards, not at its former value.
        // A following run therefore works with writing off.
        WriteEnabled = 1;
        const Evaluated e = run(text);
        WriteEnabled = 0;
        return e;
    }
    using FormulaTest::write;
};

TEST_F(TableFunctionsTest, LinkAggregatesOverLinkedRecords) {
    openOrdersAndItems();
    // The two number columns are the results for order 1, with the amounts 2, 5 and 7, and for
    // order 2 without items. LINKSUM gives 2 + 5 + 7 = 14, and 28 with the amounts doubled.
    // LINK(POSTEN.MENGE > 4) gives 1 although 5 and 7 both match, so it reports a match and not a
    // count.
    const struct {
        const char* formula;
        double withItems, withoutItems;
    } cases[] = {
        {"LINKCOUNT(POSTEN.MENGE > 1)", 3, 0}, {"LINKCOUNT(POSTEN.MENGE > 4)", 2, 0},
        {"LINKSUM(POSTEN.MENGE)", 14, 0},      {"LINKSUM(POSTEN.MENGE * 2)", 28, 0},
        {"EXISTS(POSTEN.MENGE = 5)", 1, 0},    {"EXISTS(POSTEN.MENGE = 6)", 0, 0},
        {"LINK(POSTEN.MENGE > 4)", 1, 0},      {"SEL(KUNDE = 'Anna')", 1, 0},
    };
    for (uint32_t order : {1u, 2u}) {
        goTo(kOrders, order);
        for (const auto& c : cases) {
            const Evaluated e = run(c.formula);
            EXPECT_EQ(e.status, 0) << c.formula;
            EXPECT_EQ(e.type, kValueReal);
            EXPECT_EQ(e.real(), order == 1 ? c.withItems : c.withoutItems) << c.formula << order;
            EXPECT_EQ(e.depth, 1);
            // Mode 0 only checks the formula: status -1 and the value 0 come back even where
            // evaluation gave 14.
            const Evaluated checked = run(c.formula, 0);
            EXPECT_EQ(checked.status, -1) << c.formula;
            EXPECT_EQ(checked.real(), 0) << c.formula;
        }
    }
    // LINKSUM of a text is refused.
    EXPECT_EQ(run("LINKSUM(KUNDE)").status, 44);
}

TEST_F(TableFunctionsTest, LinkAggregatesReadNoFurtherThanNeededAndRestorePositions) {
    openOrdersAndItems();
    declare("n: REAL");
    // EXISTS stops at the first match, LINKCOUNT reads every linked record.
    write("n := 0");
    // The assignment inside the condition makes n count how often the condition is evaluated. The
    // first item has the amount 2, which is already above 1, so n stops at 1.
    EXPECT_EQ(write("EXISTS(n := n + 1 > 0 AND POSTEN.MENGE > 1)").real(), 1);
    EXPECT_EQ(run("n").real(), 1);
    write("n := 0");
    EXPECT_EQ(write("LINKCOUNT(n := n + 1 > 0 AND POSTEN.MENGE > 1)").real(), 3);
    EXPECT_EQ(run("n").real(), 3);
    // The tables stand where they stood; the group flag behind the nested tokens stays.
    const Tokenized t = tokenize("LINKCOUNT(POSTEN.MENGE > 1)S");
    ASSERT_EQ(t.error, 0);
    ASSERT_EQ(static_cast<uint8_t>(t.tokens.back()), kTokGroupFlag);
    const Evaluated e = evaluate(t.tokens);
    EXPECT_EQ(e.real(), 3);
    // Evaluation has to end behind the trailing flag token as well, otherwise the rest of a longer
    // formula would be read from the wrong place.
    EXPECT_EQ(e.pos, t.tokens.size());
    EXPECT_EQ(TableOf(kOrders)->currentRecord, 1);
    // openOrdersAndItems left the items on record 2. The aggregate went through three items and
    // has to put that position back.
    EXPECT_EQ(TableOf(kItems)->currentRecord, 2);
    EXPECT_EQ(ReadLockedSet, 0u);
}

TEST_F(TableFunctionsTest, LinkFeedsTheStatisticsOfLinkedRecords) {
    openOrdersAndItems();
    // The tokens are kept and evaluated after LINK has run. LINK passes the matching amounts 5 and
    // 7 on to the statistics, so the sum is 12 and not the 14 of all three items.
    const Tokenized sum = tokenize("SUM(POSTEN.MENGE)");
    ASSERT_EQ(sum.error, 0);
    ResetStatFunctions(0, ~0u, false);
    EXPECT_EQ(run("LINK(POSTEN.MENGE > 4)").real(), 1);
    EXPECT_EQ(evaluate(sum.tokens).real(), 12);
    // Without linked relations LINK walks the current relation itself.
    CurrentTable = kItems;
    EXPECT_EQ(run("LINK(MENGE > 6)").real(), 1);
    EXPECT_EQ(run("LINK(MENGE > 9)").real(), 0);
    EXPECT_EQ(TableOf(kItems)->currentRecord, 2);
}

TEST_F(TableFunctionsTest, RecordsAreReadWrittenAndDeleted) {
    TableLayout layout = numberedTable(3);
    openTable(layout, "T.DAT");
    declare("n: REAL");
    // The cases run in this order and depend on it. After READREC(1, 2) the current record is 2;
    // NEXTREC answers 3 and PREVREC then answers 1, so both look from record 2 without moving, and
    // GETFIELD still finds "Name 2".
    const struct {
        const char* formula;
        double number;
        const char* text;
        int16_t status;
    } cases[] = {
        {"FIRSTREC(1)", 1, nullptr, 0},
        {"LASTREC(1)", 3, nullptr, 0},
        {"FILESIZE(1)", 3, nullptr, 0},
        {"READREC(1, 2)", 2, nullptr, 0},
        {"RECNO(1)", 2, nullptr, 0},
        {"NEXTREC(1)", 3, nullptr, 0},
        {"PREVREC(1)", 1, nullptr, 0},
        {"GETFIELD(1, 2)", 0, "Name 2", 0},
        {"LABEL(1, 2)", 0, "NAME", 0},
        {"LABEL(1, 99)", 0, "", 83},
        {"GETFIELD(1, 4)", 0, "", 83},
        {"LABELNO(1, 'WERT')", 3, nullptr, 0},
        {"MAXLABEL(1)", 3, nullptr, 0},
        {"DBNAME(1)", 0, "T.DAT", 0},
        {"FINDREC(1, '3', 'T.ID', 1)", 3, nullptr, 0},
        {"FINDREC(1, '9', 'T.ID', 1)", 0, nullptr, 0},
        {"FINDREC(1, '2', 'T.ID')", 2, nullptr, 0},
        {"FINDREC(1, '2')", 0, nullptr, 87},
        {"FINDREC(1, '2', 'KEIN')", 0, nullptr, 87},
        {"INDNO(1)", -1, nullptr, 0},
        {"TESTFIELD(1)", 0, nullptr, 0},
        {"WRITEREC(1, 0)", 0, nullptr, 49},
        {"DELREC(1, 0)", 0, nullptr, 49},
    };
    for (const auto& c : cases) {
        const Evaluated e = write(c.formula);
        EXPECT_EQ(e.status, c.status) << c.formula;
        // A case with a text is compared by text alone; its number column is just a filler.
        if (c.text != nullptr) {
            EXPECT_EQ(e.text(), c.text) << c.formula;
        } else {
            EXPECT_EQ(e.real(), c.number) << c.formula;
        }
    }
    // Past the record count WRITEREC appends with the next auto number.
    EXPECT_EQ(write("SETFIELD(1, 2, 'Neu')").status, 0);
    // The answer is the number asked for, 99, while the record lands in place 4, as FILESIZE and
    // the READREC after it show.
    EXPECT_EQ(write("WRITEREC(1, 99)").real(), 99);
    EXPECT_EQ(run("FILESIZE(1)").real(), 4);
    EXPECT_EQ(write("READREC(1, 4)").real(), 4);
    EXPECT_EQ(run("GETFIELD(1, 1)").text(), "4");
    EXPECT_EQ(run("GETFIELD(1, 2)").text(), "Neu");
    EXPECT_EQ(run("FINDREC(1, '4', 'T.ID', 1)").real(), 4);
    // A rewrite keeps its place; the index follows.
    write("READREC(1, 2)");
    write("SETFIELD(1, 2, 'Zwei')");
    EXPECT_EQ(write("WRITEREC(1, 2)").real(), 2);
    // Reading another record in between replaces the field contents in memory, so "Zwei" below
    // must come from the file.
    write("READREC(1, 1)");
    write("READREC(1, 2)");
    EXPECT_EQ(run("GETFIELD(1, 2)").text(), "Zwei");
    EXPECT_EQ(write("SETFIELD(1, 3, 'x')").status, 44);
    // GETREC and PUTREC move the raw record through a REAL array.
    declare("roh: REAL[9]");
    declare("klein: REAL[1]");
    EXPECT_EQ(write("GETREC(1, roh)").real(), 0);  // 60 bytes hold the 27 of a record
    // Two REAL elements hold 12 bytes and the record needs 27, so the answer is the shortfall as a
    // negative number, -15.
    EXPECT_EQ(write("GETREC(1, klein)").real(), 12 - 27);
    // Record 3 is made current first, so that the "Zwei" found after PUTREC can only come from the
    // array, which was filled from record 2.
    write("READREC(1, 3)");
    EXPECT_EQ(write("PUTREC(1, roh)").real(), 0);
    EXPECT_EQ(run("GETFIELD(1, 2)").text(), "Zwei");
    EXPECT_EQ(write("GETREC(1, n)").status, 44);
    // DELREC's flag governs the notify switch for the call only.
    EXPECT_EQ(write("DELREC(1, 1, 0)").real(), 1);
    EXPECT_EQ(NotifySwitch, 1);
    // Place 1 is occupied again after the first deletion, so the same formula removes a second
    // record and the count falls from 4 to 2.
    EXPECT_EQ(write("DELREC(1, 1)").real(), 1);
    EXPECT_EQ(run("FILESIZE(1)").real(), 2);
    EXPECT_EQ(IndexesAgreeWithRecords(1), "");
    // Nothing is written while writing is off.
    WriteEnabled = 0;
    EXPECT_EQ(run("WRITEREC(1, 99)").real(), 0);
    EXPECT_EQ(run("DELREC(1, 1)").real(), 0);
    EXPECT_EQ(run("FILESIZE(1)").real(), 2);
}

TEST_F(TableFunctionsTest, RightsAndEmptyTables) {
    write("T.DAT", tableFile(numberedTable(2)));
    ASSERT_EQ(OpenTable(1, 0x0B, name("T.DAT"), "", 0, 0), 0);  // no delete right
    OpenTableCount = 1;
    write("E.DAT", tableFile(numberedTable(0)));
    ASSERT_EQ(OpenTable(2, kRightsAll, name("E.DAT"), "", 0, 0), 0);
    OpenTableCount = 2;
    EXPECT_EQ(write("DELREC(1, 1)").real(), 0);
    EXPECT_EQ(run("FILESIZE(1)").real(), 2);
    // A table without records is no error: the answer is record 0 with status 0.
    const Evaluated first = run("FIRSTREC(2)");
    EXPECT_EQ(first.real(), 0);
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(run("NEXTREC(2)").real(), 0);
    EXPECT_EQ(run("FINDREC(2, '1', 'E.ID')").real(), 0);
    // Two tables are open, so 0 and 3 lie just outside the valid slots, and 31 and 255 far
    // outside.
    for (const char* bad : {"FILESIZE(0)", "FILESIZE(3)", "FILESIZE(31)", "FILESIZE(255)"}) {
        EXPECT_EQ(run(bad).status, 58) << bad;
        EXPECT_EQ(run(bad, 0).status, -1) << bad;
    }
    EXPECT_EQ(run("SETRECORD(1, 1)").status, 58);
    EXPECT_EQ(write("CLEARDAT(2)").real(), 0);
}

TEST_F(TableFunctionsTest, MarksWithEveryKindOfVariable) {
    openTable(numberedTable(6), "T.DAT");
    declare("m: MARKS");
    declare("r: REAL[5]");
    declare("b: TBITS[15]");
    declare("s: STRING[3]");
    // Each step works on the marks the earlier ones left. GETMARKS saves 2 and 5, DELMARKS clears
    // them, and PUTMARKS from m brings both back. After DELMARK only 5 is left, and PUTMARKS from
    // b leads to 2 marks, not 3, because 5 is not doubled. Refusing the string s shows as the
    // value 44 with status 0.
    const struct {
        const char* formula;
        double value;
    } steps[] = {
        {"SETMARK(1, 2)", 2},  {"SETMARK(1, 5)", 5},  {"SETMARK(1, 2)", 2},  // not marked twice
        {"NMARKS(1)", 2},      {"ISMARK(1, 5)", 1},   {"ISMARK(1, 4)", 0},    {"GETMARKS(1, m)", 0},
        {"GETMARKS(1, r)", 0}, {"GETMARKS(1, b)", 0}, {"GETMARKS(1, s)", 44}, {"DELMARKS(1)", 1},
        {"NMARKS(1)", 0},      {"PUTMARKS(1, m)", 0}, {"NMARKS(1)", 2},       {"DELMARK(1, 2)", 2},
        {"NMARKS(1)", 1},      {"PUTMARKS(1, b)", 0}, {"NMARKS(1)", 2},
    };
    // (Array elements are addressed only while writing.)
    for (const auto& s : steps) {
        const Evaluated e = write(s.formula);
        EXPECT_EQ(e.status, 0) << s.formula;
        EXPECT_EQ(e.real(), s.value) << s.formula;
    }
    // The REAL array lists the marked numbers from index 0 with a 0 behind them, while the bit
    // array is indexed by record number, so b[5] is set and b[4] is not.
    EXPECT_EQ(write("r[0]").real(), 2);
    EXPECT_EQ(write("r[1]").real(), 5);
    EXPECT_EQ(write("r[2]").real(), 0);
    EXPECT_EQ(write("b[5]").real(), 1);
    EXPECT_EQ(write("b[4]").real(), 0);
    // PUTMARKS from a REAL array stops at the first 0.0 and marks nothing twice.
    write("DELMARKS(1)");
    write("SETMARK(1, 3)");
    write("r[0] := 3");
    write("r[1] := 4");
    write("r[2] := 0");
    // This 6 stands behind the 0 and must not be marked. With 3 marked beforehand, the array adds
    // only 4.
    write("r[3] := 6");
    EXPECT_EQ(write("PUTMARKS(1, r)").real(), 0);
    EXPECT_EQ(TableOf(1)->marks.numbers, (std::vector<uint32_t>{3, 4}));
    // ANDMARKS keeps the marks the array holds, in their order.
    write("SETMARK(1, 1)");
    write("r[0] := 1");
    write("r[1] := 3");
    EXPECT_EQ(write("ANDMARKS(1, r)").real(), 0);
    EXPECT_EQ(TableOf(1)->marks.numbers, (std::vector<uint32_t>{3, 1}));
    // NOTMARKS: marked numbers of the array become -1; the marks become the others.
    write("r[0] := 1");
    write("r[1] := 2");
    write("r[2] := 3");
    write("r[3] := 0");
    EXPECT_EQ(write("NOTMARKS(1, r)").real(), 0);
    EXPECT_EQ(write("r[0]").real(), -1);
    EXPECT_EQ(write("r[1]").real(), 2);
    EXPECT_EQ(write("r[2]").real(), -1);
    EXPECT_EQ(TableOf(1)->marks.numbers, (std::vector<uint32_t>{2}));
    // Check mode: the array forms of GETMARKS and PUTMARKS give 44, the others nothing.
    EXPECT_EQ(run("GETMARKS(1, r)", 0).real(), 44);
    EXPECT_EQ(run("ANDMARKS(1, r)", 0).real(), 0);
    EXPECT_EQ(run("PUTMARKS(1, m)", 0).real(), 0);
    EXPECT_EQ(write("PUTMARKS(1, 5)").status, 51);
    EXPECT_EQ(write("ANDMARKS(1, s)").real(), 44);
    // The access path follows the marks.
    EXPECT_EQ(write("ACCESS(1, 'Markierung')").real(), -2);
    EXPECT_EQ(run("INDNO(1)").real(), -2);
    // Record 2 is the one mark NOTMARKS left, so it comes first on this path.
    EXPECT_EQ(run("FIRSTREC(1)").real(), 2);
    EXPECT_EQ(write("ACCESS(1, 'Nummer')").real(), -1);
    EXPECT_EQ(write("ACCESS(1, 'T.ID')").real(), 1);
}

TEST_F(TableFunctionsTest, IndexesRangesAndTransactions) {
    openTable(numberedTable(6), "T.DAT");
    EXPECT_EQ(run("INDNAME(1, 1)").text(), "T.ID");
    EXPECT_EQ(run("INDNAME(1, 9)").text(), "");
    EXPECT_NE(run("INDDEF(1, 1)").text(), "");
    write("ACCESS(1, 'T.ID')");
    // The range applies to the index chosen by ACCESS just before: of the six records, 2 is now
    // the first and 4 the last.
    EXPECT_EQ(write("SETFILTER(1, '2', '4')").status, 0);
    EXPECT_EQ(run("FIRSTREC(1)").real(), 2);
    EXPECT_EQ(run("LASTREC(1)").real(), 4);
    EXPECT_EQ(write("SETFILTER(1, '')").status, 0);
    EXPECT_EQ(run("LASTREC(1)").real(), 6);
    EXPECT_EQ(write("REGENIND(1, 1)").status, 0);
    EXPECT_EQ(write("REGENALL(1)").status, 0);
    EXPECT_EQ(IndexesAgreeWithRecords(1), "");
    // A lock that waits leaves the user-break flag as the wait left it.
    AbortFlag = 0;
    EXPECT_EQ(write("LOCK(1, 0, 2)").real(), 1);
    EXPECT_EQ(AbortFlag, 0);
    EXPECT_EQ(write("UNLOCK(1)").real(), 1);
    // SETAUTO answers with the value in force before the call, and 0 only asks. The first call
    // gives 7, the second still gives 7 while setting 20, and the third gives 20.
    EXPECT_EQ(write("SETAUTO(1, 0)").real(), 7);
    EXPECT_EQ(write("SETAUTO(1, 20)").real(), 7);
    EXPECT_EQ(write("SETAUTO(1, 0)").real(), 20);
    // A protected change is undone by ROLLBACK.
    EXPECT_EQ(write("TRANSON(1)").real(), 0);
    EXPECT_EQ(write("DELREC(1, 1)").real(), 1);
    EXPECT_EQ(run("FILESIZE(1)").real(), 5);
    EXPECT_EQ(write("ROLLBACK(1)").real(), 0);
    EXPECT_EQ(run("FILESIZE(1)").real(), 6);
    EXPECT_EQ(IndexesAgreeWithRecords(1), "");
}

TEST_F(TableFunctionsTest, AnotherStationSeesLocksAndBlocksEmptying) {
    writeOrdersAndItems();
    // The files have to exist before the other station opens one, and it opens before this side
    // does, so that the items already have a second user when the formulas run.
    Station other(dir_, 302, stationCommand);
    ASSERT_EQ(other.call("open POSTEN.DAT"), "0");
    // Starting from a copy of the current hooks replaces just the delay and the tick, so that
    // waiting for a lock does not take real time.
    ClockHookSet clocks = ClockHooks;
    clocks.NetDelayProc = fastDelay;
    clocks.NetTickProc = fastTicks;
    InstallClockHooks(clocks);
    // The network parameters come before the tables are opened; the check of netMode below makes
    // sure the items were really opened for shared use.
    ApplyNetParams(301, "ICH", dir_.string() + "/", "", "");
    openOrdersAndItems(false);
    ASSERT_NE(TableOf(kItems)->netMode, 0);
    // The other station has the items open, so emptying is refused with 103 as the value, and the
    // three records remain.
    EXPECT_EQ(write("CLEARDAT(2)").real(), 103);
    EXPECT_EQ(run("FILESIZE(2)").real(), 3);
    EXPECT_EQ(run("NETUSERS(2)").real(), 2);
    ASSERT_EQ(other.call("tryX"), "1");
    EXPECT_EQ(write("LOCK(2, 1, 1)").real(), 0);
    EXPECT_EQ(write("LOCK(2, 0, 1)").real(), 0);
    ASSERT_EQ(other.call("unlockX"), "ok");
    EXPECT_EQ(write("LOCK(2, 0, 1)").real(), 1);
    EXPECT_EQ(write("UNLOCK(2)").real(), 1);
    // A linked read holds its shared locks only while it runs.
    EXPECT_EQ(write("LINKCOUNT(POSTEN.MENGE > 1)").real(), 3);
    EXPECT_EQ(ReadLockedSet, 0u);
    // ReadLockedSet shows only this side's record of its locks. That the other station gets its
    // exclusive lock proves the shared ones are really gone.
    EXPECT_EQ(other.call("tryX"), "1");
    other.call("unlockX");
    other.kill();
    // The slot is unsigned, so the loop has to stop at 1 before counting below 0. The count is
    // reset afterwards because the loop starts from it.
    for (uint8_t slot = OpenTableCount; slot >= 1; --slot) CloseTable(slot);
    OpenTableCount = 0;
}

// A lock call that fails (a network drive without lock service) grants nothing: LOCK answers
// 0, and WRITEREC and DELREC stop with the locking error and leave the files as they were.
TEST_F(TableFunctionsTest, WritesStopWhenTheLockCallFails) {
    writeOrdersAndItems();
    ApplyNetParams(301, "ICH", dir_.string() + "/", "", "");
    openOrdersAndItems(false);
    ASSERT_NE(TableOf(kItems)->netMode, 0);
    // The image is taken after opening, so that whatever opening itself writes does not count as a
    // change made by a formula.
    const FolderImage before = filesButUserFiles();
    const struct {
        const char* formula;
        int16_t status;
    } cases[] = {
        {"WRITEREC(2, 1)", kErrLocking}, {"WRITEREC(2, 99)", kErrLocking},
        {"DELREC(2, 1)", kErrLocking},   {"LOCK(2, 1)", 0},
        {"LOCK(2)", 0},                  {"LOCK(2, 1, 2)", 0},
    };
    for (const auto& c : cases) {
        {
            // The inner block ends the fault before the files are compared and before the next
            // case begins.
            const platform::fs::FaultScope faults;
            platform::fs::injectFault(platform::fs::FsOp::Lock, platform::fs::kErrorGenFailure,
                                      -1, ".NET");
            const Evaluated e = write(c.formula);
            EXPECT_EQ(e.real(), 0) << c.formula;
            EXPECT_EQ(e.status, c.status) << c.formula;
            // The global holds the negative error number, and it is set for LOCK too, although its
            // formula status stays 0.
            EXPECT_EQ(LastErrorNumber, -kErrLocking) << c.formula;
        }
        EXPECT_EQ(filesChangedSince(before), "") << c.formula;
        EXPECT_EQ(ReadLockedSet | WriteLockedSet, 0u) << c.formula;
    }
    // The same formula answered 0 under the fault; that it succeeds now shows the refusals came
    // from the failing lock call and that no lock was left behind.
    EXPECT_EQ(write("LOCK(2, 1)").real(), 1);
    EXPECT_EQ(write("UNLOCK(2, 1)").real(), 1);
    for (uint8_t slot = OpenTableCount; slot >= 1; --slot) CloseTable(slot);
    OpenTableCount = 0;
}

}  // namespace
}  // namespace vortelle::testing
