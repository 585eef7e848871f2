// Built-in functions of the formula language against SQLite's functions on the same work:
// each formula is tokenized once and evaluated 1,000,000 times over a one-record table (a
// text field "  Hallo Welt", a number 1234567.5 and the date 15.03.2024), and each SQLite
// statement is prepared once and stepped as often over the same row.  The link aggregates
// count and sum the 20 items of an order against a count(*) and sum() subquery over an
// indexed item table.  Both sides read from files (SQLite under the conditions of
// bench/support/comparison.h, its statements inside one read transaction); the times and
// their ratios (engine time / SQLite time) are printed after the runs.
//
//   cmake --preset release && cmake --build build/release -j4 --target formula_functions_bench
//   build/release/bench/formula_functions/formula_functions_bench

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/support/comparison.h"
#include "bench/support/sqlite_side.h"
#include "engine/formula/evaluator.h"
#include "engine/formula/formeln.h"
#include "engine/formula/tokenizer.h"
#include "engine/storage/datum.h"
#include "engine/storage/engine_core.h"
#include "engine/storage/engine_hooks.h"
#include "engine/storage/index_keys.h"
#include "engine/storage/linked_tables.h"
#include "engine/storage/records.h"
#include "engine/storage/tables.h"
#include "engine/storage/tests/table_image.h"

namespace {

using namespace vortelle;

// main looks results up under names ending in "/iterations:1000000", so a new value here needs the
// same number there.
constexpr int64_t kRounds = 1'000'000;
// Item k has the amount k % 7, so 20 items give 1 to 6 three times and 0 twice: the sum is 63,
// nine amounts exceed 3, and the link case comes to 9 + 63 = 72.
constexpr int kChildren = 20;

// One comparison: name labels both benchmarks and the printed row, while engine and sql must
// describe the same work, so a change to one needs its match in the other.
struct Case {
    const char* name;
    const char* engine;
    const char* sql;
};

// The registered benchmarks keep references to these elements, which therefore have static
// storage. The array size has to equal the number of entries: a larger one would leave null names
// that registerCases turns into strings.
std::array<Case, 7> cases = {{
    {"upper", "UPPER(LTRIM(NAME))", "SELECT upper(ltrim(name)) FROM t"},
    {"pos", "POS('Welt', NAME)", "SELECT instr(name, 'Welt') FROM t"},
    {"exchange", "EXCHANGE(NAME, 'l', 'L')", "SELECT replace(name, 'l', 'L') FROM t"},
    {"substr", "LEFTSTR(NAME, 7) + RIGHTSTR(NAME, 4)",
     "SELECT substr(name, 1, 7) || substr(name, -4) FROM t"},
    {"str", "STR(BETRAG, 12, 2, '.')", "SELECT printf('%12.2f', betrag) FROM t"},
    {"date", "DATESTR(DATUM) + STR(DAY(DATUM) + MONTH(DATUM) + YEAR(DATUM))",
     "SELECT strftime('%d.%m.%Y', datum) || (CAST(strftime('%d', datum) AS INTEGER) + "
     "CAST(strftime('%m', datum) AS INTEGER) + CAST(strftime('%Y', datum) AS INTEGER)) FROM t"},
    {"link", "LINKCOUNT(POSTEN.MENGE > 3) + LINKSUM(POSTEN.MENGE)",
     "SELECT (SELECT count(*) FROM posten WHERE auftrag = t.nr AND menge > 3) + "
     "(SELECT sum(menge) FROM posten WHERE auftrag = t.nr) FROM t"},
}};

// Builds a key description with a single part, at position 0; the rest of the 50 bytes stays zero.
std::array<uint8_t, 50> keyOn(uint16_t field, uint16_t length, uint8_t type) {
    std::array<uint8_t, 50> key = {};
    SetKeyPart(key.data(), 0, KeyPart{field, length, type});
    return key;
}

// The engine with the order table (one record) and its 20 items in a scratch folder.
class Engine {
public:
    // The order matters: engine initialisation, then the table files, then the link between the
    // open tables, and last the current record the formulas read.
    Engine() {
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "functionbench.XXXXXX").string();
        // mkdtemp replaces the X's in the string itself, so the folder name is taken from tmpl
        // only after the call.
        if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
        folder_ = tmpl;
        InitEngineCore();
        InitEngineHooks();
        InitTables();
        InitFormulaLanguage();
        testing::TableLayout orders;
        orders.fields = {{"NR", kFieldN, 4, 8},
                         {"NAME", kFieldS, 21, 20},
                         {"BETRAG", kFieldF, 6, 2},
                         {"DATUM", kFieldD, 4, 10}};
        orders.idKey = keyOn(1, 4, kFieldN);
        // One past the only record's number, 1; the items likewise continue at 21.
        orders.nextAutoNumber = 2;
        // The values are joined without names, so they must follow the order and widths of the
        // fields above.
        orders.records = {testing::i32(1) + testing::shortText("  Hallo Welt", 20) +
                          testing::real6(1234567.5) + testing::i32(PackDate(2024, 3, 15))};
        testing::TableLayout items;
        items.fields = {
            {"NR", kFieldN, 4, 8}, {"AUFTRAG(ORDERS)", kFieldL, 4, 8}, {"MENGE", kFieldI, 2, 4}};
        items.idKey = keyOn(1, 4, kFieldN);
        items.nextAutoNumber = kChildren + 1;
        // Every item carries order number 1, so the link aggregates go over all 20.
        for (int k = 1; k <= kChildren; ++k) {
            items.records.push_back(testing::i32(k) + testing::i32(1) +
                                    testing::i16(static_cast<int16_t>(k % 7)));
        }
        // Slots are opened in ascending order because open() sets OpenTableCount to the slot just
        // opened; the other way round the count would end at 1.
        open(1, "ORDERS.DAT", orders);
        open(2, "POSTEN.DAT", items);
        BindLinkFields(1);
        // Ties the items in slot 2 to the orders in slot 1, through field 2 (AUFTRAG) and the
        // order's four-byte number.
        TableDesc& posten = *TableOf(2);
        posten.masterSlot = 1;
        posten.linkIndex = LinkIndexOf(2, 2);
        posten.linkKey = keyOn(1, 4, kFieldN);
        // Formulas such as UPPER(LTRIM(NAME)) name no table, so ORDERS is made current and its
        // record read before any evaluation.
        CurrentTable = 1;
        OpenTables[1]->currentRecord = 1;
        if (ReadRecord(1, 1) != 0) std::abort();
    }
    // The tables are closed before their folder is removed, and the error_code overload reports a
    // failed removal without throwing from the destructor.
    ~Engine() {
        CloseTable(2);
        CloseTable(1);
        OpenTableCount = 0;
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }

private:
    void open(uint8_t slot, const char* file, const testing::TableLayout& layout) {
        const std::string path = (folder_ / file).string();
        // The stream is a temporary, destroyed at the end of this statement, so the file is
        // written out and closed before OpenTable reads it.
        std::ofstream(path, std::ios::binary) << testing::tableFile(layout);
        if (OpenTable(slot, kRightsAll, path, "", 0, 0) != 0) std::abort();
        OpenTableCount = slot;
    }
    std::filesystem::path folder_;
};

// The engine is set up and the formula tokenized before the loop, so only Evaluate is timed.
// Tokenize turns the text in tokens into the token string in place.
void runEngine(benchmark::State& state, Case& c) {
    Engine engine;
    std::string tokens = c.engine;
    uint32_t mask = 0;
    if (Tokenize(tokens, mask) != 0) std::abort();
    ValueBuffer value = {};
    uint16_t type = 0, depth = 0;
    for (auto _ : state) {
        // Evaluate takes the position by reference, so each round starts again from 1, the first
        // token.
        uint16_t pos = 1;
        if (Evaluate(tokens, pos, kModeEvaluate, value, type, depth) != 0) std::abort();
        benchmark::DoNotOptimize(value);
    }
}

// Fills the same order and items as the Engine constructor; the two sets of data must be changed
// together. Setup and removal lie outside the timed stepping.
void runSqlite(benchmark::State& state, Case& c) {
    const std::filesystem::path folder = bench::scratchFolder("functionbench");
    sqlite3* db = bench::openUnderEngineConditions(folder / "t.db");
    if (db == nullptr) std::abort();
    std::string setup =
        "CREATE TABLE t(nr INTEGER, name TEXT, betrag REAL, datum TEXT);"
        "INSERT INTO t VALUES(1, '  Hallo Welt', 1234567.5, '2024-03-15');"
        "CREATE TABLE posten(nr INTEGER, auftrag INTEGER, menge INTEGER);"
        "CREATE INDEX posten_auftrag ON posten(auftrag);";
    for (int k = 1; k <= kChildren; ++k) {
        setup += "INSERT INTO posten VALUES(" + std::to_string(k) + ", 1, " +
                 std::to_string(k % 7) + ");";
    }
    if (sqlite3_exec(db, setup.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
    bench::stepInOneReadTransaction(state, db, c.sql);
    sqlite3_close(db);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

void registerCases() {
    // The loop variable has to be a reference: the lambdas capture it and run later, from main,
    // when a copy local to the loop would be gone.
    for (Case& c : cases) {
        benchmark::RegisterBenchmark((std::string("Engine/") + c.name).c_str(),
                                     [&c](benchmark::State& s) { runEngine(s, c); })
            ->Iterations(kRounds);
        benchmark::RegisterBenchmark((std::string("SQLite/") + c.name).c_str(),
                                     [&c](benchmark::State& s) { runSqlite(s, c); })
            ->Iterations(kRounds);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Registration comes first, as runCapturing can only run benchmarks that are already known.
    registerCases();
    bench::CapturingReporter reporter;
    if (const int rc = bench::runCapturing(argc, argv, reporter); rc != 0) return rc;
    std::printf("\n%s\n", bench::kConditionsNote);
    std::vector<std::string> names;
    for (const Case& c : cases) {
        // Google Benchmark appends the fixed iteration count to the name. Each case adds two
        // names, so case k has its engine time at 2k and its SQLite time at 2k + 1.
        names.push_back(std::string("Engine/") + c.name + "/iterations:1000000");
        names.push_back(std::string("SQLite/") + c.name + "/iterations:1000000");
    }
    std::printf("\nengine / SQLite time per evaluation:\n");
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const double ours = reporter.time(names[2 * k]), theirs = reporter.time(names[2 * k + 1]);
        // A case without a positive time on both sides gets no row, which also keeps the division
        // below from a zero.
        if (ours <= 0 || theirs <= 0) continue;
        // The ratio divides the raw figures, which works because both sides are registered with
        // the same default time unit; 150 against 300 prints 0.50, the engine taking half the
        // time.
        std::printf("  %-10s %10.1f %s / %10.1f %s = %6.2f\n", cases[k].name, ours,
                    reporter.unit(names[2 * k]).c_str(), theirs,
                    reporter.unit(names[2 * k + 1]).c_str(), ours / theirs);
    }
    return 0;
}
