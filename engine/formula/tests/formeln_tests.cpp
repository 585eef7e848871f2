// Host window messages, width suffixes and the plugs of the formula unit's start.

#include <cstring>
#include <vector>

#include "engine/formula/formeln.h"
#include "engine/formula/registered_commands.h"
#include "engine/formula/rynvars.h"
#include "engine/storage/index_files.h"
#include "engine/storage/index_keys.h"
#include "engine/storage/netware.h"
#include "engine/storage/storage_start.h"
#include "formula_test_support.h"

namespace vortelle::testing {
namespace {

// Checks the messages the formula unit sends to the host window, the parsing of width suffixes,
// and the procedures its start plugs into the storage engine. A recording window procedure copies
// each message into a shared list, which the fixture empties before each of its tests. Width
// suffixes are parsed from token strings built by hand, with a position that moves past what was
// consumed. The key tests call the plugged procedures the way the storage side reaches them,
// through hooks and key parts.
struct Message {
    uint16_t message;
    int32_t wParam;
    std::string text;  // the text lParam points to; with twoTexts both texts of the block
};
std::vector<Message> messages;
// May be on only while the block sent really holds two texts, because the recorder then reads past
// the first closing zero.
bool twoTexts = false;

int32_t recordMessage(uint16_t message, int32_t wParam, intptr_t lParam) {
    std::string block;
    if (lParam != 0) {
        const char* p = reinterpret_cast<const char*>(lParam);
        block = p;
        if (twoTexts) {
            const char* second = p + block.size() + 1;
            block.push_back('\0');
            block += second;
            EXPECT_EQ(second[std::strlen(second) + 1], '\0');  // the closing zero
        }
    }
    messages.push_back({message, wParam, block});
    // An arbitrary value that the senders pass through, which shows that their result comes from
    // the window procedure.
    return 77;
}

class FormelnTest : public FormulaTest {
protected:
    void SetUp() override {
        // The base set-up comes first; the recorder goes in after it, on an empty list.
        FormulaTest::SetUp();
        messages.clear();
        useWindowProc(recordMessage);
    }
};

TEST_F(FormelnTest, WaitWindowMessages) {
    EXPECT_EQ(ShowWaitWindow(""), 77);
    EXPECT_EQ(MessagePumpSwitch, 1);
    EXPECT_EQ(HideWaitWindow(), 77);
    EXPECT_EQ(MessagePumpSwitch, 0);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].message, kWaitWindowMessage);
    EXPECT_EQ(messages[0].wParam, 1);
    EXPECT_EQ(messages[0].text, "");
    EXPECT_EQ(messages[1].wParam, 0);
    // The multi-user layer shows its waits through the same window.
    FormulaServiceHooks.ShowWaitHook("Warte auf Sperre");
    EXPECT_EQ(messages.back().text, "Warte auf Sperre");
    // Texts go out in the ANSI code page, two texts as one block.
    twoTexts = true;
    // 0x81 is the letter ü in code page 850 and 0xFC in the ANSI page. The block compared is 4
    // characters, a zero and 3 characters, hence the explicit length of 8.
    SendHostTexts("gr\x81n", "rot", 1229, 1);
    twoTexts = false;
    EXPECT_EQ(messages.back().text, std::string("gr\xFCn\0rot", 8));
    useWindowProc(nullptr);
    // Without a window procedure there is nobody to answer, and the result is 0.
    EXPECT_EQ(SendHostText("x", 1230, 0), 0);
}

TEST_F(FormelnTest, WidthSuffixes) {
    const TokenString byte = Bytes({0x3A, 0x43, 10, 0x2B});
    uint16_t position = 1;
    // The result is the width plus one, so that 0 can stand for no suffix: 10 gives 11, and the
    // word 0x012C, 300, gives 301. The position ends on the byte after the number.
    EXPECT_EQ(ParseWidthSuffix(position, byte), 11);
    EXPECT_EQ(position, 4);
    const TokenString word = Bytes({0x3A, 0x42, 0x2C, 0x01});
    position = 1;
    EXPECT_EQ(ParseWidthSuffix(position, word), 301);
    EXPECT_EQ(position, 5);

    VariableDeclaration d;
    d.name = "breite";
    const uint16_t width = NewVariable(d);
    VariableRecord(width)->setReal(7.5);
    d.name = "wort";
    d.valueType = kValueText;
    const uint16_t text = NewVariable(d);
    const TokenString byVariable = Bytes({0x3A, 0xFF, width, 0});
    position = 1;
    EXPECT_EQ(ParseWidthSuffix(position, byVariable), 9);  // 7.5 rounds to 8
    EXPECT_EQ(position, 5);
    const TokenString byText = Bytes({0x3A, 0xFF, text, 0});
    position = 1;
    // A text variable is no width: the result is 0 and the position stays on the colon, so the
    // caller can read it as something else.
    EXPECT_EQ(ParseWidthSuffix(position, byText), 0);
    EXPECT_EQ(position, 1);
    uint16_t error = 0;
    // ReadWidthSpec starts behind the colon and, unlike the suffix parser, reports the reason: 44
    // for a text, 41 where no number starts.
    position = 2;
    EXPECT_EQ(ReadWidthSpec(byText, position, error), 0);
    EXPECT_EQ(error, 44);
    error = 0;
    position = 1;
    EXPECT_EQ(ReadTokenInteger(byte, position, error), 0);
    EXPECT_EQ(error, 41);
    error = 0;
    position = 4;
    EXPECT_EQ(ReadWidthSpec(byte, position, error), 0);
    EXPECT_EQ(error, 41);
}

TEST_F(FormelnTest, TheStartPlugsTheKeyBuilderAndTheCommandProcedure) {
    VariableDeclaration d;
    d.name = "schluessel";
    d.valueType = kValueText;
    const uint16_t ref = NewVariable(d);
    VariableRecord(ref)->text = "ABC";
    ASSERT_NE(FormulaServiceHooks.ExpressionKeyProc, nullptr);
    uint8_t buffer[260] = {};
    uint16_t type = 0, depth = 0;
    FormulaServiceHooks.ExpressionKeyProc(ref, kModeEvaluate, buffer, type, depth);
    EXPECT_EQ(type, kValueText);
    // The text is written with its length byte in front, so four bytes are compared.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4),
              "\x03"
              "ABC");
    EXPECT_NE(HostHooks.HostExecProc, nullptr);
    EXPECT_EQ(WriteEnabled, 0);
}

TEST_F(FormelnTest, DescendingExpressionKeysNameTheirVariable) {
    openTable(TextFieldTable({"A"}), "T.DAT");
    // Variables 2 and 3; while a procedure runs above variable 1, the reference 0x8002 would
    // name variable 3.
    for (double v : {5.0, 9.0}) {
        VariableDeclaration d;
        d.name = "v" + std::to_string(VariableCount + 1);
        VariableRecord(NewVariable(d))->setReal(v);
    }
    FrameBase = 1;
    uint8_t parts[50] = {};
    // The part carries two flag bits along with variable number 2; the flags must come off before
    // the lookup, or the number would be taken for a reference within the frame.
    SetKeyPart(parts, 0, KeyPart{kDescendingBit | kExpressionBit | 2, 6, kFieldF});
    KeyBuffer key{};
    BuildKey(1, -1, TableOf(1)->recordBuffer, key, 1, parts);
    // Reset before the check, since FrameBase is global and would shift later variable references.
    FrameBase = 0;
    // The number starts at the fifth byte of the key. 5.0 is the value of variable 2; 9.0 would
    // mean that the frame had been added.
    EXPECT_EQ(SixByteRealToDouble(key.data() + 4), 5.0);
}

// The formula language's procedures in the storage engine, whichever start ran last.
TEST(FormulaStartTest, TheStorageStartKeepsTheFormulaProcedures) {
    const auto installed = [] {
        EXPECT_EQ(HostHooks.HostExecProc, DefaultExecProc);
        EXPECT_NE(FormulaServiceHooks.IndexChoiceProc, nullptr);
        EXPECT_NE(FormulaServiceHooks.ExpressionKeyProc, nullptr);
        EXPECT_NE(FormulaServiceHooks.ShowWaitHook, nullptr);
        EXPECT_NE(FormulaServiceHooks.HideWaitHook, nullptr);
    };
    installed();  // as the library loaded
    InitFormulaLanguage();
    InitStorageEngine();
    installed();
    // Now the order is reversed, so that neither start may wipe what the other one relies on.
    InitStorageEngine();
    InitFormulaLanguage();
    installed();
}

}  // namespace
}  // namespace vortelle::testing
