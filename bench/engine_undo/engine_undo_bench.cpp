// What it costs to take back one append that did not complete, on tables of 200,000 and
// 1,000,000 records with four indexes (the auto number, the ID index on the name, user
// indexes on the town and on the amount):
// - "killed": a process appends one record and is killed right after its first write into
//   the ID index; the time is the next open of the table (a station that comes after it),
//   with every index ready;
// - "failed": the first write into the ID index fails (a full disk); the time is the
//   append's answer (the confirm), which takes the append back before it answers.
// Two sides, in turn for each case: "by keys", the append logged with its record and taken
// back by its own keys, as now; "rebuild", the append as it ran before it was logged (the
// change log switched off), whose undo rebuilt every index from the records.  The rebuild
// side runs only up to --compare-up-to=N records (200,000 when not given): it takes
// minutes at a million.  Each table is built once per run and copied for every case.
//
//   cmake --preset release && cmake --build --preset release --target engine_undo_bench
//   build/release/bench/engine_undo/engine_undo_bench [--compare-up-to=N] [--table=DIR]

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/support/comparison.h"
#include "engine/storage/btrees.h"
#include "engine/storage/engine_core.h"
#include "engine/storage/engine_hooks.h"
#include "engine/storage/field_values.h"
#include "engine/storage/index_files.h"
#include "engine/storage/index_keys.h"
#include "engine/storage/net_logs.h"
#include "engine/storage/record_writing.h"
#include "engine/storage/records.h"
#include "engine/storage/storage_start.h"
#include "engine/storage/tables.h"
#include "engine/storage/tests/table_image.h"
#include "platform/fs/fault_injection.h"
#include "platform/fs/win_error.h"

namespace {

using namespace vortelle;

constexpr int kSizes[] = {200'000, 1'000'000};
int compareUpTo = 200'000;
// --table=DIR: a table this benchmark built before (its T.DAT and index files), measured
// in place of building the two sizes.
std::filesystem::path givenTable;

struct Result {
    int records;
    double killedByKeys, killedRebuild, failedByKeys, failedRebuild;  // seconds, < 0 not run
};
std::vector<Result> results;

std::string nameOf(int n) {
    char text[32];
    std::snprintf(text, sizeof text, "Kunde %07d", n);
    return text;
}

void addUserIndex(const std::string& name, KeyPart part) {
    TableDesc& t = *TableAt(1);
    const uint8_t number = static_cast<uint8_t>(t.indexCount + 1);
    uint16_t error = 0;
    InitIndexDesc(t, number, name, error, ".IND");
    SetKeyPart(t.indexes[number]->stored.data(), 0, part);
    RebuildIndex(1, number, false, DefaultProgress, 0, 0);
    if (BTreeError != 0) std::abort();
    t.indexCount = number;
    WriteIndexList(1);
}

// NR (N), NAME (S 30), ORT (S 20), WERT (I); ID key: NAME; user indexes ORT and WERT.
void writeTable(const std::filesystem::path& folder, int records) {
    testing::TableLayout layout;
    layout.fields = {{"NR", kFieldN, 4, 8},
                     {"NAME", kFieldS, 31, 30},
                     {"ORT", kFieldS, 21, 20},
                     {"WERT", kFieldI, 2, 6}};
    SetKeyPart(layout.idKey.data(), 0, KeyPart{2, 31, kFieldS});
    layout.nextAutoNumber = static_cast<uint32_t>(records) + 1;
    layout.indexNames = {"T.ID"};
    for (int n = 1; n <= records; ++n) {
        layout.records.push_back(testing::i32(n) + testing::shortText(nameOf(n), 30) +
                                 testing::shortText("Ort " + std::to_string(n % 500), 20) +
                                 testing::i16(static_cast<int16_t>(n % 30000)));
    }
    const std::filesystem::path path = folder / "T.DAT";
    std::ofstream(path, std::ios::binary) << testing::tableFile(layout);
    layout.records.clear();
    if (OpenTable(1, kRightsAll, path.string(), "", 0, 0) != 0) std::abort();
    OpenTableCount = 1;
    if (!IndexReady(1, 0, true) || !IndexReady(1, 1, true)) std::abort();
    addUserIndex("ORTE", KeyPart{3, 21, kFieldS});
    addUserIndex("WERTE", KeyPart{4, 2, kFieldI});
    CloseTable(1);
    OpenTableCount = 0;
}

void copyFolder(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::filesystem::remove_all(to);
    std::filesystem::create_directory(to);
    for (const auto& entry : std::filesystem::directory_iterator(from)) {
        std::filesystem::copy_file(entry.path(), to / entry.path().filename());
    }
}

bool openWork(const std::filesystem::path& work) {
    if (OpenTable(1, kRightsAll, (work / "T.DAT").string(), "", 0, 0) != 0) return false;
    OpenTableCount = 1;
    const TableDesc& t = *TableAt(1);
    for (uint8_t i = 0; i <= t.indexCount; ++i) {
        if (!IndexReady(1, i, false)) return false;
    }
    return true;
}

void closeWork() {
    CloseTable(1);
    OpenTableCount = 0;
}

void fillNew() {
    TableDesc& t = *TableAt(1);
    ClearRecordBuffer(1);
    std::string text = "Neu";
    StrToField(t, 2, t.recordBuffer, t.fields.data(), text);
    text = "Ort neu";
    StrToField(t, 3, t.recordBuffer, t.fields.data(), text);
    AssignAutoNumber(1);
}

bool isIdIndex(const LowFile& file) {
    return file.path.filename() == "T.ID";
}

// A process appends one record and dies right after its first write into the ID index; the
// seconds the next open takes, negative on a failure.
double killedAppend(const std::filesystem::path& base, const std::filesystem::path& work,
                    bool logged, int records) {
    copyFolder(base, work);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        if (!openWork(work)) ::_exit(2);
        ChangeLogSwitch = logged ? 1 : 0;
        StorageHookSet hooks = StorageHooks;
        hooks.LowWrittenHook = [](LowFile& file) {
            if (isIdIndex(file)) ::raise(SIGKILL);
        };
        InstallStorageHooks(hooks);
        fillNew();
        AppendRecord(1, true, 0);
        ::_exit(3);  // the append never wrote the index
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFSIGNALED(status)) return -1;
    const auto start = bench::Clock::now();
    const bool opened = openWork(work);
    const double elapsed = bench::seconds(start);
    // Taken back by keys the append is gone; before, its count could reach the file first,
    // and the rebuild kept it.
    const int32_t found = opened ? TableAt(1)->recordCount : -1;
    const bool whole = found == records || (!logged && found == records + 1);
    if (opened) closeWork();
    return opened && whole ? elapsed : -1;
}

// The first write into the ID index fails with a full disk: the seconds the append takes to
// answer, negative when it did not answer the error or the table is not as before.
double failedAppend(const std::filesystem::path& base, const std::filesystem::path& work,
                    bool logged, int records) {
    copyFolder(base, work);
    if (!openWork(work)) return -1;
    ChangeLogSwitch = logged ? 1 : 0;
    fillNew();
    platform::fs::injectFault(platform::fs::FsOp::Write, platform::fs::kErrorDiskFull, 1, "T.ID");
    const auto start = bench::Clock::now();
    const uint16_t error = AppendRecord(1, true, 0);
    const double elapsed = bench::seconds(start);
    platform::fs::clearFaults();
    ChangeLogSwitch = 1;
    const bool ok = error != 0 && TableAt(1)->recordCount == records;
    closeWork();
    return ok ? elapsed : -1;
}

void RecoveryOfOneAppend(benchmark::State& state) {
    InitStorageEngine();
    for (auto _ : state) {
        const std::filesystem::path folder = bench::scratchFolder("undobench");
        std::vector<int> sizes(std::begin(kSizes), std::end(kSizes));
        if (!givenTable.empty()) {
            copyFolder(givenTable, folder / "given");
            if (!openWork(folder / "given")) std::abort();
            sizes = {TableAt(1)->recordCount};
            closeWork();
        }
        for (const int records : sizes) {
            const std::filesystem::path base =
                givenTable.empty() ? folder / ("base" + std::to_string(records)) : folder / "given";
            if (givenTable.empty()) {
                std::filesystem::create_directory(base);
                writeTable(base, records);
            }
            const bool compare = records <= compareUpTo;
            Result r{records, -1, -1, -1, -1};
            r.killedByKeys = killedAppend(base, folder / "work", true, records);
            if (compare) r.killedRebuild = killedAppend(base, folder / "work", false, records);
            r.failedByKeys = failedAppend(base, folder / "work", true, records);
            if (compare) r.failedRebuild = failedAppend(base, folder / "work", false, records);
            if (r.killedByKeys < 0 || r.failedByKeys < 0 || (compare && (r.killedRebuild < 0 ||
                                                                         r.failedRebuild < 0))) {
                state.SkipWithError("a case failed");
            }
            results.push_back(r);
            // Each size as soon as it is measured: the million takes long.
            std::fprintf(stderr, "%d records: killed %.4f s (rebuild %.3f s), failed %.4f s (rebuild %.3f s)\n",
                         records, r.killedByKeys, r.killedRebuild, r.failedByKeys, r.failedRebuild);
            std::filesystem::remove_all(base);
        }
        std::filesystem::remove_all(folder);
    }
}
BENCHMARK(RecoveryOfOneAppend)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    // --compare-up-to=N: the largest table the rebuild side runs on.
    for (int i = 1; i < argc; ++i) {
        const bool table = std::strncmp(argv[i], "--table=", 8) == 0;
        if (table || std::strncmp(argv[i], "--compare-up-to=", 16) == 0) {
            if (table) {
                givenTable = argv[i] + 8;
            } else {
                compareUpTo = std::atoi(argv[i] + 16);
            }
            for (int k = i; k + 1 < argc; ++k) argv[k] = argv[k + 1];
            --argc;
            --i;
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\ntaking back one append, 4 indexes (seconds; rebuild / by keys):\n");
    std::printf("  %-10s %-8s %12s %12s %10s\n", "records", "case", "by keys", "rebuild", "ratio");
    for (const Result& r : results) {
        const auto row = [&](const char* name, double keys, double rebuild) {
            if (rebuild < 0) {
                std::printf("  %-10d %-8s %12.4f %12s %10s\n", r.records, name, keys, "-", "-");
            } else {
                std::printf("  %-10d %-8s %12.4f %12.3f %10.0f\n", r.records, name, keys, rebuild,
                            rebuild / keys);
            }
        };
        row("killed", r.killedByKeys, r.killedRebuild);
        row("failed", r.failedByKeys, r.failedRebuild);
    }
    return 0;
}
