// Tables of the storage engine: a physical walk over 100,000 records of 100 bytes (plain and
// scrambled), a walk over 10,000 marks, field texts converted both ways, and one shared
// table lock taken and released through the user file of a shared table.
//
//   cmake --preset release && cmake --build --preset release --target engine_tables_bench
//   build/release/bench/engine_tables/engine_tables_bench

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/storage/engine_core.h"
#include "engine/storage/field_values.h"
#include "engine/storage/net_logs.h"
#include "engine/storage/netware.h"
#include "engine/storage/records.h"
#include "engine/storage/scrambler.h"
#include "engine/storage/table_marks.h"
#include "engine/storage/tables.h"
#include "engine/storage/text_helpers.h"

namespace {

using namespace vortelle;

constexpr int kRecords = 100'000;
constexpr uint16_t kRecordSize = 100;

std::filesystem::path scratchFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tablebench.XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    return tmpl;
}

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
    Engine() {
        InitEngineCore();
        InitLowFiles();
        InitNetware();
        InitNetLogs();
        InitRecords();
        InitTables();
    }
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
    const std::filesystem::path folder = scratchFolder();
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
    const std::filesystem::path folder = scratchFolder();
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
    const std::filesystem::path folder = scratchFolder();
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

}  // namespace

BENCHMARK_MAIN();
