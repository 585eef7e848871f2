#include "engine/storage/low_files.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "engine/storage/engine_hooks.h"
#include "engine/storage/scrambler.h"
#include "engine/storage/text_helpers.h"
#include "platform/fs/fault_injection.h"
#include "platform/fs/regular_file.h"
#include "platform/fs/replace_file.h"

namespace vortelle {

namespace pfs = platform::fs;

bool IsPipeOrDevice(const std::filesystem::path& path) {
    std::error_code ec;
    const std::filesystem::file_type type = std::filesystem::status(path, ec).type();
    return type == std::filesystem::file_type::fifo || type == std::filesystem::file_type::socket ||
           type == std::filesystem::file_type::character ||
           type == std::filesystem::file_type::block;
}

uint16_t LowFileError = 0;
uint32_t LowAttrError = 0;
int16_t LowFreeHandles = LowMaxHandles - kLowHandlesKeptBack;
uint8_t PlainFileMode = kModeReadShared;

namespace {

constexpr uint16_t kReadError = 2;
constexpr uint16_t kWriteError = 3;
constexpr uint16_t kAttrReadError = 65535;
constexpr uint16_t kWriteIfChangedMax = 1024;
constexpr std::size_t kCopyBlock = 32767;

// The file that got or used its handle most recently; its next is the oldest.
LowFile* ringHead = nullptr;

pfs::Access accessOf(uint8_t mode) {
    switch (mode & 3) {
        case 0:
            return pfs::Access::Read;
        case 1:
            return pfs::Access::Write;
        default:
            return pfs::Access::ReadWrite;
    }
}

pfs::Share shareOf(uint8_t mode) {
    switch (mode & 0x70) {
        case 0x00:  // exclusive
        case 0x10:
            return pfs::Share{false, false};
        case 0x20:
            return pfs::Share{true, false};
        case 0x30:
            return pfs::Share{false, true};
        default:
            return pfs::Share{true, true};
    }
}

// Tests stop after a write that reached the file.
void noteWritten(LowFile& file) {
    if (StorageHooks.LowWrittenHook != nullptr) StorageHooks.LowWrittenHook(file);
}

bool pinned(const LowFile& file) {
    return file.headerLockDepth > 0 || file.handle.lockedRangeCount() > 0 || file.mapHolds > 0;
}

void ringInsertNewest(LowFile* file) {
    if (ringHead == nullptr) {
        file->next = file->previous = file;
    } else {
        LowFile* oldest = ringHead->next;
        file->previous = ringHead;
        file->next = oldest;
        ringHead->next = file;
        oldest->previous = file;
    }
    ringHead = file;
}

void ringRemove(LowFile* file) {
    if (file->next == nullptr) return;
    if (file->next == file) {
        ringHead = nullptr;
    } else {
        file->previous->next = file->next;
        file->next->previous = file->previous;
        if (ringHead == file) ringHead = file->previous;
    }
    file->next = file->previous = nullptr;
}

// How many files hold a handle of the pool.
int ringSize() {
    int n = 0;
    if (ringHead == nullptr) return n;
    for (LowFile* file = ringHead->next;; file = file->next) {
        ++n;
        if (file == ringHead) return n;
    }
}

// The least recently used file that may give up its handle.
LowFile* oldestEvictable() {
    if (ringHead == nullptr) return nullptr;
    for (LowFile* file = ringHead->next;; file = file->next) {
        if (!pinned(*file)) return file;
        if (file == ringHead) return nullptr;
    }
}

// ---- Block cache ----------------------------------------------------------------------
//
// Two segments, each in its own order of use: the kept blocks (those read for the inner
// pages of index trees, which every descent passes through) and the rest (leaves, records
// and everything else).  The rest never evict a kept block, so a stream of leaves and
// records never pushes the inner pages out; they may use the room the kept segment leaves
// unused, which the kept blocks take back as they come (see freeBlockFor).  A block
// already held that is read for an inner page moves to the kept segment.  Blocks are found
// through a hash of file and offset.

constexpr int kCacheSlots = kLowCacheBlocks + kLowCacheKeptBlocks;
constexpr std::size_t kCacheBuckets = 256;  // a power of two, at least twice the slots
static_assert((kCacheBuckets & (kCacheBuckets - 1)) == 0 && kCacheBuckets >= 2 * kCacheSlots);

// A block's place in `cacheBlocks` plus 1; 0 links nothing.  Everything below starts as
// zeros, before any constructor runs.
using BlockLink = uint16_t;

struct CachedBlock {
    LowFile* file = nullptr;  // nil: free
    uint64_t first = 0;       // offset of the block's first byte
    uint32_t valid = 0;       // bytes of the file from `first` on held here
    BlockLink chain = 0;      // the next block of the same bucket, or the next free one
    BlockLink newer = 0;      // neighbours in the segment's order of use
    BlockLink older = 0;
    uint8_t kept = 0;  // the segment
    std::array<uint8_t, kLowCacheBlock> data{};
};

struct CacheSegment {
    BlockLink newest = 0;
    BlockLink oldest = 0;
    int count = 0;
};

std::array<CachedBlock, kCacheSlots> cacheBlocks;
std::array<BlockLink, kCacheBuckets> cacheBuckets{};
std::array<CacheSegment, 2> cacheSegments{};
BlockLink freeBlocks = 0;  // blocks given back, chained
int blocksNeverUsed = 0;   // cacheBlocks[blocksNeverUsed ..] were never handed out

CachedBlock& blockAt(BlockLink link) {
    return cacheBlocks[link - 1u];
}

BlockLink linkOf(const CachedBlock& block) {
    return static_cast<BlockLink>(&block - cacheBlocks.data() + 1);
}

BlockLink& bucketOf(const LowFile* file, uint64_t first) {
    uint64_t h =
        static_cast<uint64_t>(reinterpret_cast<uintptr_t>(file) >> 4) * 0x9E3779B97F4A7C15ull ^
        (first / kLowCacheBlock) * 0xC2B2AE3D27D4EB4Full;
    h ^= h >> 29;
    return cacheBuckets[h & (kCacheBuckets - 1)];
}

CachedBlock* findBlock(const LowFile& file, uint64_t first) {
    if (file.cachedBlocks == 0) return nullptr;
    for (BlockLink at = bucketOf(&file, first); at != 0;) {
        CachedBlock& block = blockAt(at);
        if (block.file == &file && block.first == first) return &block;
        at = block.chain;
    }
    return nullptr;
}

void unlinkUse(CachedBlock& block) {
    CacheSegment& segment = cacheSegments[block.kept];
    (block.newer != 0 ? blockAt(block.newer).older : segment.newest) = block.older;
    (block.older != 0 ? blockAt(block.older).newer : segment.oldest) = block.newer;
    block.newer = block.older = 0;
    --segment.count;
}

void linkNewest(CachedBlock& block, uint8_t kept) {
    CacheSegment& segment = cacheSegments[kept];
    block.kept = kept;
    block.newer = 0;
    block.older = segment.newest;
    (segment.newest != 0 ? blockAt(segment.newest).newer : segment.oldest) = linkOf(block);
    segment.newest = linkOf(block);
    ++segment.count;
}

// Takes a held block out of the cache.
void dropBlock(CachedBlock& block) {
    for (BlockLink* at = &bucketOf(block.file, block.first); *at != 0; at = &blockAt(*at).chain) {
        if (*at == linkOf(block)) {
            *at = block.chain;
            break;
        }
    }
    unlinkUse(block);
    --block.file->cachedBlocks;
    block.file = nullptr;
    block.chain = freeBlocks;
    freeBlocks = linkOf(block);
}

// A free block for the segment.  The rest may use the room the kept blocks leave unused
// (a table scan with no index in use gets the whole cache), and the kept blocks take it
// back: a full cache gives up the least recently used of the rest, unless a kept block is
// wanted and the kept segment is full itself.
CachedBlock& freeBlockFor(uint8_t kept) {
    const CacheSegment& keptBlocks = cacheSegments[1];
    if (kept != 0 && keptBlocks.count >= kLowCacheKeptBlocks) {
        dropBlock(blockAt(keptBlocks.oldest));
    } else if (cacheSegments[0].count + keptBlocks.count >= kCacheSlots) {
        dropBlock(blockAt(cacheSegments[0].oldest));
    }
    if (freeBlocks != 0) {
        CachedBlock& block = blockAt(freeBlocks);
        freeBlocks = block.chain;
        return block;
    }
    return cacheBlocks[static_cast<std::size_t>(blocksNeverUsed++)];
}

// Whether nobody else can write the file now: no other opener may write it while this
// handle is open (a write-only handle takes no part in the share modes), or it is the user
// file of a shared table, which stations write only while they hold its header lock, and
// this station holds it, or a lock of this station keeps the other writers out now.  A
// test's injected faults must reach the system calls.
bool cacheable(const LowFile& file) {
    return file.open != 0 && file.mapState != 1 && (file.mode & 3) != 1 &&
           (!shareOf(file.mode).write || file.headerLockDepth > 0 || file.othersKeptOut != 0) &&
           !pfs::faultsPending();
}

void forgetBlocks(LowFile& file) {
    if (file.mapState != 1) file.knownSize = -1;
    for (int i = 0; file.cachedBlocks > 0 && i < blocksNeverUsed; ++i) {
        if (cacheBlocks[static_cast<std::size_t>(i)].file == &file) {
            dropBlock(cacheBlocks[static_cast<std::size_t>(i)]);
        }
    }
}

// A free block, filled with the file's bytes from `first` on, joins the cache.
void holdBlock(LowFile& file, uint64_t first, CachedBlock& block, std::size_t valid,
               uint8_t kept) {
    block.file = &file;
    block.first = first;
    block.valid = static_cast<uint32_t>(valid);
    BlockLink& bucket = bucketOf(&file, first);
    block.chain = bucket;
    bucket = linkOf(block);
    linkNewest(block, kept);
    ++file.cachedBlocks;
}

CachedBlock* cachedBlock(LowFile& file, uint64_t first, LowCacheUse use = LowCacheUse::Other) {
    const uint8_t kept = use == LowCacheUse::IndexInner ? 1 : 0;
    if (CachedBlock* block = findBlock(file, first)) {
        if (block->kept < kept && cacheSegments[1].count >= kLowCacheKeptBlocks) {
            dropBlock(blockAt(cacheSegments[1].oldest));
        }
        unlinkUse(*block);
        linkNewest(*block, std::max(block->kept, kept));
        return block;
    }
    // Where the size is known, nothing is asked for past the end (a short read asks again).
    std::size_t wanted = kLowCacheBlock;
    if (file.knownSize >= 0) {
        const uint64_t size = static_cast<uint64_t>(file.knownSize);
        wanted =
            size <= first ? 0 : static_cast<std::size_t>(std::min<uint64_t>(wanted, size - first));
    }
    CachedBlock& block = freeBlockFor(kept);
    std::size_t done = 0;
    if (wanted > 0 && file.handle.readOnce(first, block.data.data(), wanted, done) != 0) {
        block.chain = freeBlocks;
        freeBlocks = linkOf(block);
        return nullptr;
    }
    // A short read that got bytes (or starts at 0) ends at the end of the file, which nobody
    // else can move now.
    if (done < wanted && (done > 0 || first == 0) && file.knownSize < 0) {
        file.knownSize = static_cast<int64_t>(first + done);
    }
    holdBlock(file, first, block, done, kept);
    return &block;
}

// Fills the buffer from cached blocks, loading the missing ones; false when the bytes are
// not all there (the plain read then reports what is wrong).
bool readCached(LowFile& file, uint64_t pos, uint16_t count, uint8_t* buffer, LowCacheUse use) {
    const uint64_t end = pos + count;
    for (uint64_t at = pos; at < end;) {
        const uint64_t first = at - at % kLowCacheBlock;
        const CachedBlock* block = cachedBlock(file, first, use);
        if (block == nullptr) return false;
        const uint64_t offset = at - first;
        const uint64_t n = std::min<uint64_t>(end - at, kLowCacheBlock - offset);
        if (offset + n > block->valid) return false;
        std::memcpy(buffer + (at - pos), block->data.data() + offset, n);
        at += n;
    }
    return true;
}

// A read of several blocks (a walk's read-ahead).  The blocks of a file that fits into the
// cache whole are kept: all held, the bytes come from them; else the whole blocks the read
// touches are read from the file at once and held.  A larger file is read past the cache,
// so that a walk through it does not push everything else out.  False when the plain read
// must do it (and report what is wrong).
std::vector<uint8_t> spanBytes;

bool readSpanCached(LowFile& file, uint64_t pos, uint16_t count, uint8_t* buffer) {
    const int64_t size = LowFileSize(file);
    if (LowFileError != 0 || size > int64_t{kCacheSlots} * kLowCacheBlock ||
        pos + count > static_cast<uint64_t>(size)) {
        return false;
    }
    const uint64_t from = pos - pos % kLowCacheBlock;
    const uint64_t to = std::min<uint64_t>(static_cast<uint64_t>(size),
                                           (pos + count + kLowCacheBlock - 1) / kLowCacheBlock *
                                               kLowCacheBlock);
    bool held = true;
    for (uint64_t first = from; held && first < to; first += kLowCacheBlock) {
        const CachedBlock* block = findBlock(file, first);
        held = block != nullptr && block->valid >= std::min<uint64_t>(kLowCacheBlock, to - first);
    }
    if (held) return readCached(file, pos, count, buffer, LowCacheUse::Other);
    spanBytes.resize(static_cast<std::size_t>(to - from));
    std::size_t done = 0;
    if (file.handle.read(from, spanBytes.data(), spanBytes.size(), done) != 0 ||
        done != spanBytes.size()) {
        return false;
    }
    for (uint64_t first = from; first < to; first += kLowCacheBlock) {
        const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(kLowCacheBlock, to - first));
        if (CachedBlock* block = findBlock(file, first)) {
            // A held block already has the file's bytes; a short one grows.
            std::memcpy(block->data.data(), spanBytes.data() + (first - from), n);
            block->valid = std::max(block->valid, static_cast<uint32_t>(n));
            unlinkUse(*block);
            linkNewest(*block, block->kept);
            continue;
        }
        CachedBlock& block = freeBlockFor(0);
        std::memcpy(block.data.data(), spanBytes.data() + (first - from), n);
        holdBlock(file, first, block, n, 0);
    }
    std::memcpy(buffer, spanBytes.data() + (pos - from), count);
    return true;
}

// Bytes just written to the file go into the blocks that hold their place.
void writeCached(LowFile& file, uint64_t pos, uint16_t count, const uint8_t* bytes) {
    const uint64_t end = pos + count;
    if (file.knownSize >= 0 && end > static_cast<uint64_t>(file.knownSize)) {
        file.knownSize = static_cast<int64_t>(end);
    }
    for (uint64_t first = pos - pos % kLowCacheBlock; file.cachedBlocks > 0 && first < end;
         first += kLowCacheBlock) {
        CachedBlock* block = findBlock(file, first);
        if (block == nullptr) continue;
        const uint64_t from = std::max(pos, first);
        const uint64_t to = std::min<uint64_t>(end, first + kLowCacheBlock);
        std::memcpy(block->data.data() + (from - first), bytes + (from - pos), to - from);
        // The block grows only where the bytes follow on from what it holds.
        if (from <= first + block->valid) {
            block->valid = std::max(block->valid, static_cast<uint32_t>(to - first));
        }
    }
}

void truncateCached(LowFile& file, uint64_t pos) {
    file.knownSize = static_cast<int64_t>(pos);
    for (int i = 0; file.cachedBlocks > 0 && i < blocksNeverUsed; ++i) {
        CachedBlock& block = cacheBlocks[static_cast<std::size_t>(i)];
        if (block.file != &file || block.first + block.valid <= pos) continue;
        block.valid = pos > block.first ? static_cast<uint32_t>(pos - block.first) : 0;
    }
}

// Bytes that other stations may write even while this station's lock keeps them out of
// the rest of the file are read afresh: the blocks holding them go, and the read loads
// them anew.  The others write no further and cannot move the file's end meanwhile.
void forgetIfOthersMayWrite(LowFile& file, int64_t pos, uint16_t count) {
    const int64_t at = file.othersMayWriteAt;
    const int64_t end = at + file.othersMayWriteCount;
    if (file.othersKeptOut == 0 || file.othersMayWriteCount == 0 || pos >= end ||
        at >= pos + count) {
        return;
    }
    for (uint64_t first = static_cast<uint64_t>(at) - static_cast<uint64_t>(at) % kLowCacheBlock;
         first < static_cast<uint64_t>(end); first += kLowCacheBlock) {
        if (CachedBlock* block = findBlock(file, first)) dropBlock(*block);
    }
}

// ---- Mapped files ----------------------------------------------------------------------
//
// A file opened with kModeMapped whose sharing keeps other writers out, on a local drive,
// is mapped at its first read; its size is then `knownSize`, which this station alone moves
// (its writes and cuts).  The mapping reaches well past the end, so that appends seldom
// need a new one; bytes past the end are never touched.  Another program that ignores the
// sharing may still cut the file short (truncate, an older copy written over it): an access
// past its new end then finds zeros (see mappingLost), the mapping goes, and the access is
// done again through the system's calls, which report the missing bytes as the engine's
// read error.  While a test's faults wait, every read and write goes to the system's calls,
// which honour them, and the bookkeeping of size and gaps goes on.

constexpr uint64_t kMapLeast = uint64_t{64} << 20;
constexpr uint64_t kMapStep = uint64_t{1} << 20;

bool mapWanted(const LowFile& file) {
    return (file.mode & kModeMapped) != 0 && (file.mode & 3) != 1 && !shareOf(file.mode).write;
}

void unmapFile(LowFile& file) {
    if (file.mapHolds > 0 && file.handle.mapped() != nullptr) {
        // Read in place meanwhile: it ends with the last hold.
        uint8_t* view = nullptr;
        std::size_t length = 0;
        file.handle.detachMapping(view, length);
        file.retired.emplace_back(view, length);
    } else {
        file.handle.unmap();
    }
    if (file.mapState == 1) {
        file.knownSize = -1;
        ++file.mapGeneration;
    }
    file.mapState = 0;
    file.gaps.clear();
    file.witnessPos = -1;
}

// Maps the file, or maps it anew when it outgrew its mapping; false when it is not mapped.
bool mapFile(LowFile& file) {
    if (file.mapState == 2 || file.open == 0) return false;
    if (file.mapState == 0) {
        if (!mapWanted(file)) {
            file.mapState = 2;
            return false;
        }
        if (pfs::faultsPending()) return false;  // tried again at a later read
        if (file.remote < 0) file.remote = pfs::isRemote(file.path) ? 1 : 0;
        uint64_t size = 0;
        if (file.remote != 0 || file.handle.size(size) != 0) {
            file.mapState = 2;
            return false;
        }
        forgetBlocks(file);
        file.knownSize = static_cast<int64_t>(size);
        file.gaps.clear();
        file.mapStores = (file.mode & 3) != 0 && file.handle.storesNeedNoRoom(size) ? 1 : 0;
    }
    const uint64_t wanted =
        (std::max(kMapLeast, 2 * static_cast<uint64_t>(file.knownSize)) + kMapStep - 1) /
        kMapStep * kMapStep;
    if (file.handle.map(static_cast<std::size_t>(wanted)) == nullptr) {
        unmapFile(file);
        file.mapState = 2;
        return false;
    }
    file.mapState = 1;
    ++file.mapGeneration;
    return true;
}

// The mapped bytes [pos, pos + count) when they lie inside the file and no test's fault
// waits; nil when they must go through the system's calls.
uint8_t* mappedAt(LowFile& file, int64_t pos, std::size_t count) {
    if (file.mapState != 1 || pos < 0 || pfs::faultsPending()) return nullptr;
    const uint64_t end = static_cast<uint64_t>(pos) + count;
    if (end > static_cast<uint64_t>(file.knownSize)) return nullptr;
    // A larger mapping moves the bytes: not while they are read in place.
    if (end > file.handle.mappedLength() && (file.mapHolds > 0 || !mapFile(file))) return nullptr;
    return file.handle.mapped() + pos;
}

// Whether another program cut the file short under its mapping, so that an access through
// it found zeros in place of the file's bytes (platform/fs puts them there instead of ending
// the process).  The mapping then goes; the file is mapped again, with its size now, at its
// next read, and until then its bytes come through the system's calls, which tell what is
// missing.
bool mappingLost(LowFile& file) {
    if (!file.handle.mappingLost()) return false;
    unmapFile(file);
    ++file.mapFaults;
    return true;
}

// The mapped byte at pos: 1 when it is `value` (with value 0: when it is not zero), 0 when it
// is not, -1 when the mapping cannot tell (not mapped, or lost at this access).
int mappedByteIs(LowFile& file, int64_t pos, uint8_t value) {
    const uint8_t* at = mappedAt(file, pos, 1);
    if (at == nullptr) return -1;
    const uint8_t byte = *static_cast<const volatile uint8_t*>(at);
    if (mappingLost(file)) return -1;
    return (value == 0 ? byte != 0 : byte == value) ? 1 : 0;
}

// The file holds its first `end` bytes, as the system just told: its last byte before `end`
// that is not zero becomes the witness, when the mapping shows one within a reach.
void learnWitness(LowFile& file, int64_t end) {
    constexpr int64_t kWitnessReach = 65536;
    file.witnessPos = -1;
    const int64_t from = std::max<int64_t>(0, end - kWitnessReach);
    const auto* at = static_cast<const volatile uint8_t*>(
        mappedAt(file, from, static_cast<std::size_t>(end - from)));
    if (at == nullptr) return;
    int64_t pos = end - 1;
    while (pos >= from && at[pos - from] == 0) --pos;
    if (mappingLost(file) || pos < from) return;
    file.witnessPos = pos;
    file.witnessEnd = end;
    file.witnessValue = at[pos - from];
}

// The witness after a write of the mapped file that reached it: it moves to the write's last
// byte that is not zero, or its zeros grow; it goes when the write put a zero in its place or
// left a gap behind it.
void noteWitness(LowFile& file, int64_t pos, std::size_t count, const uint8_t* bytes) {
    if (file.witnessPos < 0) return;
    const int64_t end = pos + static_cast<int64_t>(count);
    if (end <= file.witnessPos) return;
    if (file.mapState != 1 || pos > file.witnessEnd) {
        file.witnessPos = -1;
        return;
    }
    std::size_t k = count;
    while (k > 0 && bytes[k - 1] == 0) --k;
    if (k > 0 && pos + static_cast<int64_t>(k) - 1 >= file.witnessPos) {
        file.witnessPos = pos + static_cast<int64_t>(k) - 1;
        file.witnessValue = bytes[k - 1];
    } else if (pos <= file.witnessPos) {
        file.witnessPos = -1;
        return;
    }
    file.witnessEnd = std::max(file.witnessEnd, end);
}

bool overlapsGap(const LowFile& file, int64_t pos, std::size_t count) {
    const int64_t end = pos + static_cast<int64_t>(count);
    for (const auto& [from, to] : file.gaps) {
        if (pos < to && from < end) return true;
    }
    return false;
}

// Bookkeeping after a write of the mapped file that went to the file: the size, and the
// gap a write beginning past the end leaves.
void noteMappedWrite(LowFile& file, int64_t pos, std::size_t count) {
    const int64_t end = pos + static_cast<int64_t>(count);
    if (!file.gaps.empty()) {
        std::vector<std::pair<int64_t, int64_t>> left;
        for (const auto& [from, to] : file.gaps) {
            if (end <= from || to <= pos) {
                left.emplace_back(from, to);
                continue;
            }
            if (from < pos) left.emplace_back(from, pos);
            if (end < to) left.emplace_back(end, to);
        }
        file.gaps = std::move(left);
    }
    if (pos > file.knownSize) file.gaps.emplace_back(file.knownSize, pos);
    file.knownSize = std::max(file.knownSize, end);
}

// The index of the first byte in which a and b differ, n when none does.
std::size_t firstDifference(const uint8_t* a, const uint8_t* b, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y) break;
    }
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

// Puts the bytes into the mapped file when every byte that differs from the file lies in
// one aligned 8-byte word inside it: one store changes them all at once, so that a process
// that dies leaves the word as it was or as written, as it leaves a write's page.  True
// when the file holds the bytes now.
bool storeMapped(LowFile& file, int64_t pos, std::size_t count, const uint8_t* bytes) {
    if (file.mapStores == 0 || count == 0) return false;
    uint8_t* at = mappedAt(file, pos, count);
    if (at == nullptr) return false;
    const std::size_t first = firstDifference(at, bytes, count);
    if (first == count) return true;
    const uint64_t word = (static_cast<uint64_t>(pos) + first) & ~uint64_t{7};
    const uint64_t wordEnd = word + 8;
    const uint64_t end = static_cast<uint64_t>(pos) + count;
    if (wordEnd > static_cast<uint64_t>(file.knownSize) || overlapsGap(file, pos, count)) {
        return false;
    }
    if (wordEnd < end) {
        const std::size_t rest = static_cast<std::size_t>(wordEnd - static_cast<uint64_t>(pos));
        if (std::memcmp(at + rest, bytes + rest, count - rest) != 0) return false;
    }
    uint8_t* target = file.handle.mapped() + word;
    uint64_t value = 0;
    std::memcpy(&value, target, 8);
    auto* merged = reinterpret_cast<uint8_t*>(&value);
    const uint64_t from = static_cast<uint64_t>(pos) + first;
    const uint64_t to = std::min(end, wordEnd);
    std::memcpy(merged + (from - word), bytes + (from - static_cast<uint64_t>(pos)), to - from);
    __atomic_store_n(reinterpret_cast<uint64_t*>(target), value, __ATOMIC_RELAXED);
    return !mappingLost(file);
}

void closeHandle(LowFile* file) {
    unmapFile(*file);
    forgetBlocks(*file);
    file->handle.close();
    file->open = 0;
    ringRemove(file);
}

pfs::Links linksOf(const LowFile& file) {
    return file.sideFile != 0 ? pfs::Links::Refuse : pfs::Links::Follow;
}

// Opens the handle of a file that has none: clears its read-only attribute first (a
// failure counts only for read-and-write modes), then opens the existing file.
void LowOpenHandle(LowFile& file) {
    LowFileError = 0;
    if (file.path.empty()) {
        LowFileError = pfs::kErrorInvalidName;
        return;
    }
    // A named pipe, socket or device under the name is no file of ours: the open of a pipe
    // for reading would wait for a writer that may never come.
    if (IsPipeOrDevice(file.path)) {
        LowFileError = pfs::kErrorNotSupported;
        file.open = 0;
        return;
    }
    uint32_t attributes = 0;
    const bool readOnly = pfs::getAttributes(file.path, attributes) == 0 && (attributes & pfs::kAttrReadOnly) != 0;
    if ((file.mode & 2) == 2) {
        LowSetReadOnly(file, 0);
        if (LowFileError != 0) return;
    } else {
        LowSetReadOnly(file, 0);
        LowFileError = 0;
    }
    LowFileError = static_cast<uint16_t>(file.handle.open(file.path, accessOf(file.mode), shareOf(file.mode),
                                                          pfs::Disposition::OpenExisting, linksOf(file)));
    file.open = LowFileError == 0 ? 1 : 0;
    if (file.open == 0 && readOnly) {
        // A file that is not opened keeps its read-only attribute.
        const uint16_t error = LowFileError;
        LowSetReadOnly(file, 1);
        LowFileError = error;
    }
}

uint32_t createEmpty(const LowFile& file) {
    if (file.path.empty()) return pfs::kErrorInvalidName;
    pfs::File created;
    return created.open(file.path, pfs::Access::ReadWrite, pfs::Share{true, true},
                        pfs::Disposition::CreateAlways, linksOf(file));
}

void registerOpened(LowFile& file) {
    if (file.open == 0) return;
    --LowFreeHandles;
    ringInsertNewest(&file);
    file.registered = 1;
}

void forget(LowFile& file, std::string_view name, uint8_t mode) {
    if (file.registered != 0 || file.open != 0) LowClose(file);
    file.headerLockDepth = 0;
    file.othersKeptOut = 0;
    file.remote = -1;
    file.name.assign(name);
    file.path = OemNameToPath(name);
    file.mode = mode;
    file.sideFile = 0;
}

void create(LowFile& file) {
    uint32_t error = createEmpty(file);
    if (error == pfs::kErrorTooManyOpenFiles && LowFreeHandles > 0) {
        LowFreeHandles = 0;
        LowReleaseHandles(6);
        error = createEmpty(file);
        LowFreeHandles = 0;
    }
    LowFileError = static_cast<uint16_t>(error);
    if (error != 0) return;
    LowOpenHandle(file);
    registerOpened(file);
}

}  // namespace

LowFile::~LowFile() {
    mapHolds = 0;
    if (open != 0) {
        closeHandle(this);
        ++LowFreeHandles;
    }
    for (const auto& [view, length] : retired) pfs::unmapView(view, length);
}

bool LowEnsureOpen(LowFile& file) {
    if (file.open != 0) {
        ringRemove(&file);
        ringInsertNewest(&file);
        LowFileError = 0;
        return true;
    }
    for (;;) {
        if (LowFreeHandles <= 0) {
            LowFile* oldest = oldestEvictable();
            if (oldest == nullptr) {
                // Every handle is held by a locked file.  Below the pool's own limit the
                // count only remembers a shortage of the system's, which may be over (the
                // host gave its handles back): the system is asked, and its refusal is the
                // error.
                if (ringSize() >= LowMaxHandles - kLowHandlesKeptBack) {
                    LowFileError = pfs::kErrorTooManyOpenFiles;
                    return false;
                }
                LowOpenHandle(file);
                if (file.open == 0) return false;
                --LowFreeHandles;
                ringInsertNewest(&file);
                return true;
            }
            closeHandle(oldest);
            LowOpenHandle(file);
            if (file.open != 0) ringInsertNewest(&file);
            return file.open != 0;
        }
        --LowFreeHandles;
        LowOpenHandle(file);
        if (file.open != 0) {
            ringInsertNewest(&file);
            return true;
        }
        if (LowFileError == pfs::kErrorTooManyOpenFiles) {
            LowFreeHandles = 0;
            continue;
        }
        ++LowFreeHandles;
        return false;
    }
}

void LowReleaseHandles(uint16_t n) {
    LowFileError = 0;
    while (ringHead != nullptr && LowFreeHandles < static_cast<int32_t>(n)) {
        LowFile* oldest = oldestEvictable();
        if (oldest == nullptr) break;
        closeHandle(oldest);
        ++LowFreeHandles;
    }
}

void LowOpen(LowFile& file, std::string_view name, uint8_t mode) {
    LowReleaseHandles(1);
    forget(file, name, mode);
    LowOpenHandle(file);
    if (file.open == 0 && LowFileError == pfs::kErrorTooManyOpenFiles && LowFreeHandles >= 1) {
        // The system's own limit is lower than the pool's.
        LowFreeHandles = 0;
        LowReleaseHandles(6);
        LowOpenHandle(file);
        LowFreeHandles = 0;
    }
    registerOpened(file);
}

void LowCreate(LowFile& file, std::string_view name, uint8_t mode) {
    LowReleaseHandles(1);
    forget(file, name, mode);
    create(file);
}

void LowCreateSideFile(LowFile& file, std::string_view name, uint8_t mode) {
    LowReleaseHandles(1);
    forget(file, name, mode);
    file.sideFile = 1;
    LowRemoveLinkAt(file.path);
    create(file);
}

void LowRemoveLinkAt(const std::filesystem::path& path) {
    std::error_code ec;
    if (!path.empty() && std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec)))
        std::filesystem::remove(path, ec);
}

void LowClose(LowFile& file, bool setReadOnly) {
    file.registered = 0;
    file.othersKeptOut = 0;
    if (file.open != 0) {
        closeHandle(&file);
        ++LowFreeHandles;
    }
    LowFileError = 0;
    if (setReadOnly && !file.path.empty()) {
        uint32_t attributes = 0;
        if (pfs::getAttributes(file.path, attributes) == 0) {
            pfs::setAttributes(file.path, attributes | pfs::kAttrReadOnly);
        }
    }
}

void LowErase(LowFile& file) {
    LowClose(file);
    LowSetReadOnly(file, 0);
    LowFileError = file.path.empty() ? static_cast<uint16_t>(pfs::kErrorInvalidName)
                                     : static_cast<uint16_t>(pfs::deleteFile(file.path));
}

void LowRead(LowFile& file, int64_t pos, uint16_t count, uint32_t key, void* buffer,
             LowCacheUse use) {
    if (!LowEnsureOpen(file)) return;
    if (file.mapState == 0) mapFile(file);
    if (const uint8_t* at = mappedAt(file, pos, count)) {
        std::memcpy(buffer, at, count);
        if (!mappingLost(file)) {
            if (key != 0) UnscrambleBlock(static_cast<uint8_t*>(buffer), count, key);
            LowFileError = 0;
            return;
        }
    }
    forgetIfOthersMayWrite(file, pos, count);
    if (pos >= 0 && cacheable(file) &&
        (count <= kLowCacheBlock
             ? readCached(file, static_cast<uint64_t>(pos), count, static_cast<uint8_t*>(buffer),
                          use)
             : readSpanCached(file, static_cast<uint64_t>(pos), count,
                              static_cast<uint8_t*>(buffer)))) {
        if (key != 0) UnscrambleBlock(static_cast<uint8_t*>(buffer), count, key);
        LowFileError = 0;
        return;
    }
    std::size_t done = 0;
    const uint32_t error = pos < 0
                               ? pfs::kErrorInvalidParameter
                               : file.handle.read(static_cast<uint64_t>(pos), buffer, count, done);
    if (error != 0 || done != count) {
        LowClose(file);
        LowFileError = kReadError;
        return;
    }
    if (key != 0) UnscrambleBlock(static_cast<uint8_t*>(buffer), count, key);
    LowFileError = 0;
}

void LowWrite(LowFile& file, int64_t pos, uint16_t count, uint32_t key, const void* buffer) {
    if (!LowEnsureOpen(file)) return;
    uint32_t error = pfs::kErrorInvalidParameter;
    if (pos >= 0) {
        const auto* bytes = static_cast<const uint8_t*>(buffer);
        std::vector<uint8_t> copy;
        if (key != 0) {
            copy.assign(bytes, bytes + count);
            ScrambleBlock(copy.data(), count, key);
            bytes = copy.data();
        }
        if (file.mapState == 1 && storeMapped(file, pos, count, bytes)) {
            LowFileError = 0;
            noteWitness(file, pos, count, bytes);
            noteWritten(file);
            return;
        }
        // A store that found the mapping lost went nowhere, and the mapping is gone: the
        // write goes to the file.
        error = file.handle.write(static_cast<uint64_t>(pos), bytes, count);
        if (error == 0 && file.mapState == 1) {
            noteMappedWrite(file, pos, count);
            noteWitness(file, pos, count, bytes);
        } else if (error == 0) {
            writeCached(file, static_cast<uint64_t>(pos), count, bytes);
        }
    }
    if (error != 0) {
        LowClose(file);
        LowFileError = kWriteError;
        return;
    }
    LowFileError = 0;
    noteWritten(file);
}

void LowWriteIfChanged(LowFile& file, int64_t pos, uint16_t count, const void* buffer) {
    if (count > kWriteIfChangedMax) {
        LowFileError = kWriteError;
        return;
    }
    uint8_t stored[kWriteIfChangedMax];
    if (file.open != 0 && LowEnsureOpen(file)) {
        if (const uint8_t* at = mappedAt(file, pos, count)) {
            const bool same = std::memcmp(at, buffer, count) == 0;
            if (!mappingLost(file)) {
                if (same) {
                    LowFileError = 0;
                } else {
                    LowWrite(file, pos, count, 0, buffer);
                }
                return;
            }
        }
    }
    // Bytes the cache holds are bytes of the file: no need to ask for its size first.
    if (pos >= 0 && file.open != 0 && LowEnsureOpen(file) && cacheable(file)) {
        forgetIfOthersMayWrite(file, pos, count);
        if (readCached(file, static_cast<uint64_t>(pos), count, stored, LowCacheUse::Other)) {
            if (std::memcmp(stored, buffer, count) == 0) {
                LowFileError = 0;
                return;
            }
            LowWrite(file, pos, count, 0, buffer);
            return;
        }
    }
    const int64_t size = LowFileSize(file);
    if (pos >= 0 && pos + count <= size) {
        LowRead(file, pos, count, 0, stored);
        if (LowFileError != 0) return;
        if (std::memcmp(stored, buffer, count) == 0) return;
    }
    LowWrite(file, pos, count, 0, buffer);
}

int64_t LowFileSize(LowFile& file) {
    if (!LowEnsureOpen(file)) return 0;
    if (file.mapState == 1 && !pfs::faultsPending()) {
        LowFileError = 0;
        return file.knownSize;
    }
    const bool cached = cacheable(file);
    // A user file under its header lock is read whole at once anyway: its first block gives
    // the size too.
    if (cached && file.knownSize < 0 && file.headerLockDepth > 0) cachedBlock(file, 0);
    if (cached && file.knownSize >= 0) {
        LowFileError = 0;
        return file.knownSize;
    }
    uint64_t bytes = 0;
    LowFileError = static_cast<uint16_t>(file.handle.size(bytes));
    if (LowFileError != 0) return 0;
    if (cached) file.knownSize = static_cast<int64_t>(bytes);
    return static_cast<int64_t>(bytes);
}

int64_t LowSystemFileSize(LowFile& file) {
    if (!LowEnsureOpen(file)) return 0;
    uint64_t bytes = 0;
    LowFileError = static_cast<uint16_t>(file.handle.size(bytes));
    return LowFileError == 0 ? static_cast<int64_t>(bytes) : 0;
}

bool LowFileHolds(LowFile& file, int64_t reach, int64_t keep) {
    if (keep <= 0) return true;
    if (!LowEnsureOpen(file)) return false;
    // Where the mapped file ends at `keep` as the pool knows it, a write past it goes to the
    // system, which lengthens the file as it is now.
    if (file.mapState == 1 && file.knownSize == keep && !pfs::faultsPending()) {
        if (file.witnessPos >= 0 && file.witnessEnd == keep && reach <= file.witnessPos + 1 &&
            mappedByteIs(file, file.witnessPos, file.witnessValue) == 1) {
            return true;
        }
        if (mappedByteIs(file, keep - 1, 0) == 1) return true;
    }
    const int64_t bytes = LowSystemFileSize(file);
    if (LowFileError != 0) return false;
    if (bytes < file.knownSize) {
        // Cut under the pool: what it kept of the file (its mapping, its size) goes.
        if (file.mapState == 1) {
            unmapFile(file);
            ++file.mapFaults;
        } else {
            forgetBlocks(file);
        }
    }
    if (bytes < keep) return false;
    if (file.mapState == 1 && file.knownSize == keep) learnWitness(file, keep);
    return true;
}

void LowTruncate(LowFile& file, int64_t pos) {
    if (!LowEnsureOpen(file)) return;
    uint64_t bytes = 0;
    LowFileError = static_cast<uint16_t>(file.handle.size(bytes));
    if (LowFileError != 0 || pos < 0 || bytes <= static_cast<uint64_t>(pos)) return;
    LowFileError = static_cast<uint16_t>(file.handle.truncate(static_cast<uint64_t>(pos)));
    if (file.mapState == 1) {
        if (LowFileError != 0) {
            unmapFile(file);  // the size is no longer known
            return;
        }
        file.knownSize = pos;
        if (pos <= file.witnessPos) file.witnessPos = -1;
        file.witnessEnd = std::min(file.witnessEnd, pos);
        std::erase_if(file.gaps, [pos](const auto& gap) { return gap.first >= pos; });
        for (auto& gap : file.gaps) gap.second = std::min(gap.second, pos);
    } else if (LowFileError == 0) {
        truncateCached(file, static_cast<uint64_t>(pos));
    } else {
        forgetBlocks(file);
    }
}

void LowFlush(LowFile& file) {
    LowFileError = file.open != 0 ? static_cast<uint16_t>(file.handle.flush()) : 0;
}

uint16_t LowLockRange(LowFile& file, uint64_t offset, uint64_t length) {
    if (!LowEnsureOpen(file)) return LowFileError;
    return static_cast<uint16_t>(file.handle.lockRange(offset, length));
}

uint16_t LowUnlockRange(LowFile& file, uint64_t offset, uint64_t length) {
    if (file.open == 0) return pfs::kErrorInvalidHandle;
    return static_cast<uint16_t>(file.handle.unlockRange(offset, length));
}

void LowSetReadOnly(LowFile& file, uint16_t readOnly) {
    uint32_t attributes = 0;
    if (file.path.empty() || pfs::getAttributes(file.path, attributes) != 0) {
        LowAttrError = 0xFFFFFFFF;
        LowFileError = kAttrReadError;
        return;
    }
    LowAttrError = 0;
    LowFileError = 0;
    const uint32_t flag = readOnly != 0 ? pfs::kAttrReadOnly : 0;
    if ((attributes & pfs::kAttrReadOnly) == flag) return;
    if (pfs::setAttributes(file.path, (attributes & pfs::kAttrArchive) | flag) != 0) {
        LowFileError = pfs::kErrorAccessDenied;
    }
}

void LowGetAttr(LowFile& file, uint16_t& attributes) {
    uint32_t value = 0;
    const uint32_t error =
        file.path.empty() ? pfs::kErrorInvalidName : pfs::getAttributes(file.path, value);
    LowAttrError = error != 0 ? 0xFFFFFFFF : 0;
    LowFileError = static_cast<uint16_t>(error);
    attributes = static_cast<uint16_t>(value);
}

void LowSetAttr(LowFile& file, uint16_t attributes) {
    LowFileError = file.path.empty()
                       ? static_cast<uint16_t>(pfs::kErrorInvalidName)
                       : static_cast<uint16_t>(pfs::setAttributes(file.path, attributes));
}

void LowForgetCache(LowFile& file) {
    unmapFile(file);  // mapped again, with the file's size, at the next read
    forgetBlocks(file);
}

void LowKeepOthersOut(LowFile& file, bool on, int64_t pos, uint16_t count) {
    forgetBlocks(file);
    file.othersKeptOut = on ? 1 : 0;
    file.othersMayWriteAt = pos;
    file.othersMayWriteCount = on ? count : 0;
}

int LowCachedBlocks(const LowFile& file) {
    int n = 0;
    for (const CachedBlock& block : cacheBlocks) n += block.file == &file ? 1 : 0;
    return n;
}

bool LowMapped(const LowFile& file) {
    return file.mapState == 1 && file.handle.mapped() != nullptr;
}

const uint8_t* LowMappedBytes(LowFile& file, int64_t pos, uint32_t count) {
    if (file.mapState == 2 || !LowEnsureOpen(file)) return nullptr;
    if (file.mapState == 0) mapFile(file);
    const uint8_t* at = mappedAt(file, pos, count);
    if (at == nullptr || count == 0) return at;
    // Every page of the bytes is read once now, so that a file cut short shows here, before
    // the caller reads anything in place.
    constexpr uint32_t kPage = 4096;
    uint8_t sum = 0;
    for (uint32_t offset = 0; offset < count; offset += kPage) {
        sum ^= *static_cast<const volatile uint8_t*>(at + offset);
    }
    sum ^= *static_cast<const volatile uint8_t*>(at + count - 1);
    static_cast<void>(sum);
    return mappingLost(file) ? nullptr : at;
}

uint32_t LowMapFaults(LowFile& file) {
    mappingLost(file);
    return file.mapFaults;
}

void LowEndRetiredMappings(LowFile& file) {
    for (const auto& [view, length] : file.retired) pfs::unmapView(view, length);
    file.retired.clear();
}

int LowKeptBlocks(const LowFile& file) {
    int n = 0;
    for (const CachedBlock& block : cacheBlocks) n += block.file == &file && block.kept ? 1 : 0;
    return n;
}

std::filesystem::path AssignFileOem(std::string_view name) {
    return OemNameToPath(name);
}

namespace {

// Whether a file of this process's pool (a relation's table, index, memo, blob or log file)
// is the file at `path`.
bool heldByPool(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return false;
    for (LowFile* file = ringHead; file != nullptr;) {
        if (std::filesystem::equivalent(file->path, path, ec)) return true;
        file = file->previous;
        if (file == ringHead) break;
    }
    return false;
}

}  // namespace

uint32_t LowOpenPlain(pfs::File& file, const std::filesystem::path& path, uint8_t mode,
                      pfs::Disposition disposition) {
    if (path.empty()) return pfs::kErrorInvalidName;
    // A text, a copy or a loaded file is a file: the open of a pipe for reading waits for a
    // writer that may never come, and one written takes only what a reader drains.
    if (IsPipeOrDevice(path)) return pfs::kErrorNotSupported;
    // A plain file written (a text or memo written to a file, a copy) is never a file of an
    // open relation: its share mode lets other writers in, and a create would cut it.
    if ((mode & 3) != 0 && heldByPool(path)) return pfs::kErrorSharingViolation;
    return file.open(path, accessOf(mode), shareOf(mode), disposition);
}

uint32_t LowOutputRefused(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return 0;
    if (heldByPool(path)) return pfs::kErrorSharingViolation;
    // The share modes of other handles, of this process and of others: a relation that a
    // station holds for writing keeps its files.
    pfs::File probe;
    return probe.open(path, pfs::Access::Write, pfs::Share{true, false});
}

namespace {

// Why a whole plain file may not be saved under `path` (0 where it may).
uint32_t plainSaveRefused(const std::filesystem::path& path) {
    if (path.empty()) return pfs::kErrorInvalidName;
    if (!pfs::isRegularOrMissing(path)) return IsPipeOrDevice(path) ? pfs::kErrorNotSupported : pfs::kErrorAccessDenied;
    return LowOutputRefused(path);
}

}  // namespace

uint32_t LowSavePlain(const std::filesystem::path& path, std::string_view bytes) {
    if (const uint32_t refused = plainSaveRefused(path)) return refused;
    return pfs::replaceFile(path, bytes);
}

int16_t LowCopyFile(std::string_view source, std::string_view dest) {
    std::vector<uint8_t> buffer(kCopyBlock);
    pfs::File in;
    uint32_t error = LowOpenPlain(in, OemNameToPath(source), kModeReadShared);
    if (error != 0) return static_cast<int16_t>(error);
    uint16_t date = 0, time = 0;
    error = in.dosDateTime(date, time);
    if (error != 0) return static_cast<int16_t>(error);
    // A file copied onto itself (under another spelling of its name, or through a link)
    // would be cut to nothing before it is read: it already holds what it is to hold.
    std::error_code same;
    if (std::filesystem::equivalent(OemNameToPath(source), OemNameToPath(dest), same)) return 0;
    // The copy is whole before it takes the place of what stood under the name.
    const std::filesystem::path target = OemNameToPath(dest);
    error = plainSaveRefused(target);
    pfs::FileReplacement out;
    if (error == 0) error = out.begin(target);
    if (error != 0) return static_cast<int16_t>(error);
    uint64_t offset = 0;
    for (;;) {
        std::size_t done = 0;
        error = in.read(offset, buffer.data(), buffer.size(), done);
        if (error == 0 && done > 0) error = out.write(buffer.data(), done);
        offset += done;
        if (error != 0 || done < buffer.size()) break;
    }
    if (error == 0) error = out.commit();
    if (error != 0) return static_cast<int16_t>(error);
    pfs::File copy;
    error = copy.open(target, pfs::Access::Write, pfs::Share{true, true});
    if (error == 0) error = copy.setDosDateTime(date, time);
    return static_cast<int16_t>(error);
}

int16_t LowLoadSaveFile(std::string_view name, bool write, void* buffer, uint16_t size,
                        uint16_t* transferred) {
    LowReleaseHandles(1);
    if (transferred != nullptr) *transferred = 0;
    pfs::File file;
    const std::filesystem::path path = OemNameToPath(name);
    uint32_t error = 0;
    if (write) {
        error = LowSavePlain(path, std::string_view(static_cast<const char*>(buffer), size));
        if (error == 0 && transferred != nullptr) *transferred = size;
    } else {
        error = LowOpenPlain(file, path, kModeReadShared);
        std::size_t done = 0;
        if (error == 0) error = file.read(0, buffer, size, done);
        if (error == 0 && transferred != nullptr) *transferred = static_cast<uint16_t>(done);
    }
    return static_cast<int16_t>(error);
}

void InitLowFiles() {
    while (ringHead != nullptr) {
        LowFile* file = ringHead;
        closeHandle(file);
        file->registered = 0;
    }
    LowAttrError = 0;
    LowFileError = 0;
    LowFreeHandles = LowMaxHandles - kLowHandlesKeptBack;
    PlainFileMode = kModeReadShared;
}

}  // namespace vortelle
