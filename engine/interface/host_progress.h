#pragma once
// A host's progress procedure called through the engine's own procedure type, for the
// time of one export call (they do not nest across threads: the engine is single-threaded).

#include "engine/include/vortelle.h"
#include "engine/storage/engine_hooks.h"

namespace vortelle {

class HostProgress {
public:
    explicit HostProgress(RynProgressProc proc) : saved_(current()) { current() = proc; }
    ~HostProgress() { current() = saved_; }
    HostProgress(const HostProgress&) = delete;
    HostProgress& operator=(const HostProgress&) = delete;
    // The engine-side procedure, nil when the host gave none.
    ProgressProcType proc() const { return current() != nullptr ? call : nullptr; }

private:
    static RynProgressProc& current() {
        static RynProgressProc proc = nullptr;
        return proc;
    }
    static int16_t call(uint32_t done, uint32_t total) {
        return current() != nullptr ? static_cast<int16_t>(current()(done, total)) : 0;
    }
    RynProgressProc saved_;
};

}  // namespace vortelle
