#include "engine/storage/record_writing.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>
#include <vector>

#include "engine/storage/blob_file.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/chain_blocks.h"
#include "engine/storage/engine_core.h"
#include "engine/storage/engine_hooks.h"
#include "engine/storage/field_values.h"
#include "engine/storage/index_files.h"
#include "engine/storage/index_keys.h"
#include "engine/storage/memo_file.h"
#include "engine/storage/net_logs.h"
#include "engine/storage/netware.h"
#include "engine/storage/records.h"
#include "engine/storage/table_file.h"
#include "engine/storage/table_marks.h"
#include "engine/storage/tables.h"

namespace vortelle {

uint16_t RefusedIndex = 0;
uint8_t DeleteStatus = 0;

namespace {

uint32_t countOf(const TableDesc& t) {
    return static_cast<uint32_t>(std::max(t.recordCount, 0));
}

// The index that holds the records of a keys-only table.
uint8_t keysOnlyIndex(const TableDesc& t) {
    return t.isRel != 0 ? 2 : 1;
}

// Before the exclusive lock goes: in net mode the next station must find the counts and
// the index pages as this one left them.  0 or the write error.
uint16_t publishChange(uint8_t slot, bool countsWritten) {
    TableDesc* t = TableAt(slot);
    if (t == nullptr || t->netMode == 0) return 0;
    uint16_t status = countsWritten ? 0 : FlushTable(slot, true);
    if (!FlushTableIndexes(slot) && status == 0) status = kErrWrite;
    return status;
}

void recordChanged(uint8_t slot, int16_t cursor) {
    if (HooksSwitch != 0 && StorageHooks.RecordChangedProc != nullptr)
        StorageHooks.RecordChangedProc(slot, cursor);
}

// After an append or a delete (the record's number), while the notify switch is on.
void tableChanged(uint8_t slot, uint32_t record) {
    if (NotifySwitch != 0 && StorageHooks.TableChangedProc != nullptr)
        StorageHooks.TableChangedProc(slot, record);
}

// The key of the record buffer for the unique index i with record number 0; true when
// another record than `self` already has it.
bool uniqueKeyTaken(uint8_t slot, uint8_t i, uint32_t self) {
    TableDesc* t = TableAt(slot);
    const KeyBuffer saved = t->keyBuffer;
    KeyBuffer key;
    BuildKey(slot, static_cast<int16_t>(i), t->recordBuffer, key, 0, nullptr);
    t->keyBuffer = key;
    bool taken = false;
    if (IndexSeek(slot, i) == 0) {
        taken = KeysMatch(key.data(), t->keyBuffer.data(), IndexKeyDef(*t->indexes[i])) &&
                GetLe32(t->keyBuffer.data()) != self;
    }
    t->keyBuffer = saved;
    return taken;
}

// Every index from `first` on must be ready (else 3), and no unique index may hold the
// record buffer's key for another record than `self` (else 30, set as the last error with
// the index's name and noted as the refused index).
uint16_t checkIndexes(uint8_t slot, TableDesc& t, uint8_t first, uint32_t self) {
    for (uint8_t i = first; i <= t.indexCount && i < kMaxIndexes; ++i) {
        if (!t.indexes[i]) continue;
        if (!IndexReady(slot, i, false)) {
            SetEngineError(kErrIndexLoad, t.indexes[i]->fileName);
            return kErrWrite;
        }
        if (t.indexes[i]->unique != 0 && uniqueKeyTaken(slot, i, self)) {
            SetEngineError(kErrDuplicate, t.indexes[i]->fileName);
            RefusedIndex = i;
            return kErrDuplicate;
        }
    }
    return 0;
}

uint16_t appendKeysOnly(uint8_t slot, TableDesc& t) {
    const uint8_t i = keysOnlyIndex(t);
    if (!IndexReady(slot, i, false)) return kErrWrite;
    IndexDesc& index = *t.indexes[i];
    SetIndexRecordCount(index, IndexRecordCount(index) + 1);
    t.currentRecord = static_cast<int32_t>(i == 1 ? t.nextAutoNumber : IndexRecordCount(index));
    const uint32_t n = static_cast<uint32_t>(t.currentRecord);
    BuildKey(slot, static_cast<int16_t>(i), t.recordBuffer, t.keyBuffer, n, nullptr);
    IndexInsertKey(slot, i);
    RecordCachePut(slot, n, t.recordBuffer);
    return IndexStatus;
}

// Deletes the keys of the record buffer, numbered n, from every index: false at the first
// failure.
bool deleteKeys(uint8_t slot, TableDesc& t, uint32_t n) {
    for (uint8_t i = FirstIndexNumber(t); i <= t.indexCount && i < kMaxIndexes; ++i) {
        if (!t.indexes[i]) continue;
        BuildKey(slot, static_cast<int16_t>(i), t.recordBuffer, t.keyBuffer, n, nullptr);
        IndexDeleteKey(slot, i);
        if (IndexStatus != 0) {
            SetEngineError(kErrIndexDelete, t.indexes[i]->fileName);
            return false;
        }
    }
    return true;
}

bool isChainField(const FieldDesc& d) {
    return (d.fieldType() == kFieldM || d.fieldType() == kFieldP) && d.takesBytes();
}

// Record n as it is stored, when the table has memo or blob fields (else empty, as when it
// cannot be read).
std::vector<uint8_t> storedImage(uint8_t slot, const TableDesc& t, uint32_t n) {
    std::vector<uint8_t> stored;
    if (t.hasMemo == 0 && t.hasBlob == 0) return stored;
    stored.resize(t.recordSize);
    KeyBuffer scratch{};
    if (ReadRecordInto(slot, n, stored.data(), scratch, 0, kPathPhysical) != 0) stored.clear();
    return stored;
}

// The record buffer was written over the stored record: the chains only that one named go,
// unless an open edit elsewhere may write them back (they then stay, as file space).
void releaseDroppedChains(uint8_t slot, const TableDesc& t, const std::vector<uint8_t>& stored,
                          int16_t cursor) {
    bool dropped = false;
    for (uint16_t f = 1; f <= t.fields.size() && !dropped && !stored.empty(); ++f) {
        if (!isChainField(t.fields[f - 1])) continue;
        const uint32_t ref = FieldWordOf(f, stored.data(), t.fields.data());
        dropped = ref != 0 && ref != FieldWordOf(f, t.recordBuffer, t.fields.data());
    }
    if (!dropped) return;
    if (StorageHooks.EditHoldsRecordProc != nullptr &&
        StorageHooks.EditHoldsRecordProc(cursor, slot)) {
        return;
    }
    if (NetRecordMarkedElsewhere(slot)) return;
    FreeChainsNotIn(slot, stored.data(), t.recordBuffer);
}

// The last record moves into the place of the deleted record n and is keyed anew: 0 or
// the error (2, 3, 4, 5).
uint16_t moveLastInto(uint8_t slot, TableDesc& t, uint32_t n, uint32_t last) {
    if (ReadRecord(slot, last) != 0) return kErrRead;
    if (WriteRecordAt(slot, n) != 0) {
        SetEngineError(kErrWrite, TableFullName(t));
        return kErrWrite;
    }
    for (uint8_t i = FirstIndexNumber(t); i <= t.indexCount && i < kMaxIndexes; ++i) {
        if (!t.indexes[i]) continue;
        BuildKey(slot, static_cast<int16_t>(i), t.recordBuffer, t.keyBuffer, last, nullptr);
        IndexDeleteKey(slot, i);
        if (IndexStatus != 0) {
            SetEngineError(kErrIndexDelete, t.indexes[i]->fileName);
            return kErrIndexDelete;
        }
        BuildKey(slot, static_cast<int16_t>(i), t.recordBuffer, t.keyBuffer, n, nullptr);
        IndexInsertKey(slot, i);
        if (IndexStatus != 0) {
            SetEngineError(kErrIndexCreate, t.indexes[i]->fileName);
            return kErrIndexCreate;
        }
    }
    return 0;
}

// Writes the record buffer over the stored record n with its keys, all or nothing: 0, or
// the error (3 the record could not be written, 4 or 5 a key; the change is then taken
// back whole, so that every index stays as the table is).
uint16_t updateStored(uint8_t slot, TableDesc& t, const uint8_t* oldRecord, uint32_t n,
                      bool& keyChanged, int16_t cursor, bool flush) {
    RecordChange change(slot, n);
    if (change.status() != 0) return kErrWrite;
    const std::vector<uint8_t> stored = storedImage(slot, t, n);
    uint16_t keyFailure = 0;
    keyChanged = UpdateKeys(slot, oldRecord, n, &keyFailure);
    uint16_t error = WriteRecordAt(slot, n);
    if (error != 0 && error != 65535) SetEngineError(kErrWrite, TableFullName(t));
    if (error == 0) error = keyFailure;
    if (error != 0) {
        change.rollback();
        keyChanged = false;
        return error;
    }
    releaseDroppedChains(slot, t, stored, cursor);
    // The change is whole once its pages and counts are written.
    if (flush) error = FlushTable(slot, false);
    if (error == 0) error = publishChange(slot, true);
    if (error != 0) {
        change.rollback();
        keyChanged = false;
        return error;
    }
    if (t.accessPath == kPathIndex) {
        BuildKey(slot, t.currentIndex, t.recordBuffer, t.keyBuffer, n, nullptr);
    }
    error = change.commit();
    if (error != 0) keyChanged = false;
    return error == 0 ? 0 : kErrWrite;
}

// The record count into the table file unless it holds it already: a change must leave it
// there before it is done, whether or not the caller writes the counts.  0 or the error.
uint16_t storeRecordCount(TableDesc& t) {
    uint8_t bytes[4];
    PutLe32(bytes, static_cast<uint32_t>(t.recordCount));
    LowWriteIfChanged(*t.tableFile, 0, 4, bytes);
    if (LowFileError == 0) return 0;
    SetEngineError(kErrWrite, TableFullName(t));
    return kErrWrite;
}

// Whether an append can be logged to be taken back by its own keys: a change of its own
// (the caller began none), begun while the table file holds the count and every index is
// whole in its file at it.  (A run of appends that writes the counts only at its end, as an
// import does, is not: its earlier keys may still be in the cache alone.)
bool appendUndoable(uint8_t slot, const TableDesc& t) {
    if (t.inProtectedChange != 0 || ChangeLogSwitch == 0 || t.recordCount < 0) return false;
    uint8_t bytes[4];
    LowRead(*t.tableFile, 0, 4, 0, bytes);
    return LowFileError == 0 && static_cast<int32_t>(GetLe32(bytes)) == t.recordCount &&
           IndexesWholeAt(slot, t.recordCount);
}

// An append that failed once its record was written, and that was not logged, is taken
// back: the record count goes back to `count`, in the table file too, and every index is
// rebuilt from the records (a page of a key insertion may have gone to the file, or failed
// halfway).  Every index shows its change mark before the count goes back, so that a
// station killed meanwhile leaves indexes that the next opener rebuilds.
void takeBackAppend(uint8_t slot, TableDesc& t, int32_t count) {
    t.recordCount = count;
    MarkIndexesChanging(slot);
    storeRecordCount(t);
    RepairAfterUndo(slot);
}

// The record of a keys-only table is its key in the index that holds the records: the old
// key goes and the new one comes inside the transaction log, which holds both records, so
// that a kill between them, or a write that fails, leaves the one or the other.  The index
// is in its file before the change is done.  0 or the error.
uint16_t updateKeysOnly(uint8_t slot, TableDesc& t, const uint8_t* oldRecord, uint32_t n) {
    RecordChange change(slot, 0);
    if (change.status() != 0) return kErrWrite;
    if (LogKeyChange(slot, n, oldRecord, t.recordBuffer) != 0) {
        SetEngineError(kErrWrite, TransLogFileName(slot));
        return kErrWrite;
    }
    const uint8_t i = keysOnlyIndex(t);
    BuildKey(slot, static_cast<int16_t>(i), oldRecord, t.keyBuffer, n, nullptr);
    IndexDeleteKey(slot, i);
    uint16_t error = IndexStatus;
    if (error == 0) {
        BuildKey(slot, static_cast<int16_t>(i), t.recordBuffer, t.keyBuffer, n, nullptr);
        IndexInsertKey(slot, i);
        error = IndexStatus;
    }
    if (error != 0) {
        SetEngineError(kErrIndexWrite, t.indexes[i] ? t.indexes[i]->fileName : TableFullName(t));
    } else if (!StoreIndexCount(slot, i)) {
        error = kErrWrite;
    }
    if (error == 0) error = publishChange(slot, true);
    if (error != 0) {
        change.rollback();
        return error;
    }
    RecordCachePut(slot, n, t.recordBuffer);
    return change.commit() == 0 ? 0 : kErrWrite;
}

uint16_t deleteKeysOnly(uint8_t slot, TableDesc& t, bool updateCounts) {
    const uint8_t i = keysOnlyIndex(t);
    const KeyBuffer deleted = t.keyBuffer;
    IndexDeleteKey(slot, i);
    t.keyBuffer = deleted;
    if (IndexReady(slot, i, false) && IndexSeek(slot, i) == 0) {
        DeleteStatus = CompareKeys(t.keyBuffer.data(), deleted.data(),
                                   const_cast<uint8_t*>(IndexKeyDef(*t.indexes[i])))
                           ? 1
                           : 0;
        t.currentRecord = static_cast<int32_t>(GetLe32(t.keyBuffer.data()));
        RereadCurrentRecord(slot);
    }
    if (t.indexes[i]) {
        IndexDesc& index = *t.indexes[i];
        const uint32_t count = IndexRecordCount(index);
        SetIndexRecordCount(index, count > 0 ? count - 1 : 0);
        if (updateCounts) StoreIndexCount(slot, i);
    }
    publishChange(slot, false);
    NetUnlockExclusive(slot);
    return 0;
}

}  // namespace

void FreeFieldChain(uint8_t slot, uint8_t type, uint32_t ref) {
    if (ref == 0 || ref == kMemoInRamText || TableAt(slot) == nullptr) return;
    MemoBlobLock lock(slot);
    if (type == kFieldM) {
        FreeMemoChain(slot, ref);
    } else {
        FreeBlobChain(slot, ref);
    }
}

void FreeChainsNotIn(uint8_t slot, const uint8_t* record, const uint8_t* keep,
                     const uint8_t* alsoKeep) {
    const TableDesc* t = TableAt(slot);
    if (t == nullptr || record == nullptr) return;
    for (uint16_t f = 1; f <= t->fields.size(); ++f) {
        if (!isChainField(t->fields[f - 1])) continue;
        const uint32_t ref = FieldWordOf(f, record, t->fields.data());
        if (keep != nullptr && FieldWordOf(f, keep, t->fields.data()) == ref) continue;
        if (alsoKeep != nullptr && FieldWordOf(f, alsoKeep, t->fields.data()) == ref) continue;
        FreeFieldChain(slot, t->fields[f - 1].fieldType(), ref);
    }
}

std::vector<uint8_t> StoredRecordImage(uint8_t slot, uint32_t n) {
    const TableDesc* t = TableAt(slot);
    return t == nullptr ? std::vector<uint8_t>() : storedImage(slot, *t, n);
}

bool SameBytes(const void* a, const void* b, uint16_t n) {
    return n == 0 || std::memcmp(a, b, n) == 0;
}

uint32_t AutoNumberOf(uint8_t slot) {
    const TableDesc* t = TableAt(slot);
    if (t == nullptr || t->autoNumberField == 0 || t->recordBuffer == nullptr) return 0;
    return FieldWordOf(t->autoNumberField, t->recordBuffer, t->fields.data());
}

uint16_t AssignAutoNumber(uint8_t slot) {
    TableDesc* t = TableAt(slot);
    if (t == nullptr || t->autoNumberField == 0 || t->recordBuffer == nullptr ||
        t->tableFile == nullptr || t->headerSize < 4) {
        return 0;
    }
    // Without the lock another station may draw the same number: none is drawn (the locking
    // error is set).
    if (!NetTakeNamedLock(slot, kNamedLockAutoNumber)) return kErrLocking;
    uint32_t next = 0;
    bool drawn = false;
    if (ReadNextAutoNumber(*t, next)) {
        const uint32_t present = AutoNumberOf(slot);
        if (present >= next) next = present;
        SetFieldWord(t->autoNumberField, t->recordBuffer, t->fields.data(), next);
        // The next append, of this station or another, reads the file: a number whose
        // successor did not reach it would be drawn twice.
        drawn = WriteNextAutoNumber(*t, next + 1);
        t->unsavedAutoNumber = drawn ? 0 : next;
    }
    if (LowFileError != 0) SetWriteError();
    NetUseNamedLock(slot, kNamedLockAutoNumber, false, false);
    return drawn ? 0 : kErrWrite;
}

bool AutoNumberUnsaved(uint8_t slot, const uint8_t* record) {
    const TableDesc* t = TableAt(slot);
    if (t == nullptr || t->unsavedAutoNumber == 0 || t->autoNumberField == 0) return false;
    if (record == nullptr) record = t->recordBuffer;
    return record != nullptr &&
           FieldWordOf(t->autoNumberField, record, t->fields.data()) == t->unsavedAutoNumber;
}

bool ReadNextAutoNumber(const TableDesc& table, uint32_t& next) {
    if (table.autoNumberField == 0 || table.tableFile == nullptr || table.headerSize < 4)
        return false;
    uint8_t bytes[4] = {};
    LowRead(*table.tableFile, table.headerSize - 4, 4, 0, bytes);
    if (LowFileError != 0) return false;
    next = GetLe32(bytes);
    return true;
}

bool WriteNextAutoNumber(TableDesc& table, uint32_t next) {
    if (table.autoNumberField == 0 || table.tableFile == nullptr || table.headerSize < 4)
        return false;
    // The number lies in the header; a file that lost records still takes no write.
    if (!TableFileWritable(table, table.headerSize)) return false;
    uint8_t bytes[4];
    PutLe32(bytes, next);
    LowWrite(*table.tableFile, table.headerSize - 4, 4, 0, bytes);
    if (LowFileError != 0) return false;
    table.nextAutoNumber = next;
    return true;
}

uint16_t WriteRecordAt(uint8_t slot, uint32_t n) {
    TableDesc* t = TableAt(slot);
    if (t == nullptr || t->tableFile == nullptr || t->recordBuffer == nullptr || n < 1 ||
        n > countOf(*t) + 1) {
        return kErrOutOfMemory;
    }
    const int64_t position =
        static_cast<int64_t>(t->headerSize) + (static_cast<int64_t>(n) - 1) * t->recordSize;
    if (!LockForChange(slot)) return kErrLocking;
    NetHeartbeat();
    uint16_t status = 0;
    if (t->inProtectedChange != 0) status = LogOverwrite(slot, n);
    if (status == 0) {
        LowWrite(*t->tableFile, position, t->recordSize, t->scrambleKey, t->recordBuffer);
        status = LowFileError;
        if (status == 0) RecordCachePut(slot, n, t->recordBuffer);
    }
    NetUnlockExclusive(slot);
    ClearValueCache(slot);
    return status;
}

uint16_t AppendRecord(uint8_t slot, bool updateCounts, int16_t cursor) {
    TableDesc* t = TableAt(slot);
    // An alias works from a copy of its base's counts: it only reads.
    if (t == nullptr || t->recordBuffer == nullptr || t->tableFile == nullptr || t->aliasSlot != 0)
        return kErrWrite;
    uint16_t error = kErrWrite;
    if (!LockForChange(slot)) return kErrLocking;
    if (updateCounts) ReadRecordCount(slot);
    // The new record goes past the last one: only what is not zero must still be there.
    // A table that holds the most records its signed count can tell takes none more: the
    // count would turn negative and the table read as a keys-only one.
    const bool full = t->recordCount == INT32_MAX;
    const bool unsaved = AutoNumberUnsaved(slot);
    if (full || unsaved) SetEngineError(kErrWrite, TableFullName(*t));
    if (full || unsaved || !TableFileWritable(*t, 0)) {
        NetUnlockExclusive(slot);
        return kErrWrite;
    }
    bool appended = false;
    if (t->recordCount < 0) {
        error = appendKeysOnly(slot, *t);
        appended = error == 0;
        if (updateCounts) FlushTable(slot, true);
        if (appended) publishChange(slot, updateCounts);
    } else {
        const uint16_t check = checkIndexes(slot, *t, FirstIndexNumber(*t), 0);
        if (check == kErrWrite) {
            NetUnlockExclusive(slot);
            return kErrWrite;
        }
        if (check == kErrDuplicate) {
            error = kErrDuplicate;
            updateCounts = false;
        } else {
            const uint32_t n = countOf(*t) + 1;
            // Logged with its record, an append that fails or is killed at any write from
            // here on is taken back by its own keys: it costs what the append cost.
            std::optional<RecordChange> change;
            if (appendUndoable(slot, *t)) {
                change.emplace(slot, 0, t->recordBuffer);
                if (change->status() != 0) {
                    NetUnlockExclusive(slot);
                    return kErrWrite;
                }
            }
            error = WriteRecordAt(slot, n);
            if (error != 0) {
                // The bytes stay behind the count and are cut at the close.
                SetEngineError(kErrWrite, TableFullName(*t));
                if (change) change->rollback();
            } else {
                t->recordCount = static_cast<int32_t>(n);
                InsertAllKeys(slot);
                error = IndexStatus;
                // The append is whole once the count, the index pages and their counts are
                // in the files.
                if (error == 0 && updateCounts) error = FlushTable(slot, true);
                if (error == 0) error = publishChange(slot, updateCounts);
                // (A log that cannot be emptied takes the append back itself.)
                if (error == 0 && change) error = change->commit() == 0 ? 0 : kErrWrite;
                if (error != 0) {
                    if (change) {
                        change->rollback();
                    } else {
                        takeBackAppend(slot, *t, static_cast<int32_t>(n - 1));
                    }
                } else {
                    appended = true;
                    t->currentRecord = static_cast<int32_t>(n);
                    if (t->accessPath == kPathIndex) {
                        BuildKey(slot, t->currentIndex, t->recordBuffer, t->keyBuffer, n, nullptr);
                    }
                }
            }
        }
    }
    if (updateCounts) recordChanged(slot, cursor);
    if (appended) tableChanged(slot, static_cast<uint32_t>(std::max(t->currentRecord, 0)));
    NetUnlockExclusive(slot);
    return error;
}

uint16_t UpdateRecord(uint8_t slot, const uint8_t* oldRecord, bool& keyChanged, int16_t cursor,
                      bool checkEdit, bool flush, bool recompute) {
    keyChanged = false;
    TableDesc* t = TableAt(slot);
    if (t == nullptr || t->recordBuffer == nullptr || oldRecord == nullptr || t->aliasSlot != 0)
        return kErrWrite;
    uint16_t error = kErrWrite;
    if (recompute && StorageHooks.RecomputeFormulasProc != nullptr)
        StorageHooks.RecomputeFormulasProc(slot, 1);
    if (SameBytes(t->recordBuffer, oldRecord, t->recordSize)) return 0;
    if (checkEdit) {
        const bool busy = NetLockRecord(slot);
        if (!busy) NetUnlockRecord(slot);
        if (busy) {
            SetEngineError(kErrRecordEdited, TableFullName(*t));
            return kErrRecordEdited;
        }
    }
    if (!LockForChange(slot)) return kErrLocking;
    const uint32_t n = static_cast<uint32_t>(std::max(t->currentRecord, 0));
    if (!TableFileWritable(*t, RecordEnd(*t, n))) {
        NetUnlockExclusive(slot);
        return kErrWrite;
    }
    bool written = false;
    if (t->recordCount < 0) {
        error = updateKeysOnly(slot, *t, oldRecord, n);
        written = error == 0;
    } else if (n >= 1 && n <= countOf(*t)) {
        const uint16_t check = checkIndexes(slot, *t, 1, n);
        if (check == kErrWrite) {
            NetUnlockExclusive(slot);
            return kErrWrite;
        }
        if (check == kErrDuplicate) {
            error = kErrDuplicate;
        } else {
            // The update flushes and publishes its change itself, before the change is done.
            error = updateStored(slot, *t, oldRecord, n, keyChanged, cursor, flush);
            if (flush && error != 0) FlushTable(slot, false);
            if (flush) recordChanged(slot, cursor);
            NetUnlockExclusive(slot);
            return error;
        }
    }
    if (flush) FlushTable(slot, false);
    if (written) publishChange(slot, true);
    if (flush) recordChanged(slot, cursor);
    NetUnlockExclusive(slot);
    return error;
}

uint16_t DeleteRecord(uint8_t slot, bool updateCounts, bool fixMarks, int16_t cursor) {
    TableDesc* t = TableAt(slot);
    DeleteStatus = 1;
    if (t == nullptr || t->recordBuffer == nullptr || t->aliasSlot != 0) return kErrWrite;
    ErrorFileName = TableFullName(*t);
    if (NetLockRecord(slot)) {
        SetEngineError(kErrRecordEdited, ErrorFileName);
        return kErrRecordEdited;
    }
    NetUnlockRecord(slot);
    if (!LockForChange(slot)) return kErrLocking;
    if (NetStatus != 0) {
        const uint16_t error = NetStatus;
        SetEngineError(error, ErrorFileName);
        NetUnlockExclusive(slot);
        return error;
    }
    if (updateCounts) ReadRecordCount(slot);
    // The last record moves into the place of an earlier one.
    if (!TableFileWritable(*t, RecordEnd(*t, std::max(countOf(*t), 1u) - 1))) {
        NetUnlockExclusive(slot);
        return kErrWrite;
    }
    if (t->recordCount < 0) {
        const uint32_t record = static_cast<uint32_t>(std::max(t->currentRecord, 0));
        const uint16_t error = deleteKeysOnly(slot, *t, updateCounts);
        if (error == 0) tableChanged(slot, record);
        return error;
    }

    const uint32_t n = static_cast<uint32_t>(std::max(t->currentRecord, 0));
    const uint32_t oldCount = countOf(*t);
    uint16_t failure = 0;
    bool moved = false;
    uint16_t s = 1;
    uint32_t prev = 0;
    if (n >= 1 && n <= oldCount) {
        if (ReadRecord(slot, n) != 0) {
            failure = kErrRead;
        } else {
            prev = StepRecNo(slot, false, s);
            if (prev == oldCount) prev = n;
        }
    }
    if (n >= 1 && n <= oldCount && failure == 0) {
        // Keys, chains, the move of the last record into the hole and the lower count go
        // together or not at all: the change overwrites record n.
        RecordChange change(slot, n < oldCount ? n : 0);
        if (change.status() != 0) {
            failure = kErrWrite;
        } else if (!deleteKeys(slot, *t, n)) {
            failure = kErrIndexDelete;
        } else {
            // Given back once the change is done.
            FreeChainsNotIn(slot, t->recordBuffer, nullptr);
            if (n < oldCount) failure = moveLastInto(slot, *t, n, oldCount);
        }
        if (failure == 0) {
            // The change is whole once the count, the index pages and their counts are
            // written; other stations learn of the move once it is.
            t->recordCount = static_cast<int32_t>(oldCount - 1);
            if (updateCounts) failure = FlushTable(slot, true);
            if (failure == 0 && (!updateCounts || DeferredFlushSwitch != 0))
                failure = storeRecordCount(*t);
            if (failure == 0) failure = publishChange(slot, updateCounts);
            if (failure == 0) failure = change.commit() == 0 ? 0 : kErrWrite;
            if (failure != 0) change.rollback();
            moved = failure == 0;
            if (moved && t->netMode != 0) NetLogRecordMove(slot, n, oldCount);
        } else if (change.status() == 0) {
            // Taken back whole: the record stays, in every index.
            change.rollback();
        }
    }
    if (failure != 0) {
        if (updateCounts) FlushTable(slot, true);
        // Nothing moved: the record stays current.
        RereadCurrentRecord(slot);
        NetUnlockExclusive(slot);
        return failure;
    }
    if (!moved && updateCounts) FlushTable(slot, true);
    if (moved && fixMarks) {
        const uint8_t handled = StorageHooks.RecordMovedProc != nullptr
                                    ? StorageHooks.RecordMovedProc(slot, n, oldCount)
                                    : 0;
        if (handled != slot) {
            TableMarkRemove(slot, n);
            TableMarkRenumber(slot, oldCount, n);
        }
    }
    if (updateCounts && fixMarks) recordChanged(slot, cursor);
    if (moved) tableChanged(slot, n);
    // The new position.
    if (moved) {
        if (s == 0) {
            if (!(t->accessPath == kPathMarks && !fixMarks)) {
                t->currentRecord = static_cast<int32_t>(prev);
                ReadRecord(slot, prev);
                uint16_t step = 0;
                const uint32_t next = StepRecNo(slot, true, step);
                if (step == 0) {
                    t->currentRecord = static_cast<int32_t>(next);
                    DeleteStatus = 0;
                } else {
                    t->currentRecord = static_cast<int32_t>(prev);
                }
            } else {
                t->currentRecord = static_cast<int32_t>(n);
                const uint32_t next = TableMarksNext(slot);
                if (TableMarksEnd != 0) {
                    t->currentRecord = static_cast<int32_t>(prev);
                } else {
                    DeleteStatus = 0;
                    t->currentRecord = static_cast<int32_t>(next > countOf(*t) ? n : next);
                }
            }
        } else {
            uint16_t status = 0;
            t->currentRecord = static_cast<int32_t>(EndRecNo(slot, true, status));
            if (status != 0 && t->recordCount == 0) t->currentRecord = 0;
        }
    }
    const uint16_t error = RereadCurrentRecord(slot);
    NetUnlockExclusive(slot);
    return error;
}

void InitRecordWriting() {
    RefusedIndex = 0;
    DeleteStatus = 0;
}

}  // namespace vortelle
