// vortelle-job end to end: relations built through the public interface, a grouped
// report and a list printed to PDF (read back with poppler's tools) and to text files.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <tuple>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/interface/tests/field_rows.h"
#include "platform/gdi/tests/ipp_test_printer.h"
#include "platform/testing/file_marks.h"
#include "platform/gdi/tests/loopback.h"
#include "platform/text/cp1252.h"
#include "vortelle.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

using Field = vortelle::testing::FieldRow;

// The output of a command and its exit status.
struct Command {
    int status = -1;
    std::string out;
};

Command run(const std::string& command) {
    Command r;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr) return r;
    std::array<char, 4096> buffer{};
    std::size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), p)) > 0) r.out.append(buffer.data(), n);
    const int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Each line without trailing blanks and with runs of blanks made one; empty lines dropped.
std::string squeezed(const std::string& text) {
    std::istringstream in(text);
    std::string line, out;
    while (std::getline(in, line)) {
        line = std::regex_replace(line, std::regex("[ \f\r]+"), " ");
        while (!line.empty() && line.back() == ' ') line.pop_back();
        while (!line.empty() && line.front() == ' ') line.erase(0, 1);
        if (!line.empty()) out += line + "\n";
    }
    return out;
}

// The words of a PDF page with their boxes (points), as pdftotext -bbox lists them.
struct Word {
    double xMin, yMin, xMax, yMax;
    std::string text;
};

std::vector<Word> words(const std::string& bbox) {
    static const std::regex word(
        "<word xMin=\"([-0-9.]+)\" yMin=\"([-0-9.]+)\" xMax=\"([-0-9.]+)\" yMax=\"([-0-9.]+)\">([^<]*)</word>");
    std::vector<Word> out;
    for (auto it = std::sregex_iterator(bbox.begin(), bbox.end(), word); it != std::sregex_iterator(); ++it) {
        out.push_back({std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), std::stod((*it)[4]), (*it)[5]});
    }
    return out;
}

class JobTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vortelle-job-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        previous_ = fs::current_path();
        fs::current_path(dir_);
        create("KUNDEN.DAT", {{"NR", 9, 0, "NAME"}, {"NAME", 1, 20, nullptr}, {"ORT", 1, 15, nullptr},
                              {"BETRAG", 3, 2, nullptr}});
        create("POSTEN.DAT", {{"NR", 9, 0, "TEXT"}, {"KUNDE", 10, 0, "KUNDEN"}, {"TEXT", 1, 20, nullptr}});
        ASSERT_EQ(RynBuildRelations(""), 0);
        fill("KUNDEN.DAT", {{"NAME", "ORT", "BETRAG"},
                            {"Anna", "Bonn", "1234.5"},
                            {"Berta", "Bonn", "20"},
                            {"Carl", "Celle", "3000"},
                            {"Dora", "Celle", "7.25"},
                            {"Emil", "K\xF6ln", "12"}});
        fill("POSTEN.DAT", {{"KUNDE", "TEXT"}, {"1", "Stuhl"}, {"1", "Tisch"}, {"3", "Bank"}});
        RynRltnCloseAll();
    }
    void TearDown() override {
        fs::current_path(previous_);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    void create(const std::string& file, std::vector<Field> fields) {
        ASSERT_EQ(RynRltnCreate(file.c_str(), "", 0, static_cast<uint16_t>(fields.size()), vortelle::testing::DescribeFieldRow, &fields, 0), 0);
        ASSERT_GT(RynRltnOpen(file.c_str(), "", 0, 0xFFFF), 0);
    }
    static void fill(const std::string& file, const std::vector<std::vector<std::string>>& rows) {
        const TableHdl t = RynTableCreate(static_cast<uint8_t>(RynGetRltnHdl(file.c_str())));
        ASSERT_GT(t, 0);
        for (std::size_t r = 1; r < rows.size(); ++r) {
            RynTableAppend(t);
            for (std::size_t c = 0; c < rows[0].size(); ++c) {
                RynTableSetStr(t, rows[0][c].c_str(), rows[r][c].c_str());
            }
            ASSERT_EQ(RynTableAppendConfirm(t), 0);
        }
        RynTableDelete(t);
    }
    // LISTE.DAT with the records "Name 1" to "Name n".
    void names(int n) {
        create("LISTE.DAT", {{"NR", 9, 0, "NAME"}, {"NAME", 1, 20, nullptr}});
        std::vector<std::vector<std::string>> rows = {{"NAME"}};
        for (int i = 1; i <= n; ++i) rows.push_back({"Name " + std::to_string(i)});
        fill("LISTE.DAT", rows);
        RynRltnCloseAll();
    }
    void source(const std::string& file, const std::string& text) const {
        std::string crlf;
        for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        std::ofstream(dir_ / file, std::ios::binary) << crlf;
    }
    Command job(const std::string& arguments) const {
        return run(std::string(VORTELLE_JOB) + " --dir " + dir_.string() + " " + arguments);
    }

    fs::path dir_, previous_;
};

constexpr const char* kReport =
    ".REPORT\n"
    ".PROLOG\n"
    ".RELATION POSTEN\n"
    ".HEADER\n"
    "Umsatzliste\n"
    ".FOOTER\n"
    "Seite $(Seite)\n"
    ".GROUP ORT\n"
    "Ort: $(ORT)\n"
    ".GROUPFOOTER\n"
    "$('Summe':12 ZSUM(BETRAG):12:2F)\n"
    ".DATA\n"
    "$(NAME:12 BETRAG:12:2F '  ' SUB(,POSTEN.TEXT))\n";

// The grey page pdftoppm rendered into `dir` (a binary PGM file), read whole.
struct Gray {
    std::string magic;
    int width = 0, height = 0;
    std::vector<unsigned char> pixels;
};

Gray renderedPage(const fs::path& dir) {
    std::string image;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().extension() == ".pgm") image = slurp(e.path());
    }
    Gray g;
    std::istringstream in(image);
    int maxValue = 0;
    in >> g.magic >> g.width >> g.height >> maxValue;
    in.get();
    if (g.width <= 0 || g.height <= 0) return g;
    g.pixels.resize(static_cast<std::size_t>(g.width) * g.height);
    in.read(reinterpret_cast<char*>(g.pixels.data()), static_cast<std::streamsize>(g.pixels.size()));
    return g;
}

TEST_F(JobTest, ReportToText) {
    source("umsatz.job", kReport);
    for (const bool oem : {false, true}) {
        const Command r = job(std::string("--relation KUNDEN.DAT --job umsatz.job --text out.txt") + (oem ? " --oem" : ""));
        ASSERT_EQ(r.status, 0) << r.out;
        const std::string koeln = oem ? "K\x94ln" : "K\xF6ln";
        EXPECT_EQ(slurp(dir_ / "out.txt"),
                  "Umsatzliste\n"
                  "Ort: Bonn\n"
                  "Anna            1.234,50  Stuhl, Tisch\n"
                  "Berta              20,00  \n"
                  "Summe           1.254,50\n"
                  "Ort: Celle\n"
                  "Carl            3.000,00  Bank\n"
                  "Dora                7,25  \n"
                  "Summe           3.007,25\n"
                  "Ort: " + koeln + "\n"
                  "Emil               12,00  \n"
                  "Summe              12,00\n"
                  "Seite 1\n");
    }
}

TEST_F(JobTest, ReportToPdf) {
    source("umsatz.job", kReport);
    const Command r = job("--relation KUNDEN.DAT --job umsatz.job --pdf out.pdf");
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string pdf = (dir_ / "out.pdf").string();
    EXPECT_NE(run("pdfinfo " + pdf).out.find("Pages:           1"), std::string::npos);
    EXPECT_EQ(squeezed(run("pdftotext -layout " + pdf + " -").out),
              "Umsatzliste\n"
              "Ort: Bonn\n"
              "Anna 1.234,50 Stuhl, Tisch\n"
              "Berta 20,00\n"
              "Summe 1.254,50\n"
              "Ort: Celle\n"
              "Carl 3.000,00 Bank\n"
              "Dora 7,25\n"
              "Summe 3.007,25\n"
              "Ort: K\xC3\xB6ln\n"
              "Emil 12,00\n"
              "Summe 12,00\n"
              "Seite 1\n");
    // Numbers are right-aligned in their column; the sub-list starts after it; the footer
    // sits at the bottom of the page.
    const std::vector<Word> all = words(run("pdftotext -bbox " + pdf + " -").out);
    int numbers = 0;
    double right = -1;
    for (const Word& w : all) {
        if (!std::regex_match(w.text, std::regex("[0-9.]+,[0-9][0-9]"))) continue;
        ++numbers;
        if (right < 0) right = w.xMax;
        EXPECT_NEAR(w.xMax, right, 0.5) << w.text;
    }
    EXPECT_EQ(numbers, 8);
    for (const Word& w : all) {
        // 12 columns of the cell "A" for the name: the numbers' column starts there.
        if (w.text == "Stuhl," || w.text == "Bank") {
            EXPECT_GT(w.xMin, right);
        }
        if (w.text == "Seite") {
            EXPECT_GT(w.yMin, 780.0);
            EXPECT_LT(w.yMax, 841.89 - 12.0);
        }
        // The page starts in the corner of the printable area, 1/6 inch into the sheet.
        if (w.text == "Umsatzliste") {
            EXPECT_NEAR(w.xMin, 12.0, 0.2);
            EXPECT_NEAR(w.yMin, 12.0, 0.5);
        }
    }
}

TEST_F(JobTest, ListsToTextAndModulesCompile) {
    // "/" ends a line of the list; without it the records run on.
    const Command l = job("--relation KUNDEN.DAT --list \"'Kunden'/\" \"NAME:8 ORT/\" \"'Ende'/\" "
                          "--select \"ORT = 'Celle'\" --text liste.txt");
    ASSERT_EQ(l.status, 0) << l.out;
    EXPECT_EQ(slurp(dir_ / "liste.txt"), "Kunden\nCarl    Celle\nDora    Celle\nEnde\n");
    ASSERT_EQ(job("--relation KUNDEN.DAT --list \"'Kunden: '\" \"NAME + ', '\" \"\" --text fliesst.txt").status, 0);
    EXPECT_EQ(slurp(dir_ / "fliesst.txt"), "Kunden: Anna, Berta, Carl, Dora, Emil, ");
    // A module compiled by the tool.
    source("rechnen.mod",
           "PROCEDURE BRUTTO(netto: REAL): REAL\n"
           "  RETURN netto * 1.19\n"
           "ENDPROC\n");
    const Command c = job("--compile rechnen.mod");
    ASSERT_EQ(c.status, 0) << c.out;
    EXPECT_TRUE(fs::exists(dir_ / "RECHNEN.PRG"));
    // Errors name the file, line and column.
    source("kaputt.mod", "LET x = 1\nLET y = (1\n");
    const Command e = job("--compile kaputt.mod");
    EXPECT_EQ(e.status, 1);
    EXPECT_NE(e.out.find("(2,"), std::string::npos) << e.out;
    EXPECT_EQ(job("--relation KUNDEN.DAT --job fehlt.job --text x.txt").status, 1);
    EXPECT_EQ(job("--relation KUNDEN.DAT --pdf x.pdf").status, 2);
}

TEST_F(JobTest, ColumnsAndRulesToPdf) {
    names(150);
    source("spalten.job",
           ".REPORT\n"
           ".RW 2\n"
           ".HEADER\n"
           "$(HL)\n"
           "$(VL 'Name':20 VL)\n"
           "$(HL)\n"
           ".DATA\n"
           "$(VL NAME:20 VL)\n");
    const Command r = job("--relation LISTE.DAT --job spalten.job --pdf spalten.pdf");
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string pdf = (dir_ / "spalten.pdf").string();
    EXPECT_NE(run("pdfinfo " + pdf).out.find("Pages:           2"), std::string::npos) << run("pdfinfo " + pdf).out;
    // The second column of the first page starts in the right half of the page.
    const std::string bbox = run("pdftotext -f 1 -l 1 -bbox " + pdf + " -").out;
    double secondColumn = 0;
    for (const Word& w : words(bbox)) {
        if (w.text == "Name" && w.xMin > 297) secondColumn = w.xMin;
    }
    EXPECT_GT(secondColumn, 297.0);
    // The rules are drawn: a rendered row dark across the column, a column dark down it.
    ASSERT_EQ(run("pdftoppm -f 1 -l 1 -r 72 -gray " + pdf + " " + (dir_ / "seite").string()).status, 0);
    const Gray page = renderedPage(dir_);
    ASSERT_EQ(page.magic, "P5");
    const int width = page.width, height = page.height;
    const std::vector<unsigned char>& pixels = page.pixels;
    int longestRow = 0, longestColumn = 0;
    for (int y = 0; y < height; ++y) {
        int n = 0;
        for (int x = 0; x < width / 2; ++x) n += pixels[static_cast<std::size_t>(y) * width + x] < 160;
        longestRow = std::max(longestRow, n);
    }
    for (int x = 0; x < width / 2; ++x) {
        int n = 0;
        for (int y = 0; y < height; ++y) n += pixels[static_cast<std::size_t>(y) * width + x] < 160;
        longestColumn = std::max(longestColumn, n);
    }
    EXPECT_GT(longestRow, width / 4);
    EXPECT_GT(longestColumn, height / 2);
}

// The picture fixtures are 16 x 16 checkerboards of 2 x 2 cells, black at the top left
// and bottom right (in some the white cells are transparent).  Pictures stand one below the
// other with white between them: each band of rows with dark pixels on the rendered page is
// one picture, and its quarters must be dark, light, light, dark.
std::vector<std::string> checkerboards(const Gray& page) {
    std::vector<std::string> found;
    auto at = [&](int x, int y) { return page.pixels[static_cast<std::size_t>(y) * page.width + x]; };
    // Smoothing can leave the row between the cells grey: a band ends at four white rows.
    int top = -1, bottom = -1, left = page.width, right = -1;
    for (int y = 0; y <= page.height; ++y) {
        int l = page.width, r = -1;
        for (int x = 0; y < page.height && x < page.width; ++x) {
            if (at(x, y) < 100) l = std::min(l, x), r = std::max(r, x);
        }
        if (r >= 0) {
            if (top < 0) top = y;
            bottom = y;
            left = std::min(left, l), right = std::max(right, r);
            continue;
        }
        if (top < 0 || (y < page.height && y - bottom < 4)) continue;
        const int w = right - left + 1, h = bottom - top + 1;
        auto quarter = [&](int qx, int qy) { return at(left + w * (2 * qx + 1) / 4, top + h * (2 * qy + 1) / 4); };
        const bool board = w > 20 && h > 20 && quarter(0, 0) < 60 && quarter(1, 0) > 200 && quarter(0, 1) > 200 &&
                           quarter(1, 1) < 60;
        found.push_back(board ? "checkerboard" : "other " + std::to_string(w) + "x" + std::to_string(h));
        top = -1, left = page.width, right = -1;
    }
    return found;
}

TEST_F(JobTest, PictureFilesOfEveryFormatAreDrawn) {
    std::string lines;
    const std::vector<std::pair<std::string, std::string>> pictures = {
        {"bild.bmp", "bild.bmp"}, {"bild.bmp", "bild.dib"}, {"bild.pcx", "bild.pcx"}, {"bild.gif", "bild.gif"},
        {"bild.jpg", "bild.jpg"}, {"bild.jpg", "bild.jpeg"}, {"bild.png", "bild.png"}, {"bild.tif", "bild.tif"},
        {"bild.tif", "bild.tiff"}, {"bild.tga", "bild.tga"}, {"bild.wmf", "bild.wmf"}};
    for (const auto& [fixture, name] : pictures) {
        fs::copy_file(fs::path(JOBHOST_TEST_DATA) / fixture, dir_ / name);
        // The name as the report gives it, in upper case: found regardless of case.
        std::string upper = name;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        lines += "$('" + upper + "':8:3)\n";
    }
    // Cut-off and mislabelled pictures are left out (a cut GIF would show its first rows).
    for (const char* name : {"bild.jpg", "bild.png", "bild.wmf", "bild.bmp"}) {
        const std::string bytes = slurp(dir_ / name);
        std::ofstream(dir_ / ("kurz_" + std::string(name)), std::ios::binary) << bytes.substr(0, bytes.size() / 2);
        lines += "$('kurz_" + std::string(name) + "':8:3)\n";
    }
    std::ofstream(dir_ / "text.bmp", std::ios::binary) << "kein Bild";
    lines += "$('text.bmp':8:3)\n";
    source("bild.job", ".REPORT\n.PROLOG\n" + lines);
    const Command r = job("--relation KUNDEN.DAT --job bild.job --pdf bild.pdf");
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_EQ(run("pdftoppm -f 1 -l 1 -r 72 -gray " + (dir_ / "bild.pdf").string() + " " + (dir_ / "bild").string()).status, 0);
    EXPECT_EQ(checkerboards(renderedPage(dir_)), std::vector<std::string>(pictures.size(), "checkerboard"));
}

// Blob fields hold a kind word and the picture, or an odd kind word and a file's name.
TEST_F(JobTest, PicturesOfBlobFieldsAreDrawn) {
    create("BILDER.DAT", {{"NR", 9, 0, "NAME"}, {"NAME", 1, 20, nullptr}, {"BILD", 11, 0, nullptr}});
    const TableHdl t = RynTableCreate(static_cast<uint8_t>(RynGetRltnHdl("BILDER.DAT")));
    ASSERT_GT(t, 0);
    auto store = [&](const std::string& name, const std::string& blob) {
        ASSERT_EQ(RynTableAppend(t), 0);
        RynTableSetStr(t, "NAME", name.c_str());
        ASSERT_EQ(RynTableInitPutBlob(t, "BILD", static_cast<uint32_t>(blob.size())), 0);
        ASSERT_EQ(RynTablePutBlobBlock(blob.data(), static_cast<uint16_t>(blob.size())), static_cast<int16_t>(blob.size()));
        ASSERT_EQ(RynTableDonePutBlob(t, "BILD"), 0);
        ASSERT_EQ(RynTableAppendConfirm(t), 0);
    };
    store("gespeichert", std::string("\x0A\x00", 2) + slurp(fs::path(JOBHOST_TEST_DATA) / "bild.png"));
    fs::create_directories(dir_ / "Bilder");
    fs::copy_file(fs::path(JOBHOST_TEST_DATA) / "bild.pcx", dir_ / "Bilder" / "bild.pcx");
    const std::string name = "BILDER\\BILD.PCX";
    store("verwiesen", std::string("\x03\x00", 2) + static_cast<char>(name.size() + 1) + '\0' + name + '\0');
    store("kaputt", std::string("\x0A\x00", 2) + "kein Bild");
    store("leer", "");
    RynTableDelete(t);
    RynRltnCloseAll();
    source("bilder.job", ".REPORT\n.DATA\n$(BILD:8:3)\n");
    const Command r = job("--relation BILDER.DAT --job bilder.job --pdf bilder.pdf");
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_EQ(run("pdftoppm -r 72 -gray " + (dir_ / "bilder.pdf").string() + " " + (dir_ / "bilder").string()).status,
              0);
    EXPECT_EQ(checkerboards(renderedPage(dir_)), std::vector<std::string>(2, "checkerboard"));
}

// A memo in a column: every line of it, each wrapped to the column's width, however long
// the memo; what does not fit on the page continues on the next.
class MemoColumnTest : public JobTest {
protected:
    // A relation of notes: the name and the memo's lines of each record; with an amount,
    // a number field BETRAG holding it in every record.
    void notes(const std::vector<std::pair<std::string, std::vector<std::string>>>& records,
               const char* amount = nullptr) {
        std::vector<Field> fields = {{"NR", 9, 0, "NAME"}, {"NAME", 1, 20, nullptr}, {"NOTIZ", 7, 0, nullptr}};
        if (amount != nullptr) fields.push_back({"BETRAG", 3, 2, nullptr});
        create("NOTIZEN.DAT", fields);
        const TableHdl t = RynTableCreate(static_cast<uint8_t>(RynGetRltnHdl("NOTIZEN.DAT")));
        ASSERT_GT(t, 0);
        for (const auto& [name, lines] : records) {
            ASSERT_EQ(RynTableAppend(t), 0);
            RynTableSetStr(t, "NAME", name.c_str());
            if (amount != nullptr) RynTableSetStr(t, "BETRAG", amount);
            std::string memo;
            for (const std::string& l : lines) memo += l + "\r\n";
            ASSERT_EQ(RynTableInitPutMemo(t, "NOTIZ"), 0);
            for (std::size_t at = 0; at < memo.size(); at += 1000) {
                const std::string block = memo.substr(at, 1000);
                ASSERT_EQ(RynTablePutMemoBlock(block.data(), static_cast<uint16_t>(block.size())),
                          static_cast<int16_t>(block.size()));
            }
            ASSERT_EQ(RynTableDonePutMemo(t, "NOTIZ"), 0);
            ASSERT_EQ(RynTableAppendConfirm(t), 0);
        }
        RynTableDelete(t);
        RynRltnCloseAll();
    }
    static std::string line(int n) {
        char number[8];
        std::snprintf(number, sizeof number, "%03d", n);
        return std::string("Zeile ") + number + " mit einigen Worten zum Umbrechen";
    }
};

TEST_F(MemoColumnTest, EveryLineIsPrintedWrappedToTheColumn) {
    std::vector<std::string> lines;
    for (int n = 1; n <= 8; ++n) lines.push_back(line(n));
    notes({{"Anna", lines}, {"Berta", {"kurz"}}});
    source("notizen.job", ".REPORT\n.DATA\n$(NAME:8 NOTIZ:24)\n");
    const Command r = job("--relation NOTIZEN.DAT --job notizen.job --text notizen.txt");
    ASSERT_EQ(r.status, 0) << r.out;
    std::string expected;
    for (int n = 1; n <= 8; ++n) {
        expected += (n == 1 ? std::string("Anna    ") : std::string(8, ' ')) + line(n).substr(0, 21) + "\n";
        expected += std::string(8, ' ') + line(n).substr(22) + "\n";
    }
    expected += "Berta   kurz\n";
    EXPECT_EQ(slurp(dir_ / "notizen.txt"), expected);
    // With "+" after it the memo is no column: its lines flow, the next item joins the last.
    source("fliesst.job", ".REPORT\n.DATA\n$(NAME:8 NOTIZ:24 + '.')\n");
    const Command f = job("--relation NOTIZEN.DAT --job fliesst.job --text fliesst.txt");
    ASSERT_EQ(f.status, 0) << f.out;
    std::string flowing = "Anna    ";
    for (int n = 1; n <= 8; ++n) flowing += line(n) + (n < 8 ? "\n" : ".\n");
    EXPECT_EQ(slurp(dir_ / "fliesst.txt"), flowing + "Berta   kurz.\n");
}

TEST_F(MemoColumnTest, ALongMemoContinuesOverPages) {
    std::vector<std::string> lines;
    for (int n = 1; n <= 100; ++n) lines.push_back(line(n));
    notes({{"Anna", lines}, {"Berta", {"kurz"}}});
    source("notizen.job", ".REPORT\n.DATA\n$(NAME:8 NOTIZ:24)\n");
    const Command r = job("--relation NOTIZEN.DAT --job notizen.job --pdf notizen.pdf");
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string pdf = (dir_ / "notizen.pdf").string();
    const std::string info = run("pdfinfo " + pdf).out;
    std::smatch pages;
    ASSERT_TRUE(std::regex_search(info, pages, std::regex("Pages: +([0-9]+)"))) << info;
    EXPECT_GE(std::stoi(pages[1]), 3);
    // Every line once, in order; every printed line of the memo starts at the column's left
    // edge.
    const std::vector<Word> all = words(run("pdftotext -bbox " + pdf + " -").out);
    int next = 1, starts = 0;
    const double column = all.at(1).xMin;
    for (std::size_t i = 0; i + 1 < all.size(); ++i) {
        if (all[i].text == "Zeile") {
            EXPECT_EQ(all[i + 1].text, line(next).substr(6, 3));
            ++next;
        }
        if (i > 1 && all[i].text != "Berta" && all[i].text != "kurz" && all[i].yMin != all[i - 1].yMin) {
            EXPECT_NEAR(all[i].xMin, column, 0.5) << all[i].text << " " << next;
            ++starts;
        }
    }
    EXPECT_EQ(next, 101);
    EXPECT_GE(starts, 150);
    EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const Word& w) { return w.text == "Anna"; }), 1);
    EXPECT_EQ(all.back().text, "kurz");
}

// Records whose memo runs over a page break are counted once: the pass that continues the
// memo on the next page prints, but adds nothing to the statistics.
TEST_F(MemoColumnTest, TotalsCountEachRecordOnce) {
    std::vector<std::pair<std::string, std::vector<std::string>>> records;
    for (int n = 1; n <= 100; ++n) {
        records.push_back({"Posten " + std::to_string(n), {"erste Zeile", "zweite Zeile", "dritte Zeile"}});
    }
    notes(records, "1");
    // 40 lines a page: the fourteenth record's memo starts at the foot of the first page.
    source("summe.job", ".REPORT\n.PROLOG\n.PL 40\n.DATA\n$(NAME:12 NOTIZ:20)\n.EPILOG\n"
                        "Anzahl $(COUNT(BETRAG)) Summe $(SUM(BETRAG):8:2)\n");
    const Command text = job("--relation NOTIZEN.DAT --job summe.job --text summe.txt");
    ASSERT_EQ(text.status, 0) << text.out;
    const std::string written = slurp(dir_ / "summe.txt");
    EXPECT_NE(written.find("Anzahl 100 Summe   100,00"), std::string::npos) << written.substr(written.size() > 300 ? written.size() - 300 : 0);
    const Command pdf = job("--relation NOTIZEN.DAT --job summe.job --pdf summe.pdf");
    ASSERT_EQ(pdf.status, 0) << pdf.out;
    const std::string printed = squeezed(run("pdftotext -layout " + (dir_ / "summe.pdf").string() + " -").out);
    EXPECT_NE(printed.find("Anzahl 100 Summe 100,00"), std::string::npos) << printed;
    EXPECT_EQ(std::count_if(printed.begin(), printed.end(), [](char c) { return c == '\n'; }), 100 * 3 + 1);
}

// A job run from its source prints what the compiled job prints: the six default fonts
// are there while it compiles, so "@h2", markup and fonts of its own have the same numbers.
TEST_F(JobTest, FontsOfAJobRunFromSourceAreTheCompiledOnes) {
    source("schrift.job",
           ".REPORT\n"
           ".HT 1\n"
           ".FONT gross=Courier New,20,b\n"
           ".PROLOG\n"
           "$(@h2)Titel\n"
           "<h1>Kopf</h1> Text\n"
           ".SETFONT gross\n"
           "Breit\n");
    const Command fromSource = job("--relation KUNDEN.DAT --job schrift.job --pdf quelle.pdf");
    ASSERT_EQ(fromSource.status, 0) << fromSource.out;
    ASSERT_EQ(job("--relation KUNDEN.DAT --compile schrift.job").status, 0);
    const Command compiled = job("--relation KUNDEN.DAT --job SCHRIFT.DBJ --pdf datei.pdf");
    ASSERT_EQ(compiled.status, 0) << compiled.out;
    const auto printed = [&](const char* file) {
        std::map<std::string, Word> byText;
        for (const Word& w : words(run("pdftotext -bbox " + (dir_ / file).string() + " -").out)) byText[w.text] = w;
        return byText;
    };
    const std::map<std::string, Word> all = printed("quelle.pdf"), fromFile = printed("datei.pdf");
    ASSERT_EQ(all.size(), 4u);
    for (const auto& [text, w] : all) {
        ASSERT_EQ(fromFile.count(text), 1u) << text;
        const Word& f = fromFile.at(text);
        EXPECT_EQ((std::vector<double>{w.xMin, w.yMin, w.xMax, w.yMax}), (std::vector<double>{f.xMin, f.yMin, f.xMax, f.yMax}))
            << text;
    }
    // 16, 24, 12 and 20 points: each word's box as high as its font.
    const auto height = [&](const char* text) { return all.at(text).yMax - all.at(text).yMin; };
    EXPECT_NEAR(height("Titel") / height("Text"), 16.0 / 12.0, 0.1);
    EXPECT_NEAR(height("Kopf") / height("Text"), 24.0 / 12.0, 0.1);
    EXPECT_NEAR(height("Breit") / height("Text"), 20.0 / 12.0, 0.1);
    const std::string fonts = run("pdffonts " + (dir_ / "quelle.pdf").string()).out;
    for (const char* face : {"LiberationSans-Bold", "LiberationSerif-Bold", "LiberationSerif ", "LiberationMono-Bold"}) {
        EXPECT_NE(fonts.find(face), std::string::npos) << face << "\n" << fonts;
    }
}

// A line is as high as its tallest font: a title switched back to the text font before the
// line ends does not reach into the next line.
TEST_F(JobTest, ALineIsAsHighAsItsTallestFont) {
    source("titel.job", ".REPORT\n.PROLOG\n$(@h2)Titel$(@n1)\nText\n$(@h1)Kopf$(@n2) klein\nUnten\n");
    const Command r = job("--relation KUNDEN.DAT --job titel.job --pdf titel.pdf");
    ASSERT_EQ(r.status, 0) << r.out;
    std::map<std::string, Word> at;
    for (const Word& w : words(run("pdftotext -bbox " + (dir_ / "titel.pdf").string() + " -").out)) at[w.text] = w;
    ASSERT_EQ(at.size(), 5u);
    EXPECT_GE(at["Text"].yMin, at["Titel"].yMax - 0.5);
    EXPECT_GE(at["Unten"].yMin, at["Kopf"].yMax - 0.5);
    // No more than the tallest font: the next line follows right below.
    EXPECT_LT(at["Text"].yMin, at["Titel"].yMax + 3.0);
    EXPECT_LT(at["Unten"].yMin, at["Kopf"].yMax + 3.0);
}

// The footer takes as many lines as it has on text pages: a page of 60 lines with a footer
// of two holds 58 lines of the report.
TEST_F(JobTest, FootersTakeTheirLinesOfATextPage) {
    names(300);
    for (const int length : {60, 100, 150}) {
        source("fuss.job", ".REPORT\n.PROLOG\n.PL " + std::to_string(length) +
                               ", FF 1\n.FOOTER\n--\nSeite $(Seite)\n.DATA\n$(NAME)\n");
        const Command r = job("--relation LISTE.DAT --job fuss.job --text fuss.txt");
        ASSERT_EQ(r.status, 0) << r.out;
        std::vector<std::vector<std::string>> pages(1);
        std::istringstream in(slurp(dir_ / "fuss.txt"));
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line[0] == '\f') {
                pages.emplace_back();
                line.erase(0, 1);
            }
            pages.back().push_back(line);
        }
        const std::size_t body = static_cast<std::size_t>(length - 2);
        ASSERT_EQ(pages.size(), (300 + body - 1) / body) << length;
        for (std::size_t p = 0; p < pages.size(); ++p) {
            const std::vector<std::string>& page = pages[p];
            ASSERT_GE(page.size(), 3u);
            EXPECT_EQ(page.size(), p + 1 < pages.size() ? body + 2 : 300 - p * body + 2) << length << " page " << p + 1;
            EXPECT_EQ(page[0], "Name " + std::to_string(p * body + 1));
            EXPECT_EQ(page[page.size() - 2], "--");
            EXPECT_EQ(page.back(), "Seite " + std::to_string(p + 1));
        }
    }
    // A page too short for its footer, or for its header and footer together: the error says
    // that the page is too short, and nothing is written.  With one line more, each page
    // holds its header, one record and its footer.
    const struct {
        const char* prolog;
        const char* header;
        bool fits;
    } cases[] = {{".PL 3\n", "", false},
                 {".PL 5\n", ".HEADER\nKopf 1\nKopf 2\nKopf 3\n", false},
                 {".PL 5, MT 1\n", ".HEADER\nKopf 1\nKopf 2\n", false},
                 {".PL 6\n", ".HEADER\nKopf 1\nKopf 2\nKopf 3\n", true}};
    for (const auto& c : cases) {
        for (const char* output : {"--text kurz.txt", "--pdf kurz.pdf"}) {
            SCOPED_TRACE(std::string(c.prolog) + c.header + output);
            source("kurz.job", std::string(".REPORT\n.PROLOG\n") + c.prolog + c.header +
                                   ".FOOTER\n--\nSeite $(Seite)\n.DATA\n$(NAME)\n");
            const Command e = job(std::string("--relation LISTE.DAT --job kurz.job ") + output);
            if (!c.fits) {
                EXPECT_EQ(e.status, 1);
                // In the line that set the page's length.
                EXPECT_NE(e.out.find("kurz.job(3,1): error 118 Seitenl\xC3\xA4nge zu klein"), std::string::npos) << e.out;
                EXPECT_FALSE(fs::exists(dir_ / "kurz.txt"));
                EXPECT_FALSE(fs::exists(dir_ / "kurz.pdf"));
                continue;
            }
            ASSERT_EQ(e.status, 0) << e.out;
            if (std::string(output).ends_with(".pdf")) continue;
            const std::string text = slurp(dir_ / "kurz.txt");
            EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 300 * 6);
            const std::string pages = "Kopf 1\nKopf 2\nKopf 3\nName 1\n--\nSeite 1\nKopf 1\nKopf 2\nKopf 3\nName 2\n";
            EXPECT_EQ(text.substr(0, pages.size()), pages);
        }
    }
}

// A page length the sheet cannot hold is laid out on the sheet: every record and every
// footer is printed on the page, none below it; the same for a list, whose footer has no
// line end after its text.
TEST_F(JobTest, PagesLongerThanTheSheetAreLaidOutOnIt) {
    create("LISTE.DAT", {{"NR", 9, 0, "NAME"}, {"NAME", 1, 20, nullptr}, {"NOTIZ", 7, 0, nullptr}});
    const TableHdl t = RynTableCreate(static_cast<uint8_t>(RynGetRltnHdl("LISTE.DAT")));
    ASSERT_GT(t, 0);
    for (int i = 1; i <= 300; ++i) {
        ASSERT_EQ(RynTableAppend(t), 0);
        RynTableSetStr(t, "NAME", ("Name " + std::to_string(i)).c_str());
        const std::string memo = "Notiz " + std::to_string(i) + "\r\n";
        ASSERT_EQ(RynTableInitPutMemo(t, "NOTIZ"), 0);
        ASSERT_EQ(RynTablePutMemoBlock(memo.data(), static_cast<uint16_t>(memo.size())), static_cast<int16_t>(memo.size()));
        ASSERT_EQ(RynTableDonePutMemo(t, "NOTIZ"), 0);
        ASSERT_EQ(RynTableAppendConfirm(t), 0);
    }
    RynTableDelete(t);
    RynRltnCloseAll();
    source("lang.job", ".REPORT\n.PROLOG\n.PL 80\n.FOOTER\n--\nSeite $(Seite)\n.DATA\n$(NAME:12 NOTIZ:20)\n");
    const std::pair<std::string, const char*> runs[] = {
        {"--job lang.job", "Seite"}, {"--list \"'Kunden'/\" \"NAME:12 NOTIZ:20/\" \"'Ende'\"", "Ende"}};
    for (const auto& [what, footer] : runs) {
        SCOPED_TRACE(what);
        const Command r = job("--relation LISTE.DAT " + what + " --pdf lang.pdf");
        ASSERT_EQ(r.status, 0) << r.out;
        const std::string pdf = (dir_ / "lang.pdf").string();
        std::smatch pages;
        const std::string info = run("pdfinfo " + pdf).out;
        ASSERT_TRUE(std::regex_search(info, pages, std::regex("Pages: +([0-9]+)"))) << info;
        int names = 0, notes = 0, footers = 0;
        std::string below;
        for (const Word& w : words(run("pdftotext -bbox " + pdf + " -").out)) {
            names += w.text == "Name";
            notes += w.text == "Notiz";
            footers += w.text == footer;
            // Inside the printable area: 1/6 inch from the sheet's bottom edge.
            if (w.yMax > 841.89 - 12.0) below += " " + w.text;
        }
        EXPECT_EQ(names, 300);
        EXPECT_EQ(notes, 300);
        EXPECT_EQ(footers, std::stoi(pages[1]));
        EXPECT_EQ(below, "");
    }
}

// A source prints the same whether an editor wrote it with CR LF or LF, in Windows-1252
// or in UTF-8; run from source or compiled.
TEST_F(JobTest, SourcesInEveryEncodingAndLineEnd) {
    const std::string job = ".REPORT\n.PROLOG\n.PL 60\n.DATA\n\xDC" "ber $(NAME) \xB7 $(ORT)\n";
    const std::string expected = "\xDC" "ber Anna \xB7 Bonn\n\xDC" "ber Berta \xB7 Bonn\n\xDC" "ber Carl \xB7 Celle\n"
                                 "\xDC" "ber Dora \xB7 Celle\n\xDC" "ber Emil \xB7 K\xF6ln\n";
    const auto crlf = [](const std::string& text) {
        std::string out;
        for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
        return out;
    };
    const std::string utf8 = platform::text::cp1252ToUtf8(job);
    const std::pair<const char*, std::string> forms[] = {
        {"ansi-crlf", crlf(job)}, {"ansi-lf", job}, {"utf8-crlf", crlf(utf8)}, {"utf8-lf", utf8},
        {"utf8-bom", "\xEF\xBB\xBF" + utf8}};
    for (const auto& [name, bytes] : forms) {
        std::ofstream(dir_ / (std::string(name) + ".job"), std::ios::binary) << bytes;
        const Command r = this->job("--relation KUNDEN.DAT --job " + std::string(name) + ".job --text quelle.txt");
        ASSERT_EQ(r.status, 0) << name << r.out;
        EXPECT_EQ(slurp(dir_ / "quelle.txt"), expected) << name;
        ASSERT_EQ(this->job("--relation KUNDEN.DAT --compile " + std::string(name) + ".job").status, 0) << name;
        std::string compiled = name;
        for (char& c : compiled) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        const Command d = this->job("--relation KUNDEN.DAT --job " + compiled + ".DBJ --text datei.txt");
        ASSERT_EQ(d.status, 0) << name << d.out;
        EXPECT_EQ(slurp(dir_ / "datei.txt"), expected) << name;
    }
    // A character the engine's code page lacks is an error in its line and column, not a
    // character put in its place: the euro sign (OEM 850 has none), an arrow (Windows-1252
    // has none either).
    for (const std::string& line : {std::string("Preis 5 \xE2\x82\xAC"), std::string("Preis 5 \x80"),
                                    std::string("Preis \xE2\x86\x92 5")}) {
        std::ofstream(dir_ / "zeichen.job", std::ios::binary) << ".REPORT\n.PROLOG\n" + line + "\n";
        for (const char* how : {"--job zeichen.job --text z.txt", "--compile zeichen.job"}) {
            const Command e = this->job(std::string("--relation KUNDEN.DAT ") + how);
            EXPECT_EQ(e.status, 1) << how;
            EXPECT_NE(e.out.find("zeichen.job(3,"), std::string::npos) << how << e.out;
            EXPECT_NE(e.out.find("Unbekanntes Zeichen"), std::string::npos) << how << e.out;
        }
    }
}

// A ".TXT" source keeps its code page, compiled or run from its source: one in UTF-8 is read
// as any other, one in a single-byte code page is the engine's code page 850 as it stands.
// Either way the job prints the same, and a character that code page lacks is refused alike.
TEST_F(JobTest, TxtSourcesPrintTheSameFromSourceAndCompiled) {
    const std::pair<const char*, std::string> forms[] = {{"utf8", "Preis \xC3\xA4 $(NAME)"},
                                                         {"oem", "Preis \x84 $(NAME)"}};
    for (const auto& [name, line] : forms) {
        SCOPED_TRACE(name);
        std::ofstream(dir_ / (std::string(name) + ".txt"), std::ios::binary) << ".REPORT\n.DATA\n" + line + "\n";
        const Command r = job("--relation KUNDEN.DAT --job " + std::string(name) + ".txt --text quelle.txt");
        ASSERT_EQ(r.status, 0) << r.out;
        const std::string printed = slurp(dir_ / "quelle.txt");
        EXPECT_EQ(printed.substr(0, 13), "Preis \xE4 Anna\n");
        ASSERT_EQ(job("--relation KUNDEN.DAT --compile " + std::string(name) + ".txt").status, 0);
        std::string compiled = name;
        for (char& c : compiled) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        const Command d = job("--relation KUNDEN.DAT --job " + compiled + ".DBJ --text datei.txt");
        ASSERT_EQ(d.status, 0) << d.out;
        EXPECT_EQ(slurp(dir_ / "datei.txt"), printed);
    }
    std::ofstream(dir_ / "euro.txt", std::ios::binary) << ".REPORT\n.PROLOG\nPreis 5 \xE2\x82\xAC\n";
    for (const char* how : {"--job euro.txt --text e.txt", "--compile euro.txt"}) {
        const Command e = job(std::string("--relation KUNDEN.DAT ") + how);
        EXPECT_EQ(e.status, 1) << how;
        EXPECT_NE(e.out.find("euro.txt(3,9): error 45 Unbekanntes Zeichen"), std::string::npos) << how << e.out;
    }
    EXPECT_FALSE(fs::exists(dir_ / "EURO.DBJ"));
}

// DF sets the switch that GETPARA reads back; with DB 0 the records read as empty ones.
TEST_F(JobTest, DotCommandsSwitchRecordReadingAndTheReadAlongSwitch) {
    source("schalter.job",
           ".REPORT\n"
           ".PROLOG\n"
           "DF $(GETPARA('DF'))\n"
           ".DF 1\n"
           "DF $(GETPARA('DF'))\n"
           ".DB 0\n"
           ".DATA\n"
           "[$(NAME)]\n"
           ".EPILOG\n"
           ".DB 1, DF 0\n"
           "DF $(GETPARA('DF')) DB $(GETPARA('DB'))\n");
    const Command r = job("--relation KUNDEN.DAT --job schalter.job --text schalter.txt");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(slurp(dir_ / "schalter.txt"), "DF 0\nDF 1\n[]\n[]\n[]\n[]\n[]\nDF 0 DB 0\n");
}

// A run that stops before its end (.ST) writes no file, and the tool says so; stopped before
// its first page it printed nothing, which is no success either.  A pipe the lines went to
// is left as it was.
TEST_F(JobTest, ABrokenRunWritesNoFile) {
    ASSERT_EQ(mkfifo((dir_ / "rohr").c_str(), 0600), 0);
    const int reader = open((dir_ / "rohr").c_str(), O_RDONLY | O_NONBLOCK);  // the tool need not wait for one
    ASSERT_GE(reader, 0);
    const std::pair<const char*, const char*> stops[] = {
        {".REPORT\n.DATA\n$(NAME)\n.ST\n", "stop.job stopped before its end (.ST); nothing was written"},
        {".REPORT\n.ST\n.PROLOG\nKopf\n.DATA\n$(NAME)\n", "stop.job ended without printing a page; nothing was written"},
    };
    for (const auto& [text, said] : stops) {
        source("stop.job", text);
        for (const char* output : {"--pdf stop.pdf", "--text stop.pdf", "--text rohr"}) {
            SCOPED_TRACE(std::string(text) + output);
            const Command r = job(std::string("--relation KUNDEN.DAT --job stop.job ") + output);
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.out.find(said), std::string::npos) << r.out;
            EXPECT_FALSE(fs::exists(dir_ / "stop.pdf"));
            EXPECT_TRUE(fs::is_fifo(dir_ / "rohr"));
        }
    }
    close(reader);
}

// Output named like a file of a relation the job has open, or like a read-only file, is
// refused before anything is written, to text as to PDF: the file keeps every byte (it is
// not removed as the failed run's output either), and the relation opens and prints as
// before.
TEST_F(JobTest, OutputNeverCutsAFileItMustNot) {
    source("namen.job", ".REPORT\n.DATA\n$(NAME)\n");
    source("fest.txt", "bleibt\n");
    fs::permissions(dir_ / "fest.txt", fs::perms::owner_read | fs::perms::group_read);
    const std::pair<const char*, const char*> outputs[] = {
        {"--text ", "Schreibfehler: "},
        {"--pdf ", "cannot write "},
    };
    for (const auto& [output, said] : outputs) {
        for (const char* target : {"KUNDEN.DAT", "KUNDEN.ID", "POSTEN.DAT", "fest.txt"}) {
            SCOPED_TRACE(std::string(output) + target);
            const std::string before = slurp(dir_ / target);
            ASSERT_FALSE(before.empty());
            const Command r = job(std::string("--relation KUNDEN.DAT --job namen.job ") + output + target);
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.out.find(said + std::string(target)), std::string::npos) << r.out;
            EXPECT_EQ(slurp(dir_ / target), before);
        }
    }
    // Nor is the job itself the output.
    const std::string source = slurp(dir_ / "namen.job");
    for (const char* output : {"--pdf namen.job", "--pdf ./namen.job", "--text namen.job"}) {
        const Command r = job(std::string("--relation KUNDEN.DAT --job namen.job ") + output);
        EXPECT_EQ(r.status, 1) << output;
        EXPECT_NE(r.out.find("cannot write "), std::string::npos) << r.out;
        EXPECT_TRUE(slurp(dir_ / "namen.job") == source) << output << ": the job was written over";
    }
    ASSERT_EQ(job("--relation KUNDEN.DAT --job namen.job --text aus.txt").status, 0);
    EXPECT_EQ(slurp(dir_ / "aus.txt"), "Anna\nBerta\nCarl\nDora\nEmil\n");
}

TEST_F(JobTest, TheToolSaysWhatHappened) {
    const Command help = job("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: vortelle-job", 0), 0u) << help.out;
    // A usage that cannot be written is no success.
    for (const char* output : {">/dev/full", ">&-"}) {
        EXPECT_EQ(run("(" + std::string(VORTELLE_JOB) + " --help " + output + " 2>/dev/null)").status, 1) << output;
    }
    EXPECT_EQ(job("--relation KUNDEN.DAT --job x.job --text x.txt --bunt").status, 2);
    // No thread to spare (the limit of processes or of address space reached): said, and
    // nothing written.
    source("namen.job", ".REPORT\n.DATA\n$(NAME)\n");
    for (const char* output : {"--text aus.txt", "--pdf aus.pdf"}) {
        const Command r = run("TEST_THREADS_AT_MOST=0 " + std::string(VORTELLE_JOB_THREAD_LIMIT) + " --dir " +
                              dir_.string() + " --relation KUNDEN.DAT --job namen.job " + output);
        EXPECT_EQ(r.status, 1) << output << ": " << r.out;
        EXPECT_NE(r.out.find("vortelle-job: cannot start: "), std::string::npos) << r.out;
        EXPECT_FALSE(fs::exists(dir_ / "aus.txt") || fs::exists(dir_ / "aus.pdf")) << output;
    }
    // A source past the engine's 64 KB.
    source("lang.job", ".REPORT\n.PROLOG\n" + std::string(75 * 1024, 'x') + "\n");
    const Command large = job("--relation KUNDEN.DAT --job lang.job --text lang.txt");
    EXPECT_EQ(large.status, 1);
    EXPECT_NE(large.out.find("lang.job has 76820 bytes; a job, module or compiled program may have at most 65535"),
              std::string::npos)
        << large.out;
    EXPECT_EQ(job("--compile lang.job").status, 1);
    // A named queue without a print server: the document stays, the tool says why.
    source("umsatz.job", kReport);
    const std::string noServer = "CUPS_SERVER=" + (dir_ / "kein-cups.sock").string() + " ";
    const Command queue =
        run(noServer + VORTELLE_JOB + " --dir " + dir_.string() + " --relation KUNDEN.DAT --job umsatz.job --pdf out.pdf --queue Buero");
    EXPECT_EQ(queue.status, 1);
    EXPECT_NE(queue.out.find("out.pdf was written but not printed: no print server answers"), std::string::npos)
        << queue.out;
    EXPECT_TRUE(fs::exists(dir_ / "out.pdf"));
}

// Names longer than a file name the engine takes are refused before anything runs: the
// engine cut them to the name of another file and wrote the text or compiled program there.
// A file size limit (ulimit -f) that the output passes is a write that fails: the tool says
// so and leaves nothing behind, neither a report cut short nor a document's file beside its
// name.
TEST_F(JobTest, AFileSizeLimitIsAWriteErrorThatLeavesNothing) {
    names(2000);
    source("namen.job", ".REPORT\n.DATA\n$(NAME)\n");
    const auto entries = [&] {
        std::vector<std::string> list;
        for (const auto& e : fs::directory_iterator(dir_)) list.push_back(e.path().filename().string());
        std::sort(list.begin(), list.end());
        return list;
    };
    const std::vector<std::string> before = entries();
    for (const char* output : {"--text aus.txt", "--pdf aus.pdf"}) {
        const Command r = run("ulimit -f 8; " + std::string(VORTELLE_JOB) + " --dir " + dir_.string() +
                              " --relation LISTE.DAT --job namen.job " + output);
        EXPECT_EQ(r.status, 1) << output << ": " << r.out;
        EXPECT_EQ(entries(), before) << output;
    }
}

TEST_F(JobTest, NamesAndTextsOfTheCommandLineAreUtf8) {
    source("Ums\xC3\xA4tze.job", ".REPORT\n.DATA\n$(NAME)\n");
    Command r = job("--relation KUNDEN.DAT --job 'Ums\xC3\xA4tze.job' --text 'f\xC3\xBCr M\xC3\xA4rz.txt'");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(slurp(dir_ / "f\xC3\xBCr M\xC3\xA4rz.txt"), "Anna\nBerta\nCarl\nDora\nEmil\n");
    r = job("--relation KUNDEN.DAT --compile 'Ums\xC3\xA4tze.job'");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(fs::is_regular_file(dir_ / "UMS\xC3\x84TZE.DBJ"));
    // The texts of a list too: the output is Windows-1252.
    r = job("--relation KUNDEN.DAT --list \"'Gr\xC3\xBC\xC3\x9F" "e'/\" \"NAME/\" \"\" --select \"ORT = 'K\xC3\xB6ln'\" --text liste.txt");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(squeezed(slurp(dir_ / "liste.txt")), "Gr\xFC\xDF" "e\nEmil\n");
    // A name Windows-1252 cannot hold is refused as such, not looked for under another name.
    r = job("--relation KUNDEN.DAT --job '\xE6\x97\xA5.job' --text aus.txt");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("\xE6\x97\xA5.job holds a character that Windows-1252 lacks"), std::string::npos) << r.out;
}

TEST_F(JobTest, NamesTooLongForTheEngineAreRefused) {
    source("namen.job", ".REPORT\n.DATA\n$(NAME)\n");
    const std::string longName = std::string(250, 'n') + "-lang.job";  // 255 characters: "nnn...-lang."
    source(longName.substr(0, 255), ".REPORT\n.DATA\nfalscher Bericht\n");
    const std::string arguments[] = {
        "--relation KUNDEN.DAT --job namen.job --text " + longName,
        "--relation KUNDEN.DAT --job " + longName + " --text aus.txt",
        "--compile " + longName,
    };
    for (const std::string& a : arguments) {
        SCOPED_TRACE(a.substr(0, 40));
        const Command r = job(a);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.out.find(longName + " is longer than the 255 characters of a file name"), std::string::npos)
            << r.out;
    }
    int files = 0;
    for (const auto& e : fs::directory_iterator(dir_)) files += e.path().filename().string().rfind("nnn", 0) == 0;
    EXPECT_EQ(files, 1);  // the job that the cut name names, and nothing beside it
    EXPECT_FALSE(fs::exists(dir_ / "aus.txt"));
}

// The tool started with its standard error going to a log file; without one, with its
// standard output and error closed.  `ignored` is a signal it is started ignoring.
pid_t startJob(const std::string& log, const std::vector<std::string>& arguments, int ignored = 0) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (ignored != 0) signal(ignored, SIG_IGN);
        if (log.empty()) {
            close(1);
            close(2);
        } else if (freopen(log.c_str(), "w", stderr) == nullptr) {
            _exit(126);
        }
        std::vector<char*> argv{const_cast<char*>(VORTELLE_JOB)};
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(VORTELLE_JOB, argv.data());
        _exit(127);
    }
    return pid;
}

// Waits until `done` holds, at most 30 seconds.
template <typename Condition>
bool waitUntil(Condition done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The exit status of a process that must end by itself within the time limit (-1: it did not
// and was killed).
int exitStatus(pid_t pid) {
    int status = 0;
    if (!waitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; })) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

// Started with its standard output and error closed, the tool writes its messages into none
// of the files it opens (they would otherwise take those descriptors), and an output named
// /dev/stdout then is no file to write.
TEST_F(JobTest, ClosedStandardStreamsTakeNoFileOfTheRelations) {
    source("endlos.job", ".REPORT\n.PROLOG\n.WHILE 1 = 1\nimmer weiter\n.END\n");
    std::map<std::string, std::string> before;
    for (const auto& e : fs::directory_iterator(dir_)) before[e.path().filename()] = slurp(e.path());
    const pid_t endless = startJob("", {"--dir", dir_.string(), "--relation", "KUNDEN.DAT", "--job", "endlos.job",
                                       "--text", "endlos.txt"});
    ASSERT_GT(endless, 0);
    ASSERT_TRUE(waitUntil([&] { return fs::exists(dir_ / "endlos.txt"); }));
    kill(endless, SIGTERM);  // the tool says that it breaks the job off, and that it did
    EXPECT_EQ(exitStatus(endless), 128 + SIGTERM);
    const pid_t toStdout = startJob("", {"--dir", dir_.string(), "--relation", "KUNDEN.DAT", "--job", "endlos.job",
                                        "--text", "/dev/stdout"});
    EXPECT_EQ(exitStatus(toStdout), 1);
    for (const auto& [name, bytes] : before) EXPECT_TRUE(slurp(dir_ / name) == bytes) << name << " was written";
}

// SIGINT and SIGTERM break an endless job; what it wrote so far is removed, and a PDF
// document that stood under the name before stays as it was.
TEST_F(JobTest, SignalsBreakTheJobAndRemoveItsOutput) {
    source("endlos.job", ".REPORT\n.PROLOG\n.WHILE 1 = 1\nimmer weiter\n.END\n");
    const std::tuple<int, const char*, bool> cases[] = {
        {SIGTERM, "endlos.pdf", false}, {SIGINT, "endlos.txt", false}, {SIGTERM, "alt.pdf", true},
        {SIGHUP, "endlos.txt", false},   {SIGHUP, "endlos.pdf", false}};
    for (const auto& [signal, output, earlier] : cases) {
        const std::string kind = std::string(output).ends_with(".pdf") ? "--pdf" : "--text";
        const std::string log = (dir_ / "endlos.log").string();
        if (earlier) std::ofstream(dir_ / output) << "the earlier report";
        const pid_t pid =
            startJob(log, {"--dir", dir_.string(), "--relation", "KUNDEN.DAT", "--job", "endlos.job", kind, output});
        ASSERT_GT(pid, 0);
        // (a document is written beside its name, under a name made of it, and takes it once
        // whole)
        const auto written = [&] {
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(dir_, ec)) {
                const std::string name = e.path().filename().string();
                if (name.find(output) != std::string::npos && (!earlier || name != output)) return true;
            }
            return false;
        };
        // (or, where the file system has unnamed files, it has no name at all until then)
        const auto begun = [&] {
            if (written()) return true;
            std::error_code ec;
            for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
                const fs::path file = fs::read_symlink(e.path(), ec);
                if (!ec && file.parent_path() == dir_ && file.string().ends_with(" (deleted)")) return true;
            }
            return false;
        };
        const bool began = waitUntil(begun);
        kill(pid, signal);
        EXPECT_EQ(exitStatus(pid), 128 + signal);
        EXPECT_TRUE(began) << output;
        EXPECT_FALSE(written()) << output;
        if (earlier) {
            EXPECT_EQ(slurp((dir_ / output).string()), "the earlier report");
        }
        EXPECT_NE(slurp(log).find("endlos.job was broken off by SIG" + std::string(sigabbrev_np(signal))),
                  std::string::npos)
            << slurp(log);
    }
    // Started by "nohup", the tool outlives its terminal.
    const pid_t pid = startJob((dir_ / "endlos.log").string(),
                               {"--dir", dir_.string(), "--relation", "KUNDEN.DAT", "--job", "endlos.job", "--text",
                                "endlos.txt"},
                               SIGHUP);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(waitUntil([&] { return fs::exists(dir_ / "endlos.txt"); }));
    kill(pid, SIGHUP);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0);
    kill(pid, SIGTERM);
    EXPECT_EQ(exitStatus(pid), 128 + SIGTERM);
}

// A text report is written in place: a run that fails or is broken off gives back the text
// file that stood under its name before (its contents, mode and time), and leaves nothing
// beside it.  A run that ends well replaces it.
TEST_F(JobTest, ARunThatFailsKeepsTheEarlierTextFile) {
    names(2000);
    source("stop.job", ".REPORT\n.DATA\n$(NAME)\n.ST\n");
    source("teilen.job", ".REPORT\n.PROLOG\nvorher\n!x = 1/0\n.DATA\n$(NAME)\n");
    source("namen.job", ".REPORT\n.DATA\n$(NAME)\n");
    source("endlos.job", ".REPORT\n.PROLOG\n.WHILE 1 = 1\nimmer weiter\n.END\n");
    const auto entries = [&] {
        std::vector<std::string> list;
        for (const auto& e : fs::directory_iterator(dir_)) list.push_back(e.path().filename().string());
        std::sort(list.begin(), list.end());
        return list;
    };
    const fs::path earlier = dir_ / "alt.txt";
    const auto writeEarlier = [&] {
        std::ofstream(earlier) << "the earlier report\n";
        fs::permissions(earlier, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, earlier.c_str(), times, 0), 0);
    };
    const auto unchanged = [&](const std::string& what) {
        EXPECT_EQ(slurp(earlier), "the earlier report\n") << what;
        struct stat st {};
        ASSERT_EQ(stat(earlier.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u) << what;
        EXPECT_EQ(st.st_mtim.tv_sec, 1000000000) << what;
    };
    const std::pair<const char*, const char*> failing[] = {
        {"--relation KUNDEN.DAT --job stop.job", "stopped before its end (.ST)"},
        {"--relation KUNDEN.DAT --job teilen.job", "REAL-"},
        {"--relation LISTE.DAT --job namen.job", "Schreibfehler"},  // under a file size limit
    };
    writeEarlier();
    const std::vector<std::string> before = entries();
    for (const auto& [arguments, said] : failing) {
        SCOPED_TRACE(arguments);
        const std::string limit = std::string(said) == "Schreibfehler" ? "ulimit -f 8; " : "";
        const Command r =
            run(limit + VORTELLE_JOB + " --dir " + dir_.string() + " " + arguments + " --text alt.txt");
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find(said), std::string::npos) << r.out;
        unchanged(arguments);
        EXPECT_EQ(entries(), before);
    }
    // Broken off once it has begun to write, by one signal or by two: the second while the
    // job breaks off, or as the tool ends after it (looked for without a pause, so that it
    // comes while the tool is on its way out).
    for (const char* second : {"", "while breaking off", "as the tool ends"}) {
        SCOPED_TRACE(second);
        const std::string log = (dir_ / "endlos.log").string();
        const pid_t pid = startJob(log, {"--dir", dir_.string(), "--relation", "KUNDEN.DAT", "--job", "endlos.job",
                                         "--text", "alt.txt"});
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(waitUntil([&] { return slurp(earlier).starts_with("immer weiter"); }));
        kill(pid, SIGTERM);
        if (*second == 'w') {
            ASSERT_TRUE(waitUntil([&] { return slurp(log).find("breaking off") != std::string::npos; }));
            kill(pid, SIGTERM);
        } else if (*second == 'a') {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (slurp(log).find("nothing was written") == std::string::npos &&
                   std::chrono::steady_clock::now() < deadline) {
            }
            kill(pid, SIGTERM);
        }
        EXPECT_EQ(exitStatus(pid), 128 + SIGTERM) << slurp(log);
        EXPECT_EQ(slurp(log).find("ERROR"), std::string::npos) << slurp(log);
        fs::remove(log);
        unchanged(second);
        EXPECT_EQ(entries(), before);
    }
    const Command done = job("--relation KUNDEN.DAT --job namen.job --text alt.txt");
    EXPECT_EQ(done.status, 0) << done.out;
    EXPECT_EQ(slurp(earlier), "Anna\nBerta\nCarl\nDora\nEmil\n");
    EXPECT_EQ(entries(), before);
}

// The text is written in place, over the earlier file, which is kept as a copy: what the file
// has of its own besides its bytes (an ACL entry, an attribute of the user's) stays with it
// when a failed run puts the copy back.
TEST_F(JobTest, AFailedRunKeepsTheAclAndAttributesOfTheEarlierText) {
    source("stop.job", ".REPORT\n.DATA\n$(NAME)\n.ST\n");
    const fs::path earlier = dir_ / "alt.txt";
    std::ofstream(earlier) << "the earlier report\n";
    if (const std::string why = platform::testing::markFile(earlier); !why.empty()) GTEST_SKIP() << why;
    const Command stopped = job("--relation KUNDEN.DAT --job stop.job --text alt.txt");
    EXPECT_EQ(stopped.status, 1) << stopped.out;
    EXPECT_EQ(slurp(earlier), "the earlier report\n");
    EXPECT_TRUE(platform::testing::keepsMarks(earlier));
}

// The engine writes a text into the file that stands under its name in another letter case:
// that file is the one a failed run gives back, and the one a run that ends well wrote.
TEST_F(JobTest, AFailedRunKeepsTheTextFileOfAnotherLetterCase) {
    source("stop.job", ".REPORT\n.DATA\n$(NAME)\n.ST\n");
    source("namen.job", ".REPORT\n.DATA\n$(NAME)\n");
    fs::create_directory(dir_ / "Texte");
    const fs::path earlier = dir_ / "Texte" / "Alt.txt";
    std::ofstream(earlier) << "the earlier report\n";
    const Command stopped = job("--relation KUNDEN.DAT --job stop.job --text texte/alt.TXT");
    EXPECT_EQ(stopped.status, 1) << stopped.out;
    EXPECT_EQ(slurp(earlier), "the earlier report\n");
    const Command done = job("--relation KUNDEN.DAT --job namen.job --text texte/alt.TXT");
    EXPECT_EQ(done.status, 0) << done.out;
    EXPECT_EQ(slurp(earlier), "Anna\nBerta\nCarl\nDora\nEmil\n");
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(dir_ / "Texte")) files.push_back(e.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string>{"Alt.txt"});
}

// A file of several names is written in place, where every name sees what the run writes:
// a run that fails puts the earlier bytes back into it, for every name, as a text or a PDF.
TEST_F(JobTest, AFailedRunPutsBackAFileOfSeveralNames) {
    source("stop.job", ".REPORT\n.DATA\n$(NAME)\n.ST\n");
    source("namen.job", ".REPORT\n.DATA\n$(NAME)\n");
    for (const std::string kind : {"text", "pdf"}) {
        SCOPED_TRACE(kind);
        const fs::path earlier = dir_ / ("alt." + kind), other = dir_ / ("zweit." + kind);
        std::ofstream(earlier) << "the earlier report\n";
        const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, earlier.c_str(), times, 0), 0);
        ASSERT_EQ(link(earlier.c_str(), other.c_str()), 0);
        const auto files = [&] {
            std::vector<std::string> list;
            for (const auto& e : fs::directory_iterator(dir_)) list.push_back(e.path().filename().string());
            std::sort(list.begin(), list.end());
            return list;
        };
        const std::vector<std::string> before = files();
        const std::string output = " --" + kind + " alt." + kind;
        const Command stopped = job("--relation KUNDEN.DAT --job stop.job" + output);
        EXPECT_EQ(stopped.status, 1) << stopped.out;
        for (const fs::path& name : {earlier, other}) EXPECT_EQ(slurp(name), "the earlier report\n") << name;
        struct stat st {};
        ASSERT_EQ(stat(earlier.c_str(), &st), 0);
        EXPECT_EQ(st.st_nlink, 2u);
        EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
        EXPECT_EQ(files(), before);
        const Command done = job("--relation KUNDEN.DAT --job namen.job" + output);
        EXPECT_EQ(done.status, 0) << done.out;
        EXPECT_NE(slurp(other), "the earlier report\n");
        EXPECT_EQ(slurp(other), slurp(earlier));
        EXPECT_EQ(files(), before);
    }
}

// Whether a thread of the process is waiting in an open (of a leased file, in the test
// below).  The marker file the job writes just before shows only that it is about to.
bool waitsInOpen(pid_t pid) {
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "syscall");
        long number = -1;
        if (!(in >> number) || (number != SYS_openat && number != SYS_open)) continue;
        // Asleep in it, not passing through the open of some other file.
        std::ifstream stat(task.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const size_t end = line.rfind(')');
        if (end != std::string::npos && line.compare(end, 4, ") S ") == 0) return true;
    }
    return false;
}

// A job that waits in the system (here to open a file for writing while this process holds a
// read lease on it, which the system breaks only after its lease-break time) cannot take the
// request to stop: the first break still ends the tool a few seconds later.
TEST_F(JobTest, TheFirstBreakEndsAJobThatWaitsInTheSystem) {
    // The lease holder is told of the break by SIGIO, which would end it.
    struct sigaction ignore = {}, before = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGIO, &ignore, &before);
    const fs::path leased = dir_ / "gesperrt.txt";
    std::ofstream(leased) << "x";
    source("warte.job", ".REPORT\n.PROLOG\nvorher $(CLOSE(REWRITE('marke.txt')))\n$(CLOSE(REWRITE('gesperrt.txt')))\n");
    for (const char* output : {"warte.pdf", "warte.txt"}) {
        SCOPED_TRACE(output);
        fs::remove(dir_ / "marke.txt");
        const int lease = open(leased.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(lease, 0);
        ASSERT_EQ(fcntl(lease, F_SETLEASE, F_RDLCK), 0) << std::strerror(errno);
        const std::string log = (dir_ / "warte.log").string();
        const pid_t pid = startJob(log, {"--dir", dir_.string(), "--relation", "KUNDEN.DAT", "--job", "warte.job",
                                         std::string(output).ends_with(".pdf") ? "--pdf" : "--text", output});
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(waitUntil([&] { return fs::exists(dir_ / "marke.txt") && waitsInOpen(pid); }));
        kill(pid, SIGTERM);
        EXPECT_EQ(exitStatus(pid), 128 + SIGTERM) << slurp(log);
        EXPECT_NE(slurp(log).find("the job did not stop within 5 seconds of SIGTERM: ended at once; nothing was written"),
                  std::string::npos)
            << slurp(log);
        EXPECT_FALSE(fs::exists(dir_ / output));
        fcntl(lease, F_SETLEASE, F_UNLCK);
        close(lease);
    }
    sigaction(SIGIO, &before, nullptr);
}

// A break ends the wait of a pause at once (the pause would take five minutes): the job is
// broken off and its document removed.
TEST_F(JobTest, ABreakEndsAPause) {
    source("pause.job", ".REPORT\n.PROLOG\nvor der Pause $(CLOSE(REWRITE('marke.txt')))\n$(PAUSE(30000))\nnach der Pause\n");
    const std::string log = (dir_ / "pause.log").string();
    const pid_t pid = startJob(log, {"--dir", dir_.string(), "--relation", "KUNDEN.DAT", "--job", "pause.job", "--pdf",
                                     "pause.pdf"});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(waitUntil([&] { return fs::exists(dir_ / "marke.txt"); }));
    kill(pid, SIGINT);
    EXPECT_EQ(exitStatus(pid), 130) << slurp(log);
    EXPECT_NE(slurp(log).find("pause.job was broken off by SIGINT"), std::string::npos) << slurp(log);
    EXPECT_FALSE(fs::exists(dir_ / "pause.pdf"));
}

// A second break ends the tool at once where the first cannot end its work: here it waits
// for a print queue that takes the connection and never answers.
TEST_F(JobTest, ASecondBreakEndsTheToolAtOnce) {
    source("umsatz.job", kReport);
    int port = 0;
    const int listener = ListenOnLoopback(port, 4);
    ASSERT_GE(listener, 0);
    const std::string queue = "ipp://127.0.0.1:" + std::to_string(port) + "/ipp/print";
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        const std::string log = (dir_ / "warte.log").string();
        const pid_t pid = startJob(log, {"--dir", dir_.string(), "--relation", "KUNDEN.DAT", "--job", "umsatz.job",
                                         "--pdf", "warte.pdf", "--queue", queue});
        ASSERT_GT(pid, 0);
        // The tool has asked the queue (it waits for the answer) when its connection comes.
        pollfd p{listener, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 30000), 1);
        const int connection = accept(listener, nullptr, nullptr);
        kill(pid, signal);
        ASSERT_TRUE(waitUntil([&] { return slurp(log).find("breaking off") != std::string::npos; })) << slurp(log);
        kill(pid, signal);
        EXPECT_EQ(exitStatus(pid), 128 + signal) << slurp(log);
        EXPECT_NE(slurp(log).find("ended at once by a second"), std::string::npos) << slurp(log);
        EXPECT_FALSE(fs::exists(dir_ / "warte.pdf"));
        close(connection);
    }
    close(listener);
}

// A break that comes once the document has taken its name, while it goes to a print queue
// that takes the connection and never answers, breaks the run off all the same: the document
// that stood under the name before comes back, whether the tool then ends by itself (the
// queue gives up) or at once (a second break), and nothing else is left beside it.  A run
// that ends well replaces it, and leaves nothing beside it either.
// The connection to a test queue at `listener` that hands over the document `pdf`: the queue
// is first asked for its margins (refused here: the defaults hold); the connection that comes
// once the document has taken its name is the one.  -1 when none came within 30 seconds.
// (The print library tries the margins again and again while the queue hangs up on it, a
// hundred times and more: so connections are taken until the document is there, not counted.)
int documentConnection(int listener, const fs::path& pdf) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{listener, POLLIN, 0};
        if (poll(&p, 1, 30000) != 1) return -1;
        const int c = accept(listener, nullptr, nullptr);
        if (slurp(pdf).starts_with("%PDF")) return c;
        close(c);
    }
    return -1;
}

TEST_F(JobTest, ABreakAfterTheDocumentWasWrittenKeepsTheEarlierOne) {
    source("umsatz.job", kReport);
    const auto beside = [&] {
        std::string names;
        for (const auto& e : fs::directory_iterator(dir_)) {
            const std::string name = e.path().filename().string();
            if (name.starts_with("warte.pdf") && name != "warte.pdf") names += name + " ";
        }
        return names;
    };
    int port = 0;
    const int listener = ListenOnLoopback(port, 4);
    ASSERT_GE(listener, 0);
    const std::string queue = "ipp://127.0.0.1:" + std::to_string(port) + "/ipp/print";
    for (const bool second : {false, true}) {
        SCOPED_TRACE(second);
        std::ofstream(dir_ / "warte.pdf") << "the earlier report";
        const std::string log = (dir_ / "warte.log").string();
        const pid_t pid = startJob(log, {"--dir", dir_.string(), "--relation", "KUNDEN.DAT", "--job", "umsatz.job",
                                         "--pdf", "warte.pdf", "--queue", queue});
        ASSERT_GT(pid, 0);
        const int connection = documentConnection(listener, dir_ / "warte.pdf");
        ASSERT_GE(connection, 0);
        kill(pid, SIGTERM);
        ASSERT_TRUE(waitUntil([&] { return slurp(log).find("breaking off") != std::string::npos; })) << slurp(log);
        if (second) kill(pid, SIGTERM);
        else close(connection);
        EXPECT_EQ(exitStatus(pid), 128 + SIGTERM) << slurp(log);
        if (second) close(connection);
        EXPECT_EQ(slurp(dir_ / "warte.pdf").substr(0, 40), "the earlier report") << slurp(log);
        EXPECT_EQ(beside(), "");
    }
    close(listener);
    const Command r = job("--relation KUNDEN.DAT --job umsatz.job --pdf warte.pdf");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(slurp(dir_ / "warte.pdf").starts_with("%PDF"));
    EXPECT_EQ(beside(), "");
}

// Two runs of one document name: a run broken off after its document took the name undoes
// only its own document.  What a second run wrote in the meantime, and reported as done, stays.
TEST_F(JobTest, ARunBrokenOffLeavesTheDocumentOfAnotherRun) {
    source("umsatz.job", kReport);
    source("kurz.job", ".REPORT\n.PROLOG\n.HEADER\nZweiter Lauf\n.DATA\n$(NAME)\n");
    // (a run keeps the relations of its folder to itself: the second reads copies of them)
    fs::create_directory(dir_ / "zwei");
    for (const auto& e : fs::directory_iterator(dir_)) {
        if (e.is_regular_file()) fs::copy_file(e.path(), dir_ / "zwei" / e.path().filename());
    }
    int port = 0;
    const int listener = ListenOnLoopback(port, 4);
    ASSERT_GE(listener, 0);
    const std::string queue = "ipp://127.0.0.1:" + std::to_string(port) + "/ipp/print";
    for (const bool earlier : {false, true}) {
        SCOPED_TRACE(earlier);
        std::error_code ec;
        fs::remove(dir_ / "beide.pdf", ec);
        if (earlier) std::ofstream(dir_ / "beide.pdf") << "the earlier report";
        const std::string log = (dir_ / "beide.log").string();
        const pid_t first = startJob(log, {"--dir", dir_.string(), "--relation", "KUNDEN.DAT", "--job", "umsatz.job",
                                           "--pdf", "beide.pdf", "--queue", queue});
        ASSERT_GT(first, 0);
        // The first run's document has taken the name and waits at the queue.
        const int connection = documentConnection(listener, dir_ / "beide.pdf");
        ASSERT_GE(connection, 0);
        const Command second = run(std::string(VORTELLE_JOB) + " --dir " + (dir_ / "zwei").string() +
                                   " --relation KUNDEN.DAT --job kurz.job --pdf " + (dir_ / "beide.pdf").string());
        ASSERT_EQ(second.status, 0) << second.out;
        const std::string written = slurp(dir_ / "beide.pdf");
        kill(first, SIGTERM);
        ASSERT_TRUE(waitUntil([&] { return slurp(log).find("breaking off") != std::string::npos; })) << slurp(log);
        close(connection);
        EXPECT_EQ(exitStatus(first), 128 + SIGTERM) << slurp(log);
        EXPECT_TRUE(slurp(dir_ / "beide.pdf") == written) << "the second run's document is gone";
        EXPECT_NE(run("pdftotext " + (dir_ / "beide.pdf").string() + " -").out.find("Zweiter Lauf"), std::string::npos);
        std::string beside;
        for (const auto& e : fs::directory_iterator(dir_)) {
            const std::string name = e.path().filename().string();
            if (name.starts_with("beide.pdf.")) beside += name + " ";
        }
        EXPECT_EQ(beside, "");
    }
    close(listener);
}

TEST_F(JobTest, TheDocumentGoesToAQueue) {
    source("umsatz.job", kReport);
    IppTestPrinter printer(dir_ / "drucker");
    ASSERT_EQ(printer.start("Berichtsdrucker " + std::to_string(getpid())), "");
    const Command r = job("--relation KUNDEN.DAT --job umsatz.job --pdf out.pdf --queue " + printer.uri);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(printer.firstJob(), slurp(dir_ / "out.pdf"));
    // The page starts at the printer's printable margins for A4: 3.40 mm and 6.35 mm.
    bool found = false;
    for (const Word& w : words(run("pdftotext -bbox " + (dir_ / "out.pdf").string() + " -").out)) {
        if (w.text != "Umsatzliste") continue;
        found = true;
        EXPECT_NEAR(w.xMin, 3.40 / 25.4 * 72, 0.3);
        EXPECT_NEAR(w.yMin, 6.35 / 25.4 * 72, 0.5);
    }
    EXPECT_TRUE(found);
    // Nobody at the queue: the document stays, the tool says why.
    const Command failed = job("--relation KUNDEN.DAT --job umsatz.job --pdf out2.pdf --queue ipp://127.0.0.1:" +
                               std::to_string(IppTestPrinter::freePort()) + "/ipp/print");
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.out.find("out2.pdf was written but not printed: the printer at"), std::string::npos) << failed.out;
    EXPECT_TRUE(fs::exists(dir_ / "out2.pdf"));
}

TEST_F(JobTest, JobsCallProceduresOfUsedModules) {
    source("rechnen.mod",
           "PROCEDURE BRUTTO(netto: REAL): REAL\n"
           "  RETURN netto * 1.19\n"
           "ENDPROC\n"
           "PROCEDURE DREI: REAL\n"
           "  RETURN 3\n"
           "ENDPROC\n");
    source("modul.job",
           ".REPORT\n"
           ".PROLOG\n"
           ".USES RECHNEN\n"
           ".DATA\n"
           "$(NAME:8 DREI:3 BRUTTO(BETRAG):10:2)\n");
    const std::string expected = "Anna      3   1469,05\n"
                                 "Berta     3     23,80\n"
                                 "Carl      3   3570,00\n"
                                 "Dora      3      8,63\n"
                                 "Emil      3     14,28\n";
    const Command fromSource = job("--relation KUNDEN.DAT --job modul.job --text quelle.txt");
    ASSERT_EQ(fromSource.status, 0) << fromSource.out;
    EXPECT_EQ(slurp(dir_ / "quelle.txt"), expected);
    const Command compiled = job("--relation KUNDEN.DAT --compile modul.job");
    ASSERT_EQ(compiled.status, 0) << compiled.out;
    const Command fromFile = job("--relation KUNDEN.DAT --job MODUL.DBJ --text datei.txt");
    ASSERT_EQ(fromFile.status, 0) << fromFile.out;
    EXPECT_EQ(slurp(dir_ / "datei.txt"), expected);
}

}  // namespace

// EXECPROG runs program text, of a file and of a text array, nested, inside a running job,
// from its source and compiled, to a PDF and to a text file.
TEST_F(JobTest, ProgramTextRunsInsideAJob) {
    source("EINS.PRG", "LET x = 1\n");
    source("ZWEI.PRG", "LET y = EXECPROG('EINS.PRG')\n");
    source("exec.job",
           ".REPORT\n"
           ".PROLOG\n"
           ".LET n = EXECPROG('EINS.PRG')\n"
           ".VARDEF p: STRING[2]\n"
           ".SOLVE p[0] := 'LET x = 1'\n"
           ".SOLVE p[1] := 'LET y = EXECPROG(' + CHR(39) + 'ZWEI.PRG' + CHR(39) + ')'\n"
           ".LET m = EXECPROG(p)\n"
           ".LET f = EXECPROG('ZWEI.PRG' + 'x')\n"
           "Programme $(n) $(m) $(f)\n"
           ".DATA\n"
           ".LET k = EXECPROG('ZWEI.PRG')\n"
           "$(NAME) $(k)\n");
    ASSERT_EQ(job("--relation KUNDEN.DAT --compile exec.job").status, 0);
    const std::string expected = "Programme 0 0 37\nAnna 0\nBerta 0\nCarl 0\nDora 0\nEmil 0\n";
    for (const char* file : {"exec.job", "EXEC.DBJ"}) {
        SCOPED_TRACE(file);
        const Command t = job(std::string("--relation KUNDEN.DAT --job ") + file + " --text exec.txt");
        ASSERT_EQ(t.status, 0) << t.out;
        EXPECT_EQ(slurp(dir_ / "exec.txt"), expected);
        const Command p = job(std::string("--relation KUNDEN.DAT --job ") + file + " --pdf exec.pdf");
        ASSERT_EQ(p.status, 0) << p.out;
        EXPECT_EQ(squeezed(run("pdftotext -layout " + (dir_ / "exec.pdf").string() + " -").out), expected);
    }
}

// A named pipe is no program: named as the job, included, used or run with EXECPROG, it is
// refused at once (opening it would wait for a writer), from the source and compiled.
TEST_F(JobTest, NamedPipesAreRefusedAtOnce) {
    for (const char* name : {"rohr.job", "ROHR.DBJ", "ROHR.INC", "ROHR.MOD", "ROHR.PRG"}) {
        ASSERT_EQ(mkfifo((dir_ / name).c_str(), 0600), 0) << name;
    }
    source("include.job", ".REPORT\n.PROLOG\n.INCLUDE ROHR.INC\n");
    source("uses.job", ".REPORT\n.PROLOG\n.USES ROHR\n");
    source("exec.job", ".REPORT\n.PROLOG\nProgramm $(EXECPROG('ROHR.PRG'))\n");
    ASSERT_EQ(job("--relation KUNDEN.DAT --compile exec.job").status, 0);
    const struct {
        const char* job;
        int status;
        const char* said;
    } cases[] = {
        {"rohr.job", 1, "rohr.job is not a file"},
        {"ROHR.DBJ", 1, "ROHR.DBJ is not a file"},
        {"include.job", 1, "include.job(3,10): error 37 Datei nicht gefunden oder Zugriff verweigert"},
        {"uses.job", 1, "uses.job(3,7): error 37 Datei nicht gefunden oder Zugriff verweigert"},
        {"exec.job", 0, ""},
        {"EXEC.DBJ", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.job);
        const std::string log = (dir_ / "rohr.log").string();
        const pid_t pid = startJob(log, {"--dir", dir_.string(), "--relation", "KUNDEN.DAT", "--job", c.job, "--text",
                                         "aus.txt"});
        ASSERT_GT(pid, 0);
        EXPECT_EQ(exitStatus(pid), c.status) << slurp(log);
        EXPECT_NE(slurp(log).find(c.said), std::string::npos) << slurp(log);
        EXPECT_EQ(slurp(dir_ / "aus.txt"), c.status == 0 ? "Programm 37\n" : "");
    }
    for (const char* source : {"include.job", "uses.job"}) {
        EXPECT_EQ(job(std::string("--relation KUNDEN.DAT --compile ") + source).status, 1) << source;
    }
}

// With GC 0, in the prologue or before it, a full page goes on to a new sheet: every record
// reaches the PDF, and no page has a header.
TEST_F(JobTest, EveryRecordIsPrintedWithGroupsOff) {
    names(300);
    for (const char* where : {".PROLOG\n.GC 0\n", ".GC 0\n.PROLOG\n"}) {
        SCOPED_TRACE(where);
        source("ohne.job", std::string(".REPORT\n") + where + ".HEADER\nKopfzeile\n.DATA\n$(NAME)\n");
        const Command r = job("--relation LISTE.DAT --job ohne.job --pdf ohne.pdf");
        ASSERT_EQ(r.status, 0) << r.out;
        const std::string pdf = (dir_ / "ohne.pdf").string();
        std::smatch pages;
        const std::string info = run("pdfinfo " + pdf).out;
        ASSERT_TRUE(std::regex_search(info, pages, std::regex("Pages: +([0-9]+)"))) << info;
        EXPECT_GT(std::stoi(pages[1]), 1);
        std::vector<int> numbers;
        int headers = 0;
        const std::vector<Word> all = words(run("pdftotext -bbox " + pdf + " -").out);
        for (std::size_t i = 0; i + 1 < all.size(); ++i) {
            if (all[i].text == "Name") numbers.push_back(std::stoi(all[i + 1].text));
            headers += all[i].text == "Kopfzeile";
        }
        ASSERT_EQ(numbers.size(), 300u);
        for (int i = 0; i < 300; ++i) EXPECT_EQ(numbers[i], i + 1);
        // The header of the first page is printed when GC 0 comes after the first page start.
        EXPECT_EQ(headers, std::string(where).starts_with(".PROLOG") ? 1 : 0);
    }
}

// A run error is reported alike from the source and from the compiled job; the source names
// its line.  Nothing is written.
TEST_F(JobTest, ACompiledJobReportsItsOwnRunError) {
    source("teilen.job", ".REPORT\n.PROLOG\nvorher\n!x = 1/0\n.DATA\n$(NAME)\n");
    ASSERT_EQ(job("--relation KUNDEN.DAT --compile teilen.job").status, 0);
    const std::pair<const char*, const char*> runs[] = {{"teilen.job", "teilen.job(4,1): error 43 REAL-\xC3\x9C" "berlauf"},
                                                        {"TEILEN.DBJ", "TEILEN.DBJ: -43 REAL-\xC3\x9C" "berlauf"}};
    for (const auto& [file, message] : runs) {
        for (const char* output : {"--pdf teilen.pdf", "--text teilen.pdf"}) {
            SCOPED_TRACE(std::string(file) + " " + output);
            const Command r = job(std::string("--relation KUNDEN.DAT --job ") + file + " " + output);
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.out.find(message), std::string::npos) << r.out;
            EXPECT_EQ(r.out.find("(.ST)"), std::string::npos) << r.out;
            EXPECT_FALSE(fs::exists(dir_ / "teilen.pdf"));
        }
    }
}

// A damaged, empty or missing job, or one that is no file, ends with a clear error and
// writes nothing.
TEST_F(JobTest, DamagedEmptyAndMissingJobsFail) {
    source("umsatz.job", kReport);
    ASSERT_EQ(job("--relation KUNDEN.DAT --compile umsatz.job").status, 0);
    std::string compiled = slurp(dir_ / "UMSATZ.DBJ");
    const std::size_t text = compiled.find("Umsatzliste");
    ASSERT_NE(text, std::string::npos);
    compiled[text] = 'X';
    std::ofstream(dir_ / "KAPUTT.DBJ", std::ios::binary) << compiled;
    std::ofstream(dir_ / "leer.job", std::ios::binary);
    const std::pair<std::string, std::string> cases[] = {
        {"KAPUTT.DBJ", "KAPUTT.DBJ: -57 Illegale Dateistruktur"},
        {"FEHLT.DBJ", "FEHLT.DBJ: -37 Datei nicht gefunden oder Zugriff verweigert"},
        {"leer.job", "leer.job is empty; there is nothing to print"},
        {"/dev/zero", "/dev/zero is not a file"},
        {dir_.string(), dir_.string() + " is not a file"},
    };
    for (const auto& [file, message] : cases) {
        for (const char* output : {"--pdf aus.pdf", "--text aus.pdf"}) {
            SCOPED_TRACE(file + " " + output);
            const Command r = job("--relation KUNDEN.DAT --job " + file + " " + output);
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.out.find(message), std::string::npos) << r.out;
            EXPECT_FALSE(fs::exists(dir_ / "aus.pdf"));
        }
    }
    EXPECT_EQ(job("--compile leer.job").status, 1);
}

// Ctrl-Z marks end a source only at its very end, as DOS editors left them: a Ctrl-Z with
// text behind it (two files joined with "copy /b") is a character the compiler refuses where
// it stands, never the end of the job or module.
TEST_F(JobTest, ACtrlZEndsASourceOnlyAtItsEnd) {
    std::ofstream(dir_ / "EINS.PRG", std::ios::binary) << "LET x = 1\r\n\x1A";
    source("dos.job", ".REPORT\n.PROLOG\n.LET n = EXECPROG('EINS.PRG')\nProgramm $(n)\n.DATA\n$(NAME)\n\x1A\x1A");
    const std::string expected = "Programm 0\nAnna\nBerta\nCarl\nDora\nEmil\n";
    const Command dos = job("--relation KUNDEN.DAT --job dos.job --text dos.txt");
    ASSERT_EQ(dos.status, 0) << dos.out;
    EXPECT_EQ(slurp(dir_ / "dos.txt"), expected);
    // Windows "Unicode" text with one Ctrl-Z byte appended after its last character.
    std::string utf16 = "\xFF\xFE";
    for (const char c : ".REPORT\r\n.PROLOG\r\n.LET n = EXECPROG('EINS.PRG')\r\nProgramm $(n)\r\n.DATA\r\n$(NAME)\r\n"s)
        utf16 += std::string{c, '\0'};
    std::ofstream(dir_ / "unicode.job", std::ios::binary) << utf16 + "\x1A";
    const Command unicode = job("--relation KUNDEN.DAT --job unicode.job --text unicode.txt");
    ASSERT_EQ(unicode.status, 0) << unicode.out;
    EXPECT_EQ(slurp(dir_ / "unicode.txt"), expected);

    source("joined.job", ".REPORT\n.PROLOG\nKopf\n\x1A.DATA\n$(NAME)\n");
    source("joined.mod", "PROCEDURE EINS: REAL\n  RETURN 1\nENDPROC\n\x1APROCEDURE ZWEI: REAL\n  RETURN 2\nENDPROC\n");
    for (const char* how : {"--job joined.job --text joined.txt", "--compile joined.job", "--compile joined.mod"}) {
        SCOPED_TRACE(how);
        const Command r = job(std::string("--relation KUNDEN.DAT ") + how);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find(std::string(how).find(".mod") != std::string::npos ? "joined.mod(4,1)" : "joined.job(4,1)"),
                  std::string::npos)
            << r.out;
        EXPECT_FALSE(fs::exists(dir_ / "joined.txt"));
    }
}

// A report sent into a pipe or a device is written: the run says so, whatever its output
// is, and a run that printed no page says that as before.
TEST_F(JobTest, AReportIntoAPipeIsASuccess) {
    // The tool's status and messages, its output piped into a file.
    const auto piped = [&](const std::string& arguments, const fs::path& into) {
        Command r = run("{ (" + std::string(VORTELLE_JOB) + " --dir " + dir_.string() + " " + arguments +
                        "; echo \"status $?\" >&2) | cat > " + into.string() + "; }");
        const std::size_t at = r.out.rfind("status ");
        r.status = at == std::string::npos ? -1 : std::atoi(r.out.c_str() + at + 7);
        return r;
    };
    source("umsatz.job", kReport);
    const Command text = piped("--relation KUNDEN.DAT --job umsatz.job --text /dev/stdout", dir_ / "gelesen.txt");
    EXPECT_EQ(text.status, 0) << text.out;
    EXPECT_EQ(text.out.find("nothing was written"), std::string::npos) << text.out;
    EXPECT_EQ(slurp(dir_ / "gelesen.txt").rfind("Umsatzliste\nOrt: Bonn\n", 0), 0u);
    const Command pdf = piped("--relation KUNDEN.DAT --job umsatz.job --pdf /dev/stdout", dir_ / "gelesen.pdf");
    EXPECT_EQ(pdf.status, 0) << pdf.out;
    EXPECT_NE(run("pdftotext " + (dir_ / "gelesen.pdf").string() + " -").out.find("Umsatzliste"), std::string::npos);
    source("leer.job", ".REPORT\n.PROLOG\n.ST\n");
    const Command none = piped("--relation KUNDEN.DAT --job leer.job --text /dev/stdout", "/dev/null");
    EXPECT_EQ(none.status, 1) << none.out;
}

TEST_F(JobTest, PageLengthBreaksTextPages) {
    // The page length counts once the output is open: in the PROLOG, not in the code before
    // it, where the host's page size replaces it when the first page opens.
    const struct {
        const char* prolog;
        const char* before;
        std::string text;
    } cases[] = {
        {".PL 3\n.FF 1\n", "", "Kopf\nAnna\nBerta\n\fKopf\nCarl\nDora\n\fKopf\nEmil\n"},
        {".PL 3\n", "", "Kopf\nAnna\nBerta\nKopf\nCarl\nDora\nKopf\nEmil\n"},
        {".PL 4, FF 1\n", "", "Kopf\nAnna\nBerta\nCarl\n\fKopf\nDora\nEmil\n"},
        {".FF 1\n", ".PL 3\n", "Kopf\nAnna\nBerta\nCarl\nDora\nEmil\n"},
        // A bottom margin shortens the page. Margins count from the compilation on, so the
        // first header is indented too.
        {".PL 4, MB 1, PO 2, FF 1\n", "", "  Kopf\n  Anna\n  Berta\n\f  Kopf\n  Carl\n  Dora\n\f  Kopf\n  Emil\n"},
    };
    for (const auto& c : cases) {
        source("seiten.job", std::string(".REPORT\n") + c.before + ".PROLOG\n" + c.prolog +
                                 ".HEADER\nKopf\n.DATA\n$(NAME)\n");
        const Command r = job("--relation KUNDEN.DAT --job seiten.job --text seiten.txt");
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(slurp(dir_ / "seiten.txt"), c.text) << c.before << c.prolog;
    }
    // .REPORT must stand in the first line.
    source("seiten.job", ".PROLOG\n.REPORT\n.PL 3\n.DATA\n$(NAME)\n");
    const Command e = job("--relation KUNDEN.DAT --job seiten.job --text seiten.txt");
    EXPECT_EQ(e.status, 1);
    EXPECT_NE(e.out.find("seiten.job(2,"), std::string::npos) << e.out;
    EXPECT_NE(e.out.find("error 86 Illegale Textaufteilung"), std::string::npos) << e.out;
}

// The README's example of vortelle-job runs as written, in a shell started in the
// repository's folder after ./run: there `build/release` is the Release build, here a link to
// this build (the tool and the sample project are built alike in both).  Its folder of
// temporary files is the test's own.
TEST(ReadmeExample, VortelleJobRunsAsWritten) {
    const char* sourceDir = std::getenv("SUITE_SOURCE_DIR");
    ASSERT_NE(sourceDir, nullptr);
    const std::string readme = slurp(fs::path(sourceDir) / "README.md");
    const std::size_t section = readme.find("\n## Reports and lists with vortelle-job\n");
    ASSERT_NE(section, std::string::npos);
    const std::size_t begin = readme.find("\n```sh\n", section);
    ASSERT_NE(begin, std::string::npos);
    const std::size_t end = readme.find("\n```\n", begin + 7);
    ASSERT_NE(end, std::string::npos);
    const std::string example = readme.substr(begin + 7, end + 1 - (begin + 7));
    ASSERT_EQ(example.find("\n## "), std::string::npos) << "the section has no sh block";

    char pattern[] = "/tmp/vortelle-readme-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path top = pattern;
    struct Removed {
        fs::path path;
        ~Removed() {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } removed{top};
    fs::create_directories(top / "build");
    fs::create_directory_symlink(SUITE_BUILD_DIR, top / "build" / "release");
    fs::create_directories(top / "tmp");
    std::ofstream(top / "example.sh", std::ios::binary) << "set -e\n" << example;
    const Command r = run("cd " + top.string() + " && env TMPDIR=" + (top / "tmp").string() +
                          " PATH=/usr/local/bin:/usr/bin:/bin bash example.sh");
    EXPECT_EQ(r.status, 0) << example << r.out;

    // It made its folder with the job and what the job printed.
    std::vector<fs::path> made;
    for (const auto& e : fs::directory_iterator(top / "tmp")) made.push_back(e.path());
    ASSERT_EQ(made.size(), 1u) << r.out;
    const fs::path demo = made.front();
    for (const char* file : {"umsatz.job", "umsatz.pdf", "umsatz.txt", "UMSATZ.DBJ", "liste.txt"}) {
        std::error_code ec;
        EXPECT_GT(fs::file_size(demo / file, ec), 0u) << file << "\n" << r.out;
    }
    const std::string text = slurp(demo / "umsatz.txt");
    EXPECT_NE(text.find("Kunden und Ums\xE4tze"), std::string::npos) << text;
    EXPECT_NE(text.find("Summe"), std::string::npos) << text;
    EXPECT_NE(run("pdftotext " + (demo / "umsatz.pdf").string() + " -").out.find("Kunden und Umsätze"),
              std::string::npos);
}
