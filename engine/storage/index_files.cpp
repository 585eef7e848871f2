#include "engine/storage/index_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "engine/storage/btrees.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/engine_core.h"
#include "engine/storage/field_values.h"
#include "engine/storage/index_keys.h"
#include "engine/storage/key_batches.h"
#include "engine/storage/net_logs.h"
#include "engine/storage/netware.h"
#include "engine/storage/records.h"
#include "engine/storage/repair_access.h"
#include "engine/storage/scrambler.h"
#include "engine/storage/sort_list.h"
#include "engine/storage/state_stack.h"
#include "engine/storage/table_file.h"
#include "engine/storage/text_helpers.h"
#include "engine/storage/uppercas.h"

namespace vortelle {

uint16_t IndexStatus = 0;
uint8_t IndexResult = 0;
uint8_t IndexWriteLockSwitch = 1;

namespace {

constexpr uint32_t kIndexNameSize = 13;
constexpr uint8_t kListedIndexes = 5;
constexpr uint16_t kDefinitionSize = 50;
constexpr uint16_t kDistinctOffset = 50;
constexpr uint16_t kCountOffset = 51;
constexpr uint16_t kKeyLengthOffset = 55;
constexpr uint8_t kIndexRight = 0x08;
constexpr uint16_t kMaxKeyLength = 260;
// The characters that end the names of temporary indexes, in the order they are tried.
constexpr std::string_view kTemporaryDigits = "123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

enum class OpKind { Read, Insert, Delete };
using BTreeStep = uint16_t (*)(BTreeIndex* index, void* key);

std::string baseNameOf(const TableDesc& table) {
    return FileBaseNameUpper(table.fileName);
}

std::string nameAt(const uint8_t* bytes) {
    return std::string(reinterpret_cast<const char*>(bytes + 1), std::min<uint8_t>(bytes[0], 12));
}

void putName(uint8_t* bytes, std::string_view name) {
    std::memset(bytes, 0, kIndexNameSize);
    const std::size_t length = std::min<std::size_t>(name.size(), 12);
    bytes[0] = static_cast<uint8_t>(length);
    std::memcpy(bytes + 1, name.data(), length);
}

IndexDesc* indexAt(TableDesc* t, uint8_t i) {
    return (t != nullptr && i < kMaxIndexes) ? t->indexes[i].get() : nullptr;
}

bool definitionEmpty(const IndexDesc& index) {
    return KeyPartAt(IndexKeyDef(index), 0).field == 0;
}

uint16_t definitionKeyLength(const IndexDesc& index) {
    uint16_t length = 0;
    KeyLength(IndexKeyDef(index), length);
    return length;
}

// A B-tree operation on the table's key buffer under the lock its kind needs.
uint8_t indexOperation(uint8_t slot, uint8_t i, BTreeStep step, OpKind kind) {
    TableDesc* t = TableAt(slot);
    IndexDesc* index = indexAt(t, i);
    if (index != nullptr && index->loaded == 0) LoadIndex(slot, i, false);
    if (index == nullptr || index->loaded == 0 || index->btree == nullptr) {
        IndexStatus = 1;
        IndexResult = 1;
        return 1;
    }
    const bool exclusive = kind != OpKind::Read && IndexWriteLockSwitch != 0;
    // A change whose lock call failed leaves the index untouched (the locking error is set).
    if (exclusive && !LockForChange(slot)) {
        IndexStatus = kErrLocking;
        IndexResult = 2;
        return 2;
    }
    if (!exclusive) NetLockShared(slot);
    // Taking the lock brought other stations' changes in, the tree's height among them; an
    // index that one of them left half changed was closed then, and is rebuilt now.
    if (index->loaded == 0) LoadIndex(slot, i, false);
    if (kind == OpKind::Read && index->btree != nullptr && index->btree->height == 0) {
        IndexStatus = 1;
        IndexResult = 1;
    } else if (index->btree == nullptr) {
        IndexStatus = 1;
        IndexResult = 1;
    } else {
        const uint16_t result = step(index->btree, t->keyBuffer.data());
        IndexResult = static_cast<uint8_t>(result);
        IndexStatus = result;
        if (result == 2) {
            IndexStatus = BTreeError != 0 ? BTreeError : 1;
            SetEngineError(kind == OpKind::Read ? kErrIndexRead : kErrIndexWrite, index->fileName);
        }
    }
    if (exclusive) {
        NetUnlockExclusive(slot);
    } else {
        NetUnlockShared(slot);
    }
    if (IndexStatus == 0 && kind != OpKind::Read) {
        const uint32_t count = IndexRecordCount(*index);
        SetIndexRecordCount(*index,
                            kind == OpKind::Insert ? count + 1 : (count > 0 ? count - 1 : 0));
    }
    return IndexResult;
}

uint16_t insertStep(BTreeIndex* index, void* key) {
    return BTInsert(index, key);
}

uint16_t deleteStep(BTreeIndex* index, void* key) {
    return BTDelete(index, key);
}

// While a change of an index is under way the record count in its file disagrees with the
// table's: it is behind (an append, whose count reaches the table file first), or it shows
// the B-tree's change mark, a count no table has.  A process killed meanwhile leaves an
// index that the next opener rebuilds.  A keys-only table lives in its index, whose count
// is the table's own: it has no mark.
void useChangeMark(const TableDesc& t, IndexDesc& index, bool standing) {
    if (index.btree != nullptr && t.recordCount >= 0) {
        BTUseChangeMark(index.btree, kCountOffset, standing);
    }
}

// The record count in the table file, or -1 when it cannot be read.
int64_t tableFileCount(const TableDesc& t) {
    if (t.tableFile == nullptr) return -1;
    uint8_t bytes[4];
    LowRead(*t.tableFile, 0, 4, 0, bytes);
    return LowFileError == 0 ? int64_t{static_cast<int32_t>(GetLe32(bytes))} : -1;
}

// Reloads after a rebuild do not look at the count again.
int rebuildDepth = 0;

// A loaded index whose record count is brought up to the table's (read again from the
// table file); nil when the index is not loaded.
IndexDesc* loadedIndexWithCount(uint8_t slot, uint8_t i) {
    TableDesc* t = TableAt(slot);
    IndexDesc* index = indexAt(t, i);
    if (index == nullptr || index->loaded == 0 || index->btree == nullptr) return nullptr;
    ReadRecordCount(slot);
    if (t->recordCount >= 0) SetIndexRecordCount(*index, static_cast<uint32_t>(t->recordCount));
    return index;
}

// Inserts the key buffer with the index's distinct bookkeeping; false (error 99 when
// memory ran out, else error 4 with the index name) when it failed.
bool insertCounted(uint8_t slot, uint8_t i) {
    TableDesc* t = TableAt(slot);
    IndexDesc& index = *t->indexes[i];
    KeyDistinct = IndexDistinct(index);
    IndexInsertKey(slot, i);
    SetIndexDistinct(index, KeyDistinct);
    if (IndexStatus == 0) return true;
    if (BTOutOfMemory != 0) SetEngineError(kErrOutOfMemory);
    SetEngineError(kErrIndexCreate, index.fileName);
    return false;
}

// Whether the open B-tree can hold the index's keys: its key length is the definition's
// and fits the key buffer.
bool btreeFits(const IndexDesc& index) {
    const uint16_t length = definitionKeyLength(index);
    return index.btree != nullptr && index.btree->keyLength == length && length <= kMaxKeyLength;
}

// Reserves a name for a new temporary index: the table's base name with ".$$" and the
// first character of `kTemporaryDigits` that no index of the table uses and whose file
// can be created in the index's directory, which may be shared with other tables,
// processes and stations.  False when every name is taken.
bool reserveTemporaryName(uint8_t slot, uint8_t i) {
    TableDesc* t = TableAt(slot);
    IndexDesc& index = *t->indexes[i];
    const std::string base = baseNameOf(*t).substr(0, 8);
    for (char digit : kTemporaryDigits) {
        const std::string name = base + ".$$" + digit;
        bool used = false;
        for (uint8_t k = 0; k < kMaxIndexes && !used; ++k) {
            used = k != i && t->indexes[k] && CollateCompare(t->indexes[k]->fileName, name) == 0;
        }
        if (used) continue;
        index.fileName = name;
        std::string path;
        uint8_t mode = 0;
        IndexFilePath(slot, i, path, mode);
        const std::filesystem::path file = OemNameToPath(path);
        if (file.empty()) return false;
        const int fd = ::open(file.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0666);
        if (fd < 0) continue;
        ::close(fd);
        index.ownTemporary = 1;
        return true;
    }
    return false;
}

// A link index made from the table's own definition of an index (one part): the file keeps
// that part first, then the link part and maybe a third one.
bool linkIndexOver(const uint8_t* defined, const uint8_t* stored) {
    const KeyPart first = KeyPartAt(defined, 0), have = KeyPartAt(stored, 0);
    return KeyPartAt(defined, 1).field == 0 && first.field == have.field &&
           first.length == have.length && first.type == have.type &&
           KeyPartAt(stored, 1).type == kLinkPartType;
}

// Fills the index from the records of the table, whose sort list is running.
bool fillFromRecords(uint8_t slot, uint8_t i, ProgressProcType progress);

// The rebuild itself; the index must be open for inPlace, and the table's exclusive lock is
// held for it.
void rebuildHeld(uint8_t slot, uint8_t i, bool inPlace, ProgressProcType progress,
                 uint16_t linkField, uint16_t linkSecond) {
    BTreeError = 0;
    TableDesc* t = TableAt(slot);
    IndexDesc* index = indexAt(t, i);
    if (index == nullptr) {
        BTreeError = 1;
        return;
    }
    if (progress == nullptr) progress = DefaultProgress;
    if (inPlace && index->btree == nullptr && !IndexReady(slot, i, false)) {
        BTreeError = 1;
        return;
    }
    index->created = 0;
    // A keys-only table lives in its index: emptying that would lose it.
    if (t->recordCount < 0 && (inPlace || linkField > 0)) {
        BTreeError = 1;
        return;
    }
    if (linkField == 0 && !ValidKeyParts(slot, IndexKeyDef(*index))) {
        SetEngineError(kErrIndexDescDestroyed, index->fileName);
        BTreeError = 1;
        return;
    }
    if (linkField > 0) {
        if (index->btree != nullptr) CloseIndex(slot, i, false);
        BTClose(index->btree, nullptr, 0, false);
        SetKeyPart(IndexKeyDef(*index), 1, KeyPart{linkField, 4, kLinkPartType});
        if (linkSecond > 0)
            SetKeyPart(IndexKeyDef(*index), 2, KeyPart{kFormulaKeyField, 2, kFieldI});
        CreateIndexFile(slot, i);
    } else if (inPlace) {
        BTClear(index->btree);
    } else {
        if (index->btree != nullptr) BTClose(index->btree, nullptr, 0, false);
        CreateIndexFile(slot, i);
    }
    if (BTreeError != 0 || index->btree == nullptr) {
        SetEngineError(kErrIndexCreate, index->fileName);
        if (BTreeError == 0) BTreeError = 1;
        // A tree that could not be emptied in its file may be empty in memory all the same:
        // it is let go, and its next use opens the file again.
        const uint16_t error = BTreeError;
        BTClose(index->btree, nullptr, 0, false);
        index->loaded = 0;
        BTreeError = error;
        return;
    }
    StackPush(t->keyBuffer.data(), static_cast<uint16_t>(t->keyBuffer.size()));
    if (t->recordBuffer != nullptr) StackPush(t->recordBuffer, t->recordSize);
    SortPushList();
    SortSetContext(IndexKeyDef(*index));
    index->loaded = 1;
    SetIndexDistinct(*index, 1);
    if (inPlace) {
        NetLockExclusive(slot);
    } else {
        NetLockShared(slot);
        IndexWriteLockSwitch = 0;
    }
    NetChangeHookSwitch = 0;
    bool ok = false;
    const NetLockDepths locks = NetLockDepthsNow();
    const std::size_t stackDepth = StackDepth();
    try {
        ok = fillFromRecords(slot, i, progress);
    } catch (const std::bad_alloc&) {
        // Memory ran out: the build ends as a failed one, and what it set aside, switched
        // off or locked comes back below as after any other failure.
        StackDropTo(stackDepth);
        NetReleaseLocksSince(locks);
        SetEngineError(kErrOutOfMemory);
    }
    const uint32_t total = 2 * static_cast<uint32_t>(std::max(t->recordCount, 0));
    if (inPlace) {
        NetUnlockExclusive(slot);
    } else {
        NetUnlockShared(slot);
    }
    IndexWriteLockSwitch = 1;
    if (ok) {
        CloseIndex(slot, i, true);
    } else {
        // A tree filled only in part keeps the change mark in its file rather than the
        // table's count, which would make it look whole: the next opener builds it again.
        BTClose(index->btree, nullptr, 0, false);
        index->loaded = 0;
    }
    const uint16_t closeError = BTreeError;
    NetChangeHookSwitch = 1;
    progress(total, total);
    if (ok && closeError == 0) {
        ++rebuildDepth;
        LoadIndex(slot, i, false);
        --rebuildDepth;
        if (index->loaded == 0) BTreeError = 1;
    } else {
        if (index->btree != nullptr) BTClose(index->btree, nullptr, 0, false);
        index->loaded = 0;
        BTreeError = 1;
    }
    SortPopList();
    if (t->recordBuffer != nullptr) StackPop(t->recordBuffer, t->recordSize);
    StackPop(t->keyBuffer.data(), static_cast<uint16_t>(t->keyBuffer.size()));
}

// An index rebuilt in place is emptied in the file every station reads: the exclusive lock is
// taken before that, and a lock call that failed leaves the index as it was (the locking
// error is set).
void rebuild(uint8_t slot, uint8_t i, bool inPlace, ProgressProcType progress, uint16_t linkField,
             uint16_t linkSecond) {
    if (inPlace && TableAt(slot) != nullptr && !LockForChange(slot)) {
        IndexStatus = kErrLocking;
        BTreeError = 1;
        return;
    }
    rebuildHeld(slot, i, inPlace, progress, linkField, linkSecond);
    if (inPlace && TableAt(slot) != nullptr) NetUnlockExclusive(slot);
}

// Inserts one sorted batch in the order that fills the pages well: h keys ascending, then
// repeatedly h keys held back, h + 1 keys ascending and the held-back keys descending.
bool insertBatch(uint8_t slot, uint8_t i, uint32_t& done, uint32_t total,
                 ProgressProcType progress) {
    TableDesc* t = TableAt(slot);
    IndexDesc& index = *t->indexes[i];
    const uint16_t keyLength = index.btree->keyLength;
    const uint16_t h = std::max<uint16_t>(index.btree->halfCapacity, 1);
    const uint32_t step = ProgressStep(total);
    std::vector<uint8_t> keys;
    keys.reserve(static_cast<std::size_t>(SortCount()) * keyLength);
    std::vector<uint8_t> key(keyLength);
    while (SortReadNext(key.data()) != 0) keys.insert(keys.end(), key.begin(), key.end());
    const std::size_t count = keys.size() / keyLength;
    const auto insertAt = [&](std::size_t k) {
        t->keyBuffer.fill(0);
        std::memcpy(t->keyBuffer.data(), keys.data() + k * keyLength, keyLength);
        if (!insertCounted(slot, i)) return false;
        if (++done % step == 0) progress(done, total);
        return true;
    };
    return ForEachInBalancedOrder(count, h, insertAt);
}

bool fillFromRecords(uint8_t slot, uint8_t i, ProgressProcType progress) {
    TableDesc* t = TableAt(slot);
    IndexDesc& index = *t->indexes[i];
    ReadRecordCount(slot);
    const uint32_t records = static_cast<uint32_t>(std::max(t->recordCount, 0));
    const uint32_t total = 2 * records;
    progress(0, total);
    const uint32_t step = ProgressStep(total);
    const uint32_t batch = 100u * std::max<uint16_t>(index.btree->capacity, 1);
    const uint16_t size = t->recordSize;
    // Records are read plain in runs and unscrambled one by one.
    const uint32_t run = std::max<uint32_t>(1, 32768u / size);
    std::vector<uint8_t> block(static_cast<std::size_t>(run) * size);
    KeyBuffer key;
    uint32_t done = 0;
    uint32_t inserted = records;
    for (uint32_t first = 1; first <= records; first += run) {
        const uint32_t n = std::min(run, records - first + 1);
        LowRead(*t->tableFile,
                static_cast<int64_t>(t->headerSize) + static_cast<int64_t>(first - 1) * size,
                static_cast<uint16_t>(n * size), 0, block.data());
        if (LowFileError != 0) {
            SetEngineError(kErrRead, TableFullName(*t));
            return false;
        }
        for (uint32_t k = 0; k < n; ++k) {
            uint8_t* record = block.data() + static_cast<std::size_t>(k) * size;
            if (t->scrambleKey != 0) UnscrambleBlock(record, size, t->scrambleKey);
            BuildKey(slot, -1, record, key, first + k, IndexKeyDef(index));
            if (++done % step == 0) {
                SaveTablePosition(slot);
                progress(done, total);
                RestoreTablePosition(slot);
            }
            SortAppend(key.data(), index.btree->keyLength);
            NetHeartbeat();
            if (SortCount() >= batch || first + k == records) {
                SortRun(CompareKeys);
                if (!insertBatch(slot, i, inserted, total, progress)) return false;
                BTFlush(index.btree);
                SortClear();
            }
        }
    }
    return true;
}

// Takes index i out of the table: later indexes move down one number.
void removeIndex(TableDesc& t, uint8_t i) {
    t.indexes[i].reset();
    for (uint8_t j = i; j + 1 < kMaxIndexes; ++j) t.indexes[j] = std::move(t.indexes[j + 1]);
    t.indexes[kMaxIndexes - 1].reset();
    if (t.indexCount > 0) --t.indexCount;
    if (t.accessPath == kPathIndex) {
        if (t.currentIndex == i) {
            t.accessPath = kPathPhysical;
        } else if (t.currentIndex > i) {
            --t.currentIndex;
        }
    }
}

bool partsMatch(uint8_t slot, const uint8_t* wanted, const uint8_t* have, bool exact) {
    for (int k = 0; k < kMaxKeyParts; ++k) {
        const KeyPart w = KeyPartAt(wanted, k);
        const KeyPart h = KeyPartAt(have, k);
        if (w.field == 0) return !exact || h.field == 0;
        if (w.field != h.field || w.length != h.length) return false;
        if (k == 0 && w.field == kFormulaKeyField) {
            const std::string wantedText(reinterpret_cast<const char*>(wanted + 11),
                                         std::min<uint8_t>(wanted[10], 39));
            const std::string haveText(reinterpret_cast<const char*>(have + 11),
                                       std::min<uint8_t>(have[10], 39));
            const bool serves = FormulaServiceHooks.IndexChoiceProc != nullptr
                                    ? FormulaServiceHooks.IndexChoiceProc(slot, haveText, wantedText)
                                    : haveText == wantedText;
            if (!serves) return false;
            // A formula key is the whole key.
            return true;
        }
    }
    return true;
}

}  // namespace

// ---- Stored descriptor -----------------------------------------------------------------

IndexDesc::~IndexDesc() {
    if (btree != nullptr) BTClose(btree, stored.data(), kIndexStoredSize, false);
}

uint32_t IndexRecordCount(const IndexDesc& index) {
    return GetLe32(index.stored.data() + kCountOffset);
}

void SetIndexRecordCount(IndexDesc& index, uint32_t count) {
    PutLe32(index.stored.data() + kCountOffset, count);
}

uint8_t IndexDistinct(const IndexDesc& index) {
    return index.stored[kDistinctOffset];
}

void SetIndexDistinct(IndexDesc& index, uint8_t distinct) {
    index.stored[kDistinctOffset] = distinct;
}

uint16_t IndexKeyLength(const IndexDesc& index) {
    return GetLe16(index.stored.data() + kKeyLengthOffset);
}

bool HasUniqueMarker(const uint8_t* definition) {
    const KeyPart tenth = KeyPartAt(definition, kMaxKeyParts - 1);
    return tenth.field == 0 && tenth.length == 0 && tenth.type == 255;
}

void SetUniqueMarker(uint8_t* definition) {
    SetKeyPart(definition, kMaxKeyParts - 1, KeyPart{0, 0, 255});
}

int16_t DefaultProgress(uint32_t, uint32_t) {
    return 0;
}

uint32_t ProgressStep(uint32_t n) {
    return std::max<uint32_t>(n / 100, 1);
}

uint8_t FirstIndexNumber(const TableDesc& table) {
    return table.autoNumberField != 0 ? 0 : 1;
}

bool IsTemporaryIndex(const IndexDesc& index) {
    return index.fileName.find(".$$") != std::string::npos;
}

// ---- Descriptors and names -------------------------------------------------------------

void InitIndexDesc(TableDesc& table, uint8_t i, std::string_view base, uint16_t& error,
                   std::string_view extension) {
    error = 0;
    if (i >= kMaxIndexes) {
        error = 1;
        return;
    }
    if (!table.indexes[i]) table.indexes[i] = std::make_unique<IndexDesc>();
    IndexDesc& index = *table.indexes[i];
    if (index.btree != nullptr) BTClose(index.btree, index.stored.data(), kIndexStoredSize, false);
    index.stored.fill(0);
    index.unique = index.loaded = index.failed = index.created = index.ownTemporary = 0;
    index.needsWriter = 0;
    index.fileName = std::string(base.substr(0, 8)) + std::string(extension.substr(0, 4));
}

void SetupIdIndexes(TableDesc& table) {
    const std::string base = baseNameOf(table);
    uint16_t error = 0;
    uint8_t next = 1;
    if (table.autoNumberField != 0) {
        InitIndexDesc(table, 0, base, error, ".INR");
        SetKeyPart(table.indexes[0]->stored.data(), 0, KeyPart{table.autoNumberField, 4, kFieldN});
        InitIndexDesc(table, 1, base, error, ".ID");
        std::memcpy(table.indexes[1]->stored.data(), table.idKey.data(), table.idKey.size());
        next = 2;
    }
    table.lastImplicitIndex = table.autoNumberField != 0 ? 1 : 0;
    for (uint16_t n = 1; n <= table.fields.size() && next < kMaxIndexes; ++n) {
        const FieldDesc& field = table.fields[n - 1];
        if ((field.type & 0x8F) != kFieldL || !field.takesBytes()) continue;
        const int digit = table.autoNumberField != 0 ? next - 1 : next;
        std::string extension = ".IN";
        extension.push_back(static_cast<char>('0' + digit % 10));
        InitIndexDesc(table, next, base, error, extension);
        SetKeyPart(table.indexes[next]->stored.data(), 0, KeyPart{n, 4, kFieldL});
        table.lastImplicitIndex = next;
        ++next;
    }
    if (table.indexCount < table.lastImplicitIndex) table.indexCount = table.lastImplicitIndex;
}

void IndexFilePath(uint8_t slot, uint8_t i, std::string& path, uint8_t& mode) {
    path.clear();
    mode = 0;
    const TableDesc* t = TableAt(slot);
    if (t == nullptr || i >= kMaxIndexes || !t->indexes[i]) return;
    const IndexDesc& index = *t->indexes[i];
    mode = t->fileMode;
    if (IsTemporaryIndex(index)) {
        mode = kModeReadWriteShared;
        const bool own = t->aliasSlot == 0 && t->netMode != 0;
        path = (own ? t->directory : NetDirectory) + index.fileName;
        return;
    }
    path = t->directory + index.fileName;
}

void ReadIndexList(uint8_t slot, uint16_t from, bool load) {
    TableDesc* t = TableAt(slot);
    IndexStatus = 0;
    if (t == nullptr || t->tableFile == nullptr) {
        IndexStatus = 1;
        return;
    }
    NetLockShared(slot);
    uint8_t list[kIndexListSize];
    LowRead(*t->tableFile, 8, kIndexListSize, 0, list);
    IndexStatus = LowFileError;
    if (IndexStatus == 0) {
        uint16_t count = static_cast<uint16_t>(GetLe16(list) & 15);
        const std::string empty;
        uint16_t error = 0;
        for (uint16_t i = from + 1; i <= count; ++i) {
            InitIndexDesc(*t, static_cast<uint8_t>(i), empty, error, empty);
        }
        uint8_t cin[kCinSize] = {};
        if (count > kListedIndexes) {
            uint16_t read = 0;
            if (LowLoadSaveFile(CompanionFileName(*t, ".CIN"), false, cin, kCinSize, &read) != 0 ||
                read < kCinSize) {
                count = kListedIndexes;
            }
        }
        for (uint16_t i = from + 1; i <= count; ++i) {
            const uint8_t* entry = i <= kListedIndexes ? list + 2 + (i - 1) * kIndexNameSize
                                                       : cin + (i - 6) * kIndexNameSize;
            t->indexes[i]->fileName = nameAt(entry);
        }
        t->indexCount = count;
        if (load) {
            for (uint16_t i = from + 1; i <= count; ++i) {
                if (!IndexReady(slot, static_cast<uint8_t>(i), true)) break;
            }
        }
        IndexStatus = 0;
    }
    NetUnlockShared(slot);
}

void WriteIndexList(uint8_t slot) {
    TableDesc* t = TableAt(slot);
    if (t == nullptr || t->tableFile == nullptr) return;
    if (!LockForChange(slot)) {
        IndexStatus = kErrLocking;
        return;
    }
    if (!TableFileWritable(*t, 8 + kIndexListSize)) {
        IndexStatus = kErrWrite;
        NetUnlockExclusive(slot);
        return;
    }
    uint8_t list[kIndexListSize] = {};
    list[0] = static_cast<uint8_t>(t->indexCount & 15);
    uint8_t cin[kCinSize] = {};
    for (uint16_t i = 1; i <= t->indexCount && i < kMaxIndexes; ++i) {
        const std::string name = t->indexes[i] ? t->indexes[i]->fileName : std::string();
        if (i <= kListedIndexes) {
            putName(list + 2 + (i - 1) * kIndexNameSize, name);
        } else {
            putName(cin + (i - 6) * kIndexNameSize, name);
        }
    }
    LowWriteIfChanged(*t->tableFile, 8, kIndexListSize, list);
    IndexStatus = LowFileError;
    if (IndexStatus == 0 && t->indexCount > kListedIndexes) {
        IndexStatus = static_cast<uint16_t>(
            LowLoadSaveFile(CompanionFileName(*t, ".CIN"), true, cin, kCinSize));
    }
    PublishNetCounts(slot);
    NetUnlockExclusive(slot);
}

void OpenIndexes(uint8_t slot, uint16_t& error) {
    error = 0;
    TableDesc* t = TableAt(slot);
    if (t == nullptr) return;
    if (t->indexCount > 15) t->indexCount = 0;
    t->idIndex = (t->autoNumberField != 0 && t->indexCount > 0) ? 1 : 0;
}

void CloseIndex(uint8_t slot, uint8_t i, bool keep) {
    IndexDesc* index = loadedIndexWithCount(slot, i);
    if (index == nullptr) return;
    BTClose(index->btree, index->stored.data(), kIndexStoredSize, keep);
    if (BTreeError != 0) SetEngineError(kErrFileClose, index->fileName);
    index->loaded = 0;
}

void CloseIndexes(uint8_t slot, bool skipClose) {
    TableDesc* t = TableAt(slot);
    if (t == nullptr) return;
    if (!skipClose) {
        for (uint8_t i = FirstIndexNumber(*t); i < kMaxIndexes; ++i) CloseIndex(slot, i, false);
    }
    for (auto& index : t->indexes) index.reset();
}

namespace {

// Holds the table's exclusive lock from take() to its end.
class ExclusiveHold {
public:
    explicit ExclusiveHold(uint8_t slot) : slot_(slot) {}
    ~ExclusiveHold() {
        if (held_) NetUnlockExclusive(slot_);
    }
    ExclusiveHold(const ExclusiveHold&) = delete;
    ExclusiveHold& operator=(const ExclusiveHold&) = delete;
    // False (the locking error set) when the lock call failed.
    bool take() {
        held_ = LockForChange(slot_);
        return held_;
    }

private:
    uint8_t slot_;
    bool held_ = false;
};

// Whether the index's stored record count disagrees with the table's: `tableCount` is the
// count just read from the table file, -1 when it is not to be looked at.
bool countDisagrees(const IndexDesc& index, int64_t tableCount) {
    return tableCount >= 0 && static_cast<uint32_t>(tableCount) != IndexRecordCount(index);
}

// Whether an index file that could not be opened is made anew from the definition: a
// missing or unreadable file of an index that the table defines, or a user index whose file
// lost pages (cut short) but still holds its definition.  A user index whose file is
// missing, or lost its definition, cannot be made anew.
bool makeAnew(uint8_t slot, const IndexDesc& index, const std::string& path, uint16_t openError) {
    if (definitionEmpty(index)) return false;
    if (!HasFileExt(index.fileName, ".IND")) return openError == kBTBadPage || !FileExistsOem(path);
    return openError == kBTBadPage && FileExistsOem(path) &&
           ValidKeyParts(slot, IndexKeyDef(index));
}

// Whether the index file just opened (or not) must be made anew or rebuilt from the
// records: missing or unreadable (see makeAnew), keys of another length or definition than
// the table gives (expected, nil for none), a record count that differs from the table's.
// A keys-only table lives in its index and is never rebuilt.
bool needsRepair(uint8_t slot, const IndexDesc& index, const std::string& path,
                 uint16_t openError, int64_t tableCount, const uint8_t* expected) {
    const TableDesc& t = *TableAt(slot);
    if (index.btree == nullptr) return makeAnew(slot, index, path, openError);
    if (t.recordCount < 0) return false;
    const uint8_t* stored = IndexKeyDef(index);
    return countDisagrees(index, tableCount) || !btreeFits(index) ||
           !ValidKeyParts(slot, stored) ||
           (expected != nullptr && std::memcmp(expected, stored, kDefinitionSize) != 0 &&
            !linkIndexOver(expected, stored));
}

// Repairs of a station that opened the table for reading only, under way.
int readOnlyRepairs = 0;

// A station that opened the table for reading only found index i in need of repair: it
// repairs it as a writing station would, with the files open for writing for the time, then
// opens it for reading.  Without write access an index a change was cut short in is not
// used, and the station is told that a writing station must open the table first; one
// whose file is missing only fails.
void repairForReader(uint8_t slot, uint8_t i, const std::string& path, bool rereadCount) {
    TableDesc* t = TableAt(slot);
    IndexDesc* index = t->indexes[i].get();
    if (index->btree != nullptr) BTClose(index->btree, nullptr, 0, false);
    ++readOnlyRepairs;
    bool granted = false;
    {
        RepairAccess access(slot);
        granted = access.granted();
        if (granted) LoadIndex(slot, i, rereadCount);
    }
    if (granted && index->failed == 0) LoadIndex(slot, i, false);
    --readOnlyRepairs;
    if (granted) return;
    index->failed = 1;
    IndexStatus = 1;
    if (FileExistsOem(path)) {
        index->needsWriter = 1;
        SetEngineError(kErrNeedsWritingStation, TableFullName(*t));
    }
}

// Key parts of type P longer than 10 are built as texts.
void normalizeDefinition(uint8_t* definition) {
    for (int k = 0; k < kMaxKeyParts; ++k) {
        KeyPart part = KeyPartAt(definition, k);
        if (part.field == 0) break;
        if (part.type == kFieldP && part.length > 10) {
            part.type = kFieldS;
            SetKeyPart(definition, k, part);
        }
    }
}

// The append being taken back by `UndoAppendedKeys`: record n of the table in the slot.
struct AppendUndo {
    uint8_t slot = 0;
    uint32_t n = 0;
    const uint8_t* record = nullptr;
};
AppendUndo appendUndo;

// Whether an append of record `tableCount` + 1 of the table is being taken back.
bool undoingAppend(uint8_t slot, int64_t tableCount) {
    return appendUndo.record != nullptr && appendUndo.slot == slot && tableCount >= 0 &&
           appendUndo.n == tableCount + 1;
}

// An index just opened while an append is taken back (`undoingAppend`): it was whole in its
// file when the append began, and holds, besides, at most the append's key.  Its file shows
// the count with the record, the change mark, or the count without it (the pages of an
// append go to the file unmarked once the table file's count is ahead of the index's).  The
// key goes and the count goes back: true when the index is whole again.  A change of
// several pages under way in it shows another mark: false.
bool undoAppendedKey(uint8_t slot, IndexDesc& index, int64_t tableCount) {
    if (!btreeFits(index) || !ValidKeyParts(slot, IndexKeyDef(index))) return false;
    const uint32_t inFile = IndexRecordCount(index);
    const bool agrees = inFile == static_cast<uint32_t>(tableCount);
    if (!agrees && inFile != kBTChangeMark && inFile != appendUndo.n) return false;
    KeyDef definition = {};
    std::memcpy(definition.data(), IndexKeyDef(index), kDefinitionSize);
    normalizeDefinition(definition.data());
    KeyBuffer key{};
    BuildKey(slot, -1, appendUndo.record, key, appendUndo.n, definition.data());
    const uint16_t deleted = BTDelete(index.btree, key.data());
    if (deleted == 2) return false;
    if (agrees && deleted == 1) return true;
    SetIndexRecordCount(index, static_cast<uint32_t>(tableCount));
    BTWriteHeader(index.btree, index.stored.data(), kIndexStoredSize, kDistinctOffset);
    return BTreeError == 0;
}

}  // namespace

bool IndexesWholeAt(uint8_t slot, int32_t count) {
    TableDesc* t = TableAt(slot);
    if (t == nullptr || count < 0) return false;
    for (uint8_t i = FirstIndexNumber(*t); i <= t->indexCount && i < kMaxIndexes; ++i) {
        const IndexDesc* index = t->indexes[i].get();
        if (index == nullptr) continue;
        if (index->loaded == 0 || index->btree == nullptr || index->btree->marked != 0 ||
            BTHasUnwrittenPages(index->btree)) {
            return false;
        }
        uint8_t inFile[4];
        LowRead(index->btree->file, kBTreeHeaderSize + kCountOffset, 4, 0, inFile);
        if (LowFileError != 0 || GetLe32(inFile) != static_cast<uint32_t>(count)) return false;
    }
    return true;
}

void UndoAppendedKeys(uint8_t slot, uint32_t n, const uint8_t* record) {
    TableDesc* t = TableAt(slot);
    if (t == nullptr || t->recordCount < 0 || record == nullptr) return;
    const AppendUndo saved = appendUndo;
    appendUndo = AppendUndo{slot, n, record};
    for (uint8_t i = FirstIndexNumber(*t); i <= t->indexCount && i < kMaxIndexes; ++i) {
        IndexDesc* index = t->indexes[i].get();
        if (index == nullptr || index->failed != 0) continue;
        // What the cache holds of the append goes unwritten: the file is what counts, as
        // for a station that comes after a killed writer.
        if (index->btree != nullptr) BTAbandon(index->btree);
        index->loaded = 0;
        LoadIndex(slot, i, false);
    }
    appendUndo = saved;
}

bool IndexReady(uint8_t slot, uint8_t i, bool rereadCount) {
    TableDesc* t = TableAt(slot);
    IndexDesc* index = indexAt(t, i);
    if (index == nullptr) return false;
    if (index->loaded == 0) LoadIndex(slot, i, rereadCount);
    return index->loaded != 0;
}

void LoadIndex(uint8_t slot, uint8_t i, bool rereadCount) {
    TableDesc* t = TableAt(slot);
    IndexDesc* index = indexAt(t, i);
    if (index == nullptr) {
        IndexStatus = 1;
        return;
    }
    if (index->loaded != 0 || index->failed != 0) return;
    // A temporary index in the shared net directory that this process did not make is left
    // over from another run: it may belong to someone else now.
    if (IsTemporaryIndex(*index) && index->ownTemporary == 0 && t->netMode == 0) {
        index->failed = 1;
        return;
    }
    // The definition the table gives an implicit index; its file must agree with it.
    KeyDef expected = {};
    const bool implicit = !definitionEmpty(*index);
    if (implicit) std::memcpy(expected.data(), IndexKeyDef(*index), kDefinitionSize);
    std::string path;
    uint8_t mode = 0;
    IndexFilePath(slot, i, path, mode);
    const auto before = index->stored;
    uint16_t openError = 0;
    // The index's count is held against the table's at every first opening: a count that
    // disagrees (an index a change was cut short in shows one) means the index may lack
    // keys or hold a half-done change.  Not again just after a rebuild.
    const bool checkCount = rereadCount || rebuildDepth == 0;
    int64_t tableCount = -1;
    const auto openFile = [&] {
        index->stored = before;
        BTOpen(index->btree, path, CompareKeys, index->stored.data(), kIndexStoredSize,
               mode | kModeMapped);
        openError = BTreeError;
        if (rereadCount) {
            ReadRecordCount(slot);
            tableCount = t->recordCount;
        } else if (checkCount) {
            tableCount = tableFileCount(*t);
        }
        useChangeMark(*t, *index, false);
    };
    NetLockShared(slot);
    openFile();
    NetUnlockShared(slot);
    if ((t->fileMode & 3) == 0 && readOnlyRepairs == 0 &&
        needsRepair(slot, *index, path, openError, tableCount,
                    implicit ? expected.data() : nullptr)) {
        repairForReader(slot, i, path, rereadCount);
        return;
    }
    // Making the file anew or rebuilding it changes what every station reads: that is done
    // under the exclusive lock, after a second look, since another station may have done it
    // meanwhile.
    ExclusiveHold hold(slot);
    if (needsRepair(slot, *index, path, openError, tableCount,
                    implicit ? expected.data() : nullptr)) {
        if (index->btree != nullptr) BTClose(index->btree, nullptr, 0, false);
        // Without the lock the file is left as it is, and the index unloaded for now.
        if (!hold.take()) {
            IndexStatus = kErrLocking;
            return;
        }
        openFile();
    }
    bool rebuildNeeded = false;
    if (index->btree != nullptr && implicit &&
        std::memcmp(expected.data(), IndexKeyDef(*index), kDefinitionSize) != 0 &&
        !linkIndexOver(expected.data(), IndexKeyDef(*index))) {
        std::memcpy(IndexKeyDef(*index), expected.data(), kDefinitionSize);
        rebuildNeeded = true;
    }
    // A keys-only table lives in its index: it is never made anew or rebuilt.
    const bool keysOnly = t->recordCount < 0;
    if (keysOnly) rebuildNeeded = false;
    if (index->btree != nullptr && !btreeFits(*index) && !keysOnly) {
        // Keys of another length than the definition's: the file is made anew.
        BTClose(index->btree, nullptr, 0, false);
        if (ValidKeyParts(slot, IndexKeyDef(*index))) CreateIndexFile(slot, i);
        rebuildNeeded = true;
    } else if (index->btree == nullptr && makeAnew(slot, *index, path, openError)) {
        // A missing or unreadable file is made anew.
        CreateIndexFile(slot, i);
        index->created = index->btree != nullptr ? 1 : 0;
    }
    if (index->btree != nullptr) {
        bool stale = t->recordCount >= 0 && countDisagrees(*index, tableCount);
        // An append taken back leaves at most its own key to take out; an index where that
        // fails is rebuilt.
        if (t->recordCount >= 0 && !rebuildNeeded && index->created == 0 &&
            undoingAppend(slot, tableCount)) {
            stale = !undoAppendedKey(slot, *index, tableCount);
        }
        if (keysOnly) index->created = 0;
        if (!keysOnly && (stale || rebuildNeeded || !ValidKeyParts(slot, IndexKeyDef(*index)) ||
                          index->created != 0)) {
            SetEngineError(kErrIndexMismatch, index->fileName);
            rebuild(slot, i, true, DefaultProgress, 0, 0);
            if (BTreeError != 0 || index->loaded == 0) {
                if (index->btree != nullptr) BTClose(index->btree, nullptr, 0, false);
                index->loaded = 0;
                BTreeError = 1;
            }
            if (index->loaded != 0) return;
        }
    }
    if (index->btree != nullptr && btreeFits(*index)) {
        normalizeDefinition(IndexKeyDef(*index));
        index->unique = HasUniqueMarker(IndexKeyDef(*index)) ? 1 : 0;
        index->loaded = 1;
        IndexStatus = 0;
        return;
    }
    if (index->btree != nullptr) BTClose(index->btree, nullptr, 0, false);
    index->failed = 1;
    IndexStatus = 1;
    // A user index keeps its file and its place in the list; the failure is reported.
    if (HasFileExt(index->fileName, ".IND")) SetEngineError(kErrIndexLoad, index->fileName);
}

void CreateIndexFile(uint8_t slot, uint8_t i) {
    TableDesc* t = TableAt(slot);
    IndexDesc* index = indexAt(t, i);
    if (index == nullptr) {
        BTreeError = 1;
        return;
    }
    ReadRecordCount(slot);
    SetIndexRecordCount(*index, static_cast<uint32_t>(std::max(t->recordCount, 0)));
    const uint16_t keyLength = definitionKeyLength(*index);
    PutLe16(index->stored.data() + kKeyLengthOffset, keyLength);
    uint16_t pageSize = IndexPageSizeSetting;
    if (keyLength == 8) pageSize = IndexPageSizeSetting > 4096 ? IndexPageSizeSetting / 8 : 512;
    if (index->unique != 0) SetUniqueMarker(IndexKeyDef(*index));
    std::string path;
    uint8_t mode = 0;
    IndexFilePath(slot, i, path, mode);
    if (index->btree != nullptr) BTClose(index->btree, nullptr, 0, false);
    if (keyLength > kMaxKeyLength) {
        BTreeError = kBTPageTooSmall;
        return;
    }
    // The new file of a table with records shows the change mark until it is filled and
    // closed (or its count stored): one cut short is rebuilt when it is opened next.
    const bool marked = t->recordCount > 0;
    const uint32_t count = IndexRecordCount(*index);
    if (marked) SetIndexRecordCount(*index, kBTChangeMark);
    BTCreate(index->btree, path, pageSize, keyLength, CompareKeys, index->stored.data(),
             kIndexStoredSize, mode | kModeMapped);
    SetIndexRecordCount(*index, count);
    if (index->btree != nullptr) {
        useChangeMark(*t, *index, marked);
        index->loaded = 1;
    }
}

bool StoreIndexCount(uint8_t slot, uint8_t i) {
    IndexDesc* index = loadedIndexWithCount(slot, i);
    if (index == nullptr) return true;
    // The count in the file may already disagree with the table's (after an append, whose
    // count reaches the table file first): until it is replaced it tells a later opener as
    // much as the change mark would, and the pages go to the file without the mark.
    if (index->btree->marked == 0) {
        uint8_t inFile[4];
        LowRead(index->btree->file, kBTreeHeaderSize + kCountOffset, 4, 0, inFile);
        if (LowFileError == 0 && GetLe32(inFile) != IndexRecordCount(*index)) {
            useChangeMark(*TableAt(slot), *index, true);
        }
    }
    BTWriteHeader(index->btree, index->stored.data(), kIndexStoredSize, kDistinctOffset);
    if (BTreeError == 0) return true;
    SetEngineError(kErrWrite, index->fileName);
    // Pages of the tree may not have reached the file, and the cache no longer holds them
    // for sure: the tree is let go.  Its next use opens the file again, whose count (not the
    // table's) or change mark has it rebuilt from the records.
    BTClose(index->btree, nullptr, 0, false);
    index->loaded = 0;
    BTreeError = kBTBadPage;
    return false;
}

void StoreIndexHeader(uint8_t slot, uint8_t i) {
    IndexDesc* index = loadedIndexWithCount(slot, i);
    if (index == nullptr) return;
    BTWriteHeader(index->btree, index->stored.data(), kIndexStoredSize, 0);
    if (BTreeError != 0) SetEngineError(kErrWrite, index->fileName);
}

void ReloadIndexHeaders(uint8_t slot) {
    TableDesc* t = TableAt(slot);
    if (t == nullptr) return;
    // Every station leaves the index counts equal to the table's.  One that died in a change
    // leaves a count that disagrees (its change mark, or a count it did not reach): such an
    // index is closed here and rebuilt at its next use (LoadIndex).
    const int64_t tableCount = t->recordCount >= 0 ? tableFileCount(*t) : -1;
    for (auto& index : t->indexes) {
        if (!index || index->loaded == 0 || index->btree == nullptr) continue;
        BTReadHeader(index->btree, index->stored.data(), kIndexStoredSize, kDistinctOffset);
        if (BTreeError != 0) {
            SetEngineError(kErrRead, index->fileName);
        } else if (countDisagrees(*index, tableCount)) {
            BTClose(index->btree, nullptr, 0, false);
            index->loaded = 0;
        }
    }
}

bool FlushTableIndexes(uint8_t slot) {
    TableDesc* t = TableAt(slot);
    if (t == nullptr) return true;
    bool written = true;
    for (auto& index : t->indexes) {
        if (!index || index->btree == nullptr) continue;
        BTFlush(index->btree);
        if (BTreeError != 0 && written) {
            SetEngineError(kErrWrite, index->fileName);
            written = false;
        }
    }
    return written;
}

void MarkIndexesChanging(uint8_t slot) {
    TableDesc* t = TableAt(slot);
    if (t == nullptr || t->recordCount < 0) return;
    for (auto& index : t->indexes) {
        if (index && index->loaded != 0 && index->btree != nullptr && index->btree->markAt >= 0)
            BTMarkChange(index->btree);
    }
}

// ---- Key operations --------------------------------------------------------------------

uint8_t IndexFirst(uint8_t slot, uint8_t i) {
    return indexOperation(slot, i, BTFirst, OpKind::Read);
}

uint8_t IndexLast(uint8_t slot, uint8_t i) {
    return indexOperation(slot, i, BTLast, OpKind::Read);
}

uint8_t IndexNext(uint8_t slot, uint8_t i) {
    return indexOperation(slot, i, BTNext, OpKind::Read);
}

uint8_t IndexPrev(uint8_t slot, uint8_t i) {
    return indexOperation(slot, i, BTPrev, OpKind::Read);
}

uint8_t IndexSeek(uint8_t slot, uint8_t i) {
    return indexOperation(slot, i, BTFindGE, OpKind::Read);
}

uint8_t IndexInsertKey(uint8_t slot, uint8_t i) {
    return indexOperation(slot, i, insertStep, OpKind::Insert);
}

uint8_t IndexDeleteKey(uint8_t slot, uint8_t i) {
    return indexOperation(slot, i, deleteStep, OpKind::Delete);
}

bool KeyExists(uint8_t slot, uint8_t i, const KeyBuffer& key) {
    TableDesc* t = TableAt(slot);
    if (t == nullptr) return false;
    const KeyBuffer saved = t->keyBuffer;
    t->keyBuffer = key;
    PutLe32(t->keyBuffer.data(), 0);
    const IndexDesc* index = indexAt(t, i);
    bool exists = false;
    if (IndexSeek(slot, i) == 0 && index != nullptr) {
        exists = KeysMatch(key.data(), t->keyBuffer.data(), IndexKeyDef(*index));
    }
    t->keyBuffer = saved;
    return exists;
}

void InsertAllKeys(uint8_t slot) {
    TableDesc* t = TableAt(slot);
    if (t == nullptr) return;
    const KeyBuffer saved = t->keyBuffer;
    const uint32_t n = static_cast<uint32_t>(std::max(t->recordCount, 0));
    const uint8_t first = FirstIndexNumber(*t);
    for (uint8_t i = first; i <= t->indexCount && i < kMaxIndexes; ++i) {
        if (!t->indexes[i]) continue;
        if (IndexReady(slot, i, false)) {
            BuildKey(slot, static_cast<int16_t>(i), t->recordBuffer, t->keyBuffer, n, nullptr);
            if (insertCounted(slot, i)) continue;
        } else {
            SetEngineError(kErrIndexCreate, t->indexes[i]->fileName);
            IndexStatus = 1;
        }
        const uint16_t status = IndexStatus;
        for (uint8_t k = first; k < i; ++k) {
            BuildKey(slot, static_cast<int16_t>(k), t->recordBuffer, t->keyBuffer, n, nullptr);
            IndexDeleteKey(slot, k);
        }
        IndexStatus = status;
        IndexResult = 2;
        break;
    }
    t->keyBuffer = saved;
}

bool UpdateKeys(uint8_t slot, const uint8_t* oldRecord, uint32_t n, uint16_t* failure) {
    TableDesc* t = TableAt(slot);
    if (failure != nullptr) *failure = 0;
    if (t == nullptr) return false;
    const auto failed = [&](uint16_t error) {
        if (failure != nullptr && *failure == 0) *failure = error;
    };
    bool currentChanged = false;
    const KeyBuffer saved = t->keyBuffer;
    KeyBuffer oldKey;
    KeyBuffer newKey;
    for (uint8_t i = FirstIndexNumber(*t); i <= t->indexCount && i < kMaxIndexes; ++i) {
        if (!IndexReady(slot, i, false)) continue;
        const uint8_t* parts = IndexKeyDef(*t->indexes[i]);
        BuildKey(slot, static_cast<int16_t>(i), t->recordBuffer, newKey, n, nullptr);
        BuildKey(slot, static_cast<int16_t>(i), oldRecord, oldKey, n, nullptr);
        if (KeysMatch(newKey.data(), oldKey.data(), parts)) continue;
        if (t->accessPath == kPathIndex && t->currentIndex == i) currentChanged = true;
        t->keyBuffer = oldKey;
        IndexDeleteKey(slot, i);
        if (IndexStatus != 0) {
            SetEngineError(kErrIndexDelete, t->indexes[i]->fileName);
            failed(kErrIndexDelete);
        }
        t->keyBuffer = newKey;
        if (!insertCounted(slot, i)) failed(kErrIndexCreate);
    }
    if (t->netMode != 0) {
        for (uint8_t i = FirstIndexNumber(*t); i <= t->indexCount && i < kMaxIndexes; ++i) {
            if (!StoreIndexCount(slot, i)) failed(kErrWrite);
        }
    }
    t->keyBuffer = saved;
    return currentChanged;
}

// ---- Building --------------------------------------------------------------------------

void RebuildIndex(uint8_t slot, uint8_t i, bool inPlace, ProgressProcType progress,
                  uint16_t linkField, uint16_t linkSecond) {
    rebuild(slot, i, inPlace, progress, linkField, linkSecond);
}

namespace {

// Every index in place that is loaded or has a file (one that does not exist yet is made
// from the records at its first use anyway); with stopAtError the first failure ends it.
void rebuildEach(uint8_t slot, ProgressProcType progress, bool stopAtError) {
    TableDesc* t = TableAt(slot);
    for (uint8_t i = FirstIndexNumber(*t); i <= t->indexCount && i < kMaxIndexes; ++i) {
        if (!t->indexes[i] || t->indexes[i]->failed != 0) continue;
        std::string path;
        uint8_t mode = 0;
        IndexFilePath(slot, i, path, mode);
        if (t->indexes[i]->loaded == 0 && !FileExistsOem(path)) continue;
        rebuild(slot, i, true, progress, 0, 0);
        if (stopAtError && BTreeError != 0) return;
    }
}

}  // namespace

void RebuildAllIndexes(uint8_t slot, ProgressProcType progress) {
    TableDesc* t = TableAt(slot);
    if (t == nullptr || (t->accessRights & kIndexRight) == 0) return;
    rebuildEach(slot, progress, true);
}

void RepairAllIndexes(uint8_t slot, ProgressProcType progress) {
    TableDesc* t = TableAt(slot);
    if (t == nullptr || t->recordCount < 0) return;
    rebuildEach(slot, progress, false);
}

int16_t FindOrCreateIndex(uint8_t slot, const uint8_t* parts, bool exact, bool create) {
    TableDesc* t = TableAt(slot);
    if (t == nullptr || parts == nullptr) return -1;
    for (uint8_t i = FirstIndexNumber(*t); i <= t->indexCount && i < kMaxIndexes; ++i) {
        if (IndexReady(slot, i, false) &&
            partsMatch(slot, parts, IndexKeyDef(*t->indexes[i]), exact)) {
            return i;
        }
    }
    // Other stations cannot list an index of their own while this one builds its own.
    if (!LockForReading(slot)) return -1;
    ReadRecordCount(slot);
    const uint8_t number = static_cast<uint8_t>(t->indexCount + 1);
    if (!create || t->recordCount < 0 ||
        static_cast<uint32_t>(t->recordCount) > kMaxTemporaryIndexRecords || t->indexCount >= 15) {
        NetUnlockShared(slot);
        return -1;
    }
    t->indexes[number] = std::make_unique<IndexDesc>();
    IndexDesc& index = *t->indexes[number];
    std::memcpy(IndexKeyDef(index), parts, kDefinitionSize);
    index.unique = 0;
    if (!reserveTemporaryName(slot, number)) {
        t->indexes[number].reset();
        NetUnlockShared(slot);
        return -1;
    }
    std::string path;
    uint8_t mode = 0;
    IndexFilePath(slot, number, path, mode);
    rebuild(slot, number, false, DefaultProgress, 0, 0);
    std::shared_ptr<IndexDesc> built = std::move(t->indexes[number]);
    int16_t result = -1;
    // Listed under the exclusive lock, at the next free number once other stations' indexes
    // are in.  Without the lock it is not listed, and its file goes.
    if (BTreeError == 0 && built->loaded != 0 && LockForChange(slot)) {
        const uint8_t listed = static_cast<uint8_t>(t->indexCount + 1);
        if (listed < kMaxIndexes) {
            t->indexes[listed] = std::move(built);
            t->indexCount = listed;
            if (t->aliasSlot == 0) WriteIndexList(slot);
            result = listed;
        }
        NetUnlockExclusive(slot);
    }
    if (built) {
        built.reset();
        EraseFileOem(path);
    }
    NetUnlockShared(slot);
    return result;
}

int16_t DeleteIndex(uint8_t slot, uint8_t i) {
    TableDesc* t = TableAt(slot);
    IndexDesc* index = indexAt(t, i);
    if (index == nullptr || i < 1 || i > t->indexCount) {
        SetEngineError(kErrIllegalOperation);
        return kErrIllegalOperation;
    }
    const std::string name = index->fileName;
    if (!HasFileExt(name, ".IND")) {
        SetEngineError(kErrIllegalOperation, name);
        return kErrIllegalOperation;
    }
    if (!NetTryLockExclusive(slot)) {
        SetEngineError(kErrOtherUsers, name);
        return kErrOtherUsers;
    }
    int16_t error = 0;
    if ((t->accessRights & kIndexRight) == 0) {
        error = kErrIllegalOperation;
    } else {
        BTreeError = 0;
        CloseIndex(slot, i, false);
        if (BTreeError != 0) {
            error = kErrWrite;
        } else {
            std::string directory, base, extension;
            SplitFileName(name, directory, base, extension);
            EraseFileOem(t->directory + base + ".IND");
            removeIndex(*t, i);
            WriteIndexList(slot);
        }
    }
    NetUnlockExclusive(slot);
    if (error != 0) SetEngineError(static_cast<uint16_t>(error), name);
    return error;
}

void IndexDefectError(uint8_t slot, uint8_t i) {
    const IndexDesc* index = indexAt(TableAt(slot), i);
    SetEngineError(kErrIndexBroken,
                   index != nullptr ? std::string_view(index->fileName) : std::string_view());
}

void InitIndexFiles() {
    IndexStatus = 0;
    IndexResult = 0;
    IndexWriteLockSwitch = 1;
}

}  // namespace vortelle
