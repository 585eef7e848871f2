#pragma once
// The table file: a header that describes the table, then the records.
//
// Layout (little-endian; the header is stored plain, the records through the table's
// scramble key):
//   0   i32 record count (negative: a keys-only table, its records live in one index)
//   4   u16 record size, 1 to 10000
//   6   u16 field count, 1 to 1000 (bit 15 is ignored)
//   8   u16 index count (bits 0 to 3), then the names of indexes 1 to 5 as five 13-byte
//       short strings
//   75  the 46-byte `FieldDesc` of each field
//   then the table code (11 bytes, a short string of at most 10 characters passed through
//   `ScrambleStr`), the choice texts of every A field (21 bytes each), the formula text of
//   every field with the formula bit (256 bytes each), the range of every field with the
//   range bit (two six-byte reals), and only with an N field the ID key definition (50
//   bytes) and the next auto number (u32).
// The header size is the end of the last piece; record n starts at header size +
// (n - 1) x record size.

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/storage/table_desc.h"

namespace vortelle {

inline constexpr uint32_t kTableHeaderFixed = 75;
inline constexpr uint32_t kFieldDescSize = 46;
inline constexpr uint16_t kMaxRecordSize = 10000;
inline constexpr uint16_t kMaxFieldCount = 1000;
inline constexpr uint32_t kTableCodeSize = 11;
inline constexpr uint32_t kChoiceItemSize = 21;
inline constexpr uint32_t kFormulaTextSize = 256;
inline constexpr uint32_t kRangeSize = 12;
inline constexpr uint32_t kIdKeySize = 50;

// directory + file name.
std::string TableFullName(const TableDesc& table);
// A companion file: the table's directory and base name (upper-cased) with the extension.
std::string CompanionFileName(const TableDesc& table, std::string_view extension);

// Whether the file exists and carries the read-only attribute.
bool IsReadOnlyFile(std::string_view name);

// The record count at offset 0 of the table file, read into or written from the
// descriptor (plain).
void ReadRecordCount(uint8_t slot);
void WriteRecordCount(uint8_t slot);
// Whether the table file still holds every record its count tells of (a keys-only table
// always does).  Another program may have cut it short: then nothing may be written into
// it, or the records beyond its end would come back as zeros.  A write that stores no
// further than `reach` bytes into the file (records before the last one) may find only
// zeros gone from its end, which it brings back by writing past them; by default the whole
// file must be there.
bool TableFileHoldsRecords(TableDesc& table, int64_t reach = -1);
// The same checked before a write: false with the write error, naming the file, when the
// file is shorter.
bool TableFileWritable(TableDesc& table, int64_t reach = -1);
// The end of record n in the table file.
inline int64_t RecordEnd(const TableDesc& table, uint32_t n) {
    return static_cast<int64_t>(table.headerSize) + static_cast<int64_t>(n) * table.recordSize;
}
// True when slot is 1..open count and n is 1..field count.
bool ValidFieldNo(uint8_t slot, uint16_t n);
// The plausibility check of record 1: S fields whose length byte exceeds their size, A
// fields above 15 and negative L fields betray a wrong scramble key.
bool RecordLooksValid(uint8_t slot);
void ClearValueCache(uint8_t slot);

}  // namespace vortelle
