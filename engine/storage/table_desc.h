#pragma once
// `TableDesc`: the descriptor of one open table, owned by its slot of `OpenTables`, with the
// records it holds: the 46-byte field descriptor of the table file, the per-field extras
// (choice texts, formulas, ranges), the table's mark list, its index descriptors, record
// cache and multi-user state.
//
// Every number stored in a file is little-endian; the records below that mirror file bytes
// (`FieldDesc`, the key definitions, the stored part of `IndexDesc`) are plain byte arrays
// and are read and written byte for byte.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/storage/low_files.h"
#include "engine/storage/record_slot_map.h"
#include "platform/fs/file.h"

namespace vortelle {

struct BTreeIndex;

// The current key or a key bound: u32 record number and up to 256 key bytes.
using KeyBuffer = std::array<uint8_t, 260>;

// A key definition: ten 5-byte key parts (u16 field, u16 length, u8 type); the first part
// with field 0 ends it.
using KeyDef = std::array<uint8_t, 50>;

// ---- Field descriptor ------------------------------------------------------------------

// Bits of the type byte.
inline constexpr uint8_t kFieldTypeMask = 0x0F;
inline constexpr uint8_t kFieldFormulaBit = 0x10;  // a formula text in the header
inline constexpr uint8_t kFieldRangeBit = 0x20;    // a range in the header
inline constexpr uint8_t kFieldSetByteBit = 0x80;  // last stored byte: 0 = empty

inline constexpr std::size_t kFieldNameMax = 40;

// One field of a table, 46 bytes as stored in the table header.
struct FieldDesc {
    uint8_t column = 0;      // on the table's default entry mask
    uint8_t rowPage = 0;     // bits 0-4 row; page = bits 6-7 + 4 x bit 5
    uint8_t name[41] = {};   // short string of at most 40 characters (link data at run time)
    uint8_t sizeMinus1 = 0;  // stored size minus 1
    uint8_t width = 0;       // 0 = no bytes in the record; F: decimals; A: choice count
    uint8_t type = 0;        // `FieldType` and the bits above

    uint8_t fieldType() const { return type & kFieldTypeMask; }
    uint16_t storedSize() const { return static_cast<uint16_t>(sizeMinus1 + 1); }
    bool takesBytes() const { return width != 0; }
    bool hasSetByte() const { return (type & kFieldSetByteBit) != 0; }
    // The stored name (a length byte above 40 reads as 40).
    std::string nameText() const;
    void setName(std::string_view text);  // cut to 40 characters
};
static_assert(sizeof(FieldDesc) == 46);

// ---- Per-field extras -------------------------------------------------------------------

// The choice texts of an A field (each at most 20 characters, as stored).
struct ChoiceList {
    uint16_t field = 0;
    std::vector<std::string> items;
};

// The allowed range of a field: two six-byte reals as stored.
struct FieldRange {
    uint16_t field = 0;
    std::array<uint8_t, 6> minimum = {};
    std::array<uint8_t, 6> maximum = {};
};

// A formula field: the work area the formula-field layer fills (a token string) and the
// formula text of the header (at most 255 characters).
struct FormulaNode {
    std::array<uint8_t, 256> workArea = {};
    uint16_t field = 0;
    std::string text;
};

// ---- Mark list -------------------------------------------------------------------------

// Marked record numbers in marking order; a number may occur more than once.  Change it
// only through the operations below, which keep the occurrence counts that let a walk find
// its place without searching from the start.
struct MarkList {
    std::vector<uint32_t> numbers;
    // How often each number occurs: counted at the first search after a clear, and kept from
    // then on (a list that is only filled and counted, as a query's result, needs none).
    mutable std::unordered_map<uint32_t, uint32_t> occurrences;
    mutable bool counted = false;

    uint32_t count() const { return static_cast<uint32_t>(numbers.size()); }
    void add(uint32_t n);
    bool contains(uint32_t n) const;
    // Index of the first entry holding n, npos when none; `hint` is tried first.
    std::size_t find(uint32_t n, std::size_t hint = npos) const;
    void removeAt(std::size_t i);
    void renumberAt(std::size_t i, uint32_t n);
    void clear();

    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

private:
    void countAll() const;
};

// ---- Index descriptor ------------------------------------------------------------------

inline constexpr uint16_t kIndexStoredSize = 57;
inline constexpr uint8_t kMaxIndexes = 16;  // numbers 0 to 15

// One index of an open table.  `stored` is the part kept in the index file after the
// B-tree header: the key definition (50 bytes), the distinct flag (1), the table's record
// count at the last update (u32) and the key length (u16).
struct IndexDesc {
    std::array<uint8_t, kIndexStoredSize> stored = {};
    std::string fileName;  // name and extension, no directory
    BTreeIndex* btree = nullptr;
    uint8_t unique = 0;
    uint8_t loaded = 0;
    uint8_t failed = 0;
    uint8_t created = 0;
    uint8_t ownTemporary = 0;  // a temporary index this process made (and erases)
    uint8_t needsWriter = 0;   // a change was cut short in it, and this station cannot repair it

    IndexDesc() = default;
    ~IndexDesc();
    IndexDesc(const IndexDesc&) = delete;
    IndexDesc& operator=(const IndexDesc&) = delete;
};

// ---- Record cache and value cache ------------------------------------------------------

inline constexpr uint16_t kMaxCacheEntries = 2000;
inline constexpr uint16_t kValueCacheSize = 50;

struct ValueCacheEntry {
    uint32_t number = 0;
    std::string text;
};

// ---- Table descriptor ------------------------------------------------------------------

// `TableDesc::accessPath`: the order a table is walked in.
inline constexpr uint8_t kPathPhysical = 0;  // "Nummer"
inline constexpr uint8_t kPathMarks = 1;     // "Markierung"
inline constexpr uint8_t kPathIndex = 2;     // an index, by its file name

struct TableDesc {
    int32_t recordCount = 0;  // negative for a keys-only table
    uint16_t recordSize = 0;
    uint16_t fieldCount = 0;
    uint16_t indexCount = 0;  // highest index number in use, 0 to 15
    // Shared with the table's aliases (second openings over the same files).
    std::shared_ptr<LowFile> tableFile;
    std::vector<FieldDesc> fields;  // field n is fields[n - 1]
    uint16_t autoNumberField = 0;
    uint16_t dataFieldCount = 0;
    uint8_t currentIndex = 0;
    uint8_t linkIndex = 0;
    uint8_t idIndex = 0;
    uint8_t lastImplicitIndex = 0;
    uint32_t headerSize = 0;  // also the read position while the header is read
    uint8_t masterSlot = 0;   // slot of the table this one is linked to, 0 = none
    KeyDef idKey = {};
    KeyDef linkKey = {};
    std::string directory;  // OEM, with its trailing "/"
    std::string fileName;   // OEM, name and extension
    std::string tableCode;  // unscrambled, at most 10 characters
    uint32_t scrambleKey = 0;
    int32_t currentRecord = 0;
    uint32_t nextAutoNumber = 0;
    // An auto number given to the record buffer whose successor could not be stored: another
    // append may draw it again, so no record is appended with it (0: none).
    uint32_t unsavedAutoNumber = 0;
    uint8_t accessPath = kPathPhysical;
    uint8_t hasMemo = 0;
    uint8_t memoRefs32 = 0;
    uint8_t hasBlob = 0;
    uint8_t uniqueIdIndex = 0;
    uint8_t hasAutoNumber = 0;
    uint8_t memoUnusable = 0;
    uint8_t blobUnusable = 0;
    uint8_t byHost = 0;
    uint8_t relationIndex = 0;  // links two relations through its fields 1 and 2
    uint8_t aliasSlot = 0;      // this slot is a second view of that slot's table
    std::array<std::shared_ptr<IndexDesc>, kMaxIndexes> indexes;

    // The current record image: normally `ownRecordBuffer`, for a while another buffer.
    uint8_t* recordBuffer = nullptr;
    std::vector<uint8_t> ownRecordBuffer;

    std::shared_ptr<LowFile> memoFile;
    std::shared_ptr<LowFile> blobFile;
    uint32_t blobBlockSize = 0;
    std::vector<ChoiceList> choiceLists;
    std::vector<FormulaNode> formulas;
    std::vector<FieldRange> ranges;

    KeyBuffer keyBuffer = {};
    // The bounds of the range (the two work buffers); nil = no bound.
    std::unique_ptr<KeyBuffer> rangeLow;
    std::unique_ptr<KeyBuffer> rangeHigh;

    MarkList marks;
    uint8_t fileMode = 0;
    // Field-name hash: 128 buckets of field numbers (0 = consumed), in field order.
    std::array<std::vector<uint16_t>, 128> nameHash;
    // The hash key of each field's stored name, with the name it was made from (made again
    // when the name differs).
    struct NameKey {
        std::string from;
        std::string key;
        bool made = false;
    };
    std::vector<NameKey> nameKeys;
    uint16_t accessRights = 0;  // bit 0 append, 1 edit, 2 delete, 3 index
    uint8_t hasLinkFields = 0;
    uint8_t isRel = 0;
    uint16_t memoRefSize = 2;
    uint32_t linkedSlots = 0;
    std::array<ValueCacheEntry, kValueCacheSize> valueCache;
    uint16_t valueCacheIndex = 0;

    // The record cache: entry i holds record cacheNumbers[i] (0 = empty) in the i-th
    // record-size block of cacheData; cacheEntries finds the entry of a record number.
    uint16_t cacheSize = 0;
    uint16_t cacheLast = 0;        // 1-based entry written last, 0 = none
    uint32_t cacheLastNumber = 0;  // the record put there (a walk's guess, always checked)
    std::vector<uint32_t> cacheNumbers;
    std::vector<uint8_t> cacheData;
    RecordSlotMap cacheEntries;
    uint8_t cacheAllocated = 0;
    uint32_t readAheadAt = 0;  // a miss on this record number reads the following ones too
    uint8_t negativeCount = 0;

    // Multi-user state.
    std::unique_ptr<LowFile> netFile;  // the user file
    std::unique_ptr<LowFile> moveLog;
    platform::fs::File liveHandle;  // holds this station's presence lock on the user file
    uint32_t ownSlotOffset = 0;
    uint32_t moveLogReadOffset = 0;
    uint8_t netMode = 0;
    uint8_t readOnlyDir = 0;
    uint16_t sharedDepth = 0;
    uint16_t exclusiveDepth = 0;
    uint32_t lastChangeCounter = 0;
    LowFile transLog;
    uint8_t inProtectedChange = 0;
    int64_t transLogEnd = 0;    // where the next entry of the log goes while a change is open
    uint32_t changeLogged = 0;  // the record the open `RecordChange` logged when it began
    // Memo ('M') and blob ('P') chains that a protected change gave up: their blocks are
    // given back when the change is committed.
    std::vector<std::pair<uint8_t, uint32_t>> deferredFrees;
    int8_t lockStateBeforeGrant = 0;
    uint8_t sharedBeforeExclusive = 0;  // a shared lock was held when the exclusive was granted
    uint8_t inheritedExclusive = 0;     // the exclusive lock of a dead writer, held until its undo
    // Last releases (bit 0 shared, bit 1 exclusive) that the user file refused: the lock is
    // still held, and the heartbeat gives it back.
    uint8_t releaseOwed = 0;
    // Writes of this station's own part of the user file that failed, made again with its
    // next write there or at the heartbeat: its slot (a lock, named lock or edit mark given
    // up, which the file may still show), and what it added to (or took from) the header's
    // waiting stations and waiting upgraders.
    bool ownSlotOwed = false;
    int16_t waitingOwed = 0;
    int16_t upgradersOwed = 0;
    uint16_t editDepth = 0;
    std::array<uint16_t, 3> namedLockDepth = {};  // kinds 1 and 2
    uint8_t headerOnly = 0;                       // opened while the header-only counter was raised
    // The read-only attribute the files had before the open cleared it; closing restores it.
    bool wasReadOnly = false;
    bool memoWasReadOnly = false;
    bool blobWasReadOnly = false;
};

}  // namespace vortelle
