#pragma once
// The SQLite side of the engine comparisons.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

namespace bench {

// Marks the run as failed with SQLite's message unless rc is a success code.
inline void sqliteCheck(int rc, sqlite3* db, benchmark::State& state) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        state.SkipWithError(sqlite3_errmsg(db));
    }
}

}  // namespace bench
