// Procedures, modules, compiled program symbols and procedure calls in expressions.

#include <cstring>

#include "engine/formula/procedures.h"
#include "engine/formula/rynvars.h"
#include "formula_test_support.h"

namespace vortelle::testing {
namespace {

// Follows procedures from the parsing of their heads to calls inside formulas, and checks that
// their symbols survive a save and load. Parsing a head registers the procedure and also declares
// its parameters as variables, which have to be freed before another head can reuse the names. A
// call makes fresh instances of the locals above FrameBase and drops them afterwards. Procedures,
// variables, modules and FrameBase are global state, so the tests free or reset them between
// steps.
class ProceduresTest : public FormulaTest {
protected:
    static uint16_t define(const std::string& head, uint16_t* error = nullptr) {
        int position = 0;
        uint16_t e = 0;
        const uint16_t n = DefineProcedure(head, 0, position, e);
        if (error != nullptr) *error = e;
        return n;
    }
    // Leaves the parameters of a definition out of the compilation's variables.
    static void endCompilation() {
        FrameBase = 0;
        FreeFrameVariables();
    }
};

TEST_F(ProceduresTest, HeadsDeclareParametersAndResult) {
    uint16_t error = 0;
    const uint16_t n = define("RECHNE(a, b: REAL; VAR s: STRING): REAL", &error);
    ASSERT_EQ(error, 0);
    const ProcedureRec* p = ProcedureOf(n);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->paramCount, 3);
    EXPECT_EQ(p->resultType, kValueReal);
    // One letter for each parameter, in order: R for a REAL by value, s for a VAR STRING and, in
    // the next head, A for a VAR array. "a, b: REAL" counts as two parameters.
    EXPECT_EQ(ProcParamLetters(1), "RRs");
    EXPECT_NE(FindVariable("s"), 0);  // the parameters are variables of the compilation
    // The next head declares s and a again, so the first head's parameters are freed here. The
    // procedure itself stays, which is why MISCH gets number 2.
    endCompilation();
    ASSERT_EQ(define("MISCH(VAR s: STRING; r: REAL; VAR a: REAL[3])", &error), 2);
    ASSERT_EQ(error, 0);
    EXPECT_EQ(ProcParamLetters(2), "sRA");
    EXPECT_EQ(ProcedureResultType(2), 0);
    EXPECT_EQ(ProcedureNameOf(2), "MISCH");
    EXPECT_EQ(ProcedureNameOf(3), "");
}

TEST_F(ProceduresTest, MalformedHeads) {
    // Each head breaks one rule: no name, an unclosed parenthesis, an unknown type, an array
    // without VAR, a repeated name, empty parentheses. The head of MISCH above shows that an array
    // with VAR is accepted.
    const struct {
        const char* head;
        uint16_t error;
    } cases[] = {{"", 25},
                 {"P(a: REAL", 56},
                 {"P: FOO", 44},
                 {"P(a: REAL[2])", 89},
                 {"P(a: REAL; a: STRING)", 71},
                 {"P()", 45}};
    for (const auto& c : cases) {
        // Starts each case afresh, since several heads declare the parameter a and a leftover one
        // could change the error.
        InitFormulaLanguage();
        uint16_t error = 0;
        define(c.head, &error);
        EXPECT_EQ(error, c.error) << c.head;
    }
}

TEST_F(ProceduresTest, ModulesAndTheHostsView) {
    uint16_t error = 0;
    EXPECT_TRUE(AddUsesModule("Werkzeug", error));
    // Module names ignore case. A repeated one returns false but sets no error, so false alone
    // does not mean failure.
    EXPECT_FALSE(AddUsesModule("WERKZEUG", error));
    EXPECT_EQ(error, 0);
    // Werkzeug and M2 to M32 make 32 modules, the most that fit; the next one gives error 99.
    for (int i = 2; i <= 32; ++i) EXPECT_TRUE(AddUsesModule("M" + std::to_string(i), error));
    EXPECT_FALSE(AddUsesModule("M33", error));
    EXPECT_EQ(error, 99);
    define("HAUPT");
    CurrentModuleLevel = 2;
    define("HILFE");
    CurrentModuleLevel = 1;
    // The host sees only HAUPT, although two procedures exist. HILFE, defined at level 2, belongs
    // to the first used module and is found only under the name Werkzeug, neither bare nor through
    // M2.
    EXPECT_EQ(CountProcedures(), 1);
    EXPECT_EQ(ProcedureName(1), "HAUPT");
    EXPECT_EQ(ProcedureName(2), "");
    EXPECT_EQ(FindProcedure("Werkzeug.HILFE"), 2);
    EXPECT_EQ(FindProcedure("M2.HILFE"), 0);
    EXPECT_EQ(FindProcedure("hilfe"), 0);
}

TEST_F(ProceduresTest, RecursiveCallsStackTheLocalInstances) {
    define("F(n: REAL)");
    endCompilation();
    ProcedureRec& p = *ProcedureOf(1);
    // The frame begins above the variables that already exist.
    FrameBase = VariableCount;
    ASSERT_EQ(InstantiateLocals(p.locals, true), 0);
    const uint16_t outer = p.locals[0].instances.back();
    // A second call before the first has ended, as in a recursion: each local gains an instance on
    // top of the outer one, and PopLocalInstances uncovers the outer one again.
    ASSERT_EQ(InstantiateLocals(p.locals, true), 0);
    EXPECT_EQ(p.locals[0].instances.size(), 2u);
    EXPECT_NE(p.locals[0].instances.back(), outer);
    PopLocalInstances(p.locals);
    EXPECT_EQ(p.locals[0].instances.back(), outer);
    FrameBase = 0;
}

TEST_F(ProceduresTest, SymbolsSurviveSaveAndLoad) {
    define("P(VAR s: STRING): REAL");
    endCompilation();
    int position = 1;
    uint16_t error = 0;
    DefineVariables(0, "feld: REAL[2]", position, error, false);
    uint32_t mask = 0;
    DefineFormulaVariable("G_Neu = 1 + 2", mask, error);
    DefineFormulaVariable("andere = 3", mask, error);
    std::string image;
    SaveProgramSymbols(image);
    // Golden start: variable count 4, then "feld" with its dimension record.
    EXPECT_EQ(Hex(image.substr(0, 12)), "04 00 04 66 65 6C 64 00 00 00 00 01");

    // Empties the symbol tables, so whatever is found below comes from the image.
    InitFormulaLanguage();
    std::size_t read = 0;
    ASSERT_EQ(LoadProgramSymbols(image, read), 0);
    EXPECT_EQ(read, image.size());
    // Three variables were defined (feld, G_Neu and andere), so the count is one higher than their
    // number.
    EXPECT_EQ(VariableCount, 4);
    EXPECT_EQ(ArrayBound(1, FindVariable("feld")), 2);
    ValueBuffer value = {};
    uint16_t type = 0, depth = 0;
    // Only "G_Neu" keeps its expression.
    ASSERT_EQ(GetVariableValue(FindVariable("G_Neu"), kModeEvaluate, value, type, depth), 0);
    EXPECT_EQ(ValueReal(value), 3);
    EXPECT_TRUE(VariableRecord(FindVariable("andere"))->formula.empty());
    EXPECT_EQ(ProcParamLetters(1), "s");
    EXPECT_EQ(ProcedureResultType(1), kValueReal);

    // Damaged images.
    std::size_t at = 0;
    // A cut image gives 2, while contents that cannot be right give 1.
    EXPECT_EQ(LoadProgramSymbols(image.substr(0, image.size() - 3), at), 2);
    at = 0;
    // The count is stored low byte first: 01 02 is 0x0201 = 513. It is refused before the lack of
    // any entries is noticed.
    EXPECT_EQ(LoadProgramSymbols(Bytes({0x01, 0x02}), at), 1);  // 513 variables
    std::string damaged = image;
    damaged[14 + 24] = 11;  // "feld" with 11 dimensions
    at = 0;
    EXPECT_EQ(LoadProgramSymbols(damaged, at), 1);
}

// A procedure body as the program layer runs it: doubles its parameter, or sets its VAR
// parameter to 5.
void runBody(uint16_t entry, uint16_t, void* result) {
    ValueBuffer value = {};
    uint16_t type = 0, depth = 0;
    // Entry 1 is DOPPELT, the first procedure defined in the test. kFrameReference + 1 means the
    // first parameter of the running call, whichever variable holds it.
    if (entry == 1) {
        GetVariableValue(kFrameReference + 1, kModeEvaluate, value, type, depth);
        SetValueReal(*static_cast<ValueBuffer*>(result), 2 * ValueReal(value));
    } else {
        SetValueReal(value, 5);
        // Writing to a VAR parameter reaches the caller's variable, so SETZE(ziel) leaves 5 in
        // ziel.
        SetVariableValue(kFrameReference + 1, kValueReal, value, 0);
    }
}

TEST_F(ProceduresTest, ProceduresRunInsideExpressions) {
    define("DOPPELT(x: REAL): REAL");
    endCompilation();
    define("SETZE(VAR v: REAL)");
    endCompilation();
    int position = 1;
    uint16_t error = 0;
    DefineVariables(0, "ziel: REAL", position, error, false);
    RunnerHookSet runner = RunnerHooks;
    runner.ProcedureRunner = runBody;
    InstallRunnerHooks(runner);
    WriteEnabled = 1;
    const Evaluated doubled = run("DOPPELT(21) + 1");
    EXPECT_EQ(doubled.status, 0);
    EXPECT_EQ(doubled.real(), 43);
    EXPECT_EQ(VariableCount, 2);  // the call's variables are gone again
    EXPECT_EQ(run("SETZE(ziel)").status, 0);
    EXPECT_EQ(run("ziel").real(), 5);
    // A VAR parameter needs a variable, so the constant 1 is refused with 89. A text for a REAL
    // parameter gives 44.
    EXPECT_EQ(run("SETZE(1)").status, 89);
    EXPECT_EQ(run("DOPPELT('a')").status, 44);
    // These tokens end inside the argument list with no closing parenthesis, which gives 56 just
    // as the unclosed head does.
    EXPECT_EQ(evaluate(Bytes({0xE2, 0x01, 0x00, 0x28, 0x43, 0x01})).status, 56);
    // Without writing, the body is not run; DEFAULT calls nothing.
    WriteEnabled = 0;
    // The result is 0 instead of 42, as the runner that would fill it is not called.
    EXPECT_EQ(run("DOPPELT(21)").real(), 0);
    const Evaluated nothing = run("DEFAULT");
    EXPECT_EQ(nothing.status, 0);
    EXPECT_EQ(nothing.type, 0);
}

}  // namespace
}  // namespace vortelle::testing
