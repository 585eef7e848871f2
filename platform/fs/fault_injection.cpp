/*
 * Keeps one process-wide set of faults and remote folders behind a mutex and answers file
 * operations from it. Injecting a fault adds to the list and raises an atomic flag; takeFault
 * reads that flag first, then searches under the lock and uses up what it finds. Clearing empties
 * both lists and lowers the flag.
 */
#include "platform/fs/fault_injection.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/fs/path_mapping.h"

namespace platform::fs {
namespace {

struct Fault {
    FsOp op;
    uint32_t error;
    int count;
    std::string pathPart;
    int skip;
};

struct Faults {
    std::mutex mutex;
    std::vector<Fault> faults;
    std::atomic<bool> pending{false};  // faults is not empty
    std::vector<std::filesystem::path> remoteFolders;
};

Faults& faults() {
    static Faults instance;
    return instance;
}

}  // namespace

void injectFault(FsOp op, uint32_t winError, int count, const std::string& pathPart, int skip) {
    Faults& f = faults();
    std::lock_guard lock(f.mutex);
    f.faults.push_back(Fault{op, winError, count, pathPart, skip});
    f.pending = true;
}

void injectRemoteFolder(const std::filesystem::path& folder) {
    Faults& f = faults();
    std::lock_guard lock(f.mutex);
    f.remoteFolders.push_back(folder);
}

void clearFaults() {
    Faults& f = faults();
    std::lock_guard lock(f.mutex);
    f.faults.clear();
    f.pending = false;
    f.remoteFolders.clear();
}

uint32_t takeFault(FsOp op, const std::filesystem::path& path) {
    Faults& f = faults();
    // Set under the lock whenever a fault is added: without one no call needs the lock.
    if (!f.pending.load(std::memory_order_acquire)) return 0;
    std::lock_guard lock(f.mutex);
    if (f.faults.empty()) return 0;
    const std::string text = path.string();
    // Faults are tried in the order they were added and the first one ready wins, so a call uses
    // up at most one count but may lower the skip of several. With skip 1 and count 2, the first
    // matching call passes, the next two fail, and the fault is then erased.
    for (auto it = f.faults.begin(); it != f.faults.end(); ++it) {
        if (it->op != op) continue;
        if (!it->pathPart.empty() && text.find(it->pathPart) == std::string::npos) continue;
        if (it->skip > 0) {
            --it->skip;
            continue;
        }
        // Copied out first, because erase destroys the fault.
        const uint32_t error = it->error;
        if (it->count > 0 && --it->count == 0) f.faults.erase(it);
        f.pending = !f.faults.empty();
        return error;
    }
    return 0;
}

bool faultsPending() {
    // Only a hint, read without the lock; takeFault looks again under it.
    return faults().pending.load(std::memory_order_relaxed);
}

bool isInjectedRemote(const std::filesystem::path& path) {
    Faults& f = faults();
    std::lock_guard lock(f.mutex);
    for (const auto& folder : f.remoteFolders) {
        if (isWithin(path, folder)) return true;
    }
    return false;
}

}  // namespace platform::fs
