#pragma once
// The process's clipboard: one data block per format.  A TClipboard object holds the
// clipboard open for one owner at a time; a second one cannot open it until the first is
// destroyed.

#include <memory>

#include "webext/foundation/memory_block.h"

class TClipboard {
public:
    explicit TClipboard(void* owner);
    ~TClipboard();
    TClipboard(const TClipboard&) = delete;
    TClipboard& operator=(const TClipboard&) = delete;

    // Opens the clipboard; null when another owner holds it open.
    static std::unique_ptr<TClipboard> Open(void* owner);

    // The block of `format`, which stays the clipboard's; null when there is none.
    HGLOBAL GetClipboardData(int format) const;
    // The clipboard takes the block (any previous block of that format is freed).
    void SetClipboardData(int format, HGLOBAL block);
    void EmptyClipboard();
    void* Owner() const { return owner_; }

private:
    void* owner_;
};

// The number of the clipboard format `name` (compared without regard to case) for the whole
// process: the same number for the same name, numbers from 0xC000 on; 0 for a null or empty
// name.
int RegisterClipboardFormat(const char* name);
