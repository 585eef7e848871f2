#pragma once
// Reading records and positioning.  Each open table has one current record: its number
// (`TableDesc::currentRecord`) and its image in the record buffer.  Records are read
// through a per-table cache of record images; a table is walked in the order of its access
// path (physical, mark list, index), limited by an optional range.
//
// Callers set the current record number themselves (usually to the result of `EndRecNo`
// or `StepRecNo`) and then call `RereadCurrentRecord`.

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/storage/field_values.h"
#include "engine/storage/table_desc.h"

namespace vortelle {

// While off, reading a record yields an empty record (on at start).
extern uint8_t RecordReadSwitch;
// The last memo or blob value fetched by `GetFieldOperand`: table slot, reference and field.
extern uint8_t MemoRefSlot;
extern uint32_t MemoRefValue;
extern uint16_t MemoRefField;

// ---- Record cache ----------------------------------------------------------------------

// min(32767 div record size, 2000) entries, replaced round-robin.
void AllocRecordCache(uint8_t slot);
void FreeRecordCache(uint8_t slot);
// Also forgets the cached blocks of the table file.
void ClearRecordCache(uint8_t slot);
bool RecordCacheGet(uint8_t slot, uint32_t n, uint8_t* buffer);
void RecordCachePut(uint8_t slot, uint32_t n, const uint8_t* buffer);
void CacheCurrentRecord(uint8_t slot);

// ---- Reading ---------------------------------------------------------------------------

// Reads record n into the record buffer (record 0 clears it): 0, or the pool's error word
// (a record that cannot be read also sets error 2 with the file name).
uint16_t ReadRecord(uint8_t slot, uint32_t n);
uint16_t ReadRecordInto(uint8_t slot, uint32_t n, uint8_t* buffer, KeyBuffer& keyBuffer,
                        uint8_t index, uint8_t accessPath);
uint16_t RereadCurrentRecord(uint8_t slot);
// The value of a field of the current record: 0 (-1 in check mode when it came from the
// record rather than the current key).
int16_t GetFieldOperand(uint16_t mode, uint8_t slot, uint16_t field, ValueBuffer& value,
                        uint16_t& valueType);
bool FieldValueFromKey(uint8_t slot, uint16_t field, ValueBuffer& value, uint16_t& valueType);

// ---- Positioning -----------------------------------------------------------------------

// The first or last record of the access path and range; status 1 when there is none.
uint32_t EndRecNo(uint8_t slot, bool first, uint16_t& status);
// The next or previous record; status 1 at the end (the current record number then).
uint32_t StepRecNo(uint8_t slot, bool forward, uint16_t& status);
uint16_t RangeExceeded(uint8_t slot);
// "Markierung", "Nummer" or the file name of an index; the range is dropped.
void SelectAccessPath(uint8_t slot, std::string_view name);
void SetRangeLow(uint8_t slot, std::string_view text);
void SetRangeHigh(uint8_t slot, std::string_view text);
// Append "," and text to the text last given to `SetRangeLow` or `SetRangeHigh` and set the
// bound of the current table from it: a key of several parts is given part by part, and
// extending both bounds extends each from that same text.
void ExtendRangeLow(std::string_view text);
void ExtendRangeHigh(std::string_view text);
// On the state stack: current record, record buffer, access path, current index, link
// index, master slot and key buffer.  Every push must be matched by one pop.
void SaveTablePosition(uint8_t slot);
void RestoreTablePosition(uint8_t slot);
// One saved copy of the key buffer (it does not nest).
void SaveKeyBuffer(uint8_t slot);
void RestoreKeyBuffer(uint8_t slot);

// The state of this unit at start.
void InitRecords();

}  // namespace vortelle
