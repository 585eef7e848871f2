// The built-in function classes run from formula text: dates, numbers and system values,
// print styles, two texts, the general functions and the functions of one text.  Each class
// has one table of (formula, mode, writing, value, type, status).

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "engine/formula/functions.h"
#include "engine/formula/registered_commands.h"
#include "engine/storage/datum.h"
#include "engine/storage/engine_hooks.h"
#include "engine/storage/memo_file.h"
#include "engine/storage/netware.h"
#include "engine/storage/ram_text.h"
#include "engine/storage/records.h"
#include "formula_test_support.h"
#include "platform/fs/fault_injection.h"

namespace vortelle::testing {
namespace {

// Any mode other than kModeEvaluate would do for checking; the tests use 0. Checking still
// computes some results, so DAY(TODAY) is 15 in both modes, but a domain error such as LOG(0) then
// gives 0 with status 0 instead of status 43.
constexpr uint8_t kCheck = 0;
constexpr uint8_t kRun = kModeEvaluate;

// One call: the formula and how it runs, what it must give.
struct Row {
    std::string formula;
    double number = 0;
    std::string text;
    // Type 0 means that the call yields no value; runRows then compares only the status and the
    // type.
    uint16_t type = kValueReal;
    int16_t status = 0;
    uint8_t mode = kRun;
    // Copied into WriteEnabled before the row runs, so one table can mix writing and non-writing
    // calls.
    bool write = true;
};

// A status other than 0 does not rule out a value: num("LOG(0)", 0, 43) asks for status 43 and
// also for a real result of 0.
Row num(std::string formula, double number, int16_t status = 0) {
    return Row{std::move(formula), number, {}, kValueReal, status};
}
Row txt(std::string formula, std::string text, int16_t status = 0) {
    return Row{std::move(formula), 0, std::move(text), kValueText, status};
}
// A call that gives no value and this status.
Row fails(std::string formula, int16_t status) {
    return Row{std::move(formula), 0, {}, 0, status};
}
// Works on its own copy of the row, so it can wrap num, txt or fails inside a table.
Row checked(Row row) {
    row.mode = kCheck;
    return row;
}
Row readOnly(Row row) {
    row.write = false;
    return row;
}

// The milliseconds matter: NOW counts minutes since midnight with their fraction, here 13 * 60 +
// 30 + 15.5 / 60, about 810.2583.
LocalTime fixedTime() {
    return LocalTime{2024, 3, 15, 13, 30, 15, 500};  // a Friday
}

// Fixture with a stopped clock and the test's temporary folder as current folder, so that date
// results are constant and bare names such as 'a.txt' in a formula mean files of this test.
class FunctionClassesTest : public FormulaTest {
protected:
    // The hook set is copied, changed in one place and installed again, which leaves the other
    // clock hooks as they were.
    void SetUp() override {
        FormulaTest::SetUp();
        ClockHookSet clocks = ClockHooks;
        clocks.LocalTimeProc = fixedTime;
        InstallClockHooks(clocks);
        cwd_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
    }
    // The current folder belongs to the whole process, so it is put back before the base class
    // cleans up. The hooks are reset too, because a test may have installed lambdas that would
    // otherwise stay active in the next one.
    void TearDown() override {
        std::filesystem::current_path(cwd_);
        ResetClockHooks();
        InitEngineHooks();
        FormulaTest::TearDown();
    }
    // Runs every row; a failing row names itself.
    void runRows(const std::vector<Row>& rows) {
        // The ASSERT on the tokenizer returns from runRows only: the remaining rows are skipped
        // and WriteEnabled keeps the value of the failing row, while the calling test goes on with
        // its next statement.
        for (const Row& r : rows) {
            WriteEnabled = r.write ? 1 : 0;
            const Tokenized t = tokenize(r.formula);
            ASSERT_EQ(t.error, 0) << r.formula << ": " << FormulaError.text;
            const Evaluated e = evaluate(t.tokens, r.mode);
            const std::string where = r.formula + " (mode " + std::to_string(r.mode) +
                                      (r.write ? ", writing)" : ", not writing)");
            EXPECT_EQ(e.status, r.status) << where;
            EXPECT_EQ(e.type, r.type) << where;
            if (r.type == kValueText) {
                EXPECT_EQ(e.text(), r.text) << where;
            } else if (r.type == kValueReal) {
                // The tolerance absorbs binary rounding in results such as 2.35 or the fraction of
                // NOW.
                EXPECT_NEAR(e.real(), r.number, 1e-9) << where;
            }
        }
        // Writing is off again after every complete table, so a test that needs effects afterwards
        // has to set WriteEnabled itself.
        WriteEnabled = 0;
    }
    std::filesystem::path cwd_;
};

TEST_F(FunctionClassesTest, Dates) {
    const double today = PackedDateToDayNumber(PackDate(2024, 3, 15));
    // Day number 0 and the empty text go together: DATESTR(0) and DAYOFWEEK(0) both give "". TODAY
    // + 17 crosses the end of the month, as 15 + 17 = 32 is one past the 31 days of March, which
    // gives day 1. TIMESTR takes minutes, so 90 becomes 01:30.
    runRows({
        num("DAY(TODAY)", 15),
        num("MONAT(TODAY)", 3),
        num("YEAR(TODAY)", 2024),
        num("WEEK(TODAY)", 11),
        txt("DAYOFWEEK(TODAY)", "Freitag"),
        txt("DATESTR(TODAY)", "15.03.2024"),
        txt("DATESTR(0)", ""),
        txt("DAYOFWEEK(0)", ""),
        txt("DAYOFWEEK(2147483647)", "Samstag"),
        txt("TIMESTR(90)", "01:30"),
        num("TODAY", today),
        num("NOW", 13 * 60 + 30 + 15.5 / 60),
        checked(num("DAY(TODAY)", 15)),
        num("DAY(TODAY + 17)", 1),
    });
}

TEST_F(FunctionClassesTest, NumbersAndSystemValues) {
    // INT cuts toward zero and FRAC keeps the sign, so -2.75 gives -2 and -2.25 gives -0.25. CHR
    // takes its number modulo 256: 321 - 256 and -191 + 256 are both 65, the letter A. DIGITSTR
    // drops the fraction and spells each digit, so 305.9 becomes the words for 3, 0 and 5 joined
    // by asterisks. With status 43 the numeric functions still return a real 0, and checking
    // reports no error for the same argument.
    runRows({
        num("ABS(-2.5)", 2.5),
        num("FRAC(-2.25)", -0.25),
        num("INT(-2.75)", -2),
        num("RANDOM(0)", 0),
        num("SIN(0)", 0),
        num("COS(0)", 1),
        num("SQRT(16)", 4),
        num("EXP(0)", 1),
        num("LOG(1)", 0),
        num("LOG(0)", 0, 43),
        num("SQRT(-1)", 0, 43),
        num("EXP(71)", 0, 43),
        num("EXP(-71)", 0, 43),
        checked(num("LOG(0)", 0)),
        checked(num("SQRT(-1)", 0)),
        checked(num("EXP(71)", 0)),
        txt("CHR(321)", "A"),
        txt("CHR(-191)", "A"),
        txt("DIGITSTR(305.9)", "drei*null*f\x81nf"),
        txt("PARAMSTR(-5)", ""),
        // The codes that give 1 and act only while writing.
        num("DIRTYCHK(0)", 1),
        num("DELMEMO(0)", 1),
        num("GETDRIVE(0)", 3),
        num("GETDRIVE(2)", 1),
        num("DISKFREE(3)", -1),
        readOnly(num("DISKFREE(0)", 1)),
        checked(num("DISKFREE(0)", 1)),
        num("PAUSE(0)", 1),
        txt("GETDIR(3)", ""),
        readOnly(txt("GETDIR(0)", "")),
    });
    // These switches show that DIRTYCHK(0) and DELMEMO(0) acted, since their result of 1 alone
    // does not prove it.
    EXPECT_EQ(DirtyCheckOff, 1);
    EXPECT_EQ(FreeMemoBlocks, 0);
    // Both are globals; they go back to 1 and 0, the values that the gate tests expect to find
    // unchanged.
    FreeMemoBlocks = 1;
    DirtyCheckOff = 0;
    WriteEnabled = 1;
    EXPECT_EQ(run("GETDIR(0)").text(), dir_.string());
    // The current folder is dir_, so marking it as remote changes the answer of GETDRIVE(0) from
    // the 3 in the table above to 4.
    platform::fs::injectRemoteFolder(dir_);
    EXPECT_EQ(run("GETDRIVE(0)").real(), 4);
    // The real amount depends on the machine, so only its range is checked: above 0 and no more
    // than the largest signed 32-bit number.
    const double free = run("DISKFREE(0)").real();
    EXPECT_GT(free, 0);
    EXPECT_LE(free, 2147483647.0);
    // RANDOM draws 0..n-1 from its seed: the same seed gives the same numbers.
    RandomSeed = 42;
    // Fifty draws are enough to meet both ends of 0..5, and the fixed seed makes the outcome
    // repeatable, so this cannot fail by chance from one run to the next.
    std::vector<double> draws;
    for (int i = 0; i < 50; ++i) draws.push_back(run("RANDOM(6)").real());
    EXPECT_EQ(*std::min_element(draws.begin(), draws.end()), 0);
    EXPECT_EQ(*std::max_element(draws.begin(), draws.end()), 5);
    RandomSeed = 42;
    EXPECT_EQ(run("RANDOM(6)").real(), draws[0]);
    // Without evaluating, RANDOM reports -1; only statuses above 0 count as errors in these tests.
    EXPECT_EQ(run("RANDOM(6)", kCheck).status, -1);
    RunnerHookSet runner = RunnerHooks;
    // The hook must receive the number unchanged, including its sign. Without this hook the table
    // above got an empty text for the same call.
    runner.ParamTextHook = [](int16_t n) { return std::to_string(n); };
    InstallRunnerHooks(runner);
    EXPECT_EQ(run("PARAMSTR(-5)").text(), "-5");
    // Code 0x1A switches record reads and gives no value.
    const Evaluated off = evaluate(Bytes({0xCA, 0x1A, '(', 0x43, 0x00, ')'}));
    // The call was given as raw token bytes: class 0xCA, code 0x1A, then 0x43 followed by the
    // number in parentheses. Passing 0 clears the switch and passing 1 sets it again, which also
    // leaves record reads on for what follows.
    EXPECT_EQ(off.type, 0);
    EXPECT_EQ(RecordReadSwitch, 0);
    evaluate(Bytes({0xCA, 0x1A, '(', 0x43, 0x01, ')'}));
    EXPECT_EQ(RecordReadSwitch, 1);
}

TEST_F(FunctionClassesTest, StylesAndTwoTexts) {
    write("a.txt", "inhalt");
    // POS is one-based and gives the first match: 'bc' in 'abcbc' is at 2. SCAN counts overlapping
    // matches, so 'aa' fits into 'aaaa' at positions 1, 2 and 3. An empty search text finds
    // nothing in either. An argument of the wrong type gives 44 and a missing comma 56, both
    // without a value. The file calls here run with writing off or in check mode and must leave
    // a.txt alone.
    runRows({
        txt("BOLD(1) + 'x' + BOLD(0)", "\x06x\x07"),
        txt("ITALIC(2) + ITALIC(0)", "\x0B\x0C"),
        num("POS('', 'abc')", 0),
        num("POS('bc', 'abcbc')", 2),
        num("POS('x', 'abc')", 0),
        num("SCAN('aa', 'aaaa')", 3),
        num("SCAN('', 'aaaa')", 0),
        txt("SUBPATH('/data/x/y.dat', '/data/')", "x/y.dat"),
        txt("SUBPATH('/data/x', '/other/')", "/data/x"),
        readOnly(num("RENAME('a.txt', 'b.txt')", 0)),
        checked(num("RENAME('a.txt', 'b.txt')", 0)),
        readOnly(num("COPYFILE('a.txt', 'c.txt')", 0)),
        num("STRCOMP('a', 'b')", 0),
        fails("POS(1, 'a')", 44),
        fails("SCAN('a' 'b')", 56),
    });
    EXPECT_TRUE(std::filesystem::exists(dir_ / "a.txt"));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "c.txt"));
    WriteEnabled = 1;
    // The new name is taken whole, however long.
    const std::string longName(90, 'n');
    // RENAME answers 1 for success and 0 for failure, whereas COPYFILE answers 0 when it has
    // copied.
    EXPECT_EQ(run("RENAME('a.txt', '" + longName + ".txt')").real(), 1);
    EXPECT_EQ(read(longName + ".txt"), "inhalt");
    EXPECT_EQ(run("RENAME('fehlt.txt', 'd.txt')").real(), 0);
    EXPECT_EQ(run("COPYFILE('" + longName + ".txt', 'c.txt')").real(), 0);
    // Since COPYFILE also gives 0 with writing off, the content of the new file is the real proof
    // that it acted.
    EXPECT_EQ(read("c.txt"), "inhalt");
    // An existing target is not overwritten.
    EXPECT_EQ(run("RENAME('c.txt', '" + longName + ".txt')").real(), 0);
    // The refused rename must leave its source in place as well.
    EXPECT_EQ(read("c.txt"), "inhalt");
}

// Calls that reached the host, by name.
std::vector<std::string> hostCalls;

// Appends whole units and then cuts to n characters: "xy" with 255 grows to 256 characters and
// loses its last y. The unit must not be empty, or the loop would never end.
std::string repeated(const std::string& unit, std::size_t n) {
    std::string s;
    while (s.size() < n) s += unit;
    return s.substr(0, n);
}

TEST_F(FunctionClassesTest, GeneralFunctions) {
    // Has to come before the table, because the formulas are tokenized with the variables known by
    // then. Its four elements are what HIGH(1, feld) reports; a plain number in the same place
    // gives 51.
    declare("feld: REAL[4]");
    // The order of the NOTE rows matters, as the later ones read what the first stored. STR caps
    // its sizes: 67 blanks, "1," and 11 zeros make 80 characters. FILLSTR stops at 255 characters
    // and treats 65535 like a negative length, giving "", while NTIMES treats -1 like 65535 and
    // fills all 255. TESTBIT takes the bit number modulo 32, so 33 asks for bit 1, which 2 has and
    // 5 lacks. With one argument it tests bit 5: 37 is 32 + 5, hence 1, and 5 alone gives 0.
    runRows({
        txt("NOTE('abc')", "abc"),
        txt("NOTE", "abc"),
        txt("NOTE(1)", "abc"),  // a failed argument gives the stored note, status 0
        num("ROUND(2.345)", 2.3),
        num("ROUND(2.345, 2)", 2.35),
        num("ROUND(-2.25, 1)", -2.3),
        txt("STR(1234567.5, 14, 2, '.')", "  1.234.567,50"),
        txt("STR(3)", "3"),
        txt("STR(-2.5, 6, 1, '', '*', '.')", "**-2.5"),
        txt("STR(1, 65535, 65535)", std::string(67, ' ') + "1," + std::string(11, '0')),
        txt("FILLSTR('abc', '-', 6)", "abc---"),
        txt("FILLSTR('abc', '-', 2)", "ab"),
        txt("FILLSTR('abc', '', 6)", "abc"),
        txt("FILLSTR('abc')", "abc"),
        txt("FILLSTR('', '-', 300)", std::string(255, '-')),
        txt("FILLSTR('', '-', 65535)", ""),
        txt("FILLSTR('ab', '-', -3)", ""),
        txt("RIGHTSTR('abc', 0)", ""),
        txt("RIGHTSTR('abc', 300)", "abc"),
        txt("RIGHTSTR('abc', 2)", "bc"),
        txt("RIGHTSTR('abc', -1)", ""),
        txt("LEFTSTR('abc', 2)", "ab"),
        txt("LEFTSTR('abc', -2)", ""),
        num("TESTBIT(5, 2)", 1),
        num("TESTBIT(5, 1)", 0),
        num("TESTBIT(5, 33)", 0),
        num("TESTBIT(2, 33)", 1),
        num("TESTBIT(5)", 0),
        num("TESTBIT(37)", 1),
        txt("NTIMES('ab', 3)", "ababab"),
        txt("NTIMES('xy', 65535)", repeated("xy", 255)),
        txt("NTIMES('ab', -1)", repeated("ab", 255)),
        txt("EXCHANGE('a-b-c', '-', '+')", "a+b+c"),
        txt("EXCHANGE('abc', '', '+')", "abc"),
        num("CALC(2 + 3)", 5),
        txt("CALC('x')", "x"),
        num("HIGH(1, feld)", 4),
        fails("HIGH(1, 5)", 51),
        num("CLRARRAY(feld)", 0),
        fails("CLRARRAY(5)", 51),
        num("FILENO", 0),
        num("MAXFILE", 0),
        num("USERNO", 0),
        readOnly(txt("NETID", "")),
        txt("PRIVDIR", NetDirectory),
        txt("BASEDIR", ""),
        txt("TOHTML('a<b')", "a<b"),
        readOnly(num("GOTOXY(1, 2)", 1)),
        num("GOTOXY(1, 2)", 0),
        readOnly(num("HALT", 1)),
        readOnly(num("MESSAGE('m', 'c', 1)", 0)),
        readOnly(num("INPUT('p')", 0)),
        num("WHEREX", 0),
        num("GETMODE", 0),
        num("NHANDLES", 0),
        fails("ENDPROG", 0),
        num("READMEMO(1, 'x')", 0, 44),  // no memo field
        num("OPENDB('x')", 0, 37),
        num("CLOSEDB(1)", 0, 88),
        txt("NEXTDIR", ""),
        num("INITCGI", 0),
        fails("EMBEDBLOB(1, 'x')", 0),  // no blob field: no value, no status
    });
    // HALT has only run with writing off so far. It returns 1 either way, so only HaltRequest
    // tells whether it acted.
    EXPECT_EQ(HaltRequest, 0);
    WriteEnabled = 1;
    EXPECT_EQ(run("HALT").real(), 1);
    EXPECT_EQ(HaltRequest, 1);
    EXPECT_EQ(evaluate(Bytes({0xCF, 0x18})).real(), 2147483647.0);
    // The one-shot note is given once.
    EXPECT_EQ(evaluate(Bytes({0xCF, 0x48, '(', 0x41, 1, 'x', ')'})).text(), "x");
    // The storing call returned x without using it up; this one takes it, and the next gets an
    // empty text with status 0. NOTE, in contrast, keeps its text over repeated calls.
    EXPECT_EQ(evaluate(Bytes({0xCF, 0x48})).text(), "x");
    const Evaluated again = evaluate(Bytes({0xCF, 0x48}));
    EXPECT_EQ(again.text(), "");
    EXPECT_EQ(again.status, 0);
    // The hooks of the host and the print layer.
    hostCalls.clear();
    // Copies of the installed sets, so hooks not replaced here stay as they are. The lambdas
    // capture nothing and reach hostCalls as a namespace variable.
    RunnerHookSet runner = RunnerHooks;
    PrintHookSet print = PrintHooks;
    runner.MessageProc = [](const std::string& text, const std::string& caption,
                            uint16_t style) -> uint16_t {
        hostCalls.push_back("message " + text + "|" + caption + "|" + std::to_string(style));
        return 7;
    };
    runner.InputHook = [](const std::string& prompt, const std::string&,
                          uint16_t kind) -> uint16_t {
        hostCalls.push_back("input " + prompt + "|" + std::to_string(kind));
        return 1;
    };
    print.CursorToHook = [](uint16_t x, uint16_t y) -> uint16_t {
        hostCalls.push_back("goto " + std::to_string(x) + "," + std::to_string(y));
        return 1;
    };
    InstallRunnerHooks(runner);
    InstallPrintHooks(print);
    // Returning the message number makes the value of GETMODE reveal which message it sent.
    useWindowProc([](uint16_t message, int32_t, intptr_t) -> int32_t { return message; });
    EXPECT_EQ(run("MESSAGE('m', '" + std::string(100, 'c') + "', 1)").real(), 7);
    EXPECT_EQ(run("MESSAGE('m')").real(), 7);
    EXPECT_EQ(run("INPUT('p', 'c', 2)").real(), 1);
    EXPECT_EQ(run("GOTOXY(3, 4)").real(), 1);
    EXPECT_EQ(run("GETMODE").real(), 1231);
    // The caption of 100 characters arrives cut to 80. MESSAGE with one argument passes an empty
    // caption and style 0. The list also fixes the order of the calls.
    EXPECT_EQ(hostCalls, (std::vector<std::string>{"message m|" + std::string(80, 'c') + "|1",
                                                   "message m||0", "input p|2", "goto 3,4"}));
    // With writing on NETID gives this name, while the table above got "" with writing off. It is
    // a global and is therefore cleared again.
    NetUserName = "ANNA";
    EXPECT_EQ(run("NETID").text(), "ANNA");
    NetUserName.clear();
}

TEST_F(FunctionClassesTest, FieldSumsAndNumberTextsReadTheRecord) {
    TableLayout layout;
    // The fields are numbered from 1, so WAHL is the sixth. An integer field with kFieldSetByteBit
    // takes 3 bytes: two for the number and one that says whether it is set.
    layout.fields = {
        {"A", kFieldI | kFieldSetByteBit, 3, 5}, {"T", kFieldS, 11, 10},
        {"B", kFieldI | kFieldSetByteBit, 3, 5}, {"C", kFieldI | kFieldSetByteBit, 3, 5},
        {"D", kFieldI | kFieldSetByteBit, 3, 5}, {"WAHL", kFieldA, 1, 2}};
    layout.fields.back().withChoices({"rot", "gr\x81n"});
    // Builds a set integer field: the number followed by the byte 1. Three zero bytes stand for an
    // empty field instead.
    const auto value = [](int16_t v) { return i16(v) + std::string(1, '\x01'); };
    layout.records = {
        value(1) + shortText("x", 10) + value(3) + value(4) + value(100) + "\x02",
        std::string(3, '\0') + shortText("", 10) + value(0) + value(0) + value(0) + "\x01"};
    openTable(layout, "T.DAT");
    // Formulas read fields from the record in memory, so the record has to be loaded after it is
    // made current.
    OpenTables[1]->currentRecord = 1;
    ASSERT_EQ(ReadRecord(1, 1), 0);
    // The text field T is passed over without using up the count: A, B and C give 1 + 3 + 4 = 8. A
    // count beyond the last field simply stops there, so from B on it is 3 + 4 + 100 + 2 = 109,
    // with 2 as the stored choice of WAHL. An expression in place of the field gives 0.
    EXPECT_EQ(run("FSUM(A, 3)").real(), 8);
    EXPECT_EQ(run("FSUM(B, 99)").real(), 109);  // the choice number counts too
    EXPECT_EQ(run("FSUM(1 + 1, 3)").real(), 0);
    EXPECT_EQ(run("STR(WAHL)").text(), "gr\x81n");
    EXPECT_EQ(run("STR(A, 4)").text(), "   1");
    // Record 2's first field is empty: STR gives the empty text for the whole formula.
    OpenTables[1]->currentRecord = 2;
    ASSERT_EQ(ReadRecord(1, 2), 0);
    // The set byte decides, not the number: A and B both hold 0 here, but only A is empty, so B +
    // 1 still prints as 1.
    EXPECT_EQ(run("STR(A + 1)").text(), "");
    EXPECT_EQ(run("STR(B + 1)").text(), "1");
}

TEST_F(FunctionClassesTest, OneTextFunctions) {
    write("a.txt", "inhalt");
    // VAL and VALSTR evaluate their text as a formula, and its error becomes the status of the
    // outer call: '1 +' gives 41 and '(1' gives 56. In check mode the text is not evaluated and
    // the result is 0 or "". TESTLN trims both ends and adds a line end, but turns a blank line
    // into "". GETSIZE gives -1 for a missing file, which differs from the 0 of an empty RAMTEXT.
    // ISFILE answers 0 for an existing file unless writing is on.
    runRows({
        txt("SOUNDEX('Meier')", "M6"),
        txt("UPPER('ab\x84')", "AB\x8E"),
        num("LENGTH('')", 0),
        num("LENGTH('abc')", 3),
        num("ASC('')", 0),
        num("ASC('A')", 65),
        txt("LTRIM('  a ')", "a "),
        txt("RTRIM('  a ')", "  a"),
        txt("TESTLN('   ')", ""),
        txt("TESTLN(' a ')", "a\r\n"),
        num("GETSIZE('fehlt.txt')", -1),
        num("GETSIZE('a.txt')", 6),
        num("GETSIZE('RAMTEXT')", 0),
        txt("OEMTOANSI('\x84')", "\xE4"),
        txt("ANSITOOEM('\xE4')", "\x84"),
        checked(txt("UPPER('ab')", "AB")),
        num("VAL('1 + 2')", 3),
        txt("VAL(\"'a' + 'b'\")", "ab"),
        txt("VALSTR(\"'a'\")", "a"),
        num("VAL('1 +')", 0, 41),
        txt("VALSTR('(1')", "", 56),
        checked(num("VAL('1 + 2')", 0)),
        checked(txt("VALSTR('1')", "")),
        num("ISFILE('a.txt')", 1),
        num("ISFILE('b.txt')", 0),
        readOnly(num("ISFILE('a.txt')", 0)),
        checked(num("ISFILE('a.txt')", 0)),
        num("ISTASK('x')", 0),
        num("SETPARA('x')", 0),
        num("GETPARA('x')", 0),
        num("COMPILE('x')", 0),
        num("INITFONT('x')", 0),
        txt("TESTKEYS('')", ""),
        checked(txt("TESTKEYS('AB')", "AB")),
        txt("GETENV('FUNCTION_TEST_UNSET')", ""),
        num("DELFILE('none.txt')", 2),
        num("MAKEDIR('d')", 0),
        num("CGIWRITE('')", 0),
        fails("UPPER(1)", 44),
        fails("UPPER('a', 'b')", 56),
    });
    EXPECT_TRUE(std::filesystem::exists(dir_ / "a.txt"));
    // A text of 255 characters goes through the functions whole.
    declare("t: STRING");
    // runRows has switched writing off, and the assignment to t takes effect only with it on.
    WriteEnabled = 1;
    run("t := NTIMES('a', 255)");
    const std::string full(255, 'a');
    EXPECT_EQ(run("LENGTH(UPPER(t))").real(), 255);
    // A full text has no room for the line end, so TESTLN returns the 255 characters unchanged.
    EXPECT_EQ(run("TESTLN(t)").text(), full);
    EXPECT_EQ(run("LENGTH(TESTLN(' ' + t))").real(), 255);
    EXPECT_EQ(run("VAL(t)").status, 50);  // no such name
}

TEST_F(FunctionClassesTest, OneTextFunctionsReachTheirLayers) {
    // Static, so that the capture-free lambdas can use them; they keep their content between runs
    // of the test and are therefore set anew here.
    static std::vector<uint8_t> waiting;
    static std::vector<uint8_t> returned;
    waiting = {'B', 'A', 'C'};
    returned.clear();
    FormulaHookSet keys = FormulaHooks;
    keys.TakeKeyProc = [](uint8_t& key) {
        if (waiting.empty()) return false;
        // Keys leave from the back of the list, so they come as C, A and then B.
        key = waiting.back();
        waiting.pop_back();
        return true;
    };
    keys.KeyDownProc = [](uint8_t key) { return key != 'A'; };
    keys.ReturnKeyProc = [](uint8_t key) { returned.push_back(key); };
    InstallFormulaHooks(keys);
    EXPECT_EQ(run("TESTKEYS('XY')").text(), "");  // C is not asked for: handed back
    EXPECT_EQ(run("TESTKEYS('')").text(), "");    // A is no longer down
    EXPECT_EQ(run("TESTKEYS('B')").text(), "B");
    EXPECT_EQ(run("TESTKEYS('B')").text(), "");  // nothing waits
    // A was handed back too, although it was no longer down. B, which was asked for, was used up
    // and must not appear.
    EXPECT_EQ(returned, (std::vector<uint8_t>{'C', 'A'}));

    hostCalls.clear();
    RunnerHookSet runner = RunnerHooks;
    PrintHookSet print = PrintHooks;
    runner.SetParaProc = [](uint16_t, uint16_t, const std::string& text, uint16_t) -> uint16_t {
        hostCalls.push_back("setpara " + text);
        return 9;
    };
    runner.GetParaProc = [](const std::string&) -> uint16_t { return 12; };
    print.TextModeProc = [](std::string& text, uint16_t mode) -> uint16_t {
        hostCalls.push_back("mode " + text + std::to_string(mode));
        return 3;
    };
    InstallRunnerHooks(runner);
    InstallPrintHooks(print);
    // For SHOWWAIT, lParam holds the address of the text. It is turned into a string during the
    // call, and a zero address counts as an empty text.
    useWindowProc([](uint16_t message, int32_t wParam, intptr_t lParam) -> int32_t {
        hostCalls.push_back(std::to_string(message) + " " + std::to_string(wParam) + " " +
                            (lParam != 0 ? reinterpret_cast<const char*>(lParam) : ""));
        return 5;
    });
    WriteEnabled = 1;
    // The 9 returned by the hook does not become the value of SETPARA, unlike the 12 that GETPARA
    // passes on.
    EXPECT_EQ(run("SETPARA('s')").real(), 0);
    EXPECT_EQ(run("GETPARA('s')").real(), 12);
    // Codes 32 and 33 share one hook and differ in the mode they hand over, 2 and 1, as the list
    // below shows.
    EXPECT_EQ(evaluate(Bytes({0xC9, 32, '(', 0x41, 1, 't', ')'})).real(), 3);
    EXPECT_EQ(evaluate(Bytes({0xC9, 33, '(', 0x41, 1, 't', ')'})).real(), 3);
    EXPECT_EQ(run("SHOWWAIT('bitte')").real(), 5);
    EXPECT_EQ(hostCalls,
              (std::vector<std::string>{"setpara s", "mode t2", "mode t1", "1243 1 bitte"}));
    // Code 45 registers a command from its text.
    EXPECT_EQ(evaluate(Bytes({0xC9, 45, '(', 0x41, 5, 'N', 'E', 'U', ':', 'R', ')'})).real(), 0);
    // The lookup fills these, but only its answer matters: the command is found under NEU, the
    // part of 'NEU:R' before the colon.
    std::string letters;
    uint16_t count = 0;
    uint8_t tokenClass = 0, code = 0;
    EXPECT_TRUE(FindRegisteredCommand("NEU", letters, count, tokenClass, code));
    // VAL evaluates in the running mode: an assignment in the text needs writing.
    declare("v: REAL");
    EXPECT_EQ(run("VAL('v := 4')").real(), 4);
    EXPECT_EQ(run("v").real(), 4);
}

TEST_F(FunctionClassesTest, BadInputGivesAStatusNeverACrash) {
    openTable(numberedTable(2), "T.DAT");
    declare("t: STRING");
    declare("feld: REAL[2]");
    WriteEnabled = 1;
    run("t := NTIMES('a', 255)");
    // Token strings that are broken or cut short. Where a token lacks its following bytes, as with
    // a lone class byte, the status is 41; where a parenthesis or comma is missing between
    // complete tokens, it is 56.
    const struct {
        std::string tokens;
        int16_t status;
    } raw[] = {
        {Bytes({0xC8}), 41},
        {Bytes({0xC9}), 41},
        {Bytes({0xCA}), 41},
        {Bytes({0xCB}), 41},
        {Bytes({0xCE}), 41},
        {Bytes({0xCF}), 41},
        {Bytes({0xD1}), 41},
        {Bytes({0xC9, 0x03, 0x41, 0x01, 'a'}), 56},
        {Bytes({0xCE, 0x01, '(', 0x41, 0x01, 'a', 0x41, 0x01, 'b', ')'}), 56},
        {Bytes({0xCE, 0x01, '(', 0x41, 0x01, 'a', 0x2C, 0x41, 0x01, 'b'}), 56},
        {Bytes({0xCB, 0x0A, '(', 0x43, 0x01}), 56},
        {Bytes({0xD9, 0x00, 0x00, 0x00}), 41},
        {Bytes({0xDB, 0x00, 0x00, 0x00, 0x00, 0x09, 0x43}), 41},
        {Bytes({0xE1, 0x00, 0x00, 0x00, 0x00, 0x02, 0x41, 0x01}), 41},
        {Bytes({0xCF, 0x01, '(', 0x43, 0x01, 0x2C, 0xFB, 0x01}), 41},
    };
    for (const auto& c : raw) EXPECT_EQ(evaluate(c.tokens).status, c.status) << Hex(c.tokens);
    // Extreme numbers and relation, record or field numbers that do not exist must end in a status
    // or a capped text. Record 0 gives 49, a missing field 83 and relations 0, 31 and 255 give 58.
    // STR keeps to 80 characters even when all its text arguments are 255 long.
    runRows({
        fails("DAY('x')", 44),
        fails("UPPER(1)", 44),
        fails("NTIMES(1, 2)", 44),
        fails("LEFTSTR('a', 'b')", 44),
        fails("HIGH(1, 5)", 51),
        fails("CLRARRAY(t)", 51),
        fails("PUTMARKS(1, 5)", 51),
        fails("FILESIZE(0)", 58),
        fails("FILESIZE(31)", 58),
        fails("FILESIZE(255)", 58),
        num("WRITEREC(1, 0)", 0, 49),
        num("DELREC(1, 0)", 0, 49),
        txt("GETFIELD(1, 99)", "", 83),
        txt("GETTYPE(1, 4)", "", 83),
        txt("LABEL(1, -1)", "", 83),
        num("SETFIELD(1, 70000, 'x')", 0, 83),
        txt("NTIMES(t, 65535)", std::string(255, 'a')),
        txt("FILLSTR(t, t, 65535)", ""),
        txt("FILLSTR(t, 'b', 255)", std::string(255, 'a')),
        txt("LEFTSTR(t, -5)", ""),
        txt("RIGHTSTR(t, -5)", ""),
        num("LENGTH(STR(1, 65535, 65535, t, t, t))", 80),
        num("VAL('(((')", 0, 56),
        num("VAL('')", 0, 41),
        txt("VALSTR(')')", "", 45),
        num("VAL(CHR(0))", 0, 45),
    });
    // The table has two records; only the fact of an error is fixed, not its number.
    EXPECT_GT(run("READREC(1, 99)").status, 0);
    // Every text function takes a text of 255 characters.
    for (const char* f : {"SOUNDEX", "UPPER", "LENGTH", "SWAP", "LTRIM", "RTRIM", "ASC",
                          "OEMTOANSI", "ANSITOOEM", "TESTLN", "GETSIZE", "ISFILE", "TESTKEYS"}) {
        EXPECT_LE(run(std::string(f) + "(t)").status, 0) << f;
    }
    // runRows has left writing off, so RENAME and COPYFILE are tried with overlong names without
    // touching a file.
    for (const char* f : {"POS", "SCAN", "SUBPATH", "RENAME", "COPYFILE"}) {
        EXPECT_LE(run(std::string(f) + "(t, t)").status, 0) << f;
    }
    // Doubling each of the 255 letters would give 510; the result is cut to 255.
    EXPECT_EQ(run("EXCHANGE(t, 'a', 'bb')").text(), std::string(255, 'b'));
    // Every code of every class, cut short after each argument byte: a status, no crash.
    const std::string tail = Bytes({'(', 0x43, 0x01, 0x2C, 0x41, 0x01, 'a', 0x2C, 0x43, 0x02, ')'});
    // Must stay off for the loop below, which runs through every code, including those that halt,
    // delete or rename.
    WriteEnabled = 0;
    for (uint8_t cls : {0xC8, 0xC9, 0xCA, 0xCB, 0xCE, 0xCF, 0xD1}) {
        for (int code = 0; code < 256; ++code) {
            // The tail has 11 bytes, so cut takes 0, 3, 6 and 9. That leaves no arguments, an
            // unclosed parenthesis after the first number, a text token without its character, and
            // a number token without its number.
            for (std::size_t cut = 0; cut <= tail.size(); cut += 3) {
                const std::string tokens =
                    Bytes({cls, code}) + tail.substr(0, std::min(cut, tail.size()));
                // Nothing is compared here: 7 classes, 256 codes, 4 lengths and 2 modes make 14336
                // evaluations, which only have to return.
                for (uint8_t mode : {uint8_t{0}, kModeEvaluate}) evaluate(tokens, mode);
            }
        }
    }
}

}  // namespace
}  // namespace vortelle::testing
