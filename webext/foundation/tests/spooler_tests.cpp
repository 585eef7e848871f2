/*
 * Prints short documents through the spoolers and reads back what came out: HTML and text from
 * TStreamSpooler, PDF files and queue jobs from TPrtSpooler, paper and margins from TwkPrinter. A
 * document runs StartDoc, then StartPage, drawing on GetContext and EndPage for a page, and at
 * last EndDoc, whose result tells whether the document was delivered. Queues are played by
 * OneJobPrinter on the local machine, or by a port where nobody answers. The current folder,
 * TMPDIR, CUPS_SERVER and the cancel hook belong to the whole process, so the tests that change
 * them put them back.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "platform/gdi/printer.h"
#include "platform/gdi/tests/one_job_printer.h"
#include "webext/foundation/html_context.h"
#include "webext/foundation/spooler.h"
#include "webext/foundation/tests/test_support.h"

namespace kep {

namespace {

// Years count from 1900 and months from 0, so this is midnight on 1 January 2024. A fixed time
// keeps the page text the same from run to run.
std::tm NewYearClock() {
    std::tm t{};
    t.tm_year = 124;
    t.tm_mday = 1;
    return t;
}

// The search moves on by one character after a match, so overlapping matches count too: "aa" is
// found twice in "aaa".
int Count(const std::string& s, const std::string& what) {
    int n = 0;
    for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

}  // namespace

TEST(StreamSpooler, HtmlPagesIntoOneStream) {
    // The clock is static and shared by the HTML contexts, so it is set before the first page is
    // written.
    THTMLContext::Clock = NewYearClock;
    TwkPrinter printer;
    TMemStream out(0, 1024);
    TStreamSpooler sp("Dokument", &out, 2, &printer);
    ASSERT_EQ(sp.StartDoc(), 0);
    for (int page = 0; page < 2; ++page) {
        ASSERT_TRUE(sp.StartPage());
        // The cast holds because output mode 2 makes HTML contexts.
        auto* c = static_cast<THTMLContext*>(sp.GetContext());
        ASSERT_TRUE(c);
        EXPECT_EQ(c->pageNumber, page);
        EXPECT_STREQ(c->outputName, "unknown");
        c->BeginPage();
        c->TextOut("Seite", -1);
        c->EndPage();
        // The flag marks the last page. With one stream for the whole document it decides between
        // a rule and the closing tags.
        sp.EndPage(page == 1);
    }
    EXPECT_EQ(sp.EndDoc(), 1);
    // One document: one head, the pages parted by a rule, one end after the last.
    const std::string html = Contents(out);
    EXPECT_EQ(Count(html, "<HTML>"), 1) << html;
    // Searched without the closing bracket, so that a body tag with attributes is counted as well.
    EXPECT_EQ(Count(html, "<BODY"), 1) << html;
    EXPECT_EQ(Count(html, "</HTML>"), 1) << html;
    EXPECT_EQ(Count(html, "<ADDRESS>"), 2) << html;
    EXPECT_NE(html.find("</ADDRESS>\r\n<HR>\r\n"), std::string::npos) << html;
    EXPECT_EQ(Count(html, "Seite"), 2) << html;
    const std::string end = "</ADDRESS>\r\n</BODY>\r\n</HTML>\r\n";
    EXPECT_EQ(html.substr(html.size() - end.size()), end);
    EXPECT_NE(html.find("<TITLE>Dokument</TITLE>"), std::string::npos);
    // A document of no page writes nothing.
    TMemStream none(0, 64);
    TStreamSpooler empty("Dokument", &none, 2, &printer);
    ASSERT_EQ(empty.StartDoc(), 0);
    // The head is written with the first page and not by StartDoc, so a document without pages
    // leaves the stream empty.
    empty.EndDoc();
    EXPECT_EQ(Contents(none), "");
}

TEST(StreamSpooler, OutputNamesAndModes) {
    TempDir dir;
    TwkPrinter printer;
    // The names below are relative, so the test moves into the temporary folder and must go back
    // before the folder is removed.
    const std::string cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path);
    {
        // The name NULL in capitals throws the output away. Lower case is an ordinary file name,
        // which is why the second spooler leaves a file.
        TStreamSpooler nul("d", "NULL", 0, &printer);
        ASSERT_EQ(nul.StartDoc(), 0);
        ASSERT_TRUE(nul.StartPage());
        nul.GetContext()->TextOut("weg", -1);
        nul.EndPage(true);
        nul.EndDoc();
        TStreamSpooler lower("d", "null", 1, &printer);
        ASSERT_EQ(lower.StartDoc(), 0);
        ASSERT_TRUE(lower.StartPage());
        lower.GetContext()->TextOut("\xe4", -1);
        lower.EndPage(true);
        lower.EndDoc();
    }
    std::filesystem::current_path(cwd);
    EXPECT_FALSE(std::filesystem::exists(dir.path / "NULL"));
    // Mode 1 converts the text to the DOS character set: the a-umlaut goes in as E4 and comes out
    // as 84.
    EXPECT_EQ(ReadFileBytes(dir.path / "null"), "\x84");

    const std::string html = (dir.path / "PAGE.HTM").string();
    TStreamSpooler pages("d", html.c_str(), 2, &printer);
    ASSERT_EQ(pages.StartDoc(), 0);
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(pages.StartPage());
        std::unique_ptr<TMemStream> pic(StreamOf("GIF"));
        pages.GetContext()->BeginPage();
        // The first picture on each page. Without a picture folder its file name is built from the
        // output name, the page and a count.
        pages.GetContext()->DrawPictureStream({0, 0, 16, 42}, 0, 5, *pic, nullptr);
        pages.GetContext()->EndPage();
        pages.EndPage(i == 1);
    }
    pages.EndDoc();
    // A file per page: each a whole document.
    for (const char* name : {"PAGE1.HTM", "PAGE2.HTM"}) {
        const std::string page = ReadFileBytes(dir.path / name);
        EXPECT_EQ(Count(page, "<HTML>"), 1) << name;
        EXPECT_EQ(Count(page, "</HTML>"), 1) << name;
        EXPECT_EQ(Count(page, "<HR>"), 0) << name;
    }
    // Three letters of the output name, two digits for the page from 0 and two for the picture
    // from 1: page 0 gives PAG0001 and page 1 gives PAG0101. The HTML files themselves count from
    // 1.
    EXPECT_TRUE(std::filesystem::exists(dir.path / "PAG0001.GIF"));
    EXPECT_TRUE(std::filesystem::exists(dir.path / "PAG0101.GIF"));

    TStreamSpooler missing("d", (dir.path / "no" / "x.txt").string().c_str(), 0, &printer);
    // A single output file is opened by StartDoc, so a missing folder shows there. With a file per
    // page the first one is opened by StartPage, and StartDoc still succeeds.
    EXPECT_EQ(missing.StartDoc(), -1);
    TStreamSpooler missingPages("d", (dir.path / "no" / "x.htm").string().c_str(), 2, &printer);
    EXPECT_EQ(missingPages.StartDoc(), 0);
    EXPECT_FALSE(missingPages.StartPage());

    TMemStream out(0, 64);
    TStreamSpooler odd("d", &out, 3, &printer);
    odd.StartDoc();
    EXPECT_TRUE(odd.StartPage());
    // An unknown mode does not stop StartPage. The context is null, so a caller has to check it
    // before drawing.
    EXPECT_EQ(odd.GetContext(), nullptr);
}

TEST(Spooler, PageGeometry) {
    TwkPrinter printer;
    TMemStream out(0, 64);
    TStreamSpooler sp("d", &out, 0, &printer);
    TSize size;
    // Mapping mode 0 measures in tenths of a millimetre, so A4 is 2100 by 2970. Mode 1 measures in
    // printer dots: 2100 / 254 * 600 is 4960.6, rounded to 4961.
    sp.SetMappingMode(0);
    sp.GetPageSize(size);
    EXPECT_EQ(size.cx, 2100);
    EXPECT_EQ(size.cy, 2970);
    sp.SetMappingMode(1);
    sp.GetPageSize(size);
    EXPECT_EQ(size.cx, 4961);  // 600 dots per inch
    EXPECT_EQ(size.cy, 7016);
    printer.SetPaperSize(2794, 2159);  // letter, turned
    EXPECT_EQ(printer.devMode->dmPaperSize, 1);
    EXPECT_EQ(printer.devMode->dmOrientation, 2);
    int16_t code, w, l;
    printer.GetPaperSize(code, w, l);
    // The width comes back as it was set, with the turn already applied, and not as the 2159 of
    // upright letter paper.
    EXPECT_EQ(w, 2794);
    printer.SetPaperSize(1234, 567);
    printer.GetPaperSize(code, w, l);
    // A size that matches no known paper gets the code 256 and keeps its own measures.
    EXPECT_EQ(code, 256);
    EXPECT_EQ(w, 1234);
    EXPECT_EQ(printer.SelectPrinter("pdf"), 0);
    EXPECT_EQ(printer.SelectPrinter("Kein Drucker"), -1);
    char key[32], value[32];
    // The limit of 31 leaves room for the closing zero in a 32-byte buffer. Blanks around key and
    // value go, and so does the second equals sign.
    EXPECT_TRUE(TwkPrinter::SplitKeyValue("Drucker  = = winspool,LPT1:  ", key, 31, value, 31));
    EXPECT_STREQ(key, "Drucker");
    EXPECT_STREQ(value, "winspool,LPT1:");
    EXPECT_FALSE(TwkPrinter::SplitKeyValue("kein Gleich", key, 31, value, 31));
}

TEST(PrinterSpooler, PdfPages) {
    TempDir dir;
    const std::string pdf = (dir.path / "out.pdf").string();
    TwkPrinter printer;
    {
        TPrtSpooler sp("Druck", pdf.c_str(), 0, &printer);
        sp.SetMappingMode(0);
        ASSERT_EQ(sp.StartDoc(), 0);
        for (const char* text : {"Erste Seite", "Zweite Seite"}) {
            ASSERT_TRUE(sp.StartPage());
            TSgmlContext* c = sp.GetContext();
            // In tenths of a millimetre: 20 mm from the left and from the top of the printable
            // area.
            c->MoveTo(200, 200);
            c->TextOut(text, -1);
            sp.EndPage(false);
        }
        EXPECT_EQ(sp.EndDoc(), 1);
    }
    // pdftotext ends a page with a form feed, so finding the second text after the first feed
    // proves that it lies on a page of its own. Without the tool the text stays empty and the test
    // fails.
    const std::string cmd = "pdftotext -layout '" + pdf + "' - 2>/dev/null";
    std::string text;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        while (size_t n = fread(buf, 1, sizeof buf, p)) text.append(buf, n);
        pclose(p);
    }
    const auto first = text.find("Erste Seite");
    ASSERT_NE(first, std::string::npos) << text;
    const auto feed = text.find('\f', first);
    ASSERT_NE(feed, std::string::npos);
    EXPECT_GT(text.find("Zweite Seite"), feed);
    // No output file: no document.
    TPrtSpooler none("Druck", "", 0, &printer);
    // The printer names no queue here, so with an empty file name there is nowhere for the
    // document to go.
    EXPECT_EQ(none.StartDoc(), -1);
}

TEST(PrinterSpooler, NamedQueueGetsTheFinishedDocument) {
    OneJobPrinter queue({}, 2);  // the printable margins are asked first, then the job comes
    TwkPrinter printer;
    printer.device = "Buero";
    printer.driver = "CUPS";
    printer.port = "ipp://127.0.0.1:" + std::to_string(queue.port) + "/ipp/print";
    {
        // The empty output name sends the document to the queue in the printer's port, under the
        // title as its job name.
        TPrtSpooler sp("Lieferschein", "", 0, &printer);
        ASSERT_EQ(sp.StartDoc(), 0);
        ASSERT_TRUE(sp.StartPage());
        sp.GetContext()->MoveTo(100, 100);
        sp.GetContext()->TextOut("Ware", -1);
        sp.EndPage(true);
        EXPECT_EQ(sp.EndDoc(), 1) << sp.queueError;
    }
    // The job's name and bytes are looked at once the queue has finished receiving them.
    queue.Wait();
    EXPECT_EQ(queue.jobName, "Lieferschein");
    EXPECT_EQ(queue.document.substr(0, 5), "%PDF-");
    // A queue nobody serves: the document is not handed off, and the spooler says so.
    printer.port = "ipp://127.0.0.1:1/ipp/print";
    TPrtSpooler lost("x", "", 0, &printer);
    ASSERT_EQ(lost.StartDoc(), 0);
    ASSERT_TRUE(lost.StartPage());
    lost.EndPage(true);
    // Starting the document and the page works without the queue, because the document is drafted
    // locally first. The failure shows when EndDoc tries to hand it over.
    EXPECT_EQ(lost.EndDoc(), -1);
    EXPECT_FALSE(lost.queueError.empty());
}

TEST(PrinterSpooler, QueueDocumentIsMadeInTheTemporaryFolderAndRemoved) {
    // The document for a queue is drafted under $TMPDIR, under a name of its own, and goes
    // when the spooler does: whether the queue took it or not, and also when it was never
    // ended.
    TempDir dir;
    const char* before = std::getenv("TMPDIR");
    // Copied, because setenv may invalidate the text getenv pointed to. The pointer itself is
    // later used just to tell whether the variable was set.
    const std::string saved = before ? before : "";
    setenv("TMPDIR", dir.path.c_str(), 1);
    TwkPrinter printer;
    printer.device = "Buero";
    printer.driver = "CUPS";
    printer.port = "ipp://127.0.0.1:1/ipp/print";
    std::vector<std::filesystem::path> drafts;
    {
        // The drafts exist as soon as the spoolers do, before StartDoc, so their names are
        // gathered here. The second spooler is never started, which covers the clean-up of an
        // unused draft.
        TPrtSpooler a("x", "", 0, &printer), b("y", "", 0, &printer);
        for (const auto& e : std::filesystem::directory_iterator(dir.path))
            drafts.push_back(e.path());
        ASSERT_EQ(a.StartDoc(), 0);
        ASSERT_TRUE(a.StartPage());
        a.EndPage(true);
        EXPECT_EQ(a.EndDoc(), -1);
    }
    if (before) setenv("TMPDIR", saved.c_str(), 1); else unsetenv("TMPDIR");
    EXPECT_GE(drafts.size(), 2u);  // one name each (and the new file beside it)
    for (const auto& d : drafts) {
        const std::string name = d.filename().string();
        EXPECT_TRUE(name.starts_with("prtspool-") || name.starts_with(".prtspool-")) << d;
        EXPECT_FALSE(std::filesystem::exists(d)) << d;
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path));
}

TEST(PrinterSpooler, CancelHookAbandonsTheDocument) {
    TempDir dir;
    const std::string pdf = (dir.path / "weg.pdf").string();
    TwkPrinter printer;
    // The hook asks for a cancel whenever it is consulted, so the document is given up at its
    // first page.
    platform::gdi::setCancelHook([] { return true; });
    {
        TPrtSpooler sp("Druck", pdf.c_str(), 0, &printer);
        ASSERT_EQ(sp.StartDoc(), 0);
        EXPECT_TRUE(sp.StartPage());
        // StartPage still returns true after a cancel; the shared flag is what tells. The usual
        // EndPage and EndDoc may follow, and no file is left behind.
        EXPECT_TRUE(TPrtSpooler::aborted);
        sp.EndPage(true);
        sp.EndDoc();
    }
    // The hook is global, and left in place it would cancel the documents of later tests.
    platform::gdi::setCancelHook(nullptr);
    EXPECT_FALSE(std::filesystem::exists(pdf));
}

TEST(Printer, SetupTakesTheQueuesPaperAndOrientation) {
    OneJobPrinter queue([](ipp_t* response) {
        ippAddString(response, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "media-default", nullptr,
                     "iso_a4_210x297mm");
        // In IPP 4 means landscape, which arrives in the device mode as orientation 2.
        ippAddInteger(response, IPP_TAG_PRINTER, IPP_TAG_ENUM, "orientation-requested-default", 4);
    });
    TwkPrinter printer;
    printer.device = "Buero";
    printer.driver = "CUPS";
    printer.port = "ipp://127.0.0.1:" + std::to_string(queue.port) + "/ipp/print";
    printer.SetPaperSize(2159, 2794);  // letter until the setup says otherwise
    ASSERT_TRUE(printer.Setup(nullptr)) << printer.setupError;
    queue.Wait();
    EXPECT_EQ(printer.device, "Buero");
    EXPECT_EQ(printer.devMode->dmPaperSize, 9);
    EXPECT_EQ(printer.devMode->dmOrientation, 2);
    // The spooler lays pages out on what the setup chose.
    TMemStream out(0, 64);
    TStreamSpooler sp("d", &out, 0, &printer);
    sp.SetMappingMode(0);
    TSize size;
    sp.GetPageSize(size);
    // A4 turned on its side: the long edge has become the width.
    EXPECT_EQ(size.cx, 2970);
    EXPECT_EQ(size.cy, 2100);
}

// A queue's printable margins for A4 turn with a page laid out in landscape.
TEST(Printer, PrintableMarginsTurnWithTheOrientation) {
    for (const int16_t orientation : {1, 2}) {
        SCOPED_TRACE(orientation);
        OneJobPrinter queue([](ipp_t* response) { OneJobPrinter::AddA4Margins(response, 100, 200, 300, 400); });
        TwkPrinter printer;
        printer.device = "Buero";
        printer.driver = "CUPS";
        printer.port = "ipp://127.0.0.1:" + std::to_string(queue.port) + "/ipp/print";
        printer.SetPaperSize(2100, 2970);
        // Set after the paper size, because SetPaperSize chooses an orientation of its own from
        // width and height.
        printer.SetOrientation(orientation);
        TRect m;
        printer.GetPrintableMargins(m);
        EXPECT_TRUE(queue.Wait());
        // Tenths of a millimetre; the printer's margins turned a quarter onto a lying page.
        if (orientation == 1) {
            // The queue states hundredths of a millimetre, so 100, 200, 300 and 400 become 10, 20,
            // 30 and 40.
            EXPECT_EQ((std::vector<int>{m.left, m.top, m.right, m.bottom}), (std::vector<int>{10, 20, 30, 40}));
        } else {
            // After the quarter turn the sheet's bottom margin (40) is on the left, its left one
            // (10) on top, its top one (20) on the right and its right one (30) at the bottom.
            EXPECT_EQ((std::vector<int>{m.left, m.top, m.right, m.bottom}), (std::vector<int>{40, 10, 20, 30}));
        }
    }
}

TEST(Printer, SetupWithoutAQueueChangesNothing) {
    const char* old = std::getenv("CUPS_SERVER");
    const std::string saved = old ? old : "";
    setenv("CUPS_SERVER", "127.0.0.1:1", 1);  // no scheduler: no default queue
    TwkPrinter printer;
    EXPECT_FALSE(printer.Setup(nullptr));
    EXPECT_FALSE(printer.setupError.empty());
    // A failed setup leaves the printer as it was created: printing to PDF on A4, which is paper
    // code 9.
    EXPECT_TRUE(printer.IsPdf());
    EXPECT_EQ(printer.devMode->dmPaperSize, 9);
    printer.device = "Buero";
    printer.port = "ipp://127.0.0.1:1/ipp/print";
    EXPECT_FALSE(printer.Setup(nullptr));
    // A named queue that does not answer fails as well, and its address is kept.
    EXPECT_EQ(printer.port, "ipp://127.0.0.1:1/ipp/print");
    if (old)
        setenv("CUPS_SERVER", saved.c_str(), 1);
    else
        unsetenv("CUPS_SERVER");
}

TEST(Spooler, PagesLieOnThePrintableAreaOfTheSheet) {
    // Supplies fixed margins in tenths of a millimetre, so that the page layout can be checked
    // without a queue.
    struct MarginPrinter : TwkPrinter {
        TRect margins;
        void GetPrintableMargins(TRect& m) const override { m = margins; }
    };
    TempDir dir;
    MarginPrinter offset, none;
    offset.margins = {254, 127, 100, 70};
    for (int mapping : {0, 1}) {
        SCOPED_TRACE(mapping);
        const std::string a = (dir.path / "a.pdf").string(), b = (dir.path / "b.pdf").string();
        TPrtSpooler shifted("d", a.c_str(), 0, &offset), unshifted("d", b.c_str(), 0, &none);
        shifted.SetMappingMode(mapping);
        unshifted.SetMappingMode(mapping);
        ASSERT_EQ(shifted.StartDoc(), 0);
        // The logical origin of the page must land where the printable area starts. 254 tenths of
        // a millimetre are one inch, or 600 dots, and 127 are 300, in both mapping modes.
        platform::gdi::Point corner{0, 0};
        shifted.printDC->lpToDp(&corner, 1);
        EXPECT_EQ(corner.x, 600);  // 25.4 mm at 600 dots per inch
        EXPECT_EQ(corner.y, 300);
        corner = {0, 0};
        // infoDC can be used before StartDoc, so this spooler is measured without starting a
        // document.
        unshifted.infoDC->lpToDp(&corner, 1);
        EXPECT_EQ(corner.x, 0);
        EXPECT_EQ(corner.y, 0);
        // The page is the sheet less the unprintable strips.
        TSize sizeShifted, sizePlain;
        shifted.GetPageSize(sizeShifted);
        unshifted.GetPageSize(sizePlain);
        // Page units per tenth of a millimetre: 1 in mode 0 and about 2.36 dots in mode 1. The 354
        // tenths lost in width are then about 836 dots, and the tolerance of 1 takes up the
        // rounding.
        const double perTenth = mapping == 0 ? 1.0 : 600 / 254.0;
        EXPECT_NEAR(sizePlain.cx - sizeShifted.cx, (254 + 100) * perTenth, 1);
        EXPECT_NEAR(sizePlain.cy - sizeShifted.cy, (127 + 70) * perTenth, 1);
        shifted.EndDoc();
    }
}

TEST(Spooler, ThePdfPrinterPrintsInsideTheDefaultMargins) {
    TwkPrinter pdf;
    TRect m;
    pdf.GetPrintableMargins(m);
    // From hundredths to tenths of a millimetre, rounded up so that the margin is not made too
    // small: 635 would give 64 and not 63.
    const int expected = (platform::gdi::kDefaultPrintableMargins.left + 9) / 10;
    EXPECT_EQ(m.left, expected);
    EXPECT_EQ(m.top, expected);
    EXPECT_EQ(m.right, expected);
    EXPECT_EQ(m.bottom, expected);
    // A stream spooler writes no paper: its pages keep the sheet's corner.
    TStreamSpooler html("d", static_cast<THugeStream*>(nullptr), 2, &pdf);
    platform::gdi::Point corner{0, 0};
    html.infoDC->lpToDp(&corner, 1);
    EXPECT_EQ(corner.x, 0);
    EXPECT_EQ(corner.y, 0);
}

}  // namespace kep
