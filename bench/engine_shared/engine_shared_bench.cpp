// One table shared in net mode by 1, 2 and 4 processes, each appending 20,000 records
// (auto number, ID index on the name, the counts written and published after every append,
// as the engine interface appends); records per second over all processes.  The processes
// wait between lock attempts as the lock protocol prescribes.
//
// Beside it SQLite does the same appends from 1, 2 and 4 processes on one database file in
// WAL mode, each append its own transaction (a rowid table numbered by SQLite, the
// counterpart of the auto number, and a unique index on the name), with a busy time-out
// in place of the engine's back-off.  Neither side syncs (SQLite synchronous=OFF); SQLite
// writes every page to its log and again at checkpoints, which the engine does not do.
//
//   cmake --preset release && cmake --build --preset release --target engine_shared_bench
//   build/release/bench/engine_shared/engine_shared_bench

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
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
constexpr int kPerProcess = 20'000;

void initEngine() {
    InitStorageEngine();
}

// NR (N), NAME (S 30), WERT (I); ID key: NAME.  The index files are made before any
// station opens the table.
std::string makeTable(const std::filesystem::path& folder) {
    testing::TableLayout layout;
    layout.fields = {{"NR", kFieldN, 4, 8}, {"NAME", kFieldS, 31, 30}, {"WERT", kFieldI, 2, 6}};
    SetKeyPart(layout.idKey.data(), 0, KeyPart{2, 31, kFieldS});
    layout.nextAutoNumber = 1;
    layout.indexNames = {"T.ID"};
    const std::filesystem::path path = folder / "T.DAT";
    std::ofstream(path, std::ios::binary) << testing::tableFile(layout);
    initEngine();
    if (OpenTable(1, kRightsAll, path.string(), "", 0, 0) != 0) std::abort();
    OpenTableCount = 1;
    IndexReady(1, 0, false);
    IndexReady(1, 1, false);
    CloseTable(1);
    OpenTableCount = 0;
    return path.string();
}

[[noreturn]] void station(const std::string& table, const std::string& folder, uint32_t id,
                          int ready, int go) {
    initEngine();
    ApplyNetParams(id, "BENCH", folder + "/", "", "");
    if (OpenTable(1, kRightsAll, table, "", 0, 0) != 0) _exit(2);
    OpenTableCount = 1;
    TableDesc& t = *OpenTables[1];
    char c = 1;
    if (::write(ready, &c, 1) != 1 || ::read(go, &c, 1) != 1) _exit(3);
    int failures = 0;
    for (int k = 0; k < kPerProcess; ++k) {
        ClearRecordBuffer(1);
        std::string name = std::to_string(id);
        name += '-';
        name += std::to_string(k);
        StrToField(t, 2, t.recordBuffer, t.fields.data(), name);
        AssignAutoNumber(1);
        failures += AppendRecord(1, true, 0) != 0;
    }
    CloseTable(1);
    _exit(failures == 0 ? 0 : 1);
}

// Starts the stations, lets them go at once and waits for all; the seconds from the start
// signal to the last exit, or a negative number when a station failed.
template <typename Station>
double runStations(int processes, Station station) {
    int ready[2], go[2];
    if (::pipe(ready) != 0 || ::pipe(go) != 0) std::abort();
    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p) {
        const pid_t pid = ::fork();
        if (pid == 0) station(static_cast<uint32_t>(101 + p), ready[1], go[0]);
        children.push_back(pid);
    }
    char c = 0;
    bool ok = true;
    for (int p = 0; p < processes; ++p) ok = ok && ::read(ready[0], &c, 1) == 1;
    const auto start = bench::Clock::now();
    const std::string signals(static_cast<std::size_t>(processes), 'g');
    if (::write(go[1], signals.data(), signals.size()) != processes) std::abort();
    for (pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    const double elapsed = bench::seconds(start);
    for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
    return ok ? elapsed : -1;
}

void SharedAppends(benchmark::State& state) {
    const int processes = static_cast<int>(state.range(0));
    double elapsed = 0;
    for (auto _ : state) {
        const std::filesystem::path folder = bench::scratchFolder("sharedbench");
        const std::string table = makeTable(folder);
        elapsed = runStations(processes, [&](uint32_t id, int ready, int go) {
            station(table, folder.string(), id, ready, go);
        });
        const bool ok = elapsed > 0;
        if (!ok) elapsed = 1;
        state.SetIterationTime(elapsed);
        // Every record arrived.
        initEngine();
        if (OpenTable(1, 0, table, "", 0, 0) != 0) std::abort();
        OpenTableCount = 1;
        const int32_t count = OpenTables[1]->recordCount;
        CloseTable(1);
        OpenTableCount = 0;
        if (!ok || count != processes * kPerProcess) state.SkipWithError("records lost");
        std::filesystem::remove_all(folder);
    }
    state.counters["records"] = processes * kPerProcess;
    state.counters["records_per_s"] = processes * kPerProcess / elapsed;
}
BENCHMARK(SharedAppends)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// ---- SQLite, the same appends on one database file in WAL mode -------------------------

sqlite3* openShared(const std::string& file) {
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) return nullptr;
    sqlite3_busy_timeout(db, 60'000);
    sqlite3_exec(db, "PRAGMA cache_size=-64; PRAGMA synchronous=OFF;", nullptr, nullptr, nullptr);
    return db;
}

[[noreturn]] void sqliteStation(const std::string& file, uint32_t id, int ready, int go) {
    sqlite3* db = openShared(file);
    sqlite3_stmt* insert = nullptr;
    if (db == nullptr || sqlite3_prepare_v2(db, "INSERT INTO t(name, wert) VALUES(?, 0)", -1,
                                            &insert, nullptr) != SQLITE_OK) {
        _exit(2);
    }
    char c = 1;
    if (::write(ready, &c, 1) != 1 || ::read(go, &c, 1) != 1) _exit(3);
    int failures = 0;
    for (int k = 0; k < kPerProcess; ++k) {
        const std::string name = std::to_string(id) + '-' + std::to_string(k);
        sqlite3_bind_text(insert, 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
        failures += sqlite3_step(insert) != SQLITE_DONE;
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_close(db);
    _exit(failures == 0 ? 0 : 1);
}

void SqliteSharedAppends(benchmark::State& state) {
    const int processes = static_cast<int>(state.range(0));
    double elapsed = 0;
    for (auto _ : state) {
        const std::filesystem::path folder = bench::scratchFolder("sharedbench");
        const std::string file = (folder / "t.db").string();
        sqlite3* db = openShared(file);
        if (db == nullptr ||
            sqlite3_exec(db,
                         "PRAGMA page_size=4096; PRAGMA journal_mode=WAL;"
                         "CREATE TABLE t(nr INTEGER PRIMARY KEY, name TEXT, wert INTEGER);"
                         "CREATE UNIQUE INDEX t_name ON t(name);",
                         nullptr, nullptr, nullptr) != SQLITE_OK) {
            state.SkipWithError("create failed");
            break;
        }
        elapsed = runStations(processes, [&](uint32_t id, int ready, int go) {
            sqliteStation(file, id, ready, go);
        });
        const bool ok = elapsed > 0;
        if (!ok) elapsed = 1;
        state.SetIterationTime(elapsed);
        sqlite3_stmt* count = nullptr;
        sqlite3_prepare_v2(db, "SELECT count(*) FROM t", -1, &count, nullptr);
        const int records = sqlite3_step(count) == SQLITE_ROW ? sqlite3_column_int(count, 0) : -1;
        sqlite3_finalize(count);
        sqlite3_close(db);
        if (!ok || records != processes * kPerProcess) state.SkipWithError("records lost");
        std::filesystem::remove_all(folder);
    }
    state.counters["records"] = processes * kPerProcess;
    state.counters["records_per_s"] = processes * kPerProcess / elapsed;
}
BENCHMARK(SqliteSharedAppends)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    bench::CapturingReporter reporter;
    if (const int rc = bench::runCapturing(argc, argv, reporter); rc != 0) return rc;
    bench::printPairs("engine / SQLite time for all appends (20,000 per process)", reporter,
                      {{"1 process", "SharedAppends/1/iterations:1/manual_time",
                        "SqliteSharedAppends/1/iterations:1/manual_time"},
                       {"2 processes", "SharedAppends/2/iterations:1/manual_time",
                        "SqliteSharedAppends/2/iterations:1/manual_time"},
                       {"4 processes", "SharedAppends/4/iterations:1/manual_time",
                        "SqliteSharedAppends/4/iterations:1/manual_time"}});
    return 0;
}
