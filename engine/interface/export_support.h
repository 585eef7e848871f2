#pragma once
// What every export shares: C linkage with default visibility, a guard that turns any C++
// exception into the export's failure result, and the text conversions at the boundary
// (ANSI in and out, OEM inside, at most 255 characters).

#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>

#include "engine/include/vortelle.h"
#include "engine/interface/table_cursor.h"
#include "engine/storage/engine_core.h"
#include "engine/storage/net_logs.h"
#include "engine/storage/netware.h"
#include "engine/storage/state_stack.h"
#include "engine/storage/text_helpers.h"

#define RYN_EXPORT extern "C" __attribute__((visibility("default")))

namespace vortelle {

// What an export may leave half done when an exception ends it: the protected changes it
// began, the bulk switch it set, the state it pushed and the multi-user locks it took.
struct ExportState {
    ExportState() noexcept
        : changes(ProtectedChangeSet()), bulk(BulkFlag), stack(StackDepth()), locks(NetLockDepthsNow()) {}
    uint32_t changes;
    uint8_t bulk;
    std::size_t stack;
    NetLockDepths locks;
};

// After an exception: the changes the export began are taken back, the switch, the state
// stack and the locks go back to what they were, and error 99 is the last error.
inline void ExportFailed(const ExportState& before) noexcept {
    try {
        RollbackProtectedChanges(ProtectedChangeSet() & ~before.changes);
    } catch (...) {
    }
    BulkFlag = before.bulk;
    StackDropTo(before.stack);
    try {
        NetReleaseLocksSince(before.locks);
    } catch (...) {
    }
    try {
        SetEngineError(kErrOutOfMemory);
    } catch (...) {
    }
}

// Runs body; an exception leaves the export as `failure` with error 99 as the last error,
// and takes back what body began and did not end (see `ExportFailed`).
template <typename R, typename F>
R Guarded(R failure, F&& body) noexcept {
    const ExportState before;
    try {
        return body();
    } catch (...) {
        ExportFailed(before);
        return failure;
    }
}

template <typename F>
void GuardedVoid(F&& body) noexcept {
    const ExportState before;
    try {
        body();
    } catch (...) {
        ExportFailed(before);
    }
}

// A host text as an OEM short string (nil gives the empty text).
inline std::string TextIn(const char* text) {
    std::string s;
    PCharToOemStr(text, s);
    return s;
}

// Whether a file name from the host is longer than the 255 characters a name holds here:
// cut short it would name another file.
inline bool FileNameTooLong(const char* text) {
    return text != nullptr && strnlen(text, kShortStrMax + 1) > kShortStrMax;
}

// A file name from the host as an OEM text; empty (no name) when it is too long.
inline std::string FileNameIn(const char* text) {
    if (FileNameTooLong(text)) return {};
    return TextIn(text);
}

// An OEM text into a host buffer of size + 1 bytes, cut to size and converted to ANSI.  A
// nil buffer or a negative size writes nothing.
inline void TextOut(char* buffer, int32_t size, std::string_view oem) {
    if (buffer == nullptr || size < 0) return;
    OemStrToPChar(buffer, oem.substr(0, 255), static_cast<uint16_t>(std::min<int32_t>(size, 255)));
}

// A text that leaves unconverted (last-error texts).
inline void RawTextOut(char* buffer, int32_t size, std::string_view text) {
    if (buffer == nullptr || size < 0) return;
    const std::size_t n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(size));
    text.copy(buffer, n);
    buffer[n] = '\0';
}

}  // namespace vortelle
