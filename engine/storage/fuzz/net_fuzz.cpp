// A sound table opened in multi-user mode beside a damaged user file, move log or
// transaction log: the open joins the user file and rolls back the log (or refuses with the
// engine's error), the move log is replayed as if another station had written it, the table
// is walked, a record is appended and one deleted, and the table is closed.  Waits of the lock
// protocol take no time; a wait that does not end stops the run.
//
// Input: byte 0 chooses the file (bits 0-1: ".NET", ".MOV", ".TRA", or all three, then the
// rest begins with two u16 lengths of the first two) and bit 2 opens the table outside
// multi-user mode.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/storage/byte_order.h"
#include "engine/storage/fuzz/fuzz_support.h"
#include "engine/storage/net_logs.h"
#include "engine/storage/netware.h"
#include "engine/storage/record_writing.h"
#include "engine/storage/table_marks.h"
#include "engine/storage/tests/table_image.h"

using namespace vortelle;
using namespace vortelle::fuzzing;

namespace {

constexpr int kRecords = 6;
uint32_t ticks = 0;
uint32_t waits = 0;

uint32_t fakeTicks() {
    ticks += 250;
    return ticks;
}

void noDelay(uint32_t) {
    if (++waits > 5000000) std::abort();  // a wait that never ends
}

uint32_t noRandom(uint32_t) {
    return 0;
}

void startEngine(bool net) {
    ResetEngine();
    ticks = 0;
    waits = 0;
    ClockHookSet clocks = ClockHooks;
    clocks.NetTickProc = fakeTicks;
    clocks.NetDelayProc = noDelay;
    clocks.NetRandomProc = noRandom;
    InstallClockHooks(clocks);
    if (net) ApplyNetParams(7, "FUZZ", WorkDir().string() + "/", "", "");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    static const std::string table = testing::tableFile(testing::numberedTable(kRecords));
    const uint8_t control = data[0];
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string files[3];
    const uint8_t which = control & 3;
    if (which < 3) {
        files[which].assign(rest);
    } else {
        if (rest.size() < 4) return 0;
        const auto* lengths = reinterpret_cast<const uint8_t*>(rest.data());
        const std::size_t first = std::min<std::size_t>(GetLe16(lengths), rest.size() - 4);
        const std::size_t second =
            std::min<std::size_t>(GetLe16(lengths + 2), rest.size() - 4 - first);
        files[0].assign(rest.substr(4, first));
        files[1].assign(rest.substr(4 + first, second));
        files[2].assign(rest.substr(4 + first + second));
    }
    const bool net = (control & 4) == 0;
    startEngine(net);
    WriteFile("T.DAT", table);
    const char* const names[3] = {"T.NET", "T.MOV", "T.TRA"};
    for (int k = 0; k < 3; ++k) {
        if (which == 3 || which == k) WriteFile(names[k], files[k]);
    }
    if (OpenFuzzTable("T.DAT", kRightsAll) == 0) {
        TableDesc& t = *OpenTables[1];
        // A rollback leaves no more records than the file holds.
        const int64_t present = (static_cast<int64_t>(table.size()) - t.headerSize) / t.recordSize;
        if (t.recordCount < 0 || t.recordCount > present) std::abort();
        for (uint32_t n = 1; n <= static_cast<uint32_t>(t.recordCount); n += 2) TableMarkAdd(1, n);
        t.currentRecord = 2;
        RereadCurrentRecord(1);
        t.moveLogReadOffset = 0;
        ApplyRemoteChanges(1, t.lastChangeCounter + 1, t.recordCount, t.indexCount);
        NetPollAndNotify(1);
        SelectAccessPath(1, "Markierung");
        WalkTable(1, false, kRecords + 4);
        SelectAccessPath(1, "Nummer");
        WalkTable(1, false, kRecords + 4);
        ClearRecordBuffer(1);
        AssignAutoNumber(1);
        AppendRecord(1, true, 0);
        if (t.recordCount >= 2) {
            t.currentRecord = 1;
            RereadCurrentRecord(1);
            DeleteRecord(1, true, true, 0);
        }
    }
    ResetEngine();
    return 0;
}
