#pragma once
// The sort list: collects records of any length, sorts them with a caller's comparator and
// hands them back in order.  One process-wide list, nested through the state stack
// (`SortPushList`, `SortPopList`).  The merge sort deals the records alternately into two
// halves, so it is not stable: equal records need not come back in appending order.

#include <cstdint>

namespace vortelle {

// True when record a must come before record b.
using SortCompare = bool (*)(const void* a, const void* b, void* context);

void SortAppend(const void* record, uint16_t length);
// Sorts and puts the read cursor on the first record.
void SortRun(SortCompare compare);
void SortRewind();
// Copies the record under the cursor (its own length) and advances; past the last record
// it only sets the end flag.  Returns the length copied, 0 at the end.
uint16_t SortReadNext(void* buffer);
bool SortEof();
bool SortEndFlag();
uint32_t SortCount();
void SortClear();
// The context passed to every comparison (at first the list itself).
void SortSetContext(void* context);
void SortPushList();
void SortPopList();

}  // namespace vortelle
