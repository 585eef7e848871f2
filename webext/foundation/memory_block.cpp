#include "webext/foundation/memory_block.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace kep {

struct wkGlobalBlock {
    std::size_t size;
    unsigned flags;
    alignas(std::max_align_t) unsigned char data[1];
};

namespace {

std::atomic<std::size_t> g_limit{SIZE_MAX};

constexpr std::size_t kHeader = offsetof(wkGlobalBlock, data);

bool allowed(std::size_t bytes) {
    return bytes <= g_limit.load(std::memory_order_relaxed) && bytes <= SIZE_MAX - kHeader - 1;
}

}  // namespace

void SetGlobalMemLimitForTesting(std::size_t bytes) {
    g_limit = bytes;
}

HGLOBAL GlobalMemAlloc(unsigned flags, std::size_t bytes) {
    if (!allowed(bytes)) return nullptr;
    auto* block =
        static_cast<wkGlobalBlock*>(std::calloc(1, kHeader + std::max<std::size_t>(bytes, 1)));
    if (!block) return nullptr;
    block->size = bytes;
    block->flags = flags;
    return block;
}

void* GlobalMemLock(HGLOBAL block) {
    return block ? block->data : nullptr;
}

std::size_t GlobalMemSize(HGLOBAL block) {
    return block ? block->size : 0;
}

unsigned GlobalMemFlags(HGLOBAL block) {
    return block ? block->flags : 0;
}

HGLOBAL GlobalMemReAlloc(HGLOBAL block, std::size_t bytes, unsigned flags) {
    if (!block) return GlobalMemAlloc(flags, bytes);
    if (!allowed(bytes)) return nullptr;
    const std::size_t old = block->size;
    auto* fresh =
        static_cast<wkGlobalBlock*>(std::realloc(block, kHeader + std::max<std::size_t>(bytes, 1)));
    if (!fresh) return nullptr;
    if (bytes > old) std::memset(fresh->data + old, 0, bytes - old);
    fresh->size = bytes;
    fresh->flags = flags;
    return fresh;
}

void GlobalMemFree(HGLOBAL block) {
    std::free(block);
}

HGLOBAL GlobalMemHandle(const void* data) {
    if (!data) return nullptr;
    return reinterpret_cast<HGLOBAL>(
        const_cast<unsigned char*>(static_cast<const unsigned char*>(data)) - kHeader);
}

// ---- TMemoryBlock ----

TMemoryBlock::TMemoryBlock(int32_t bytes, int mode, bool owns) {
    Alloc(bytes, mode, owns);
}

TMemoryBlock::TMemoryBlock(HGLOBAL handle, bool owns) : owns(owns) {
    data = GlobalMemLock(handle);
    size = data ? static_cast<int32_t>(std::min<std::size_t>(GlobalMemSize(handle), INT32_MAX)) : 0;
}

TMemoryBlock::~TMemoryBlock() {
    Release();
}

void TMemoryBlock::Alloc(int32_t bytes, int mode, bool owns) {
    Release();
    this->mode = mode;
    HGLOBAL block = bytes >= 0 ? GlobalMemAlloc(mode == 2 ? kGlobalShareable : 0,
                                                static_cast<std::size_t>(bytes))
                               : nullptr;
    if (!block) {
        data = nullptr;
        size = 0;
        this->owns = false;
        return;
    }
    data = GlobalMemLock(block);
    size = bytes;
    this->owns = owns;
}

void TMemoryBlock::Release() {
    if (data && owns) GlobalMemFree(GlobalMemHandle(data));
    data = nullptr;
    size = 0;
}

void TMemoryBlock::Assign(const TMemoryBlock& other) {
    if (&other == this) return;
    Release();
    Alloc(other.size, other.mode, other.owns);
    if (data && other.data) std::memcpy(data, other.data, static_cast<std::size_t>(other.size));
}

void TMemoryBlock::Swap(TMemoryBlock& other) {
    std::swap(data, other.data);
    std::swap(size, other.size);
    std::swap(owns, other.owns);
    std::swap(mode, other.mode);
}

int32_t TMemoryBlock::CopyOut(int32_t pos, void* dst, int32_t len) const {
    if (pos < 0 || len < 0 || int64_t(pos) + len > size) return 0;
    if (len > 0)
        std::memcpy(dst, static_cast<const char*>(data) + pos, static_cast<std::size_t>(len));
    return len;
}

int32_t TMemoryBlock::CopyIn(int32_t pos, const void* src, int32_t len) {
    if (pos < 0 || len < 0 || int64_t(pos) + len > size) return 0;
    if (len > 0) std::memcpy(static_cast<char*>(data) + pos, src, static_cast<std::size_t>(len));
    return len;
}

int32_t TMemoryBlock::ReAlloc(int32_t bytes, int mode) {
    if (bytes < 0) return 0;
    const unsigned flags = mode == 2 ? kGlobalShareable : 0;
    HGLOBAL fresh = GlobalMemReAlloc(GlobalMemHandle(data), static_cast<std::size_t>(bytes), flags);
    if (!fresh) return 0;  // the old memory stays with this block
    data = GlobalMemLock(fresh);
    size = bytes;
    this->mode = mode;
    return size;
}

}  // namespace kep
