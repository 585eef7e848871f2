// One three-page document printed through every spooler: text, HTML pages with their picture
// files, and PDF read back with the PDF tools.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <array>
#include <regex>

#include "webext/foundation/formatted_text.h"
#include "webext/foundation/html_context.h"
#include "webext/foundation/spooler.h"
#include "webext/foundation/tests/image_fixtures.h"
#include "webext/foundation/tests/test_support.h"

namespace kep {

namespace {

// With seven lines on each page the 18 paragraphs need three pages: 7 + 7 + 4.
constexpr int kPages = 3;

// A 40 x 20 red BMP.
std::string RedPicture() {
    std::string rows;
    // A row of 40 * 3 = 120 bytes needs no padding. The bytes also serve as the expected content
    // of the picture files that the HTML pages refer to.
    for (int i = 0; i < 40 * 20; ++i) rows += std::string("\x00\x00\xFF", 3);
    return fixtures::Bmp(40, 20, 24, 0, 0, 0, {}, rows);
}

// The numbers are the ones PrintDocument passes to SetFormat. In HTML, format 1 must come out as a
// heading and format 8 as list items, which the patterns in HtmlPages rely on.
void AddFormats(TSgmlContext& c) {
    TwkFont heading;
    heading.logFont.lfHeight = -60;
    heading.logFont.lfWeight = 700;
    c.AddFormat(new TFormat(1, "Kopf", heading));
    c.AddFormat(new TFormat(7, "Text", TwkFont()));
    c.AddFormat(new TFormat(8, "Liste", TwkFont()));
}

// Prints the document; page texts and the continued text land in mapping mode 0 (tenths of
// a millimetre on A4).
void PrintDocument(TSpooler& spooler) {
    // The ASSERT macros leave only this function when they fail; the calling test continues with
    // whatever was written.
    spooler.SetMappingMode(0);
    ASSERT_EQ(spooler.StartDoc(), 0);
    TFormattedText text;
    text.wrap = 1;
    for (int i = 1; i <= 18; ++i) text.AddLine(("Absatz " + std::to_string(i) + "\r\n").c_str(), -1);
    // Carries the position in the text from one page to the next. Draw continues from it and sets
    // it to -1 once nothing is left, which is checked after the last page.
    int charPos = 0;
    for (int page = 1; page <= kPages; ++page) {
        ASSERT_TRUE(spooler.StartPage());
        // The context is fetched and given its formats anew on each page.
        TSgmlContext& c = *spooler.GetContext();
        AddFormats(c);
        c.SetPageColor(0xFFFFFF);
        c.BeginPage();
        c.SetFormat(1);
        c.MoveTo(200, 100);
        c.TextOut(("Seite " + std::to_string(page)).c_str(), -1);
        c.SetFormat(7);
        c.MoveTo(200, 300);
        c.SetLink("mehr.htm", "unten");
        c.TextOut("Verweis", -1);
        c.EndLink();
        c.SetFormat(8);
        c.MoveTo(200, 400);
        c.TextOut("Punkt eins", -1);
        c.MoveTo(200, 450);
        c.TextOut("Punkt zwei", -1);
        c.SetFormat(7);
        c.BeginTable(0xFFFFFF);
        c.BeginRow();
        c.BeginCell(100);
        c.MoveTo(200, 500);
        c.TextOut("Zelle", -1);
        c.EndCell();
        c.EndRow();
        c.EndTable();
        if (page == 1) {
            std::unique_ptr<TMemStream> picture(StreamOf(RedPicture()));
            c.DrawPictureStream({200, 600, 1000, 1000}, 2, 1, *picture, "Rot");
            c.SelectStockObject(4);  // black brush
            c.Rectangle(200, 1200, 1000, 1400);
        }
        // The text is laid out once, for a width of 1500 that matches the rectangle from 200 to
        // 1700, and the later pages draw from the same layout.
        if (page == 1) text.Format(c, 1500, true);
        // Exactly seven lines high, which sets the page breaks that the tests look for between
        // paragraphs 7 and 8.
        TRect r{200, 1600, 1700, 1600 + 7 * c.GetLineHeight()};
        text.Draw(c, r, charPos, 0);
        c.EndPage();
        // The argument is true for the last page only.
        spooler.EndPage(page == kPages);
    }
    EXPECT_EQ(charPos, -1);
    spooler.EndDoc();
}

// Returns what the command prints. Its exit status is ignored, so a tool that is not installed
// shows up as empty output and fails the checks that follow.
std::string Shell(const std::string& cmd) {
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        pclose(p);
    }
    return out;
}

// Every "Absatz n" once and in order.
void ExpectParagraphsInOrder(const std::string& text) {
    // Each search starts behind the previous hit, so a paragraph that comes too early is not
    // found. This also keeps "Absatz 1" from being mistaken for the start of "Absatz 10" later in
    // the text.
    std::size_t at = 0;
    for (int i = 1; i <= 18; ++i) {
        const std::string want = "Absatz " + std::to_string(i);
        const std::size_t found = text.find(want, at);
        ASSERT_NE(found, std::string::npos) << want;
        at = found + want.size();
    }
}

}  // namespace

TEST(Document, TextFile) {
    TempDir dir;
    TwkPrinter printer;
    const std::string path = (dir.path / "doc.txt").string();
    TStreamSpooler spooler("Dokument", path.c_str(), 0, &printer);
    PrintDocument(spooler);
    // The spooler still exists here, so EndDoc must already have completed the file.
    const std::string text = ReadFileBytes(path);
    const auto p1 = text.find("Seite 1"), p2 = text.find("Seite 2"), p3 = text.find("Seite 3");
    ASSERT_NE(p3, std::string::npos);
    // A missing title gives npos, the largest value, so these two comparisons also fail if page 1
    // or 2 has no title.
    EXPECT_LT(p1, p2);
    EXPECT_LT(p2, p3);
    ExpectParagraphsInOrder(text);
    EXPECT_LT(text.find("Absatz 7"), p2);  // seven lines on the first page
    EXPECT_GT(text.find("Absatz 8"), p2);
}

TEST(Document, HtmlPages) {
    TempDir dir;
    TwkPrinter printer;
    const std::string path = (dir.path / "DOC.HTM").string();
    TStreamSpooler spooler("Dokument", path.c_str(), 2, &printer);
    PrintDocument(spooler);
    std::string all;
    for (int page = 1; page <= kPages; ++page) {
        // The page number goes between name and extension: DOC.HTM becomes DOC1.HTM, DOC2.HTM and
        // DOC3.HTM.
        const auto file = dir.path / ("DOC" + std::to_string(page) + ".HTM");
        const std::string html = ReadFileBytes(file);
        ASSERT_FALSE(html.empty()) << file;
        EXPECT_TRUE(std::regex_search(html, std::regex("<H1>\\s*Seite " + std::to_string(page))));
        EXPECT_NE(html.find("<A HREF=\"mehr.htm#unten\">Verweis</A>"), std::string::npos);
        EXPECT_TRUE(std::regex_search(html, std::regex("<LI>\\s*Punkt eins")));
        EXPECT_NE(html.find("<TD WIDTH=\"100%\">"), std::string::npos);
        // The iterators keep a pointer to this expression, so it must be a named object that
        // outlives the loop.
        const std::regex src("SRC=\"([^\"]*)\"");
        for (auto it = std::sregex_iterator(html.begin(), html.end(), src);
             it != std::sregex_iterator(); ++it) {
            const std::string name = (*it)[1];
            // Pictures are named relative to the page, without a folder, and lie beside it with
            // their bytes unchanged.
            EXPECT_EQ(name.find('/'), std::string::npos) << name;
            EXPECT_EQ(ReadFileBytes(dir.path / name), RedPicture()) << name;
        }
        all += html;
    }
    EXPECT_NE(all.find("SRC=\"DOC0001.BMP\" ALT=\"Rot\""), std::string::npos);
    ExpectParagraphsInOrder(all);
}

TEST(Document, PdfPages) {
    TempDir dir;
    TwkPrinter printer;
    const std::string path = (dir.path / "doc.pdf").string();
    {
        // The inner scope destroys the spooler before the tools open the file.
        TPrtSpooler spooler("Dokument", path.c_str(), 0, &printer);
        PrintDocument(spooler);
    }
    const std::string text = Shell("pdftotext '" + path + "' - 2>/dev/null");
    std::vector<std::string> pages;
    std::size_t start = 0;
    // The tool ends each page with a form feed, so three of them make three pages; text after the
    // last one is not counted.
    for (std::size_t ff; (ff = text.find('\f', start)) != std::string::npos; start = ff + 1)
        pages.push_back(text.substr(start, ff - start));
    ASSERT_EQ(pages.size(), std::size_t(kPages)) << text;
    for (int i = 0; i < kPages; ++i)
        EXPECT_NE(pages[i].find("Seite " + std::to_string(i + 1)), std::string::npos) << pages[i];
    ExpectParagraphsInOrder(text);
    EXPECT_NE(pages[0].find("Absatz 7"), std::string::npos);
    EXPECT_NE(pages[1].find("Absatz 8"), std::string::npos);

    // The first page at 30 dots per inch: red where the picture was stretched, black where
    // the rectangle was drawn, white between.
    const std::string prefix = (dir.path / "page").string();
    Shell("pdftoppm -r 30 -f 1 -l 1 '" + path + "' '" + prefix + "'");
    std::string ppm;
    // The tool adds the page number and extension to the prefix itself, so the file is found by
    // its extension.
    for (const auto& e : std::filesystem::directory_iterator(dir.path))
        if (e.path().extension() == ".ppm") ppm = ReadFileBytes(e.path());
    ASSERT_GT(ppm.size(), 20u);
    int w = 0, h = 0, max = 0, consumed = 0;
    // The %n stores how many characters the header took and does not count as a converted field,
    // hence 3.
    ASSERT_EQ(std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &w, &h, &max, &consumed), 3);
    // One whitespace byte separates the header from the pixels.
    const std::string pixels = ppm.substr(std::size_t(consumed) + 1);
    auto rgb = [&](double xTenths, double yTenths) {
        // An inch is 254 tenths of a millimetre, so the point (600, 800) falls on pixel (70, 94)
        // at 30 dots per inch.
        const int x = int(xTenths / 254.0 * 30), y = int(yTenths / 254.0 * 30);
        const std::size_t at = (std::size_t(y) * w + x) * 3;
        return std::array<int, 3>{uint8_t(pixels[at]), uint8_t(pixels[at + 1]),
                                  uint8_t(pixels[at + 2])};
    };
    // The points lie well inside their areas: the picture covers 600 to 1000 vertically, the box
    // 1200 to 1400, and 1100 is midway between them. The limits below leave room for small colour
    // shifts in the rendering.
    const auto picture = rgb(600, 800), box = rgb(600, 1300), gap = rgb(600, 1100);
    EXPECT_GT(picture[0], 200);
    EXPECT_LT(picture[1], 60);
    EXPECT_LT(box[0] + box[1] + box[2], 150);
    EXPECT_GT(gap[0] + gap[1] + gap[2], 700);
}

}  // namespace kep
