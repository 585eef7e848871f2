#pragma once
// Joining and leaving the multi-user state of a table, and its two logs.
//
// When a table opens, the host's directory lists decide whether it is shared with other
// stations (net mode).  A shared table gets its user file and its record-move log, and the
// station takes a slot in the user file.
//   - The move log (".MOV", ".RMV" for ".REL" tables): 8-byte entries
//     (u32 the deleted record, which now holds the moved one; u32 the moved record's former
//     number), appended by deletions, so that other stations renumber their positions and
//     marks.  Each station keeps its own read offset into it.
//   - The transaction log (".TRA"): u32 record count when a protected change
//     began, then for each overwritten record its u32 byte offset in the table file and its
//     bytes as stored.  The change can be rolled back by this station, or at the next open
//     by any station when the writer died.  A log whose last entry is incomplete (the
//     writer died while appending) is rolled back up to its last complete entry.

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/storage/engine_hooks.h"

namespace vortelle {

inline constexpr uint32_t kMoveLogEntrySize = 8;

extern std::string SharedDirList;    // directories shared with other stations ("AUTO")
extern std::string ReadOnlyDirList;  // directories opened for reading only

// Stores the station id, the user name (cut to 20) and the two lists; the net directory is
// kept with a trailing "/" and created when missing.
void ApplyNetParams(uint32_t stationId, std::string_view userName, std::string_view sharedDirs,
                    std::string_view netDirectory, std::string_view readOnlyDirs);
// Whether the directory begins with an entry of the list (blank, "," or ";" separate
// entries; compared upper-cased); with allowAuto the entry "AUTO" also counts for a
// directory on a remote drive.  A one-character list is not looked at.
bool DirInList(std::string_view list, std::string_view directory, bool allowAuto, bool isRemote);
bool IsRemoteDrive(std::string_view path);

// Decides net mode and joins (the table open, and a station that lost its slot).
void NetOpen(uint8_t slot);
// Leaves; the last station erases the user file and the move log.
void NetClose(uint8_t slot);

// The names of the companion files of a table.
std::string NetFileName(uint8_t slot);
std::string MoveLogFileName(uint8_t slot);
std::string TransLogFileName(uint8_t slot);

// Appends the move of record `source` into the place of the deleted record `target` to the
// move log (a deletion under the exclusive lock, in net mode), moves other stations' edit
// marks with it, and sets this station's read offset past its own entry.
void NetLogRecordMove(uint8_t slot, uint32_t target, uint32_t source);
// One entry of the move log at the offset; false at the end (or on a read failure).
bool ReadMoveLogEntry(uint8_t slot, uint32_t offset, uint32_t& target, uint32_t& source);

// Protected changes.  Results are the file pool's error words (0 = done).
int16_t BeginTransLog(uint8_t slot);
int16_t EndTransLog(uint8_t slot);
int16_t RollbackTransLog(uint8_t slot);
// Rolls back a transaction log found beside the table (at open, and for a dead station)
// and erases it; a failed rollback keeps the log for the next try.
int16_t RecoverTransLog(uint8_t slot);
void RollbackAllTransLogs();
// Releases the exclusive lock taken over from a dead writer (`RecoverTransLog` does it once
// the writer's change is undone).
void ReleaseInheritedLock(uint8_t slot);

// The state of this unit at start (tests call it to start afresh); the hooks stay.
void InitNetLogs();

}  // namespace vortelle
