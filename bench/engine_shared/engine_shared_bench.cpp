// One table shared in net mode by 1, 2 and 4 processes, each appending 20,000 records
// (auto number, ID index on the name, the counts written and published after every append,
// as the engine interface appends); records per second over all processes.  The processes
// wait between lock attempts as the lock protocol prescribes.
//
//   cmake --preset release && cmake --build --preset release --target engine_shared_bench
//   build/release/bench/engine_shared/engine_shared_bench

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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
using Clock = std::chrono::steady_clock;

constexpr int kPerProcess = 20'000;

void initEngine() {
    InitStorageEngine();
}

std::filesystem::path scratchFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "sharedbench.XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    return tmpl;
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

void SharedAppends(benchmark::State& state) {
    const int processes = static_cast<int>(state.range(0));
    double elapsed = 0;
    for (auto _ : state) {
        const std::filesystem::path folder = scratchFolder();
        const std::string table = makeTable(folder);
        int ready[2], go[2];
        if (::pipe(ready) != 0 || ::pipe(go) != 0) std::abort();
        std::vector<pid_t> children;
        for (int p = 0; p < processes; ++p) {
            const pid_t pid = ::fork();
            if (pid == 0)
                station(table, folder.string(), static_cast<uint32_t>(101 + p), ready[1], go[0]);
            children.push_back(pid);
        }
        char c = 0;
        for (int p = 0; p < processes; ++p) {
            if (::read(ready[0], &c, 1) != 1) state.SkipWithError("a station did not start");
        }
        const auto start = Clock::now();
        const std::string signals(static_cast<std::size_t>(processes), 'g');
        if (::write(go[1], signals.data(), signals.size()) != processes) std::abort();
        bool ok = true;
        for (pid_t pid : children) {
            int status = 0;
            ::waitpid(pid, &status, 0);
            ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(elapsed);
        for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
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

}  // namespace

BENCHMARK_MAIN();
