#pragma once
// The SQLite side of the engine comparisons.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>

#include "bench/support/comparison.h"

namespace bench {

// Marks the run as failed with SQLite's message unless rc is a success code.
inline void sqliteCheck(int rc, sqlite3* db, benchmark::State& state) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        state.SkipWithError(sqlite3_errmsg(db));
    }
}

// Opens (or creates) a database under the engine's conditions: its files held exclusively
// (false: SQLite takes and leaves its file locks at every transaction).  Nil when that fails.
inline sqlite3* openUnderEngineConditions(const std::filesystem::path& file,
                                          bool exclusive = true) {
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK ||
        sqlite3_exec(db, kSqliteSameConditions, nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_exec(db, exclusive ? kSqliteEngineFiles : kSqliteSharedFiles, nullptr, nullptr,
                     nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return nullptr;
    }
    return db;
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
