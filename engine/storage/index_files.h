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
// This unit keeps the descriptors and the index list.  Opening, building and rebuilding
// index files is not part of it yet: `LoadIndex` opens nothing, so no index is ready and
// every index operation answers "no key" (result and status 1).

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/storage/table_desc.h"

namespace vortelle {

extern uint16_t IndexStatus;  // 0 ok, else 1 or the B-tree error
extern uint8_t IndexResult;   // 0 found or done, 1 not found or at the end, 2 error
extern uint8_t IndexWriteLockSwitch;

inline constexpr uint32_t kIndexListSize = 67;  // u16 count + five 13-byte names
inline constexpr uint32_t kCinSize = 130;       // ten 13-byte names

// The stored part of an index descriptor.
inline const uint8_t* IndexKeyDef(const IndexDesc& index) {
    return index.stored.data();
}
uint32_t IndexRecordCount(const IndexDesc& index);
void SetIndexRecordCount(IndexDesc& index, uint32_t count);

// The first index number of a table: 0 with an N field, else 1.
uint8_t FirstIndexNumber(const TableDesc& table);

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
bool IndexReady(uint8_t slot, uint8_t i, bool rereadCount);
void LoadIndex(uint8_t slot, uint8_t i, bool rereadCount);
void StoreIndexCount(uint8_t slot, uint8_t i);
void ReloadIndexHeaders(uint8_t slot);

// Operations on the table's key buffer; the result is `IndexResult`.
uint8_t IndexFirst(uint8_t slot, uint8_t i);
uint8_t IndexLast(uint8_t slot, uint8_t i);
uint8_t IndexNext(uint8_t slot, uint8_t i);
uint8_t IndexPrev(uint8_t slot, uint8_t i);
uint8_t IndexSeek(uint8_t slot, uint8_t i);

}  // namespace vortelle
