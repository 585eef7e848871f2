/*
 * Lends clipboard data out as global memory blocks and takes such blocks in, on top of one open
 * platform session. The blocks given out are remembered by format in handed_, and this object
 * frees them: when it is destroyed, when the clipboard is emptied, or when the format gets a new
 * block.
 */
#include "webext/foundation/clipboard.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace kep {

TClipboard::TClipboard(void* owner, std::unique_ptr<platform::clipboard::Session> session)
    : owner_(owner), session_(std::move(session)) {}

TClipboard::~TClipboard() {
    for (auto& entry : handed_) GlobalMemFree(entry.second);
}

std::unique_ptr<TClipboard> TClipboard::Open(void* owner) {
    auto session = platform::clipboard::Session::open(owner);
    if (!session) return nullptr;
    return std::unique_ptr<TClipboard>(new TClipboard(owner, std::move(session)));
}

void TClipboard::Forget(int format) const {
    const auto it = handed_.find(format);
    if (it == handed_.end()) return;
    GlobalMemFree(it->second);
    handed_.erase(it);
}

HGLOBAL TClipboard::GetClipboardData(int format) const {
    // A second request for a format returns the block already given out, so there is at most one
    // copy per format to free.
    if (const auto it = handed_.find(format); it != handed_.end()) return it->second;
    const std::vector<std::uint8_t>* bytes = session_->data(format);
    if (!bytes) return nullptr;
    HGLOBAL block = GlobalMemAlloc(kGlobalShareable, bytes->size());
    if (!block) return nullptr;
    if (!bytes->empty()) std::memcpy(GlobalMemLock(block), bytes->data(), bytes->size());
    handed_[format] = block;
    return block;
}

void TClipboard::SetClipboardData(int format, HGLOBAL block) {
    if (!block) return;
    // A block this clipboard handed out and now takes back is not a copy to free twice.
    for (auto it = handed_.begin(); it != handed_.end(); ++it) {
        if (it->second == block) {
            handed_.erase(it);
            break;
        }
    }
    // This has to follow the loop above: if block is the copy lent for this same format, Forget
    // would free it before its bytes are read below.
    Forget(format);
    const auto* p = static_cast<const std::uint8_t*>(GlobalMemLock(block));
    try {
        session_->setData(format, std::vector<std::uint8_t>(p, p + GlobalMemSize(block)));
    } catch (const std::bad_alloc&) {
        // No memory for the copy: the clipboard stays without this format.
    }
    GlobalMemFree(block);
}

void TClipboard::EmptyClipboard() {
    for (auto& entry : handed_) GlobalMemFree(entry.second);
    handed_.clear();
    session_->empty();
}

int RegisterClipboardFormat(const char* name) {
    return name ? platform::clipboard::registerFormat(name) : 0;
}

}  // namespace kep
