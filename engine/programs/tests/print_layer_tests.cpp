// The print layer against a recording host: text segments and their control characters,
// cutting at the right margin, rules and column frames, echo into a text file, geometry.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/interface/tests/interface_test_support.h"
#include "engine/programs/dot_commands.h"
#include "engine/programs/host_procedures.h"
#include "engine/programs/print_layer.h"
#include "engine/programs/program_state.h"
#include "engine/programs/tests/recording_host.h"

namespace vortelle::testing {
namespace {

using Calls = std::vector<std::string>;

class PrintLayerTest : public InterfaceTest {
protected:
    void SetUp() override {
        InterfaceTest::SetUp();
        InitPrograms();
        RecordingHost::install();
        CellWidth = CellHeight = 0;
        // 1000 x 600 units, no margins: cells of 10 x 20.
        PrintInit(1000, 600, 0, 0, 0, 0, 0);
        OutputOn = 1;
        RecordingHost::calls.clear();
    }
    void TearDown() override {
        CloseTextOutput();
        RecordingHost::uninstall();
        InitPrograms();
        InterfaceTest::TearDown();
    }
};

TEST_F(PrintLayerTest, ControlCharactersSwitchAndAreNeverDrawn) {
    FreeFonts();
    DefineDefaultFonts();
    OutputIsOpen = 1;
    const struct {
        std::string text;
        Calls calls;
    } cases[] = {
        {"ab\x06" "cd\x07" "ef",
         {"text 0,0 ab", "style1 1", "text 20,0 cd", "style1 0", "text 40,0 ef"}},
        {"a\x0b" "b\x0c", {"text 0,0 a", "style2 1", "text 10,0 b", "style2 0"}},
        {"x\x1a\x03y", {"text 0,0 x", "font Times New Roman 12 000", "text 10,0 y"}},
        {"1^2", {"text 0,0 1 2"}},
        {"a\tb\nc\x02" "d", {"text 0,0 a", "text 10,0 b", "text 20,0 c", "text 30,0 d"}},
        // Other control characters belong to the text.
        {"a\x01" "b", {"text 0,0 a\x01" "b"}},
        // OEM text reaches the host in ANSI.
        {"\x84\x94\x81", {"text 0,0 \xE4\xF6\xFC"}},
    };
    for (const auto& c : cases) {
        RecordingHost::calls.clear();
        Geometry.CurX = 0;
        WriteControlText(c.text);
        EXPECT_EQ(RecordingHost::calls, c.calls) << c.text;
    }
    OutputIsOpen = 0;
    FreeFonts();
    OutputOn = 0;
    RecordingHost::calls.clear();
    WriteControlText("nothing");
    EXPECT_TRUE(RecordingHost::calls.empty());
}

TEST_F(PrintLayerTest, TextIsCutAtTheRightMarginAndStartsAtTheLeftMargin) {
    Geometry.LeftMarginUnits = 30;
    Geometry.RightMarginUnits = 100;
    Geometry.TextOffsetX = 500;
    WriteControlText("abc");
    EXPECT_EQ(RecordingHost::calls, Calls{"text 530,0 abc"});
    EXPECT_EQ(Geometry.CurX, 60);
    RecordingHost::calls.clear();
    Geometry.CurX = 850;
    WriteControlText(std::string(100, 'x'));
    EXPECT_EQ(RecordingHost::calls, Calls{"text 1350,0 " + std::string(5, 'x')});
    EXPECT_EQ(Geometry.CurX, 900);
}

TEST_F(PrintLayerTest, SeparatorsAndRulesBuildATableFrame) {
    Geometry.CurY = 100;
    AddColumnSeparator();  // at the left margin: x 10
    EXPECT_EQ(Geometry.CurX, 20);
    Geometry.CurX = 0;
    AddColumnSeparator();  // the same x again: no new point
    EXPECT_EQ(Separators.size(), 1u);
    Geometry.CurX = 200;
    AddColumnSeparator();  // x 210
    Geometry.CurX = 400;
    AddColumnSeparator();  // x 410
    ASSERT_EQ(Separators.size(), 3u);
    EXPECT_EQ(Separators[1].x, 210);
    EXPECT_EQ(Separators[1].yStart, 100);
    RecordingHost::calls.clear();
    // Two cells of a row, each from one separator to the next.
    Geometry.CurX = 0;
    DrawRule(0);
    DrawRule(0);
    EXPECT_EQ(RecordingHost::calls,
              (Calls{"move 10,105", "line 210,105", "move 210,105", "line 410,105"}));
    EXPECT_EQ(Geometry.CurY, 110);  // the first rule of the line moved down by the gap
    EXPECT_EQ(LastRuleY, 105);
    RecordingHost::calls.clear();
    // A rule to the end of the line, then the vertical separators down to it.
    Geometry.CurX = 0;
    Geometry.CurY = 200;
    DrawRule(-1);
    DrawColumnSeparators();
    EXPECT_EQ(RecordingHost::calls,
              (Calls{"move 10,205", "line 1010,205", "move 10,100", "line 10,207", "move 210,100",
                     "line 210,207", "move 410,100", "line 410,207"}));
    EXPECT_TRUE(Separators.empty());
    // Mode -32767 only moves.
    RecordingHost::calls.clear();
    DrawRule(-32767);
    EXPECT_EQ(RecordingHost::only("line").size(), 0u);
}

TEST_F(PrintLayerTest, SeparatorsAfterColumnsFollowALineEnd) {
    Geometry.CurY = 40;
    AddSeparatorAfter(5);
    AddSeparatorAfter(3);
    ASSERT_EQ(Separators.size(), 2u);
    EXPECT_EQ(Separators[0].x, 0);
    EXPECT_EQ(Separators[1].x, 50);
    EXPECT_EQ(LineEndX, 80);
    EXPECT_EQ(Geometry.CurX, 0);
    // At most 100 separators: further ones only move the position.
    ResetFrame();
    for (int i = 0; i < 120; ++i) {
        Geometry.CurX = static_cast<int16_t>(i * 8);
        AddColumnSeparator();
    }
    EXPECT_EQ(Separators.size(), kMaxSeparators);
}

TEST_F(PrintLayerTest, EchoWritesLinesWithTheLeftMarginAsBlanks) {
    const std::filesystem::path file = std::filesystem::path(name("echo.txt"));
    for (const uint8_t oem : {0, 1}) {
        ASSERT_TRUE(OpenTextOutput(file.string(), oem));
        Geometry.LeftMarginUnits = 30;
        Geometry.CurX = 0;
        WriteControlText("ab\x06" "\x84");
        EchoNewLine();
        NewLine();
        WriteControlText("c");
        ASSERT_TRUE(CloseTextOutput());
        std::ifstream in(file, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        EXPECT_EQ(s.str(), oem == 1 ? "   ab\x84\n   c" : "   ab\xE4\n   c");
        EXPECT_TRUE(RecordingHost::only("text").empty());
    }
    EXPECT_FALSE(OpenTextOutput((std::filesystem::path(name("missing")) / "x.txt").string(), 0));
}

TEST_F(PrintLayerTest, GeometryClampsAndChecksTheLayout) {
    CellWidth = 1000;
    CellHeight = 2000;
    EXPECT_EQ(ColsToUnits(100), 32767);
    EXPECT_EQ(ColsToUnits(-100), -32767);
    EXPECT_EQ(RowsToUnits(17), 32767);
    EXPECT_EQ(RowsToUnits(3), 6000);
    CellWidth = 10;
    CellHeight = 20;
    GotoCell(4, 5);
    EXPECT_EQ(Geometry.CurX, 40);
    EXPECT_EQ(Geometry.CurY, 100);
    EXPECT_EQ(CurrentColumn(), 4);
    EXPECT_EQ(CurrentRow(), 5);
    EXPECT_EQ(PrintHooks.CursorXHook(), 4);
    PrintHooks.CursorToHook(2, 3);
    EXPECT_EQ(PrintHooks.CursorYHook(), 3);
    CellWidth = 0;
    EXPECT_EQ(CurrentColumn(), 0);
    CellWidth = 10;

    // A page set in lines and columns is laid out on the host's page: never longer or wider.
    EXPECT_EQ(SetPageHeightRows(20), 400);
    EXPECT_EQ(SetPageHeightRows(80), 600);
    EXPECT_EQ(Geometry.PageHeightUnits, 600);
    EXPECT_EQ(SetPageWidthCols(50), 500);
    EXPECT_EQ(SetPageWidthCols(300), 1000);
    EXPECT_EQ(Geometry.PageWidthUnits, 1000);

    PrintInit(1000, 600, 2, 3, 1, 4, 500);  // a footer of five lines of the measured 20
    EXPECT_EQ(Geometry.FooterUnits, 100);
    EXPECT_EQ(Geometry.TopMarginUnits, 40);
    EXPECT_EQ(Geometry.LeftMarginUnits, 30);
    EXPECT_EQ(Geometry.BottomMarginUnits, 20);
    EXPECT_EQ(Geometry.RightMarginUnits, 40);
    Geometry.CurY = 450;
    EXPECT_FALSE(WouldOverflow(1));  // 470 <= 600 - 100 - 20
    EXPECT_TRUE(WouldOverflow(2));
    MoveToFooter();
    EXPECT_EQ(Geometry.CurY, 480);
    EXPECT_FALSE(WouldOverflow(100));  // the footer area never breaks the page
    ClearPageFull();
    EXPECT_TRUE(WouldOverflow(1));
    PrintError = 0;
    CheckLayout();
    EXPECT_EQ(PrintError, 0);
    PrintInit(1000, 199, 2, 3, 1, 4, 500);  // 199 - 40 - 20 - 100 < two lines
    CheckLayout();
    EXPECT_EQ(PrintError, kErrPageTooShort);
    PrintError = 0;
    PrintInit(80, 600, 0, 3, 0, 4, 0);  // 80 - 30 - 40 < two cells
    CheckLayout();
    EXPECT_EQ(PrintError, 79);
    PrintError = 0;
}

TEST_F(PrintLayerTest, StylesAndSlotsAreSavedAroundBreaks) {
    WriteControlText("\x06" "\x0b");
    RecordingHost::calls.clear();
    uint8_t a = 0, b = 0;
    SuspendStyles(a, b);
    EXPECT_EQ(RecordingHost::calls, (Calls{"style2 0", "style1 0"}));
    EXPECT_EQ(StyleA + StyleB, 0);
    ResumeStyles(a, b);
    EXPECT_EQ(StyleA, 1);
    EXPECT_EQ(StyleB, 1);
    TextSlots[3].used = true;
    TextSlots[3].text = "rest";
    EXPECT_TRUE(AnySlotUsed());
    PushPrintState();
    EXPECT_FALSE(AnySlotUsed());
    PopPrintState();
    EXPECT_EQ(TextSlots[3].text, "rest");
    FreeTextSlots();
    EXPECT_FALSE(AnySlotUsed());
    PushStatUpdate(6);
    EXPECT_EQ(StatUpdatePending, 1);
    PushStatUpdate(0);
    EXPECT_EQ(StatUpdatePending, 0);
    PopStatUpdate();
    EXPECT_EQ(StatUpdateMask, 6u);
    PopStatUpdate();
}

}  // namespace
}  // namespace vortelle::testing
