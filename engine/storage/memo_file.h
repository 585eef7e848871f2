#pragma once
// The memo file of a table (".MMO"): 256-byte blocks, every block (the header included)
// read and written through the table's scramble key.  Block 0 holds the free head (the next
// block to hand out) and the highest block in use, as 16-bit words, or 32-bit words when
// the table has an M field of stored size 4.
//
// This unit opens and closes the file; writing and reading memo chains come with the memo
// layer.

#include <cstdint>

namespace vortelle {

// 0 ok; 1 an unusable memo file or a failed block access; else the pool's error.
extern uint16_t MemoStatus;

// Opens the memo file with the table's file mode; false (and the status) when it cannot be
// opened.  A file holding fewer blocks than its free head names is marked unusable.
bool OpenMemoFile(uint8_t slot);
void CloseMemoFile(uint8_t slot);

}  // namespace vortelle
