// Any bytes as a compiled program file: the load answers 0, -2, -29 or -57 and leaves the stack
// of loaded programs as it was on failure; whatever loads runs every procedure and the
// program from its start (a job also section by section) without reading outside the code.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/formula/procedures.h"
#include "engine/interface/interface_start.h"
#include "engine/programs/host_procedures.h"
#include "engine/programs/program_state.h"
#include "engine/programs/report_runner.h"
#include "engine/storage/engine_core.h"
#include "engine/storage/engine_hooks.h"
#include "engine/storage/mem_file.h"

using namespace vortelle;

namespace {
// Programs may loop without end: the break check ends every run after a budget of steps.
uint32_t steps = 0;
bool breakAfterBudget() { return ++steps > 100000; }
void check(bool condition) {
    if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool started = [] {
        StartEngine();
        InitPrograms();
        WriteEnabled = 1;
        StorageHookSet hooks = StorageHooks;
        hooks.BreakCheckProc = breakAfterBudget;
        InstallStorageHooks(hooks);
        return true;
    }();
    (void)started;
    if (size > kMemFileMax) return 0;
    steps = 0;
    BreakEnabled = 1;
    MemFileBuffer buffer;
    buffer.image.assign(data, data + size);
    buffer.size = static_cast<uint16_t>(size);
    buffer.open = true;
    const int16_t result = LoadProgramImage(buffer, "FUZZ.PRG");
    check(result == 0 || result == -2 || result == -29 || result == -57);
    check(ModuleLevel == (result == 0 ? 1 : 0));
    if (result != 0) return 0;
    for (uint16_t p = 1; p <= ProcedureTable.size() && p <= 16; ++p) {
        ValueBuffer value = {};
        RunProcedure(p, 0, &value);
        AbortFlag = 0;
        BreakFlag = 0;
        steps = 0;
    }
    ValueBuffer value = {};
    RunReport(1, 0, value);
    AbortFlag = 0;
    // A job also runs section by section.
    if (Report.programMode == 0) {
        steps = 0;
        RunCompiledJob();
        AbortFlag = 0;
        BreakFlag = 0;
    }
    UnloadProgram();
    check(ModuleLevel == 0);
    return 0;
}
