#pragma once
// Opening, closing and deleting tables.  `OpenTable` reads and checks a table file's header
// into a new `TableDesc` in a slot of `OpenTables`, joins the multi-user layer and opens
// the memo and blob files; `CloseTable` trims the file, drops temporary indexes and frees
// the slot; `FlushTable` writes the counts that other stations and later runs rely on;
// `DeleteTableFiles` erases a table with all its companions.  The callers choose the slot
// (normally open count + 1), count it as used afterwards and take it out of the count after
// `CloseTable`.

#include <cstdint>
#include <string>
#include <string_view>

namespace vortelle {

// While above 0, `OpenTable` reads only the header and `CloseTable` closes only what such
// an open opened.
extern uint16_t HeaderOnlyCounter;
// While on, `FlushTable` does nothing (off at start; the engine never sets it itself).
extern uint8_t DeferredFlushSwitch;

// Access rights: bit 0 append, bit 1 edit, bit 2 delete, bit 3 index; 0 reads only.
inline constexpr uint16_t kRightsAll = 0xFFFF;

// Opens a table file (OEM name) into a slot: 0, or the engine error (also set as last
// error with the file name; the slot is free again).  `code` is the table code (at most 10
// characters), `key` the scramble key of the records.
int16_t OpenTable(uint8_t slot, uint16_t rights, std::string_view name, std::string_view code,
                  uint32_t key, uint8_t byHost);
void CloseTable(uint8_t slot);
// Frees the slot of a table that a forked child took over from its parent: its handles
// are closed without a byte written, a lock released, an attribute set or a file erased,
// for the files, their locks and the station's registration are still the parent's.
void ForgetTable(uint8_t slot);
// Opens a second view of the table in `base` into a free slot: it shares the base's files
// and indexes and has its own record buffer, cache, position and mark list.  The view only
// reads (its record count is a copy).  0, or `kErrTooManyFiles`.
int16_t OpenAliasTable(uint8_t slot, uint8_t base);
// Writes the counts (with writeCount the record count too) and the index pages: 0, or the
// write error when a write failed (the last error names the file).
uint16_t FlushTable(uint8_t slot, bool writeCount);
void FlushAllTables();
void SetCurrentTable(uint8_t slot);
// Whether another station has the existing table of that name open (it then holds its
// user file against the exclusive lock): such a table is not replaced by a new one.  False
// when there is no such table or it does not open with that code and key.
bool TableOpenElsewhere(std::string_view name, std::string_view code, uint32_t key);
// Erases a table file with its indexes, ".CIN", ".INR", ".MMO" and ".BLB" files; with
// withLinked and keepSlot also the tables its R fields name, except those the table in
// keepSlot names too.  True when the table file itself was erased.
bool DeleteTableFiles(std::string_view name, std::string_view code, uint32_t key, int16_t& error,
                      uint8_t withLinked, uint8_t keepSlot);
// Another station changed the table: caches are emptied, the counts taken over and the
// record moves of the move log replayed.
void ApplyRemoteChanges(uint8_t slot, uint32_t changeCounter, int32_t recordCount,
                        uint16_t indexCount);
void FreeTableParts(uint8_t slot);

// The unit's start (the index layer's too).
void InitTables();

}  // namespace vortelle
