#pragma once
// The file pool, the engine's lowest layer.  Table, index, memo, blob, user and log files
// are all opened through it and read and written as byte blocks at absolute offsets,
// optionally scrambled with a table's key.  Any number of files may be logically open; the
// pool keeps at most 20 of them open at the operating-system level and, when it needs a
// handle and has none free, closes the file used least recently, which reopens unnoticed
// at its next use.  A file that holds a range lock is never closed this way, since closing
// would drop the lock.
//
// Files that no other opener may write (the share modes keep writers out for as long as
// the handle is held), and the user file of a shared table while this station holds its
// header lock, are read through a small block cache, and their size is known without
// asking the system.  The blocks read for the inner pages of index trees are kept apart
// from the rest, so that leaves and records streaming through never push them out.
// Writes go to the file at once and into the cached copies, so the file changes exactly as
// without the cache; a closed handle forgets its blocks.
//
// Every operation leaves its result in `LowFileError`: 0 success; 2 a block could not be
// read (also a short read); 3 a block could not be written; 5 the read-only attribute
// could not be changed; 65535 the attributes could not be read; otherwise the system's
// error in Windows numbering (2 not found, 3 path not found, 4 too many open files,
// 5 access denied, 32 sharing violation).  Nothing here throws or shows a message.
//
// Open mode byte: bits 0-1 access (0 read, 1 write, 2 read and write); bits 4-6 sharing
// (0x10 others may do nothing, 0x20 others may read, 0x30 others may write, 0x40 others
// may read and write).  Sharing 0x00 opens exclusively: the engine opens a table for
// writing outside multi-user mode with mode 0x02, and no other opener may share it.
// Bit 7 (`kModeMapped`) asks for the file's bytes to be mapped into memory while the
// sharing keeps other writers out and the file lies on a local drive: the table, index,
// memo and blob files of a table ask for it.  Reads then copy from the mapping without a
// system call.  A write whose changed bytes lie inside the file and inside one aligned
// 8-byte word (a count, an auto number) is a single store into the file's page in the
// system's cache, which the kernel keeps when the process dies, as it keeps a write's
// bytes; every other write goes to the file as without the mapping, so that no write is
// ever seen half done.  Files, bytes and write order are the same either way, and so are
// the errors when another program cuts a mapped file short: a read past its new end fails
// with 2, never with a signal.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/fs/file.h"

namespace vortelle {

inline constexpr uint8_t kModeReadShared = 0x40;       // read only, others may do anything
inline constexpr uint8_t kModeReadWriteShared = 0x42;  // read and write, shared
inline constexpr uint8_t kModeReadWriteExclusive = 0x02;
inline constexpr uint8_t kModeMapped = 0x80;

// One logically open file.  The caller owns the record; the pool only links it.
struct LowFile {
    LowFile() = default;
    ~LowFile();  // closes the file if it is still open
    LowFile(const LowFile&) = delete;
    LowFile& operator=(const LowFile&) = delete;

    LowFile* next = nullptr;  // ring of files holding a handle
    LowFile* previous = nullptr;
    uint8_t open = 0;              // holds a handle now
    uint8_t registered = 0;        // between LowOpen/LowCreate and LowClose
    uint8_t mode = 0;              // kept for every reopening
    uint8_t sideFile = 0;          // made by LowCreateSideFile: opened through no link
    uint16_t headerLockDepth = 0;  // nesting of the user file's header lock (the cache is
                                   // forgotten when it is taken and when it goes)
    int64_t knownSize = -1;        // the file's size while cached, else -1
    uint16_t cachedBlocks = 0;     // blocks of the file in the block cache
    platform::fs::File handle;
    std::string name;            // as given, OEM
    std::filesystem::path path;  // the file the name names
    // Set while a lock of this station keeps every other writer out of the file (the
    // exclusive lock of a shared table): the file is then read through the block cache too,
    // but for the bytes othersMayWriteAt/Count, which other stations may still write and
    // which are read afresh.  Cleared on LowOpen, LowCreate and LowClose.
    uint8_t othersKeptOut = 0;
    int64_t othersMayWriteAt = 0;
    uint16_t othersMayWriteCount = 0;
    // The mapping (kModeMapped): 0 not tried since the handle was opened, 1 mapped (the
    // size is then `knownSize`), 2 not to be mapped while the handle lasts.
    uint8_t mapState = 0;
    uint8_t mapStores = 0;  // writes may store into the mapping (it needs no new room)
    int8_t remote = -1;     // the file lies on a remote drive: 1, 0, or -1 not known yet
    // Ranges that a write beginning past the end of the mapped file left unwritten: a store
    // there could need new room on the disk, so they are written to the file.
    std::vector<std::pair<int64_t, int64_t>> gaps;
    // Readers of the mapped bytes in place (LowMappedBytes) hold the mapping: while held, the
    // file keeps its handle and its mapping; one that has to go meanwhile is retired and
    // ended with the last hold.  The generation counts every new mapping and every end.
    uint16_t mapHolds = 0;
    uint32_t mapGeneration = 0;
    // Mappings found lost: another program cut the file short under them (LowMapFaults).
    uint32_t mapFaults = 0;
    std::vector<std::pair<uint8_t*, std::size_t>> retired;
    // A witness of the mapped file's length (LowFileHolds): its byte at witnessPos is
    // witnessValue, which is not zero, and its bytes after it up to witnessEnd are zeros, as
    // the system's size and this station's own writes since have shown.  -1: none.
    int64_t witnessPos = -1;
    int64_t witnessEnd = -1;
    uint8_t witnessValue = 0;
};

inline constexpr int16_t LowMaxHandles = 35;
inline constexpr int16_t kLowHandlesKeptBack = 15;

extern uint16_t LowFileError;
extern uint32_t LowAttrError;   // 0, or all bits set when the last attribute query failed
extern int16_t LowFreeHandles;  // may drop below 0 after the system refused a handle
extern uint8_t PlainFileMode;   // mode of files opened outside the pool (0x40)

void LowOpen(LowFile& file, std::string_view name, uint8_t mode);
// Creates the file or cuts an existing one to length 0, then opens it like LowOpen.
void LowCreate(LowFile& file, std::string_view name, uint8_t mode);
// As LowCreate, for a file the engine makes under a name of its own beside others (to put
// it in the place of one of them once it is whole): a symbolic link at that name, which
// someone else put there, is removed rather than written through, and neither this open
// nor a later reopening of the handle goes through one.
void LowCreateSideFile(LowFile& file, std::string_view name, uint8_t mode);
// Removes a symbolic link at `path` (never what it leads to), so that a side file of that
// name is made anew.
void LowRemoveLinkAt(const std::filesystem::path& path);
void LowClose(LowFile& file, bool setReadOnly = false);
// Closes the file, clears its read-only attribute and deletes it.
void LowErase(LowFile& file);
// What a read is for, where it may come from the block cache: the inner pages of an index
// tree are kept ahead of everything else.
enum class LowCacheUse : uint8_t { Other, IndexInner };

// count bytes at pos; with a key other than 0 the bytes are unscrambled after reading.
void LowRead(LowFile& file, int64_t pos, uint16_t count, uint32_t key, void* buffer,
             LowCacheUse use = LowCacheUse::Other);
// With a key other than 0 a scrambled copy is written; the caller's buffer stays plain.
void LowWrite(LowFile& file, int64_t pos, uint16_t count, uint32_t key, const void* buffer);
// Writes at most 1024 plain bytes, and only where they differ from the file.
void LowWriteIfChanged(LowFile& file, int64_t pos, uint16_t count, const void* buffer);
int64_t LowFileSize(LowFile& file);  // 0 on failure
// The size as the system tells it now (0 on failure).  `LowFileSize` gives the size the pool
// keeps for a file that nobody else writes; this one also sees another program's cut.
int64_t LowSystemFileSize(LowFile& file);
// Whether the file still holds what a write needs, whoever may have cut it: every byte below
// `keep` that is not zero, and all bytes below `reach` (at most `keep`; a write through the
// mapping must land inside the file).  A cut that takes only zeros from the end does no harm
// to a write past it: the bytes come back as zeros.  Where the file is mapped the mapping
// tells without a system call (past another program's cut it shows zeros, or is lost): when
// the byte at keep - 1 is not zero, or when the file's witness ends at `keep` and still shows
// its byte.  Otherwise the system is asked, and a file that holds the bytes gets a witness.
bool LowFileHolds(LowFile& file, int64_t reach, int64_t keep);
void LowTruncate(LowFile& file, int64_t pos);
// Makes the written bytes durable.
void LowFlush(LowFile& file);
// Closes least recently used handles until at least n are free.
void LowReleaseHandles(uint16_t n);
// Gives the file its handle again if the pool closed it; false (and the error) on failure.
bool LowEnsureOpen(LowFile& file);

// Exclusive lock of a byte range on the file's handle (the user file's header lock):
// 0, or 33 when another opener holds it.  A locked file keeps its handle.
uint16_t LowLockRange(LowFile& file, uint64_t offset, uint64_t length);
uint16_t LowUnlockRange(LowFile& file, uint64_t offset, uint64_t length);
// Marks the file as kept free of other writers by a lock of this station (on), except for
// count bytes at pos, or no longer (off); either way the cached blocks are forgotten.
void LowKeepOthersOut(LowFile& file, bool on, int64_t pos = 0, uint16_t count = 0);

// The file's attributes by its stored name.
void LowSetReadOnly(LowFile& file, uint16_t readOnly);
void LowGetAttr(LowFile& file, uint16_t& attributes);
void LowSetAttr(LowFile& file, uint16_t attributes);

// The file an OEM name names, for plain files outside the pool (never cut).
std::filesystem::path AssignFileOem(std::string_view name);
inline std::filesystem::path AssignTextFileOem(std::string_view name) {
    return AssignFileOem(name);
}
// Whether a named pipe, socket or device stands under the name.
bool IsPipeOrDevice(const std::filesystem::path& path);
// Opens a plain file outside the pool with a mode byte; the Windows error.  A named pipe,
// socket or device under the name is refused (not supported).
uint32_t LowOpenPlain(
    platform::fs::File& file, const std::filesystem::path& path, uint8_t mode,
    platform::fs::Disposition disposition = platform::fs::Disposition::OpenExisting);

// Whether an output written over the file at `path` (a text export, a report's text file)
// may cut it: 0, or the Windows error that refuses it.  A file of an open relation of this
// process, one that another handle holds for writing or denies writes to, and a read-only
// file are refused; a name that is missing or holds a device or a pipe is no file to cut.
uint32_t LowOutputRefused(const std::filesystem::path& path);

// Saves `bytes` as the whole plain file at `path`, outside the pool: written beside it and
// put in its place once whole (see platform/fs/replace_file.h), so that a write that fails
// leaves the file that was there.  0 or the Windows error: a pipe, socket or device under
// the name is refused (not supported), a folder (access denied), and a file an output may
// not cut (LowOutputRefused).
uint32_t LowSavePlain(const std::filesystem::path& path, std::string_view bytes);


// Copies a file with its date and time, outside the pool; 0 or the first error.
int16_t LowCopyFile(std::string_view source, std::string_view dest);
// Reads (up to size bytes; a shorter file is no error) or writes a small file whole;
// 0 or the error.  `transferred` receives the bytes read or written.
int16_t LowLoadSaveFile(std::string_view name, bool write, void* buffer, uint16_t size,
                        uint16_t* transferred = nullptr);

// The block cache: blocks of kLowCacheBlock bytes for all files together, at most
// kLowCacheKeptBlocks of them read for inner index pages, and at least kLowCacheBlocks
// (and whatever room the kept ones leave) for the rest.
inline constexpr uint32_t kLowCacheBlock = 4096;
inline constexpr int kLowCacheBlocks = 16;
inline constexpr int kLowCacheKeptBlocks = 64;
// Forgets the file's cached blocks and size: its next reads go to the file.
void LowForgetCache(LowFile& file);
// Blocks of the file held in the cache now, and those of them kept for inner index pages
// (tests).
int LowCachedBlocks(const LowFile& file);
int LowKeptBlocks(const LowFile& file);
// Whether the file's bytes are mapped now (tests).
bool LowMapped(const LowFile& file);
// The count bytes at pos of a mapped file, to be read in place (never written): valid as
// long as the file's mapGeneration stays, which it does while the file is held.  Nil when
// they are not mapped now (past the end, a test's fault pending, ...): the caller reads them.
const uint8_t* LowMappedBytes(LowFile& file, int64_t pos, uint32_t count);
// The number of the file's mappings that were found lost since it was opened, the present
// one included: an access through one found zeros where another program had cut the file
// short.  What was read in place while the count rose is not to be trusted.
uint32_t LowMapFaults(LowFile& file);
inline void LowHoldMapping(LowFile& file) {
    ++file.mapHolds;
}
void LowEndRetiredMappings(LowFile& file);
inline void LowReleaseMapping(LowFile& file) {
    if (file.mapHolds > 0 && --file.mapHolds == 0 && !file.retired.empty()) {
        LowEndRetiredMappings(file);
    }
}

// The pool's start state (runs when the library loads; tests call it to start afresh).
void InitLowFiles();

}  // namespace vortelle
