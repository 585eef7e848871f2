// Two halves, each over 100,000 records:
// - a program module (umsatz.mod, about 300 lines of procedures) compiled, loaded and run
//   by the engine: one walk over the records computing amounts, classes and sums per record
//   through the formula language; against an ordered SQLite SELECT with a small C++ loop
//   doing the same arithmetic.  Both sides must end with the same figures.
// - a grouped report with subtotals, written by the engine's report runner (RynExecuteJob)
//   to a text file and, through the PDF print host, to a PDF document; against SQLite's
//   GROUP BY and ordered SELECT with a small C++ writer that makes the same lines as text
//   and, through the same cairo device, as PDF.  Both sides read the same records in the
//   same order and write the same lines.
// SQLite runs under the engine's conditions (bench/support/comparison.h).
//
//   cmake --preset release && cmake --build build/release --target programs_reports_bench
//   build/release/bench/programs_reports/programs_reports_bench

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/support/comparison.h"
#include "bench/support/sqlite_side.h"
#include "engine/jobhost/pdf_print_host.h"
#include "platform/gdi/dc.h"
#include "vortelle.h"

namespace {

// Fills an engine relation and an SQLite table with the same computed records, has both sides do
// the same job and checks that the results agree. BM_Module compares 22 figures from a compiled
// program with those of addSale; BM_Reports compares two text files byte for byte and also times
// PDF output. Scratch owns the folder, the relation and the database of one half, and makes that
// folder the current one, so the file names used later are relative to it. The timings go into two
// global records, which main prints after the run.
constexpr int kRecords = 100'000;
constexpr int kGroups = 20;

// Assigned, not summed, by the benchmarks. A benchmark that is filtered out or skipped leaves its
// values at 0.
struct Times {
    double compile = 0, run = 0;  // the module
    double text = 0, pdf = 0;     // the report
} engineTimes, sqliteTimes;

// Records 0 to 4999 get G00, 5000 to 9999 get G01, the last ones G19. Groups therefore follow each
// other without gaps in record order, and the two-digit number makes text order the same; the
// group breaks on both sides rely on this.
std::string groupName(int i) {
    char b[16];
    std::snprintf(b, sizeof b, "G%02d", i * kGroups / kRecords);
    return b;
}
// For i = 30 the text is 110.10. BM_Reports computes the same value in cents for SQLite, so the
// two formulas have to change together.
std::string amount(int i) {
    char b[16];
    std::snprintf(b, sizeof b, "%d.%02d", (i * 37) % 1000, (i * 7) % 100);
    return b;
}

// A relation's fields; the running number (type 9) names the field it numbers.
struct Field {
    const char* name;
    uint16_t type, length;
    const char* typeText;
};
// Called by RynRltnCreate with field numbers that start at 1, hence n - 1. A running number gets a
// start value of 1 instead of a length, which matches the i + 1 that SQLite is given as nr.
void describe(uint16_t n, FieldSpec* def, void* fields) {
    const Field& f = static_cast<const Field*>(fields)[n - 1];
    std::strncpy(def->Name, f.name, sizeof def->Name - 1);
    def->Type = f.type;
    std::strncpy(def->TypeText, f.typeText, sizeof def->TypeText - 1);
    if (f.type == 9) {
        def->Size.AutoStart = 1;
    } else {
        def->Size.Length = f.length;
    }
}

// A scratch folder holding the relation and the SQLite database of one half.
struct Scratch {
    std::filesystem::path dir;
    uint8_t rltn = 0;
    TableHdl table = 0;
    sqlite3* db = nullptr;

    // The current folder is changed for the whole process before the relation is made by its bare
    // name. fields is only read by describe; the cast is there because the callback's argument is
    // a plain void pointer. Whether the table was made is checked by the caller.
    Scratch(const char* prefix, const char* file, const Field* fields, uint16_t count, const char* createTable) {
        dir = bench::scratchFolder(prefix);
        std::filesystem::current_path(dir);
        RynRltnCreate(file, "", 0, count, describe, const_cast<Field*>(fields), 0);
        rltn = static_cast<uint8_t>(RynRltnOpen(file, "", 0, 0xFFFF));
        table = RynTableCreate(rltn);
        db = bench::openUnderEngineConditions(dir / "vergleich.db");
        sqlite3_exec(db, createTable, nullptr, nullptr, nullptr);
    }
    // Table, relation and database are closed before their files are deleted, and the process
    // leaves the folder before removing it. A copy of a Scratch would close the same handles
    // again, so it is used as one local object.
    ~Scratch() {
        RynTableDelete(table);
        RynRltnCloseAll();
        sqlite3_close(db);
        std::filesystem::current_path(std::filesystem::temp_directory_path());
        std::filesystem::remove_all(dir);
    }
};

// ---- The module half ------------------------------------------------------------------

// One sales record, the same on both sides.
struct Sale {
    int menge;
    int cents;
    char art;
    const char* land;
    int storno;
};
// Depends on i alone, so both sides can be filled from it. i = 1 gives quantity 18, 137 cents,
// kind A, land FR, not cancelled; i = 0 and each 29th record after it are cancelled.
Sale sale(int i) {
    static const char* const lands[] = {"DE", "DE", "AT", "CH", "DE", "FR"};
    return {1 + (i * 17) % 30, 100 + (i * 37) % 5000, "ABCAB"[(i * 13) % 5], lands[(i * 11) % 6],
            i % 29 == 0 ? 1 : 0};
}

const Field kSaleFields[] = {{"NR", 9, 0, "MENGE"}, {"MENGE", 2, 0, ""}, {"PREIS", 3, 2, ""},
                             {"ART", 1, 1, ""},    {"LAND", 1, 2, ""},  {"STORNO", 2, 0, ""}};

// The module's results, by the names of its variables.
struct Figures {
    double anzahl = 0, stornos = 0, summeMenge = 0, summeNetto = 0, summeRabatt = 0, summeSteuer = 0,
           summeBrutto = 0, summeVersand = 0, summePunkte = 0, maxBrutto = 0, minBrutto = 1e9, klasse[4] = {},
           anzahlArt[3] = {}, grossMengen = 0, auslandBrutto = 0, versandFrei = 0, teuerste = 0;
};
// Same order as listed(): sameFigures pairs the two lists by index, and its special case for the
// classes counts on KLASSE1 to KLASSE4 being at 11 to 14.
const char* const kFigureNames[] = {"ANZAHL",      "STORNOS",      "SUMMEMENGE",   "SUMMENETTO", "SUMMERABATT",
                                    "SUMMESTEUER", "SUMMEBRUTTO",  "SUMMEVERSAND", "SUMMEPUNKTE", "MAXBRUTTO",
                                    "MINBRUTTO",   "KLASSE1",      "KLASSE2",      "KLASSE3",    "KLASSE4",
                                    "ANZAHLA",     "ANZAHLB",      "ANZAHLC",      "GROSSMENGEN", "AUSLANDBRUTTO",
                                    "VERSANDFREI", "TEUERSTE"};
std::vector<double> listed(const Figures& f) {
    return {f.anzahl,      f.stornos,      f.summeMenge,  f.summeNetto,   f.summeRabatt, f.summeSteuer,
            f.summeBrutto, f.summeVersand, f.summePunkte, f.maxBrutto,    f.minBrutto,   f.klasse[0],
            f.klasse[1],   f.klasse[2],    f.klasse[3],   f.anzahlArt[0], f.anzahlArt[1], f.anzahlArt[2],
            f.grossMengen, f.auslandBrutto, f.versandFrei, f.teuerste};
}

// What the module computes for one record, in C++.
void addSale(Figures& f, long long nr, double m, double p, char art, const std::string& land, bool storno) {
    f.anzahl += 1;
    // A cancelled record counts in anzahl and stornos and nowhere else, so anzahl still reaches
    // the number of records.
    if (storno) {
        f.stornos += 1;
        return;
    }
    const double n = m * p;
    double satz = 0;
    if (art == 'A') {
        // The limits are exclusive: a net amount of exactly 500 gets 5 percent, exactly 200 gets 2
        // percent. Kinds other than A and B get no discount.
        satz = n > 500 ? 0.1 : n > 200 ? 0.05 : 0.02;
    } else if (art == 'B') {
        satz = n > 1000 ? 0.08 : 0.01;
    }
    const double r = n * satz;
    const double steuersatz = land == "DE" ? 0.19 : land == "AT" ? 0.2 : land == "CH" ? 0.077 : 0;
    const double s = (n - r) * steuersatz;
    const double b = n - r + s;
    double v = 0;
    // From a net amount of 1000 on, shipping stays 0. Below that it is at least 4.9, so the later
    // test for exactly 0 finds the free ones reliably.
    if (n < 1000) {
        v = land == "DE" ? 4.9 : 12.5;
        if (m > 10) v += (m - 10) * 0.5;
    }
    // A gross amount equal to a limit belongs to the higher class: 100 is class 2.
    const int k = b < 100 ? 1 : b < 500 ? 2 : b < 1000 ? 3 : 4;
    f.klasse[k - 1] += 1;
    f.summeMenge += m;
    f.summeNetto += n;
    f.summeRabatt += r;
    f.summeSteuer += s;
    f.summeBrutto += b;
    f.summeVersand += v;
    double punkte = std::trunc(b / 10);
    // Doubled after the fraction is cut off and before the cap of 500: a gross amount of 964 gives
    // 96, then 192 points.
    if (art == 'A') punkte *= 2;
    f.summePunkte += std::min(punkte, 500.0);
    if (v == 0) f.versandFrei += 1;
    if (land != "DE") f.auslandBrutto += b;
    if (m > 20 || (m > 15 && p < 10)) f.grossMengen += 1;
    f.anzahlArt[art == 'A' ? 0 : art == 'B' ? 1 : 2] += 1;
    // Strictly greater, so of several records with the same top amount the first one stays in
    // teuerste. The order of the walk matters for that.
    if (b > f.maxBrutto) {
        f.maxBrutto = b;
        f.teuerste = static_cast<double>(nr);
    }
    if (b < f.minBrutto) f.minBrutto = b;
}

// A formula of the loaded program evaluated on the table, as a number.
double solve(TableHdl t, const char* formula) {
    char tokens[256] = {};
    if (RynTokenize(t, tokens, formula) != 0) return -1;
    char result[256] = {};
    if (RynSolve(t, result, tokens, sizeof result, 6) != 0) return -1;
    std::string text = result;
    // The result may carry a decimal comma, at which strtod would stop and drop the fraction.
    for (char& c : text) {
        if (c == ',') c = '.';
    }
    return std::strtod(text.c_str(), nullptr);
}

// The engine keeps six-byte reals and the sums run over 100,000 records: the two sides agree
// to about ten digits.  Class boundaries may tip a record either way on one side only.
bool sameFigures(const std::vector<double>& ours, const std::vector<double>& theirs, std::string& why) {
    for (std::size_t i = 0; i < ours.size(); ++i) {
        // Allows one part in 10^8 and at least 0.000001: a sum of 20,000,000 may differ by 0.2.
        // The class counts get 1 more, for the record that rounding moves over a limit.
        const double tolerance = std::max(1e-6, std::fabs(theirs[i]) * 1e-8) + 1.0 * (i >= 11 && i <= 14);
        if (std::fabs(ours[i] - theirs[i]) > tolerance) {
            why = std::string(kFigureNames[i]) + ": " + std::to_string(ours[i]) + " / " + std::to_string(theirs[i]);
            return false;
        }
    }
    return true;
}

void BM_Module(benchmark::State& state) {
    const Scratch scratch("programs_module", "UMSATZ.DAT", kSaleFields, 6,
                          "CREATE TABLE umsatz(nr INTEGER PRIMARY KEY, menge INTEGER, cents INTEGER, art TEXT, "
                          "land TEXT, storno INTEGER);");
    const uint8_t rltn = scratch.rltn;
    const TableHdl t = scratch.table;
    sqlite3* const db = scratch.db;
    // After an error is set the timed loop does not run, which leaves ours empty.
    if (t <= 0) state.SkipWithError("create failed");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO umsatz VALUES(?,?,?,?,?,?)", -1, &insert, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int i = 0; i < kRecords; ++i) {
        const Sale s = sale(i);
        char preis[16];
        std::snprintf(preis, sizeof preis, "%d.%02d", s.cents / 100, s.cents % 100);
        const std::string art(1, s.art), menge = std::to_string(s.menge), storno = std::to_string(s.storno);
        // NR is not set, as the engine numbers the records itself; SQLite gets the matching i + 1.
        // The record is opened, filled and then confirmed.
        RynTableAppend(t);
        RynTableSetStr(t, "MENGE", menge.c_str());
        RynTableSetStr(t, "PREIS", preis);
        RynTableSetStr(t, "ART", art.c_str());
        RynTableSetStr(t, "LAND", s.land);
        RynTableSetStr(t, "STORNO", storno.c_str());
        RynTableAppendConfirm(t);
        sqlite3_bind_int(insert, 1, i + 1);
        sqlite3_bind_int(insert, 2, s.menge);
        sqlite3_bind_int(insert, 3, s.cents);
        sqlite3_bind_text(insert, 4, art.c_str(), -1, SQLITE_TRANSIENT);
        // The land points to a string literal, which outlives the statement, so no copy is needed;
        // art is a local of this round and has to be copied.
        sqlite3_bind_text(insert, 5, s.land, -1, SQLITE_STATIC);
        sqlite3_bind_int(insert, 6, s.storno);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_finalize(insert);
    {
        // Program sources end their lines with CR LF.
        std::ifstream in(PROGRAMS_REPORTS_MODULE, std::ios::binary);
        std::ofstream out("umsatz.mod", std::ios::binary);
        for (std::string line; std::getline(in, line);) out << line << "\r\n";
    }

    std::vector<double> ours, theirs;
    for (auto _ : state) {
        auto start = bench::Clock::now();
        if (RynRltnCompileProgram(rltn, "umsatz.mod") != 0) {
            uint16_t line = 0, column = 0;
            // Fetches the place of the error for the message. Leaving the loop here keeps ours
            // empty, so no comparison follows.
            RynGetCompilerError(&line, &column, nullptr, 0);
            std::fprintf(stderr, "compile error at %u:%u\n", line, column);
            state.SkipWithError("module does not compile");
            break;
        }
        if (RynLoadProgram("UMSATZ.PRG") != 0) state.SkipWithError("module does not load");
        engineTimes.compile = bench::seconds(start);
        start = bench::Clock::now();
        // Evaluating this procedure makes the whole walk over the records. Its value is the number
        // of records walked, which guards against timing a walk that stopped early.
        const double walked = solve(t, "AUSWERTUNG");
        engineTimes.run = bench::seconds(start);
        if (walked != kRecords) state.SkipWithError("the module did not walk every record");
        ours.clear();
        // The variables are read after the clock has stopped and before the program is unloaded.
        for (const char* name : kFigureNames) ours.push_back(solve(t, name));
        RynUnloadProgram();

        start = bench::Clock::now();
        sqlite3_stmt* rows = nullptr;
        sqlite3_prepare_v2(db, "SELECT nr, menge, cents, art, land, storno FROM umsatz ORDER BY nr", -1, &rows,
                           nullptr);
        // Preparing the statement is SQLite's counterpart to compiling and loading the module.
        sqliteTimes.compile = bench::seconds(start);
        start = bench::Clock::now();
        // Created anew in each pass, so sums do not carry over. The rows arrive in nr order, as in
        // the engine's walk, which decides ties for the dearest record.
        Figures f;
        while (sqlite3_step(rows) == SQLITE_ROW) {
            addSale(f, sqlite3_column_int64(rows, 0), sqlite3_column_int(rows, 1),
                    sqlite3_column_int(rows, 2) / 100.0, reinterpret_cast<const char*>(sqlite3_column_text(rows, 3))[0],
                    reinterpret_cast<const char*>(sqlite3_column_text(rows, 4)), sqlite3_column_int(rows, 5) != 0);
        }
        sqlite3_finalize(rows);
        sqliteTimes.run = bench::seconds(start);
        theirs = listed(f);
    }
    std::string why;
    // ours is empty when the table could not be made or the module did not compile; that error is
    // then the one reported.
    if (!ours.empty() && !sameFigures(ours, theirs, why)) {
        std::fprintf(stderr, "different figures: %s\n", why.c_str());
        state.SkipWithError("the two sides computed different figures");
    }
}
BENCHMARK(BM_Module)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- The report half ------------------------------------------------------------------

const Field kReportFields[] = {{"NR", 9, 0, "NAME"}, {"GRUPPE", 1, 10, ""}, {"NAME", 1, 20, ""}, {"BETRAG", 3, 2, ""}};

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
// Cuts the text to width first, so the padding cannot become negative. Widths count bytes, which
// equals characters for the plain ASCII used here.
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
            // The first group has none before it to close.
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
        // Tested before drawing, so a line that would pass the lower edge moves to the next page
        // whole.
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
            // The padding is dropped and the number's measured width is taken off the right edge
            // at 600 + 420 = 1020, because spaces in a proportional font would not line the digits
            // up. Group lines are shorter than 20 characters and have no second column.
            dc->textOut(20 * 30 + 14 * 30 - dc->textExtent(n).cx, y, n);
        }
        y += lineHeight;
    }
    dc->endDoc();
}

// Has to yield the same lines as sqliteLines: the widths 20 and 14, the words Gruppe and Summe and
// the place of the subtotal appear there too, and BM_Reports fails on any difference.
const char* kJob =
    ".REPORT\r\n"
    ".GROUP GRUPPE\r\n"
    "Gruppe $(GRUPPE)\r\n"
    ".GROUPFOOTER\r\n"
    "$('Summe':20 ZSUM(BETRAG):14:2F)\r\n"
    ".DATA\r\n"
    "$(NAME:20 BETRAG:14:2F)\r\n";

void BM_Reports(benchmark::State& state) {
    const Scratch scratch("programs_reports", "POSTEN.DAT", kReportFields, 4,
                          "CREATE TABLE posten(nr INTEGER PRIMARY KEY, gruppe TEXT, name TEXT, cents INTEGER);");
    const TableHdl t = scratch.table;
    sqlite3* const db = scratch.db;
    if (t <= 0) state.SkipWithError("create failed");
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
        // The same amount as the text from amount(i), in cents: 11010 for 110.10 at i = 30.
        sqlite3_bind_int64(insert, 4, (i * 37) % 1000 * 100 + (i * 7) % 100);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_finalize(insert);
    // The temporary stream is closed at the end of the statement, so the job file is complete
    // before it is executed.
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
        // The job runs again between installing and removing the PDF host, this time with no
        // output file named. Both calls are inside the measured time.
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
        // Queried again so that the PDF time includes reading the records, as the engine's PDF run
        // does.
        lines = sqliteLines(db);
        sqlitePdf(lines, "sqlite.pdf");
        sqliteTimes.pdf = bench::seconds(start);
        state.counters["lines"] = static_cast<double>(lines.size());
    }
    {
        // Opened as binary, so line ends count in the comparison too. The PDF files are not
        // compared.
        std::ifstream a("bericht.txt", std::ios::binary), b("sqlite.txt", std::ios::binary);
        const std::string ours((std::istreambuf_iterator<char>(a)), {}), theirs((std::istreambuf_iterator<char>(b)), {});
        if (ours != theirs) state.SkipWithError("the two sides wrote different lines");
    }
}
BENCHMARK(BM_Reports)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // Runs after the benchmarks, as the times are filled in by them.
    bench::printComparison("Module of procedures over 100,000 records (engine / SQLite + C++ loop)",
                           {{"compile, load", engineTimes.compile, sqliteTimes.compile},
                            {"run", engineTimes.run, sqliteTimes.run}},
                           true);
    bench::printComparison("Grouped report over 100,000 records (engine / SQLite + C++ writer)",
                           {{"to text", engineTimes.text, sqliteTimes.text},
                            {"to PDF", engineTimes.pdf, sqliteTimes.pdf}},
                           false);
    std::printf("  (%s)\n", bench::kConditionsNote);
    benchmark::Shutdown();
    return 0;
}
