#pragma once
// The SQLite side of the engine comparisons.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>

namespace bench {

// Marks the run as failed with SQLite's message unless rc is a success code.
inline void sqliteCheck(int rc, sqlite3* db, benchmark::State& state) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        state.SkipWithError(sqlite3_errmsg(db));
    }
}

// Runs one statement per benchmark iteration inside one read transaction (the engine takes
// no lock outside net mode); the statement must give a row.
inline void stepInOneReadTransaction(benchmark::State& state, sqlite3* db, const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) std::abort();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (auto _ : state) {
        if (sqlite3_step(statement) != SQLITE_ROW) std::abort();
        benchmark::DoNotOptimize(sqlite3_column_value(statement, 0));
        sqlite3_reset(statement);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_finalize(statement);
}

}  // namespace bench
