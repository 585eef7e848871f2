// The functions with effects act only while writing: in check mode and with writing off a
// recording host sees no call, and no file, table, mark, variable or switch changes.  While
// writing, the table functions reach the relation layer's procedures with their arguments.

#include <filesystem>
#include <fstream>
#include <map>

#include "engine/formula/functions.h"
#include "engine/formula/registered_commands.h"
#include "engine/storage/engine_hooks.h"
#include "engine/storage/memo_file.h"
#include "engine/storage/ram_text.h"
#include "engine/storage/table_desc.h"
#include "engine/storage/table_marks.h"
#include "formula_test_support.h"
#include "platform/clipboard/clipboard.h"

namespace vortelle::testing {
namespace {

// Shared by all recording lambdas, which capture nothing. It only grows, so a test clears it
// before each call whose record it wants to compare exactly.
std::vector<std::string> calls;

void record(std::string call) {
    calls.push_back(std::move(call));
}

// Every procedure a function may reach, recording its call.
void installRecordingHost() {
    calls.clear();
    // Local copies are changed first and installed together at the end; useWindowProc in between
    // installs its own set at once.
    RunnerHookSet runner = RunnerHooks;
    PrintHookSet print = PrintHooks;
    runner.MessageProc = [](const std::string& t, const std::string&, uint16_t) -> uint16_t {
        record("message " + t);
        return 1;
    };
    runner.InputHook = [](const std::string& p, const std::string&, uint16_t) -> uint16_t {
        record("input " + p);
        return 1;
    };
    print.CursorToHook = [](uint16_t, uint16_t) -> uint16_t {
        record("goto");
        return 1;
    };
    useWindowProc([](uint16_t m, int32_t, intptr_t) -> int32_t {
        record("window " + std::to_string(m));
        return 1;
    });
    FormulaHookSet formula = FormulaHooks;
    StorageHookSet storage = StorageHooks;
    runner.SetParaProc = [](uint16_t, uint16_t, const std::string& t, uint16_t) -> uint16_t {
        record("setpara " + t);
        return 0;
    };
    runner.GetParaProc = [](const std::string& t) -> uint16_t {
        record("getpara " + t);
        return 1;
    };
    runner.CompileProgramProc = [](const std::string& t) -> uint16_t {
        record("compile " + t);
        return 1;
    };
    runner.InitFontProc = [](const std::string& t) -> uint16_t {
        record("font " + t);
        return 1;
    };
    print.TextModeProc = [](std::string& t, uint16_t mode) -> uint16_t {
        record("textmode " + t + std::to_string(mode));
        return 1;
    };
    formula.RelationSelectedProc = [](uint8_t r) { record("select " + std::to_string(r)); };
    formula.LinkPositionProc = [](uint8_t r, uint8_t o) {
        record("position " + std::to_string(r) + " " + std::to_string(o));
    };
    formula.IndexCreateProc = [](uint8_t gate, uint8_t r, const std::string& d, ProgressProcType,
                                 uint16_t, const std::string& n) -> uint16_t {
        record("index " + std::to_string(gate) + " " + std::to_string(r) + " " + d + " " + n);
        // The procedures with a checked result return different numbers, such as 4 here, 6 for
        // MARKTABLE and 17 for RECNO, so the tests see whose answer became the function's value.
        return 4;
    };
    formula.MarkSortProc = [](uint8_t r, const std::string& t, MarkList&) -> uint16_t {
        record("sort " + std::to_string(r) + " " + t);
        // Zero means success here, which SORTMARK turns into the value 1.
        return 0;
    };
    formula.EditCheckProc = [](uint8_t, uint8_t r) {
        record("editcheck " + std::to_string(r));
        return false;
    };
    formula.MarkTableProc = [](uint8_t r, uint8_t o, const std::string& c, int32_t n,
                               const uint16_t* f, const std::string& t3,
                               const std::string& t2) -> uint16_t {
        // The third text comes before the second in the parameters but is written after it, so
        // that the record follows the order of the formula's arguments.
        record("marktable " + std::to_string(r) + " " + std::to_string(o) + " " + c + " " +
               std::to_string(n) + " " + std::to_string(f[0]) + " " + std::to_string(f[1]) + " " +
               t2 + " " + t3);
        return 6;
    };
    formula.MarkTableBitsProc = [](uint8_t r, uint8_t, const std::string& c, BitArray& bits,
                                   int32_t, const uint16_t*, const std::string&,
                                   const std::string&) -> int32_t {
        record("markbits " + std::to_string(r) + " " + c + " " + std::to_string(bits.size));
        return 8;
    };
    formula.CreateTableFileProc = [](const TableDesc& d, const std::string& name, uint8_t, uint8_t,
                                     uint8_t, const std::string&) {
        // Only the file name is recorded, because the folder is a temporary one with a changing
        // path.
        record("create " + std::filesystem::path(name).filename().string() + " " +
               std::to_string(d.nextAutoNumber));
        // The procedure returns nothing, so the outcome is passed through this global; 0 lets
        // NEWTABLE report success.
        LowFileError = 0;
    };
    formula.DbaseExportProc = [](const std::string& table, const std::string& dbase,
                                 ProgressProcType, uint8_t b, uint8_t a) -> uint16_t {
        // The two numbers arrive in reverse: TODBF(1, 'x.dbf', 3, 1) is recorded as "1 3".
        record("dbase " + std::filesystem::path(table).filename().string() + " " + dbase + " " +
               std::to_string(b) + " " + std::to_string(a));
        return 2;
    };
    formula.ScanRecordsProc = [](uint8_t r, const std::string& t1, uint8_t target,
                                 ProgressProcType p, const std::string& t4, int32_t n2, int32_t n1,
                                 int32_t, const std::string& t3, int32_t max, int32_t n3,
                                 const std::string& t2, uint8_t source) -> int32_t {
        // The compiled expression is binary, so only its length is written, and the progress
        // procedure shows just as present or absent.
        record("scanrecs " + std::to_string(r) + " " + std::to_string(t1.size()) + " " +
               std::to_string(target) + " " + (p != nullptr ? "p" : "-") + " " + t4 + " " +
               std::to_string(n2) + " " + std::to_string(n1) + " " + t3 + " " +
               std::to_string(max) + " " + std::to_string(n3) + " " + t2 + " " +
               std::to_string(source));
        return 11;
    };
    // Both forms share one recorder, so a call through SCANREC would also appear as "scanrecs".
    formula.ScanRecordProc = formula.ScanRecordsProc;
    formula.RecordPositionProc = [](uint8_t r) -> int32_t {
        record("recordpos " + std::to_string(r));
        return 17;
    };
    formula.MarkCountProc = [](uint8_t r) -> int32_t {
        record("markcount " + std::to_string(r));
        return 19;
    };
    formula.ClearRelationProc = [](uint8_t r) { record("cleared " + std::to_string(r)); };
    storage.TableChangedProc = [](uint8_t r, uint32_t n) {
        record("changed " + std::to_string(r) + " " + std::to_string(n));
    };
    runner.ParamTextHook = [](int16_t) {
        record("param");
        return std::string("p");
    };
    InstallRunnerHooks(runner);
    InstallPrintHooks(print);
    InstallFormulaHooks(formula);
    InstallStorageHooks(storage);
}

// Names, sizes and contents of the files of a folder.
std::map<std::string, std::string> folderImage(const std::filesystem::path& dir) {
    // Keyed by file name, so two images compare equal whatever order the folder is listed in, and
    // an added, missing or altered file makes them differ.
    std::map<std::string, std::string> image;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(e.path(), std::ios::binary);
        image[e.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return image;
}

// Fixture with two open tables, one mark, a variable of each kind the functions write to, and the
// recording host. Known starting values make an unwanted effect visible.
class FunctionGatesTest : public FormulaTest {
protected:
    void SetUp() override {
        FormulaTest::SetUp();
        cwd_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
        write("a.txt", "inhalt");
        openTable(numberedTable(4), "T.DAT");
        // U.DAT goes into slot 2 by hand, and T.DAT stays the current relation with its second
        // record loaded.
        write("U.DAT", tableFile(numberedTable(2)));
        ASSERT_EQ(OpenTable(2, kRightsAll, name("U.DAT"), "", 0, 0), 0);
        OpenTableCount = 2;
        CurrentTable = 1;
        TableOf(1)->currentRecord = 2;
        ASSERT_EQ(RereadCurrentRecord(1), 0);
        // Gives DELMARK(1, 3) and DELMARKS(1) something to remove; without a mark they would
        // change nothing even if they acted.
        TableMarkAdd(1, 3);
        declare("m: MARKS");
        declare("r: REAL[4]");
        declare("b: TBITS[15]");
        // Comes last, so that opening the tables and declaring the variables is not recorded.
        installRecordingHost();
    }
    void TearDown() override {
        std::filesystem::current_path(cwd_);
        InitEngineHooks();
        FormulaTest::TearDown();
    }
    std::filesystem::path cwd_;
};

TEST_F(FunctionGatesTest, NothingActsWhileCheckingOrNotWriting) {
    // Each formula must tokenize, and its arguments are chosen to fit the tables and variables of
    // the set-up. A function with a new kind of effect also needs a check of that state after the
    // loop.
    const char* gated[] = {
        // Numbers and system values, two texts.
        "DISKFREE(0)",
        "PAUSE(1)",
        "GETDRIVE(0)",
        "DIRTYCHK(0)",
        "DELMEMO(0)",
        "GETDIR(0)",
        "RENAME('a.txt', 'b.txt')",
        "COPYFILE('a.txt', 'c.txt')",
        // General functions.
        "MESSAGE('m')",
        "INPUT('p')",
        "GOTOXY(1, 2)",
        "HALT",
        "HIDEWAIT",
        "GETMODE",
        "NETID",
        "TEXT2CLIP",
        "CLIP2TEXT",
        "CLRARRAY(r)",
        // One text.
        "ISFILE('a.txt')",
        "SETPARA('x')",
        "GETPARA('x')",
        "COMPILE('x')",
        "SHOWWAIT('x')",
        "INITFONT('x')",
        "VAL('r[1] := 5')",
        // Tables.
        "WRITEREC(1, 2)",
        "WRITEREC(1, 9)",
        "DELREC(1, 1)",
        "SETMARK(1, 1)",
        "DELMARK(1, 3)",
        "DELMARKS(1)",
        "SORTMARK(1, 'x')",
        "PUTMARKS(1, m)",
        "GETMARKS(1, m)",
        "PUTMARKS(1, r)",
        "GETMARKS(1, r)",
        "GETMARKS(1, b)",
        "ANDMARKS(1, r)",
        "NOTMARKS(1, r)",
        "MARKTABLE(1, 2, 'x')",
        "SETFIELD(1, 2, 'neu')",
        "PUTREC(1, r)",
        "GETREC(1, r)",
        "SETAUTO(1, 50)",
        "ACCESS(1, 'Markierung')",
        "REGENIND(1, 1)",
        "REGENALL(1)",
        "GENINDEX(1, 'NAME', 'N')",
        "SETFILTER(1, '2')",
        "PRIMFILE(2)",
        "NEWTABLE(1, 'NEU.DAT')",
        "CLEARDAT(1)",
        "CONVBLOB(1, 64)",
        "TODBF(1, 'x.dbf')",
        "SCANRECS(1, 1, 2, FIELDS(NAME))",
        "LOCK(1, 1)",
        "UNLOCK(1)",
        "EDITON(1)",
        "EDITOFF(1)",
        "TRANSON(1)",
        "TRANSOFF(1)",
        "ROLLBACK(1)",
        "SETRECORD(1, 2)",
        "RECNO(1, 1)",
    };
    TableOf(2)->isRel = 1;  // a target SCANRECS accepts
    const auto before = folderImage(dir_);
    // Clipboard and RAM text start with different contents, so TEXT2CLIP or CLIP2TEXT would
    // overwrite one with the other if it acted.
    platform::clipboard::setText("clip");
    RamTextRewrite();
    RamTextWrite("ram");
    for (uint8_t mode : {uint8_t{0}, kModeEvaluate}) {
        for (const char* formula : gated) {
            const Tokenized t = tokenize(formula);
            ASSERT_EQ(t.error, 0) << formula << ": " << FormulaError.text;
            // Set anew before each evaluation, and off in both modes, so that no earlier formula
            // can influence the next.
            WriteEnabled = 0;
            const Evaluated e = evaluate(t.tokens, mode);
            // Zero and negative statuses are accepted; a positive one would mean that the formula
            // failed before it was held back by the gate.
            EXPECT_LE(e.status, 0) << formula << " mode " << int(mode);
        }
    }
    // RECNO with a mode asks the relation layer, which reads only.
    EXPECT_EQ(calls, std::vector<std::string>{"recordpos 1"});
    EXPECT_EQ(folderImage(dir_), before);
    const TableDesc& t = *TableOf(1);
    EXPECT_EQ(t.recordCount, 4);
    EXPECT_EQ(t.marks.numbers, std::vector<uint32_t>{3});
    EXPECT_EQ(t.accessPath, kPathPhysical);
    EXPECT_EQ(t.rangeLow, nullptr);
    // The lock counts matter only with netMode 0, where LOCK must have left both at 0; for another
    // mode the expression is 0 and checks nothing.
    EXPECT_EQ(t.netMode == 0 ? t.exclusiveDepth + t.sharedDepth : 0, 0);
    // PRIMFILE(2) would have made table 2 the current one.
    EXPECT_EQ(CurrentTable, 1);
    EXPECT_EQ(HaltRequest, 0);
    EXPECT_EQ(DirtyCheckOff, 0);
    EXPECT_EQ(FreeMemoBlocks, 1);
    EXPECT_EQ(platform::clipboard::text().value_or(""), "clip");
    EXPECT_EQ(RamTextBytes(), "ram");
    WriteEnabled = 1;
    // Had VAL, GETREC or GETMARKS written to the array, its first element could differ from 0.
    EXPECT_EQ(run("r[1]").real(), 0);
    EXPECT_EQ(run("NMARKS(1)").real(), 1);
}

TEST_F(FunctionGatesTest, TableFunctionsReachTheRelationLayer) {
    WriteEnabled = 1;
    // Each formula makes exactly one call. Left-out arguments show their defaults: NEWTABLE passes
    // 1 as the next automatic number unless told 40, and MARKTABLE(2, 1, 'c', 3) skips both texts,
    // so its record ends in 0 0 and two empty texts.
    const struct {
        const char* formula;
        double value;
        const char* call;
    } cases[] = {
        {"NEWTABLE(1, 'NEU.DAT')", 0, "create NEU.DAT 1"},
        {"NEWTABLE(1, 'NEU.DAT', 40)", 0, "create NEU.DAT 40"},
        {"PRIMFILE(2)", 1, "select 2"},
        {"SORTMARK(1, 'NAME')", 1, "sort 1 NAME"},
        {"MARKTABLE(2, 1, 'NAME = 1', 'zwei', 'drei', 5, 7, 9)", 6,
         "marktable 2 1 NAME = 1 5 7 9 zwei drei"},
        {"MARKTABLE(2, 1, 'c', 3)", 6, "marktable 2 1 c 3 0 0  "},
        {"GENINDEX(1, 'NAME', 'N')", 4, "index 1 1 NAME N"},
        {"TODBF(1, 'x.dbf', 3, 1)", 2, "dbase T.DAT x.dbf 1 3"},
        {"EDITON(1)", 1, "editcheck 1"},
        {"SETRECORD(1, 2)", 0, "position 1 2"},
        {"RECNO(1, 2)", 17, "recordpos 1"},
        {"NMARKS(1, 1)", 19, "markcount 1"},
    };
    for (const auto& c : cases) {
        calls.clear();
        const Evaluated e = run(c.formula);
        EXPECT_EQ(e.status, 0) << c.formula;
        EXPECT_EQ(e.real(), c.value) << c.formula;
        EXPECT_EQ(calls, std::vector<std::string>{c.call}) << c.formula;
    }
    // The bit-array form needs a TBITS variable.
    calls.clear();
    // The reference inside this token is assigned when b is declared, so it is taken from the
    // tokenizer and placed between hand-written bytes.
    const std::string array = tokenize("b").tokens;  // 0xFB, reference, dimensions
    ASSERT_EQ(static_cast<uint8_t>(array[0]), kTokArray);
    const std::string bitsForm =
        Bytes({0xCB, 65, '(', 0x43, 1, 0x2C, 0x43, 2, 0x2C, 0x41, 1, 'c', 0x2C}) + array + ")";
    EXPECT_EQ(evaluate(bitsForm).real(), 8);
    // The final 2 is the size in bytes of the bit array declared as TBITS[15].
    EXPECT_EQ(calls, std::vector<std::string>{"markbits 1 c 2"});
    // SCANRECS: the compiled expression, then the optional arguments in their order.
    calls.clear();
    declare("scanned: REAL");
    TableOf(2)->isRel = 1;
    const Evaluated scan =
        run("SCANRECS(1, 1, 2, FIELDS(NAME), 'zwei', 0, 'drei', 1, 2, 3, 'vier')");
    EXPECT_EQ(scan.status, 0);
    EXPECT_EQ(scan.real(), 11);
    // The expression compiles to 3 bytes. The texts arrive as vier, drei and zwei and the numbers
    // as 2, 1 and 3, each in its own parameter, so a mix-up in the order would show.
    EXPECT_EQ(calls,
              std::vector<std::string>{"scanrecs 1 3 2 p vier 2 1 drei 2147483647 3 zwei 1"});
    // The fourth argument must be an expression compiled by FIELDS; a plain text has the wrong
    // type.
    EXPECT_EQ(run("SCANRECS(1, 1, 2, 'x')").status, 44);
    TableOf(2)->isRel = 0;
    EXPECT_EQ(run("SCANREC(1, 1, 2, FIELDS(NAME))").status, 58);  // no ".REL" target
    // CLEARDAT empties the table and tells the relation layer.
    calls.clear();
    EXPECT_EQ(run("CLEARDAT(2)").real(), 0);
    // The relation is cleared first and the change reported afterwards, with a record count of 0.
    EXPECT_EQ(calls, (std::vector<std::string>{"cleared 2", "changed 2 0"}));
    EXPECT_EQ(run("FILESIZE(2)").real(), 0);
}

}  // namespace
}  // namespace vortelle::testing
