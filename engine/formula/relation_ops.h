#pragma once
// Whole-table operations of the formula language that the engine interface calls too:
// making an empty table file with the structure of an open relation (NEWTABLE) and
// emptying a relation (CLEARDAT).

#include <cstdint>
#include <string_view>

namespace vortelle {

// Creates a new, empty table file named `file` with the fields of open relation `slot`,
// no indexes and `firstAutoNumber` as its next auto number, through the relation layer's
// `CreateTableFileProc`.  The file pool's error word: 0 done; 1 when the relation is not
// open or no relation layer is there to write the file.
uint16_t CopyRelationStructure(uint8_t slot, std::string_view file, uint32_t firstAutoNumber = 1);

// Empties a relation: under the exclusive lock (stale stations dropped first) the record
// count becomes 0, every index is rebuilt empty, the memo and blob files are made anew and
// the next auto number is 1.  0 done; 103 another station has the table open; 58 the
// relation is not open; 115 it is open for reading only; 3 a write failed (before the count
// of 0 was written the table is as it was, after it the table is empty all the same).
uint16_t EmptyRelation(uint8_t slot);

}  // namespace vortelle
