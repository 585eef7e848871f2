#pragma once
// Operations on a `MarkList`: an ordered list of marked record numbers, kept in the order
// in which they were marked (a number may occur more than once).  MARKS variables of the
// formula language hold one; the exported mark functions and the table functions copy,
// combine and walk them.  Searches stop at the first entry holding a number; the walk
// steps (`MarkListNext`, `MarkListPrev`) remember where the last step ended, so walking a
// list does not search it from the start each time.

#include <cstdint>

#include "engine/storage/table_desc.h"

namespace vortelle {

// The error word of the walks: 65535 when there is no such entry.
inline constexpr uint16_t kMarkListEnd = 65535;

// Count 0 (for a fresh record: nothing is freed).
void MarkListInit(MarkList& list);
void MarkListClear(MarkList& list);
uint16_t MarkListAdd(MarkList& list, uint32_t n);  // appends; 0
bool MarkListContains(const MarkList& list, uint32_t n);
// Removes the first entry holding n; nothing when absent.
void MarkListRemove(MarkList& list, uint32_t n);
// Removes n when present, else appends it; 0.
uint16_t MarkListToggle(MarkList& list, uint32_t n);
// The first entry holding a gets b.
void MarkListRenumber(MarkList& list, uint32_t a, uint32_t b);
// Clears destination, then appends every number of source in order.
void MarkListCopy(const MarkList& source, MarkList& destination);
uint32_t MarkListFirst(const MarkList& list, uint16_t& error);
uint32_t MarkListLast(const MarkList& list, uint16_t& error);
// The number behind (before) the first entry holding n; error 65535 and 0 when n is
// absent, has no neighbour that way, or the list is empty.
uint32_t MarkListNext(const MarkList& list, uint32_t n, uint16_t& error);
uint32_t MarkListPrev(const MarkList& list, uint32_t n, uint16_t& error);

}  // namespace vortelle
