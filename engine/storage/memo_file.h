#pragma once
// The memo file of a table (".MMO"): the texts of its M fields.  An M field holds a
// `MemoRef`: 0 no memo, 2147483647 the text lives in `RAMTEXT`, otherwise the first block
// of the text's chain.
//
// The file is made of 256-byte blocks (see chain_blocks.h), block numbers and header words
// 16 bits wide, or 32 bits when the table has an M field of stored size 4.  A block holds
// its link word and 254 or 252 text bytes: each line's characters, then CR after a line
// with a hard end, LF after a soft break, nothing after a line without line end; the text
// ends at the first byte 26 (Ctrl+Z) or 0, and the rest of its last block is filled with
// 26.
//
// Every change runs under the table's memo and blob lock (named lock 2 of the user file).
// A new text is written before the old one's blocks are given back, so a failed write
// keeps the old text.  Inside a protected change blocks are given back only when the
// change is committed, so a rollback finds the texts its records name.

#include <cstdint>
#include <string>

#include "engine/storage/line_list.h"

namespace vortelle {

inline constexpr uint32_t kMemoInRamText = 2147483647;
inline constexpr uint32_t kMemoBlockSize = 256;

// 0 ok; 1 a failed block access, a block number out of range, a broken chain or an
// unusable memo file; 65535 a 16-bit memo file that would need more than 65535 blocks; 3
// (the write error) a 32-bit memo file whose block numbers are all handed out.
extern uint16_t MemoStatus;
// On at start: chains that are replaced or deleted give their blocks back.
extern uint8_t FreeMemoBlocks;

// Creates the memo file with its header (free head 1, highest block 0) and closes it.
void CreateMemoFile(uint8_t slot);
// Opens the memo file with the table's file mode; false (and the status) when it cannot be
// opened.  A file holding fewer blocks than its free head names is marked unusable.
bool OpenMemoFile(uint8_t slot);
void CloseMemoFile(uint8_t slot);

// Writes the lines as the memo that is to replace `ref` (into `RAMTEXT` for its reference);
// the new reference goes into ref.  The memo ref stays: a stored record may name it until
// the write of the record that names the new one gives it back.  The list is emptied.  0,
// or the status (ref unchanged).
uint16_t WriteMemoChain(uint8_t slot, uint32_t& ref, LineList& lines);
// As `WriteMemoChain`, and with field not 0 that field of the record buffer takes the new
// reference.
uint16_t WriteMemo(uint8_t slot, uint16_t field, uint32_t& ref, LineList& lines);
// The memo as lines; lines longer than 80 characters are split.  0 or the status.
uint16_t ReadMemo(uint8_t slot, uint32_t ref, LineList& lines);
void FreeMemoChain(uint8_t slot, uint32_t ref);
// A copy of the memo in the target table's memo file; 0 for an empty text or on failure
// (then `MemoStatus` is not 0 and the engine's error names the file).
uint32_t CopyMemo(uint8_t source, uint8_t target, uint32_t ref);
// The beginning of the field's memo as one line (line ends as blanks), at most 255
// characters ("..." after 252 when it goes on).
void MemoFieldText(uint8_t slot, uint16_t field, std::string& text);
// The length `MemoGetInit` reports for the field's memo.
uint32_t MemoFieldLength(uint8_t slot, uint16_t field);

// Streaming out (one transfer at a time): the length counts 2 bytes per hard line end
// (CR LF) and 1 per soft break (a blank).
uint32_t MemoGetInit(uint8_t slot, uint32_t ref);
uint16_t MemoGetBlock(int16_t n, char* buffer);
void MemoGetDone();
// Streaming in: LF is dropped, CR ends a line, lines longer than 70 characters are wrapped
// at their last blank or cut; a 0 byte ends a block.
int16_t MemoPutInit(uint8_t slot);
int16_t MemoPutBlock(int16_t n, const char* buffer);
// Writes the collected text as the memo that is to replace oldRef: the new reference (0
// for no text; oldRef when the write failed).  The old chain stays: a record may still
// name it until the change that replaces it is confirmed.
uint32_t MemoPutDone(uint8_t slot, uint32_t oldRef);

// Gives back the blocks that a protected change freed, once it is committed, or forgets
// them after a rollback.
void CommitDeferredFrees(uint8_t slot);
void ForgetDeferredFrees(uint8_t slot);

// The unit's start.
void InitMemoFile();

}  // namespace vortelle
