// The tokenizer: name resolution against tables, variables, procedures and commands,
// keyword arguments, relation scopes, choice texts, and positioned errors for malformed
// text.

#include <random>

#include "engine/formula/procedures.h"
#include "engine/formula/registered_commands.h"
#include "engine/formula/rynvars.h"
#include "formula_test_support.h"

namespace vortelle::testing {
namespace {

class TokenizerTest : public FormulaTest {
protected:
    // KUNDEN: NR (N), NAME (S), ANREDE (A: Herr, Frau), BETRAG (I).
    void openCustomers() {
        TableLayout layout;
        layout.fields = {{"NR", kFieldN, 4, 8},
                         {"NAME", kFieldS, 21, 20},
                         FieldLayout("ANREDE", kFieldA, 1, 2).withChoices({"Herr", "Frau"}),
                         {"BETRAG", kFieldI, 2, 6}};
        openTable(layout, "KUNDEN.DAT");
    }
    // The first variable a test declares gets reference 2, which the expected bytes rely on.
    static uint16_t declare(const std::string& name, uint8_t type) {
        VariableDeclaration d;
        d.name = name;
        d.valueType = type;
        return NewVariable(d);
    }
};

TEST_F(TokenizerTest, EmptyTextGivesNoTokens) {
    const Tokenized t = tokenize("");
    EXPECT_EQ(t.error, 0);
    EXPECT_TRUE(t.tokens.empty());
    EXPECT_EQ(tokenize("   .. nothing but a comment").tokens, "");
}

TEST_F(TokenizerTest, FieldsResolveInTheCurrentRelationAndJoinTheMask) {
    openCustomers();
    const Tokenized t = tokenize("NAME + 'x'");
    ASSERT_EQ(t.error, 0);
    // 01 02 00 is relation 1, field 2 with the low byte first, 2B the plus, and 41 01 78 a text of
    // length 1.
    EXPECT_EQ(Hex(t.tokens), "01 02 00 2B 41 01 78");
    EXPECT_EQ(t.mask, 1u << 1);
    EXPECT_EQ(Hex(tokenize("$3").tokens), "01 03 00");  // the third data field
    EXPECT_EQ(Hex(tokenize("KUNDEN.BETRAG").tokens), "01 04 00");
    EXPECT_EQ(Hex(tokenize("KUNDEN").tokens), "44 01");  // the relation itself
}

TEST_F(TokenizerTest, ChoiceTextsCompileToTheirNumbers) {
    openCustomers();
    // After an A field its choice texts are numbers; the context then ends.
    EXPECT_EQ(Hex(tokenize("ANREDE = Frau").tokens), "01 03 00 82 43 02");
    // A bare choice text stands for "field = item" ...
    EXPECT_EQ(Hex(tokenize("Frau").tokens), "01 03 00 82 43 02");
    // The context of ANREDE is over behind Herr, so Frau expands into the full comparison again; a
    // bare 43 02 there would be a constant operand of ODER.
    EXPECT_EQ(Hex(tokenize("ANREDE = Herr ODER Frau").tokens),
              "01 03 00 82 43 01 5C 01 03 00 82 43 02");
    // ... but only the number behind an arithmetic operator and inside an IN list.
    EXPECT_EQ(Hex(tokenize("1 + Frau").tokens), "43 01 2B 43 02");
    // The 05 behind 5B is the length of the list 43 01 2C 43 02; the closing bracket gets no
    // token.
    EXPECT_EQ(Hex(tokenize("ANREDE IN [Herr, Frau]").tokens), "01 03 00 8A 5B 05 43 01 2C 43 02");
}

TEST_F(TokenizerTest, VariablesWinOverFieldsUnlessForcedWithDollar) {
    openCustomers();
    const uint16_t ref = declare("NAME", kValueReal);
    EXPECT_EQ(Hex(tokenize("NAME").tokens), "FF 02 00");
    EXPECT_EQ(Hex(tokenize("$NAME").tokens), "01 02 00");
    EXPECT_EQ(ref, 2);
    // Variable and field names compare exactly; keywords do not.
    EXPECT_EQ(tokenize("name").error, 50);
    // The keyword is found in lower case and written as 7E; name then fails, and the tokens in
    // front of the error stay in the output.
    EXPECT_EQ(Hex(tokenize("nicht name").tokens), "7E");
}

TEST_F(TokenizerTest, RelationScopesAndTheirNesting) {
    TableLayout layout;
    layout.fields = {{"NAME", kFieldS, 11, 10}};
    openTable(layout, "A.DAT");
    openTable(layout, "B.DAT");
    openTable(layout, "C.DAT");
    CurrentTable = 1;
    // B( writes 44 02 28 and makes relation 2 current up to the closing bracket, so the first NAME
    // is 02 01 00 and the second 01 01 00.
    EXPECT_EQ(Hex(tokenize("B(NAME) + NAME").tokens), "44 02 28 02 01 00 29 2B 01 01 00");
    // A scope opened inside another ends the outer one: the outer relation stays current
    // after the inner scope closes, up to the end of the text.
    EXPECT_EQ(Hex(tokenize("B(C(NAME) + NAME) + NAME").tokens),
              "44 02 28 44 03 28 03 01 00 29 2B 02 01 00 29 2B 02 01 00");
    EXPECT_EQ(CurrentTable, 1);
}

TEST_F(TokenizerTest, RelationPrefixesLongerThanEightCharactersAreFieldPaths) {
    TableLayout layout;
    layout.fields = {{"X", kFieldS, 11, 10}};
    openTable(layout, "A.DAT");
    openTable(layout, "LANGERNAME.DAT");
    CurrentTable = 1;
    EXPECT_EQ(Hex(tokenize("$LANGERNAME").tokens), "44 02");
    // LANGERNAME has ten characters, so in front of a dot it is looked up as a field, which
    // relation 1 lacks; with $ and no dot it still names the relation.
    EXPECT_EQ(tokenize("LANGERNAME.X").error, 50);
    openTable(layout, "KURZ.DAT");
    CurrentTable = 1;
    EXPECT_EQ(Hex(tokenize("KURZ.X").tokens), "03 01 00");
}

TEST_F(TokenizerTest, LinkPathsOfMoreThanSixteenHopsAreTooComplex) {
    TableLayout layout;
    layout.fields = {{"L(@)", kFieldL, 4, 8}, {"X", kFieldS, 11, 10}};
    openTable(layout, "SELF.DAT");
    // Relation 1 links to itself, so one table is enough for a path of any length.
    OpenTables[1]->fields[0].name[36] = 1;
    std::string path;
    for (int i = 0; i < 15; ++i) path += "L.";
    // Fifteen links and the X make 16 fields, the longest path accepted; one more link makes 17.
    EXPECT_EQ(tokenize(path + "X").error, 0);
    EXPECT_EQ(tokenize("L." + path + "X").error, 60);
    // A link field without a bound target ends a path.
    OpenTables[1]->fields[0].name[36] = 0;
    EXPECT_EQ(tokenize("L.X").error, 50);
    EXPECT_EQ(Hex(tokenize("L").tokens), "01 01 00");
}

TEST_F(TokenizerTest, StatisticsShareOneAccumulatorPerArgumentAndLevel) {
    openCustomers();
    const Tokenized t = tokenize("SUM(BETRAG) + SUM(BETRAG) + SUM[1](BETRAG)");
    ASSERT_EQ(t.error, 0) << FormulaError.text;
    // Three references of three bytes and two operators of one byte make 11, so the references
    // start at offsets 0, 4 and 8.
    ASSERT_EQ(t.tokens.size(), 11u);
    EXPECT_EQ(t.tokens.substr(0, 3), t.tokens.substr(4, 3));
    EXPECT_NE(t.tokens.substr(0, 3), t.tokens.substr(8, 3));
    const uint16_t ref = TokenWordAt(t.tokens, 2);
    EXPECT_EQ(VariableEntryAt(ref).flags & kVarLongRecord, kVarLongRecord);
    // The name is made of token bytes, not readable text: its last three, 01 04 00, are the
    // argument BETRAG. The record's extra holds the relation mask of that argument.
    EXPECT_EQ(VariableRecord(ref)->name, Bytes({0xF0, 0x00, 0x01, 0x04, 0x00}));
    EXPECT_EQ(VariableRecord(ref)->extra, 1u << 1);
    // Error 56 means that a certain character was missing, and ExpectedChar tells which.
    EXPECT_EQ(tokenize("SUM[1(BETRAG)").error, 56);
    EXPECT_EQ(ExpectedChar, ']');
}

TEST_F(TokenizerTest, KeywordArgumentsNest) {
    openCustomers();
    // SEL with the relations of its argument and the group flag.
    EXPECT_EQ(Hex(tokenize("SEL(BETRAG > 1)S").tokens), "D8 02 00 00 00 06 01 04 00 85 43 01 47");
    EXPECT_EQ(Hex(tokenize("PRINT(NAME)").tokens), "D2 03 01 02 00");
    EXPECT_EQ(Hex(tokenize("CHOICE(2, 'a', 'b')").tokens),
              "D5 03 04 08 0B 43 02 2C 41 01 61 2C 41 01 62 00");
    const uint16_t i = declare("i", kValueReal);
    // The 09 counts the bytes from FF through the last 43 01: 3 + 1 + 2 + 1 + 2.
    EXPECT_EQ(Hex(tokenize("NLOOP(i, 3, 1)").tokens),
              "D7 FA 09 FF " + Hex(Bytes({i & 0xFF, i >> 8})) + " 2C 43 03 2C 43 01 00");
    EXPECT_EQ(tokenize("ALLES").mask, 1u << 1);
    EXPECT_EQ(tokenize("SEL 1").error, 56);
    EXPECT_EQ(ExpectedChar, '(');
}

TEST_F(TokenizerTest, ExecMacroLoadsTheMacroWhileItsArgumentsAreTokenized) {
    // The hooks below are lambdas without captures and can use these because they are static; a
    // repeated run would keep their values, hence the reset.
    static std::vector<std::string> loaded;
    static int unloaded = 0;
    loaded.clear();
    unloaded = 0;
    RunnerHookSet runner = RunnerHooks;
    runner.LoadMacroProgram = [](const std::string& name) {
        loaded.push_back(name);
        return name == "MAKRO";
    };
    runner.UnloadMacroProgram = [] { ++unloaded; };
    InstallRunnerHooks(runner);
    EXPECT_EQ(Hex(tokenize("EXECMACRO( MAKRO, 1)").tokens),
              "F7 28 41 05 4D 41 4B 52 4F 2C 43 01 29");
    EXPECT_EQ(unloaded, 1);
    EXPECT_EQ(tokenize("EXECMACRO(FEHLT)").error, 20);
    EXPECT_EQ(loaded, (std::vector<std::string>{"MAKRO", "FEHLT"}));
    // A macro that could not be loaded is not unloaded either, so the count stays at 1.
    EXPECT_EQ(unloaded, 1);
}

TEST_F(TokenizerTest, BracesDefineAFormulaVariable) {
    const Tokenized t = tokenize("{summe = 1 + 2} * 2");
    ASSERT_EQ(t.error, 0) << FormulaError.text;
    const uint16_t ref = FindVariable("summe");
    ASSERT_NE(ref, 0);
    // The braces leave just the reference to summe in the output; the formula 1 + 2 belongs to the
    // variable and does not appear here.
    EXPECT_EQ(Hex(t.tokens), "FF " + Hex(Bytes({ref & 0xFF, ref >> 8})) + " 2A 43 02");
    EXPECT_EQ(VariableRecord(ref)->valueType, kValueFormula);
    EXPECT_EQ(tokenize("{summe 1}").error, 54);
}

TEST_F(TokenizerTest, CommandsAndObjectCommands) {
    ASSERT_EQ(ParseCommandDefinition("ZEIGE:S(SR)", kRegisteredCommandClass, 7, 1), 0);
    // E6 is followed by the command number 07 00, the 01 given at registration, and the signature
    // S(SR) as the length 03 and the letters S, S and R. The command name matches in lower case
    // too.
    EXPECT_EQ(Hex(tokenize("zeige('a')").tokens), "E6 07 00 01 03 53 53 52 28 41 01 61 29");
    declare("fenster", kValueObject);
    declare("zahl", kValueReal);
    // B5 02 00 names the object variable, and the usual tokens of the command follow.
    EXPECT_EQ(Hex(tokenize("fenster.ZEIGE").tokens), "B5 02 00 E6 07 00 01 03 53 53 52");
    EXPECT_EQ(Hex(tokenize("fenster.REFRESH").tokens), "B5 02 00 DC 17");
    EXPECT_EQ(tokenize("zahl.ZEIGE").error, 44);
    RunnerHookSet runner = RunnerHooks;
    runner.FontNumberByName = [](const std::string& name) -> uint16_t {
        return name == "KLEIN" ? 3 : 0;
    };
    InstallRunnerHooks(runner);
    EXPECT_EQ(Hex(tokenize("@KLEIN").tokens), "48 03 00");
    EXPECT_EQ(tokenize("@GROSS").error, 51);
}

TEST_F(TokenizerTest, ProceduresOfTheProgramBeingCompiled) {
    int position = 0;
    uint16_t error = 0;
    DefineProcedure("RECHNE(a: REAL): REAL", 0, position, error);
    ASSERT_EQ(error, 0);
    // The call refers to the procedure as number 1, low byte first, with the arguments as ordinary
    // tokens between brackets.
    EXPECT_EQ(Hex(tokenize("RECHNE(1)").tokens), "E2 01 00 28 43 01 29");
}

TEST_F(TokenizerTest, ErrorsArePositionedAndRecorded) {
    // Positions count from 1. A character that cannot be used is reported where it stands (the %
    // in "1 + %" is 5), a missing bracket behind the text ("(1 + 2" has six characters, so 7), and
    // an unknown name behind its last character. The last case expects no error: a missing operand
    // is accepted at this stage.
    const struct {
        const char* text;
        uint16_t error;
        uint16_t position;
    } cases[] = {
        {"1 + %", 45, 5},   {"(1 + 2", 56, 7},      {"'abc", 56, 5},  {"1 + unbekannt", 50, 14},
        {"3.4.5.6", 41, 8}, {"32.13.2001", 46, 11}, {"25:99", 46, 6}, {"SUM(", 56, 5},
        {"CHOICE", 56, 7},  {"$", 50, 2},           {"$99", 50, 4},   {"@", 51, 2},
        {"{x}", 54, 4},     {"1 \x01", 45, 3},      {"\xA7", 45, 1},  {"[1", 56, 3},
        {"`", 45, 1},       {"1 + (2 * )", 0, 0},
    };
    for (const auto& c : cases) {
        const Tokenized t = tokenize(c.text);
        EXPECT_EQ(t.error, c.error) << c.text;
        if (c.error == 0) continue;
        EXPECT_EQ(t.position, c.position) << c.text;
        EXPECT_EQ(FormulaError.code, c.error) << c.text;
        EXPECT_EQ(FormulaError.text, c.text);
        // The same code is also kept with its sign reversed, so error 45 reads as -45 here.
        EXPECT_EQ(LastErrorNumber, -static_cast<int16_t>(c.error)) << c.text;
    }
    // The error also lands in "Fehler".
    ValueBuffer value = {};
    uint16_t type = 0, depth = 0;
    tokenize("%");
    GetVariableValue(kFirstSystemVariable, kModeEvaluate, value, type, depth);
    EXPECT_EQ(ValueReal(value), 45);
}

TEST_F(TokenizerTest, OutputOfTwoHundredFiftyBytesIsTooComplex) {
    std::string text = "1";
    // In full, 201 constants of two bytes and 200 plus signs would take 602 bytes, far beyond the
    // limit.
    for (int i = 0; i < 200; ++i) text += "+1";
    const Tokenized t = tokenize(text);
    EXPECT_EQ(t.error, 60);
    EXPECT_GE(t.tokens.size(), 250u);
    EXPECT_LE(t.tokens.size(), 255u);
    EXPECT_EQ(tokenize(std::string(60, '9')).error, 46);  // a run beyond 40 characters
}

TEST_F(TokenizerTest, ArbitraryBytesNeverCrashTheTokenizerOrTheEvaluator) {
    openCustomers();
    declare("x", kValueReal);
    std::mt19937 random(20240611);
    const std::string alphabet = "()[]{}'\"$@^:=<>#&|?,.;+-*/~!_ \t019AZaz\x84\xE1\x7F";
    // The seed is fixed, so a failing round can be repeated. About a quarter of the characters are
    // arbitrary bytes; the rest come from the alphabet of brackets, quotes and operators.
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const int length = static_cast<int>(random() % 40);
        for (int i = 0; i < length; ++i) {
            text.push_back(random() % 4 == 0 ? static_cast<char>(random() % 256)
                                             : alphabet[random() % alphabet.size()]);
        }
        const Tokenized t = tokenize(text);
        EXPECT_LE(t.tokens.size(), 255u);
        // The tokens are evaluated even after an error, so the evaluator also meets strings that
        // stop halfway. The results are ignored: returning at all is the check.
        evaluate(t.tokens, 0);
        evaluate(t.tokens, kModeEvaluate);
    }
}

}  // namespace
}  // namespace vortelle::testing
