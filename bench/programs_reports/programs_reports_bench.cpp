// A grouped report with subtotals over 100,000 records, written by the engine's report
// runner (RynExecuteJob) to a text file and, through the PDF print host, to a PDF
// document; against SQLite's GROUP BY and ordered SELECT with a small C++ writer that
// makes the same lines as text and, through the same cairo device, as PDF.  Both sides
// read the same records in the same order and write the same lines.
//
//   cmake --preset release && cmake --build build/release --target programs_reports_bench
//   build/release/bench/programs_reports/programs_reports_bench

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/support/comparison.h"
#include "engine/jobhost/pdf_print_host.h"
#include "platform/gdi/dc.h"
#include "vortelle.h"

namespace {

constexpr int kRecords = 100'000;
constexpr int kGroups = 20;

struct Times {
    double text = 0, pdf = 0;
} engineTimes, sqliteTimes;

std::string groupName(int i) {
    char b[16];
    std::snprintf(b, sizeof b, "G%02d", i * kGroups / kRecords);
    return b;
}
std::string amount(int i) {
    char b[16];
    std::snprintf(b, sizeof b, "%d.%02d", (i * 37) % 1000, (i * 7) % 100);
    return b;
}

void describe(uint16_t n, FieldSpec* def, void*) {
    static const struct {
        const char* name;
        uint16_t type, length;
    } fields[] = {{"NR", 9, 0}, {"GRUPPE", 1, 10}, {"NAME", 1, 20}, {"BETRAG", 3, 2}};
    std::strncpy(def->Name, fields[n - 1].name, sizeof def->Name - 1);
    def->Type = fields[n - 1].type;
    if (def->Type == 9) {
        std::strncpy(def->TypeText, "NAME", sizeof def->TypeText - 1);
        def->Size.AutoStart = 1;
    } else {
        def->Size.Length = fields[n - 1].length;
    }
}

// The number as the report prints it: two decimals, "," and "." groups.
std::string money(long long cents) {
    std::string digits = std::to_string(cents / 100);
    std::string grouped;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) grouped += '.';
        grouped += digits[i];
    }
    char tail[8];
    std::snprintf(tail, sizeof tail, ",%02lld", cents % 100);
    return grouped + tail;
}
std::string column(const std::string& text, std::size_t width, bool right) {
    std::string t = text.substr(0, width);
    const std::string pad(width - t.size(), ' ');
    return right ? pad + t : t + pad;
}

// The SQLite side's lines: a group line, one line per record, a subtotal line per group.
std::vector<std::string> sqliteLines(sqlite3* db) {
    std::vector<std::string> lines;
    sqlite3_stmt* totals = nullptr;
    sqlite3_stmt* rows = nullptr;
    sqlite3_prepare_v2(db, "SELECT gruppe, SUM(cents) FROM posten GROUP BY gruppe ORDER BY gruppe", -1, &totals, nullptr);
    sqlite3_prepare_v2(db, "SELECT gruppe, name, cents FROM posten ORDER BY nr", -1, &rows, nullptr);
    std::string current;
    bool haveTotal = sqlite3_step(totals) == SQLITE_ROW;
    auto subtotal = [&] {
        lines.push_back(column("Summe", 20, false) + column(money(sqlite3_column_int64(totals, 1)), 14, true));
        haveTotal = sqlite3_step(totals) == SQLITE_ROW;
    };
    while (sqlite3_step(rows) == SQLITE_ROW) {
        const std::string group = reinterpret_cast<const char*>(sqlite3_column_text(rows, 0));
        if (group != current) {
            if (!current.empty() && haveTotal) subtotal();
            lines.push_back("Gruppe " + group);
            current = group;
        }
        lines.push_back(column(reinterpret_cast<const char*>(sqlite3_column_text(rows, 1)), 20, false) +
                        column(money(sqlite3_column_int64(rows, 2)), 14, true));
    }
    if (haveTotal) subtotal();
    sqlite3_finalize(rows);
    sqlite3_finalize(totals);
    return lines;
}

void sqlitePdf(const std::vector<std::string>& lines, const std::string& path) {
    auto dc = platform::gdi::Dc::createPdf(path, 2100, 2970, 360);
    platform::gdi::FontSpec font;
    font.face = "Times New Roman";
    font.height = -60;
    dc->selectFont(font);
    dc->setBkMode(1);
    const int lineHeight = dc->textExtent("A").cy;
    int y = 0;
    for (const std::string& line : lines) {
        if (y + lineHeight > 4209) {
            dc->endPage();
            y = 0;
        }
        // The two columns of a line at the positions the report puts them.
        dc->textOut(0, y, line.substr(0, 20));
        if (line.size() > 20) {
            const std::string number = line.substr(20);
            const std::size_t first = number.find_first_not_of(' ');
            const std::string n = first == std::string::npos ? std::string() : number.substr(first);
            dc->textOut(20 * 30 + 14 * 30 - dc->textExtent(n).cx, y, n);
        }
        y += lineHeight;
    }
    dc->endDoc();
}

const char* kJob =
    ".REPORT\r\n"
    ".GROUP GRUPPE\r\n"
    "Gruppe $(GRUPPE)\r\n"
    ".GROUPFOOTER\r\n"
    "$('Summe':20 ZSUM(BETRAG):14:2F)\r\n"
    ".DATA\r\n"
    "$(NAME:20 BETRAG:14:2F)\r\n";

void BM_Reports(benchmark::State& state) {
    const std::filesystem::path dir = bench::scratchFolder("programs_reports");
    std::filesystem::current_path(dir);
    if (RynRltnCreate("POSTEN.DAT", "", 0, 4, describe, nullptr, 0) != 0) state.SkipWithError("create failed");
    const uint8_t rltn = static_cast<uint8_t>(RynRltnOpen("POSTEN.DAT", "", 0, 0xFFFF));
    const TableHdl t = RynTableCreate(rltn);
    sqlite3* db = nullptr;
    sqlite3_open((dir / "posten.db").c_str(), &db);
    sqlite3_exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
                     "CREATE TABLE posten(nr INTEGER PRIMARY KEY, gruppe TEXT, name TEXT, cents INTEGER);",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO posten VALUES(?,?,?,?)", -1, &insert, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int i = 0; i < kRecords; ++i) {
        const std::string g = groupName(i), name = "Posten " + std::to_string(i), a = amount(i);
        RynTableAppend(t);
        RynTableSetStr(t, "GRUPPE", g.c_str());
        RynTableSetStr(t, "NAME", name.c_str());
        RynTableSetStr(t, "BETRAG", a.c_str());
        RynTableAppendConfirm(t);
        sqlite3_bind_int(insert, 1, i + 1);
        sqlite3_bind_text(insert, 2, g.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 3, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 4, (i * 37) % 1000 * 100 + (i * 7) % 100);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_finalize(insert);
    std::ofstream("bericht.job", std::ios::binary) << kJob;

    for (auto _ : state) {
        auto start = bench::Clock::now();
        if (const int16_t e = RynExecuteJob(t, "bericht.job", 0, "bericht.txt", 0); e != 0) {
            char text[100] = "";
            RynGetLastError(text, 80);
            std::fprintf(stderr, "job: %d %s\n", e, text);
            state.SkipWithError("job failed");
        }
        engineTimes.text = bench::seconds(start);
        start = bench::Clock::now();
        jobhost::InstallPdfHost("bericht.pdf", "", "bericht");
        if (RynExecuteJob(t, "bericht.job", 0, "", 0) != 0) state.SkipWithError("job failed");
        jobhost::UninstallPdfHost();
        engineTimes.pdf = bench::seconds(start);

        start = bench::Clock::now();
        std::vector<std::string> lines = sqliteLines(db);
        {
            std::ofstream out("sqlite.txt", std::ios::binary);
            for (const std::string& l : lines) out << l << '\n';
        }
        sqliteTimes.text = bench::seconds(start);
        start = bench::Clock::now();
        lines = sqliteLines(db);
        sqlitePdf(lines, "sqlite.pdf");
        sqliteTimes.pdf = bench::seconds(start);
        state.counters["lines"] = static_cast<double>(lines.size());
    }
    {
        std::ifstream a("bericht.txt", std::ios::binary), b("sqlite.txt", std::ios::binary);
        const std::string ours((std::istreambuf_iterator<char>(a)), {}), theirs((std::istreambuf_iterator<char>(b)), {});
        if (ours != theirs) state.SkipWithError("the two sides wrote different lines");
    }
    RynTableDelete(t);
    RynRltnCloseAll();
    sqlite3_close(db);
    std::filesystem::current_path(std::filesystem::temp_directory_path());
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_Reports)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    bench::printComparison("Grouped report over 100,000 records (engine / SQLite + C++ writer)",
                           {{"to text", engineTimes.text, sqliteTimes.text},
                            {"to PDF", engineTimes.pdf, sqliteTimes.pdf}},
                           false);
    benchmark::Shutdown();
    return 0;
}
