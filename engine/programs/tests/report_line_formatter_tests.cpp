// The report line formatter against a recording host: columns, alignment, fills, numbers,
// repeat suppression, blank lines, sub-lists and page breaks; and the opcodes of the
// runner that print through it.

#include <gtest/gtest.h>

#include <cstring>

#include "engine/formula/evaluator.h"
#include "engine/formula/rynvars.h"
#include "engine/formula/tokenizer.h"
#include "engine/interface/relation_layer.h"
#include "engine/interface/tests/interface_test_support.h"
#include "engine/programs/dot_commands.h"
#include "engine/programs/host_procedures.h"
#include "engine/programs/list_printing.h"
#include "engine/programs/print_layer.h"
#include "engine/programs/program_state.h"
#include "engine/programs/report_line_formatter.h"
#include "engine/programs/tests/recording_host.h"
#include "engine/storage/engine_core.h"
#include "engine/storage/engine_hooks.h"
#include "engine/storage/line_list.h"
#include "engine/storage/records.h"

namespace vortelle::testing {
namespace {

using Calls = std::vector<std::string>;

int pageBreaks = 0;
void countPageBreak(uint16_t& line) {
    ++pageBreaks;
    RecordingHost::calls.push_back("page " + std::to_string(line));
    line = 0;
    TopOfPage();
}

class FormatterTest : public InterfaceTest {
protected:
    void SetUp() override {
        InterfaceTest::SetUp();
        InitPrograms();
        WriteEnabled = 1;
        RecordingHost::install();
        people_ = create("LEUTE.DAT", {{"NR", 9, 0, "NAME"}, {"NAME", 1, 30}, {"BETRAG", 3, 2}});
        orders_ = create("AUFTRAG.DAT", {{"NR", 9, 0, "TEXT"}, {"KUNDE", 10, 0, "LEUTE"}, {"TEXT", 1, 20}});
        ASSERT_EQ(RynBuildRelations("\0"), 0);
        const TableHdl p = RynTableCreate(people_);
        for (const auto& [n, amount] : {std::pair{"Anna", "1234567.5"}, {"Berta", ""}}) {
            RynTableAppend(p);
            RynTableSetStr(p, "NAME", n);
            RynTableSetStr(p, "BETRAG", amount);
            ASSERT_EQ(RynTableAppendConfirm(p), 0);
        }
        RynTableDelete(p);
        const TableHdl o = RynTableCreate(orders_);
        for (const char* text : {"Stuhl", "Bank", "Tisch"}) {
            RynTableAppend(o);
            RynTableSetStr(o, "KUNDE", "1");
            RynTableSetStr(o, "TEXT", text);
            ASSERT_EQ(RynTableAppendConfirm(o), 0);
        }
        RynTableDelete(o);
        SelectRelation(people_);
        ASSERT_EQ(ReadRecord(people_, 1), 0);
        CellWidth = CellHeight = 0;
        PrintInit(1000, 600, 0, 0, 0, 0, 0);
        OutputIsOpen = 1;
        PreviousValue.clear();
        pageBreaks = 0;
        LineCounter = 0;
        PrintHookSet print = PrintHooks;
        print.PageBreakProc = countPageBreak;
        InstallPrintHooks(print);
        RecordingHost::calls.clear();
    }
    void TearDown() override {
        CloseTextOutput();
        PrintHookSet print = PrintHooks;
        print.PageBreakProc = nullptr;
        InstallPrintHooks(print);
        OutputIsOpen = 0;
        RecordingHost::uninstall();
        InitPrograms();
        InterfaceTest::TearDown();
    }

    // Formats a line written as in a report's "$(...)"; the text calls it made.
    Calls line(const std::string& source, int16_t* error = nullptr) {
        std::string tokens = source;
        uint32_t mask = 0;
        CurrentTable = people_;
        EXPECT_EQ(Tokenize(tokens, mask), 0) << source;
        RecordingHost::calls.clear();
        const int16_t e = FormatReportLine(tokens, false);
        if (error != nullptr) {
            *error = e;
        } else {
            EXPECT_EQ(e, 0) << source;
        }
        Calls texts;
        for (const std::string& c : RecordingHost::calls) {
            if (c.rfind("text ", 0) == 0) texts.push_back(c);
        }
        return texts;
    }

    // Compiles lines as a job without sections and runs them with the output open or not.
    static uint16_t runJob(LineList& lines, bool open) {
        PushCodeState();
        PushReportState();
        ResetReportState();
        Report.programMode = 0;
        FreeFonts();
        DefineDefaultFonts();
        CompileProgram(lines, 0, 0);
        uint16_t error = RunError;
        if (error == 0) {
            OutputIsOpen = open ? 1 : 0;
            Geometry.CurX = Geometry.CurY = 0;
            LineCounter = 0;
            RecordingHost::calls.clear();
            ValueBuffer value = {};
            RunReport(1, 0, value);
            error = RunError;
        }
        // The report state (and with it the page geometry) goes back to the caller's.
        lastCurY = Geometry.CurY;
        FreeFonts();
        PopReportState();
        PopCodeState();
        return error;
    }

    static inline int16_t lastCurY = 0;
    uint8_t people_ = 0, orders_ = 0;
};

TEST_F(FormatterTest, ItemsFormatIntoColumns) {
    const struct {
        std::string source;
        Calls texts;
    } cases[] = {
        // A text item cut to its column; the next item starts after the column.
        {"'Anna-Lena Maria Huber-Schmidtbauer':20 'x'", {"text 0,0 Anna-Lena Maria Hube", "text 200,0 x"}},
        {"NAME:10. 'x'", {"text 0,0 Anna......", "text 100,0 x"}},
        {"NAME:10_ 'x'", {"text 0,0 Anna", "text 100,0 x"}},
        {"NAME R 10", {"text 60,0 Anna"}},
        {"NAME C_FORM 10", {"text 30,0 Anna"}},
        {"BETRAG:12:2F", {"text 0,0 1.234.567,50"}},
        {"BETRAG:14", {"text 40,0 1234567,50"}},
        {"BETRAG:12:1", {"text 30,0 1234567,5"}},
        {"'1'/'2'", {"text 0,0 1", "text 0,20 2"}},
        {"'a' + 'b' , 'c'", {"text 0,0 ab, c"}},
        {"'x' HL:3 'y'", {"text 0,0 x", "text 10,10 y"}},
        {"BOLD(1) + 'b' + BOLD(0)", {"text 0,0 b"}},
    };
    for (const auto& c : cases) {
        Geometry.CurX = Geometry.CurY = 0;
        LastRuleY = 0;
        EXPECT_EQ(line(c.source), c.texts) << c.source;
    }
}

TEST_F(FormatterTest, LongTextWrapsAtTheRightMargin) {
    Geometry.RightMarginUnits = 1000 - 100;  // ten characters per line
    EXPECT_EQ(line("'eins zwei drei vier'"),
              (Calls{"text 0,0 eins zwei", "text 0,20 drei vier"}));
    EXPECT_EQ(LineCounter, 1);
    // A word wider than the line is cut after its last "-".
    Geometry.CurX = Geometry.CurY = 0;
    EXPECT_EQ(line("'Nord-Sued-Ost-West'"), (Calls{"text 0,0 Nord-Sued-", "text 0,20 Ost-West"}));
}

// A proportional font: narrow "i", "l" and blanks, wide "M" and "W"; the host's answers
// are counted.
int extentCalls = 0;
void proportionalExtent(const char* text, int16_t* w, int16_t* h) {
    ++extentCalls;
    int16_t width = 0;
    for (const char* c = text; *c != '\0'; ++c) width = static_cast<int16_t>(width + (std::strchr("il ", *c) ? 4 : std::strchr("MW", *c) ? 16 : 10));
    *w = width;
    *h = RecordingHost::kCharHeight;
}

// The split as the characters are taken one after the other, each prefix measured.
std::pair<std::string, std::string> splitOneByOne(const std::string& text, int16_t maxWidth) {
    std::size_t lastBlank = std::string::npos;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') return {text.substr(0, i), text.substr(i + 1)};
        if (text[i] == ' ') lastBlank = i;
        int16_t w = 0, h = 0;
        MeasureText(text.substr(0, i + 1), w, h);
        if (w <= maxWidth) continue;
        if (lastBlank != std::string::npos) return {text.substr(0, lastBlank), text.substr(lastBlank + 1)};
        const std::size_t dash = i == 0 ? std::string::npos : text.rfind('-', i - 1);
        const std::size_t cut = dash != std::string::npos ? dash + 1 : i;
        return {text.substr(0, cut), text.substr(cut)};
    }
    return {text, ""};
}

TEST_F(FormatterTest, LongTextsAreCutWithFewMeasurements) {
    RynSetPrintProcs(RecordingHost::pageSize, RecordingHost::textOut, nullptr, proportionalExtent,
                     RecordingHost::moveTo, RecordingHost::lineTo);
    std::string words;
    for (int i = 0; words.size() < 230; ++i) words += std::string(1 + i % 7, "aiMWl-x"[i % 7]) + (i % 5 == 4 ? "-" : " ");
    // Every width gives the split that measuring one prefix after the other gives.
    for (const std::string& text : {words, words.substr(0, 90) + "\n" + words.substr(90)}) {
        for (int16_t width = 0; width <= 2600; width = static_cast<int16_t>(width + 23)) {
            const auto expected = splitOneByOne(text, width);
            std::string first = text, rest;
            extentCalls = 0;
            SplitToWidth(first, rest, width, false);
            EXPECT_EQ(first, expected.first) << width;
            EXPECT_EQ(rest, expected.second) << width;
            EXPECT_LE(extentCalls, 10) << width;
        }
    }
    // A column cuts its text to the width; a segment is cut at the right margin.
    for (const int16_t width : {0, 1, 57, 300, 999}) {
        Geometry.CurX = 0;
        RecordingHost::calls.clear();
        PendingText = words;
        extentCalls = 0;
        OutputColumn(width, ' ', 1, false);
        EXPECT_LE(extentCalls, 12) << width;
        std::string fitting;
        for (const char c : words) {
            int16_t w = 0, h = 0;
            MeasureText(fitting + c, w, h);
            if (w > width) break;
            fitting += c;
        }
        EXPECT_EQ(RecordingHost::only("text"), fitting.empty() ? Calls{} : Calls{"0,0 " + fitting}) << width;
    }
    Geometry.CurX = 700;
    RecordingHost::calls.clear();
    extentCalls = 0;
    WriteControlText(words);
    EXPECT_LE(extentCalls, 12);
    std::string fitting;
    for (int16_t w = 0, h = 0; fitting.size() < words.size(); fitting += words[fitting.size()]) {
        MeasureText(fitting + words[fitting.size()], w, h);
        if (700 + w > 1000) break;
    }
    EXPECT_EQ(RecordingHost::only("text"), Calls{"700,0 " + fitting});
    // A column that fits asks the host once.
    Geometry.CurX = 0;
    PendingText = "Anna";
    extentCalls = 0;
    OutputColumn(200, ' ', 2, false);
    EXPECT_EQ(extentCalls, 1);
}

TEST_F(FormatterTest, SplitToWidthBreaksAtBlanksAndLineFeeds) {
    const struct {
        std::string text;
        int16_t width;
        std::string first, rest;
    } cases[] = {
        {"abc def", 100, "abc def", ""},
        {"abc def", 50, "abc", "def"},
        {"abcdefgh", 50, "abcde", "fgh"},
        {"ab-cdefgh", 50, "ab-", "cdefgh"},
        {"ab\ncd", 100, "ab", "cd"},
        // Only a control character after the line feed goes with it.
        {"ab\n\rcd", 100, "ab", "cd"},
        {"ab\nXcd", 100, "ab", "Xcd"},
        {"\x06" "abcd\x07", 40, "\x06" "abcd\x07", ""},
    };
    for (const auto& c : cases) {
        std::string text = c.text, rest;
        Geometry.CurX = 0;
        SplitToWidth(text, rest, c.width, false);
        EXPECT_EQ(text, c.first) << c.text;
        EXPECT_EQ(rest, c.rest) << c.text;
    }
    std::string text = "wort", rest;
    Geometry.CurX = 500;
    SplitToWidth(text, rest, 20, true);  // moves to the next line whole
    EXPECT_EQ(text, "");
    EXPECT_EQ(rest, "wort");
    std::string centred = "ab";
    PadCentered(centred, 5, '.');
    EXPECT_EQ(centred, ".ab..");
}

TEST_F(FormatterTest, MultiLineColumnsContinueInTheirSlots) {
    // Three lines of a column ten characters wide; with the return the next item starts
    // in the column's first line.
    EXPECT_EQ(line("'eins zwei drei vier':10:3:0:0 'x'"),
              (Calls{"text 0,0 eins zwei", "text 0,20 drei vier", "text 100,0 x"}));
    EXPECT_EQ(Geometry.CurY, 40);  // the column keeps its three lines
    EXPECT_FALSE(AnySlotUsed());
    // Two lines are not enough: the rest waits in the item's slot for the next pass.
    Geometry.CurX = Geometry.CurY = 0;
    EXPECT_EQ(line("'aa bb cc dd':2:2 'x'"), (Calls{"text 0,0 aa", "text 0,20 bb", "text 20,20 x"}));
    ASSERT_TRUE(AnySlotUsed());
    EXPECT_EQ(TextSlots[0].text, "cc dd");
    Geometry.CurX = 0;
    Geometry.CurY = 40;
    // The continuation pass prints only what the slots hold.
    EXPECT_EQ(line("'aa bb cc dd':2:2 'x'"), (Calls{"text 0,40 cc", "text 0,60 dd"}));
    EXPECT_FALSE(AnySlotUsed());
}

TEST_F(FormatterTest, PictureFilesArePlacedByTheHost) {
    const std::string file = name("bild.bmp");
    write("bild.bmp", "BM");
    EXPECT_EQ(line("'" + file + "':10:2 'x'"), Calls{"text 0,40 x"});
    EXPECT_EQ(RecordingHost::only("picture"), Calls{"0 " + file + " 0,0 100x40"});
    // With q the position moves right by the width and down by q rows.
    Geometry.CurX = Geometry.CurY = 0;
    EXPECT_EQ(line("'" + file + "':10:2:1 'x'"), Calls{"text 100,20 x"});
    // A name whose file is missing is text.
    Geometry.CurX = Geometry.CurY = 0;
    EXPECT_EQ(line("'fehlt.bmp'"), Calls{"text 0,0 fehlt.bmp"});
}

TEST_F(FormatterTest, RepeatSuppressionAndBlankLines) {
    EXPECT_EQ(line("NAME! 'x'"), (Calls{"text 0,0 Anna", "text 40,0 x"}));
    Geometry.CurX = 0;
    EXPECT_EQ(line("NAME:6! 'x'"), (Calls{"text 0,0     ", "text 60,0 x"}));
    // A line of blanks ending in a backslash adds its new line only at the end.
    Geometry.CurX = Geometry.CurY = 0;
    LineCounter = 0;
    EXPECT_EQ(line("'  '\\"), Calls{"text 0,0   "});
    EXPECT_EQ(Geometry.CurY, 20);
    EXPECT_EQ(LineCounter, 1);
    // 0x80 ("<") only breaks a line that holds text, and not in the run's first line.
    Geometry.CurY = 0;
    line("'a' < 'b'");
    EXPECT_EQ(Geometry.CurY, 20);
    Geometry.CurY = 0;
    FirstLineFlag = 1;
    line("'a' < 'b'");
    EXPECT_EQ(Geometry.CurY, 0);
    Geometry.CurY = 0;
    line("'  ' < 'b'");
    EXPECT_EQ(Geometry.CurY, 0);
    // A false condition drops the text pending before it.
    EXPECT_EQ(line("'a' ?\?(1 = 2)"), Calls{});
    Geometry.CurX = 0;
    EXPECT_EQ(line("'a' ?\?(1 = 1)"), Calls{"text 0,0 a"});
}

TEST_F(FormatterTest, SubListsPrintLinkedRecords) {
    EXPECT_EQ(line("NAME + ': ' + SUB(,AUFTRAG(TEXT))"), (Calls{"text 0,0 Anna: ", "text 60,0 Stuhl", "text 110,0 , Bank", "text 170,0 , Tisch"}));
    Geometry.CurX = Geometry.CurY = 0;
    EXPECT_EQ(line("NAME + ': ' + SUB(,AUFTRAG(TEXT))S"),
              (Calls{"text 0,0 Anna: ", "text 60,0 Bank", "text 100,0 , Stuhl", "text 170,0 , Tisch"}));
    Geometry.CurX = Geometry.CurY = 0;
    EXPECT_EQ(line("NAME + ' ' + SUB(/AUFTRAG(TEXT))"),
              (Calls{"text 0,0 Anna ", "text 50,0 Stuhl", "text 50,20 Bank", "text 50,40 Tisch"}));
    // The entries with a condition.
    Geometry.CurX = Geometry.CurY = 0;
    EXPECT_EQ(line("SUB(SEL(AUFTRAG.TEXT <> 'Bank'),AUFTRAG(TEXT))"),
              (Calls{"text 0,0 Stuhl", "text 50,0 , Tisch"}));
}

TEST_F(FormatterTest, PageBreaksRepeatTheSubListHeader) {
    // Room for two lines: the third entry breaks the page and the header comes again.
    PrintInit(1000, 40, 0, 0, 0, 0, 0);
    const Calls texts = line("NAME + ' ' + SUB(/AUFTRAG(TEXT))");
    EXPECT_EQ(pageBreaks, 1);
    EXPECT_EQ(texts, (Calls{"text 0,0 Anna ", "text 50,0 Stuhl", "text 50,20 Bank", "text 0,0 Anna ",
                            "text 50,0 Tisch"}));
    // A line that breaks its own page: the page-break procedure runs before the rest.
    PrintInit(1000, 40, 0, 0, 0, 0, 0);
    pageBreaks = 0;
    line("'a'/'b'/'c'");
    EXPECT_EQ(pageBreaks, 1);
}

TEST_F(FormatterTest, ErrorsAreReportedWithTheirPosition) {
    int16_t error = 0;
    line("NAME:20", &error);
    EXPECT_EQ(error, 0);
    const std::string bad("\x41\x01x\x3A\x41", 5);  // a width that is no number
    EXPECT_EQ(FormatReportLine(bad, false), 41);
    EXPECT_EQ(FormatReportLine(std::string("\x00", 1), false), 45);
    // A sub-list whose text runs past the end.
    EXPECT_EQ(FormatReportLine(std::string("\xDA\x00\x00\x00\x00\x09", 6), false), 41);
    // The layout does not fit.
    PrintInit(10, 600, 0, 0, 0, 0, 0);
    EXPECT_EQ(FormatReportLine(std::string("\x41\x01x", 3), false), 79);
}

TEST_F(FormatterTest, ReportLinesOfAProgramPrint) {
    LineList lines;
    for (const char* l : {"Kunde: $(NAME)", "$(BETRAG:12:2F)", "ohne Ausdruck"}) lines.add(l, kLineEndHard);
    CurrentTable = people_;
    // A job's lines: the output is not open yet, so nothing is drawn.
    EXPECT_EQ(runJob(lines, false), 0);
    EXPECT_TRUE(RecordingHost::only("text").empty());
    // A job without sections that reads a field runs once for every record.
    EXPECT_EQ(runJob(lines, true), 0);
    // Without sections the lines run once for every record.
    EXPECT_EQ(RecordingHost::only("text"),
              (Calls{"0,0 Kunde: ", "70,0 Anna", "0,20 1.234.567,50", "0,40 ohne Ausdruck", "0,60 Kunde: ",
                     "70,60 Berta", "80,80 0,00", "0,100 ohne Ausdruck"}));
    EXPECT_EQ(lastCurY, 120);
    EXPECT_EQ(LineCounter, 6);
    // PRINT in a formula goes through the formatter too.
    RecordingHost::calls.clear();
    Geometry.CurX = Geometry.CurY = 0;
    std::string tokens = "PRINT(NAME:6 'x')";
    uint32_t mask = 0;
    ASSERT_EQ(Tokenize(tokens, mask), 0);
    uint16_t type = 0;
    EXPECT_EQ(EvaluateToResult(tokens, type), 0);
    EXPECT_EQ(RecordingHost::only("text"), (Calls{"0,0 Anna", "60,0 x"}));
}

TEST_F(FormatterTest, EchoedColumnsArePaddedWithCharacters) {
    const std::string file = name("liste.txt");
    RecordingHost::uninstall();  // characters are one unit wide
    CellWidth = CellHeight = 0;
    PrintInit(80, 60, 0, 2, 0, 0, 0);
    ASSERT_TRUE(OpenTextOutput(file, 0));
    line("NAME:8 BETRAG R 12 'x'");
    EchoNewLine();
    NewLine();
    line("NAME C_FORM 8 '|'");
    ASSERT_TRUE(CloseTextOutput());
    EXPECT_EQ(read(file), "  Anna      1234567,50x\n    Anna  |");
}

// ---- Lists --------------------------------------------------------------------------------

TEST(ListSourceTest, LinesAndLineBreakMarks) {
    const struct {
        std::string text;
        uint16_t marks;
    } cases[] = {
        {"NAME", 0}, {"NAME/ORT", 1}, {"A<B|C\\D", 3}, {"'a/b' + (x/2) + [1/2] + {v/w}", 0},
        {"\"x/y\"/z", 1}, {"'offen/", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(CountLineBreakMarks(c.text), c.marks) << c.text;
    ListTexts t;
    t.header = "'Kopf'";
    t.data = "NAME/BETRAG";
    t.footer = "'Fuss'";
    t.relationSet1 = "A  ";
    t.relationSet3 = "C ";
    t.accessPath = "Nummer  ";
    std::vector<std::string> lines;
    for (const TextLine& l : ListSource(t).lines) lines.push_back(l.text);
    EXPECT_EQ(lines, (std::vector<std::string>{".REPORT", ".PROLOG", ".SETACCESS Nummer", ".RELATION A,C",
                                               ".HEADER", ".NL", "$('Kopf')", ".FOOTER", ".NL", "$('Fuss')", ".DATA",
                                               ".CP 1", ".NL", "$(NAME/BETRAG)"}));
    t.relationSet1 = t.relationSet3 = "";
    EXPECT_EQ(ListSource(t).lines[3].text, ".RELATION");
}

TEST_F(FormatterTest, ListsPrintTheRecordsOfATable) {
    InitPrintLayer();  // the report runner breaks the pages
    const TableHdl t = RynTableCreate(people_);
    const auto list = [&](ListDescription d, const char* file = "") {
        RecordingHost::calls.clear();
        return RynPrintList(t, &d, file, 0);
    };
    // The texts' line-break marks end their lines.
    ListDescription d = {"'Kunden'/", "NAME:10 BETRAG:14:2/", "'Ende'", nullptr, nullptr, nullptr,
                         nullptr, "Nummer", 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(list(d), 0);
    EXPECT_EQ(RecordingHost::only("text"),
              (Calls{"0,0 Kunden", "0,20 Anna", "140,20 1234567,50", "0,40 Berta", "200,40 0,00", "0,580 Ende"}));
    EXPECT_EQ(RecordingHost::calls.front(), "begin");
    EXPECT_EQ(RecordingHost::calls.back(), "end");
    EXPECT_EQ(RecordingHost::only("close"), Calls{"1"});
    // Backwards, with a selection, margins and a line break in the data line.
    d.Descending = 1;
    d.Selection = "NAME <> 'Anna'";
    d.LeftOffset = 2;
    d.TopMargin = 1;
    d.DataLine = "NAME/BETRAG:6:1/";
    d.Columns = 0x100;  // only the low byte counts
    ASSERT_EQ(list(d), 0);
    EXPECT_EQ(RecordingHost::only("text"), (Calls{"20,20 Kunden", "20,40 Berta", "50,60 0,0", "20,580 Ende"}));
    // Without a mark the records run on in one line.
    d = {"'Kunden:'", "NAME", "", nullptr, nullptr, nullptr, nullptr, "Nummer", 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(list(d), 0);
    EXPECT_EQ(RecordingHost::only("text"), (Calls{"0,0 Kunden:", "70,0 Anna", "110,0 Berta"}));
    // Null texts read as empty; a bad table is refused.
    const ListDescription empty = {};
    EXPECT_EQ(list(empty), 0);
    EXPECT_EQ(RynPrintList(99, &d, "", 0), -101);
    EXPECT_EQ(RynPrintList(t, nullptr, "", 0), 0);
    // Errors of the data line come back negated.
    d.DataLine = "FEHLT";
    EXPECT_EQ(list(d), -50);
    // A text file that cannot be created.
    d.DataLine = "NAME";
    EXPECT_EQ(list(d, (std::filesystem::path(name("fehlt")) / "liste.txt").string().c_str()), -3);
    RynTableDelete(t);
}

TEST_F(FormatterTest, ListsInTwoColumnsFillBothBeforeAPageCloses) {
    const TableHdl t = RynTableCreate(people_);
    const TableHdl p = RynTableCreate(people_);
    for (const char* n : {"Cora", "Dirk", "Egon"}) {
        RynTableAppend(p);
        RynTableSetStr(p, "NAME", n);
        ASSERT_EQ(RynTableAppendConfirm(p), 0);
    }
    RynTableDelete(p);
    InitPrintLayer();                // the report runner breaks the pages
    RecordingHost::pageHeight = 60;  // a header and two records per column
    ListDescription d = {"'K'/", "NAME/", "", nullptr, nullptr, nullptr, nullptr, "Nummer", 0, 0, 0, 0, 2, 0};
    RecordingHost::calls.clear();
    EXPECT_EQ(RynPrintList(t, &d, "", 0), 0);
    RecordingHost::pageHeight = 600;
    EXPECT_EQ(RecordingHost::only("close"), (Calls{"0", "1"}));
    EXPECT_EQ(RecordingHost::only("text"), (Calls{"0,0 K", "0,20 Anna", "0,40 Berta", "500,0 K", "500,20 Cora",
                                                  "500,40 Dirk", "0,0 K", "0,20 Egon"}));
    RynTableDelete(t);
}

}  // namespace
}  // namespace vortelle::testing
