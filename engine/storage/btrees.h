#pragma once
// B-tree index files: one sorted set of fixed-length, unique keys per file, an order-2h
// B-tree whose pages lie at fixed offsets, behind a write-back cache of one page per level.
// The clean pages of a file that is mapped (see low_files.h) are read where they lie.
// The index layer builds every table index on it: it supplies the comparator and keeps its
// own description of the index (the caller data) in the same file, behind the header.
//
// File layout (little-endian): a 14-byte header of seven u16 (page size, key length, entry
// size = key length + 2, height (0 = empty), last page, half capacity h = ((page size - 4)
// div entry size) div 2, capacity 2h), the caller data from offset 14, and page n at
// n x page size for n = 1 .. last page; page 0 is the header area and the root is page 1.
// A page holds u16 leftmost child (0 in a leaf), u16 count, then count entries of u16 child
// and the key.  Page numbers are 16 bits wide and pages are never reused: an insert that
// would need a page past 65535, or a 21st level, is refused (error `kBTIndexFull`) before
// anything changes.
//
// Results of the key operations: 0 done or found, 1 not present (insert: already present;
// next/previous: no further key), 2 error (see `BTreeError`).  Index pages are stored plain.
//
// A process killed at any write leaves a tree that every read finds its keys in: a change
// that touches one page (the usual insert or delete in a leaf) waits in the cache for the
// next flush; one that touches several writes them at once, new pages first, then the
// header that counts them, then the pages that changed in place, in an order where each key
// stays where a search finds it (a page that takes keys over goes before the one that
// gives them up).  The file in between may hold a key twice, or a page whose upper part its
// parent already sends elsewhere: the walks pass such a key once, and reads know a leaf by
// its missing children rather than by the height.  At most the key of the change in flight
// is missing.  Such a tree is sound to read but not to build on, so a change shows in the
// file while it is under way (see `BTUseChangeMark`), and the caller rebuilds a tree that
// carries the mark when it opens it.

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/storage/low_files.h"

namespace vortelle {

// True when keyA sorts before keyB; two keys are equal when neither sorts before the other.
using BTreeCompare = bool (*)(const void* keyA, const void* keyB, void* context);

inline constexpr int kBTreeLevels = 20;
inline constexpr uint16_t kBTreeHeaderSize = 14;

// `BTreeError` values besides 0 and the copies of `LowFileError`.
inline constexpr uint16_t kBTBadPage = 1;  // bad page or entry, search astray, short file
inline constexpr uint16_t kBTIndexFull = 65533;
inline constexpr uint16_t kBTOutOfMemory = 65534;
inline constexpr uint16_t kBTPageTooSmall = 65535;

struct BTreeCacheSlot {
    uint16_t page = 0;
    uint8_t* buffer = nullptr;
    uint8_t dirty = 0;
    // A clean page of a mapped index is read where it lies in the mapping; it is copied into
    // the buffer before it changes (a dirty slot never has a view).
    const uint8_t* view = nullptr;
};

// One open index.
struct BTreeIndex {
    uint16_t pageSize = 0;
    uint16_t keyLength = 0;
    uint16_t entrySize = 0;
    uint16_t height = 0;
    uint16_t lastPage = 0;
    uint16_t halfCapacity = 0;
    uint16_t capacity = 0;
    LowFile file;
    std::vector<uint8_t> entryA, entryB, entryC;  // work entries
    BTreeCompare compare = nullptr;
    void* context = nullptr;  // the caller data, passed to every comparison
    uint8_t clean = 1;        // nothing loaded or bound since the last flush
    uint32_t pageKey = 0;     // scramble key of page reads and writes: always 0
    // Level 0 is a scratch page; levels 1..20 hold the page of the current path.
    std::array<BTreeCacheSlot, kBTreeLevels + 1> cache;
    // Where the key a walk returned last stands in the cached leaf (0: not in a leaf); the
    // next step takes its neighbour there when the key is still in that place.
    uint16_t leafHint = 0;
    // The file's mapping generation the views of the cache belong to.
    uint32_t viewGeneration = 0;
    // The change mark (BTUseChangeMark): its place in the caller data, -1 without one, and
    // whether it stands in the file now.
    int32_t markAt = -1;
    uint8_t marked = 0;
    // The mark reads `kBTShapeMark` in the file: a change of several pages is under way, or
    // one was, and not every page of the tree has reached the file since.
    uint8_t shapeMarked = 0;
    // Another program cut the file short under this opener: pages are gone, so the change
    // mark stays in the file until the index is made anew.
    uint8_t cutShort = 0;
    // The pages (page 0 included) the file holds as far as this opener knows: as it was
    // opened, made, read again or written since.  A page is written only while the file
    // still holds them all, so that a cut is never filled up with zeros: that is looked at
    // before the first page a change writes (until the caller writes the header again).
    uint32_t filePages = 0;
    uint8_t pagesChecked = 0;
};

extern uint16_t BTreeError;
extern uint8_t BTOutOfMemory;   // set when an allocation fails, cleared by BTFree
extern uint8_t BTWriteThrough;  // 1: an insert that changed the shape rewrites the header

// Creates the file and writes the header and the caller data (page 0 in full).  A page
// too small for two entries per half gives 65535 and creates nothing.  `index` is nil on
// failure.
void BTCreate(BTreeIndex*& index, std::string_view name, uint16_t pageSize, uint16_t keyLength,
              BTreeCompare compare, void* headerData, uint16_t headerLength, uint8_t mode);
// Opens the file and reads the header and the caller data.  A header that does not hold
// together, or a file shorter than (last page + 1) x page size, gives error 1.
void BTOpen(BTreeIndex*& index, std::string_view name, BTreeCompare compare, void* headerData,
            uint16_t headerLength, uint8_t mode);
// With writeHeader: flushes, writes header and caller data where they changed and cuts
// the file after the last page; otherwise only flushes.  Always closes and frees.
void BTClose(BTreeIndex*& index, const void* headerData, uint16_t headerLength, bool writeHeader);
// Closes and frees without writing anything: pages changed in the cache are dropped.
void BTAbandon(BTreeIndex*& index);
void BTClear(BTreeIndex* index);
void BTWriteHeader(BTreeIndex* index, const void* headerData, uint16_t headerLength,
                   uint16_t fromOffset);
// Forgets the cached pages and reads header and caller data again (another station may
// have changed the file); only while the index holds no unwritten pages.
void BTReadHeader(BTreeIndex* index, void* headerData, uint16_t headerLength, uint16_t fromOffset);

// The change mark: four bytes of the caller data at `callerOffset` that read all ones in
// the file (`kBTChangeMark`) from before the first write of a change, and from before a
// delete changes the tree even in the cache (the caller may write the record that lost the
// key before the pages reach the file), until the caller writes them again with
// BTWriteHeader or BTClose, which flush first: then the tree in the file is whole again.
// The caller keeps a value there that all ones never equals, and takes a file that shows
// the mark for one a change was cut short in.  `standing`: the file shows the mark already
// (it was created with it), or what the file holds there tells as much until the caller's
// next BTWriteHeader.
inline constexpr uint32_t kBTChangeMark = 0xFFFFFFFF;
// A change that writes several pages (a split, a merge, a key that moves between pages)
// puts this mark in the place of the change mark before its first write, and the change
// mark goes back once every page of the tree is in the file.  Until then the file may hold
// a key twice or a page that its parent sends elsewhere: a tree that shows this mark is
// only sound to read, whereas one that shows the change mark is a sound tree that lacks or
// holds the keys of the changes under way, each of them whole.
inline constexpr uint32_t kBTShapeMark = 0xFFFFFFFE;
void BTUseChangeMark(BTreeIndex* index, uint16_t callerOffset, bool standing);
// Writes the change mark into the file now, whatever the file holds there: the caller is
// about to make what the file holds there tell nothing any more.  False on a write error.
bool BTMarkChange(BTreeIndex* index);

uint16_t BTInsert(BTreeIndex* index, const void* key);
uint16_t BTDelete(BTreeIndex* index, const void* key);
uint16_t BTFirst(BTreeIndex* index, void* key);
uint16_t BTLast(BTreeIndex* index, void* key);
// The key must be present; it is replaced by its successor (predecessor).
uint16_t BTNext(BTreeIndex* index, void* key);
uint16_t BTPrev(BTreeIndex* index, void* key);
// The key if present, else the next greater one.
uint16_t BTFindGE(BTreeIndex* index, void* key);

// Writes the dirty cached pages and forgets the cached pages; their buffers stay for the
// next operation (an index gives them back when it closes or when memory is short).
void BTFlush(BTreeIndex* index);
// Whether pages changed in the cache have not reached the file yet.
bool BTHasUnwrittenPages(const BTreeIndex* index);
void BTFlushAll();
bool BTFailed();

void BTGetMem(void*& p, std::size_t size);
void BTFree(void*& p);

}  // namespace vortelle
