#pragma once
// A seam through which tests make file operations fail with a chosen error.  Tests run as
// root in CI, where permissions cannot make an operation fail, so every operation of this
// layer asks here first.  Faults are process-wide; a test clears them when it ends.

#include <cstdint>
#include <filesystem>
#include <string>

namespace platform::fs {

enum class FsOp {
    Open,           // File::open, every disposition
    Read,           // File::read
    Write,          // File::write
    Size,           // File::size
    Truncate,       // File::truncate
    Flush,          // File::flush
    Lock,           // File::lockRange
    Delete,         // deleteFile
    GetAttributes,  // getAttributes
    SetAttributes,  // setAttributes
    GetTime,        // File::dosDateTime
    SetTime,        // File::setDosDateTime
    Rename,         // renameFile (matched against the old path)
    Reserve,        // taking room for a file's data ahead of writing it (fallocate)
};

// The next `count` calls of `op` (after `skip` calls pass) whose path contains
// `pathPart` fail with `winError` and do nothing.  A count below 0 fails every later call.
void injectFault(FsOp op, uint32_t winError, int count = 1, const std::string& pathPart = {},
                 int skip = 0);

// A folder whose files `isRemote` reports as lying on a remote drive.
void injectRemoteFolder(const std::filesystem::path& folder);

// Removes every injected fault and remote folder.
void clearFaults();

// The error of an injected fault that matches this call (and uses it up), else 0.
uint32_t takeFault(FsOp op, const std::filesystem::path& path);

bool isInjectedRemote(const std::filesystem::path& path);

// True while any fault waits; callers that skip file operations (caches) stand aside then.
bool faultsPending();

// Clears every fault when it goes out of scope.
struct FaultScope {
    FaultScope() = default;
    FaultScope(const FaultScope&) = delete;
    FaultScope& operator=(const FaultScope&) = delete;
    ~FaultScope() { clearFaults(); }
};

}  // namespace platform::fs
