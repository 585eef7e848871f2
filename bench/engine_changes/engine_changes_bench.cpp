// What the transaction log costs the changes of stored records: edits that move a key and
// deletes that move the last record into the hole, each change confirmed on its own as the
// interface confirms it, on a table of 20,000 records (auto number, name with the ID index,
// town, amount).  Three sides, in turn in every round:
// - "engine, no log": the engine as it changed records before every change had a log (the
//   log switched off);
// - "engine": every change inside the transaction log, as now;
// - "SQLite": the same edits (UPDATE of name and amount) and deletes (DELETE of one row),
//   each in a transaction of its own, on a rowid table (the counterpart of the record file
//   and the number index) with an index on the name.  Its rollback journal is kept and
//   emptied at every commit (journal_mode=TRUNCATE), as the engine keeps and empties its
//   log; neither side syncs (synchronous=OFF), so both survive a killed process and
//   neither a power cut.
// Rows "..., locks": the engine in net mode (the table's exclusive lock taken and left for
// every change through the user file), SQLite taking and leaving its file locks at every
// transaction; the other rows hold the files exclusively on both sides (SQLite
// locking_mode=EXCLUSIVE).  Files on disk, mapped on both sides (SQLite mmap_size=1 GiB).
// The table gives each side's median time over the rounds and the median of the rounds'
// ratios, so that a load on the machine weighs on both sides of a round alike.
//
//   cmake --preset release && cmake --build --preset release --target engine_changes_bench
//   build/release/bench/engine_changes/engine_changes_bench [--rounds=N]

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/support/comparison.h"
#include "bench/support/sqlite_side.h"
#include "engine/storage/engine_core.h"
#include "engine/storage/field_values.h"
#include "engine/storage/index_files.h"
#include "engine/storage/index_keys.h"
#include "engine/storage/net_logs.h"
#include "engine/storage/netware.h"
#include "engine/storage/record_writing.h"
#include "engine/storage/records.h"
#include "engine/storage/storage_start.h"
#include "engine/storage/tables.h"
#include "engine/storage/tests/table_image.h"

namespace {

using namespace vortelle;

constexpr int kRecords = 20'000;
constexpr int kChanges = 2'000;

int rounds = 5;

enum Side { kNoLog, kLog, kSqlite, kSides };
enum Row { kEdit, kDelete, kEditLocks, kDeleteLocks, kRows };
constexpr const char* kRowNames[kRows] = {"edit", "delete", "edit, locks", "delete, locks"};
std::vector<double> times[kRows][kSides];

std::string nameOf(int n, int version) {
    char text[32];
    std::snprintf(text, sizeof text, "Kunde %06d/%d", n, version);
    return text;
}

// The records changed, in the order they are changed: positions for the engine's edits,
// row numbers for SQLite's, the same numbers on both sides.
const std::vector<int>& editOrder() {
    static const std::vector<int> order = [] {
        std::vector<int> all = bench::shuffledIndexes(kRecords, 4711);
        all.resize(kChanges);
        return all;
    }();
    return order;
}

// NR (N), NAME (S 30), ORT (S 20), WERT (I); ID key: NAME.  All records, counts written,
// both indexes built.
std::filesystem::path writeTable(const std::filesystem::path& folder) {
    testing::TableLayout layout;
    layout.fields = {{"NR", kFieldN, 4, 8},
                     {"NAME", kFieldS, 31, 30},
                     {"ORT", kFieldS, 21, 20},
                     {"WERT", kFieldI, 2, 6}};
    SetKeyPart(layout.idKey.data(), 0, KeyPart{2, 31, kFieldS});
    layout.nextAutoNumber = kRecords + 1;
    layout.indexNames = {"T.ID"};
    for (int n = 1; n <= kRecords; ++n) {
        layout.records.push_back(testing::i32(n) + testing::shortText(nameOf(n, 0), 30) +
                                 testing::shortText("Ort " + std::to_string(n % 500), 20) +
                                 testing::i16(static_cast<int16_t>(n % 30000)));
    }
    const std::filesystem::path path = folder / "T.DAT";
    std::ofstream(path, std::ios::binary) << testing::tableFile(layout);
    if (OpenTable(1, kRightsAll, path.string(), "", 0, 0) != 0) std::abort();
    OpenTableCount = 1;
    if (!IndexReady(1, 0, true) || !IndexReady(1, 1, true)) std::abort();
    CloseTable(1);
    OpenTableCount = 0;
    return path;
}

void copyFolder(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::filesystem::remove_all(to);
    std::filesystem::create_directory(to);
    for (const auto& entry : std::filesystem::directory_iterator(from)) {
        std::filesystem::copy_file(entry.path(), to / entry.path().filename());
    }
}

// The engine's edits or deletes on a copy of the table: the seconds, negative on a failure.
double engineChanges(const std::filesystem::path& base, const std::filesystem::path& work,
                     bool deleting, bool netMode, bool log) {
    copyFolder(base, work);
    if (netMode) ApplyNetParams(1, "BENCH", work.string() + "/", "", "");
    if (OpenTable(1, kRightsAll, (work / "T.DAT").string(), "", 0, 0) != 0) return -1;
    OpenTableCount = 1;
    TableDesc& t = *OpenTables[1];
    for (uint8_t i = 0; i <= 1; ++i) IndexReady(1, i, false);
    ChangeLogSwitch = log ? 1 : 0;
    std::mt19937 random(815);
    std::vector<uint8_t> old(t.recordSize);
    bool ok = true;
    const auto start = bench::Clock::now();
    for (int k = 0; k < kChanges && ok; ++k) {
        // As the interface confirms a change: under the table's exclusive lock.
        ok = NetTryLockExclusive(1);
        if (deleting) {
            t.currentRecord = static_cast<int32_t>(random() % static_cast<uint32_t>(t.recordCount)) + 1;
            RereadCurrentRecord(1);
            ok = ok && DeleteRecord(1, true, false, 0) == 0;
        } else {
            const int n = editOrder()[static_cast<std::size_t>(k)] + 1;
            t.currentRecord = n;
            RereadCurrentRecord(1);
            std::copy(t.recordBuffer, t.recordBuffer + t.recordSize, old.begin());
            std::string name = nameOf(n, 1);
            StrToField(t, 2, t.recordBuffer, t.fields.data(), name);
            SetFieldWord(4, t.recordBuffer, t.fields.data(), static_cast<uint16_t>(k));
            bool keyChanged = false;
            ok = ok && UpdateRecord(1, old.data(), keyChanged, 0, false, true, false) == 0;
        }
        NetUnlockExclusive(1);
    }
    const double elapsed = bench::seconds(start);
    ChangeLogSwitch = 1;
    CloseTable(1);
    OpenTableCount = 0;
    ApplyNetParams(0, "", "", "", "");
    return ok ? elapsed : -1;
}

// The same table in SQLite, under the conditions above.
void writeDatabase(const std::filesystem::path& file, benchmark::State& state) {
    sqlite3* db = bench::openUnderEngineConditions(file, true);
    if (db == nullptr) {
        state.SkipWithError("cannot make the database");
        return;
    }
    bench::sqliteCheck(sqlite3_exec(db,
                                    "CREATE TABLE t(nr INTEGER PRIMARY KEY, name TEXT, ort TEXT,"
                                    " wert INTEGER);"
                                    "CREATE INDEX t_name ON t(name);",
                                    nullptr, nullptr, nullptr),
                       db, state);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?, ?, ?)", -1, &insert, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int n = 1; n <= kRecords; ++n) {
        const std::string name = nameOf(n, 0), town = "Ort " + std::to_string(n % 500);
        sqlite3_bind_int(insert, 1, n);
        sqlite3_bind_text(insert, 2, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 3, town.data(), static_cast<int>(town.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int(insert, 4, n % 30000);
        bench::sqliteCheck(sqlite3_step(insert), db, state);
        sqlite3_reset(insert);
    }
    bench::sqliteCheck(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, state);
    sqlite3_finalize(insert);
    sqlite3_close(db);
}

// SQLite's edits or deletes on a copy of the database, each in a transaction of its own
// with its rollback journal: the seconds, negative on a failure.
double sqliteChanges(const std::filesystem::path& base, const std::filesystem::path& file,
                     bool deleting, bool shared, benchmark::State& state) {
    std::filesystem::remove(file);
    std::filesystem::copy_file(base, file);
    sqlite3* db = bench::openUnderEngineConditions(file, !shared);
    if (db == nullptr ||
        sqlite3_exec(db, "PRAGMA journal_mode=TRUNCATE;", nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return -1;
    }
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db,
                       deleting ? "DELETE FROM t WHERE nr = ?"
                                : "UPDATE t SET name = ?, wert = ? WHERE nr = ?",
                       -1, &statement, nullptr);
    bool ok = true;
    const auto start = bench::Clock::now();
    for (int k = 0; k < kChanges && ok; ++k) {
        const int n = editOrder()[static_cast<std::size_t>(k)] + 1;
        const std::string name = nameOf(n, 1);
        if (deleting) {
            sqlite3_bind_int(statement, 1, n);
        } else {
            sqlite3_bind_text(statement, 1, name.data(), static_cast<int>(name.size()),
                              SQLITE_STATIC);
            sqlite3_bind_int(statement, 2, k);
            sqlite3_bind_int(statement, 3, n);
        }
        ok = sqlite3_step(statement) == SQLITE_DONE && sqlite3_changes(db) == 1;
        sqlite3_reset(statement);
    }
    const double elapsed = bench::seconds(start);
    sqlite3_finalize(statement);
    sqlite3_close(db);
    if (!ok) state.SkipWithError("an SQLite change failed");
    return ok ? elapsed : -1;
}

void ChangesAgainstSQLite(benchmark::State& state) {
    InitStorageEngine();
    for (auto _ : state) {
        const std::filesystem::path folder = bench::scratchFolder("changebench");
        const std::filesystem::path base = folder / "base";
        std::filesystem::create_directory(base);
        writeTable(base);
        writeDatabase(folder / "base.db", state);
        for (int round = 0; round < rounds && !state.error_occurred(); ++round) {
            for (int row = 0; row < kRows && !state.error_occurred(); ++row) {
                const bool deleting = row == kDelete || row == kDeleteLocks;
                const bool locks = row == kEditLocks || row == kDeleteLocks;
                double t[kSides];
                t[kNoLog] = engineChanges(base, folder / "work", deleting, locks, false);
                t[kLog] = engineChanges(base, folder / "work", deleting, locks, true);
                t[kSqlite] = sqliteChanges(folder / "base.db", folder / "work.db", deleting,
                                           locks, state);
                if (t[kNoLog] < 0 || t[kLog] < 0 || t[kSqlite] < 0) {
                    state.SkipWithError("a side failed");
                    break;
                }
                for (int side = 0; side < kSides; ++side) times[row][side].push_back(t[side]);
            }
        }
        std::filesystem::remove_all(folder);
    }
}
BENCHMARK(ChangesAgainstSQLite)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    // --rounds=N: the rounds (5 when not given).
    if (!bench::runWithRounds(argc, argv, rounds)) return 1;
    if (times[kEdit][kLog].empty()) return 0;
    std::printf("\nchanges per second (%d changes on %d records; medians of %zu rounds):\n",
                kChanges, kRecords, times[kEdit][kLog].size());
    std::printf("  %-16s %14s %14s %14s\n", "", "engine, no log", "engine", "SQLite");
    for (int row = 0; row < kRows; ++row) {
        std::printf("  %-16s", kRowNames[row]);
        for (int side = 0; side < kSides; ++side) {
            std::printf(" %14.0f", kChanges / bench::median(times[row][side]));
        }
        std::printf("\n");
    }
    std::vector<bench::RoundsPhase> withLog, againstSqlite;
    for (int row = 0; row < kRows; ++row) {
        withLog.push_back({kRowNames[row], times[row][kLog], times[row][kNoLog]});
        againstSqlite.push_back({kRowNames[row], times[row][kLog], times[row][kSqlite]});
    }
    bench::printRoundsComparison("engine with the log / engine without it (time)", withLog);
    bench::printRoundsComparison("engine with the log / SQLite with its journal (time)",
                                 againstSqlite);
    return 0;
}
