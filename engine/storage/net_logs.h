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
//   - The transaction log (".TRA"): u32 record count when a change began, then for each
//     overwritten record its u32 byte offset in the table file and its bytes as stored.
//     An append that can be taken back by its own keys logs, alone, an entry of offset 0
//     with the record it appends as record count + 1, as stored.
//     The change can be rolled back by this station, or at the next open by any station
//     when the writer died.  A log whose last entry is incomplete (the writer died while
//     appending) is rolled back up to its last complete entry.  A log of fewer than 4
//     bytes holds no change: a station keeps the file for its next change and empties it
//     when a change is done; the last station to close the table erases it.
//
// Every change that overwrites, moves or removes a stored record runs inside such a log
// (`RecordChange`): the log of a protected change that the caller began, or else one of its
// own.  A station killed at any write of such a change leaves the change done whole or
// not at all for the next station, which rolls the log back and rebuilds the indexes.

#include <cstddef>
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

// Protected changes.  Results are the file pool's error words (0 = done).  A log that
// another station left and that cannot be rolled back is never written over: the begin
// then fails.
int16_t BeginTransLog(uint8_t slot);
int16_t EndTransLog(uint8_t slot);
int16_t RollbackTransLog(uint8_t slot);
// The tables (bit n = slot n) inside a protected change.
uint32_t ProtectedChangeSet() noexcept;
// Takes back and ends the protected changes of the tables in the set: an operation that an
// exception ended before it could end the changes it began.
void RollbackProtectedChanges(uint32_t set);
// Rolls back a transaction log found beside the table (at open, and for a dead station)
// and empties it; a failed rollback keeps the log for the next try.  A station that opened
// the table for reading only rolls it back with the files open for writing for the time
// (`RepairAccess`); kLogNeedsWriter when it cannot write them.
inline constexpr int16_t kLogNeedsWriter = -1;
int16_t RecoverTransLog(uint8_t slot);
// Inside a protected change, before record n (1 .. record count) is overwritten: its old
// image goes to the log, unless the open `RecordChange` logged it when it began.  0 or the
// pool's error (the record must not be written then).
uint16_t LogOverwrite(uint8_t slot, uint32_t n);
// Inside a protected change of a keys-only table, before record n's key changes: the
// record's old and new images go to the log, from which a rollback takes the new key out
// and puts the old one back.  0 or the pool's error (the key must not change then).
uint16_t LogKeyChange(uint8_t slot, uint32_t n, const uint8_t* oldRecord, const uint8_t* newRecord);
// Whether a log beside the table holds a change (4 bytes or more).
bool TransLogPending(uint8_t slot);
// Erases the table's log unless it holds a change (the table's last station closing).
void EraseIdleTransLog(uint8_t slot);

// On at start.  While it is off, changes that the caller did not protect run without a log
// of their own, as they did before every change had one; a benchmark turns it off to
// measure what the log costs.
extern uint8_t ChangeLogSwitch;

// One change of stored records (an update, a delete), all or nothing against a kill.  It
// holds the table's exclusive lock and runs inside the transaction log: the log of the
// protected change the caller began (the change is then a part of it that can be taken
// back alone), or else a log of its own.  `first` is the record the change overwrites
// first, 0 for none: its old image goes into the log with the record count, in one write.
// Memo and blob chains that the change gives back are given back once it is done.
// An append of the record buffer (`appended`, as a change of its own: the caller began
// none) is logged with the record: taken back, the count goes back and its keys go out of
// the indexes (`UndoAppendedKeys`), rather than every index being rebuilt.
class RecordChange {
public:
    RecordChange(uint8_t slot, uint32_t first, const uint8_t* appended = nullptr);
    // A change neither committed nor rolled back is rolled back.
    ~RecordChange();
    RecordChange(const RecordChange&) = delete;
    RecordChange& operator=(const RecordChange&) = delete;

    // 0, or why the change could not begin (the pool's error; nothing may be written then).
    uint16_t status() const { return status_; }
    // Ends the change as done: 0, or the pool's error (the change is then rolled back).
    // The record count must be in the table file by then.
    uint16_t commit();
    // Takes the change back: the records it overwrote, the record count, and every index
    // rebuilt from the records (an append: its keys taken out).
    void rollback();

private:
    uint8_t slot_;
    uint16_t status_ = 0;
    bool open_ = false;    // begun, and neither committed nor rolled back
    bool nested_ = false;  // a part of the caller's protected change
    bool locked_ = false;
    int64_t from_ = 0;     // where the change's entries begin in the log
    int32_t count_ = 0;    // the record count when it began
    std::size_t frees_ = 0;  // the chains given back before it began
};
void RollbackAllTransLogs();
// After a change was taken back: the indexes are rebuilt from the records (after an
// append, the record `appended`, plain: its keys are taken out), the record cache emptied
// and, in net mode, the count published.
void RepairAfterUndo(uint8_t slot, const uint8_t* appended = nullptr);
// Releases the exclusive lock taken over from a dead writer (`RecoverTransLog` does it once
// the writer's change is undone).
void ReleaseInheritedLock(uint8_t slot);

// The state of this unit at start (tests call it to start afresh); the hooks stay.
void InitNetLogs();

}  // namespace vortelle
