/*
 * Draws through the text, HTML and graphical contexts and checks the exact characters, files or
 * pixels that result. Text and HTML output goes into a memory stream, which is compared whole or
 * searched for fragments; a small tag scanner also checks the nesting of longer pages. Positions
 * are given in device units and turn into columns and lines of a character grid, so many expected
 * strings follow from dividing coordinates by the cell size. Formats, links and moves are mostly
 * recorded first and take effect with the next text, which makes the order of calls part of what
 * is tested.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <set>
#include <vector>

#include "platform/fs/fault_injection.h"
#include "platform/fs/win_error.h"
#include "webext/foundation/graphical_context.h"
#include "webext/foundation/html_context.h"
#include "webext/foundation/picture.h"
#include "webext/foundation/textual_context.h"
#include "webext/foundation/wk_dc.h"
#include "webext/foundation/wk_dib.h"
#include "webext/foundation/tests/test_support.h"

namespace kep {

namespace {

// Gives the page timestamp a fixed value. Years count from 1900 and months from 0, so these fields
// print as 3/5/2024 9:7, without leading zeros.
std::tm FixedClock() {
    std::tm t{};
    t.tm_year = 2024 - 1900;
    t.tm_mon = 2;  // March
    t.tm_mday = 5;
    t.tm_hour = 9;
    t.tm_min = 7;
    return t;
}

// Bundles an HTML context with the stream it writes to. The stream is declared before the context
// because the context receives its address on construction and must be destroyed first. The clock
// is a static member, so it stays fixed after the page is gone.
struct HtmlPage {
    HtmlPage(const char* title = "Bericht", const char* output = "unknown", int page = 0)
        : stream(0, 1024), ctx(title, "", &stream, output, page) {
        THTMLContext::Clock = FixedClock;
    }
    std::string Out() { return Contents(stream); }
    TMemStream stream;
    THTMLContext ctx;
};

// A bare context: the base behaviour of every operation.
class BareContext : public TSgmlContext {
public:
    BareContext() : TSgmlContext("bare") {}
    TSize GetTextExtent(const char*, int) override { return {}; }
    TSize GetTabbedTextExtent(const char*, int, int, const int*) override { return {}; }
    TwkDC* GetDC() override { return nullptr; }
    int selected = 0;
    void SelectFormat(int n) override {
        // Counts the call before handing it on, so a test can tell whether another operation
        // selected a format.
        ++selected;
        TSgmlContext::SelectFormat(n);
    }
};

// What is wrong with the nesting of the tags in `html`, or "" when nothing is: every end tag
// closes the element opened last (void elements aside), no block begins inside PRE and no
// PRE inside a heading.
std::string NestingFault(const std::string& html) {
    // Elements without an end tag; they must not go on the stack, or they would be reported as
    // left open.
    static const std::set<std::string> voids = {"INPUT", "IMG", "BR", "HR", "META"};
    static const std::set<std::string> blocks = {"H1", "H2", "FORM", "TABLE", "TR", "TD", "UL",
                                                 "LI", "P", "DIV", "PRE", "ADDRESS", "BODY"};
    std::vector<std::string> open;
    // Takes each '<' as the start of a tag, which works because the contexts escape that character
    // in text. Attributes are ignored: for "<TD WIDTH" the name ends at the space and is TD.
    for (size_t at = html.find('<'); at != std::string::npos; at = html.find('<', at + 1)) {
        size_t i = at + 1;
        const bool closing = i < html.size() && html[i] == '/';
        if (closing) ++i;
        std::string name;
        while (i < html.size() && std::isalnum(static_cast<unsigned char>(html[i])))
            name += static_cast<char>(std::toupper(static_cast<unsigned char>(html[i++])));
        // The name is empty for the "<!Timestamp" line, which is not an element.
        if (name.empty() || voids.count(name)) continue;
        const auto inside = [&](auto test) {
            return std::any_of(open.begin(), open.end(), test);
        };
        if (closing) {
            // Only the innermost open element may be closed, so "<B><I></B>" is reported as </B>
            // closing I.
            if (open.empty() || open.back() != name)
                return "</" + name + "> closes " + (open.empty() ? "nothing" : open.back());
            open.pop_back();
            continue;
        }
        // Looks through the whole stack, not just its top, so a block is also found when an inline
        // element stands between it and PRE.
        if (blocks.count(name) && inside([](const std::string& e) { return e == "PRE"; }))
            return "<" + name + "> inside PRE";
        // The length of two and the digit keep names such as HTML and HEAD from counting as
        // headings.
        if (name == "PRE" && inside([](const std::string& e) {
                return e.size() == 2 && e[0] == 'H' && std::isdigit(static_cast<unsigned char>(e[1]));
            }))
            return "PRE inside a heading";
        open.push_back(name);
    }
    return open.empty() ? "" : "<" + open.back() + "> left open";
}

}  // namespace

TEST(SgmlContext, BaseBehaviour) {
    BareContext c;
    c.EndPage();
    EXPECT_EQ(c.selected, 0);  // nothing selected: EndPage calls nothing
    c.NewListItem(2);
    EXPECT_EQ(c.listLevel, 2);
    // Asking for a lower level leaves the base context at level 2; closing lists is left to
    // derived contexts.
    c.NewListItem(1);
    EXPECT_EQ(c.listLevel, 2);
    c.StandardFormat();
    EXPECT_EQ(c.requestedFormat, 0);
    // The base has no colours to give back, so the two setters return fixed values, whatever was
    // passed.
    EXPECT_EQ(c.SetBkColor(0x123456), 0x01000000u);
    EXPECT_EQ(c.SetTextColor(0x123456), 0u);
    EXPECT_EQ(c.GetLineHeight(), 20);
    c.SetLink("a", "b");
    // Setting a link only marks it as pending; ending it clears the address again.
    EXPECT_EQ(c.linkPending, 1);
    c.EndLink();
    EXPECT_EQ(c.linkUrl, nullptr);
}

TEST(TextualContext, GridPlacement) {
    struct Case {
        const char* what;
        void (*draw)(TTextualContext&);
        const char* expected;
    };
    // The default cell is 16 units wide and 42 high, so x = 160 means ten spaces and y = 84 means
    // two line breaks.
    const Case cases[] = {
        {"ten spaces then the text",
         [](TTextualContext& c) {
             c.MoveTo(160, 0);
             c.TextOut("x", -1);
         },
         "          x"},
        {"two line breaks",
         [](TTextualContext& c) {
             c.MoveTo(0, 84);
             c.TextOut("x", 1);
         },
         "\r\n\r\nx"},
        {"left of the text starts a new line",
         [](TTextualContext& c) {
             c.MoveTo(160, 0);
             c.TextOut("ab", 2);
             // After "ab" the output stands at column 12. Column 0 can only be reached on a new
             // line, although y has not changed.
             c.MoveTo(0, 0);
             c.TextOut("c", 1);
         },
         "          ab\r\nc"},
        {"less than a cell below stays on the line",
         [](TTextualContext& c) {
             c.TextOut("a", 1);
             // 32 / 16 gives column 2, one space after "a"; 41 is one unit short of a cell, so no
             // line break is written.
             c.MoveTo(32, 41);
             c.TextOut("b", 1);
         },
         "a b"},
        {"smaller cells",
         [](TTextualContext& c) {
             // With cells 8 wide, ten columns take only 80 units.
             c.SetCharCell(8, 20);
             c.MoveTo(80, 0);
             c.TextOut("x", 1);
         },
         "          x"},
        {"right alignment moves left by the text",
         [](TTextualContext& c) {
             // Three characters are 48 units wide, so the text starts at 160 - 48 = 112, which is
             // column 7.
             c.SetTextAlign(2);
             c.MoveTo(160, 0);
             c.TextOut("abc", 3);
         },
         "       abc"},
        {"centred",
         [](TTextualContext& c) {
             // Half the width is 24 units, which puts the start at 136, between columns 8 and 9;
             // the text lands after nine spaces.
             c.SetTextAlign(6);
             c.MoveTo(160, 0);
             c.TextOut("abc", 3);
         },
         "         abc"},
        {"nothing for an empty text",
         [](TTextualContext& c) {
             // The move alone writes nothing: spaces and line breaks come out only together with a
             // text.
             c.MoveTo(160, 84);
             c.TextOut("", -1);
         },
         ""},
    };
    for (const Case& c : cases) {
        // Each case gets its own stream and context, so no position or alignment carries over from
        // the one before.
        TMemStream s(0, 64);
        TTextualContext ctx("t", &s, false);
        c.draw(ctx);
        EXPECT_EQ(Contents(s), c.expected) << c.what;
    }
    TMemStream s(0, 64);
    TTextualContext ctx("t", &s, false);
    ctx.MoveTo(160, 0);
    ctx.TextOut("x", 1);
    // Ten spaces and one character make column 11, and the grid position is 11 * 16 = 176.
    EXPECT_EQ(ctx.column, 11);
    EXPECT_EQ(ctx.gridX, 176);
    // A length of -1 measures up to the terminating zero: 3 * 16 = 48 wide and one cell high.
    const TSize e = ctx.GetTextExtent("abc", -1);
    EXPECT_EQ(e.cx, 48);
    EXPECT_EQ(e.cy, 42);
}

TEST(TextualContext, OemConversionAndLongTexts) {
    TMemStream s(0, 64);
    TTextualContext ctx("t", &s, true);
    // The same letter has code 0x84 in the OEM code page; the true passed above turns the
    // conversion on.
    ctx.TextOut("\xe4", 1);  // a umlaut in Windows-1252
    EXPECT_EQ(Contents(s), "\x84");
    // A text longer than 65535 characters is written whole.
    TMemStream big(0, 1024);
    TTextualContext wide("t", &big, false);
    const std::string text(70000, 'x');
    wide.WriteRaw(text.c_str(), static_cast<int>(text.size()));
    EXPECT_EQ(big.GetSize(), 70000);
    // The column needs more than 16 bits as well; wrapped at 65536 it would be 4464.
    EXPECT_EQ(wide.column, 70000);
}

// Compares a complete page character by character, so a change in spacing, line ends or tag order
// shows up here.
TEST(HtmlContext, GoldenPage) {
    HtmlPage p("Kunden & \"Partner\"");
    THTMLContext& c = p.ctx;
    // Set before the page begins because the BODY tag carries it. The value holds red in its
    // lowest byte, so 0x00FF8040 is written as #4080FF.
    c.SetPageColor(0x00FF8040);
    c.BeginPage();
    c.SetFormat(1);
    c.TextOut("Titel", -1);
    c.SetFormat(7);
    c.MoveTo(0, 84);
    c.TextOut("a<b", -1);
    // Nothing is written yet. The next text opens the tag, with address and anchor joined by '#'.
    c.SetLink("seite.htm", "teil");
    c.TextOut(" Link", -1);
    c.EndLink();
    c.BeginTable(0x0000FF);
    c.BeginRow();
    c.BeginCell(50);
    c.BoldOn();
    c.TextOut("\xc4rger", -1);
    c.BoldOff();
    c.EndCell();
    c.EndRow();
    c.EndTable();
    c.EndPage();
    EXPECT_EQ(p.Out(),
              "<HTML>\r\n<HEAD>\r\n  <META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; "
              "charset=iso-8859-1\">\r\n  <META NAME=\"GENERATOR\" CONTENT=\"Dunmere/2.0 [de] "
              "(Win32) [torvane]\">\r\n"
              "  <TITLE>Kunden &amp; &quot;Partner&quot;</TITLE>\r\n"
              "  <!Timestamp: 3/5/2024 9:7>\r\n"
              "</HEAD>\r\n<BODY BGCOLOR=\"#4080FF\">\r\n"
              "<H1>Titel</H1>\r\n"
              "\r\n\r\na&lt;b\r\n<A HREF=\"seite.htm#teil\"> Link</A>"
              "<TABLE BORDER WIDTH=\"100%\" BGCOLOR=\"#FF0000\" >\r\n<TR>\r\n<TD WIDTH=\"50%\">"
              "<B>&Auml;rger</B></TD>\r\n</TR>\r\n</TABLE>\r\n"
              "\r\n<ADDRESS>\r\n</ADDRESS>\r\n</BODY>\r\n</HTML>\r\n");
}

TEST(HtmlContext, FormatMarkup) {
    struct Case {
        const char* what;
        void (*draw)(THTMLContext&);
        const char* expected;
    };
    // Positive format numbers 1, 2 and 4 give headings of that level, 8 to 10 give lists nested
    // one to three deep, and 0 gives preformatted text. Format 7 gives plain text.
    const Case cases[] = {
        {"list items at every text",
         [](THTMLContext& c) {
             // A list format starts a new item for each text, while the heading in the next case
             // is opened once and holds both texts.
             c.SetFormat(8);
             c.TextOut("a", 1);
             c.TextOut("b", 1);
         },
         "\r\n<UL>\r\n<LI>a\r\n<LI>\r\nb"},
        {"one heading for two texts",
         [](THTMLContext& c) {
             c.SetFormat(1);
             c.TextOut("a", 1);
             c.TextOut("b", 1);
         },
         "<H1>a\r\nb"},
        {"level 2 back to level 1",
         [](THTMLContext& c) {
             // Going from depth 2 to depth 1 closes one UL and then begins an item in the list
             // that remains.
             c.SetFormat(9);
             c.TextOut("a", 1);
             c.SetFormat(8);
             c.TextOut("b", 1);
         },
         "\r\n<UL>\r\n<UL>\r\n<LI>a\r\n</UL>\r\n<LI>\r\nb"},
        {"leaving lists closes them down to none",
         [](THTMLContext& c) {
             c.SetFormat(9);
             c.TextOut("a", 1);
             // Format 12 is not a list format, so both levels are closed before the text.
             c.SetFormat(12);
             c.TextOut("b", 1);
         },
         "\r\n<UL>\r\n<UL>\r\n<LI>a\r\n</UL>\r\n</UL>\r\nb"},
        {"heading 4 and list level 3 open and close",
         [](THTMLContext& c) {
             c.SetFormat(4);
             c.TextOut("a", 1);
             // Depth 3 opens three lists at once, after the heading has been closed; clearing the
             // format with -1 closes all three again.
             c.SetFormat(10);
             c.TextOut("b", 1);
             c.SetFormat(-1);
             c.TextOut("c", 1);
         },
         "<H4>a</H4>\r\n\r\n<UL>\r\n<UL>\r\n<UL>\r\n<LI>\r\nb\r\n</UL>\r\n</UL>\r\n</UL>\r\nc"},
        {"preformatted",
         [](THTMLContext& c) {
             c.SetFormat(0);
             c.TextOut("a", 1);
             c.SetFormat(7);
             c.TextOut("b", 1);
         },
         "\r\n<PRE>\r\na\r\n</PRE>\r\n\r\nb"},
        {"a heading after text starts a line",
         [](THTMLContext& c) {
             c.TextOut("a", 1);
             c.SetFormat(2);
             c.TextOut("b", 1);
         },
         "a\r\n<H2>\r\nb"},
        {"a link ended before its text is dropped",
         [](THTMLContext& c) {
             // Link and anchor tags wait for a text. Ending them before one arrives must leave no
             // trace, or an empty element would be written.
             c.SetLink("x.htm", nullptr);
             c.EndLink();
             c.SetAnchor("n");
             c.EndAnchor();
             c.TextOut("a", 1);
         },
         "a"},
        {"anchor and link targets are escaped",
         [](THTMLContext& c) {
             // The link tag comes out before the anchor tag although the anchor was set first.
             // Quotes, ampersands and angle brackets in both targets are escaped so that they
             // cannot end the attribute.
             c.SetAnchor("a\"b");
             c.SetLink("x.htm?a=1&b=\">", nullptr);
             c.TextOut("t", 1);
             c.EndLink();
             c.EndAnchor();
         },
         "<A HREF=\"x.htm?a=1&amp;b=&quot;&gt;\"><A NAME=\"a&quot;b\">t</A></A>"},
        {"no text, no pending link tag",
         [](THTMLContext& c) {
             c.SetLink("x.htm", nullptr);
             // An empty text must not release the pending tag, whether its length is given as 0 or
             // as -1.
             c.TextOut("", 0);
             c.TextOut("", -1);
         },
         ""},
        {"raw tags and lines stay raw",
         [](THTMLContext& c) {
             // These two calls take ready-made markup: the first adds the angle brackets, the
             // second a line end, and neither escapes.
             c.WriteTag("HR");
             c.WriteLine("<b>&</b>");
         },
         "<HR><b>&</b>\r\n"},
        {"form fields are escaped",
         [](THTMLContext& c) {
             c.BeginForm("/cgi?a=1&b=2");
             // The width is given in device units and becomes characters, 160 / 16 = 10; the
             // maximum length is written as it is.
             c.TextInput("n\"", 160, 20);
             c.CheckBox("c", "v<");
             c.BeginSelect("s", 1, true);
             c.AddOption("<x>");
             c.EndSelect();
             c.SubmitButton("Los & weg");
             c.EndForm();
         },
         "\r\n<FORM METHOD = \"POST\" ACTION = \"/cgi?a=1&amp;b=2\">"
         "<INPUT TYPE = \"TEXT\" NAME = \"n&quot;\" SIZE = \"10\" MAXLENGTH = \"20\">\r\n"
         "<INPUT TYPE = \"CHECKBOX\" NAME = \"c\" VALUE = \"v&lt;\">\r\n"
         "<SELECT NAME = \"s\" SIZE = \"1\" MULTIPLE><OPTION> &lt;x&gt;</SELECT>\r\n\r\n"
         "<INPUT TYPE = \"SUBMIT\" VALUE = \"Los &amp; weg\"></FORM>\r\n"},
    };
    for (const Case& c : cases) {
        // No BeginPage is called, so the output holds the fragment alone, without head or body.
        HtmlPage p;
        c.draw(p.ctx);
        EXPECT_EQ(p.Out(), c.expected) << c.what;
    }
    HtmlPage p;
    p.ctx.TextOut("a<b", -1);
    // The column counts characters as the reader sees them: "a<b" is 3, although its escaped form
    // takes six.
    EXPECT_EQ(p.ctx.column, 3);
}

// Preformatted text and written block tags: the card of a record as a report lays it out
// with tags of its own (a heading, a form, inputs beside their labels, a link).
TEST(HtmlContext, BlocksCloseAndReopenPreformattedText) {
    HtmlPage p;
    THTMLContext& c = p.ctx;
    const auto at = [&](int x, int y) { c.MoveTo(x, y); };
    // as mask elements draw: each text with its format, tags with none asked for
    const auto text = [&](int x, int y, const char* t) {
        // Clearing the format after each text leaves the tags that follow without one, so the
        // context itself has to decide when the preformatted block must close and reopen.
        c.SetFormat(0);
        c.MoveTo(x, y);
        c.TextOut(t, -1);
        c.ClearFormat();
    };
    c.BeginPage();
    at(0, 0), c.WriteTag("H1");
    // Preformatted text is asked for inside a heading, where it may not stand, so only the offset
    // remains: 30 / 16 gives one space.
    text(30, 0, "Name");
    at(1300, 0), c.WriteTag("/H1");
    at(0, 60), c.WriteTag("FORM METHOD=\"POST\"");
    at(30, 60), c.WriteTag("INPUT TYPE=\"hidden\"");
    text(0, 120, "Name");
    // 400 / 16 is column 25, so the input stands there behind labels of different length: 21
    // spaces after "Name", 19 after "Umsatz".
    at(400, 120), c.WriteTag("INPUT NAME=\"NAME\"");
    text(0, 180, "Umsatz");
    at(400, 180), c.WriteTag("INPUT NAME=\"UMSATZ\"");
    // The tag is written in lower case, and the paragraph must still be recognised for the block
    // to close before it.
    at(0, 240), c.WriteTag("p");
    text(30, 240, "Hinweis");
    at(0, 300), c.WriteTag("/p");
    at(0, 800), c.WriteTag("INPUT TYPE=\"submit\"");
    at(30, 800), c.WriteTag("/FORM");
    // Unlike the block tags, a link may stand inside PRE, so it does not close the block.
    at(0, 900), c.WriteTag("A HREF=\"?\"");
    text(30, 900, "Alle Kunden");
    at(420, 900), c.WriteTag("/A");
    c.EndPage();
    const std::string out = p.Out();
    EXPECT_EQ(NestingFault(out), "") << out;
    // the heading holds its text without a preformatted block; labels and inputs stand on
    // lines of their own inside the form's preformatted block, each input at its place on
    // the grid; text inside a written paragraph takes no preformatted block
    EXPECT_NE(out.find("<H1> Name</H1>\r\n<FORM METHOD=\"POST\">\r\n<PRE>\r\n"
                       " <INPUT TYPE=\"hidden\">\r\n"
                       "Name                     <INPUT NAME=\"NAME\">\r\n"
                       "Umsatz                   <INPUT NAME=\"UMSATZ\">\r\n</PRE>\r\n\r\n"
                       "<p> Hinweis</p>\r\n<PRE>\r\n"),
              std::string::npos)
        << out;
    // the link opens inside the preformatted block and ends with its text
    EXPECT_NE(out.find("</FORM>\r\n<PRE>\r\n\r\n\r\n<A HREF=\"?\"> Alle Kunden</A>\r\n</PRE>"),
              std::string::npos)
        << out;
}

// A note of two paragraphs, as a memo field draws it, wherever a report puts it: a paragraph
// opens only where one may stand, elsewhere the break ends the line.
TEST(HtmlContext, AParagraphBreakOpensNoParagraphInsideTextBlocks) {
    // Draws the two paragraphs in the given format. It captures nothing and is passed to the cases
    // as an argument, because they are plain function pointers and cannot capture it themselves.
    const auto note = [](THTMLContext& c, int format) {
        c.SetFormat(format);
        c.MoveTo(400, 420), c.TextOut("Stammkundin.", -1);
        c.NewParagraph();
        c.MoveTo(400, 504), c.TextOut("Bestellt im Fr\xfchjahr.", -1);
        c.ClearFormat();
    };
    const struct {
        const char* what;
        void (*draw)(THTMLContext&, decltype(note)&);
        const char* expected;
    } cases[] = {
        {"preformatted: the break ends the line",
         [](THTMLContext& c, decltype(note)& n) {
             c.WriteTag("FORM");
             n(c, 0);
             c.WriteTag("/FORM");
         },
         "Stammkundin.\r\n\r\n\r\n                         Bestellt im Fr&uuml;hjahr."},
        {"inside a written paragraph: a line break",
         [](THTMLContext& c, decltype(note)& n) {
             // A paragraph cannot contain another one, so the break becomes BR instead of a second
             // P.
             c.WriteTag("P");
             n(c, 0);
             c.WriteTag("/P");
         },
         "Stammkundin.<BR>\r\n"},
        {"inside a heading: a line break",
         [](THTMLContext& c, decltype(note)& n) { n(c, 1); },
         "Stammkundin.<BR>\r\n"},
        {"plain text: a paragraph (its end tag left to the browser)",
         [](THTMLContext& c, decltype(note)& n) { n(c, 7); },
         "Stammkundin.<P>\r\n"},
    };
    for (const auto& c : cases) {
        HtmlPage p;
        p.ctx.BeginPage();
        c.draw(p.ctx, note);
        p.ctx.EndPage();
        const std::string out = p.Out();
        // The last case leaves its P open on purpose, which the scanner would report. It is
        // singled out by its index, so this line must change when cases are added or reordered;
        // the loop iterates by reference to keep the addresses comparable.
        if (&c != &cases[3]) {
            EXPECT_EQ(NestingFault(out), "") << c.what << "\n" << out;
        }
        EXPECT_NE(out.find(c.expected), std::string::npos) << c.what << "\n" << out;
    }
}

// A report's bands: text, a heading written as tags, a band laid out as table cells with a
// text of two lines, then text again.
TEST(HtmlContext, TablesAndHeadingsCloseTheTextFormatsAround) {
    HtmlPage p;
    THTMLContext& c = p.ctx;
    c.BeginPage();
    // The format stays set for the bands that follow. The heading tag, each table cell and the
    // table's end therefore meet an active preformatted format and have to close or reopen its
    // block.
    c.SetFormat(0);
    c.MoveTo(50, 50), c.TextOut("Kundenliste", -1);
    c.MoveTo(50, 100), c.WriteTag("H2");
    c.MoveTo(50, 110), c.TextOut("Berlin", -1);
    c.MoveTo(1350, 100), c.WriteTag("/H2");
    c.BeginTable(0xFFFFFF);
    c.BeginRow();
    c.BeginCell(28);
    // On the page grid x = 90 would be column 5, but inside a cell the first text sets the origin
    // and no spaces are written.
    c.MoveTo(90, 200), c.TextOut("Anna Bauer", -1);
    c.EndCell();
    c.BeginCell(34);
    c.MoveTo(920, 200), c.TextOut("Zeile eins", -1);
    // 42 units further down is exactly one cell, hence one line break; the equal x keeps the
    // second line at the cell's left edge.
    c.MoveTo(920, 242), c.TextOut("Zeile zwei", -1);
    c.EndCell();
    c.EndRow();
    c.EndTable();
    c.MoveTo(50, 450), c.TextOut("-", -1);
    c.SetFormat(1);
    c.MoveTo(50, 500), c.TextOut("Summe", -1);
    // The heading is still open at this point, and beginning a table has to end it first.
    c.BeginTable(0xFFFFFF);
    c.EndTable();
    c.EndPage();
    const std::string out = p.Out();
    EXPECT_EQ(NestingFault(out), "") << out;
    EXPECT_NE(out.find("<TD WIDTH=\"28%\">\r\n<PRE>\r\nAnna Bauer\r\n</PRE>\r\n</TD>"),
              std::string::npos)
        << out;
    // the cell's grid begins at its first text: the second line under the first
    EXPECT_NE(out.find("<PRE>\r\nZeile eins\r\nZeile zwei\r\n</PRE>\r\n</TD>"), std::string::npos)
        << out;
    EXPECT_NE(out.find("Summe</H1>\r\n<TABLE"), std::string::npos) << out;
}

TEST(HtmlContext, LongTitleIsCutWithinItsLine) {
    const std::string title(300, 'T');
    HtmlPage p(title.c_str());
    p.ctx.BeginPage();
    const std::string out = p.Out();
    const auto at = out.find("  <TITLE>");
    const auto end = out.find("</TITLE>\r\n", at);
    // Stops the test here when the end tag is not found, since the sum below would be meaningless
    // with npos.
    ASSERT_NE(end, std::string::npos);
    // The 10 is the length of the end tag and its line break. With the 9 characters of the opening
    // part, 236 of the 300 letters remain.
    EXPECT_EQ(end + 10 - at, 255u);
}

// A picture the page writes over one of an earlier run goes through the file replacement:
// a full disk at its write leaves the earlier picture whole, and the tag is written all the
// same.
TEST(HtmlContext, APictureThatCannotBeWrittenLeavesTheEarlierOneWhole) {
    TempDir dir;
    const std::string output = (dir.path / "REPORT.HTM").string();
    // The name the page will choose itself: the output's first three letters, the page number 03
    // and the picture number 01.
    WriteFileBytes(dir.path / "REP0301.GIF", "GIF89a-earlier");
    const platform::fs::FaultScope faults;
    platform::fs::injectFault(platform::fs::FsOp::Write, platform::fs::kErrorDiskFull, 1, "REP0301");
    HtmlPage p("t", output.c_str(), 3);
    std::unique_ptr<TMemStream> gif(StreamOf("GIF89a-bytes"));
    p.ctx.DrawPictureStream({0, 0, 160, 84}, 0, 5, *gif, nullptr);
    EXPECT_EQ(ReadFileBytes(dir.path / "REP0301.GIF"), "GIF89a-earlier");
    EXPECT_NE(p.Out().find("SRC=\"REP0301.GIF\""), std::string::npos);
    // One entry means that the failed write left no partial or temporary file behind. The page
    // itself goes to the memory stream and adds none.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path),
                            std::filesystem::directory_iterator{}),
              1);
}

TEST(HtmlContext, PicturesAreWrittenBesideTheOutput) {
    TempDir dir;
    const std::string output = (dir.path / "REPORT.HTM").string();
    HtmlPage p("t", output.c_str(), 3);
    std::unique_ptr<TMemStream> gif(StreamOf("GIF89a-bytes"));
    p.ctx.DrawPictureStream({0, 0, 160, 84}, 0, 5, *gif, nullptr);
    // Draws the same stream a second time. The picture number goes up to 02, and the given text
    // replaces the file name as ALT, with its quotes escaped.
    p.ctx.DrawPictureStream({0, 0, 160, 84}, 0, 5, *gif, "Bild \"2\"");
    EXPECT_EQ(ReadFileBytes(dir.path / "REP0301.GIF"), "GIF89a-bytes");
    EXPECT_NE(p.Out().find("<IMG ALIGN=TOP SRC=\"REP0301.GIF\" ALT=\"REP0301.GIF\">"),
              std::string::npos);
    EXPECT_NE(p.Out().find("SRC=\"REP0302.GIF\" ALT=\"Bild &quot;2&quot;\">"), std::string::npos);
    // A server path is copied beside the page; the page names the copy only.
    const auto source = dir.path / "src" / "A.BMP";
    std::filesystem::create_directories(source.parent_path());
    WriteFileBytes(source, "BMbytes");
    HtmlPage q("t", output.c_str(), 4);
    // The copy gets a name by page and number, but without a given text ALT shows the source's own
    // name, not its path.
    q.ctx.DrawPictureFile({0, 0, 16, 42}, 0, source.string().c_str(), nullptr);
    EXPECT_EQ(ReadFileBytes(dir.path / "REP0401.BMP"), "BMbytes");
    EXPECT_NE(q.Out().find("SRC=\"REP0401.BMP\" ALT=\"A.BMP\""), std::string::npos);
    EXPECT_EQ(q.Out().find(dir.path.string()), std::string::npos);
    // A bitmap in memory is written beside the page as well.
    TwkDib dib(int16_t(-3));
    dib.status = 1;
    q.ctx.DrawDib({0, 0, 16, 42}, 0, dib, "Punkt");
    EXPECT_EQ(ReadFileBytes(dir.path / "REP0402.BMP").substr(0, 2), "BM");
    EXPECT_NE(q.Out().find("SRC=\"REP0402.BMP\" ALT=\"Punkt\""), std::string::npos);
    // From the hundredth picture on: no file, the alternative text only.
    HtmlPage r("t", output.c_str(), 5);
    // The next picture gets number 99, the last one that fits the two digits of the file name; the
    // one after it gets no file.
    r.ctx.pictureCount = 98;
    r.ctx.DrawPictureStream({0, 0, 16, 42}, 0, 1, *gif, "letztes");
    r.ctx.DrawPictureStream({0, 0, 16, 42}, 0, 1, *gif, "zuviel");
    // The extension follows the type passed to the call, not the bytes: type 1 gives BMP here,
    // type 5 gave GIF above.
    EXPECT_TRUE(std::filesystem::exists(dir.path / "REP0599.BMP"));
    EXPECT_NE(r.Out().find("<IMG ALIGN=TOP ALT=\"zuviel\">"), std::string::npos);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path),
                            std::filesystem::directory_iterator{}),
              6);  // two GIFs, the copy, the bitmap, the 99th picture and the source folder
}

TEST(GraphicalContext, FormatsFontsAndMeasuring) {
    auto dc = TDC::createMemory(400, 200);
    // One memory device serves as both output and attribute half. It is declared before the
    // context, so it is still there when the context is destroyed.
    auto* pair = new TwkDC(dc.get(), dc.get());
    TGraphicalContext ctx("g", pair);
    // No formats: no fonts, and a format number is only recorded.
    ctx.BeginPage();
    EXPECT_EQ(ctx.fonts.GetCount(), 0);
    ctx.SelectFormat(3);
    EXPECT_EQ(ctx.activeFormat, 3);
    // An empty text has no width but still has a line height, which callers can use for spacing.
    EXPECT_EQ(ctx.GetTabbedTextExtent("", 0, 0, nullptr).cx, 0);
    EXPECT_GT(ctx.GetTabbedTextExtent("", 0, 0, nullptr).cy, 0);
    ctx.EndPage();
    // Two formats of one number: the first wins.
    TwkFont big, small;
    // As in GDI, a negative height gives the em size rather than the cell height, so the measured
    // line is taller than 40.
    big.logFont.lfHeight = -40;
    big.color = 0x0000FF;
    small.logFont.lfHeight = -10;
    ctx.AddFormat(new TFormat(1, "gross", big));
    ctx.AddFormat(new TFormat(1, "klein", small));
    // Fonts are made when the page begins, so the formats have to be added before. Both get a
    // font, although only the first is found under number 1.
    ctx.BeginPage();
    EXPECT_EQ(ctx.fonts.GetCount(), 2);
    ctx.SetFormat(1);
    const TSize e = ctx.GetTextExtent("Hallo", -1);
    EXPECT_EQ(ctx.GetTextColor(), 0x0000FFu);
    EXPECT_NEAR(e.cy, 45, 1);  // a 40-unit em of Liberation Sans is 45 units high
    ctx.MoveTo(10, 10);
    EXPECT_FALSE(ctx.TextOut("Hallo", -1));
    bool red = false;
    // Searches the area of the text for a single pixel in the format's colour, which proves the
    // drawing without depending on the glyph shapes.
    for (int y = 10; y < 60; ++y)
        for (int x = 10; x < 110; ++x) red |= dc->pixel(x, y) == 0x0000FFu;
    EXPECT_TRUE(red);
    ctx.Rectangle(200, 100, 220, 120);
    // Drawing the rectangle moves the current x to its right edge; the pixel checked next lies on
    // its black left border.
    EXPECT_EQ(ctx.x, 220);
    EXPECT_EQ(dc->pixel(200, 110), 0u);
    ctx.EndPage();
}

TEST(DevicePairs, StateChangesReachBothOnce) {
    auto out = TDC::createMemory(50, 50), attr = TDC::createMemory(50, 50);
    TwkDC pair(out.get(), attr.get());
    // The setter returns the previous colour, and the change must be seen in both devices.
    EXPECT_EQ(pair.SetTextColor(0x112233), 0u);
    EXPECT_EQ(out->textColor(), 0x112233u);
    EXPECT_EQ(attr->textColor(), 0x112233u);
    // In GDI this mode lets window and viewport extents be chosen freely, so it is set before
    // them.
    pair.SetMapMode(8);
    pair.SetWindowExt(10, 10);
    pair.SetViewportExt(50, 50);
    EXPECT_EQ(out->windowExt().cx, 10);
    EXPECT_EQ(attr->viewportExt().cx, 50);
    TFont font(LOGFONT{});
    font.spec.face = "Courier New";
    pair.SelectFont(font);
    EXPECT_EQ(out->font().face, "Courier New");
    pair.RestoreFont();
    EXPECT_EQ(attr->font().face, "");
    // One context in both halves: every change lands once (a second restore would undo it).
    TwkWindowDC window(nullptr, 20, 20);
    TDC& one = *window.GetOutputDC();
    EXPECT_EQ(window.GetAttributeDC(), &one);
    window.SelectFont(font);
    // The second selection must not overwrite the font remembered by the first; otherwise the
    // single restore would bring back Courier New instead of the initial empty face.
    window.SelectFont(font);
    window.RestoreFont();
    EXPECT_EQ(one.font().face, "");
    window.SetTextAlign(6);
    EXPECT_EQ(one.textAlign(), 6u);
    TRect clip{0, 0, 5, 5};
    window.SelectClipRgn(&clip);
    window.SelectBrush(TBrush(0));
    // The rectangle is far larger than the clip region: (3, 3) lies inside the 5 by 5 clip and
    // turns black, (8, 8) lies outside and stays white.
    one.rectangle(0, 0, 20, 20);
    EXPECT_EQ(one.pixel(3, 3), 0u);
    EXPECT_EQ(one.pixel(8, 8), 0xFFFFFFu);
}

}  // namespace kep
