// A sound table whose index files are damaged: the table opens, every index loads (or is
// made anew, or reports its damage), every index is walked both ways and searched, the table
// is walked in the order of each index, a record is appended and one deleted; then the table
// is opened once more and walked again.
//
// Input: byte 0 chooses the file (bits 0-1: ".INR", ".ID", ".IND" of the user index, ".CIN"
// the index-name overflow) and how the rest makes it (bit 2 clear: the rest is the file; set:
// a u16 offset, then bytes laid over the sound file at that offset).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>

#include "engine/storage/btrees.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/fuzz/fuzz_support.h"
#include "engine/storage/index_files.h"
#include "engine/storage/index_keys.h"
#include "engine/storage/record_writing.h"
#include "engine/storage/tests/table_image.h"

using namespace vortelle;
using namespace vortelle::fuzzing;

namespace {

constexpr uint32_t kRecords = 12;

// The files of the sound table: T.DAT with its implicit indexes and two user indexes, the
// second listed in the overflow file.
const std::map<std::string, std::string>& soundFiles() {
    static const std::map<std::string, std::string> files = [] {
        ResetEngine();
        NetDirectory = WorkDir().string() + "/";
        testing::TableLayout layout = testing::numberedTable(kRecords);
        layout.indexNames = {"T.ID", "T.IND", "", "", ""};
        WriteFile("T.DAT", testing::tableFile(layout));
        if (OpenFuzzTable("T.DAT", kRightsAll) != 0) std::abort();
        TableDesc& t = *OpenTables[1];
        for (uint8_t i = 0; i <= 1; ++i) {
            if (!IndexReady(1, i, true)) std::abort();
        }
        const auto addUserIndex = [&](uint8_t number, const char* name, KeyPart part) {
            uint16_t error = 0;
            InitIndexDesc(t, number, name, error, ".IND");
            SetKeyPart(t.indexes[number]->stored.data(), 0, part);
            RebuildIndex(1, number, false, DefaultProgress, 0, 0);
            if (BTreeError != 0) std::abort();
            t.indexCount = number;
        };
        addUserIndex(2, "T", KeyPart{2, 21, kFieldS});
        // Indexes 3 to 5 are named in the header, 6 and up in the overflow file.
        for (uint8_t i = 3; i <= 5; ++i)
            addUserIndex(i, ("U" + std::to_string(i)).c_str(), KeyPart{3, 2, kFieldI});
        addUserIndex(6, "W", KeyPart{static_cast<uint16_t>(3 | 0x8000), 2, kFieldI});
        WriteIndexList(1);
        ResetEngineKeepingFiles();
        std::map<std::string, std::string> result;
        for (const char* file :
             {"T.DAT", "T.INR", "T.ID", "T.IND", "T.CIN", "U3.IND", "U4.IND", "U5.IND", "W.IND"}) {
            result[file] = ReadFile(file);
            if (result[file].empty()) std::abort();
        }
        return result;
    }();
    return files;
}

void walkIndex(uint8_t slot, uint8_t i, uint32_t limit) {
    if (!IndexReady(slot, i, false)) return;
    TableDesc& t = *OpenTables[slot];
    uint32_t steps = 0;
    for (uint8_t r = IndexFirst(slot, i); r == 0; r = IndexNext(slot, i)) {
        if (++steps > limit) std::abort();
    }
    steps = 0;
    for (uint8_t r = IndexLast(slot, i); r == 0; r = IndexPrev(slot, i)) {
        if (++steps > limit) std::abort();
    }
    for (uint32_t n : {0u, 3u, 7u, 1000u}) {
        t.keyBuffer.fill(0);
        PutLe32(t.keyBuffer.data(), n);
        t.keyBuffer[8] = static_cast<uint8_t>(n);
        IndexSeek(slot, i);
        KeyExists(slot, i, t.keyBuffer);
    }
}

void exercise(uint32_t limit) {
    TableDesc& t = *OpenTables[1];
    for (uint8_t i = 0; i <= t.indexCount && i < kMaxIndexes; ++i) {
        if (t.indexes[i] == nullptr) continue;
        walkIndex(1, i, limit);
        const std::string name = t.indexes[i]->fileName;
        SelectAccessPath(1, name);
        WalkTable(1, false, limit);
    }
    SelectAccessPath(1, "Nummer");
    // A new record and a deleted one keep every usable index in step.
    ClearRecordBuffer(1);
    std::string text = "Neu";
    StrToField(t, 2, t.recordBuffer, t.fields.data(), text);
    AssignAutoNumber(1);
    AppendRecord(1, true, 0);
    if (t.recordCount >= 2) {
        t.currentRecord = 2;
        RereadCurrentRecord(1);
        DeleteRecord(1, true, true, 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    static const char* const kTargets[4] = {"T.INR", "T.ID", "T.IND", "T.CIN"};
    const std::map<std::string, std::string>& sound = soundFiles();
    const char* target = kTargets[data[0] & 3];
    std::string bytes;
    if ((data[0] & 4) == 0) {
        bytes.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    } else {
        if (size < 3) return 0;
        bytes = sound.at(target);
        const std::size_t at = std::min<std::size_t>(GetLe16(data + 1), bytes.size());
        const std::string_view patch(reinterpret_cast<const char*>(data + 3), size - 3);
        if (bytes.size() < at + patch.size()) bytes.resize(at + patch.size());
        bytes.replace(at, patch.size(), patch);
    }
    ResetEngine();
    NetDirectory = WorkDir().string() + "/";
    for (const auto& [file, content] : sound) WriteFile(file, file == target ? bytes : content);
    // Keys: in a damaged index at most as many as its file holds entries, in a sound one the
    // records and the few appended.
    const uint32_t limit = static_cast<uint32_t>(bytes.size()) + kRecords + 8;
    for (int round = 0; round < 2; ++round) {
        if (OpenFuzzTable("T.DAT", kRightsAll) == 0) {
            exercise(limit);
            CloseTable(1);
            OpenTables[1].reset();
            OpenTableCount = 0;
        }
    }
    ResetEngine();
    return 0;
}
