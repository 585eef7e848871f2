// Host browse and form commands (class 0xDC) through a recording host: the messages and
// their parameters, the values, the write gate, record reads around form commands and the
// view commands of an OBJECT variable.

#include <cstring>

#include "engine/formula/host_commands.h"
#include "engine/storage/engine_hooks.h"
#include "engine/storage/records.h"
#include "formula_test_support.h"

namespace vortelle::testing {
namespace {

struct Sent {
    uint16_t message;
    int32_t wParam;
    intptr_t number;    // lParam when it is no text
    std::string block;  // the text block up to its closing zeros
    uint8_t recordReads;
};

std::vector<Sent> sent;
int32_t hostAnswer = 0;

int32_t recordingHost(uint16_t message, int32_t wParam, intptr_t lParam) {
    // RecordReadSwitch is copied while the message is being handled; after the command it may
    // already have been switched back.
    Sent s{message, wParam, lParam, {}, RecordReadSwitch};
    // Values up to 0xFFFF, negative ones included, are plain numbers, so -5 and 42 stay in number;
    // anything larger is taken as the address of a text.
    if (lParam > 0xFFFF) {
        // One text, or two texts and a closing zero: read up to the double zero.
        const char* p = reinterpret_cast<const char*>(lParam);
        std::size_t n = std::strlen(p);
        // Copies the text during the call, so the record does not depend on how long the sender
        // keeps its block. For ERSETZEN('a', 'b') this holds just the first text, \"a\";
        // TwoTextsGoAsOneBlock looks at the rest.
        s.block.assign(p, n);
        // An address differs from run to run, so it is replaced by 0, which the case table can
        // expect.
        s.number = 0;
    }
    sent.push_back(s);
    return hostAnswer;
}

struct ViewState {
    static inline std::vector<double> marks;
    static inline int32_t lastView = -1;
    static inline int32_t page = 0;
    static int32_t count(int32_t view) {
        lastView = view;
        return static_cast<int32_t>(marks.size());
    }
    static bool isMarked(int32_t view, uint32_t record) {
        lastView = view;
        for (double m : marks) {
            if (m == record) return true;
        }
        return false;
    }
    static uint16_t set(int32_t view, double* elements, uint32_t n) {
        lastView = view;
        marks.clear();
        // Takes elements up to the first 0 or the end of the array, so {7, 0, 12} leaves the
        // single mark 7.
        for (uint32_t i = 0; i < n && elements[i] != 0; ++i) marks.push_back(elements[i]);
        return 0;
    }
    static uint16_t get(int32_t view, double* elements, uint32_t n) {
        lastView = view;
        // Writes no further than the marks there are and leaves later elements untouched; zeros
        // behind them have to come from the command.
        for (uint32_t i = 0; i < n && i < marks.size(); ++i) elements[i] = marks[i];
        return 0;
    }
    static uint16_t pageOf(int32_t view, int32_t n) {
        lastView = view;
        // A positive n turns to that page; with 0 or less the call only reports the current one.
        if (n > 0) page = n;
        return static_cast<uint16_t>(page);
    }
};

class HostCommandsTest : public FormulaTest {
protected:
    void SetUp() override {
        FormulaTest::SetUp();
        sent.clear();
        hostAnswer = 0;
        useWindowProc(recordingHost);
        // Opens the write gate; with 0 here the commands would send no message.
        WriteEnabled = 1;
    }
    void TearDown() override {
        useWindowProc(nullptr);
        // Puts the formula hooks back, so the ViewState functions do not stay installed for later
        // tests.
        ResetFormulaHooks();
        FormulaTest::TearDown();
    }
};

TEST_F(HostCommandsTest, MessagesAndTheirParameters) {
    // Several commands share one message and differ only in a parameter: 1238 carries 99 for
    // SUCHEN, 98 for ERSETZEN and 100 for WEITERSUCHEN, while MITBEDINGUNG passes its own 7. In
    // 1224, negative numbers stand for fixed moves and SHOWREC passes the record number. The
    // SUCHEN row also shows the text being converted for the host: u umlaut is typed as 0x81 and
    // arrives as 0xFC.
    const struct {
        const char* text;
        uint16_t message;
        int32_t wParam;
        intptr_t number;
        std::string block;
    } cases[] = {
        {"ANFANGDERTABELLE", 1224, 0, -1, ""},
        {"VORHERIGEMARKIERUNG", 1224, 0, -5, ""},
        {"SHOWREC(42)", 1224, 0, 42, ""},
        {"ANDASENDEBL\x8E"
         "TTERN",
         1225, 0, -1, ""},
        {"EXECUTE('cmd', 3)", 1227, 3, 0, "cmd"},
        {"SORTIERUNG('Name')", 1228, 0, 0, "Name"},
        {"REFRESH", 1230, 0, 0, ""},
        {"CLOSEWND", 1233, -26, 0, ""},
        {"MARKIERUNGENTFERNEN", 1235, 1, 0, ""},
        {"SUCHEN('M\x81ller')", 1238, 99, 0, "M\xFCller"},
        {"ERSETZEN('a', 'b')", 1238, 98, 0, "a"},
        {"WEITERSUCHEN", 1238, 100, 0, ""},
        {"MITBEDINGUNG('x > 1', 7)", 1238, 7, 0, "x > 1"},
        {"DRUCKEREINRICHTEN", 1239, 1, 0, ""},
        {"SETVIEW(4)", 1240, 4, 0, ""},
        {"GETVIEW", 1240, 65535, 0, ""},
        {"VIEWLINKEDRECS('Pos', 2, 'x')", 1241, 2, 0, "Pos"},
        {"APPENDLINKEDRECS('Pos')", 1242, 0, 0, "Pos"},
        {"ADDSTRTOCLIPBOARD('clip')", 1244, 2, 0, "clip"},
        {"MASTER-PASSWORT", 1245, 0, 0, ""},
    };
    for (const auto& c : cases) {
        sent.clear();
        const Evaluated e = run(c.text);
        EXPECT_EQ(e.status, 0) << c.text;
        // Stops the test if the count is wrong, since the next lines read sent[0].
        ASSERT_EQ(sent.size(), 1u) << c.text;
        EXPECT_EQ(sent[0].message, c.message) << c.text;
        EXPECT_EQ(sent[0].wParam, c.wParam) << c.text;
        EXPECT_EQ(sent[0].number, c.number) << c.text;
        EXPECT_EQ(sent[0].block, c.block) << c.text;
    }
}

TEST_F(HostCommandsTest, TwoTextsGoAsOneBlock) {
    useWindowProc([](uint16_t, int32_t, intptr_t lParam) -> int32_t {
        const char* p = reinterpret_cast<const char*>(lParam);
        const std::size_t first = std::strlen(p);
        const std::size_t second = std::strlen(p + first + 1);
        // The length is the first text, its zero, the second text and two closing zeros: 3 + 1 + 3
        // + 2 = 9 for alt and neu. A single text is followed by an empty second one, so text gives
        // 4 + 1 + 0 + 2 = 7.
        sent.push_back({0, 0, 0, std::string(p, first + 1 + second + 2), 0});
        return 0;
    });
    run("SUCHEN('text')");
    run("ERSETZEN('alt', 'neu')");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].block, std::string("text\0\0\0", 7));
    EXPECT_EQ(sent[1].block, std::string("alt\0neu\0\0", 9));
}

TEST_F(HostCommandsTest, ValuesAreSignedOrUnsignedAsTheCommandSays) {
    hostAnswer = -2;
    EXPECT_EQ(run("N\x8E"
                  "CHSTERDATENSATZ")
                  .real(),
              -2);
    // The same answer -2 is read here as an unsigned 16-bit number: 65536 - 2 = 65534.
    EXPECT_EQ(run("REFRESH").real(), 65534);
    EXPECT_EQ(run("KOPPLUNG").real(), 65534);
    // Too large for 16 bits: OPENFORM returns it whole, while GETVIEW keeps the low 16 bits, 4464.
    // SETPRINTER gives 0 whatever the host answers.
    hostAnswer = 70000;
    EXPECT_EQ(run("OPENFORM('Maske')").real(), 70000);
    EXPECT_EQ(run("GETVIEW").real(), 70000 - 65536);
    EXPECT_EQ(run("SETPRINTER").real(), 0);
}

TEST_F(HostCommandsTest, ClosedGateSendsNothing) {
    const char* commands[] = {"ANFANGDERTABELLE", "SHOWREC(1)",    "SUCHEN('a')",
                              "CLOSEWND",         "OPENFORM('m')", "COPYSTRTOCLIPBOARD('x')",
                              "STARNUM"};
    for (const char* text : commands) {
        WriteEnabled = 0;
        EXPECT_EQ(run(text).real(), 0) << text;
        WriteEnabled = 1;
        // With the gate open, evaluating with a second argument of 0 must hold the command back
        // just the same.
        EXPECT_EQ(run(text, 0).real(), 0) << text;
    }
    WriteEnabled = 0;
    // EXECUTE reports 99 instead of 0 when it is held back.
    EXPECT_EQ(run("EXECUTE('x')").real(), 99);
    EXPECT_TRUE(sent.empty());
}

TEST_F(HostCommandsTest, FormCommandsTurnRecordReadsOffWhileTheHostWorks) {
    hostAnswer = -7;
    EXPECT_EQ(run("DRUCKEN('Liste', 'Titel', 1)").real(), -7);
    EXPECT_EQ(run("ACTIVATEFORM('Maske')").real(), -7);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].message, 1226);
    EXPECT_EQ(sent[0].recordReads, 0);
    EXPECT_EQ(sent[0].block, "Liste");
    // ACTIVATEFORM leaves record reads on while its message is handled, unlike DRUCKEN above.
    EXPECT_EQ(sent[1].message, 1229);
    EXPECT_EQ(sent[1].wParam, 1);
    EXPECT_EQ(sent[1].recordReads, 1);
    EXPECT_EQ(RecordReadSwitch, 1);
    // An argument error: no message, and record reads are on again.
    const Tokenized t = tokenize("RUN('a', 'b', 'c')");
    // The surplus arguments may already be refused by the tokenizer; only if they pass must
    // evaluation report 44.
    if (t.error == 0) {
        EXPECT_EQ(evaluate(t.tokens).status, 44);
        EXPECT_EQ(sent.size(), 2u);
        EXPECT_EQ(RecordReadSwitch, 1);
    }
}

TEST_F(HostCommandsTest, ViewCommandsActOnTheObjectsView) {
    // Starts from the installed set, so hooks not replaced here keep their functions.
    FormulaHookSet formula = FormulaHooks;
    formula.ViewMarkCount = ViewState::count;
    formula.ViewIsMarked = ViewState::isMarked;
    formula.ViewSetMarks = ViewState::set;
    formula.ViewGetMarks = ViewState::get;
    formula.ViewPage = ViewState::pageOf;
    InstallFormulaHooks(formula);
    ViewState::marks = {4, 9, 12};
    ViewState::page = 3;
    declare("o: OBJECT");
    declare("arr: REAL[9]");
    declare("txt: STRING[3]");
    // The number held by the OBJECT variable is the view handed to the hooks; without the o.
    // prefix they get view 0.
    VariableRecord(FindVariable("o"))->setReal(6);

    EXPECT_EQ(run("o.STARNUM").real(), 3);
    EXPECT_EQ(ViewState::lastView, 6);
    EXPECT_EQ(run("o.ISSTAR(9)").real(), 1);
    EXPECT_EQ(run("o.ISSTAR(5)").real(), 0);
    EXPECT_EQ(run("GETPAGE").real(), 3);
    EXPECT_EQ(ViewState::lastView, 0);
    WriteEnabled = 0;
    EXPECT_EQ(run("o.GETPAGE").real(), 3);  // also with the gate closed
    WriteEnabled = 1;
    EXPECT_EQ(run("o.VIEWPAGE(5)").status, 0);
    EXPECT_EQ(ViewState::page, 5);

    // GETSTARS fills the array and clears the rest.
    VariableRec* arr = VariableRecord(FindVariable("arr"));
    for (std::size_t i = 0; i < arr->block.size() / 6; ++i) {
        // Elements are six-byte reals, so element i starts at byte 6 * i. The filler 99 makes an
        // element that was not cleared show up.
        DoubleToSixByteReal(99, arr->block.data() + 6 * i);
    }
    EXPECT_EQ(run("o.GETSTARS(arr)").real(), 0);
    const std::size_t count = arr->block.size() / 6;
    // Three marks need three elements, and at least one more is needed to see the clearing.
    ASSERT_GE(count, 4u);
    EXPECT_EQ(SixByteRealToDouble(arr->block.data()), 4);
    EXPECT_EQ(SixByteRealToDouble(arr->block.data() + 12), 12);
    for (std::size_t i = 3; i < count; ++i) {
        EXPECT_EQ(SixByteRealToDouble(arr->block.data() + 6 * i), 0) << i;
    }
    // PUTSTARS marks up to the first 0.
    DoubleToSixByteReal(7, arr->block.data());
    // The third element still holds 12 from GETSTARS, so a result of just {7} shows that the 0
    // ended the list.
    DoubleToSixByteReal(0, arr->block.data() + 6);
    EXPECT_EQ(run("o.PUTSTARS(arr)").real(), 0);
    EXPECT_EQ(ViewState::marks, std::vector<double>{7});
    EXPECT_EQ(run("o.PUTSTARS(txt)").real(), -44);
    // Of these only VIEWPAGE is a message.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].message, 1225);
    EXPECT_EQ(sent[0].number, 5);
}

TEST_F(HostCommandsTest, ChooseFileGoesThroughTheHook) {
    EXPECT_EQ(run("CHOOSEFILE('Datei?')").real(), 0);  // no hook: the neutral value
    RunnerHookSet runner = RunnerHooks;
    runner.ChooseFileHook = [](const std::string& prompt) -> uint16_t {
        // Answers 1 only for the exact prompt, so the result also proves that the text arrived
        // unchanged.
        return prompt == "Datei?" ? 1 : 0;
    };
    InstallRunnerHooks(runner);
    EXPECT_EQ(run("CHOOSEFILE('Datei?')").real(), 1);
    // The TearDown above resets the formula hooks only, so the runner hooks are put back here.
    ResetRunnerHooks();
}

}  // namespace
}  // namespace vortelle::testing
