#pragma once
// Index files: one B-tree file per index of a table, numbered 0 to 15, named in the table
// header (indexes 1 to 5) and the ".CIN" file (indexes 6 to 15).
//
// Index numbers and names (the first 8 characters of the table's base name and an
// extension): 0 ".INR" (auto number to record number, with an N field), 1 ".ID" (the ID
// key, with an N field), then one ".IN1", ".IN2", ... per L field, then the user indexes
// (".IND") and temporary ones (".$$1", ".$$2", ...).
//
// An index file holds the 14-byte B-tree header, then the stored part of its `IndexDesc`
// (57 bytes: key definition, distinct flag, the table's record count at the last update,
// key length), then the pages.
//
// Index files open at their first use (`IndexReady`).  A missing implicit index file is
// created anew, and an index whose stored record count disagrees with the table, or whose
// definition no longer fits it, is rebuilt from the records, also by a station that opened
// the table for reading only (see repair_access.h).  Every B-tree operation runs
// under the table's multi-user lock: reads under the shared lock, inserts and deletes under
// the exclusive one.

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/storage/engine_hooks.h"
#include "engine/storage/table_desc.h"

namespace vortelle {

extern uint16_t IndexStatus;  // 0 ok, else 1 or the B-tree error
extern uint8_t IndexResult;   // 0 found or done, 1 not found or at the end, 2 error
// On at start: index inserts and deletes take the exclusive lock; a rebuild turns it off
// while it holds the lock itself.
extern uint8_t IndexWriteLockSwitch;

inline constexpr uint32_t kIndexListSize = 67;  // u16 count + five 13-byte names
inline constexpr uint32_t kCinSize = 130;       // ten 13-byte names
inline constexpr uint32_t kMaxTemporaryIndexRecords = 1000;

// The progress procedure of rebuilds; its default returns 0.
int16_t DefaultProgress(uint32_t done, uint32_t total);
// n div 100, at least 1: the step between two progress reports.
uint32_t ProgressStep(uint32_t n);

// ---- The stored part of an index descriptor --------------------------------------------

inline const uint8_t* IndexKeyDef(const IndexDesc& index) {
    return index.stored.data();
}
inline uint8_t* IndexKeyDef(IndexDesc& index) {
    return index.stored.data();
}
uint32_t IndexRecordCount(const IndexDesc& index);
void SetIndexRecordCount(IndexDesc& index, uint32_t count);
uint8_t IndexDistinct(const IndexDesc& index);
void SetIndexDistinct(IndexDesc& index, uint8_t distinct);
uint16_t IndexKeyLength(const IndexDesc& index);
// The tenth key part (field 0, length 0, type 255) marks a unique index.
bool HasUniqueMarker(const uint8_t* definition);
void SetUniqueMarker(uint8_t* definition);

// The first index number of a table: 0 with an N field, else 1.
uint8_t FirstIndexNumber(const TableDesc& table);
// A temporary index (".$$" in its file name).
bool IsTemporaryIndex(const IndexDesc& index);

// ---- Descriptors and names -------------------------------------------------------------

void InitIndexDesc(TableDesc& table, uint8_t i, std::string_view base, uint16_t& error,
                   std::string_view extension);
void SetupIdIndexes(TableDesc& table);
void IndexFilePath(uint8_t slot, uint8_t i, std::string& path, uint8_t& mode);
// Reads the index count and the names of indexes from + 1 .. count; with load also opens
// them.  `IndexStatus` receives the pool error.
void ReadIndexList(uint8_t slot, uint16_t from, bool load);
void WriteIndexList(uint8_t slot);
void OpenIndexes(uint8_t slot, uint16_t& error);
void CloseIndex(uint8_t slot, uint8_t i, bool keep);
void CloseIndexes(uint8_t slot, bool skipClose);
// Opens the index when it is not loaded; true when it can be used.
bool IndexReady(uint8_t slot, uint8_t i, bool rereadCount);
void LoadIndex(uint8_t slot, uint8_t i, bool rereadCount);
void CreateIndexFile(uint8_t slot, uint8_t i);
// Writes the index's unwritten pages and its counts: false (with the write error naming
// the index) when a write failed.
bool StoreIndexCount(uint8_t slot, uint8_t i);
void StoreIndexHeader(uint8_t slot, uint8_t i);
void ReloadIndexHeaders(uint8_t slot);
// Writes the unwritten pages of every loaded index of the table: false (with the write
// error naming the index) when a write failed.
bool FlushTableIndexes(uint8_t slot);
// Puts the change mark into the file of every loaded index of the table (a keys-only table
// has none): until each is rebuilt or its count written, the next opener rebuilds it.
void MarkIndexesChanging(uint8_t slot);
// Whether every index of the table is whole in its file at `count` records: loaded, the
// count there the table's, and no change of it under way in the file or waiting in the
// cache.  An append begun then can be taken back by its own keys.
bool IndexesWholeAt(uint8_t slot, int32_t count);
// Takes an append back in the indexes, once the table's count is n - 1 again: each index
// is opened afresh from its file, as a station that comes after a writer killed in the
// append finds it, and the keys of record n, built from `record` (the record appended,
// plain), go out of every index whose file took them in; its count goes back.  That costs
// what the append cost.  An index whose file shows a change of several pages under way, or
// that this fails in, is rebuilt from the records.
void UndoAppendedKeys(uint8_t slot, uint32_t n, const uint8_t* record);

// ---- Operations on the table's key buffer; the result is `IndexResult` -----------------

uint8_t IndexFirst(uint8_t slot, uint8_t i);
uint8_t IndexLast(uint8_t slot, uint8_t i);
uint8_t IndexNext(uint8_t slot, uint8_t i);
uint8_t IndexPrev(uint8_t slot, uint8_t i);
// The key buffer becomes the first key not below it.
uint8_t IndexSeek(uint8_t slot, uint8_t i);
uint8_t IndexInsertKey(uint8_t slot, uint8_t i);
uint8_t IndexDeleteKey(uint8_t slot, uint8_t i);
// True when a key with equal parts (any record number) exists.
bool KeyExists(uint8_t slot, uint8_t i, const KeyBuffer& key);
// The record buffer's keys, numbered record count, into every index (after an append);
// on a failure the keys already inserted are taken out again.
void InsertAllKeys(uint8_t slot);
// Replaces the keys of record n whose old image is oldRecord by the record buffer's keys;
// true when the key of the current index changed.  A key that could not be deleted or
// inserted leaves 5 or 4 in failure (the first one met), pages that could not be written
// in net mode 3; the other indexes are done anyway.
bool UpdateKeys(uint8_t slot, const uint8_t* oldRecord, uint32_t n, uint16_t* failure = nullptr);

// ---- Building --------------------------------------------------------------------------

// Builds the index from the records (in place: empties its file first).  With linkField
// the index becomes a link index (part 2 the link part of that field; with linkSecond a
// third 2-byte part).  `BTreeError` is 0 on success.
void RebuildIndex(uint8_t slot, uint8_t i, bool inPlace, ProgressProcType progress,
                  uint16_t linkField, uint16_t linkSecond);
// Every index in place (with the index right); stops at the first error.
void RebuildAllIndexes(uint8_t slot, ProgressProcType progress);
// Every index in place whatever the station's rights, one that fails not stopping the
// others: after a rollback of the transaction log, no index may keep a key of the change
// taken back.
void RepairAllIndexes(uint8_t slot, ProgressProcType progress);
// An index whose key begins with the wanted parts (exact: has exactly them), or with
// create a new temporary one for a table of at most 1000 records; -1 when none.
int16_t FindOrCreateIndex(uint8_t slot, const uint8_t* parts, bool exact, bool create);
// Deletes a user index with its file (".IND" only, with the index right, while no other
// station has the table open): 0 or the engine error.
int16_t DeleteIndex(uint8_t slot, uint8_t i);
// Sets error 95 ("Index defekt") with the index's file name.
void IndexDefectError(uint8_t slot, uint8_t i);

// The unit's start: the index status and the write-lock switch.
void InitIndexFiles();

}  // namespace vortelle
