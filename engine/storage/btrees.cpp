#include "engine/storage/btrees.h"

#include "engine/storage/byte_order.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace vortelle {

uint16_t BTreeError = 0;
uint8_t BTOutOfMemory = 0;
uint8_t BTWriteThrough = 1;

namespace {

// Open indexes, newest first.  Made before anything runs and kept to the last: relations
// a host left open are closed at the library's end, after the statics made on first use
// are gone.
std::vector<BTreeIndex*> openIndexList;

std::vector<BTreeIndex*>& openIndexes() {
    return openIndexList;
}

uint16_t get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// ---- Page layout ---------------------------------------------------------------------

class Page {
public:
    Page(uint8_t* data, uint16_t entrySize) : data_(data), entrySize_(entrySize) {}

    uint16_t leftmost() const { return get16(data_); }
    void setLeftmost(uint16_t page) { put16(data_, page); }
    uint16_t count() const { return get16(data_ + 2); }
    void setCount(uint16_t n) { put16(data_ + 2, n); }
    // Entry i, 1-based.
    uint8_t* entry(uint16_t i) const { return data_ + 4 + std::size_t{i - 1u} * entrySize_; }
    uint8_t* key(uint16_t i) const { return entry(i) + 2; }
    uint16_t child(uint16_t i) const { return get16(entry(i)); }

    // Opens a gap at position i by moving entries i..count one place up.
    void openGap(uint16_t i) {
        const uint16_t n = count();
        if (i <= n) std::memmove(entry(i + 1), entry(i), std::size_t{n - i + 1u} * entrySize_);
    }
    // Removes entry i, moving the later entries down.
    void remove(uint16_t i) {
        const uint16_t n = count();
        if (i < n)
            std::memmove(entry(i), entry(i + 1), static_cast<std::size_t>(n - i) * entrySize_);
        setCount(static_cast<uint16_t>(n - 1));
    }
    void copyIn(uint16_t i, const uint8_t* from, uint16_t n = 1) {
        std::memcpy(entry(i), from, std::size_t{n} * entrySize_);
    }

private:
    uint8_t* data_;
    uint16_t entrySize_;
};

uint16_t childOf(const uint8_t* entry) {
    return get16(entry);
}
void setChildOf(uint8_t* entry, uint16_t page) {
    put16(entry, page);
}

// ---- Header --------------------------------------------------------------------------

void encodeHeader(const BTreeIndex& ix, uint8_t* out) {
    put16(out + 0, ix.pageSize);
    put16(out + 2, ix.keyLength);
    put16(out + 4, ix.entrySize);
    put16(out + 6, ix.height);
    put16(out + 8, ix.lastPage);
    put16(out + 10, ix.halfCapacity);
    put16(out + 12, ix.capacity);
}

uint16_t halfCapacityFor(uint16_t pageSize, uint16_t entrySize) {
    if (pageSize < 4 || entrySize == 0) return 0;
    return static_cast<uint16_t>((pageSize - 4) / entrySize / 2);
}

// Takes a header read from a file; false when its values do not hold together.
bool decodeHeader(BTreeIndex& ix, const uint8_t* in, uint16_t headerLength) {
    ix.pageSize = get16(in + 0);
    ix.keyLength = get16(in + 2);
    ix.entrySize = get16(in + 4);
    ix.height = get16(in + 6);
    ix.lastPage = get16(in + 8);
    ix.halfCapacity = get16(in + 10);
    ix.capacity = get16(in + 12);
    return ix.keyLength > 0 && ix.entrySize == ix.keyLength + 2u && ix.halfCapacity >= 1 &&
           ix.halfCapacity == halfCapacityFor(ix.pageSize, ix.entrySize) &&
           ix.capacity == 2u * ix.halfCapacity && ix.height <= kBTreeLevels &&
           ix.height <= ix.lastPage && kBTreeHeaderSize + headerLength <= ix.pageSize;
}

bool fileFailed() {
    if (LowFileError == 0) return false;
    BTreeError = LowFileError;
    return true;
}

// Puts the change mark into the file before the first write of a change, and before a delete
// changes the tree even in the cache.
bool writeMark(BTreeIndex& ix, uint32_t value) {
    uint8_t mark[4];
    PutLe32(mark, value);
    LowWrite(ix.file, kBTreeHeaderSize + ix.markAt, 4, 0, mark);
    return !fileFailed();
}

bool markChange(BTreeIndex& ix) {
    if (ix.markAt < 0 || ix.marked != 0) return true;
    if (!writeMark(ix, kBTChangeMark)) return false;
    ix.marked = 1;
    return true;
}

// Before the first write of a change of several pages, and before anything of it changes
// in the cache: the file shows the shape mark until the tree is whole in it again.
bool markShape(BTreeIndex& ix) {
    if (ix.markAt < 0 || ix.shapeMarked != 0) return true;
    if (!writeMark(ix, kBTShapeMark)) return false;
    ix.marked = 1;
    ix.shapeMarked = 1;
    return true;
}

// The 14-byte header where it changed; `change`: a key operation changed the tree's shape.
bool writeHeaderBytes(BTreeIndex& ix, bool change) {
    if (change && !markChange(ix)) return false;
    uint8_t header[kBTreeHeaderSize];
    encodeHeader(ix, header);
    LowWriteIfChanged(ix.file, 0, kBTreeHeaderSize, header);
    return !fileFailed();
}

// ---- Page cache ----------------------------------------------------------------------

void flushIndex(BTreeIndex& ix);
void freeBuffers(BTreeIndex& ix);

// Memory is short: the other indexes write their pages and give their buffers back.
void flushOthers(const BTreeIndex* except) {
    const uint16_t saved = BTreeError;
    for (BTreeIndex* other : openIndexes()) {
        if (other == except) continue;
        if (other->clean == 0) flushIndex(*other);
        freeBuffers(*other);
    }
    BTreeError = saved;
}

// A page buffer, zeroed: the part of a page that no entry uses goes to the file as it
// stands, and must never carry what the memory held before.  When memory is short, the
// other indexes give theirs back first.
uint8_t* allocatePage(BTreeIndex& ix) {
    void* p = std::calloc(1, ix.pageSize);
    if (p == nullptr) {
        flushOthers(&ix);
        p = std::calloc(1, ix.pageSize);
    }
    if (p == nullptr) {
        BTOutOfMemory = 1;
        BTreeError = kBTOutOfMemory;
    }
    return static_cast<uint8_t*>(p);
}

// Whether the file still holds every page this opener knows of: another program may have
// cut it short, and a page written past the cut would leave the pages in between as zeros.
// (A cut that took only zeros does no harm: they come back as zeros.)  A cut is an error,
// and the change mark stays in the file until the index is made anew.
bool pagesHeld(BTreeIndex& ix) {
    if (ix.pagesChecked != 0) return true;
    const int64_t keep = int64_t{ix.filePages} * ix.pageSize;
    if (LowFileHolds(ix.file, 0, keep)) {
        ix.pagesChecked = 1;
        return true;
    }
    if (LowFileError != 0) return !fileFailed();
    ix.cutShort = 1;
    markChange(ix);
    BTreeError = kBTBadPage;
    return false;
}

bool writePage(BTreeIndex& ix, uint16_t page, const uint8_t* data) {
    if (!markChange(ix) || !pagesHeld(ix)) return false;
    LowWrite(ix.file, int64_t{page} * ix.pageSize, ix.pageSize, ix.pageKey, data);
    if (fileFailed()) return false;
    ix.filePages = std::max<uint32_t>(ix.filePages, uint32_t{page} + 1);
    return true;
}

bool writeSlot(BTreeIndex& ix, const BTreeCacheSlot& slot) {
    return writePage(ix, slot.page, slot.buffer);
}

bool ensureBuffer(BTreeIndex& ix, BTreeCacheSlot& slot) {
    if (slot.buffer == nullptr) slot.buffer = allocatePage(ix);
    return slot.buffer != nullptr;
}

// The page a slot holds: where it lies in the mapping, or the slot's buffer.
const uint8_t* slotData(const BTreeCacheSlot& slot) {
    return slot.view != nullptr ? slot.view : slot.buffer;
}

// The slot's page, to be changed: one read in place is copied into the slot's buffer first
// (which every slot with a view has).
uint8_t* ownedData(BTreeIndex& ix, BTreeCacheSlot& slot) {
    if (slot.view != nullptr) {
        std::memcpy(slot.buffer, slot.view, ix.pageSize);
        slot.view = nullptr;
    }
    return slot.buffer;
}

// Page `page` at `level`; nil on error (the error word says why).  Level 0 is a scratch
// page that is changed at once: it always holds a copy.
const uint8_t* loadPage(BTreeIndex& ix, uint16_t page, int level) {
    ix.clean = 0;
    if (page == 0 || page > ix.lastPage || level < 0 || level > kBTreeLevels) {
        BTreeError = kBTBadPage;
        return nullptr;
    }
    BTreeCacheSlot& slot = ix.cache[level];
    if (level >= 1 && slot.page == page && slotData(slot) != nullptr) return slotData(slot);
    if (slot.buffer == nullptr) {
        if (!ensureBuffer(ix, slot)) return nullptr;
    } else if (level >= 1 && slot.dirty != 0 && slot.page != 0) {
        if (!writeSlot(ix, slot)) return nullptr;
    }
    slot.page = 0;
    slot.dirty = 0;
    slot.view = nullptr;
    if (level >= 1) {
        if (const uint8_t* at = LowMappedBytes(ix.file, int64_t{page} * ix.pageSize, ix.pageSize)) {
            if (Page(const_cast<uint8_t*>(at), ix.entrySize).count() > ix.capacity) {
                BTreeError = kBTBadPage;
                return nullptr;
            }
            slot.view = at;
            slot.page = page;
            ix.viewGeneration = ix.file.mapGeneration;
            return at;
        }
    }
    // Every descent passes the inner pages: the block cache keeps them ahead of the leaves.
    const bool inner = level >= 1 && level < ix.height;
    LowRead(ix.file, int64_t{page} * ix.pageSize, ix.pageSize, ix.pageKey, slot.buffer,
            inner ? LowCacheUse::IndexInner : LowCacheUse::Other);
    if (fileFailed()) return nullptr;
    if (Page(slot.buffer, ix.entrySize).count() > ix.capacity) {
        BTreeError = kBTBadPage;
        return nullptr;
    }
    slot.page = page;
    return slot.buffer;
}

// Writes the scratch page as page `page`.
bool writeScratch(BTreeIndex& ix, uint16_t page) {
    ix.clean = 0;
    ix.cache[0].page = page;
    return writeSlot(ix, ix.cache[0]);
}

// Writes the page a level holds (changed in its buffer): it is clean afterwards.
bool writeLevel(BTreeIndex& ix, int level) {
    BTreeCacheSlot& slot = ix.cache[level];
    if (slot.buffer == nullptr || slot.view != nullptr || slot.page == 0) {
        BTreeError = kBTBadPage;
        return false;
    }
    if (!writeSlot(ix, slot)) return false;
    slot.dirty = 0;
    return true;
}

// Forgets a level's page (one that a merge emptied), keeping its buffer.
void dropLevel(BTreeIndex& ix, int level) {
    BTreeCacheSlot& slot = ix.cache[level];
    slot.page = 0;
    slot.dirty = 0;
    slot.view = nullptr;
}

void freeBuffers(BTreeIndex& ix) {
    for (BTreeCacheSlot& slot : ix.cache) {
        std::free(slot.buffer);
        slot = BTreeCacheSlot{};
    }
    ix.clean = 1;
}

// Forgets the cached pages but keeps their buffers for the next operation.
void forgetPages(BTreeIndex& ix) {
    for (BTreeCacheSlot& slot : ix.cache) {
        slot.page = 0;
        slot.dirty = 0;
        slot.view = nullptr;
    }
    ix.clean = 1;
}

// Writes the dirty pages and forgets them all, written or not.
void flushIndex(BTreeIndex& ix) {
    BTreeError = 0;
    for (int level = 1; level <= ix.height && level <= kBTreeLevels; ++level) {
        BTreeCacheSlot& slot = ix.cache[level];
        if (slot.dirty != 0 && slot.buffer != nullptr && slot.page != 0) {
            if (!writeSlot(ix, slot)) break;
        }
    }
    forgetPages(ix);
    // Every page is in the file, and the header that counts them: the tree there is whole.
    if (BTreeError == 0 && ix.shapeMarked != 0 && BTWriteThrough != 0 &&
        writeMark(ix, kBTChangeMark)) {
        ix.shapeMarked = 0;
    }
}

// ---- Search --------------------------------------------------------------------------

struct Position {
    uint16_t pos = 0;  // the last entry not after the key, 0 = before all
    bool found = false;
};

bool searchPage(BTreeIndex& ix, const uint8_t* pageData, const void* key, Position& result) {
    Page page(const_cast<uint8_t*>(pageData), ix.entrySize);
    const uint16_t n = page.count();
    result = Position{};
    if (n == 0) return true;
    uint16_t lo = 1, hi = n;
    // Whether the key at hi is known not to be below the key.
    bool hiNotBelow = false;
    int probes = 0;
    do {
        const uint16_t mid = static_cast<uint16_t>((lo + hi) / 2);
        if (ix.compare(page.key(mid), key, ix.context)) {
            lo = static_cast<uint16_t>(mid + 1);
        } else {
            hi = mid;
            hiNotBelow = true;
        }
        if (++probes > 101) {
            BTreeError = kBTBadPage;
            return false;
        }
    } while (lo < hi);
    if (ix.compare(key, page.key(hi), ix.context)) {
        result.pos = static_cast<uint16_t>(hi - 1);
    } else {
        result.pos = hi;
        result.found = hiNotBelow || !ix.compare(page.key(hi), key, ix.context);
    }
    return true;
}

struct Descent {
    int level = 0;
    uint16_t page = 0;
    Position at;
};

bool isLeaf(const BTreeIndex& ix, const uint8_t* data) {
    return Page(const_cast<uint8_t*>(data), ix.entrySize).leftmost() == 0;
}

// From the root down to the key, or to the leaf where it would be (a page without
// children: in a whole tree it lies at the height).  Fills the cache with the path.
bool descend(BTreeIndex& ix, const void* key, Descent& d) {
    int level = 1;
    uint16_t page = 1;
    for (;;) {
        if (level > kBTreeLevels) {
            BTreeError = kBTBadPage;
            return false;
        }
        const uint8_t* data = loadPage(ix, page, level);
        if (data == nullptr || !searchPage(ix, data, key, d.at)) return false;
        d.level = level;
        d.page = page;
        if (d.at.found || isLeaf(ix, data)) return true;
        const Page p(const_cast<uint8_t*>(data), ix.entrySize);
        page = d.at.pos == 0 ? p.leftmost() : p.child(d.at.pos);
        ++level;
    }
}

// The first (or last) key of the subtree under `page` at `level`: 0, 1 for an empty leaf,
// 2 on error.  `reached` receives the level of the leaf.
uint16_t subtreeEdge(BTreeIndex& ix, uint16_t page, int level, bool last, void* key,
                     int* reached = nullptr) {
    for (;;) {
        if (level > kBTreeLevels) {
            BTreeError = kBTBadPage;
            return 2;
        }
        const uint8_t* data = loadPage(ix, page, level);
        if (data == nullptr) return 2;
        const Page p(const_cast<uint8_t*>(data), ix.entrySize);
        if (p.leftmost() == 0) {
            if (p.count() == 0) return 1;
            std::memcpy(key, p.key(last ? p.count() : 1), ix.keyLength);
            if (reached != nullptr) *reached = level;
            ix.leafHint = level == ix.height ? (last ? p.count() : 1) : 0;
            return 0;
        }
        if (last && p.count() == 0) {
            BTreeError = kBTBadPage;
            return 2;
        }
        page = last ? p.child(p.count()) : p.leftmost();
        ++level;
    }
}

bool ensureScratch(BTreeIndex& ix) {
    return ensureBuffer(ix, ix.cache[0]);
}

// Where the neighbour of the key a walk returned last stands in the cached leaf, when both
// stand there: its position q, and the two keys in place.
bool neighbourInLeaf(BTreeIndex& ix, const void* key, bool forward, uint16_t& q,
                     const uint8_t*& from, const uint8_t*& to) {
    if (ix.height == 0 || ix.height > kBTreeLevels) return false;
    const BTreeCacheSlot& slot = ix.cache[ix.height];
    if (slotData(slot) == nullptr || slot.page == 0) return false;
    const Page leaf(const_cast<uint8_t*>(slotData(slot)), ix.entrySize);
    const uint16_t p = ix.leafHint;
    const uint16_t n = leaf.count();
    if (leaf.leftmost() != 0 || n > ix.capacity || p < 1 || p > n ||
        std::memcmp(leaf.key(p), key, ix.keyLength) != 0) {
        return false;
    }
    q = forward ? static_cast<uint16_t>(p + 1) : static_cast<uint16_t>(p - 1);
    if (q < 1 || q > n) return false;
    from = leaf.key(p);
    to = leaf.key(q);
    return true;
}

enum class Bound : uint8_t { After, Before, NotBelow };

// The nearest key after (Before: before) a key that must be present, or the key itself or
// the nearest after it (NotBelow), with one search from the root down: each page on the
// key's path offers the first entry on the walk's side of the key, and the deepest offer
// is the nearest.  A change cut short may leave a key in a page above and again in the
// leaf below, or in a page whose upper part its parent already sends elsewhere: such a key
// is passed once.  0 with the key replaced, 1 when there is none (or the key is not
// present), 2 on error.
uint16_t boundSearch(BTreeIndex& ix, void* key, Bound bound) {
    const bool forward = bound != Bound::Before;
    bool present = false;
    int bestLevel = 0;
    uint16_t best = 0;
    uint16_t page = 1;
    for (int level = 1;; ++level) {
        if (level > kBTreeLevels) {
            BTreeError = kBTBadPage;
            return 2;
        }
        const uint8_t* data = loadPage(ix, page, level);
        Position at;
        if (data == nullptr || !searchPage(ix, data, key, at)) return 2;
        present = present || at.found;
        if (present && bound == Bound::NotBelow) return 0;
        const Page p(const_cast<uint8_t*>(data), ix.entrySize);
        const int q = forward ? at.pos + 1 : (at.found ? at.pos - 1 : at.pos);
        if (q >= 1 && q <= p.count()) {
            bestLevel = level;
            best = static_cast<uint16_t>(q);
        }
        if (p.leftmost() == 0) break;
        // Below the key's entry: the subtree on the walk's side of it.
        const uint16_t from = forward || !at.found ? at.pos : static_cast<uint16_t>(at.pos - 1);
        page = from == 0 ? p.leftmost() : p.child(from);
    }
    if ((!present && bound != Bound::NotBelow) || bestLevel == 0) return 1;
    const Page holder(const_cast<uint8_t*>(slotData(ix.cache[bestLevel])), ix.entrySize);
    std::memcpy(key, holder.key(best), ix.keyLength);
    ix.leafHint = bestLevel == ix.height && holder.leftmost() == 0 ? best : 0;
    return 0;
}

// The neighbour, which must lie on the walk's side of the key: in a damaged page whose keys
// are out of order a walk would otherwise go round in a circle.  On error the key stays.
uint16_t orderedNeighbour(BTreeIndex& ix, void* key, bool forward) {
    // Within the cached leaf the two keys are compared where they stand.
    uint16_t q = 0;
    const uint8_t *from = nullptr, *to = nullptr;
    if (neighbourInLeaf(ix, key, forward, q, from, to)) {
        ix.leafHint = q;
        if (!(forward ? ix.compare(from, to, ix.context) : ix.compare(to, from, ix.context))) {
            BTreeError = kBTBadPage;
            return 2;
        }
        std::memcpy(key, to, ix.keyLength);
        return 0;
    }
    // Otherwise the successor (predecessor) of a key that must be present.
    if (ix.height == 0) return 1;
    ix.leafHint = 0;
    uint8_t* before = ix.entryC.data();
    std::memcpy(before, key, ix.keyLength);
    const uint16_t r = boundSearch(ix, key, forward ? Bound::After : Bound::Before);
    if (r == 0 &&
        !(forward ? ix.compare(before, key, ix.context) : ix.compare(key, before, ix.context))) {
        std::memcpy(key, before, ix.keyLength);
        BTreeError = kBTBadPage;
        return 2;
    }
    return r;
}

// ---- Insert --------------------------------------------------------------------------

// Refuses an insert that would need a page number past 65535 or a level past the cache.
bool roomToGrow(BTreeIndex& ix) {
    int level = ix.height;
    uint32_t pages = 0;
    while (level >= 1 &&
           Page(const_cast<uint8_t*>(slotData(ix.cache[level])), ix.entrySize).count() >=
               ix.capacity) {
        ++pages;
        --level;
    }
    if (level == 0) {
        ++pages;  // the new root
        if (ix.height + 1 > kBTreeLevels) return false;
    }
    return uint32_t{ix.lastPage} + pages <= 0xFFFF;
}

// Splits the full page `data` with entry A inserted after position p: the lower h entries
// stay, the middle one goes to entryB, the upper h go to a new page built in the scratch
// buffer and written at once (nothing refers to it yet).
bool splitPage(BTreeIndex& ix, uint8_t* data, uint16_t p) {
    const uint16_t h = ix.halfCapacity;
    const uint16_t es = ix.entrySize;
    Page page(data, es);
    Page right(ix.cache[0].buffer, es);
    uint8_t* a = ix.entryA.data();
    uint8_t* b = ix.entryB.data();
    if (p > h) {
        std::memcpy(b, page.entry(h + 1), es);
        const uint16_t before = static_cast<uint16_t>(p - h - 1);
        if (before > 0) right.copyIn(1, page.entry(h + 2), before);
        right.copyIn(before + 1, a);
        if (2 * h > p)
            right.copyIn(before + 2, page.entry(p + 1), static_cast<uint16_t>(2 * h - p));
    } else if (p == h) {
        std::memcpy(b, a, es);
        right.copyIn(1, page.entry(h + 1), h);
    } else {
        std::memcpy(b, page.entry(h), es);
        right.copyIn(1, page.entry(h + 1), h);
        if (h - 1 > p) {
            std::memmove(page.entry(p + 2), page.entry(p + 1), std::size_t{h - 1u - p} * es);
        }
        page.copyIn(p + 1, a);
    }
    const uint16_t rightPage = static_cast<uint16_t>(ix.lastPage + 1);
    right.setLeftmost(childOf(b));
    setChildOf(b, rightPage);
    right.setCount(h);
    page.setCount(h);
    ix.lastPage = rightPage;
    return writeScratch(ix, rightPage);
}

uint16_t insertKey(BTreeIndex& ix, const void* key) {
    uint8_t* a = ix.entryA.data();
    setChildOf(a, 0);
    std::memcpy(a + 2, key, ix.keyLength);
    Page scratch(ix.cache[0].buffer, ix.entrySize);

    if (ix.height == 0) {
        if (!markShape(ix)) return 2;
        scratch.setLeftmost(0);
        scratch.setCount(1);
        scratch.copyIn(1, a);
        ix.height = 1;
        ix.lastPage = 1;
        if (!writeScratch(ix, 1) || !writeHeaderBytes(ix, true)) return 2;
        return 0;
    }

    Descent d;
    if (!descend(ix, key, d)) return 2;
    if (d.at.found) return 1;
    // In a whole tree every leaf lies at the height.
    if (d.level != ix.height) {
        BTreeError = kBTBadPage;
        return 2;
    }
    if (!roomToGrow(ix)) {
        BTreeError = kBTIndexFull;
        return 2;
    }

    const int leafLevel = ix.height;
    // A full leaf splits: several pages change.
    if (Page(const_cast<uint8_t*>(slotData(ix.cache[leafLevel])), ix.entrySize).count() >=
            ix.capacity &&
        !markShape(ix)) {
        return 2;
    }
    int level = leafLevel;
    uint16_t p = d.at.pos;
    bool rootSplit = false;
    for (;;) {
        BTreeCacheSlot& slot = ix.cache[level];
        uint8_t* data = ownedData(ix, slot);
        slot.dirty = 1;
        Page page(data, ix.entrySize);
        if (page.count() < ix.capacity) {
            page.openGap(p + 1);
            page.copyIn(p + 1, a);
            page.setCount(static_cast<uint16_t>(page.count() + 1));
            break;
        }
        if (!splitPage(ix, data, p)) return 2;
        std::memcpy(a, ix.entryB.data(), ix.entrySize);
        if (level == 1) {
            // The root split: its lower half goes to a new page too, and a new root that
            // refers to both halves takes page 1.
            rootSplit = true;
            const uint16_t leftPage = static_cast<uint16_t>(ix.lastPage + 1);
            ix.lastPage = leftPage;
            ++ix.height;
            if (!writePage(ix, leftPage, data)) return 2;
            dropLevel(ix, 1);
            break;
        }
        --level;
        Position at;
        if (!searchPage(ix, slotData(ix.cache[level]), a + 2, at)) return 2;
        p = at.pos;
    }
    // A change of one leaf goes to the file with the next flush.
    if (level == leafLevel && !rootSplit) return 0;
    // The new pages are in the file; the header counts them, then the pages that refer to
    // them and those that gave entries to them follow, parents before children: until a
    // page's parent is written the page keeps the entries it gives up.
    if (BTWriteThrough != 0 && !writeHeaderBytes(ix, true)) return 2;
    if (rootSplit) {
        scratch.setLeftmost(ix.lastPage);
        scratch.setCount(1);
        scratch.copyIn(1, a);
        if (!writeScratch(ix, 1)) return 2;
        level = 2;
    }
    for (; level <= leafLevel; ++level) {
        if (!writeLevel(ix, level)) return 2;
    }
    // The levels of the cached pages moved down by one.
    if (rootSplit) forgetPages(ix);
    return 0;
}

// ---- Delete --------------------------------------------------------------------------

// Moves one entry through the parent from sibling S (in the scratch page) to P.
void borrow(BTreeIndex& ix, Page& parent, uint16_t s, Page& page, Page& sibling, bool right) {
    const uint16_t es = ix.entrySize;
    uint8_t* e = ix.entryB.data();
    uint8_t* old = ix.entryC.data();
    std::memcpy(old, parent.entry(s), es);
    if (right) {
        std::memcpy(e, sibling.entry(1), es);
        const uint16_t eChild = childOf(e);
        setChildOf(e, childOf(old));
        parent.copyIn(s, e);
        setChildOf(old, sibling.leftmost());
        page.copyIn(page.count() + 1, old);
        page.setCount(static_cast<uint16_t>(page.count() + 1));
        sibling.setLeftmost(eChild);
        sibling.remove(1);
    } else {
        std::memcpy(e, sibling.entry(sibling.count()), es);
        const uint16_t eChild = childOf(e);
        setChildOf(e, childOf(old));
        parent.copyIn(s, e);
        setChildOf(old, page.leftmost());
        page.openGap(1);
        page.copyIn(1, old);
        page.setCount(static_cast<uint16_t>(page.count() + 1));
        page.setLeftmost(eChild);
        sibling.setCount(static_cast<uint16_t>(sibling.count() - 1));
    }
}

uint16_t deleteKey(BTreeIndex& ix, const void* key) {
    if (ix.height == 0) return 1;
    Descent d;
    if (!descend(ix, key, d)) return 2;
    if (!d.at.found) return 1;
    // A key taken out of the cached tree: the caller may write what the change is for (the
    // record that no longer has that key) before the pages reach the file.
    if (!markChange(ix)) return 2;

    const uint16_t es = ix.entrySize;
    const uint16_t h = ix.halfCapacity;
    uint8_t* a = ix.entryA.data();
    int level = d.level;
    uint16_t p = d.at.pos;
    std::memcpy(a, Page(const_cast<uint8_t*>(slotData(ix.cache[level])), es).entry(p), es);
    if (!isLeaf(ix, slotData(ix.cache[level]))) {
        // An inner entry takes the smallest key of the subtree right of it, which is then
        // removed from its leaf.
        if (!markShape(ix)) return 2;
        int leafLevel = 0;
        const uint16_t r = level < ix.height
                               ? subtreeEdge(ix, childOf(a), level + 1, false, a + 2, &leafLevel)
                               : 1;
        // In a sound tree every leaf lies at the height; the entry comes out of that leaf.
        if (r != 0 || leafLevel != ix.height) {
            if (r != 2) BTreeError = kBTBadPage;
            return 2;
        }
        Page inner(ownedData(ix, ix.cache[level]), es);
        std::memcpy(inner.key(p), a + 2, ix.keyLength);
        // The successor stands twice until its leaf gives it up: the inner page goes first.
        if (!writeLevel(ix, level)) return 2;
        level = ix.height;
        p = 1;
        if (slotData(ix.cache[level]) == nullptr) {
            BTreeError = kBTBadPage;
            return 2;
        }
    } else if (level != ix.height) {
        BTreeError = kBTBadPage;
        return 2;
    }
    // A leaf that falls below h entries takes one over from a sibling or merges with it.
    if (level > 1 && Page(const_cast<uint8_t*>(slotData(ix.cache[level])), es).count() <= h &&
        !markShape(ix)) {
        return 2;
    }
    Page page(ownedData(ix, ix.cache[level]), es);
    page.remove(p);
    ix.cache[level].dirty = 1;

    // A page that fell below h entries takes one over from a sibling or merges with it.
    // Each page that takes keys over is written before the parent that gave up its
    // separator, and that before the sibling that gave up an entry: every key stays where a
    // search finds it.  A change of the leaf alone goes to the file with the next flush.
    while (page.count() < h && level > 1) {
        Page parent(ownedData(ix, ix.cache[level - 1]), es);
        Position at;
        if (!searchPage(ix, slotData(ix.cache[level - 1]), a + 2, at)) return 2;
        uint16_t s = at.pos;
        const bool right = s == 0;
        uint16_t siblingPage;
        if (right) {
            if (parent.count() == 0) {
                BTreeError = kBTBadPage;
                return 2;
            }
            siblingPage = parent.child(1);
            s = 1;
        } else {
            siblingPage = s == 1 ? parent.leftmost() : parent.child(s - 1);
        }
        if (loadPage(ix, siblingPage, 0) == nullptr) return 2;
        Page sibling(ix.cache[0].buffer, es);

        if (page.count() + sibling.count() >= 2 * h) {
            borrow(ix, parent, s, page, sibling, right);
            ix.cache[level].dirty = ix.cache[level - 1].dirty = 1;
            if (!writeLevel(ix, level) || !writeLevel(ix, level - 1) ||
                !writeScratch(ix, siblingPage)) {
                return 2;
            }
            break;
        }
        // Merge P, the separating entry of the parent and S into one page: the one on the
        // left, which is written at once.
        uint8_t* separator = ix.entryB.data();
        std::memcpy(separator, parent.entry(s), es);
        const uint8_t* merged = nullptr;
        if (right) {
            setChildOf(separator, sibling.leftmost());
            const uint16_t n = page.count();
            page.copyIn(n + 1, separator);
            if (sibling.count() > 0) page.copyIn(n + 2, sibling.entry(1), sibling.count());
            page.setCount(static_cast<uint16_t>(n + 1 + sibling.count()));
            if (!writeLevel(ix, level)) return 2;
            merged = ix.cache[level].buffer;
        } else {
            setChildOf(separator, page.leftmost());
            const uint16_t n = sibling.count();
            sibling.copyIn(n + 1, separator);
            if (page.count() > 0) sibling.copyIn(n + 2, page.entry(1), page.count());
            sibling.setCount(static_cast<uint16_t>(n + 1 + page.count()));
            if (!writeScratch(ix, siblingPage)) return 2;
            dropLevel(ix, level);
            merged = ix.cache[0].buffer;
        }
        parent.remove(s);
        ix.cache[level - 1].dirty = 1;
        if (level - 1 == 1 && parent.count() == 0) {
            // The root lost its last entry: the merged page becomes the root.
            if (!writePage(ix, 1, merged)) return 2;
            --ix.height;
            if (!writeHeaderBytes(ix, true)) return 2;
            forgetPages(ix);
            break;
        }
        if (parent.count() >= h || level - 1 == 1) {
            if (!writeLevel(ix, level - 1)) return 2;
            break;
        }
        --level;
        page = parent;
    }
    return 0;
}

// ---- Open, close and the list of indexes ---------------------------------------------

BTreeIndex* newIndex(BTreeCompare compare, void* context) {
    auto* ix = new BTreeIndex;
    ix->compare = compare;
    ix->context = context;
    return ix;
}

void sizeEntries(BTreeIndex& ix) {
    ix.entryA.assign(ix.entrySize, 0);
    ix.entryB.assign(ix.entrySize, 0);
    ix.entryC.assign(ix.entrySize, 0);
}

void discard(BTreeIndex*& ix) {
    LowClose(ix->file);
    freeBuffers(*ix);
    auto& list = openIndexes();
    list.erase(std::remove(list.begin(), list.end(), ix), list.end());
    delete ix;
    ix = nullptr;
}

void enlist(BTreeIndex* ix) {
    openIndexes().insert(openIndexes().begin(), ix);
}

// An index being created or opened that an exception (memory running out) leaves before it
// is handed out is discarded, and its file handle with it: the handle's share locks would
// otherwise keep every later open of the file out.
class PendingIndex {
public:
    explicit PendingIndex(BTreeIndex*& ix) : ix_(ix) {}
    ~PendingIndex() {
        if (std::uncaught_exceptions() > exceptions_ && ix_ != nullptr) discard(ix_);
    }
    PendingIndex(const PendingIndex&) = delete;
    PendingIndex& operator=(const PendingIndex&) = delete;

private:
    BTreeIndex*& ix_;
    int exceptions_ = std::uncaught_exceptions();
};

// Runs a key operation: clears the error word, makes sure there is a scratch page.
template <typename Op>
uint16_t keyOperation(BTreeIndex* ix, Op op) {
    BTreeError = 0;
    if (ix == nullptr) {
        BTreeError = kBTBadPage;
        return 2;
    }
    if (!ensureScratch(*ix)) return 2;
    // Views from an earlier mapping of the file are gone (one found lost goes now too); the
    // mapping holds still while the operation reads in place.
    const uint32_t faults = LowMapFaults(ix->file);
    if (ix->viewGeneration != ix->file.mapGeneration) {
        for (BTreeCacheSlot& slot : ix->cache) {
            if (slot.view == nullptr) continue;
            slot.view = nullptr;
            slot.page = 0;
        }
        ix->viewGeneration = ix->file.mapGeneration;
    }
    LowHoldMapping(ix->file);
    uint16_t result = op(*ix);
    // Another program cut the file short while pages were read in place: what they showed
    // was zeros, and nothing derived from them may stay or be written.
    // Pages are gone with it, so the change mark goes into the file and stays there: the
    // next opener rebuilds the index rather than trust a count that still looks right.
    const bool cut = LowMapFaults(ix->file) != faults && result != 2;
    if (cut) {
        forgetPages(*ix);
        ix->cutShort = 1;
        result = 2;
    }
    LowReleaseMapping(ix->file);
    if (cut) {
        markChange(*ix);
        BTreeError = kBTBadPage;
    }
    return result;
}

}  // namespace

void BTCreate(BTreeIndex*& index, std::string_view name, uint16_t pageSize, uint16_t keyLength,
              BTreeCompare compare, void* headerData, uint16_t headerLength, uint8_t mode) {
    index = nullptr;
    BTreeError = 0;
    const uint16_t entrySize = static_cast<uint16_t>(keyLength + 2);
    const uint16_t half = keyLength == 0 ? 0 : halfCapacityFor(pageSize, entrySize);
    if (half == 0 || kBTreeHeaderSize + headerLength > pageSize) {
        BTreeError = kBTPageTooSmall;
        return;
    }
    BTreeIndex* ix = newIndex(compare, headerData);
    PendingIndex pending(ix);
    ix->pageSize = pageSize;
    ix->keyLength = keyLength;
    ix->entrySize = entrySize;
    ix->halfCapacity = half;
    ix->capacity = static_cast<uint16_t>(2 * half);
    LowCreate(ix->file, name, mode);
    if (fileFailed()) {
        delete ix;
        return;
    }
    std::vector<uint8_t> page0(pageSize, 0);
    encodeHeader(*ix, page0.data());
    if (headerLength > 0 && headerData != nullptr) {
        std::memcpy(page0.data() + kBTreeHeaderSize, headerData, headerLength);
    }
    LowWrite(ix->file, 0, pageSize, 0, page0.data());
    if (fileFailed()) {
        discard(ix);
        return;
    }
    ix->filePages = 1;
    sizeEntries(*ix);
    enlist(ix);
    index = ix;
}

void BTOpen(BTreeIndex*& index, std::string_view name, BTreeCompare compare, void* headerData,
            uint16_t headerLength, uint8_t mode) {
    index = nullptr;
    BTreeError = 0;
    BTreeIndex* ix = newIndex(compare, headerData);
    PendingIndex pending(ix);
    LowOpen(ix->file, name, mode);
    if (fileFailed()) {
        delete ix;
        return;
    }
    uint8_t header[kBTreeHeaderSize];
    LowRead(ix->file, 0, kBTreeHeaderSize, 0, header);
    if (fileFailed()) {
        discard(ix);
        return;
    }
    if (!decodeHeader(*ix, header, headerLength)) {
        BTreeError = kBTBadPage;
        discard(ix);
        return;
    }
    if (headerLength > 0 && headerData != nullptr) {
        LowRead(ix->file, kBTreeHeaderSize, headerLength, 0, headerData);
        if (fileFailed()) {
            discard(ix);
            return;
        }
    }
    const int64_t size = LowFileSize(ix->file);
    if (fileFailed()) {
        discard(ix);
        return;
    }
    if (size < (int64_t{ix->lastPage} + 1) * ix->pageSize) {
        BTreeError = kBTBadPage;
        discard(ix);
        return;
    }
    ix->filePages = uint32_t{ix->lastPage} + 1;
    sizeEntries(*ix);
    enlist(ix);
    index = ix;
}

void BTClose(BTreeIndex*& index, const void* headerData, uint16_t headerLength, bool writeHeader) {
    if (index == nullptr) return;
    if (writeHeader) {
        BTWriteHeader(index, headerData, headerLength, 0);
        const uint16_t error = BTreeError;
        LowTruncate(index->file, (int64_t{index->lastPage} + 1) * index->pageSize);
        BTreeError = error != 0 ? error : LowFileError;
    } else {
        BTFlush(index);
    }
    const uint16_t error = BTreeError;
    discard(index);
    BTreeError = error;
}

void BTAbandon(BTreeIndex*& index) {
    if (index != nullptr) discard(index);
}

void BTClear(BTreeIndex* index) {
    if (index == nullptr) return;
    flushIndex(*index);
    if (BTreeError != 0) return;
    index->height = 0;
    index->lastPage = 0;
    // The pages after the header are written anew from the first one.
    index->filePages = 1;
    index->pagesChecked = 0;
    writeHeaderBytes(*index, true);
}

void BTWriteHeader(BTreeIndex* index, const void* headerData, uint16_t headerLength,
                   uint16_t fromOffset) {
    if (index == nullptr) return;
    flushIndex(*index);
    index->pagesChecked = 0;
    if (BTreeError != 0 || !writeHeaderBytes(*index, false)) return;
    if (headerData != nullptr && fromOffset < headerLength) {
        LowWriteIfChanged(index->file, kBTreeHeaderSize + fromOffset,
                          static_cast<uint16_t>(headerLength - fromOffset),
                          static_cast<const uint8_t*>(headerData) + fromOffset);
        // The tree in the file is whole: the caller's bytes took the mark's place.
        if (!fileFailed() && index->markAt >= fromOffset && index->markAt + 4 <= headerLength) {
            index->marked = 0;
            index->shapeMarked = 0;
            if (index->cutShort != 0) markChange(*index);
        }
    }
}

void BTUseChangeMark(BTreeIndex* index, uint16_t callerOffset, bool standing) {
    if (index == nullptr) return;
    index->markAt = callerOffset;
    index->marked = standing ? 1 : 0;
    index->shapeMarked = 0;
}

bool BTMarkChange(BTreeIndex* index) {
    BTreeError = 0;
    // The shape mark tells more, and stays.
    if (index == nullptr || index->shapeMarked != 0) return true;
    index->marked = 0;
    return markChange(*index);
}

void BTReadHeader(BTreeIndex* index, void* headerData, uint16_t headerLength, uint16_t fromOffset) {
    BTreeError = 0;
    if (index == nullptr) return;
    forgetPages(*index);
    uint8_t header[kBTreeHeaderSize];
    LowRead(index->file, 0, kBTreeHeaderSize, 0, header);
    if (fileFailed()) return;
    BTreeIndex check;
    if (!decodeHeader(check, header, headerLength) || check.pageSize != index->pageSize ||
        check.keyLength != index->keyLength) {
        BTreeError = kBTBadPage;
        return;
    }
    index->height = check.height;
    index->lastPage = check.lastPage;
    index->filePages = uint32_t{check.lastPage} + 1;
    index->pagesChecked = 0;
    if (headerData != nullptr && fromOffset < headerLength) {
        auto* data = static_cast<uint8_t*>(headerData);
        // Where this opener's own change mark stands, the caller's bytes are the true ones.
        const bool ownMark = index->marked != 0 && index->markAt >= fromOffset &&
                             index->markAt + 4 <= headerLength;
        uint8_t kept[4] = {};
        if (ownMark) std::memcpy(kept, data + index->markAt, 4);
        LowRead(index->file, kBTreeHeaderSize + fromOffset,
                static_cast<uint16_t>(headerLength - fromOffset), 0, data + fromOffset);
        if (ownMark) std::memcpy(data + index->markAt, kept, 4);
        fileFailed();
    }
}

uint16_t BTInsert(BTreeIndex* index, const void* key) {
    return keyOperation(index, [key](BTreeIndex& ix) { return insertKey(ix, key); });
}

uint16_t BTDelete(BTreeIndex* index, const void* key) {
    return keyOperation(index, [key](BTreeIndex& ix) { return deleteKey(ix, key); });
}

uint16_t BTFirst(BTreeIndex* index, void* key) {
    return keyOperation(index, [key](BTreeIndex& ix) -> uint16_t {
        if (ix.height == 0) return 1;
        return subtreeEdge(ix, 1, 1, false, key);
    });
}

uint16_t BTLast(BTreeIndex* index, void* key) {
    return keyOperation(index, [key](BTreeIndex& ix) -> uint16_t {
        if (ix.height == 0) return 1;
        return subtreeEdge(ix, 1, 1, true, key);
    });
}

uint16_t BTNext(BTreeIndex* index, void* key) {
    return keyOperation(index, [key](BTreeIndex& ix) { return orderedNeighbour(ix, key, true); });
}

uint16_t BTPrev(BTreeIndex* index, void* key) {
    return keyOperation(index, [key](BTreeIndex& ix) { return orderedNeighbour(ix, key, false); });
}

uint16_t BTFindGE(BTreeIndex* index, void* key) {
    const uint16_t r = keyOperation(index, [key](BTreeIndex& ix) -> uint16_t {
        if (ix.height == 0) return 1;
        Descent d;
        if (!descend(ix, key, d)) return 2;
        if (d.at.found) return 0;
        const Page leaf(const_cast<uint8_t*>(slotData(ix.cache[d.level])), ix.entrySize);
        const uint16_t p = d.at.pos;
        const uint16_t n = leaf.count();
        if (p < n) {
            std::memcpy(key, leaf.key(p + 1), ix.keyLength);
            return 0;
        }
        if (p == n && n > 0) {
            std::memcpy(key, leaf.key(p), ix.keyLength);
            return 3;  // the successor of the leaf's last key
        }
        return 1;
    });
    return r == 3 ? BTNext(index, key) : r;
}

void BTFlush(BTreeIndex* index) {
    if (index != nullptr) flushIndex(*index);
}

bool BTHasUnwrittenPages(const BTreeIndex* index) {
    if (index == nullptr) return false;
    for (const BTreeCacheSlot& slot : index->cache) {
        if (slot.dirty != 0 && slot.page != 0) return true;
    }
    return false;
}

void BTFlushAll() {
    BTreeError = 0;
    uint16_t first = 0;
    for (BTreeIndex* ix : openIndexes()) {
        if (ix->clean != 0) continue;
        flushIndex(*ix);
        if (first == 0) first = BTreeError;
    }
    BTreeError = first;
}

bool BTFailed() {
    return BTreeError != 0;
}

void BTGetMem(void*& p, std::size_t size) {
    p = std::malloc(size > 0 ? size : 1);
    if (p == nullptr) {
        flushOthers(nullptr);
        p = std::malloc(size > 0 ? size : 1);
    }
    if (p == nullptr) {
        BTOutOfMemory = 1;
        BTreeError = kBTOutOfMemory;
    }
}

void BTFree(void*& p) {
    if (p == nullptr) return;
    std::free(p);
    p = nullptr;
    BTOutOfMemory = 0;
}

}  // namespace vortelle
