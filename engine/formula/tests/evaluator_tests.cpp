// The expression evaluator and its operands: arithmetic, texts, statuses in check mode,
// suffixes, fields, variables, arrays and the keyword operands.

#include <random>

#include "engine/formula/registered_commands.h"
#include "engine/formula/rynvars.h"
#include "engine/storage/records.h"
#include "formula_test_support.h"

namespace vortelle::testing {
namespace {

// Runs formula texts, and token strings built by hand, through the evaluator and compares status,
// value, type, end position and table depth. A text is tokenized first and then evaluated; mode 0
// checks without evaluating, and a run without a mode evaluates. Storing into fields and array
// elements also needs the global WriteEnabled, while plain variables are assigned without it. Open
// tables, declared variables, hooks and switches such as SingleOperandMode are shared state, so
// the statements of a test build on each other in order.
class EvaluatorTest : public FormulaTest {
protected:
    // KUNDEN with two records; record 1 is current.
    void openCustomers() {
        TableLayout layout = numberedTable(2);
        openTable(layout, "KUNDEN.DAT");
        OpenTables[1]->currentRecord = 1;
        ASSERT_EQ(ReadRecord(1, 1), 0);
    }
};

TEST_F(EvaluatorTest, ArithmeticFollowsPrecedenceAndRoundsWholeNumbersToEven) {
    // DIV rounds its operands to whole numbers first, halves to the even neighbour: 7.5 becomes 8
    // and 8 DIV 2 is 4, while 6.5 becomes 6. MOD takes the sign of the dividend. Dates count in
    // days and times in minutes, so 12:30 + 1 is 12 * 60 + 30 + 1 = 751.
    const struct {
        const char* text;
        double value;
    } cases[] = {
        {"1 + 2 * 3", 7},
        {"(1 + 2) * 3", 9},
        {"7 DIV 2", 3},
        {"-7 MOD 2", -1},
        {"7.5 DIV 2", 4},
        {"6.5 DIV 1", 6},
        {"10 - 2 - 3", 5},
        {"2 * -3", -6},
        {"1 / 4 * 2", 0.5},
        {"- (2 + 3)", -5},
        {"2.345;2", 2.35},
        {"2.45;1", 2.5},
        {"1 / 3;15", 0.3333333333},
        {"3.5.2001 - 2.5.2001", 1},
        {"12:30 + 1", 751},
    };
    for (const auto& c : cases) {
        const Evaluated e = run(c.text);
        EXPECT_EQ(e.status, 0) << c.text;
        EXPECT_EQ(e.type, kValueReal) << c.text;
        EXPECT_NEAR(e.real(), c.value, 1e-9) << c.text;
    }
    // Sums are kept in extended precision until they are stored.
    const auto extended = [](double x) {
        // Each constant is rounded to six bytes before it is widened, as the operands of the
        // formula are; widening the double itself would give other low bits.
        return SixByteRealToExtended(reinterpret_cast<const uint8_t*>(real6(x).data()));
    };
    uint8_t expected[6];
    // One rounding at the very end. The exact residue is compared here, so rounding the partial
    // sums to six bytes as well could change the expected value.
    ExtendedToSixByteReal(extended(0.1) + extended(0.2) - extended(0.3), expected);
    EXPECT_EQ(run("0.1 + 0.2 - 0.3").real(), SixByteRealToDouble(expected));
}

TEST_F(EvaluatorTest, OverflowsAreFaultsOnlyWhenEvaluating) {
    const Evaluated divided = run("1 / 0");
    EXPECT_EQ(divided.status, 43);
    EXPECT_EQ(divided.real(), 0);
    // Mode 0 gives the same 0 as the result but no fault, so a formula is not refused because a
    // divisor happens to be zero while it is checked.
    const Evaluated checked = run("1 / 0", 0);
    EXPECT_EQ(checked.status, 0);
    EXPECT_EQ(checked.real(), 0);
    EXPECT_EQ(run("2 DIV 0").status, 43);
    // The product is 1e40, and a six-byte real ends near 1.7e38.
    EXPECT_EQ(run("100000000000000000000 * 100000000000000000000").status, 43);
    // A sum beyond the six-byte range is a fault as well.
    EXPECT_EQ(run("100000000000000000000000000000000000000 + "
                  "100000000000000000000000000000000000000")
                  .status,
              43);
}

TEST_F(EvaluatorTest, TextsJoinAndCutAt255) {
    declare("a: STRING");
    declare("b: STRING");
    run("a := '" + std::string(200, 'a') + "'");
    run("b := '" + std::string(200, 'b') + "'");
    const Evaluated e = run("a + b");
    EXPECT_EQ(e.status, 0);
    // All 200 characters of a fit, which leaves 255 - 200 = 55 for b.
    EXPECT_EQ(e.text(), std::string(200, 'a') + std::string(55, 'b'));
    EXPECT_EQ(run("'ab' - 'a'").status, 44);
    EXPECT_EQ(run("'ab' + 1").status, 44);
    EXPECT_EQ(run("1 * 'a'").status, 44);
    EXPECT_EQ(run("-'a'").status, 42);
    // The substring suffix.
    EXPECT_EQ(run("'abcdef'[2]").text(), "b");
    // The first number is the start, counted from 1, and the second the length. A start past the
    // end gives an empty text, and a length that reaches too far is cut: from position 3 of 'abcd'
    // two characters are left, not nine.
    EXPECT_EQ(run("'abcdef'[2, 3]").text(), "bcd");
    EXPECT_EQ(run("'abcdef'[300]").text(), "");
    EXPECT_EQ(run("('ab' + 'cd')[3, 9]").text(), "cd");
}

TEST_F(EvaluatorTest, SuffixesAndSingleOperandModeStopAtTheirPlace) {
    const Tokenized t = tokenize("1.5 ; 'a'");
    const Evaluated e = evaluate(t.tokens);
    EXPECT_EQ(e.status, 0);
    // A text cannot be a digit count, so the semicolon is not consumed and the position stays on
    // it without a fault.
    EXPECT_EQ(TokenAt(t.tokens, e.pos), ';');
    SingleOperandMode = 1;
    const Tokenized sum = tokenize("2 + 3");
    const Evaluated single = evaluate(sum.tokens);
    EXPECT_EQ(single.real(), 2);
    EXPECT_EQ(TokenAt(sum.tokens, single.pos), '+');
    // The switch is global; left on, it would end the next evaluation after its first operand too.
    SingleOperandMode = 0;
    // Evaluation ends at the first byte its levels do not consume.
    const Tokenized rest = tokenize("1 2");
    // Positions count from 1 and a small number takes two bytes, its 0x43 mark and the value, so
    // the second number starts at 3.
    EXPECT_EQ(evaluate(rest.tokens).pos, 3);
}

TEST_F(EvaluatorTest, FieldsAreUndeterminedInCheckMode) {
    openCustomers();
    const Evaluated value = run("NAME + '!'");
    EXPECT_EQ(value.status, 0);
    EXPECT_EQ(value.text(), "Name 1!");
    // The depth is the number of the table the field was read from.
    EXPECT_EQ(value.depth, 1);
    EXPECT_EQ(run("$WERT * 2").real(), 20);
    // Not from the current index key: the value is known only when records are read, so a
    // type error behind it is not kept.
    EXPECT_EQ(run("$WERT + 'x'", 0).status, -1);
    EXPECT_EQ(run("$WERT + 'x'").status, 44);
    // Here the first byte names the table and the next two, low byte first, the field: table 5
    // gives 58, field 9 of table 1 gives 14.
    EXPECT_EQ(evaluate(Bytes({0x05, 0x01, 0x00})).status, 58);
    EXPECT_EQ(evaluate(Bytes({0x01, 0x09, 0x00})).status, 14);
}

TEST_F(EvaluatorTest, FieldAssignmentsStoreOnlyWhenWriting) {
    openCustomers();
    // A copy of the whole record, so that a refused assignment can be shown to have changed no
    // byte of it.
    const std::vector<uint8_t> before(OpenTables[1]->recordBuffer,
                                      OpenTables[1]->recordBuffer + OpenTables[1]->recordSize);
    // The value of an assignment is its right side, whether or not it was stored, so the result
    // alone does not prove a write.
    EXPECT_EQ(run("$WERT := 77", 0).real(), 77);
    EXPECT_EQ(run("$WERT := 77").real(), 77);  // WriteEnabled is off
    WriteEnabled = 1;
    EXPECT_EQ(run("$WERT := 5 + 'x'").status, 44);
    EXPECT_EQ(std::vector<uint8_t>(OpenTables[1]->recordBuffer,
                                   OpenTables[1]->recordBuffer + OpenTables[1]->recordSize),
              before);
    EXPECT_EQ(run("$WERT := 77").status, 0);
    EXPECT_EQ(run("$WERT").real(), 77);
    // A number the I field cannot hold is refused and the field keeps its value.
    EXPECT_EQ(run("$WERT := 40000").status, 81);
    EXPECT_EQ(run("$WERT := -32769").status, 81);
    EXPECT_EQ(run("$WERT").real(), 77);
    EXPECT_EQ(run("$WERT := -32768").status, 0);
    // So is a count past the field's end.
    EXPECT_EQ(run("$WERT := 32766").status, 0);
    EXPECT_EQ(run("INCFIELD(1, 3)").status, 0);
    EXPECT_EQ(run("INCFIELD(1, 3)").status, 81);
    EXPECT_EQ(run("$WERT").real(), 32767);
    // The right side is worked out before the store, so NAME still reads as 'Name 1' inside its
    // own assignment.
    EXPECT_EQ(run("NAME := 'Neu' + NAME").text(), "NeuName 1");
    EXPECT_EQ(run("NAME").text(), "NeuName 1");
}

TEST_F(EvaluatorTest, VariablesAndTheirAssignments) {
    declare("x: REAL");
    declare("t: STRING");
    const Evaluated assigned = run("x := 4 * 2");
    EXPECT_EQ(assigned.real(), 8);
    EXPECT_EQ(run("x + 1").real(), 9);
    EXPECT_EQ(run("t := 'a' + 'b'").text(), "ab");
    EXPECT_EQ(run("t + t").text(), "abab");
    // An assignment that fails stores nothing.
    EXPECT_EQ(run("x := 1 / 0").status, 43);
    EXPECT_EQ(run("x").real(), 8);
    // The reference is stored low byte first: 0x2C, 0x01 is variable 300, which is not declared.
    EXPECT_EQ(evaluate(Bytes({0xFF, 0x2C, 0x01})).status, 25);
}

TEST_F(EvaluatorTest, ArrayElementsAreAddressedOnlyWhenWriting) {
    // Bounds are the highest indexes, counted from 0: REAL[2, 3] has 3 rows of 4, elements 0 to
    // 11. So a[0, 5] is 1 * 4 + 1, the same place as a[1, 1], and a[2, 4] is 2 * 4 + 4 = 12, one
    // past the end.
    declare("a: REAL[2, 3]");
    declare("s: STRING[2]");
    declare("b: TBITS[20]");
    WriteEnabled = 1;
    EXPECT_EQ(run("a[1, 2] := 7").real(), 7);
    EXPECT_EQ(run("a[1, 2]").real(), 7);
    // Only the total offset is checked: index 5 of row 0 is element 1, 1.
    EXPECT_EQ(run("a[0, 5] := 9").status, 0);
    EXPECT_EQ(run("a[1, 1]").real(), 9);
    EXPECT_EQ(run("a[2, 4]").status, 81);
    EXPECT_EQ(run("a[0 1]", kModeEvaluate).status, 56);
    EXPECT_EQ(run("s[2] := 'zwei'").text(), "zwei");
    EXPECT_EQ(run("s[2] + s[1]").text(), "zwei");
    EXPECT_EQ(run("s[1] := 3").status, 44);
    EXPECT_EQ(run("b[17] := 1").real(), 1);
    EXPECT_EQ(run("b[17] + b[16]").real(), 1);
    EXPECT_EQ(run("b[17] := 0").status, 0);
    EXPECT_EQ(run("b[17]").real(), 0);
    // In check mode the element is not addressed and nothing is stored.
    EXPECT_EQ(run("a[1, 1] := 5", 0).status, 0);
    // Element 0, 0 is read as well, to show that the unaddressed assignment did not land at the
    // start of the array instead.
    EXPECT_EQ(run("a[0, 0]").real(), 0);
    EXPECT_EQ(run("a[1, 1]").real(), 9);
    WriteEnabled = 0;
    EXPECT_EQ(run("a[1, 1] := 5").status, 0);
    WriteEnabled = 1;
    EXPECT_EQ(run("a[1, 1]").real(), 9);
}

TEST_F(EvaluatorTest, ChoiceEvaluatesOnlyTheChosenElement) {
    // Selectors count from 1, and one that matches no element, be it 0, negative or too large,
    // takes the last.
    const struct {
        int selector;
        const char* value;
    } cases[] = {{2, "zwei"}, {0, "drei"}, {3, "drei"}, {7, "drei"}, {1, "eins"}, {-4, "drei"}};
    for (const auto& c : cases) {
        const Evaluated e =
            run("CHOICE(" + std::to_string(c.selector) + ", 'eins', 'zwei', 'drei') + '!'");
        EXPECT_EQ(e.status, 0);
        EXPECT_EQ(e.text(), std::string(c.value) + "!") << c.selector;
    }
    declare("z: REAL");
    const Tokenized t = tokenize("XWERT(1, z := 1, z := 2)");
    ASSERT_EQ(t.error, 0);
    EXPECT_EQ(evaluate(t.tokens).real(), 1);
    // z shows which assignment ran last: 2 would mean that the element not chosen was evaluated
    // too.
    EXPECT_EQ(run("z").real(), 1);
}

TEST_F(EvaluatorTest, NLoopCountsWithANumberVariable) {
    declare("i: REAL");
    declare("summe: REAL");
    declare("text: STRING");
    // Checking the loop while it is tokenized runs its body once (variables are assigned
    // in check mode too), so the sum starts afresh afterwards.
    const Tokenized loop = tokenize("NLOOP(i, 2, summe := summe + i + 1)");
    const Tokenized none = tokenize("NLOOP(i, -1, summe := 0)");
    ASSERT_EQ(loop.error, 0);
    ASSERT_EQ(none.error, 0);
    run("summe := 0");
    WriteEnabled = 1;
    const Evaluated result = evaluate(loop.tokens);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.real(), 2);
    EXPECT_EQ(run("summe").real(), 6);  // 1 + 2 + 3: three rounds with i = 0, 1, 2
    EXPECT_EQ(run("i").real(), 2);
    // With a limit of -1 no round runs, and the result is that limit read as an unsigned 16-bit
    // number, 65535.
    EXPECT_EQ(evaluate(none.tokens).real(), 65535);
    EXPECT_EQ(run("summe").real(), 6);
    // The counter must be a number variable.
    EXPECT_EQ(tokenize("NLOOP(text, 2, 1)").error, 44);
    // Without writing the body runs once and the counter stays.
    WriteEnabled = 0;
    evaluate(loop.tokens);
    EXPECT_EQ(run("i").real(), 2);
    // The single round adds the counter as it stands, 2, plus 1 to the 6 from before.
    EXPECT_EQ(run("summe").real(), 6 + 2 + 1);
}

TEST_F(EvaluatorTest, KeywordOperandsAndUnknownBytes) {
    EXPECT_EQ(run("ALLES").text(), "\xD3");
    EXPECT_EQ(run("ALLES", 0).status, -1);
    EXPECT_EQ(evaluate(Bytes({0x48, 0x03, 0x00})).text(), "");
    EXPECT_EQ(evaluate(Bytes({0x5B, 0x01, 0x41}), 0).status, -1);
    static std::string printed;
    PrintHookSet print = PrintHooks;
    // The hook gets the argument as tokens, not as a value. The text it fills is static, so the
    // lambda can reach it without a capture.
    print.PrintItemHook = [](const std::string& tokens, uint16_t) -> int16_t {
        printed = tokens;
        return 0;
    };
    InstallPrintHooks(print);
    WriteEnabled = 1;
    EXPECT_EQ(run("PRINT(1 + 2)").status, 0);
    EXPECT_EQ(printed, Bytes({0x43, 0x01, 0x2B, 0x43, 0x02}));
    // Mostly token strings that break off or start with a byte no operand has. For example 0x41
    // announces a text of 5 characters but one follows, which gives 41, the same status as an
    // empty string.
    const struct {
        std::string tokens;
        int16_t status;
    } cases[] = {
        {"", 41},
        {Bytes({0x40, 0x01}), 41},
        {Bytes({0x41, 0x05, 'a'}), 41},
        {Bytes({0xDD, 0x01}), 45},
        {Bytes({0xD0, 0x01}), 45},
        {Bytes({0x00}), 45},
        {Bytes({0xFC, 0x02}), 45},
        {Bytes({0xC8, 0x05}), 56},
        {Bytes({0xCF}), 41},
        {Bytes({0xD8, 0, 0, 0, 0, 0}), 0},  // an empty selection holds
        {Bytes({0xFE, 0x05, 0x01}), 41},
        {Bytes({0xD5, 0x09}), 41},
        {Bytes({0xD5, 0x01, 0x01, 0x43, 0x01}), 41},
        {Bytes({0xD7, 0x43}), 89},
        {Bytes({0xFB, 0x02, 0x00, 0x0B}), 45},
        {Bytes({0x28, 0x43, 0x01}), 56},
        {Bytes({0x43, 0x01, 0x3B, 0x43}), 41},
    };
    for (const auto& c : cases) EXPECT_EQ(evaluate(c.tokens).status, c.status) << Hex(c.tokens);
}

TEST_F(EvaluatorTest, ExecMacroRunsItsArgumentsInTheLoadedProgram) {
    static std::vector<std::string> begun;
    static int ended = 0;
    // Statics outlive the test body, so a repeated run in the same process has to start them
    // afresh.
    begun.clear();
    ended = 0;
    RunnerHookSet runner = RunnerHooks;
    runner.LoadMacroProgram = [](const std::string&) { return true; };
    runner.MacroBegin = [](const std::string& name) {
        begun.push_back(name);
        return name == "MAKRO";
    };
    runner.MacroEnd = [] { ++ended; };
    InstallRunnerHooks(runner);
    const Evaluated e = run("EXECMACRO(MAKRO, 1 + 1, 'fertig')");
    EXPECT_EQ(e.status, 0);
    // The value of the last argument becomes the value of the call.
    EXPECT_EQ(e.text(), "fertig");
    EXPECT_EQ(ended, 1);
    // MacroBegin refuses this name, so the arguments' program was never entered and MacroEnd must
    // not be called for it: ended stays at 1.
    EXPECT_EQ(run("EXECMACRO(ANDERS)").status, 25);
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(begun, (std::vector<std::string>{"MAKRO", "ANDERS"}));
}

TEST_F(EvaluatorTest, NestingBeyondTheLimitIsTooComplexNotACrash) {
    declare("f: REAL");
    uint32_t mask = 0;
    uint16_t error = 0;
    // f is defined through itself, so reading it evaluates f * 2, which reads f again, until the
    // nesting limit ends it with status 60.
    DefineFormulaVariable("f = f * 2", mask, error);
    ASSERT_EQ(error, 0);
    const Evaluated e = run("f");
    EXPECT_EQ(e.status, 60);
    EXPECT_EQ(run("1 + 1").real(), 2);  // the evaluator is usable again
}

TEST_F(EvaluatorTest, DepthAndEmptyFieldsOfTheFieldsRead) {
    TableLayout layout;
    layout.fields = {{"LEER", kFieldS | kFieldSetByteBit, 12, 10}, {"ZAHL", kFieldI, 2, 6}};
    // Both fields fill the 14 zero bytes, 12 + 2. A zero set byte marks LEER as empty, whereas
    // ZAHL has no such byte and simply reads as 0.
    layout.records = {std::string(14, '\0')};
    openTable(layout, "A.DAT");
    openTable(layout, "B.DAT");
    CurrentTable = 1;
    OpenTables[1]->currentRecord = 1;
    ASSERT_EQ(ReadRecord(1, 1), 0);
    EXPECT_EQ(run("ZAHL").depth, 1);
    // The highest table number counts, not the last one read: B is table 2, and ZAHL without a
    // prefix belongs to the current table 1.
    EXPECT_EQ(run("B.ZAHL + ZAHL").depth, 2);
    EXPECT_EQ(run("$B").depth, 2);
    run("ZAHL");
    EXPECT_EQ(EmptyFieldSeen, 0);
    run("LEER + 'x'");
    EXPECT_EQ(EmptyFieldSeen, 1);
    // A formula without fields clears the flag, so it tells about the latest evaluation and does
    // not add up over several.
    run("1");
    EXPECT_EQ(EmptyFieldSeen, 0);
}

TEST_F(EvaluatorTest, StoredTokenStringsOfAnyBytesAreReadWithinTheirBounds) {
    openCustomers();
    // With a table, variables and a registered command in place, random references can hit
    // something real and get past the first lookup.
    declare("x: REAL");
    declare("feld: REAL[3]");
    ParseCommandDefinition("CMD:S(SR)", kRegisteredCommandClass, 1, 1);
    // The fixed seed gives the same strings in each run, so a failure can be repeated.
    std::mt19937 random(99);
    // Bytes that start operands and structures turn up more often than by chance.
    const std::string likely =
        Bytes({0x01, 0x28, 0x29, 0x2B, 0x2C, 0x2D, 0x40, 0x41, 0x42, 0x43, 0x5B, 0x5D, 0xB5, 0xD2,
               0xD3, 0xD5, 0xD6, 0xD7, 0xE2, 0xE6, 0xF7, 0xFA, 0xFB, 0xFD, 0xFE, 0xFF, 0x3B});
    for (int round = 0; round < 20000; ++round) {
        std::string tokens;
        const int length = static_cast<int>(random() % 64);
        for (int i = 0; i < length; ++i) {
            // Half of the bytes come from the list; the others are 0 to 15, which suit as lengths,
            // low reference bytes and table numbers.
            tokens.push_back(random() % 2 == 0 ? likely[random() % likely.size()]
                                               : static_cast<char>(random() % 16));
        }
        for (uint8_t mode : {uint8_t{0}, kModeEvaluate}) {
            const Evaluated e = evaluate(tokens, mode);
            // Positions count from 1, so a string read to its end leaves the position one past its
            // size; anything further means a read beyond the tokens.
            EXPECT_LE(e.pos, tokens.size() + 1) << Hex(tokens);
        }
    }
}

}  // namespace
}  // namespace vortelle::testing
