/*
 * Drives the line-based text class through insertion, wrapping, searching, drawing, streaming and
 * printing. A textual context with fixed character sizes makes wrap positions and line bottoms
 * predictable, and a graphical context repeats the wrap check with real font widths. Positions are
 * written as column, then line, both from zero. Drawing and printing work page by page: the caller
 * keeps a character position or page number and goes on until the text reports its end.
 */
#include <gtest/gtest.h>

#include <memory>

#include "webext/foundation/formatted_text.h"
#include "webext/foundation/graphical_context.h"
#include "webext/foundation/tests/test_support.h"
#include "webext/foundation/textual_context.h"

namespace kep {

namespace {

// Measures like a text page: 16 units per character, 42 per line.
struct Measure {
    // The stream is declared before the context that holds its address, so it is built first and
    // destroyed last.
    TMemStream out{0, 256};
    TTextualContext ctx{"m", &out, false};
};

// Appends at the end of the last line; equal from and to mean that nothing is replaced. InsertText
// writes into the buffer it is given, so the text is copied first, and the size passed on counts
// the end zero.
void Insert(TFormattedText& t, TSgmlContext& c, const std::string& text, int width) {
    const int last = t.LineCount() - 1;
    TTextPos from{t.Line(last)->Length(), last}, to = from, caret, end;
    std::string buffer = text;
    buffer.push_back('\0');
    t.InsertText(c, from, to, buffer.data(), int(buffer.size()), width, caret, end);
}

std::vector<std::string> Lines(const TFormattedText& t) {
    std::vector<std::string> out;
    for (int i = 0; i < t.LineCount(); ++i) out.push_back(t.Line(i)->text);
    return out;
}

}  // namespace

TEST(FormattedText, NewTextAndLineList) {
    TFormattedText t;
    EXPECT_EQ(t.LineCount(), 1);
    EXPECT_EQ(t.LineHeight(0), 40);
    EXPECT_EQ(t.GetLength(), 0);
    t.InsertLine(-1, new TFormattedLine("ab", -1, 10));
    t.InsertLine(0, new TFormattedLine("x", -1, 5));
    // Bottoms are running sums of the line heights: 40 for the first empty line plus 10 and 5
    // gives 55. Deleting the line of height 5 must move the later ones up, which leaves 50.
    EXPECT_EQ(t.Line(2)->bottom, 55);
    t.DeleteLine(0);
    EXPECT_EQ(t.Line(1)->bottom, 50);
    TFormattedText chopped("abcdefg", 3);
    EXPECT_EQ(Lines(chopped), (std::vector<std::string>{"abc", "def", "g", ""}));
}

TEST(FormattedText, InsertWithoutAndWithWrap) {
    Measure m;
    TFormattedText t;
    Insert(t, m.ctx, "a", 1000);
    Insert(t, m.ctx, "\r\n", 1000);
    Insert(t, m.ctx, "b", 1000);
    EXPECT_EQ(Lines(t), (std::vector<std::string>{"a\r\n", "b"}));
    EXPECT_EQ(t.Line(1)->bottom, 84);

    // Ten characters of 16 units: short words break at word starts.
    TFormattedText w;
    w.wrap = 1;
    Insert(w, m.ctx, "ab cd ef gh ij kl mn op q", 160);
    for (int i = 0; i + 1 < w.LineCount(); ++i) {
        EXPECT_LE(w.Line(i)->Length(), 10) << i;
        EXPECT_NE(w.Line(i + 1)->text[0], ' ') << i;
    }
    EXPECT_EQ(w.Text(), "ab cd ef gh ij kl mn op q");
    // One long word breaks at the width.
    TFormattedText one;
    one.wrap = 1;
    Insert(one, m.ctx, std::string(25, 'x'), 160);
    // Ten characters take 160 units, which is the full width and already too much, so a line
    // without a word start to break at stops at nine: 9 + 9 + 7 = 25.
    EXPECT_EQ(Lines(one), (std::vector<std::string>{std::string(9, 'x'), std::string(9, 'x'),
                                                    std::string(7, 'x')}));
}

TEST(FormattedText, FindWordsAndDelete) {
    Measure m;
    TFormattedText t;
    Insert(t, m.ctx, "xxAB\r\nzza\r\nbcd", 1000);
    TTextPos pos{0, 0};
    // The first flag ignores case, so "ab" is found as "AB" at column 2. The second flag, used
    // further down, searches backwards from the position.
    EXPECT_TRUE(t.Find("ab", pos, true, false));
    EXPECT_EQ(pos, (TTextPos{2, 0}));
    pos = {0, 0};
    EXPECT_FALSE(t.Find("ab", pos, false, false));
    pos = {0, 1};
    EXPECT_FALSE(t.Find("ab", pos, true, false));  // "a" and "b" on two lines
    pos = {3, 2};
    EXPECT_TRUE(t.Find("zz", pos, false, true));
    EXPECT_EQ(pos, (TTextPos{0, 1}));
    char word[32];
    EXPECT_EQ(t.GetWordAt({1, 2}, word, 31), 3);
    EXPECT_STREQ(word, "bcd");
    // The character at the second position is deleted too: columns 1 and 2 of "xxAB" go and "xB"
    // stays. InsertText differs, as it replaces up to but not including its second position.
    t.DeleteText({1, 0}, {2, 0});
    EXPECT_EQ(t.Line(0)->text, "xB\r\n");
    // The given prefix is put in front of the part that moves to the new line.
    t.BreakLine({1, 0}, "--");
    EXPECT_EQ(t.Line(1)->text, "--B\r\n");
}

TEST(FormattedText, DrawContinuesOverPages) {
    Measure m;
    TFormattedText t;
    for (int i = 0; i < 5; ++i) Insert(t, m.ctx, "Zeile " + std::to_string(i) + "\r\n", 1000);
    int charPos = 0;
    std::string pages;
    int rounds = 0;
    while (charPos != -1 && rounds++ < 10) {
        TMemStream out(0, 256);
        TTextualContext page("p", &out, false);
        TRect r{0, 0, 1000, 100};  // two lines of 42
        // Draw takes the start from charPos and moves it to the first character not yet drawn, or
        // to -1 at the end. Two lines of 42 fit into 100, so five lines need three rounds, and the
        // rectangle shrinks to the 84 units used. The limit of ten rounds keeps the loop finite if
        // the position stops moving.
        t.Draw(page, r, charPos, 0);
        pages += Contents(out) + "|";
        if (charPos != -1) {
            EXPECT_EQ(r.bottom, 84);
        }
    }
    EXPECT_EQ(rounds, 3);
    EXPECT_EQ(pages, "Zeile 0\r\nZeile 1|Zeile 2\r\nZeile 3|Zeile 4|");
    int beyond = 10000;  // past the text: nothing left to draw
    TRect all{0, 0, 1000, 1000};
    EXPECT_EQ(t.Draw(m.ctx, all, beyond, 0), 0);
    EXPECT_EQ(beyond, -1);
    TFormattedText empty;
    int pos = 0;
    TRect r{0, 0, 10, 10};
    EXPECT_EQ(empty.Draw(m.ctx, r, pos, 0), 0);
    EXPECT_EQ(pos, -1);
}

TEST(FormattedText, FormatRewrapsAndLongPieces) {
    Measure m;
    TFormattedText t;
    t.wrap = 1;
    // A paragraph far longer than any buffer: it is wrapped whole, nothing hangs.
    std::string word = "wort ";
    std::string para;
    while (para.size() < 5000) para += word;
    t.AddLine(para.c_str(), -1);
    t.Format(m.ctx, 160, true);
    // 5000 characters at no more than 10 to a line need at least 500 lines, so 400 leaves some
    // margin.
    EXPECT_GT(t.LineCount(), 400);
    for (int i = 0; i < t.LineCount(); ++i) EXPECT_LE(t.Line(i)->Length(), 10);
    EXPECT_EQ(t.Text().size(), para.size());
    // Through a graphical context: lines fit the width in real font units.
    auto dc = TDC::createMemory(800, 600);
    TGraphicalContext g("g", dc.get());
    TFormattedText gt;
    gt.wrap = 1;
    gt.AddLine("Der schnelle braune Fuchs springt \xfc" "ber den faulen Hund.", -1);
    gt.Format(g, 120, true);
    ASSERT_GT(gt.LineCount(), 1);
    for (int i = 0; i < gt.LineCount(); ++i) {
        std::string line = gt.Line(i)->text;
        while (!line.empty() && line.back() == ' ') line.pop_back();
        // Blanks at a line end may hang over the width, so they are removed before measuring.
        EXPECT_LT(g.GetTextExtent(line.c_str(), -1).cx, 120) << line;
    }
}

TEST(FormattedText, Streams) {
    Measure m;
    TFormattedText t;
    Insert(t, m.ctx, "eins\r\nzwei \xe4", 1000);
    TMemStream s(0, 64);
    t.StreamWrite(s);
    // The stored form starts with a four-byte length, low byte first, which is skipped here.
    EXPECT_EQ(Contents(s).substr(4), "eins\r\nzwei \xe4");
    s.Seek(0);
    TFormattedText back;
    back.StreamRead(s);
    // Lines that are read come after the empty line a new text starts with.
    EXPECT_EQ(back.Line(0)->text, "");
    EXPECT_EQ(back.Text(), t.Text());

    TMemStream oem(0, 64);
    t.WriteText(oem, true);
    EXPECT_EQ(Contents(oem), "eins\r\nzwei \x84");
    oem.Seek(0);
    TFormattedText read;
    read.ReadText(oem, true);
    EXPECT_EQ(read.Text(), t.Text());

    // A long text is read in pieces that keep CR LF together.
    std::string longText = std::string(254, 'a') + "\r\n" + std::string(10, 'b');
    // The CR is character 255 and the LF character 256, so a piece ending after 255 characters
    // would split the pair.
    std::unique_ptr<TMemStream> in(StreamOf(longText));
    TFormattedText pieces;
    pieces.ReadText(*in, false);
    EXPECT_EQ(pieces.Line(1)->text, std::string(254, 'a') + "\r\n");

    // Stated lengths the stream does not hold are refused.
    for (const std::string& bad : {std::string("\x10\x00\x00\x00" "abc", 7),
                                   std::string("\xFF\xFF\xFF\xFF", 4), std::string("\x01", 1)}) {
        std::unique_ptr<TMemStream> b(StreamOf(bad));
        TFormattedText f;
        // The three inputs state 16 bytes but hold 3, state a huge length with no data, and end
        // inside the length itself. The text keeps its one starting line.
        f.StreamRead(*b);
        EXPECT_NE(b->GetStatus(), 0);
        EXPECT_EQ(f.LineCount(), 1);
    }
}

TEST(FormattedText, TooManyLines) {
    TFormattedText t(10, 10);
    int added = 0;
    try {
        // When InsertLine throws, the increment is skipped, so added counts the successful
        // insertions and the checks below show that the refused line left no trace.
        for (; added < 20000; ++added) t.InsertLine(-1, new TFormattedLine("x", 1, 1));
    } catch (const TXBase& e) {
        EXPECT_EQ(e.why(), "Text too big for the editor.");
    }
    EXPECT_LT(added, 20000);
    EXPECT_EQ(t.LineCount(), added + 1);
    EXPECT_EQ(t.Line(added)->bottom, 40 + added);
}

TEST(FormattedText, PrintOutPagesWithHeaders) {
    TempDir dir;
    const std::string pdf = (dir.path / "text.pdf").string();
    auto dc = TDC::createPdf(pdf, 2100, 2970, 300);
    TFormattedText text;
    text.wrap = 0;
    for (int i = 1; i <= 120; ++i) text.AddLine(("Zeile " + std::to_string(i) + "\r\n").c_str(), -1);
    {
        // The print-out works on the caller's text and turns wrapping on for its own lifetime. The
        // inner block ends that lifetime, so the old value can be checked afterwards.
        TFormattedPrintOut out("Notiz", text, "Times New Roman", 12, 100, 100, 100, 100);
        out.SetPrintParams(dc.get(), {dc->deviceCaps(platform::gdi::dcHorzRes),
                                      dc->deviceCaps(platform::gdi::dcVertRes)});
        EXPECT_EQ(text.wrap, 1);
        ASSERT_EQ(out.pageCount, 2);  // 120 lines of 12 points on pages of about 65
        EXPECT_FALSE(out.HasPage(3));
        for (int page = 1; out.HasPage(page); ++page) {
            out.PrintPage(page);
            dc->endPage();
        }
    }
    EXPECT_EQ(text.wrap, 0);  // put back
    // The document must be finished before pdftotext reads the file.
    ASSERT_TRUE(dc->endDoc());
    std::string shown;
    if (FILE* p = popen(("pdftotext '" + pdf + "' -").c_str(), "r")) {
        char buf[4096];
        while (size_t n = fread(buf, 1, sizeof buf, p)) shown.append(buf, n);
        pclose(p);
    }
    const auto second = shown.find("Notiz Seite: 2");
    ASSERT_NE(second, std::string::npos) << shown;
    EXPECT_LT(shown.find("Notiz Seite: 1"), second);
    // The line feed keeps "Zeile 1" from matching "Zeile 10" and its like.
    EXPECT_LT(shown.find("Zeile 1\n"), second);
    EXPECT_GT(shown.find("Zeile 120"), second);
    EXPECT_EQ(shown.find("Zeile 121"), std::string::npos);
}

TEST(FormattedText, InsertionReportsWhereTheTextWent) {
    Measure m;
    TFormattedText t;
    Insert(t, m.ctx, "abc\r\ndef", 1000);
    char buf[] = "XY";
    TTextPos from{1, 1}, to{1, 1}, caret, end;
    // Count 3 is two characters and the end zero. Afterwards from is unchanged, to stands behind
    // the inserted text at 1 + 2 = 3, and end is at 5, the length of "dXYef".
    t.InsertText(m.ctx, from, to, buf, 3, 1000, caret, end);
    EXPECT_EQ(t.Line(1)->text, "dXYef");
    EXPECT_EQ(buf[0], '\0');  // the working buffer is left empty
    EXPECT_EQ(from, (TTextPos{1, 1}));
    EXPECT_EQ(to, (TTextPos{3, 1}));
    EXPECT_EQ(caret, (TTextPos{1, 1}));
    EXPECT_EQ(end, (TTextPos{5, 1}));
    // Replacing across the paragraph end joins the two lines.
    char none[] = "";
    TTextPos a{2, 0}, b{1, 1};
    t.InsertText(m.ctx, a, b, none, 1, 1000, caret, end);
    EXPECT_EQ(t.Text(), "abXYef");
    EXPECT_EQ(t.LineCount(), 1);
    TTextPos p{0, 0};
    EXPECT_EQ(t.Advance(p, 4), (TTextPos{4, 0}));
}

}  // namespace kep
