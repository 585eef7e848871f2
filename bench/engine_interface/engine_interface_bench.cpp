// The engine through libvortelle.so against SQLite's C API doing the same work in the same
// run: a relation of 6 fields with an ID index (and its auto-number index), 200,000
// appends (append, set the texts, confirm), 200,000 lookups by the ID key each reading a
// field, and one mark scan with a two-part condition.  SQLite gets the same columns and
// the same two indexes, prepared statements and the conditions of bench/support/comparison.h
// (files mapped and held exclusively on both sides, no sync, no journal); its lookups run
// in one read transaction (the engine takes no lock outside net mode) and its scan is a
// SELECT COUNT(*).  Each confirmed append is a finished change on the engine's side (counts
// and index headers written), so SQLite's appends run three times: in one transaction, each
// in a transaction of its own, and each in its own with SQLite taking and leaving its file
// locks at every commit ("append, each, locks"; the engine takes none outside net mode).
//
//   cmake --preset release && cmake --build --preset release --target engine_interface_bench
//   build/release/bench/engine_interface/engine_interface_bench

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
#include "engine/include/vortelle.h"
#include "engine/interface/tests/field_rows.h"

namespace {

constexpr int kRecords = 200'000;
constexpr const char* kCondition = "ANZAHL >= 100 & PREIS < 50";
constexpr const char* kSqlCondition = "anzahl >= 100 AND preis < 50";

struct Times {
    double append = 0, appendEach = 0, appendEachLocked = 0, lookup = 0, scan = 0;
    long long marked = 0;
};
Times engineTimes, sqliteTimes;

struct Row {
    std::string name, town, count, price, date;
};

const std::vector<Row>& rows() {
    static const std::vector<Row> list = [] {
        std::vector<Row> out;
        std::mt19937 random(4711);
        static const char* towns[] = {"Berlin", "Hamburg", "M\xfcnchen", "K\xf6ln", "Bremen"};
        char buffer[64];
        for (int i = 0; i < kRecords; ++i) {
            Row r;
            std::snprintf(buffer, sizeof buffer, "Kunde %06d", i);
            r.name = buffer;
            r.town = towns[random() % 5];
            r.count = std::to_string(random() % 1000);
            std::snprintf(buffer, sizeof buffer, "%u.%02u", static_cast<unsigned>(random() % 500),
                          static_cast<unsigned>(random() % 100));
            r.price = buffer;
            std::snprintf(buffer, sizeof buffer, "%02u.%02u.%04u",
                          1 + static_cast<unsigned>(random() % 28),
                          1 + static_cast<unsigned>(random() % 12),
                          1990 + static_cast<unsigned>(random() % 30));
            r.date = buffer;
            out.push_back(std::move(r));
        }
        return out;
    }();
    return list;
}

const std::vector<int>& lookupOrder() {
    static const std::vector<int> order = bench::shuffledIndexes(kRecords, 815);
    return order;
}

using vortelle::testing::FieldRow;
const std::vector<FieldRow> kFields = {{"NR", 9, 0, "NAME"}, {"NAME", 1, 30}, {"ORT", 1, 20},
                                       {"ANZAHL", 2},        {"PREIS", 3, 2}, {"DATUM", 6}};

void Engine(benchmark::State& state) {
    const auto& list = rows();
    for (auto _ : state) {
        const std::filesystem::path folder = bench::scratchFolder("ifacebench");
        const std::string file = (folder / "KUNDEN.DAT").string();
        auto fields = kFields;
        if (RynRltnCreate(file.c_str(), "", 0, 6, vortelle::testing::DescribeFieldRow, &fields,
                          0) != 0) {
            state.SkipWithError("create failed");
            return;
        }
        const int16_t r = RynRltnOpen(file.c_str(), "", 0, 0xFFFF);
        const TableHdl t = RynTableCreate(static_cast<uint8_t>(r));
        auto start = bench::Clock::now();
        for (const Row& row : list) {
            RynTableAppend(t);
            RynTableSetStr(t, "NAME", row.name.c_str());
            RynTableSetStr(t, "ORT", row.town.c_str());
            RynTableSetStr(t, "ANZAHL", row.count.c_str());
            RynTableSetStr(t, "PREIS", row.price.c_str());
            RynTableSetStr(t, "DATUM", row.date.c_str());
            if (RynTableAppendConfirm(t) != 0) {
                state.SkipWithError("append failed");
                return;
            }
        }
        engineTimes.append = bench::seconds(start);

        start = bench::Clock::now();
        long long found = 0;
        char town[64];
        for (int i : lookupOrder()) {
            uint8_t exact = 0;
            const int32_t n = RynTableFindRec(t, "KUNDEN.ID", list[i].name.c_str(), &exact);
            if (n > 0 && exact == 1 && RynTableSetRecNo(t, n) == n &&
                RynTableGetStr(t, "ORT", town, 40) == 0) {
                found += town[0] != 0;
            }
        }
        engineTimes.lookup = bench::seconds(start);

        start = bench::Clock::now();
        engineTimes.marked = RynTableMark(t, kCondition, 1, nullptr);
        engineTimes.scan = bench::seconds(start);
        state.counters["found"] = static_cast<double>(found);
        state.counters["marked"] = static_cast<double>(engineTimes.marked);
        RynTableDelete(t);
        RynRltnCloseAll();
        std::filesystem::remove_all(folder);
    }
}
BENCHMARK(Engine)->Iterations(1)->Unit(benchmark::kSecond);

void SQLite(benchmark::State& state) {
    const auto& list = rows();
    for (auto _ : state) {
        const std::filesystem::path folder = bench::scratchFolder("ifacebench");
        constexpr const char* kCreate =
            "CREATE TABLE kunden(nr INTEGER, name TEXT, ort TEXT, anzahl INTEGER,"
            " preis REAL, datum TEXT);"
            "CREATE INDEX kunden_nr ON kunden(nr);"
            "CREATE INDEX kunden_name ON kunden(name);";
        // Appends the rows, numbered from 1, each in a transaction of its own or all in one.
        auto appendAll = [&](sqlite3* db, bool each) {
            sqlite3_stmt* insert = nullptr;
            sqlite3_prepare_v2(db, "INSERT INTO kunden VALUES(?, ?, ?, ?, ?, ?)", -1, &insert,
                               nullptr);
            const auto start = bench::Clock::now();
            if (!each) sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
            int nr = 0;
            for (const Row& row : list) {
                sqlite3_bind_int(insert, 1, ++nr);
                sqlite3_bind_text(insert, 2, row.name.data(), static_cast<int>(row.name.size()),
                                  SQLITE_STATIC);
                sqlite3_bind_text(insert, 3, row.town.data(), static_cast<int>(row.town.size()),
                                  SQLITE_STATIC);
                sqlite3_bind_text(insert, 4, row.count.data(), static_cast<int>(row.count.size()),
                                  SQLITE_STATIC);
                sqlite3_bind_text(insert, 5, row.price.data(), static_cast<int>(row.price.size()),
                                  SQLITE_STATIC);
                sqlite3_bind_text(insert, 6, row.date.data(), static_cast<int>(row.date.size()),
                                  SQLITE_STATIC);
                bench::sqliteCheck(sqlite3_step(insert), db, state);
                sqlite3_reset(insert);
            }
            if (!each)
                bench::sqliteCheck(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db,
                                   state);
            const double elapsed = bench::seconds(start);
            sqlite3_finalize(insert);
            return elapsed;
        };
        // A new file with the table, held exclusively or with file locks per transaction.
        auto create = [&](const char* file, bool exclusive) {
            sqlite3* db = bench::openUnderEngineConditions(folder / file, exclusive);
            if (db == nullptr) std::abort();
            bench::sqliteCheck(sqlite3_exec(db, kCreate, nullptr, nullptr, nullptr), db, state);
            return db;
        };
        for (const bool exclusive : {true, false}) {
            sqlite3* each = create("einzeln.db", exclusive);
            (exclusive ? sqliteTimes.appendEach : sqliteTimes.appendEachLocked) =
                appendAll(each, true);
            sqlite3_close(each);
            std::filesystem::remove(folder / "einzeln.db");
        }
        sqlite3* db = create("kunden.db", true);
        sqliteTimes.append = appendAll(db, false);

        sqlite3_stmt* lookup = nullptr;
        sqlite3_prepare_v2(db, "SELECT ort FROM kunden WHERE name = ?", -1, &lookup, nullptr);
        auto start = bench::Clock::now();
        long long found = 0;
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (int i : lookupOrder()) {
            const std::string& name = list[i].name;
            sqlite3_bind_text(lookup, 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
            if (sqlite3_step(lookup) == SQLITE_ROW) found += sqlite3_column_text(lookup, 0)[0] != 0;
            sqlite3_reset(lookup);
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqliteTimes.lookup = bench::seconds(start);
        sqlite3_finalize(lookup);

        sqlite3_stmt* count = nullptr;
        const std::string sql = std::string("SELECT COUNT(*) FROM kunden WHERE ") + kSqlCondition;
        sqlite3_prepare_v2(db, sql.c_str(), -1, &count, nullptr);
        start = bench::Clock::now();
        if (sqlite3_step(count) == SQLITE_ROW) sqliteTimes.marked = sqlite3_column_int64(count, 0);
        sqliteTimes.scan = bench::seconds(start);
        sqlite3_finalize(count);
        state.counters["found"] = static_cast<double>(found);
        state.counters["marked"] = static_cast<double>(sqliteTimes.marked);
        sqlite3_close(db);
        std::filesystem::remove_all(folder);
    }
}
BENCHMARK(SQLite)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (engineTimes.append > 0 && sqliteTimes.append > 0) {
        std::printf("\nmarked: engine %lld, SQLite %lld\n", engineTimes.marked, sqliteTimes.marked);
        std::printf("%s\n", bench::kConditionsNote);
        bench::printComparison("engine / SQLite time (200,000 records, 6 fields, ID index)",
                               {{"append", engineTimes.append, sqliteTimes.append},
                                {"append, each", engineTimes.append, sqliteTimes.appendEach},
                                {"append, each, locks", engineTimes.append,
                                 sqliteTimes.appendEachLocked},
                                {"lookup", engineTimes.lookup, sqliteTimes.lookup},
                                {"scan", engineTimes.scan, sqliteTimes.scan}},
                               false);
    }
    return 0;
}
