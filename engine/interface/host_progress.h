#pragma once
// A host's progress procedure called through the engine's own procedure type, for the
// time of one export call (they do not nest across threads: the engine is single-threaded).

#include "engine/include/vortelle.h"
#include "engine/storage/engine_core.h"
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
    // The host's procedure with the host's own type, nil when the host gave none.
    RynProgressProc hostProc() const { return current() != nullptr ? callHost : nullptr; }
    // Whether a host's progress procedure runs now.  The operation that called it still
    // works on its relations, tables and indexes: they must not be closed, freed or dropped
    // from inside the procedure.
    static bool Running() { return depth() > 0; }
    // True, with error 34 as the last error, when such a call comes from inside the
    // procedure and must be refused.
    static bool Refuses() {
        if (!Running()) return false;
        SetEngineError(kErrIllegalOperation);
        return true;
    }

private:
    static RynProgressProc& current() {
        static RynProgressProc proc = nullptr;
        return proc;
    }
    static int& depth() {
        static int running = 0;
        return running;
    }
    static uint16_t callHost(uint32_t done, uint32_t total) {
        const RynProgressProc proc = current();
        if (proc == nullptr) return 0;
        ++depth();
        const uint16_t answer = proc(done, total);
        --depth();
        return answer;
    }
    static int16_t call(uint32_t done, uint32_t total) {
        return static_cast<int16_t>(callHost(done, total));
    }
    RynProgressProc saved_;
};

}  // namespace vortelle
