#pragma once
// Movable memory blocks that can change hands (a block handed to the clipboard belongs to
// it), and TMemoryBlock, which holds one such block's memory for its lifetime.

#include <cstddef>
#include <cstdint>

#include "webext/foundation/wk_object.h"

namespace kep {

struct wkGlobalBlock;
using HGLOBAL = wkGlobalBlock*;

// Allocation flag: memory that may be handed to the clipboard.
constexpr unsigned kGlobalShareable = 0x2000;

// Zero-filled block of `bytes` bytes; null when the memory is not there.
HGLOBAL GlobalMemAlloc(unsigned flags, std::size_t bytes);
void* GlobalMemLock(HGLOBAL block);
std::size_t GlobalMemSize(HGLOBAL block);
unsigned GlobalMemFlags(HGLOBAL block);
// The block resized (growth zero-filled); it may move, so the returned handle replaces the
// old one.  On failure null, and the old block stays as it was.
HGLOBAL GlobalMemReAlloc(HGLOBAL block, std::size_t bytes, unsigned flags);
void GlobalMemFree(HGLOBAL block);
// The block whose memory starts at `data`.
HGLOBAL GlobalMemHandle(const void* data);

// Test seam: allocations and reallocations above `bytes` fail from now on
// (SIZE_MAX restores normal behaviour).
void SetGlobalMemLimitForTesting(std::size_t bytes);

class TMemoryBlock : public TObject {
public:
    TMemoryBlock(int32_t bytes, int mode, bool owns);
    TMemoryBlock(HGLOBAL handle, bool owns);
    ~TMemoryBlock() override;
    TMemoryBlock(const TMemoryBlock&) = delete;
    TMemoryBlock& operator=(const TMemoryBlock&) = delete;

    void Alloc(int32_t bytes, int mode, bool owns);
    void Release();
    void Assign(const TMemoryBlock& other);
    void Swap(TMemoryBlock& other);
    int32_t CopyOut(int32_t pos, void* dst, int32_t len) const;
    int32_t CopyIn(int32_t pos, const void* src, int32_t len);
    // Resizes the block and returns its new size.  When the memory is not there the block
    // keeps its old memory, size and mode, and 0 is returned.
    int32_t ReAlloc(int32_t bytes, int mode);

    void* GetData() const { return data; }
    int32_t GetSize() const { return size; }
    int GetMode() const { return mode; }
    bool Owns() const { return owns; }
    void SetOwns(bool value) { owns = value; }
    HGLOBAL Handle() const { return data ? GlobalMemHandle(data) : nullptr; }

private:
    void* data = nullptr;
    int32_t mode = 0;
    int32_t size = 0;
    bool owns = false;
};

}  // namespace kep
