// Tables of the storage engine: a physical walk over 100,000 records of 100 bytes (plain and
// scrambled), a walk over 10,000 marks, field texts converted both ways, and one shared
// table lock taken and released through the user file of a shared table.
//
// Then a table of 6 fields with 2 indexes (auto number and name) against SQLite with the
// same columns and the same two indexes (a rowid table, the counterpart of the record file,
// plus two index B-trees on each side): 200,000 records appended, 200,000 lookups by name
// and one full physical scan.  Outside net mode the engine holds its files exclusively, and
// so does SQLite (locking_mode=EXCLUSIVE) in every row but those named "locks".  The rows:
// - "append, each": every record confirmed on its own, as the interface's confirm does
//   (the record, the record count and the index counts written at once), against SQLite
//   committing every insert in a transaction of its own;
// - "append, each, locks": the same in net mode (the engine takes the table's exclusive
//   lock for each confirm and publishes its counts and index pages), SQLite taking and
//   leaving its file locks at every commit;
// - "append": all records appended and the counts written once at the end, against one
//   transaction (the files the lookups and the scan then use);
// - "lookup": every name once, the engine outside net mode, SQLite inside one read
//   transaction; "lookup, locks": a lock per lookup (the engine in net mode taking and
//   dropping its shared table lock, SQLite a read transaction with its file locks per
//   statement);
// - "scan": one full physical scan.
// Each row runs on both sides in turn (engine, then SQLite), round after round; the table
// gives each side's median time and the median of the rounds' ratios, so that a load on
// the machine weighs on both sides of a round alike.  SQLite runs under the conditions of
// bench/support/comparison.h (files mapped on both sides, no sync, no journal).
//
//   cmake --preset release && cmake --build --preset release --target engine_tables_bench
//   build/release/bench/engine_tables/engine_tables_bench [--rounds=N]

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/support/comparison.h"
#include "bench/support/sqlite_side.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/engine_core.h"
#include "engine/storage/field_values.h"
#include "engine/storage/index_files.h"
#include "engine/storage/index_keys.h"
#include "engine/storage/net_logs.h"
#include "engine/storage/netware.h"
#include "engine/storage/record_writing.h"
#include "engine/storage/records.h"
#include "engine/storage/scrambler.h"
#include "engine/storage/storage_start.h"
#include "engine/storage/table_marks.h"
#include "engine/storage/tables.h"
#include "engine/storage/tests/table_image.h"
#include "engine/storage/text_helpers.h"

namespace {

using namespace vortelle;

constexpr int kRecords = 100'000;
constexpr uint16_t kRecordSize = 100;

void put16(std::string& out, uint16_t v) {
    out.push_back(static_cast<char>(v));
    out.push_back(static_cast<char>(v >> 8));
}

void put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

void field(std::string& out, const std::string& name, uint8_t type, uint8_t size, uint8_t width) {
    out.push_back(1);
    out.push_back(1);
    out.push_back(static_cast<char>(name.size()));
    out += name;
    out.append(40 - name.size(), '\0');
    out.push_back(static_cast<char>(size - 1));
    out.push_back(static_cast<char>(width));
    out.push_back(static_cast<char>(type));
}

// A table of records: an I field, an F field with 2 decimals and an S field of 91 characters.
std::filesystem::path writeTable(const std::filesystem::path& folder, uint32_t key) {
    std::string file;
    put32(file, kRecords);
    put16(file, kRecordSize);
    put16(file, 3);
    file.append(67, '\0');
    field(file, "NR", kFieldI, 2, 6);
    field(file, "PREIS", kFieldF, 6, 0x92);
    field(file, "NAME", kFieldS, 92, 40);
    file.append(11, '\0');
    for (int n = 1; n <= kRecords; ++n) {
        uint8_t record[kRecordSize] = {};
        record[0] = static_cast<uint8_t>(n);
        record[1] = static_cast<uint8_t>(n >> 8);
        DoubleToSixByteReal(n * 1.25, record + 2);
        const std::string name = "Artikel " + std::to_string(n);
        record[8] = static_cast<uint8_t>(name.size());
        std::memcpy(record + 9, name.data(), name.size());
        if (key != 0) ScrambleBlock(record, kRecordSize, key);
        file.append(reinterpret_cast<const char*>(record), kRecordSize);
    }
    const std::filesystem::path path = folder / (key != 0 ? "KEYED.REL" : "PLAIN.DAT");
    std::ofstream(path, std::ios::binary) << file;
    return path;
}

struct Engine {
    Engine() { InitStorageEngine(); }
};

void open(const std::filesystem::path& path, uint32_t key) {
    if (OpenTable(1, 0, path.string(), "", key, 0) != 0) std::abort();
    OpenTableCount = 1;
}

void close() {
    CloseTable(1);
    OpenTableCount = 0;
}

void BM_PhysicalWalk(benchmark::State& state) {
    Engine engine;
    const std::filesystem::path folder = bench::scratchFolder("tablebench");
    const uint32_t key = static_cast<uint32_t>(state.range(0));
    const std::filesystem::path path = writeTable(folder, key);
    open(path, key);
    TableDesc& t = *OpenTables[1];
    for (auto _ : state) {
        ClearRecordCache(1);
        uint16_t status = 0;
        t.currentRecord = static_cast<int32_t>(EndRecNo(1, true, status));
        int64_t sum = 0;
        while (status == 0) {
            RereadCurrentRecord(1);
            sum += t.recordBuffer[0];
            t.currentRecord = static_cast<int32_t>(StepRecNo(1, true, status));
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
    close();
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_PhysicalWalk)->Arg(0)->Arg(0x5A17C3E9)->Unit(benchmark::kMillisecond);

void BM_MarkWalk(benchmark::State& state) {
    Engine engine;
    const std::filesystem::path folder = bench::scratchFolder("tablebench");
    const std::filesystem::path path = writeTable(folder, 0);
    open(path, 0);
    TableDesc& t = *OpenTables[1];
    for (uint32_t n = 1; n <= 10'000; ++n) TableMarkAdd(1, (n * 7919) % kRecords + 1);
    SelectAccessPath(1, "Markierung");
    for (auto _ : state) {
        uint16_t status = 0;
        t.currentRecord = static_cast<int32_t>(EndRecNo(1, true, status));
        int64_t count = 0;
        while (status == 0) {
            ++count;
            t.currentRecord = static_cast<int32_t>(StepRecNo(1, true, status));
        }
        benchmark::DoNotOptimize(count);
    }
    state.SetItemsProcessed(state.iterations() * 10'000);
    close();
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_MarkWalk)->Unit(benchmark::kMicrosecond);

void BM_FieldTexts(benchmark::State& state) {
    TableDesc table;
    FieldDesc price;
    price.setName("PREIS");
    price.sizeMinus1 = 6;
    price.width = 0x92;
    price.type = kFieldF | kFieldSetByteBit;
    table.fields = {price};
    uint8_t record[7] = {};
    std::string in, out;
    double value = 0;
    for (auto _ : state) {
        value += 1.25;
        in = FormatReal(1, 2, 0, ',', ' ', value);
        StrToField(table, 1, record, table.fields.data(), in);
        FieldToStr(table, 1, record, table.fields.data(), out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FieldTexts);

void BM_SharedLockPair(benchmark::State& state) {
    Engine engine;
    const std::filesystem::path folder = bench::scratchFolder("tablebench");
    const std::filesystem::path path = writeTable(folder, 0);
    ApplyNetParams(1, "BENCH", folder.string() + "/", "", "");
    open(path, 0);
    for (auto _ : state) {
        NetLockShared(1);
        NetUnlockShared(1);
    }
    state.SetItemsProcessed(state.iterations());
    close();
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_SharedLockPair)->Unit(benchmark::kMicrosecond);

// ---- Against SQLite --------------------------------------------------------------------

constexpr int kCustomers = 200'000;

int rounds = 5;

// The rows of the comparison, in the order they run.
enum Row { kAppendEach, kAppendEachLocks, kAppend, kLookup, kLookupLocks, kScan, kRows };
constexpr const char* kRowNames[kRows] = {"append, each", "append, each, locks", "append",
                                          "lookup",       "lookup, locks",       "scan"};
std::vector<double> engineTimes[kRows], sqliteTimes[kRows];

struct Customer {
    std::string name;
    std::string town;
    int16_t postcode;
    double price;
    uint32_t date;  // a packed date
};

const std::vector<Customer>& customers() {
    static const std::vector<Customer> list = [] {
        std::vector<Customer> v(kCustomers);
        std::mt19937 rng(4711);
        // Unique names, appended in no particular order.
        std::vector<int> numbers(kCustomers);
        for (int i = 0; i < kCustomers; ++i) numbers[i] = i;
        std::shuffle(numbers.begin(), numbers.end(), rng);
        for (int i = 0; i < kCustomers; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "Kunde %07d", numbers[i]);
            v[i].name = name;
            v[i].town = "Ort " + std::to_string(rng() % 500);
            v[i].postcode = static_cast<int16_t>(rng() % 30000);
            v[i].price = static_cast<double>(rng() % 100000) / 100.0;
            v[i].date = (1990 + rng() % 30) * 512 + (1 + rng() % 12) * 32 + (1 + rng() % 28);
        }
        return v;
    }();
    return list;
}

// The lookups: every name once, in random order.
const std::vector<int>& lookupOrder() {
    static const std::vector<int> order = bench::shuffledIndexes(kCustomers, 815);
    return order;
}

// NR (N), NAME (S 30), ORT (S 20), PLZ (I), PREIS (F), DATUM (D); ID key: NAME.
std::filesystem::path writeCustomerTable(const std::filesystem::path& folder) {
    testing::TableLayout layout;
    layout.fields = {{"NR", kFieldN, 4, 8},       {"NAME", kFieldS, 31, 30},
                     {"ORT", kFieldS, 21, 20},    {"PLZ", kFieldI, 2, 5},
                     {"PREIS", kFieldF, 6, 0x92}, {"DATUM", kFieldD, 4, 10}};
    SetKeyPart(layout.idKey.data(), 0, KeyPart{2, 31, kFieldS});
    layout.nextAutoNumber = 1;
    layout.indexNames = {"KUNDEN.ID"};
    const std::filesystem::path path = folder / "KUNDEN.DAT";
    std::ofstream(path, std::ios::binary) << testing::tableFile(layout);
    return path;
}

// Every name looked up once through the name index and its record read; with lockEach the
// table's shared lock is taken and dropped around each lookup (net mode).
int engineLookups(const std::vector<Customer>& list, bool lockEach) {
    TableDesc& t = *OpenTables[1];
    int found = 0;
    KeyBuffer key;
    for (int i : lookupOrder()) {
        if (lockEach) NetLockShared(1);
        MakeSearchKey(1, 1, list[i].name, key, 0);
        t.keyBuffer = key;
        if (IndexSeek(1, 1) == 0 &&
            KeysMatch(key.data(), t.keyBuffer.data(), IndexKeyDef(*t.indexes[1]))) {
            t.currentRecord = static_cast<int32_t>(GetLe32(t.keyBuffer.data()));
            RereadCurrentRecord(1);
            found += AutoNumberOf(1) != 0;
        }
        if (lockEach) NetUnlockShared(1);
    }
    return found;
}

// How the engine appends: each record confirmed on its own (outside net mode, or in net
// mode under the table's exclusive lock, as the interface's confirm takes it), or all of
// them with the counts written once at the end.
enum class Appends { Each, EachLocked, All };

// A new customer table in the folder, all customers appended: the seconds, or a negative
// number when the table could not be made.
double engineAppends(const std::filesystem::path& folder, Appends how) {
    const std::filesystem::path path = writeCustomerTable(folder);
    if (how == Appends::EachLocked) ApplyNetParams(1, "BENCH", folder.string() + "/", "", "");
    if (OpenTable(1, kRightsAll, path.string(), "", 0, 0) != 0) {
        ApplyNetParams(0, "", "", "", "");
        return -1;
    }
    OpenTableCount = 1;
    TableDesc& t = *OpenTables[1];
    const FieldDesc* fields = t.fields.data();
    bool ok = true;
    const auto start = bench::Clock::now();
    for (const Customer& c : customers()) {
        ClearRecordBuffer(1);
        uint8_t text[32] = {};
        text[0] = static_cast<uint8_t>(c.name.size());
        std::memcpy(text + 1, c.name.data(), c.name.size());
        PutFieldBytes(2, t.recordBuffer, fields, text);
        std::memset(text, 0, sizeof text);
        text[0] = static_cast<uint8_t>(c.town.size());
        std::memcpy(text + 1, c.town.data(), c.town.size());
        PutFieldBytes(3, t.recordBuffer, fields, text);
        SetFieldWord(4, t.recordBuffer, fields, static_cast<uint16_t>(c.postcode));
        uint8_t price[6];
        DoubleToSixByteReal(c.price, price);
        PutFieldBytes(5, t.recordBuffer, fields, price);
        SetFieldWord(6, t.recordBuffer, fields, c.date);
        AssignAutoNumber(1);
        if (how == Appends::EachLocked) {
            const bool locked = NetTryLockExclusive(1);
            ok = locked && AppendRecord(1, true, 0) == 0 && ok;
            if (locked) NetUnlockExclusive(1);
        } else {
            ok = AppendRecord(1, how == Appends::Each, 0) == 0 && ok;
        }
    }
    if (how == Appends::All) FlushTable(1, true);
    const double elapsed = bench::seconds(start);
    close();
    ApplyNetParams(0, "", "", "", "");
    return ok ? elapsed : -1;
}

// One full physical scan of the open table: the seconds; the records it read.
double engineScan(int& scanned) {
    TableDesc& t = *OpenTables[1];
    const auto start = bench::Clock::now();
    ClearRecordCache(1);
    uint16_t status = 0;
    double sum = 0;
    scanned = 0;
    t.currentRecord = static_cast<int32_t>(EndRecNo(1, true, status));
    while (status == 0) {
        RereadCurrentRecord(1);
        sum += SixByteRealToDouble(t.recordBuffer + 4 + 31 + 21 + 2);
        ++scanned;
        t.currentRecord = static_cast<int32_t>(StepRecNo(1, true, status));
    }
    benchmark::DoNotOptimize(sum);
    return bench::seconds(start);
}

// A new SQLite file with the customer table and its two indexes, under the engine's
// conditions (held exclusively, or with SQLite's file locks at every transaction); nil (and
// the run marked failed) when that fails.
sqlite3* createCustomerDatabase(const std::filesystem::path& path, bool exclusive,
                                benchmark::State& state) {
    sqlite3* db = bench::openUnderEngineConditions(path, exclusive);
    if (db == nullptr) {
        state.SkipWithError("cannot open the database");
        return nullptr;
    }
    bench::sqliteCheck(sqlite3_exec(db,
                                    "CREATE TABLE kunden(nr INTEGER, name TEXT, ort TEXT,"
                                    " plz INTEGER, preis REAL, datum INTEGER);"
                                    "CREATE INDEX kunden_nr ON kunden(nr);"
                                    "CREATE INDEX kunden_name ON kunden(name);",
                                    nullptr, nullptr, nullptr),
                       db, state);
    return db;
}

// Appends every customer, each in a transaction of its own or all in one; the seconds.
double sqliteAppends(sqlite3* db, bool each, benchmark::State& state) {
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO kunden VALUES(?, ?, ?, ?, ?, ?)", -1, &insert, nullptr);
    const auto start = bench::Clock::now();
    if (!each) sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    int nr = 0;
    for (const Customer& c : customers()) {
        sqlite3_bind_int(insert, 1, ++nr);
        sqlite3_bind_text(insert, 2, c.name.data(), static_cast<int>(c.name.size()),
                          SQLITE_STATIC);
        sqlite3_bind_text(insert, 3, c.town.data(), static_cast<int>(c.town.size()),
                          SQLITE_STATIC);
        sqlite3_bind_int(insert, 4, c.postcode);
        sqlite3_bind_double(insert, 5, c.price);
        sqlite3_bind_int(insert, 6, static_cast<int>(c.date));
        bench::sqliteCheck(sqlite3_step(insert), db, state);
        sqlite3_reset(insert);
    }
    if (!each) bench::sqliteCheck(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, state);
    const double elapsed = bench::seconds(start);
    sqlite3_finalize(insert);
    return elapsed;
}

// The SQLite file's customers appended, each in a transaction of its own or all in one,
// under the engine's conditions (held exclusively, or with SQLite's file locks at every
// transaction); the seconds, or a negative number when the file could not be made.
double sqliteFileAppends(const std::filesystem::path& file, bool each, bool exclusive,
                         benchmark::State& state) {
    sqlite3* db = createCustomerDatabase(file, exclusive, state);
    if (db == nullptr) return -1;
    const double elapsed = sqliteAppends(db, each, state);
    sqlite3_close(db);
    return elapsed;
}

// Every name looked up once; the records found.
int sqliteLookups(sqlite3* db) {
    const auto& list = customers();
    sqlite3_stmt* lookup = nullptr;
    sqlite3_prepare_v2(db, "SELECT * FROM kunden WHERE name = ?", -1, &lookup, nullptr);
    int found = 0;
    for (int i : lookupOrder()) {
        const std::string& name = list[i].name;
        sqlite3_bind_text(lookup, 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
        if (sqlite3_step(lookup) == SQLITE_ROW) found += sqlite3_column_int(lookup, 0) != 0;
        sqlite3_reset(lookup);
    }
    sqlite3_finalize(lookup);
    return found;
}

// One full scan; the seconds and the rows read.
double sqliteScan(sqlite3* db, int& scanned) {
    sqlite3_stmt* scan = nullptr;
    sqlite3_prepare_v2(db, "SELECT * FROM kunden", -1, &scan, nullptr);
    const auto start = bench::Clock::now();
    double sum = 0;
    scanned = 0;
    while (sqlite3_step(scan) == SQLITE_ROW) {
        sum += sqlite3_column_double(scan, 4);
        ++scanned;
    }
    const double elapsed = bench::seconds(start);
    sqlite3_finalize(scan);
    benchmark::DoNotOptimize(sum);
    return elapsed;
}

// One round: every row on the engine, then on SQLite.
void compareRound(const std::filesystem::path& folder, benchmark::State& state) {
    const auto& list = customers();
    double engine[kRows] = {}, sqlite[kRows] = {};
    int found[kRows] = {}, scanned[2] = {};
    const auto sub = [&](const char* name) {
        const std::filesystem::path path = folder / name;
        std::filesystem::create_directory(path);
        return path;
    };

    engine[kAppendEach] = engineAppends(sub("each"), Appends::Each);
    sqlite[kAppendEach] = sqliteFileAppends(folder / "each.db", true, true, state);
    engine[kAppendEachLocks] = engineAppends(sub("locks"), Appends::EachLocked);
    sqlite[kAppendEachLocks] = sqliteFileAppends(folder / "locks.db", true, false, state);
    const std::filesystem::path all = sub("all");
    engine[kAppend] = engineAppends(all, Appends::All);
    sqlite[kAppend] = sqliteFileAppends(folder / "kunden.db", false, true, state);
    for (const double t : engine) {
        if (t < 0) {
            state.SkipWithError("the engine's table could not be made or appended to");
            return;
        }
    }

    // Lookups and the scan on the tables the appends in one go made.
    if (OpenTable(1, kRightsAll, (all / "KUNDEN.DAT").string(), "", 0, 0) != 0) {
        state.SkipWithError("open failed");
        return;
    }
    OpenTableCount = 1;
    sqlite3* db = bench::openUnderEngineConditions(folder / "kunden.db", true);
    if (db == nullptr) {
        close();
        state.SkipWithError("cannot open the database");
        return;
    }
    auto start = bench::Clock::now();
    found[kLookup] = engineLookups(list, false);
    engine[kLookup] = bench::seconds(start);
    start = bench::Clock::now();
    bench::sqliteCheck(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, state);
    const int sqliteFound = sqliteLookups(db);
    bench::sqliteCheck(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, state);
    sqlite[kLookup] = bench::seconds(start);
    engine[kScan] = engineScan(scanned[0]);
    sqlite[kScan] = sqliteScan(db, scanned[1]);
    close();
    sqlite3_close(db);

    // The same files shared: the engine in net mode with a shared lock around every
    // lookup, SQLite with its file locks for every statement.
    ApplyNetParams(1, "BENCH", all.string() + "/", "", "");
    const bool opened = OpenTable(1, kRightsAll, (all / "KUNDEN.DAT").string(), "", 0, 0) == 0;
    if (opened) {
        OpenTableCount = 1;
        start = bench::Clock::now();
        found[kLookupLocks] = engineLookups(list, true);
        engine[kLookupLocks] = bench::seconds(start);
        close();
    }
    ApplyNetParams(0, "", "", "", "");
    db = bench::openUnderEngineConditions(folder / "kunden.db", false);
    if (!opened || db == nullptr) {
        sqlite3_close(db);
        state.SkipWithError("net open failed");
        return;
    }
    start = bench::Clock::now();
    const int sqliteFoundLocked = sqliteLookups(db);
    sqlite[kLookupLocks] = bench::seconds(start);
    sqlite3_close(db);

    if (found[kLookup] != kCustomers || found[kLookupLocks] != kCustomers ||
        sqliteFound != kCustomers || sqliteFoundLocked != kCustomers ||
        scanned[0] != kCustomers || scanned[1] != kCustomers) {
        state.SkipWithError("a side found or scanned another number of records");
        return;
    }
    for (int row = 0; row < kRows; ++row) {
        engineTimes[row].push_back(engine[row]);
        sqliteTimes[row].push_back(sqlite[row]);
    }
}

void TablesAgainstSQLite(benchmark::State& state) {
    Engine engine;
    customers();
    for (auto _ : state) {
        for (int round = 0; round < rounds && !state.error_occurred(); ++round) {
            const std::filesystem::path folder = bench::scratchFolder("tablebench");
            compareRound(folder, state);
            std::filesystem::remove_all(folder);
        }
    }
    for (int row = 0; row < kRows; ++row) {
        const std::string name = kRowNames[row];
        state.counters[name + " engine_s"] = bench::median(engineTimes[row]);
        state.counters[name + " sqlite_s"] = bench::median(sqliteTimes[row]);
    }
}
BENCHMARK(TablesAgainstSQLite)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    // --rounds=N: the rounds of the comparison with SQLite (5 when not given).
    if (!bench::runWithRounds(argc, argv, rounds)) return 1;
    if (!engineTimes[kAppend].empty()) {
        std::printf("\n%s\n", bench::kConditionsNote);
        std::vector<bench::RoundsPhase> phases;
        for (int row = 0; row < kRows; ++row) {
            phases.push_back({kRowNames[row], engineTimes[row], sqliteTimes[row]});
        }
        bench::printRoundsComparison(
            "engine / SQLite time (200,000 records, 6 fields, 2 indexes; medians of the rounds)",
            phases);
    }
    return 0;
}
