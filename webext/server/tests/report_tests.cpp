// Reports: the report file byte for byte and its older versions, damaged files, and printing
// over an engine table through a recording spooler and into HTML.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "webext/foundation/html_context.h"
#include "webext/foundation/spooler.h"
#include "webext/foundation/textual_context.h"
#include "webext/server/data_source.h"
#include "webext/server/report.h"
#include "webext/server/report_source.h"
#include "webext/server/ryn_mask.h"
#include "webext/server/static_elements.h"
#include "webext/server/tests/engine_relation.h"
#include "webext/server/tests/mask_fixtures.h"
#include "webext/server/typed_fields.h"

namespace kep {

namespace {

// Formulas over the table's fields: "NAME" is the field's text, "first:NAME" its first word.
class FieldFormulas : public TFormulaEngine {
public:
    // Returns 1 for a null or empty text, so nothing is stored for it. Otherwise the tokens are
    // the text itself, cut to kTokenSize - 1 characters. The last table that was not 0 is
    // remembered for Solve calls that bring none.
    int16_t Tokenize(TableHdl t, char* tokens, const char* text) override {
        if (!text || !*text) return 1;
        std::snprintf(tokens, kTokenSize, "%s", text);
        if (t) table = t;
        return 0;
    }
    // Reads the named field from the given table, or from the one Tokenize remembered, and answers
    // -1 when the field cannot be read. The result buffer must hold size + 1 characters, because
    // the terminator is written on top of size.
    int16_t Solve(TableHdl t, char* result, const char* tokens, int size, int) override {
        std::string expr = tokens;
        const bool first = expr.rfind("first:", 0) == 0;
        // 6 is the length of "first:", so "first:NAME" leaves the field name "NAME".
        if (first) expr = expr.substr(6);
        char buf[256] = {};
        if (RynTableGetStr(t ? t : table, expr.c_str(), buf, 255) < 0) return -1;
        std::string v = buf;
        // "Bonn A" becomes "Bonn". A text without a space stays whole, since find then gives npos
        // and substr takes everything.
        if (first) v = v.substr(0, v.find(' '));
        std::snprintf(result, std::size_t(size) + 1, "%s", v.c_str());
        return 0;
    }
    TableHdl table = 0;
};

// Turns the drawing calls of one page into log lines that a test can compare: texts as "text@y",
// tables, cells and pictures as words. Texts and table marks share one log, so their order is
// checked too.
class PageRecorder : public TTextualContext {
public:
    explicit PageRecorder(std::vector<std::string>* log)
        : TTextualContext("r", &out, false), log(log) {}
    // TextCount settles how many characters count as the text, and empty texts leave no entry. The
    // entry is made before the base call, so it carries the y at which the text was asked for. The
    // x position is not recorded.
    bool TextOut(const char* text, int count) override {
        const std::string t(text, std::size_t(TextCount(text, count, true)));
        if (!t.empty()) log->push_back(t + "@" + std::to_string(y));
        return TTextualContext::TextOut(text, count);
    }
    void BeginTable(TColor) override { log->push_back("table"); }
    void EndTable() override { log->push_back("endtable"); }
    void BeginCell(int w) override { log->push_back("cell " + std::to_string(w)); }
    void DrawPictureStream(TRect, int, int type, THugeStream&, const char*) override {
        log->push_back("picture " + std::to_string(type));
    }
    // Takes what the base context writes. The tests here compare the log instead of these bytes.
    TMemStream out{0, 1024};
    // Belongs to the spooler's page list, not to the recorder.
    std::vector<std::string>* log;
};

// Keeps one log for each page started, and the last-page flag passed to each EndPage. With failAt
// = n, starting page n fails; 0 lets all pages start.
class RecordingSpooler : public TSpooler {
public:
    RecordingSpooler() : TSpooler(nullptr) {}
    bool StartPage() override {
        // Refuses before the page's log is added, so a refused page does not count: with failAt =
        // 2 and one page logged, 1 + 1 == 2 answers false and pages.size() stays 1.
        if (failAt && int(pages.size()) + 1 == failAt) return false;
        // Has to come before NewPageContext runs, which hands the recorder the address of the last
        // log. Adding a page may move the earlier logs, so a recorder may log only until the next
        // page is added.
        pages.emplace_back();
        TSpooler::StartPage();
        return true;
    }
    void NewPageContext() override { context = new PageRecorder(&pages.back()); }
    int EndPage(bool last) override {
        lastFlags.push_back(last);
        return TSpooler::EndPage(last);
    }
    std::vector<std::vector<std::string>> pages;
    std::vector<bool> lastFlags;
    int failAt = 0;
};

// Stands in for the compiler and notes the page number and the order of the statistics calls. Its
// CheckSelection accepts whatever it is given.
class CountingCompiler : public TCompiler {
public:
    void SetPageNo(int n) override { page = n; }
    void IncPageNo() override { ++page; }
    void ResetStatFuncs(int level) override { calls.push_back("reset " + std::to_string(level)); }
    void UpdateStatFuncs() override { calls.push_back("update"); }
    bool CheckSelection(TDataSource*, const char*) override { return true; }
    int page = 0;
    std::vector<std::string> calls;
};

// ---- the report file ----

Bytes Band(int kind, int height, int layout, const std::string& group, const Bytes& elements,
           int count) {
    // Writes one band: kind, name, width, height, colour, layout and so on, then its elements. A
    // band of kind 1 has one more string, the group formula, ahead of the element count. The
    // elements follow without separators, so count must equal the number of elements packed into
    // the bytes, or the rest of the file is read out of step.
    Bytes p;
    p.i16(kind).str("").i16(1700).i16(height).i32(0xFFFFFF).i16(layout).i16(40).str("");
    if (kind == 1) p.str(group);
    p.i16(count).add(elements);
    return p;
}

// Builds a label element 400 wide and 40 high, with its upper left corner at left, top inside the
// band.
Bytes Label(const char* caption, int top = 0, int left = 0) {
    Bytes e;
    e.i16(ekLabel).add(Common("", "", 0, -1, left, top, left + 400, top + 40, 0, 0xFF000000, 0));
    e.u8(0).u8(1).str(caption);
    return e;
}

// Builds an expression element 600 wide and 40 high, whose formula is worked out for the record
// being printed.
Bytes Expression(const char* formula, int top = 0, int left = 0) {
    Bytes e;
    e.i16(ekExpression)
        .add(Common("", "", 0, -1, left, top, left + 600, top + 40, 0, 0xFF000000, 0));
    e.u8(0).u8(0).i16(6).i16(1).str(formula);
    return e;
}

// Builds a version 29 report with seven bands: report header, page header, group header, body,
// group footer, page footer, report end. The page is 700 high with margins of 100 and each band is
// 100 high, so bands run from y = 100 and the page footer sits at 700 - 100 - 100 = 500. That
// leaves room for four bands above the footer, which the expected pages below rest on.
std::string GoldenReport(int bodyLayout = 0) {
    Bytes r;
    r.raw("WRYNRP").i16(29).str("Kundenliste").i16(9).i16(2100).i16(700).i16(1);
    r.rect(100, 100, 100, 100).i16(1).i16(0).i16(0).str("").str("");
    r.i16(1).str("SUMME").u8(1);
    r.i16(1).add(Format(0, "Standard", -35, "Arial"));
    r.i16(0).i16(20).i16(0).i16(20).i16(0).i16(1);
    r.i16(7);
    r.add(Band(0, 100, 0, "", Label("Kundenliste"), 1));
    r.add(Band(0, 100, 0, "", Label("Kopf"), 1));
    r.add(Band(1, 100, 0, "first:NAME", Expression("first:NAME"), 1));
    // The body holds two elements side by side, NAME from 0 to 600 and "*" from 800 to 1200, so
    // each record logs two texts at the same y.
    r.add(Band(0, 100, bodyLayout, "", Bytes(Expression("NAME")).add(Label("*", 0, 800)), 2));
    r.add(Band(1, 100, 0, "first:NAME", Label("Ende Gruppe"), 1));
    r.add(Band(0, 100, 0, "", Label("Fuss"), 1));
    r.add(Band(0, 100, 0, "", Label("Ende"), 1));
    r.add(FormData());
    return r.b;
}

// Hands the report back even when loading fails, with Load's code in result, so callers have to
// look at result before they use the report. The stream ends with this call.
std::unique_ptr<TRynReport> ReadReport(const std::string& bytes, int16_t& result) {
    auto report = std::make_unique<TRynReport>(true);
    std::unique_ptr<TMemStream> s(StreamOf(bytes));
    result = report->Load(*s);
    return report;
}

TEST(ReportFile, GoldenReportWithGroupsReadsAndWritesTheSameBytes) {
    const std::string golden = GoldenReport();
    int16_t r = 1;
    auto report = ReadReport(golden, r);
    ASSERT_EQ(r, 0);
    EXPECT_EQ(report->title, "Kundenliste");
    EXPECT_EQ(report->pageSize.cy, 700);
    EXPECT_EQ(report->margins.bottom, 100);
    ASSERT_EQ(report->variables->GetCount(), 1);
    EXPECT_EQ(report->variables->At(0)->name, "SUMME");
    ASSERT_EQ(report->mask->GetCount(), 7);
    // Five of the seven bands are the fixed ones and the other two are the header and footer of
    // one group. The group header moves the body from index 2, its place in a report without
    // groups, to index 3.
    EXPECT_EQ(report->GroupCount(), 1);
    EXPECT_EQ(report->FirstBody(), 3);
    EXPECT_EQ(report->LastBody(), 3);
    TMemStream out(0, 1024);
    EXPECT_EQ(report->Save(out), 0);
    EXPECT_EQ(Contents(out), golden);
}

TEST(ReportFile, NewReportHasFiveBands) {
    TRynReport report;
    ASSERT_EQ(report.mask->GetCount(), 5);
    // Report header, page header, body, page footer and report end. The page bands start with no
    // height.
    const int heights[] = {200, 0, 400, 0, 200};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(report.mask->PageAt(i)->height, heights[i]);
        EXPECT_EQ(report.mask->PageAt(i)->width, 1700);
        EXPECT_EQ(report.mask->PageAt(i)->color, 0xFFFFFFu);
    }
    // A new report's body starts in layout 1, which prints as a table. Tests that want plain texts
    // set the layout to 0 first.
    EXPECT_EQ(report.mask->PageAt(2)->layout, 1);
    EXPECT_EQ(report.FirstBody(), 2);
}

// A report body of an older version: `pages` pages named by a label each, the third band's
// element a picture field.
std::string OldReport(int version, int pages) {
    // Writes the fields the given version has and leaves out those that came later, so each
    // condition marks the version in which a field appeared. The tests below check what the reader
    // puts in place of the absent ones.
    Bytes r;
    r.raw("WRYNRP").i16(version);
    if (version > 28) r.str("T");
    // Paper format, page width, page height and orientation. Without them the reader falls back to
    // format 9, width 2100 and orientation 1.
    if (version > 20) r.i16(5).i16(1000).i16(1500).i16(2);
    r.rect(1, 2, 3, 4).i16(2).i16(30).i16(7).str("NAME").str("NR > 1");
    if (version > 20) r.i16(0);
    r.i16(1).add(Format(0, "Standard", -35, "Arial"));
    if (version >= 22) r.i16(0).i16(20).i16(0).i16(20).i16(0).i16(1);
    r.i16(pages);
    for (int i = 0; i < pages; ++i) {
        r.i16(0);
        if (version >= 20) r.str("B" + std::to_string(i));
        r.i16(1700).i16(100).i32(0xC0C0C0);
        if (version >= 21) r.i16(0).i16(40);
        if (version >= 25) r.str("");
        r.i16(1);
        r.i16(ekPicture);
        if (version >= 20) r.str("");
        if (version >= 23) r.str("");
        if (version >= 20) r.i16(0);
        // The 2 ahead of the rectangle is the picture's style. Files before version 24 have it
        // read as 6, which the upgrade test checks.
        r.i16(2).rect(0, 0, 10, 10).i16(0).i32(0).i16(0);
        r.str("BILD").i16(0).str("");
        if (version >= 19) r.str("").str("").str("");
        r.str("").str("Bild").i16(1);
        if (version >= 27) r.u8(1);
    }
    // The data after the bands. Its thresholds do not rise from line to line, because later fields
    // were put between earlier ones, so each has to be tested on its own and in this order.
    if (version > 20) r.i16(0);
    if (version >= 20) r.i16(0);
    if (version >= 16) r.str("").str("");
    if (version >= 24) r.str("").str("");
    if (version >= 20) r.str("");
    if (version >= 16) r.str("");
    if (version >= 26) r.str("");
    if (version >= 13) r.i16(-1);
    if (version >= 14) r.i16(-1);
    if (version >= 15) r.i16(-1);
    return r.b;
}

std::vector<std::string> BandNames(TReport& report) {
    std::vector<std::string> names;
    for (int i = 0; i < report.mask->GetCount(); ++i) names.push_back(report.mask->PageAt(i)->name);
    return names;
}

// The files number their bands in stored order, so the names show how the reader moved them. In
// versions 20 and 23 the group bands lie behind the five fixed ones and have to go around the body
// B2: with seven bands B5 goes before it and B6 after; with eight, B5 and B6 go before and B7
// after. In versions 24 and 29 the stored order stays.
TEST(ReportFile, OlderVersionsAreUpgraded) {
    struct Case {
        int version;
        int pages;
        std::vector<std::string> order;
    } cases[] = {
        {20, 7, {"B0", "B1", "B5", "B2", "B6", "B3", "B4"}},
        {23, 8, {"B0", "B1", "B5", "B6", "B2", "B7", "B3", "B4"}},
        {24, 7, {"B0", "B1", "B2", "B3", "B4", "B5", "B6"}},
        {29, 5, {"B0", "B1", "B2", "B3", "B4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        int16_t r = 1;
        auto report = ReadReport(OldReport(c.version, c.pages), r);
        ASSERT_EQ(r, 0);
        EXPECT_EQ(BandNames(*report), c.order);
        // Version 20 has no paper fields, so the fallback values are expected instead of the 5,
        // 1000 and 2 written for later versions.
        const bool old = c.version <= 20;
        EXPECT_EQ(report->paperFormat, old ? 9 : 5);
        EXPECT_EQ(report->pageSize.cx, old ? 2100 : 1000);
        EXPECT_EQ(report->orientation, old ? 1 : 2);
        // OldReport writes grey into every band, yet the version 20 file is expected to come out
        // white.
        EXPECT_EQ(report->mask->PageAt(0)->color, c.version < 21 ? 0xFFFFFFu : 0xC0C0C0u);
        EXPECT_EQ(report->mask->PageAt(0)->ElementAt(0)->style, c.version < 24 ? 6 : 2);
        EXPECT_EQ(report->selection, "NR > 1");
        EXPECT_EQ(report->columns, 2);
    }
}

TEST(ReportFile, DamagedReportsAnswerTheirCodes) {
    // The tag fills bytes 0 to 5 and the version bytes 6 and 7, low byte first. The cases below
    // swap one of these parts and keep the rest, so a single thing is wrong. The version strings
    // need their length of 2, as their second byte is zero.
    const std::string golden = GoldenReport();
    struct Case {
        const char* what;
        std::string bytes;
        int16_t expected;
    } cases[] = {
        {"wrong tag", "WRYNMS" + golden.substr(6), -3},
        {"version 9", golden.substr(0, 6) + std::string("\x09\x00", 2) + golden.substr(8), -4},
        {"version 30", golden.substr(0, 6) + std::string("\x1e\x00", 2) + golden.substr(8), -4},
        {"four bands", OldReport(29, 4), -2},
        {"no tag", "WRY", -2},
    };
    for (const Case& c : cases) {
        int16_t r = 0;
        auto report = ReadReport(c.bytes, r);
        EXPECT_EQ(r, c.expected) << c.what;
    }
    // Cuts the file at every third length, from the empty file on. The answer is -2 for all of
    // them, also when the cut falls inside the tag (n = 3) or just before the version (n = 6), so
    // a short file is told apart from a wrong tag or version.
    for (std::size_t n = 0; n < golden.size(); n += 3) {
        int16_t r = 0;
        auto report = ReadReport(golden.substr(0, n), r);
        EXPECT_EQ(r, -2) << n;
    }
}

// ---- printing ----

class ReportPrinting : public EngineRelationTest {
protected:
    // Appends one record per name, in the order given, which is the order the expected pages show.
    // A failed ASSERT leaves just this helper, and the calling test runs on.
    void Fill(std::initializer_list<const char*> names) {
        TRynDataSource s(relation);
        for (const char* n : names) {
            ASSERT_EQ(s.Append(), 0);
            ASSERT_EQ(RynTableSetStr(s.GetTableHandle(), "NAME", n), 0);
            ASSERT_EQ(s.Post(), 0);
        }
    }
    // Declared ahead of use, which holds its address: members are destroyed in reverse order, so
    // the engine outlives the object that refers to it.
    FieldFormulas formulas;
    UseFormulas use{&formulas};
};

using Page = std::vector<std::string>;

// Page 1 has room for four bands: report header at 100, group header at 200 and two records at 300
// and 400. The group footer no longer fits, so it opens page 2 below the page header, followed by
// the Koeln group. Page 3 takes that group's footer and the report end. The page footer stays at
// 500 however full the page is.
TEST_F(ReportPrinting, GroupsPageHeadersAndFootersOverSeveralPages) {
    Fill({"Bonn A", "Bonn B", "Koeln C"});
    int16_t r = 1;
    auto report = ReadReport(GoldenReport(), r);
    ASSERT_EQ(r, 0);
    TRynReportSource source(relation);
    RecordingSpooler spooler;
    CountingCompiler compiler;
    ASSERT_EQ(report->Print(&source, &compiler, spooler), 0);
    ASSERT_EQ(spooler.pages.size(), 3u);
    EXPECT_EQ(spooler.pages[0], (Page{"Kundenliste@100", "Bonn@200", "Bonn A@300", "*@300",
                                      "Bonn B@400", "*@400", "Fuss@500"}));
    EXPECT_EQ(spooler.pages[1], (Page{"Kopf@100", "Ende Gruppe@200", "Koeln@300", "Koeln C@400",
                                      "*@400", "Fuss@500"}));
    EXPECT_EQ(spooler.pages[2], (Page{"Kopf@100", "Ende Gruppe@200", "Ende@300", "Fuss@500"}));
    EXPECT_EQ(spooler.lastFlags, (std::vector<bool>{false, false, true}));
    // Three pages were printed, and the counter stands one past the last of them.
    EXPECT_EQ(compiler.page, 4);
    // The statistics are reset when a group begins and updated once per record: Bonn has two
    // records, Koeln one.
    EXPECT_EQ(compiler.calls,
              (std::vector<std::string>{"reset 1", "update", "update", "reset 1", "update"}));
}

// Output that cannot be written any more (the client has gone) ends the print at the next
// page instead of making every page for nobody.
TEST_F(ReportPrinting, APrintWhoseOutputFailsStopsAtTheNextPage) {
    Fill({"Bonn A", "Bonn B", "Koeln C"});
    int16_t r = 1;
    auto report = ReadReport(GoldenReport(), r);
    ASSERT_EQ(r, 0);
    // Takes the first page, then fails every write, as the response of a client that left.
    struct GoneAfterTheFirstPage : TMemStream {
        GoneAfterTheFirstPage() : TMemStream(0, 4096) {}
        // The write that completes the first page's footer text still succeeds, and the ones after
        // it are refused with a stream error. The whole output is searched, not just the new
        // piece, so "Fuss" is found even when it is split over two writes.
        void WriteHuge(const void* buf, int32_t n) override {
            if (gone) {
                ++refused;
                Error(stWriteError, stWriteError);
                return;
            }
            TMemStream::WriteHuge(buf, n);
            const std::string text = Contents(*this);
            gone = text.find("Fuss") != std::string::npos;
        }
        bool gone = false;
        int refused = 0;
    } out;
    TRynReportSource source(relation);
    TStreamSpooler spooler("Liste", &out, 2, nullptr);
    EXPECT_EQ(report->Print(&source, nullptr, spooler), -1);
    EXPECT_TRUE(out.gone);
    // The print gave up before a second page was counted. Koeln would have been on page 2, so its
    // absence from the output shows the same.
    EXPECT_EQ(spooler.pageNumber, 1);
    const std::string html = Contents(out);
    EXPECT_EQ(html.find("Koeln"), std::string::npos) << html;
}

// Without records neither the group bands nor the body print, so the report end follows the report
// header directly at 200.
TEST_F(ReportPrinting, NoRecordPrintsHeaderAndFooterOnOnePage) {
    int16_t r = 1;
    auto report = ReadReport(GoldenReport(), r);
    TRynReportSource source(relation);
    RecordingSpooler spooler;
    ASSERT_EQ(report->Print(&source, nullptr, spooler), 0);
    ASSERT_EQ(spooler.pages.size(), 1u);
    EXPECT_EQ(spooler.pages[0], (Page{"Kundenliste@100", "Ende@200", "Fuss@500"}));
}

// In layout 1 the body comes out as a table with one cell per element. The cell widths fit whole
// percents of the band width 1700: 600 gives 35 and 400 gives 23. With a single record the group
// footer still fits at 400, and the report end moves to page 2.
TEST_F(ReportPrinting, ColumnLayoutBodyPrintsAsTables) {
    Fill({"Bonn A"});
    int16_t r = 1;
    auto report = ReadReport(GoldenReport(1), r);
    TRynReportSource source(relation);
    RecordingSpooler spooler;
    ASSERT_EQ(report->Print(&source, nullptr, spooler), 0);
    ASSERT_EQ(spooler.pages.size(), 2u);
    EXPECT_EQ(spooler.pages[0],
              (Page{"Kundenliste@100", "Bonn@200", "table", "cell 35", "Bonn A@300", "cell 23",
                    "*@300", "endtable", "Ende Gruppe@400", "Fuss@500"}));
    EXPECT_EQ(spooler.pages[1], (Page{"Kopf@100", "Ende@200", "Fuss@500"}));
}

TEST_F(ReportPrinting, RefusesReportsItCannotPrint) {
    Fill({"a", "b"});
    TRynReportSource source(relation);
    // fewer than five bands
    TRynReport four(true);
    // The report's own mask is deleted before the pointer is replaced, as otherwise nothing would
    // refer to it any more.
    delete four.mask;
    four.mask = new TRynMask(4, nullptr);
    RecordingSpooler spooler;
    EXPECT_EQ(four.Print(&source, nullptr, spooler), -1);
    EXPECT_TRUE(spooler.pages.empty());
    // a spooler that cannot start a page
    int16_t r = 1;
    auto report = ReadReport(GoldenReport(), r);
    RecordingSpooler failing;
    // Page 1 prints and page 2 cannot start, so one page is left in the log and the print answers
    // -1.
    failing.failAt = 2;
    EXPECT_EQ(report->Print(&source, nullptr, failing), -1);
    EXPECT_EQ(failing.pages.size(), 1u);
    // a band taller than any page would print empty pages for ever
    report->mask->PageAt(3)->height = 5000;
    // The element has to grow along with the band. A tall band can be continued on the next page
    // between its elements, but an element of 5000 fits on no page at all.
    report->mask->PageAt(3)->ElementAt(0)->SetRect(0, 0, 600, 5000);
    RecordingSpooler endless;
    EXPECT_EQ(report->Print(&source, nullptr, endless), -1);
    // Sets a bound instead of an exact count: what matters is that the print ends after a few
    // pages.
    EXPECT_LT(endless.pages.size(), 4u);
}

// A selection or a band's condition that does not compile (a field it names has gone from
// the table) would take every record, the ones it leaves out too: the report prints none.
TEST_F(ReportPrinting, ASelectionOrConditionThatDoesNotCompilePrintsNoRecord) {
    Fill({"Bonn A", "Koeln C"});
    // Lists the records printed, in order, as "Bonn A;Koeln C;". The "@" in the prefix keeps the
    // group header "Bonn@..." from being counted as a record.
    const auto printed = [](const RecordingSpooler& spooler) {
        std::string names;
        for (const Page& page : spooler.pages)
            for (const std::string& line : page)
                if (line.rfind("Bonn A@", 0) == 0 || line.rfind("Koeln C@", 0) == 0)
                    names += line.substr(0, line.find('@')) + ";";
        return names;
    };
    // Empty or blank text means no condition, so both records print. A text that compiles filters,
    // while an unknown field or an unfinished comparison makes the print fail.
    const struct {
        bool band;  // the body band's condition, else the report's selection
        const char* text;
        int result;
        const char* names;
    } cases[] = {{false, "", 0, "Bonn A;Koeln C;"},
                 {false, "   ", 0, "Bonn A;Koeln C;"},
                 {false, "NAME = \"Koeln C\"", 0, "Koeln C;"},
                 {false, "GONE = \"Koeln C\"", -1, ""},
                 {false, "NAME = ", -1, ""},
                 {true, " ", 0, "Bonn A;Koeln C;"},
                 {true, "NAME = \"Koeln C\"", 0, "Koeln C;"},
                 {true, "GONE = \"Koeln C\"", -1, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.band ? "band: " : "selection: ") + c.text);
        int16_t r = 1;
        // Loaded anew for each case, so the condition of one case does not carry over to the next.
        auto report = ReadReport(GoldenReport(), r);
        ASSERT_EQ(r, 0);
        if (c.band)
            report->mask->PageAt(report->FirstBody())->SetCondition(c.text);
        else
            report->SetSelection(c.text);
        TRynReportSource source(relation);
        RecordingSpooler spooler;
        EXPECT_EQ(report->Print(&source, nullptr, spooler), c.result);
        EXPECT_EQ(printed(spooler), c.names);
        // The failure has to show before the first page starts, so not even the headers are
        // printed.
        if (c.result != 0) EXPECT_TRUE(spooler.pages.empty());
    }
}

TEST_F(ReportPrinting, ColumnCountBelowOneReadsAsOne) {
    Fill({"Bonn A"});
    int16_t r = 1;
    auto report = ReadReport(GoldenReport(), r);
    report->columns = 0;
    TRynReportSource source(relation);
    RecordingSpooler spooler;
    ASSERT_EQ(report->Print(&source, nullptr, spooler), 0);
    ASSERT_EQ(spooler.pages.size(), 2u);
    // The third text, after the report header and the group header, at the same place as in a
    // report with one column.
    EXPECT_EQ(spooler.pages[0][2], "Bonn A@300");
    EXPECT_EQ(spooler.pages[1].back(), "Fuss@500");
}

TEST_F(ReportPrinting, TwoColumnsContinueTheBodyBesideItself) {
    Fill({"Bonn A", "Bonn B", "Bonn C", "Bonn D"});
    int16_t r = 1;
    auto report = ReadReport(GoldenReport(), r);
    report->columns = 2;
    report->columnGap.x = 100;
    TRynReportSource source(relation);
    RecordingSpooler spooler;
    ASSERT_EQ(report->Print(&source, nullptr, spooler), 0);
    ASSERT_GE(spooler.pages.size(), 1u);
    // The report header, the group header, Bonn A and Bonn B fill the first column down to the
    // footer at 500. Bonn C then starts at y = 100 on the same page. With one column it would
    // stand on page 2 below the page header, at 200.
    const Page& first = spooler.pages[0];
    // the third record no longer fits the first column: it starts at the top of the second
    EXPECT_NE(std::find(first.begin(), first.end(), "Bonn C@100"), first.end());
}

TEST_F(ReportPrinting, HtmlOutputWithAStyleSixPictureFile) {
    // Hides the fixture's member of the same name, so the relation's folder has to be written as
    // EngineRelationTest::dir below. This one receives the output.
    TempDir dir;
    Fill({"Bonn A"});
    {
        TRynDataSource s(relation);
        ASSERT_EQ(s.MoveTo(mtFirst), 1);
        ASSERT_EQ(s.Edit(), 0);
        TBlob stored;
        TBlob* blob = &stored;
        blob->type = 5;
        // The record refers to a picture file by name instead of carrying the picture's bytes.
        blob->embedded = 0;
        // a picture file referenced from the record, inside the relation's folder
        const std::string gif = (EngineRelationTest::dir / "a.gif").string();
        static const char kGif[] =
            "GIF89a\x01\x00\x01\x00\x00\x00\x00,"
            "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;";
        // The length comes from the array, less its terminator, because the picture contains zero
        // bytes that would end a plain string early.
        WriteFileBytes(gif, std::string(kGif, sizeof kGif - 1));
        blob->fileName = "a.gif";
        s.SetBlob("BILD", blob);
        ASSERT_EQ(s.Post(), 0);
    }
    TRynReport report;
    TMaskPage* body = report.mask->PageAt(2);
    body->SetLayout(0);
    auto* name = new TExpressionElement(body, {0, 0, 600, 40}, "NAME");
    report.mask->InsertElement(2, -1, name);
    auto* picture = new TPictureField(body, 6, {700, 0, 900, 200}, "BILD");
    report.mask->InsertElement(2, -1, picture);
    // A caption with markup in it has to reach the page as text, with its angle brackets escaped.
    auto* script = new TLabelElement(report.mask->PageAt(0), {0, 0, 600, 40}, "<script>x</script>");
    report.mask->InsertElement(0, -1, script);
    TRynReportSource source(relation);
    TMemStream out(0, 4096);
    const std::string outputName = (dir.path / "liste.htm").string();
    TStreamSpooler spooler("Liste", &out, 2, nullptr);
    // The page itself goes into the memory stream. The name tells the spooler where the output
    // belongs, and so where the picture's copy goes.
    spooler.SetOutputName(outputName.c_str());
    ASSERT_EQ(report.Print(&source, nullptr, spooler), 0);
    const std::string html = Contents(out);
    EXPECT_NE(html.find("Bonn A"), std::string::npos) << html;
    EXPECT_NE(html.find("&lt;script&gt;"), std::string::npos) << html;
    EXPECT_EQ(html.find("<script>"), std::string::npos);
    const std::size_t img = html.find("<IMG");
    ASSERT_NE(img, std::string::npos) << html;
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path))
        if (entry.path().extension() == ".GIF" || entry.path().extension() == ".gif") ++files;
    EXPECT_EQ(files, 1);  // the page's copy beside the output
}

}  // namespace

namespace {

// After the two headers the body would start at 300 and does not fit above the footer at 500, so
// it moves to page 2 as a whole. There it has 400 of the 450 it needs: NAME prints at 100, and "*"
// at offset 400 would land on the footer. Page 3 goes on at that offset, so "*" stands at 100, and
// the remaining 50 of the band put the group footer at 150.
TEST_F(ReportPrinting, BodyBandContinuesOnTheNextPageWhereItStopped) {
    Fill({"Bonn A"});
    int16_t r = 1;
    auto report = ReadReport(GoldenReport(), r);
    ASSERT_EQ(r, 0);
    TMaskPage* header = report->mask->PageAt(1);
    // DeleteElement takes the element out of the band and hands it to the caller, who has to
    // delete it. With no element and no height, the page header leaves the continued body the full
    // page.
    delete header->DeleteElement(0);
    header->height = 0;
    TMaskPage* body = report->mask->PageAt(3);
    body->height = 450;
    body->ElementAt(1)->SetRect(0, 400, 400, 440);
    TRynReportSource source(relation);
    RecordingSpooler spooler;
    ASSERT_EQ(report->Print(&source, nullptr, spooler), 0);
    ASSERT_EQ(spooler.pages.size(), 3u);
    EXPECT_EQ(spooler.pages[0], (Page{"Kundenliste@100", "Bonn@200", "Fuss@500"}));
    EXPECT_EQ(spooler.pages[1], (Page{"Bonn A@100", "Fuss@500"}));
    EXPECT_EQ(spooler.pages[2], (Page{"*@100", "Ende Gruppe@150", "Ende@250", "Fuss@500"}));
}

// A note of more lines than a text holds breaks the print off as a failure, and the run is
// undone as after any other end: the next print of the report works.
TEST_F(ReportPrinting, ANoteOfMoreLinesThanATextHoldsFailsThePrintCleanly) {
    Fill({"Bonn A", "Koeln C"});
    // Replaces the note of the first record, Bonn A. The memo goes in as blocks of at most 1000
    // bytes between InitPutMemo and DonePutMemo, and the last block holds the rest. EditConfirm
    // then stores the record.
    const auto setNote = [&](const std::string& note) {
        const TableHdl t = RynTableCreate(relation);
        ASSERT_EQ(RynTableFirst(t), 1);
        ASSERT_EQ(RynTableEdit(t), 0);
        ASSERT_EQ(RynTableInitPutMemo(t, "NOTIZ"), 0);
        for (std::size_t at = 0; at < note.size(); at += 1000) {
            const std::size_t n = std::min<std::size_t>(1000, note.size() - at);
            ASSERT_GE(RynTablePutMemoBlock(note.data() + at, uint16_t(n)), 0);
        }
        ASSERT_GE(RynTableDonePutMemo(t, "NOTIZ"), 0);
        ASSERT_GE(RynTableEditConfirm(t), 0);
        RynTableDelete(t);
    };
    std::string note;
    for (int i = 0; i < 20000; ++i) note += "Zeile " + std::to_string(i) + "\r\n";
    setNote(note);
    int16_t r = 1;
    auto report = ReadReport(GoldenReport(), r);
    ASSERT_EQ(r, 0);
    TMaskPage* body = report->mask->PageAt(3);
    report->mask->InsertElement(3, -1, new TMemoField(body, {0, 50, 1600, 90}, "NOTIZ"));
    TRynReportSource source(relation);
    {
        TMemStream out(0, 4096);
        TStreamSpooler spooler("Liste", &out, 2, nullptr);
        EXPECT_EQ(report->Print(&source, nullptr, spooler), -1);
        // Koeln C comes after the record with the long note, so it must not appear once the print
        // has broken off.
        EXPECT_EQ(Contents(out).find("Koeln C"), std::string::npos);
    }
    // The failed print must take the data source off the mask again, or the second print would
    // begin with state left over from the first.
    EXPECT_EQ(report->mask->source, nullptr);
    setNote("Kurz.\r\n");
    TMemStream out(0, 4096);
    TStreamSpooler spooler("Liste", &out, 2, nullptr);
    EXPECT_EQ(report->Print(&source, nullptr, spooler), 0);
    const std::string html = Contents(out);
    EXPECT_NE(html.find("Kurz."), std::string::npos);
    EXPECT_NE(html.find("Koeln C"), std::string::npos);
}

}  // namespace

namespace {

// A report variable starts with the value of the variable of the same name where the report
// is printed, so a procedure chooses what its report shows.
class ReportVariables : public EngineRelationTest {
protected:
    // The base SetUp runs first, since it prepares the relation that gets its one record here.
    // FieldFormulas would not serve these tests: it knows field names, while the cases below need
    // sums and quoted texts.
    void SetUp() override {
        EngineRelationTest::SetUp();
        TRynDataSource s(relation);
        ASSERT_EQ(s.Append(), 0);
        ASSERT_EQ(RynTableSetStr(s.GetTableHandle(), "NAME", "Bonn A"), 0);
        ASSERT_EQ(s.Post(), 0);
    }
    // The texts printed by a report with the variable `name` of `type`, whose body prints
    // `shown` when `condition` holds, after the variable of that name where it is printed
    // was given `outerValue` (a formula) as one of `outerType` (none: no such variable).
    std::vector<std::string> PrintWith(const char* name, char type, const char* condition,
                                       const char* shown, const char* outerType,
                                       const char* outerValue) {
        TRynReport report;
        report.variables->Insert(new TReportVariable(name, type));
        TMaskPage* body = report.mask->PageAt(2);
        body->SetLayout(0);
        if (condition) body->SetCondition(condition);
        report.mask->InsertElement(2, -1, new TExpressionElement(body, {0, 0, 600, 40}, shown));
        // The outer variable has to live while the report prints, so the section is closed after
        // Print. The checks in between are EXPECTs: ASSERT cannot be used in a function that
        // returns a value, and an early return would leave the section open.
        StartVarSection();
        if (outerType) {
            // The type is the first character of outerType, such as 'R' or 'S'.
            EXPECT_EQ(RynDefineNewVar(name, uint8_t(*outerType)), 0);
            EXPECT_EQ(RynSetVar(name, outerValue), 0) << outerValue;
        }
        TRynReportSource source(relation);
        RecordingSpooler spooler;
        EXPECT_EQ(report.Print(&source, nullptr, spooler), 0);
        EndVarSection();
        std::vector<std::string> texts;
        for (const Page& page : spooler.pages) texts.insert(texts.end(), page.begin(), page.end());
        return texts;
    }
    // Looks for the text as PageRecorder logs it at y = 0, where the body's single element is
    // expected.
    static bool Has(const std::vector<std::string>& texts, const std::string& text) {
        return std::find(texts.begin(), texts.end(), text + "@0") != texts.end();
    }
};

// The body prints NAME under the condition Karte = 2, so "Bonn A" shows whether the report's
// variable took the value 2. For type R, "1+1" is worked out when the outer variable is set. For
// type S the quotes make it a text, which stays "1+1" and does not count as 2.
TEST_F(ReportVariables, TakeTheNumberOfTheVariableOfTheSameName) {
    const struct {
        const char* type;
        const char* value;
        bool printed;
    } cases[] = {
        {"R", "2", true},
        {"R", "1+1", true},
        {"R", "3", false},
        {"S", "\"2\"", true},          // a text that reads as the number
        {"S", "\"1+1\"", false},       // a text is never run as a formula
        {"S", "\"NAME\"", false},
        {nullptr, nullptr, false},     // no such variable: the report's own starts empty
    };
    for (const auto& c : cases) {
        const auto texts = PrintWith("Karte", 'R', "Karte = 2", "NAME", c.type, c.value);
        EXPECT_EQ(Has(texts, "Bonn A"), c.printed) << (c.value ? c.value : "none");
    }
}

// A report variable of type S starts with the text of the variable of the same name: the
// text as it is, quotes and all, never read as a formula.
TEST_F(ReportVariables, TakeTheTextOfTheVariableOfTheSameName) {
    // The values are formulas, so each text carries its own quotes. The second case joins two
    // texts with different quotes, to show that both kinds arrive unchanged.
    const struct {
        const char* value;  // as a formula
        const char* shown;
    } cases[] = {
        {"\"Hallo\"", "Hallo"},
        {"'Er sagt \"ja\"' + \" und 'nein'\"", "Er sagt \"ja\" und 'nein'"},
        {"\"NAME\"", "NAME"},
        {"\"1+1\"", "1+1"},
    };
    for (const auto& c : cases) {
        const auto texts = PrintWith("Gruss", 'S', nullptr, "Gruss", "S", c.value);
        EXPECT_TRUE(Has(texts, c.shown)) << c.value << " " << ::testing::PrintToString(texts);
    }
    // PageRecorder logs no empty text, so neither an empty value nor an absent outer variable may
    // leave an entry.
    EXPECT_FALSE(Has(PrintWith("Gruss", 'S', nullptr, "Gruss", "S", "\"\""), ""));
    EXPECT_FALSE(Has(PrintWith("Gruss", 'S', nullptr, "Gruss", nullptr, nullptr), ""));
}

}  // namespace

}  // namespace kep
