// The variable store: lookup, declarations, values, formula variables, scopes and the
// system variables.

#include "engine/formula/procedures.h"
#include "engine/formula/rynvars.h"
#include "formula_test_support.h"

namespace vortelle::testing {
namespace {

// Tests the variable store through its own calls. A variable comes from a declaration or from a
// formula assignment, is looked up by name, and is then read, written or cleared by the number the
// lookup gave. Variable 1 exists from the start, declared ones follow from 2, and system variables
// sit above 512, where system number n is variable 512 + n. The store is global state, along with
// the module level, the frame base and the last formula error, so tests that need a fresh start
// within one run call InitFormulaLanguage.
class VariablesTest : public FormulaTest {
protected:
    // Declaration lists separated by ";".
    static uint16_t declare(const std::string& text) {
        int position = 1;
        uint16_t error = 0;
        for (;;) {
            // Handles one declaration and leaves position, which counts from 1, on the character
            // that ended it. In "v: REAL; o: OBJECT" that is the semicolon at 8, and the next
            // round starts at 9.
            DefineVariables(0, text, position, error, false);
            if (error != 0 || position > static_cast<int>(text.size()) ||
                text[position - 1] != ';') {
                return error;
            }
            ++position;
        }
    }
    static ValueBuffer text(const std::string& s) {
        ValueBuffer v = {};
        SetValueText(v, s);
        return v;
    }
    static ValueBuffer real(double x) {
        ValueBuffer v = {};
        SetValueReal(v, x);
        return v;
    }
    // Reads by number in evaluating mode, so a formula variable is computed here. The status is
    // narrowed to a signed word, as for formulas that are run.
    static Evaluated read(uint16_t ref) {
        Evaluated e;
        e.status =
            static_cast<int16_t>(GetVariableValue(ref, kModeEvaluate, e.value, e.type, e.depth));
        return e;
    }
};

TEST_F(VariablesTest, SystemVariablesAndVariableOne) {
    EXPECT_EQ(FindVariable("T-Eingabe"), 1);
    EXPECT_EQ(FindVariable("heute"), 514);
    // Names are matched with their letter case, for system variables too.
    EXPECT_EQ(FindVariable("HEUTE"), 0);
    EXPECT_EQ(FindVariable("SysBrowser"), 520);
    EXPECT_EQ(read(519).real(), -2);  // ToMargin
    EXPECT_EQ(read(519).type, kValueReal);
    EXPECT_EQ(read(518).text(), EngineDirectory);  // RYN-Pfad
    // System number 4 is variable 516, and 7 below is 519, the same -2 that was read above.
    SetSystemVarNumber(4, 12);
    EXPECT_EQ(read(516).real(), 12);  // Zeile
    EXPECT_EQ(GetSystemVarInt(7), -2);
    EXPECT_EQ(VariableRecord(514)->formula, kTodayTokens);
    // "Fehler" holds the last code handed to SetVariableValue (65535 counts as 0).
    SetVariableValue(1, kValueText, text("x"), 7);
    EXPECT_EQ(read(513).real(), 7);
    SetVariableValue(1, kValueText, text("x"), 65535);
    EXPECT_EQ(read(513).real(), 0);
    EXPECT_EQ(read(1).text(), "x");
}

TEST_F(VariablesTest, DeclarationsCreateVariablesAndArrays) {
    // Bounds are the highest index, counted from 0: [2, 3] gives 3 * 4 = 12 elements. One
    // declaration gives each name in its list an array of its own.
    ASSERT_EQ(declare("a, b : STRING[2, 3]"), 0);
    for (const char* name : {"a", "b"}) {
        const uint16_t ref = FindVariable(name);
        ASSERT_NE(ref, 0) << name;
        EXPECT_EQ(VariableEntryAt(ref).flags & kVarArray, kVarArray);
        EXPECT_EQ(VariableRecord(ref)->texts.size(), 12u);
        EXPECT_EQ(ArrayBound(1, ref), 2);
        EXPECT_EQ(ArrayBound(2, ref), 3);
    }
    ASSERT_EQ(declare("r: REAL"), 0);
    EXPECT_EQ(VariableRecord(FindVariable("r"))->valueType, kValueReal);
    ASSERT_EQ(declare("bits: TBITS[99]"), 0);
    // Indexes 0 to 99 are 100 bits, which need 13 bytes.
    EXPECT_EQ(VariableRecord(FindVariable("bits"))->block.size(), 13u);
    ASSERT_EQ(declare("o: TDATAWND"), 0);
    EXPECT_EQ(VariableRecord(FindVariable("o"))->valueType, kValueObject);
}

TEST_F(VariablesTest, RecordArraysHoldOneRecordOfARelation) {
    openTable(numberedTable(1), "T.DAT");  // record size 4 + 21 + 2
    ASSERT_EQ(declare("satz: RECORD T"), 0);
    // The relation's 27-byte record is covered by six-byte elements: the bound is (27 - 1) / 6 =
    // 4, so elements 0 to 4 take 30 bytes.
    EXPECT_EQ(ArrayBound(1, FindVariable("satz")), 26 / 6);
    EXPECT_EQ(declare("x: RECORD NIRGENDS"), 58);
}

TEST_F(VariablesTest, MalformedDeclarationsArePositioned) {
    // Positions count from 1 and may lie just past the text, as in "a:" with 3. The eleventh
    // bound, at 29, is refused with 56, so ten are the limit. The array that is too large fails at
    // 15, after its closing bracket.
    const struct {
        const char* text;
        uint16_t error;
        uint16_t position;
    } cases[] = {
        {"", 45, 1},
        {"a b", 56, 3},
        {"a:", 44, 3},
        {"a: FOO", 44, 7},
        {"a, VAR b: REAL", 45, 7},
        {"a: REAL[1", 56, 10},
        {"a: REAL[1;2]", 56, 10},
        {"a: REAL[1,1,1,1,1,1,1,1,1,1,1]", 56, 29},
        {"a: REAL[20000]", 81, 15},
    };
    for (const auto& c : cases) {
        // Starts each case with an empty store, so that a name left by an earlier case cannot turn
        // the result into the duplicate error 71.
        InitFormulaLanguage();
        EXPECT_EQ(declare(c.text), c.error) << c.text;
        EXPECT_EQ(FormulaError.position, c.position) << c.text;
        EXPECT_EQ(FormulaError.code, c.error) << c.text;
    }
    InitFormulaLanguage();
    ASSERT_EQ(declare("a: REAL"), 0);
    EXPECT_EQ(declare("b, a: REAL"), 71);
    EXPECT_EQ(FormulaError.position, 4);
    EXPECT_NE(FindVariable("b"), 0);  // declared before the failing name
}

TEST_F(VariablesTest, TheTableHoldsFiveHundredTwelveVariables) {
    // Variable 1 is already there, so 511 declarations fill the table. Both ways to create a
    // variable then fail with 53.
    for (int i = 2; i <= 512; ++i) ASSERT_EQ(declare("v" + std::to_string(i) + ": REAL"), 0);
    EXPECT_EQ(VariableCount, 512);
    EXPECT_EQ(declare("zuviel: REAL"), 53);
    uint32_t mask = 0;
    uint16_t error = 0;
    DefineFormulaVariable("neu = 1", mask, error);
    EXPECT_EQ(error, 53);
}

TEST_F(VariablesTest, LookupIsExactCutToFortyAndQualifiedByModule) {
    const std::string longName(41, 'n');
    ASSERT_EQ(declare(longName + ": REAL"), 0);
    // The stored name is cut to 40 characters but the one searched for is not, so the full 41 find
    // nothing.
    EXPECT_EQ(FindVariable(longName), 0);
    uint16_t error = 0;
    ASSERT_TRUE(AddUsesModule("Hilfe", error));
    // A variable belongs to the module level that is current when it is declared, here that of
    // Hilfe. Back at level 1 it is found with or without the module name.
    CurrentModuleLevel = 2;
    ASSERT_EQ(declare("wert: REAL"), 0);
    CurrentModuleLevel = 1;
    const uint16_t ref = FindVariable("wert");
    EXPECT_NE(ref, 0);
    // The module name matches in any letter case, while the variable name must match exactly.
    EXPECT_EQ(FindVariable("HILFE.wert"), ref);
    EXPECT_EQ(FindVariable("Anders.wert"), 0);
    EXPECT_EQ(FindVariable("Wert"), 0);
}

TEST_F(VariablesTest, ScopesHideAndRestoreTheOuterVariables) {
    ASSERT_EQ(declare("aussen: REAL"), 0);
    const uint16_t outer = FindVariable("aussen");
    SetVariableValue(outer, kValueReal, real(4), 0);
    PushVariableScope();
    EXPECT_EQ(FindVariable("aussen"), 0);
    ASSERT_EQ(declare("innen: STRING"), 0);
    // Numbers start again at 2 in the new scope. The outer variable had the same number and gets
    // it back, with its value 4, after the pop.
    EXPECT_EQ(FindVariable("innen"), 2);
    PopVariableScope();
    EXPECT_EQ(FindVariable("innen"), 0);
    EXPECT_EQ(FindVariable("aussen"), outer);
    EXPECT_EQ(read(outer).real(), 4);
}

TEST_F(VariablesTest, ValuesChangeTypeExceptForObjects) {
    ASSERT_EQ(declare("v: REAL; o: OBJECT; feld: REAL[3]"), 0);
    const uint16_t v = FindVariable("v"), o = FindVariable("o"), feld = FindVariable("feld");
    // Writing a text into a variable declared as REAL changes its type instead of failing.
    EXPECT_EQ(SetVariableValue(v, kValueText, text("abc"), 0), 0);
    EXPECT_EQ(read(v).type, kValueText);
    EXPECT_EQ(read(v).text(), "abc");
    EXPECT_EQ(GetVariableType(v), kValueText);
    // An OBJECT variable refuses another type and keeps its handle.
    SetVariableValue(o, kValueObject, real(17), 0);
    EXPECT_EQ(SetVariableValue(o, kValueText, text("x"), 0), 44);
    EXPECT_EQ(VariableRecord(o)->valueType, kValueObject);
    EXPECT_EQ(read(o).real(), 17);
    // Arrays take values only element by element.
    EXPECT_EQ(SetVariableValue(feld, kValueReal, real(1), 0), 56);
    // Tells which character the code 56 was waiting for: the index is missing.
    EXPECT_EQ(ExpectedChar, '[');
    // Beyond the count nothing is stored and the code comes back.
    EXPECT_EQ(SetVariableValue(300, kValueReal, real(1), 9), 9);
    // Reading reports its own error 25, where writing only hands back the code it was given.
    EXPECT_EQ(read(300).status, 25);
    EXPECT_EQ(read(0).status, 25);
}

TEST_F(VariablesTest, FormulaVariablesEvaluateWhenRead) {
    uint32_t mask = 0;
    uint16_t error = 0;
    ASSERT_EQ(declare("basis: REAL"), 0);
    const uint16_t basis = FindVariable("basis");
    SetVariableValue(basis, kValueReal, real(10), 0);
    const uint16_t ref = DefineFormulaVariable("doppelt = basis * 2", mask, error);
    ASSERT_EQ(error, 0);
    EXPECT_EQ(read(ref).real(), 20);
    // Nothing was stored for the formula's result: with basis at 21 the next read gives 42.
    SetVariableValue(basis, kValueReal, real(21), 0);
    EXPECT_EQ(read(ref).real(), 42);
    // Redefining a variable in terms of itself nests until the expression is too complex.
    DefineFormulaVariable("basis = basis + 1", mask, error);
    ASSERT_EQ(error, 0);
    EXPECT_EQ(read(basis).status, 60);

    AssignmentWork work;
    ParseAssignment("x 1", work);
    EXPECT_EQ(work.error, 54);
    ParseAssignment("= 1", work);
    EXPECT_EQ(work.error, 89);
    ParseAssignment("Zeile = 1", work);
    // A system variable cannot be redefined by a formula.
    EXPECT_EQ(work.error, 53);
    ParseAssignment("y = 'a' + ", work);
    EXPECT_EQ(work.error, 0);
    // The text splits into a name and a formula, so error stays 0. The unfinished sum shows up
    // only in evalError.
    EXPECT_EQ(work.evalError, 41);
    ParseAssignment("y = 1 + %", work);
    EXPECT_EQ(work.error, 45);
    EXPECT_EQ(work.position, 9);
}

TEST_F(VariablesTest, ClearArrayAndFrameVariables) {
    ASSERT_EQ(declare("t: STRING[1]; z: REAL[1]"), 0);
    const uint16_t t = FindVariable("t"), z = FindVariable("z");
    // Written straight into the last element. Clearing must leave texts without a value, not as
    // empty strings, and number blocks as zero bytes.
    VariableRecord(t)->texts[1] = "voll";
    VariableRecord(z)->block[7] = 1;
    EXPECT_EQ(ClearArray(true, t), 0);
    EXPECT_EQ(ClearArray(true, z), 0);
    EXPECT_EQ(VariableRecord(t)->texts[1], std::nullopt);
    EXPECT_EQ(VariableRecord(z)->block[7], 0);
    // t is variable 2 and z is variable 3, so with the base at 2 only z is dropped. The base is
    // global and is put back to 0 below.
    FrameBase = 2;
    FreeFrameVariables();
    EXPECT_EQ(VariableCount, 2);
    FrameBase = 0;
}

}  // namespace
}  // namespace vortelle::testing
