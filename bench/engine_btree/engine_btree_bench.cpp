// The engine's B-tree index files against SQLite: 1,000,000 random keys inserted, then
// 1,000,000 point lookups and one full walk in key order.  SQLite keeps the same keys in one
// B-tree too (a WITHOUT ROWID table keyed by value and record number), inserted in one
// transaction, and runs the lookups in one read transaction: the engine's B-tree layer takes
// no lock either.  Both work on files in a temporary folder under the conditions of
// bench/support/comparison.h (files mapped and held exclusively on both sides, no sync, no
// journal).  The pair that takes a lock per lookup on both sides is in engine_tables.
//
//   cmake --preset release && cmake --build --preset release --target engine_btree_bench
//   build/release/bench/engine_btree/engine_btree_bench

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/support/comparison.h"
#include "bench/support/sqlite_side.h"
#include "engine/storage/btrees.h"
#include "engine/storage/low_files.h"

namespace {

using namespace vortelle;
constexpr int kKeys = 1'000'000;
constexpr uint16_t kPageSize = 4096;

// An index key as the engine builds them: u32 record number, then the key bytes (here a
// 64-bit value, most significant byte first, so that byte order is value order).
constexpr uint16_t kKeyLength = 12;

struct Phases {
    double insert = 0, lookup = 0, walk = 0;
};
Phases engine, sqlite;

std::vector<uint64_t>& keys() {
    static std::vector<uint64_t> values = [] {
        std::mt19937_64 rng(20240601);
        std::vector<uint64_t> v(kKeys);
        for (auto& x : v) x = rng() >> 1;  // fits SQLite's signed integers
        return v;
    }();
    return values;
}

void encode(uint8_t* key, uint32_t record, uint64_t value) {
    std::memcpy(key, &record, 4);
    for (int i = 0; i < 8; ++i) key[4 + i] = static_cast<uint8_t>(value >> (56 - 8 * i));
}

// By value, then by record number.
bool keyBefore(const void* a, const void* b, void*) {
    const int c =
        std::memcmp(static_cast<const uint8_t*>(a) + 4, static_cast<const uint8_t*>(b) + 4, 8);
    if (c != 0) return c < 0;
    uint32_t ra, rb;
    std::memcpy(&ra, a, 4);
    std::memcpy(&rb, b, 4);
    return ra < rb;
}

void EngineBTree(benchmark::State& state) {
    const auto folder = bench::scratchFolder("btreebench");
    const auto& values = keys();
    for (auto _ : state) {
        uint8_t header[57] = {};
        BTreeIndex* index = nullptr;
        // Opened exclusively and mapped, as a table's indexes are outside net mode.
        BTCreate(index, (folder / "BENCH.IND").string(), kPageSize, kKeyLength, keyBefore, header,
                 sizeof header, kModeReadWriteExclusive | kModeMapped);
        if (index == nullptr) {
            state.SkipWithError("create failed");
            break;
        }
        uint8_t key[kKeyLength];
        auto start = bench::Clock::now();
        for (int i = 0; i < kKeys; ++i) {
            encode(key, static_cast<uint32_t>(i + 1), values[i]);
            if (BTInsert(index, key) == 2) state.SkipWithError("insert failed");
        }
        BTFlush(index);
        engine.insert = bench::seconds(start);

        start = bench::Clock::now();
        int found = 0;
        for (int i = kKeys - 1; i >= 0; --i) {
            encode(key, 0, values[i]);
            uint8_t wanted[8];
            std::memcpy(wanted, key + 4, 8);
            if (BTFindGE(index, key) == 0) found += std::memcmp(key + 4, wanted, 8) == 0;
        }
        engine.lookup = bench::seconds(start);

        start = bench::Clock::now();
        int walked = 0;
        for (uint16_t r = BTFirst(index, key); r == 0; r = BTNext(index, key)) ++walked;
        engine.walk = bench::seconds(start);

        state.counters["found"] = found;
        state.counters["walked"] = walked;
        state.counters["pages"] = index->lastPage;
        state.counters["height"] = index->height;
        BTClose(index, header, sizeof header, true);
    }
    std::filesystem::remove_all(folder);
    state.counters["insert_s"] = engine.insert;
    state.counters["lookup_s"] = engine.lookup;
    state.counters["walk_s"] = engine.walk;
}

void SQLite(benchmark::State& state) {
    const auto folder = bench::scratchFolder("btreebench");
    const auto& values = keys();
    for (auto _ : state) {
        sqlite3* db = bench::openUnderEngineConditions(folder / "bench.db");
        if (db == nullptr) {
            state.SkipWithError("cannot open the database");
            break;
        }
        bench::sqliteCheck(sqlite3_exec(db,
                           "CREATE TABLE keys(val INTEGER NOT NULL, rec INTEGER NOT NULL,"
                           " PRIMARY KEY(val, rec)) WITHOUT ROWID;",
                           nullptr, nullptr, nullptr),
              db, state);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO keys VALUES(?, ?)", -1, &insert, nullptr);
        auto start = bench::Clock::now();
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (int i = 0; i < kKeys; ++i) {
            sqlite3_bind_int64(insert, 1, static_cast<sqlite3_int64>(values[i]));
            sqlite3_bind_int64(insert, 2, i + 1);
            bench::sqliteCheck(sqlite3_step(insert), db, state);
            sqlite3_reset(insert);
        }
        bench::sqliteCheck(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, state);
        sqlite.insert = bench::seconds(start);
        sqlite3_finalize(insert);

        sqlite3_stmt* lookup = nullptr;
        sqlite3_prepare_v2(db, "SELECT rec FROM keys WHERE val = ?", -1, &lookup, nullptr);
        start = bench::Clock::now();
        int found = 0;
        bench::sqliteCheck(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, state);
        for (int i = kKeys - 1; i >= 0; --i) {
            sqlite3_bind_int64(lookup, 1, static_cast<sqlite3_int64>(values[i]));
            found += sqlite3_step(lookup) == SQLITE_ROW;
            sqlite3_reset(lookup);
        }
        bench::sqliteCheck(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, state);
        sqlite.lookup = bench::seconds(start);
        sqlite3_finalize(lookup);

        sqlite3_stmt* walk = nullptr;
        sqlite3_prepare_v2(db, "SELECT val, rec FROM keys ORDER BY val, rec", -1, &walk, nullptr);
        start = bench::Clock::now();
        int walked = 0;
        while (sqlite3_step(walk) == SQLITE_ROW) ++walked;
        sqlite.walk = bench::seconds(start);
        sqlite3_finalize(walk);

        state.counters["found"] = found;
        state.counters["walked"] = walked;
        sqlite3_close(db);
    }
    std::filesystem::remove_all(folder);
    state.counters["insert_s"] = sqlite.insert;
    state.counters["lookup_s"] = sqlite.lookup;
    state.counters["walk_s"] = sqlite.walk;
}

BENCHMARK(EngineBTree)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(SQLite)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (engine.insert > 0 && sqlite.insert > 0) {
        std::printf("\n%s\n", bench::kConditionsNote);
        bench::printComparison("engine / SQLite time (1,000,000 keys, one B-tree each)",
                               {{"insert", engine.insert, sqlite.insert},
                                {"lookup", engine.lookup, sqlite.lookup},
                                {"walk", engine.walk, sqlite.walk}},
                               true);
    }
    return 0;
}
