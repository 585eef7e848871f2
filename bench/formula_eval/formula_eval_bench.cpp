// The formula evaluator against SQLite on the same expressions: each is compiled once and
// evaluated 1,000,000 times - a numeric expression of eleven operators (against SQLite
// evaluating it once per row of one SELECT over 100,000 rows, with its factoring of
// constant expressions switched off, so that it computes every operator per row as the
// engine does; beside it the same with the factoring on, and a whole statement per
// evaluation), a text expression
// with three functions, an expression over a field of a one-record table, and a selection
// (two comparisons over the fields, joined by AND) against SQLite's count(*) with the same
// WHERE clause.  The three text functions are commands the host registers with the engine
// (trim, left part, upper case) and SQLite's built-in trim, substr and upper.  Last, a
// selection run over a table of 10,000 records that sums a field of the matching records,
// against SQLite's sum with the same WHERE clause.  Both sides read tables from files (SQLite
// under the conditions of bench/support/comparison.h); SQLite's statements run inside one
// read transaction, as the engine takes no lock outside net mode.  The ratios (engine time /
// SQLite time) are printed after the runs.  SQLite holds its file exclusively and maps it, as
// the engine does outside net mode.
//
//   cmake --preset release && cmake --build --preset release --target formula_eval_bench
//   build/release/bench/formula_eval/formula_eval_bench

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/support/comparison.h"
#include "bench/support/sqlite_side.h"
#include "engine/formula/evaluator.h"
#include "engine/formula/formeln.h"
#include "engine/formula/registered_commands.h"
#include "engine/formula/selections.h"
#include "engine/formula/tokenizer.h"
#include "engine/storage/engine_core.h"
#include "engine/storage/engine_hooks.h"
#include "engine/storage/records.h"
#include "engine/storage/tables.h"
#include "engine/storage/tests/table_image.h"

namespace {

using namespace vortelle;

constexpr int64_t kRounds = 1'000'000;

const char* const kNumericEngine = "(1 + 2 * 3 - 4 / 5) * 6 + 7 DIV 2 - 8 MOD 3 + 9 * 1.5";
const char* const kNumericSql = "SELECT (1 + 2 * 3 - 4.0 / 5) * 6 + 7 / 2 - 8 % 3 + 9 * 1.5 FROM t";
const char* const kNumericRowsSql =
    "SELECT (1 + 2 * 3 - 4.0 / 5) * 6 + 7 / 2 - 8 % 3 + 9 * 1.5 FROM n";
constexpr int kExpressionRows = 100'000;
// SQLite's optimisation that computes constant expressions once per statement (internal
// flag SQLITE_FactorOutConst, switched through SQLITE_TESTCTRL_OPTIMIZATIONS).
constexpr int kSqliteFactorOutConst = 0x0008;
const char* const kTextEngine = "GROSS(LINKS(TRIMMEN('  hallo welt  '), 5)) + '!'";
const char* const kTextSql = "SELECT upper(substr(trim('  hallo welt  '), 1, 5)) || '!' FROM t";
const char* const kFieldEngine = "$WERT * 2 - 10";
const char* const kFieldSql = "SELECT wert * 2 - 10 FROM t";
const char* const kSelectionEngine = "$WERT * 2 - 10 > 3 AND $NAME LIKE 'H*'";
const char* const kSelectionSql =
    "SELECT count(*) FROM t WHERE wert * 2 - 10 > 3 AND name LIKE 'H%'";
const char* const kScanEngine = "$WERT > 90";
const char* const kScanSql = "SELECT sum(wert) FROM t WHERE wert > 90";
constexpr int kScanRecords = 10'000;

// The host's text commands: 1 trims blanks, 2 takes the first n characters, 3 upper-cases.
uint16_t textCommands(uint16_t, uint16_t code, CommandParamBlock* block) {
    std::string text = static_cast<const char*>(block->items[2].value);
    if (code == 1) {
        const std::size_t first = text.find_first_not_of(' ');
        const std::size_t last = text.find_last_not_of(' ');
        text = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    } else if (code == 2) {
        text.resize(std::min<std::size_t>(
            text.size(), static_cast<std::size_t>(*static_cast<double*>(block->items[3].value))));
    } else {
        for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    std::strcpy(static_cast<char*>(block->items[0].value), text.c_str());
    return 0;
}

// The engine with a table KUNDEN in a scratch folder: one record ("Hallo", 7), or records
// ("Name i", i mod 100) for i = 1..records.
class Engine {
public:
    explicit Engine(int records = 0) {
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "formulabench.XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
        folder_ = tmpl;
        InitEngineCore();
        InitEngineHooks();
        InitTables();
        InitFormulaLanguage();
        testing::TableLayout layout;
        layout.fields = {{"NAME", kFieldS, 21, 20}, {"WERT", kFieldI, 2, 6}};
        layout.records = {testing::shortText("Hallo", 20) + testing::i16(7)};
        if (records > 0) layout.records.clear();
        for (int i = 1; i <= records; ++i) {
            layout.records.push_back(testing::shortText("Name " + std::to_string(i), 20) +
                                     testing::i16(static_cast<int16_t>(i % 100)));
        }
        const std::string file = (folder_ / "KUNDEN.DAT").string();
        std::ofstream(file, std::ios::binary) << testing::tableFile(layout);
        if (OpenTable(1, kRightsAll, file, "", 0, 0) != 0) std::abort();
        OpenTableCount = 1;
        CurrentTable = 1;
        OpenTables[1]->currentRecord = 1;
        if (ReadRecord(1, 1) != 0) std::abort();
        ParseCommandDefinition("TRIMMEN:S(S)", kRegisteredCommandClass, 1, 1);
        ParseCommandDefinition("LINKS:S(SR)", kRegisteredCommandClass, 2, 2);
        ParseCommandDefinition("GROSS:S(S)", kRegisteredCommandClass, 3, 1);
        HostHookSet host = HostHooks;
        host.HostExecProc = textCommands;
        InstallHostHooks(host);
        WriteEnabled = 1;
    }
    ~Engine() {
        CloseTable(1);
        OpenTableCount = 0;
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }

    static TokenString compile(const char* text) {
        std::string tokens = text;
        uint32_t mask = 0;
        if (Tokenize(tokens, mask) != 0) std::abort();
        return tokens;
    }

private:
    std::filesystem::path folder_;
};

void runEngine(benchmark::State& state, const char* text) {
    Engine engine;
    const TokenString tokens = Engine::compile(text);
    ValueBuffer value = {};
    uint16_t type = 0, depth = 0;
    for (auto _ : state) {
        uint16_t pos = 1;
        if (Evaluate(tokens, pos, kModeEvaluate, value, type, depth) != 0) std::abort();
        benchmark::DoNotOptimize(value);
    }
}

void runSelection(benchmark::State& state, const char* text) {
    Engine engine;
    TokenString tokens = Engine::compile(text);
    uint16_t error = 0, position = 0;
    for (auto _ : state) {
        const bool hit = EvalSelection(tokens, kModeEvaluate, error, position);
        if (!hit || error != 0) std::abort();
    }
}

void runScan(benchmark::State& state, const char* text) {
    Engine engine(kScanRecords);
    const TokenString sum = Engine::compile("SUM($WERT)");  // the accumulator the scan feeds
    TokenString tokens = Engine::compile(text);
    for (auto _ : state) {
        long double found = 0;
        if (LinkOverCurrentRelation(tokens, found) != 0 || found != 1) std::abort();
    }
    ValueBuffer value = {};
    uint16_t pos = 1, type = 0, depth = 0;
    Evaluate(sum, pos, kModeEvaluate, value, type, depth);
    if (ValueReal(value) != 100.0 * (91 + 99) / 2 * 9) std::abort();
}

void runSqlite(benchmark::State& state, const char* sql, int records = 0) {
    const std::filesystem::path folder = bench::scratchFolder("formulabench");
    sqlite3* db = bench::openUnderEngineConditions(folder / "t.db");
    if (db == nullptr) std::abort();
    sqlite3_exec(db, "CREATE TABLE t(name TEXT, wert INTEGER); INSERT INTO t VALUES('Hallo', 7);",
                 nullptr, nullptr, nullptr);
    if (records > 0) {
        sqlite3_exec(db, "DELETE FROM t; BEGIN", nullptr, nullptr, nullptr);
        for (int i = 1; i <= records; ++i) {
            const std::string insert = "INSERT INTO t VALUES('Name " + std::to_string(i) + "', " +
                                       std::to_string(i % 100) + ")";
            sqlite3_exec(db, insert.c_str(), nullptr, nullptr, nullptr);
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    bench::stepInOneReadTransaction(state, db, sql);
    sqlite3_close(db);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

// SQLite evaluating the expression once per row of one statement over kExpressionRows rows:
// each iteration steps to the next row (after the last one the statement starts again).
void runSqliteRows(benchmark::State& state, const char* sql, bool factorConstants) {
    const std::filesystem::path folder = bench::scratchFolder("formulabench");
    sqlite3* db = bench::openUnderEngineConditions(folder / "n.db");
    if (db == nullptr) std::abort();
    const std::string fill =
        "CREATE TABLE n(x INTEGER);"
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " +
        std::to_string(kExpressionRows) + ") INSERT INTO n SELECT x FROM c;";
    if (sqlite3_exec(db, fill.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
    if (!factorConstants &&
        sqlite3_test_control(SQLITE_TESTCTRL_OPTIMIZATIONS, db, kSqliteFactorOutConst) !=
            SQLITE_OK) {
        std::abort();
    }
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) std::abort();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (auto _ : state) {
        int rc = sqlite3_step(statement);
        if (rc == SQLITE_DONE) {
            sqlite3_reset(statement);
            rc = sqlite3_step(statement);
        }
        if (rc != SQLITE_ROW) std::abort();
        benchmark::DoNotOptimize(sqlite3_column_double(statement, 0));
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_finalize(statement);
    sqlite3_close(db);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

void BM_EngineNumeric(benchmark::State& state) {
    runEngine(state, kNumericEngine);
}
void BM_SqliteNumeric(benchmark::State& state) {
    runSqliteRows(state, kNumericRowsSql, false);
}
void BM_SqliteNumericFactored(benchmark::State& state) {
    runSqliteRows(state, kNumericRowsSql, true);
}
void BM_SqliteNumericStatement(benchmark::State& state) {
    runSqlite(state, kNumericSql);
}
void BM_EngineText(benchmark::State& state) {
    runEngine(state, kTextEngine);
}
void BM_SqliteText(benchmark::State& state) {
    runSqlite(state, kTextSql);
}
void BM_EngineField(benchmark::State& state) {
    runEngine(state, kFieldEngine);
}
void BM_SqliteField(benchmark::State& state) {
    runSqlite(state, kFieldSql);
}

void BM_EngineSelection(benchmark::State& state) {
    runSelection(state, kSelectionEngine);
}
void BM_SqliteSelection(benchmark::State& state) {
    runSqlite(state, kSelectionSql);
}
void BM_EngineScan(benchmark::State& state) {
    runScan(state, kScanEngine);
}
void BM_SqliteScan(benchmark::State& state) {
    runSqlite(state, kScanSql, kScanRecords);
}

BENCHMARK(BM_EngineNumeric)->Iterations(kRounds);
BENCHMARK(BM_SqliteNumeric)->Iterations(kRounds);
BENCHMARK(BM_SqliteNumericFactored)->Iterations(kRounds);
BENCHMARK(BM_SqliteNumericStatement)->Iterations(kRounds);
BENCHMARK(BM_EngineText)->Iterations(kRounds);
BENCHMARK(BM_SqliteText)->Iterations(kRounds);
BENCHMARK(BM_EngineField)->Iterations(kRounds);
BENCHMARK(BM_SqliteField)->Iterations(kRounds);
BENCHMARK(BM_EngineSelection)->Iterations(kRounds);
BENCHMARK(BM_SqliteSelection)->Iterations(kRounds);
BENCHMARK(BM_EngineScan)->Iterations(200);
BENCHMARK(BM_SqliteScan)->Iterations(200);

}  // namespace

int main(int argc, char** argv) {
    bench::CapturingReporter reporter;
    if (const int rc = bench::runCapturing(argc, argv, reporter); rc != 0) return rc;
    std::printf("\n%s\n", bench::kConditionsNote);
    bench::printPairs("engine / SQLite time per evaluation", reporter,
                      {{"numeric", "BM_EngineNumeric/iterations:1000000",
                        "BM_SqliteNumeric/iterations:1000000"},
                       {"numeric, constants", "BM_EngineNumeric/iterations:1000000",
                        "BM_SqliteNumericFactored/iterations:1000000"},
                       {"numeric, statement", "BM_EngineNumeric/iterations:1000000",
                        "BM_SqliteNumericStatement/iterations:1000000"},
                       {"text", "BM_EngineText/iterations:1000000",
                        "BM_SqliteText/iterations:1000000"},
                       {"field", "BM_EngineField/iterations:1000000",
                        "BM_SqliteField/iterations:1000000"},
                       {"selection", "BM_EngineSelection/iterations:1000000",
                        "BM_SqliteSelection/iterations:1000000"},
                       {"scan of 10,000", "BM_EngineScan/iterations:200",
                        "BM_SqliteScan/iterations:200"}});
    std::printf(
        "  (numeric: SQLite computes every operator once per row, its factoring of constant\n"
        "   expressions off; numeric, constants: SQLite's default, which computes the constant\n"
        "   expression once per statement, so a row costs only its step; numeric, statement:\n"
        "   a whole statement per evaluation)\n");
    return 0;
}
