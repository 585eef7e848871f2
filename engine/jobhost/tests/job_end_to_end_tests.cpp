// vortelle-job end to end: relations built through the public interface, a grouped
// report and a list printed to PDF (read back with poppler's tools) and to text files.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "vortelle.h"

namespace {

namespace fs = std::filesystem;

struct Field {
    const char* name;
    uint16_t type;
    uint16_t length;
    const char* typeText;
};

void describe(uint16_t n, FieldSpec* def, void* user) {
    const Field& f = static_cast<const std::vector<Field>*>(user)->at(n - 1u);
    std::strncpy(def->Name, f.name, sizeof def->Name - 1);
    def->Type = f.type;
    if (f.typeText != nullptr) std::strncpy(def->TypeText, f.typeText, sizeof def->TypeText - 1);
    if (f.type == 9) {
        def->Size.AutoStart = 1;
    } else {
        def->Size.Length = f.length;
    }
}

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
        ASSERT_EQ(RynRltnCreate(file.c_str(), "", 0, static_cast<uint16_t>(fields.size()), describe, &fields, 0), 0);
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
        if (w.text == "Stuhl," || w.text == "Bank") EXPECT_GT(w.xMin, right);
        if (w.text == "Seite") EXPECT_GT(w.yMin, 780.0);
        if (w.text == "Umsatzliste") EXPECT_LT(w.yMin, 5.0);
    }
}

}  // namespace
