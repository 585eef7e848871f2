#include <gtest/gtest.h>

#include <cairo.h>
#include <cups/cups.h>
#include <dlfcn.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/gdi/dc.h"
#include "platform/gdi/dib.h"
#include "platform/gdi/printer.h"
#include "platform/gdi/tests/ipp_test_printer.h"
#include "platform/gdi/tests/one_job_printer.h"
#include "platform/testing/file_marks.h"

namespace gdi = platform::gdi;

// A seam of the tests, in place of the library's own function: while set, every PDF surface
// reads as having run out of memory, as the library's surfaces do when the process finds no
// more (a low RLIMIT_AS).
std::atomic<bool> g_pdfSurfacesOutOfMemory{false};

extern "C" cairo_status_t cairo_surface_status(cairo_surface_t* surface) {
    using Status = cairo_status_t (*)(cairo_surface_t*);
    static const auto next = reinterpret_cast<Status>(dlsym(RTLD_NEXT, "cairo_surface_status"));
    if (g_pdfSurfacesOutOfMemory && cairo_surface_get_type(surface) == CAIRO_SURFACE_TYPE_PDF)
        return CAIRO_STATUS_NO_MEMORY;
    return next(surface);
}

namespace {

std::filesystem::path tempDir() {
    char name[] = "/tmp/gdi-test-XXXXXX";
    return mkdtemp(name);
}

}  // namespace

TEST(GdiFonts, WindowsFacesResolveToTheirMetricCompanions) {
    EXPECT_NE(gdi::resolveFontFile("Arial", 400, false).find("LiberationSans-Regular"),
              std::string::npos);
    EXPECT_NE(gdi::resolveFontFile("Times New Roman", 700, false).find("LiberationSerif-Bold"),
              std::string::npos);
    EXPECT_NE(gdi::resolveFontFile("Courier New", 400, true).find("LiberationMono-Italic"),
              std::string::npos);
}

TEST(GdiFonts, MetricsFollowTheHeightRule) {
    gdi::FontSpec arial;
    arial.face = "Arial";
    const gdi::TextMetrics tm = gdi::fontMetrics(arial, 100);
    // Liberation Sans: ascent 0.905 em, descent 0.212 em.
    EXPECT_EQ(tm.ascent, 91);
    EXPECT_EQ(tm.descent, 21);
    EXPECT_EQ(tm.height, 112);
    EXPECT_EQ(tm.internalLeading, 12);
    auto dc = gdi::Dc::createMemory(400, 200);
    arial.height = 112;  // a cell height gives the em size 100
    dc->selectFont(arial);
    gdi::TextMetrics cell;
    dc->textMetrics(cell);
    EXPECT_NEAR(cell.height, 112, 1);
    arial.height = -100;
    dc->selectFont(arial);
    EXPECT_NEAR(dc->textExtent("WW").cx, 2 * dc->textExtent("W").cx, 1);
    // Half the device scale: twice the logical extent.
    dc->setMapMode(8);
    dc->setWindowExt(2, 2);
    dc->setViewportExt(1, 1);
    arial.height = -200;
    dc->selectFont(arial);
    dc->textMetrics(cell);
    EXPECT_NEAR(cell.height, 224, 2);
}

TEST(GdiDc, MappingModesAndSavedStates) {
    auto dc = gdi::Dc::createMemory(100, 100);
    EXPECT_EQ(dc->setMapMode(8), 1);
    dc->setWindowOrg(100, 200);
    dc->setWindowExt(1000, 1000);
    dc->setViewportOrg(10, 10);
    dc->setViewportExt(100, 50);
    gdi::Point p[2] = {{100, 200}, {1100, 1200}};
    dc->lpToDp(p, 2);
    EXPECT_EQ(p[0].x, 10);
    EXPECT_EQ(p[1].x, 110);
    EXPECT_EQ(p[1].y, 60);
    dc->dpToLp(p, 2);
    EXPECT_EQ(p[1].y, 1200);
    // Isotropic takes the smaller scale on both axes.
    dc->setMapMode(7);
    gdi::Point q{1100, 1200};
    dc->lpToDp(&q, 1);
    EXPECT_EQ(q.x, 60);
    const int depth = dc->saveDc();
    EXPECT_EQ(depth, 1);
    dc->setMapMode(1);
    dc->setTextColor(0xFF);
    EXPECT_TRUE(dc->restoreDc(-1));
    EXPECT_EQ(dc->mapMode(), 7);
    EXPECT_EQ(dc->textColor(), 0u);
    EXPECT_FALSE(dc->restoreDc(1));
    EXPECT_EQ(dc->setMapMode(3), 0);
}

TEST(GdiDc, RectanglesPensBrushesAndClipping) {
    auto dc = gdi::Dc::createMemory(40, 40);
    dc->selectBrush({gdi::bsSolid, 0x0000FF});
    dc->selectPen({gdi::psSolid, 0, 0x00FF00});
    dc->rectangle(10, 10, 20, 20);
    EXPECT_EQ(dc->pixel(10, 10), 0x00FF00u);  // border
    EXPECT_EQ(dc->pixel(19, 19), 0x00FF00u);
    EXPECT_EQ(dc->pixel(15, 15), 0x0000FFu);  // inside
    EXPECT_EQ(dc->pixel(20, 20), 0xFFFFFFu);  // right and bottom edges are outside
    dc->selectStockObject(8);                 // no pen
    dc->selectStockObject(5);                 // no brush
    dc->rectangle(0, 0, 5, 5);
    EXPECT_EQ(dc->pixel(0, 0), 0xFFFFFFu);
    dc->selectStockObject(4);
    dc->intersectClipRect(30, 30, 35, 35);
    dc->rectangle(25, 25, 40, 40);
    EXPECT_EQ(dc->pixel(27, 27), 0xFFFFFFu);
    EXPECT_EQ(dc->pixel(31, 31), 0x000000u);
    dc->selectClipRect(nullptr);
    dc->selectStockObject(7);
    dc->moveTo(0, 38);
    dc->lineTo(39, 38);
    EXPECT_EQ(dc->pixel(5, 38), 0x000000u);
}

TEST(GdiDc, TextIsPlacedByItsTopAndAligned) {
    auto dc = gdi::Dc::createMemory(200, 60);
    gdi::FontSpec f;
    f.face = "Arial";
    f.height = -30;
    dc->selectFont(f);
    dc->setBkMode(1);
    dc->textOut(10, 10, "H");
    gdi::TextMetrics tm;
    dc->textMetrics(tm);
    // The letter H reaches from the baseline up to near the ascent; nothing above the top.
    bool inkAbove = false, inkInside = false;
    for (int x = 0; x < 60; ++x) {
        inkAbove |= dc->pixel(x, 9) != 0xFFFFFFu;
        inkInside |= dc->pixel(x, 10 + tm.ascent - 2) != 0xFFFFFFu;
    }
    EXPECT_FALSE(inkAbove);
    EXPECT_TRUE(inkInside);
    dc->setTextAlign(gdi::kTaRight);
    const int w = dc->textExtent("H").cx;
    dc->textOut(190, 10, "H");
    bool inkRight = false;
    for (int y = 10; y < 40; ++y) inkRight |= dc->pixel(190 - w + 3, y) != 0xFFFFFFu;
    EXPECT_TRUE(inkRight);
    // Tabs: one stop at 100 units.
    const int stop = 100;
    EXPECT_EQ(dc->tabbedTextExtent("a\tb", 1, &stop).cx, 100 + dc->textExtent("b").cx);
}

TEST(GdiDc, PdfPagesAndCapabilities) {
    const auto dir = tempDir();
    const std::string path = (dir / "out.pdf").string();
    auto dc = gdi::Dc::createPdf(path, 2100, 2970, 600);
    ASSERT_TRUE(dc);
    EXPECT_EQ(dc->deviceCaps(gdi::dcHorzRes), 4961);
    EXPECT_EQ(dc->deviceCaps(gdi::dcHorzSize), 210);
    EXPECT_EQ(dc->deviceCaps(gdi::dcLogPixelsY), 600);
    dc->textOut(100, 100, "Seite eins");
    dc->endPage();
    dc->textOut(100, 100, "Seite zwei");
    EXPECT_TRUE(dc->endDoc());
    EXPECT_EQ(dc->pageCount(), 2);
    std::ifstream in(path, std::ios::binary);
    std::string head(5, '\0');
    in.read(head.data(), 5);
    EXPECT_EQ(head, "%PDF-");
    auto aborted = gdi::Dc::createPdf((dir / "gone.pdf").string(), 2100, 2970);
    aborted->textOut(0, 0, "x");
    aborted->abortDoc();
    EXPECT_FALSE(std::filesystem::exists(dir / "gone.pdf"));
    EXPECT_FALSE(gdi::Dc::createPdf((dir / "no/such/dir.pdf").string(), 2100, 2970));
    std::filesystem::remove_all(dir);
}

// A document whose bytes the disk does not take ends with a failure, also when they all
// went out at its end; a pipe no program reads is refused instead of waited on.
TEST(GdiDc, PdfThatCannotBeWrittenFails) {
    if (std::filesystem::exists("/dev/full")) {  // every write: no room on the device
        for (int pages : {1, 40}) {
            auto dc = gdi::Dc::createPdf("/dev/full", 2100, 2970, 600);
            ASSERT_TRUE(dc);
            for (int p = 0; p < pages; ++p) {
                for (int line = 0; line < 60; ++line)
                    dc->textOut(100, 100 + line * 80, "Zeile " + std::to_string(p * 100 + line));
                dc->endPage();
            }
            EXPECT_FALSE(dc->endDoc()) << pages;
        }
    }
    const auto dir = tempDir();
    ASSERT_EQ(::mkfifo((dir / "pipe.pdf").c_str(), 0600), 0);
    EXPECT_FALSE(gdi::Dc::createPdf((dir / "pipe.pdf").string(), 2100, 2970));
    std::filesystem::remove_all(dir);
}

namespace {

std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Draws a document of `pages` pages of lines.
void drawPages(gdi::Dc& dc, int pages) {
    for (int p = 0; p < pages; ++p) {
        for (int line = 0; line < 60; ++line)
            dc.textOut(100, 100 + line * 80, "Zeile " + std::to_string(p * 100 + line));
        dc.endPage();
    }
}

}  // namespace

// A document that fails or is given up leaves the file that was there as it was, and
// nothing beside it; a whole one takes its place, with the old file's mode, through a
// symbolic link into the file it leads to.  A pipe given up is not removed.
TEST(GdiDc, APdfThatFailsOrIsGivenUpKeepsTheFileThatWasThere) {
    const auto dir = tempDir();
    const auto old = dir / "report.pdf";
    const auto entries = [&] {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> only{"report.pdf"};
    std::ofstream(old, std::ios::binary) << "the old report";
    ::chmod(old.c_str(), 0640);

    // Given up after some pages.
    auto dc = gdi::Dc::createPdf(old.string(), 2100, 2970, 600);
    ASSERT_TRUE(dc);
    drawPages(*dc, 3);
    EXPECT_TRUE(dc->abortDoc());
    dc.reset();
    EXPECT_TRUE(fileText(old) == "the old report") << fileText(old).substr(0, 16);
    EXPECT_EQ(entries(), only);

    // The disk takes no more than 8 KiB of it (a file size limit, in a child of its own).
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{8192, 8192};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        auto full = gdi::Dc::createPdf(old.string(), 2100, 2970, 600);
        if (!full) ::_exit(2);
        drawPages(*full, 40);
        ::_exit(full->endDoc() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_TRUE(fileText(old) == "the old report") << fileText(old).substr(0, 16);
    EXPECT_EQ(entries(), only);

    // The program killed while it writes the document: the file stays as it was, and what
    // is left of the document beside it goes with the next document written into the folder
    // (a child of its own, killed after pages that reached the disk).
    const pid_t killed = ::fork();
    ASSERT_GE(killed, 0);
    if (killed == 0) {
        auto doc = gdi::Dc::createPdf(old.string(), 2100, 2970, 600);
        if (!doc) ::_exit(2);
        drawPages(*doc, 40);
        ::raise(SIGKILL);
        ::_exit(3);
    }
    ASSERT_EQ(::waitpid(killed, &status, 0), killed);
    EXPECT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_TRUE(fileText(old) == "the old report") << fileText(old).substr(0, 16);
    ASSERT_EQ(entries().size(), 2u);
    EXPECT_TRUE(entries()[0].ends_with(".part")) << entries()[0];

    // No memory to finish it: what it wrote so far is no document.
    for (const auto& name : {old, dir / "new.pdf"}) {
        SCOPED_TRACE(name);
        auto broken = gdi::Dc::createPdf(name.string(), 2100, 2970, 600);
        ASSERT_TRUE(broken);
        drawPages(*broken, 2);
        g_pdfSurfacesOutOfMemory = true;
        EXPECT_FALSE(broken->endDoc());
        g_pdfSurfacesOutOfMemory = false;
        broken.reset();
        EXPECT_TRUE(fileText(old) == "the old report") << fileText(old).substr(0, 16);
        EXPECT_EQ(entries(), only);
    }

    // Whole: through a link, which stays one.
    const auto link = dir / "link.pdf";
    std::filesystem::create_symlink(old.filename(), link);
    dc = gdi::Dc::createPdf(link.string(), 2100, 2970, 600);
    ASSERT_TRUE(dc);
    drawPages(*dc, 2);
    EXPECT_TRUE(dc->endDoc());
    dc.reset();
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(fileText(old).rfind("%PDF", 0), 0u);
    EXPECT_EQ(std::filesystem::status(old).permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0640));
    std::filesystem::remove(link);
    EXPECT_EQ(entries(), only);

    // A new document given up leaves nothing.
    dc = gdi::Dc::createPdf((dir / "new.pdf").string(), 2100, 2970, 600);
    ASSERT_TRUE(dc);
    drawPages(*dc, 1);
    dc->abortDoc();
    dc.reset();
    EXPECT_EQ(entries(), only);

    // A pipe that a program reads: given up, it stays.
    const auto pipe = dir / "pipe.pdf";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    std::thread reader([&] { fileText(pipe); });
    for (int i = 0; i < 500 && !dc; ++i) {
        dc = gdi::Dc::createPdf(pipe.string(), 2100, 2970, 600);
        if (!dc) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(dc);
    drawPages(*dc, 1);
    dc->abortDoc();
    dc.reset();
    reader.join();
    EXPECT_TRUE(std::filesystem::exists(pipe));
    std::filesystem::remove(pipe);

    // A file that may not be written is not replaced (root may write any).
    if (::geteuid() != 0) {
        ::chmod(old.c_str(), 0440);
        EXPECT_FALSE(gdi::Dc::createPdf(old.string(), 2100, 2970, 600));
        EXPECT_EQ(fileText(old).rfind("%PDF", 0), 0u);
    }
    EXPECT_EQ(entries(), only);
    std::filesystem::remove_all(dir);
}

namespace {

std::vector<std::uint8_t> header(int w, int h, int bits, int compression, int colors) {
    std::vector<std::uint8_t> d(40, 0);
    auto put32 = [&](int at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) d[at + i] = std::uint8_t(v >> (8 * i));
    };
    put32(0, 40);
    put32(4, w);
    put32(8, h);
    d[12] = 1;
    d[14] = std::uint8_t(bits);
    put32(16, compression);
    put32(32, colors);
    return d;
}

}  // namespace

TEST(GdiDib, DecodesBitCountsAndRunLengths) {
    // 8 bits, 2 x 2, bottom-up: bottom row red, top row blue.
    auto d = header(2, 2, 8, 0, 2);
    for (std::uint8_t c : {0, 0, 255, 0, 255, 0, 0, 0}) d.push_back(c);  // red, blue
    for (std::uint8_t c : {0, 0, 0, 0, 1, 1, 0, 0}) d.push_back(c);
    gdi::Image img;
    ASSERT_TRUE(gdi::dibToImage(d.data(), d.size(), img));
    EXPECT_EQ(img.pixels[0], 0xFF0000FFu);  // top-left blue
    EXPECT_EQ(img.pixels[2], 0xFFFF0000u);  // bottom-left red
    // RLE8: a run of 3 of colour 1, end of line, end of bitmap.
    auto r = header(4, 1, 8, 1, 2);
    for (std::uint8_t c : {0, 0, 255, 0, 255, 0, 0, 0}) r.push_back(c);
    for (std::uint8_t c : {3, 1, 0, 0, 0, 1}) r.push_back(c);
    ASSERT_TRUE(gdi::dibToImage(r.data(), r.size(), img));
    EXPECT_EQ(img.pixels[2], 0xFF0000FFu);
    EXPECT_EQ(img.pixels[3], 0xFFFF0000u);  // left out: colour 0
    // 24 bits top-down.
    auto t = header(1, -1, 24, 0, 0);
    for (std::uint8_t c : {1, 2, 3, 0}) t.push_back(c);
    ASSERT_TRUE(gdi::dibToImage(t.data(), t.size(), img));
    EXPECT_EQ(img.pixels[0], 0xFF030201u);
}

// The run-length walk both DIB readers share: what it plots, and where it stops.
TEST(GdiDib, RunLengthWalk) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> data;
        bool fourBit;
        std::size_t rows;
        std::string plotted;  // "row,x=index " for each pixel
        gdi::RunLengthEnd end;
    };
    using E = gdi::RunLengthEnd;
    const std::vector<Case> cases = {
        {"run, line, end", {2, 7, 0, 0, 1, 9, 0, 1}, false, 5, "0,0=7 0,1=7 1,0=9 ", E::EndOfBitmap},
        {"nibbles alternate", {3, 0x12, 0, 1}, true, 5, "0,0=1 0,1=2 0,2=1 ", E::EndOfBitmap},
        {"delta", {0, 2, 3, 1, 1, 4, 0, 1}, false, 5, "1,3=4 ", E::EndOfBitmap},
        {"absolute, padded", {0, 3, 5, 6, 7, 0, 1, 8}, false, 5, "0,0=5 0,1=6 0,2=7 0,3=8 ",
         E::DataEnd},
        {"absolute nibbles", {0, 3, 0xAB, 0xC0, 0, 1}, true, 5, "0,0=10 0,1=11 0,2=12 ",
         E::EndOfBitmap},
        {"padding missing", {0, 3, 5, 6, 7}, false, 5, "0,0=5 0,1=6 0,2=7 ", E::DataEnd},
        {"absolute cut short", {0, 4, 5, 6}, false, 5, "", E::DataEnd},
        {"delta cut short", {0, 2, 3}, false, 5, "", E::DataEnd},
        {"all rows done", {1, 1, 0, 0, 1, 2, 0, 0, 1, 3}, false, 2, "0,0=1 1,0=2 ", E::AllRows},
        {"odd byte left", {1, 1, 0}, false, 5, "0,0=1 ", E::DataEnd},
    };
    for (const Case& c : cases) {
        std::string plotted;
        const gdi::RunLengthEnd end = gdi::walkRunLengths(
            c.data.data(), c.data.size(), c.fourBit, c.rows,
            [&](std::size_t row, std::size_t x, unsigned index) {
                plotted += std::to_string(row) + "," + std::to_string(x) + "=" +
                           std::to_string(index) + " ";
            });
        EXPECT_EQ(plotted, c.plotted) << c.what;
        EXPECT_EQ(end, c.end) << c.what;
    }
}

TEST(GdiDib, RefusesWhatTheBlockDoesNotHold) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> data;
    };
    auto shortRows = header(100, 100, 24, 0, 0);
    shortRows.resize(shortRows.size() + 100);
    auto huge = header(100000, 100000, 1, 0, 0);
    huge.resize(huge.size() + 8);
    auto badBits = header(1, 1, 7, 0, 0);
    badBits.resize(badBits.size() + 4);
    auto manyColors = header(1, 1, 8, 0, 100000);
    auto shortTable = header(1, 1, 8, 0, 0);
    const std::vector<Case> cases = {
        {"empty", {}},        {"short header", std::vector<std::uint8_t>(20, 0)},
        {"short rows", shortRows}, {"huge", huge},
        {"bit count 7", badBits}, {"colour count", manyColors},
        {"short colour table", shortTable},
    };
    for (const Case& c : cases) {
        gdi::Image img;
        EXPECT_FALSE(gdi::dibToImage(c.data.data(), c.data.size(), img)) << c.what;
        EXPECT_TRUE(img.pixels.empty()) << c.what;
    }
}

TEST(GdiDc, StretchedImagesLandWhereDrawn) {
    auto dc = gdi::Dc::createMemory(40, 40);
    gdi::Image img{2, 1, {0xFFFF0000u, 0xFF0000FFu}};
    dc->stretchImage({10, 10, 30, 20}, img, 0, 0, 2, 1);
    EXPECT_EQ(dc->pixel(12, 15), 0x0000FFu);  // red as 0x00BBGGRR
    EXPECT_EQ(dc->pixel(28, 15), 0xFF0000u);
    EXPECT_EQ(dc->pixel(12, 25), 0xFFFFFFu);
}

TEST(GdiPrinter, PdfGoesToAnIppPrinter) {
    const auto dir = tempDir();
    const std::string pdf = (dir / "job.pdf").string();
    auto dc = gdi::Dc::createPdf(pdf, 2100, 2970);
    dc->textOut(100, 100, "Druckauftrag");
    ASSERT_TRUE(dc->endDoc());
    std::string error;
    // Nobody listens: the hand-off fails and says so.
    EXPECT_FALSE(gdi::printPdfFile("ipp://127.0.0.1:" + std::to_string(IppTestPrinter::freePort()) + "/ipp/print",
                                   pdf, "Test", &error));
    EXPECT_NE(error.find("does not answer"), std::string::npos) << error;
    {
        IppTestPrinter printer(dir / "drucker");
        const std::string why = printer.start("Testdrucker " + std::to_string(getpid()));
        ASSERT_EQ(why, "");
        EXPECT_TRUE(gdi::printPdfFile(printer.uri, pdf, "Test", &error)) << error;
        std::ifstream in(pdf, std::ios::binary);
        const std::string sent((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(printer.firstJob(), sent);
        // The printer's margins for A4 (the entry of its media database), and for a medium it
        // has no entry for, the widest it supports.
        gdi::PageMargins m;
        EXPECT_TRUE(gdi::printableMargins(printer.uri, m, &error)) << error;
        EXPECT_EQ((std::vector<int>{m.left, m.top, m.right, m.bottom}), (std::vector<int>{340, 635, 340, 635}));
        EXPECT_TRUE(gdi::printableMargins(printer.uri, m, &error, "iso_a3_297x420mm")) << error;
        EXPECT_EQ((std::vector<int>{m.left, m.top, m.right, m.bottom}), (std::vector<int>{635, 102, 635, 1168}));
    }
    std::filesystem::remove_all(dir);
}

TEST(GdiPrinter, MarginsWithoutAPrinterAreTheDefault) {
    gdi::PageMargins m;
    EXPECT_TRUE(gdi::printableMargins("", m));
    EXPECT_EQ((std::vector<int>{m.left, m.top, m.right, m.bottom}), (std::vector<int>{423, 423, 423, 423}));
    std::string error;
    EXPECT_FALSE(gdi::printableMargins("ipp://127.0.0.1:" + std::to_string(IppTestPrinter::freePort()) + "/ipp/print",
                                       m, &error));
    EXPECT_EQ(m.left, 423);
    EXPECT_NE(error.find("does not answer"), std::string::npos) << error;
    // A queue name with no print server behind it: said so, not as a file error.
    setenv("CUPS_SERVER", (std::filesystem::temp_directory_path() / "kein-cups.sock").c_str(), 1);
    EXPECT_FALSE(gdi::printPdfFile("Buero", "/dev/null", "Test", &error));
    EXPECT_NE(error.find("no print server"), std::string::npos) << error;
    EXPECT_FALSE(gdi::printableMargins("Buero", m, &error));
    EXPECT_NE(error.find("no print server"), std::string::npos) << error;
    unsetenv("CUPS_SERVER");
}

TEST(GdiDc, EscapementTurnsText) {
    auto dc = gdi::Dc::createMemory(200, 200);
    gdi::FontSpec f;
    f.face = "Arial";
    f.height = -30;
    f.escapement = 900;  // upwards
    dc->selectFont(f);
    dc->setBkMode(1);
    dc->textOut(100, 190, "HHHHH");
    int inkAbove = 0, inkRight = 0;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 200; ++x)
            if (dc->pixel(x, y) != 0xFFFFFFu) {
                inkAbove += y < 150;
                inkRight += x > 140;
            }
    EXPECT_GT(inkAbove, 50);
    EXPECT_EQ(inkRight, 0);
}

TEST(GdiDc, HugeFontsOnBitmapsStayBounded) {
    auto dc = gdi::Dc::createMemory(100, 100);
    gdi::FontSpec f;
    f.face = "Arial";
    f.height = -2000000;
    dc->selectFont(f);
    gdi::TextMetrics tm;
    dc->textMetrics(tm);
    EXPECT_LE(tm.height, 2600);
    EXPECT_TRUE(dc->textOut(0, 0, "W"));
}

TEST(GdiDc, EmptyTargetsLeaveTheContextWorking) {
    auto dc = gdi::Dc::createMemory(20, 20);
    gdi::Image img{1, 1, {0xFFFF0000u}};
    EXPECT_TRUE(dc->stretchImage({5, 5, 5, 15}, img, 0, 0, 1, 1));
    EXPECT_FALSE(dc->stretchImage({5, 5, 10, 10}, img, 0, 0, 0, 1));
    dc->selectBrush({gdi::bsSolid, 0x00FF00});
    dc->rectangle(0, 0, 10, 10);
    EXPECT_EQ(dc->pixel(5, 5), 0x00FF00u);
}

TEST(GdiPrinter, PrintJobCarriesTheDocument) {
    const auto dir = tempDir();
    const std::string pdf = (dir / "job.pdf").string();
    auto dc = gdi::Dc::createPdf(pdf, 2100, 2970);
    dc->textOut(100, 100, "Auftrag");
    ASSERT_TRUE(dc->endDoc());
    OneJobPrinter printer;
    std::string error;
    EXPECT_TRUE(gdi::printPdfFile("ipp://127.0.0.1:" + std::to_string(printer.port) + "/ipp/print",
                                  pdf, "Rechnung", &error))
        << error;
    EXPECT_TRUE(printer.Wait());
    EXPECT_EQ(printer.operation, IPP_OP_PRINT_JOB);
    EXPECT_EQ(printer.jobName, "Rechnung");
    EXPECT_EQ(printer.format, "application/pdf");
    std::ifstream in(pdf, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(printer.document, bytes);
    std::filesystem::remove_all(dir);
}

// A printer that refuses a job: the refusal says what the printer said, or the name of its
// status, or that it gave no answer at all; never the text of an unrelated error.
TEST(GdiPrinter, ARefusedJobSaysWhy) {
    const auto dir = tempDir();
    const std::string pdf = (dir / "job.pdf").string();
    std::ofstream(pdf) << "%PDF-1.4\n";
    const struct {
        const char* message;
        const char* expected;
    } cases[] = {{"Papier ist alle", "refused the job: Papier ist alle"},
                 {nullptr, "refused the job: client-error-document-format-not-supported"}};
    for (const auto& c : cases) {
        OneJobPrinter printer([&](ipp_t* response) {
            ippSetStatusCode(response, IPP_STATUS_ERROR_DOCUMENT_FORMAT_NOT_SUPPORTED);
            if (c.message)
                ippAddString(response, IPP_TAG_OPERATION, IPP_TAG_TEXT, "status-message", nullptr, c.message);
        });
        const std::string uri = "ipp://127.0.0.1:" + std::to_string(printer.port) + "/ipp/print";
        std::string error;
        EXPECT_FALSE(gdi::printPdfFile(uri, pdf, "Test", &error));
        EXPECT_TRUE(printer.Wait());
        EXPECT_EQ(error, "the printer at " + uri + " " + c.expected);
    }
    // A printer that hangs up without an answer.
    int port = 0;
    const int fd = ListenOnLoopback(port);
    ASSERT_GE(fd, 0);
    std::thread hangUp([fd] {
        const int c = accept(fd, nullptr, nullptr);
        char buffer[4096];
        if (c >= 0 && read(c, buffer, sizeof buffer) > 0) close(c);
    });
    std::string error;
    const std::string uri = "ipp://127.0.0.1:" + std::to_string(port) + "/ipp/print";
    EXPECT_FALSE(gdi::printPdfFile(uri, pdf, "Test", &error));
    hangUp.join();
    close(fd);
    EXPECT_EQ(error.rfind("the printer at " + uri + " did not answer the job", 0), 0u) << error;
    // A document that is not there is no printer's fault.
    OneJobPrinter idle;
    EXPECT_FALSE(gdi::printPdfFile("ipp://127.0.0.1:" + std::to_string(idle.port) + "/ipp/print",
                                   (dir / "fehlt.pdf").string(), "Test", &error));
    EXPECT_EQ(error, "cannot read " + (dir / "fehlt.pdf").string() + ": No such file or directory");
    std::filesystem::remove_all(dir);
}

// The margins a printer lists for A4, on a page laid out standing and one laid out lying:
// the printer turns a lying page a quarter to the left onto the sheet.
TEST(GdiPrinter, LandscapeMarginsTurnWithThePage) {
    EXPECT_EQ(gdi::mediumOfPaper(2970, 2100), "iso_a4_210x297mm");
    for (const int orientation : {1, 2}) {
        SCOPED_TRACE(orientation);
        OneJobPrinter printer([](ipp_t* response) { OneJobPrinter::AddA4Margins(response, 100, 200, 300, 400); });
        gdi::PageMargins m;
        std::string error;
        EXPECT_TRUE(gdi::printableMargins("ipp://127.0.0.1:" + std::to_string(printer.port) + "/ipp/print", m, &error,
                                          gdi::mediumOfPaper(2970, 2100), orientation))
            << error;
        EXPECT_TRUE(printer.Wait());
        EXPECT_EQ((std::vector<int>{m.left, m.top, m.right, m.bottom}),
                  orientation == 1 ? (std::vector<int>{100, 200, 300, 400}) : (std::vector<int>{400, 100, 200, 300}));
    }
    // Without a printer: the default margins, the same on every side.
    gdi::PageMargins m;
    EXPECT_TRUE(gdi::printableMargins("", m, nullptr, gdi::kA4Medium, 2));
    EXPECT_EQ((std::vector<int>{m.left, m.top, m.right, m.bottom}), (std::vector<int>{423, 423, 423, 423}));
}

// A test printer that nobody asks does not hold the test: it answers that nothing came.
TEST(GdiPrinter, AnUnaskedTestPrinterLetsTheTestGoOn) {
    OneJobPrinter idle;
    EXPECT_FALSE(idle.Wait(std::chrono::milliseconds(100)));
    OneJobPrinter unasked;  // taken down at the end of the test without a request
}

TEST(GdiPrinter, QueueSetupTakesThePrintersPaperAndOrientation) {
    struct Case {
        const char* media;
        int orientation;  // IPP enum; 0: not answered
        int width, length, expectedOrientation;
    };
    const Case cases[] = {
        {"iso_a4_210x297mm", 4, 2100, 2970, 2},
        {"na_letter_8.5x11in", 3, 2159, 2794, 1},
        {"iso_a5_148x210mm", 5, 1480, 2100, 2},
        {"custom_unbekannt", 6, 0, 0, 1},
        {nullptr, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.media ? c.media : "nothing");
        OneJobPrinter printer([&](ipp_t* response) {
            if (c.media)
                ippAddString(response, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "media-default", nullptr,
                             c.media);
            if (c.orientation)
                ippAddInteger(response, IPP_TAG_PRINTER, IPP_TAG_ENUM,
                              "orientation-requested-default", c.orientation);
        });
        const std::string uri = "ipp://127.0.0.1:" + std::to_string(printer.port) + "/ipp/print";
        gdi::PrintSetup setup;
        std::string error;
        ASSERT_TRUE(gdi::queuePrintSetup(uri, setup, &error)) << error;
        EXPECT_TRUE(printer.Wait());
        EXPECT_EQ(printer.operation, IPP_OP_GET_PRINTER_ATTRIBUTES);
        EXPECT_EQ(setup.queue, uri);
        EXPECT_EQ(setup.paperWidth, c.width);
        EXPECT_EQ(setup.paperLength, c.length);
        EXPECT_EQ(setup.orientation, c.expectedOrientation);
    }
}

TEST(GdiPrinter, QueueSetupSaysWhyThereIsNone) {
    gdi::PrintSetup setup;
    std::string error;
    EXPECT_FALSE(gdi::queuePrintSetup("ipp://127.0.0.1:1/ipp/print", setup, &error));
    EXPECT_FALSE(error.empty());
    error.clear();
    EXPECT_FALSE(gdi::queuePrintSetup("ipp://", setup, &error));
    EXPECT_FALSE(error.empty());
    // No scheduler: neither a named queue nor a default one.
    const char* old = std::getenv("CUPS_SERVER");
    const std::string saved = old ? old : "";
    setenv("CUPS_SERVER", "127.0.0.1:1", 1);
    error.clear();
    EXPECT_FALSE(gdi::queuePrintSetup("Buero", setup, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(gdi::queuePrintSetup("", setup, &error));
    if (old)
        setenv("CUPS_SERVER", saved.c_str(), 1);
    else
        unsetenv("CUPS_SERVER");
}

// A document written over a file the user gave an ACL entry and an attribute of their own
// keeps both.
TEST(GdiDc, APdfKeepsTheAclAndAttributesOfTheFileItReplaces) {
    platform::testing::MarkedFolder folder;
    ASSERT_FALSE(folder.path.empty());
    const auto file = folder.path / "report.pdf";
    std::ofstream(file, std::ios::binary) << "the old report";
    if (const std::string why = platform::testing::markFile(file); !why.empty()) GTEST_SKIP() << why;
    auto dc = gdi::Dc::createPdf(file.string(), 2100, 2970, 600);
    ASSERT_TRUE(dc);
    dc->textOut(100, 100, "Seite");
    EXPECT_TRUE(dc->endDoc());
    EXPECT_EQ(fileText(file).rfind("%PDF", 0), 0u);
    EXPECT_TRUE(platform::testing::keepsMarks(file));
}
