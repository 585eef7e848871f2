#pragma once
// TClipboard: the process's clipboard (platform/clipboard) as the extension reaches it, with
// its data as memory blocks.  A TClipboard object holds the clipboard open for one owner at a
// time; a second one cannot open it until the first is destroyed.

#include <map>
#include <memory>

#include "platform/clipboard/clipboard.h"
#include "webext/foundation/memory_block.h"

namespace kep {

class TClipboard {
public:
    ~TClipboard();
    TClipboard(const TClipboard&) = delete;
    TClipboard& operator=(const TClipboard&) = delete;

    // Opens the clipboard; null when another owner holds it open.
    static std::unique_ptr<TClipboard> Open(void* owner);

    // A copy of the block of `format`, which stays the clipboard's until the clipboard is
    // closed, emptied or given another block of that format; null when there is none.
    HGLOBAL GetClipboardData(int format) const;
    // The clipboard takes the block (it is freed; the clipboard keeps its bytes).
    void SetClipboardData(int format, HGLOBAL block);
    void EmptyClipboard();
    void* Owner() const { return owner_; }
    // The open clipboard itself, for its text and bitmap.
    platform::clipboard::Session& Session() const { return *session_; }

private:
    TClipboard(void* owner, std::unique_ptr<platform::clipboard::Session> session);
    void Forget(int format) const;

    void* owner_;
    std::unique_ptr<platform::clipboard::Session> session_;
    mutable std::map<int, HGLOBAL> handed_;  // the copies GetClipboardData gave out
};

// The number of the clipboard format `name` (compared without regard to case) for the whole
// process: the same number for the same name, numbers from 0xC000 on; 0 for a null or empty
// name.
int RegisterClipboardFormat(const char* name);

}  // namespace kep
