// Commands registered by the host and called from formulas, and the name trees that hold
// them.

#include <cstring>
#include <vector>

#include "engine/formula/registered_commands.h"
#include "engine/formula/rynvars.h"
#include "formula_test_support.h"

namespace vortelle::testing {
namespace {

// Takes registered commands from definition text to host call. A definition is parsed into the
// command tree, a formula that names the command is run, and recordCall plays the host: it notes
// the parameter block in calls and writes a result into the block's item 0. The shared word answer
// is the status the host gives back, so a test picks success or failure before it runs a formula.
// SetUp resets both and turns WriteEnabled on, since with it off the host is not reached. The name
// tree behind the lookups is also tested by itself, without formulas.
struct Call {
    uint16_t code;
    std::vector<char> types;
    std::vector<std::string> texts;
    std::vector<double> numbers;
    double object;
};
std::vector<Call> calls;
uint16_t answer = 0;

// Item 0 of the block is the buffer for the result, item 1 points to the object handle as a
// double, and the items from 2 on are the arguments. Item 1 is read on each call, so it must point
// to a double even when the formula names no object.
uint16_t recordCall(uint16_t tokenClass, uint16_t code, CommandParamBlock* block) {
    EXPECT_EQ(tokenClass, kRegisteredCommandClass);
    Call call{code, {}, {}, {}, *static_cast<double*>(block->items[1].value)};
    for (int i = 2; i < kCommandParamItems; ++i) {
        const CommandParamItem& item = block->items[i];
        call.types.push_back(item.type);
        // The letter decides how the value pointer may be read: text for S, a double for R. Other
        // items get an empty text or 0.0, so index i in types, texts and numbers alike means block
        // item i + 2.
        call.texts.push_back(item.type == 'S' ? static_cast<const char*>(item.value) : "");
        call.numbers.push_back(item.type == 'R' ? *static_cast<double*>(item.value) : 0.0);
    }
    calls.push_back(call);
    char* result = static_cast<char*>(block->items[0].value);
    if (code == 1) std::strcpy(result, "ergebnis");
    // ZAHL and DING in the tests below both carry code 2, so this one number serves as a real and
    // as an object handle. Codes other than 1 and 2 leave the result buffer as the caller filled
    // it.
    if (code == 2) {
        const double d = 2.5;
        std::memcpy(result, &d, sizeof d);
    }
    return answer;
}

class CommandsTest : public FormulaTest {
protected:
    // The recorded calls and the answer live outside the fixture and would carry over from one
    // test to the next without this reset.
    void SetUp() override {
        FormulaTest::SetUp();
        calls.clear();
        answer = 0;
        useExecProc(recordCall);
        WriteEnabled = 1;
    }
};

TEST_F(CommandsTest, DefinitionsAndTheirResults) {
    // The letter after the colon is the result, those in parentheses are the arguments. The lookup
    // below gives them joined, result first, as "SSR". The last parameter is the number of
    // required arguments, so the R is optional.
    EXPECT_EQ(ParseCommandDefinition("TEXT:S(SR)", 230, 1, 1), 0);
    EXPECT_EQ(ParseCommandDefinition("text:R", 230, 9, 0), 65535);  // any letter case
    EXPECT_EQ(ParseCommandDefinition("OHNE:R", 230, 2, 0), 0);
    // The three codes tell the malformed definitions apart: 1 for no colon, 2 for no letter after
    // it, 3 for an unclosed parenthesis.
    EXPECT_EQ(ParseCommandDefinition("KEINER", 230, 3, 0), 1);
    EXPECT_EQ(ParseCommandDefinition("LEER:", 230, 3, 0), 2);
    EXPECT_EQ(ParseCommandDefinition("OFFEN:S(S", 230, 3, 0), 3);
    // Digits after the argument list replace the code passed in: the lookup below finds 12, not 3.
    EXPECT_EQ(ParseCommandDefinition("NUMMER:S(S)12", 230, 3, 0), 0);
    std::string letters, name;
    uint16_t count = 0;
    uint8_t tokenClass = 0, code = 0;
    ASSERT_TRUE(FindRegisteredCommand("Text", letters, count, tokenClass, code));
    EXPECT_EQ(letters, "SSR");
    EXPECT_EQ(count, 1);
    EXPECT_EQ(tokenClass, 230);
    EXPECT_EQ(code, 1);
    ASSERT_TRUE(FindRegisteredCommand("OHNE", letters, count, tokenClass, code));
    EXPECT_EQ(letters, "R");
    ASSERT_TRUE(FindRegisteredCommand("NUMMER", letters, count, tokenClass, code));
    EXPECT_EQ(code, 12);
    // Codes are unique only modulo 256.
    ASSERT_EQ(ParseCommandDefinition("HOCH:R", 230, 2 + 256, 0), 0);
    // 258 and 2 share the low byte 2, so HOCH and OHNE collide, and either number leads to OHNE.
    ASSERT_TRUE(RegisteredCommandName(2, name));
    EXPECT_EQ(name, "OHNE");
    ASSERT_TRUE(RegisteredCommandName(258, name));
    EXPECT_EQ(name, "OHNE");
    FreeCommandTree();
    EXPECT_FALSE(RegisteredCommandName(2, name));
}

TEST_F(CommandsTest, TheHostRegistersRecords) {
    RegisteredCommand records[2] = {};
    records[0].code[0] = 4;
    // The host's records carry ANSI names, while the lookup takes OEM bytes in any letter case:
    // the same name is found below through \x9A and \xE1.
    std::strcpy(records[0].name, "Gr\xFC\xDF");
    std::strcpy(records[0].argumentLetters, "S");
    records[0].argumentCount[0] = 1;
    records[0].resultLetter = 'R';
    records[1] = records[0];
    EXPECT_EQ(RegisterCommandRecords(1, records), 230);
    std::string letters;
    uint16_t count = 0;
    uint8_t tokenClass = 0, code = 0;
    ASSERT_TRUE(FindRegisteredCommand("GR\x9A\xE1", letters, count, tokenClass, code));
    EXPECT_EQ(letters, "RS");
    EXPECT_EQ(code, 4);
    // The name is already in the tree from the call before, so the first record is refused. As a
    // signed word 65535 is -1, and negated it makes the expected return value 1.
    EXPECT_EQ(RegisterCommandRecords(2, records), -static_cast<int16_t>(65535));
}

TEST_F(CommandsTest, CallsCollectTheirArgumentsIntoTheBlock) {
    ASSERT_EQ(ParseCommandDefinition("TEXT:S(SR)", 230, 1, 1), 0);
    const Evaluated e = run("TEXT('gr\x81n') + '!'");
    EXPECT_EQ(e.status, 0);
    EXPECT_EQ(e.text(), "ergebnis!");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].code, 1);
    EXPECT_EQ(calls[0].types[0], 'S');
    EXPECT_EQ(calls[0].texts[0], "gr\xFCn");  // ANSI
    EXPECT_EQ(calls[0].types[1], 'R');        // absent optional number: 0.0
    EXPECT_EQ(calls[0].numbers[1], 0.0);
    EXPECT_EQ(calls[0].types[2], 0);
    EXPECT_EQ(calls[0].object, 0.0);
    run("TEXT('a', 7)");
    EXPECT_EQ(calls[1].numbers[1], 7.0);
    EXPECT_EQ(run("TEXT").status, 56);  // the required text is missing
    EXPECT_EQ(run("TEXT(1)").status, 44);
    // Hand-made tokens whose argument list opens but is never closed.
    EXPECT_EQ(
        evaluate(Bytes({0xE6, 0x01, 0x00, 0x01, 0x03, 'S', 'S', 'R', '(', 0x41, 0x01, 'a'})).status,
        56);
    // The three failing formulas were stopped before the host was called, so only the first two
    // runs are recorded.
    EXPECT_EQ(calls.size(), 2u);
}

TEST_F(CommandsTest, ResultsAndFailuresOfTheHost) {
    ASSERT_EQ(ParseCommandDefinition("ZAHL:R", 230, 2, 0), 0);
    ASSERT_EQ(ParseCommandDefinition("DING:O", 230, 2, 0), 0);
    EXPECT_EQ(run("ZAHL * 2").real(), 5.0);
    // The same 2.5 comes back as an object because the definition's result letter is O.
    const Evaluated object = run("DING");
    EXPECT_EQ(object.type, kValueObject);
    EXPECT_EQ(object.real(), 2.5);
    answer = 65534;  // -2 as a signed word
    EXPECT_EQ(run("ZAHL").status, 2);
    answer = 5;  // a positive failure code stays a failure
    EXPECT_EQ(run("ZAHL").status, 5);
    // Only checking: the host is not called; neutral values stand in.
    answer = 0;
    const std::size_t before = calls.size();
    EXPECT_EQ(run("ZAHL", 0).real(), 0);
    EXPECT_EQ(run("DING", 0).type, kValueObject);
    // With WriteEnabled off, even a full evaluation leaves the host alone and still ends with
    // status 0.
    WriteEnabled = 0;
    EXPECT_EQ(run("ZAHL").status, 0);
    EXPECT_EQ(calls.size(), before);
}

TEST_F(CommandsTest, MethodsOfObjectVariablesPassTheirHandle) {
    ASSERT_EQ(ParseCommandDefinition("ZAHL:R", 230, 2, 0), 0);
    VariableDeclaration d;
    d.name = "fenster";
    d.valueType = kValueObject;
    // An object variable keeps its handle as a real. Writing it before the dot hands that handle
    // to the host in item 1, where calls without an object have 0.0.
    VariableRecord(NewVariable(d))->setReal(12);
    EXPECT_EQ(run("fenster.ZAHL").real(), 2.5);
    EXPECT_EQ(calls.back().object, 12.0);
}

TEST_F(CommandsTest, TheDefaultProcedureFailsEveryCommand) {
    useExecProc(DefaultExecProc);
    ASSERT_EQ(ParseCommandDefinition("ZAHL:R", 230, 2, 0), 0);
    ASSERT_EQ(ParseCommandDefinition("TEXT:S", 230, 1, 0), 0);
    const Evaluated number = run("ZAHL");
    EXPECT_EQ(number.status, 1001);
    EXPECT_EQ(number.real(), 0.0);
    const Evaluated text = run("TEXT");
    EXPECT_EQ(text.status, 1001);
    EXPECT_EQ(text.text(), "default");
    // The formula's status is the positive 1001, while the global error number keeps the negative
    // sign.
    EXPECT_EQ(LastErrorNumber, -1001);
}

TEST(NameTreeTest, OrderedByCollationAndSearchedByKind) {
    SymTree tree;
    for (int i = 0; i < 3000; ++i) {  // sorted insertion: a degenerate, deep tree
        char name[16];
        // Zero padding makes text order equal number order, so each name sorts after all those
        // before it.
        std::snprintf(name, sizeof name, "N%05d", i);
        EXPECT_EQ(SymTreeInsert(tree, name, "v", static_cast<uint8_t>(i % 200), i), 0);
    }
    // The collation ignores letter case, so this name counts as a duplicate of N00007 and is
    // refused with 1.
    EXPECT_EQ(SymTreeInsert(tree, "n00007", "w", 0, 0), 1);
    std::string value, name;
    uint16_t number = 0;
    uint8_t kind = 0;
    ASSERT_TRUE(SymTreeFind(tree, "n02999", value, number, kind));
    EXPECT_EQ(number, 2999);
    EXPECT_EQ(kind, 2999 % 200);
    // Kinds repeat every 200 names, so N00150, N00350 and others share kind 150, and the first in
    // order is expected. Kind 250 was never given out.
    ASSERT_TRUE(SymTreeFindByKind(tree, 150, name));
    EXPECT_EQ(name, "N00150");
    EXPECT_FALSE(SymTreeFindByKind(tree, 250, name));
    SymTreeFree(tree);
    EXPECT_FALSE(SymTreeFind(tree, "N00001", value, number, kind));
}

}  // namespace
}  // namespace vortelle::testing
