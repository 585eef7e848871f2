#include "webext/foundation/clipboard.h"

#include <strings.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct ClipboardState {
    std::atomic<bool> open{false};  // set while a TClipboard is open
    std::mutex dataLock;
    std::map<int, HGLOBAL> blocks;

    ~ClipboardState() {
        for (auto& entry : blocks) GlobalMemFree(entry.second);
    }
};

ClipboardState& state() {
    static ClipboardState s;
    return s;
}

}  // namespace

TClipboard::TClipboard(void* owner) : owner_(owner) {}

TClipboard::~TClipboard() {
    state().open = false;
}

std::unique_ptr<TClipboard> TClipboard::Open(void* owner) {
    bool expected = false;
    if (!state().open.compare_exchange_strong(expected, true)) return nullptr;
    return std::unique_ptr<TClipboard>(new TClipboard(owner));
}

HGLOBAL TClipboard::GetClipboardData(int format) const {
    std::lock_guard<std::mutex> guard(state().dataLock);
    const auto it = state().blocks.find(format);
    return it == state().blocks.end() ? nullptr : it->second;
}

void TClipboard::SetClipboardData(int format, HGLOBAL block) {
    std::lock_guard<std::mutex> guard(state().dataLock);
    HGLOBAL& slot = state().blocks[format];
    if (slot && slot != block) GlobalMemFree(slot);
    slot = block;
}

void TClipboard::EmptyClipboard() {
    std::lock_guard<std::mutex> guard(state().dataLock);
    for (auto& entry : state().blocks) GlobalMemFree(entry.second);
    state().blocks.clear();
}

int RegisterClipboardFormat(const char* name) {
    if (!name || !*name) return 0;
    static std::mutex lock;
    static std::vector<std::string> names;  // format 0xC000 + i
    std::lock_guard<std::mutex> guard(lock);
    for (std::size_t i = 0; i < names.size(); ++i)
        if (strcasecmp(names[i].c_str(), name) == 0) return 0xC000 + int(i);
    if (names.size() >= 0x3FFF) return 0;
    names.emplace_back(name);
    return 0xC000 + int(names.size() - 1);
}
