#pragma once
// The table mark list: every open table carries the record numbers a user or a program
// picked out, in the order they were marked.  Walking a table by its marks (access path
// "Markierung") visits exactly these records in that order.  The walking operations set
// the end flag `TableMarksEnd` when they find nothing.

#include <cstdint>

#include "engine/storage/table_desc.h"

namespace vortelle {

extern uint8_t TableMarksEnd;

// Whether the list holds the record; remembers where for the next walk step.
bool TableMarkFind(uint8_t slot, uint32_t record);
bool TableIsMarked(uint8_t slot, uint32_t record);
uint32_t TableMarkCount(uint8_t slot);
// Appends the number (0 is ignored); returns 0.
uint16_t TableMarkAdd(uint8_t slot, uint32_t record);
// Removes the first entry holding the number.
void TableMarkRemove(uint8_t slot, uint32_t record);
// The first entry holding `from` holds `to` afterwards.
void TableMarkRenumber(uint8_t slot, uint32_t from, uint32_t to);
void TableMarksClear(uint8_t slot);
// Empties the list of a new descriptor.
void TableMarksInit(uint8_t slot);
uint32_t TableMarksFirst(uint8_t slot);
uint32_t TableMarksLast(uint8_t slot);
// The mark after (before) the table's current record; 0 and the end flag when the current
// record is not marked or has no neighbour that way.
uint32_t TableMarksNext(uint8_t slot);
uint32_t TableMarksPrev(uint8_t slot);

}  // namespace vortelle
