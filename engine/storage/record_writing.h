#pragma once
// Writing records.  The layers above fill the record buffer (storing memo texts and blobs
// and, for a new record, assigning the auto number) and call these routines, which keep
// every index, the other stations' positions and the multi-user logs in step.  Every change
// runs under the table's exclusive lock, and updates and deletes inside the transaction log
// (see `RecordChange` in net_logs.h): killed at any write, one is done whole or not at all,
// and one that fails midway is taken back whole.
//
// Record numbers are positions: deleting a record moves the last record into its place.
// The auto number (N field) is a record's stable identity.
//
// In net mode every change publishes the record count and writes the index pages before
// the exclusive lock is released, so that the next station to take the lock finds them.

#include <cstdint>
#include <vector>

namespace vortelle {

struct TableDesc;

// The unique index that refused the last append or update (error 30).
extern uint16_t RefusedIndex;
// After `DeleteRecord`: 1 when the table stands on the record before the deleted one (or
// did not move), 0 when it stands on the record that followed it.
extern uint8_t DeleteStatus;

// Writes the record buffer as record n (1 .. record count + 1); inside a protected change
// the record's old bytes go to the transaction log first, and a record whose old bytes
// cannot be logged is not written.  The result is the pool's error word, 99 for n out of
// range.
uint16_t WriteRecordAt(uint8_t slot, uint32_t n);
// Gives the record buffer its auto number (a larger number already in the N field stays)
// and stores the next one, under the auto-number lock: 0, also for a table without auto
// number.  When no number could be drawn for good, the engine's error is set and is the
// result: the locking error when the lock was refused (the N field is left as it was,
// which may be another record's number), the write error when the stored number could not
// be read or the next one not be stored (the number may be drawn again, see
// `AutoNumberUnsaved`).  The caller then appends nothing.
uint16_t AssignAutoNumber(uint8_t slot);
// Whether the record (nil: the record buffer) carries an auto number whose successor could
// not be stored; an append of it is refused with the write error.
bool AutoNumberUnsaved(uint8_t slot, const uint8_t* record = nullptr);
// The N field's value in the record buffer, 0 without N field.
uint32_t AutoNumberOf(uint8_t slot);
// The next auto number as the table file's header holds it (the u32 before the first
// record, plain), and writing it there and into the descriptor; false when the table has
// no such word or the file failed.  Writers hold the auto-number lock (named lock 1).
bool ReadNextAutoNumber(const TableDesc& table, uint32_t& next);
bool WriteNextAutoNumber(TableDesc& table, uint32_t next);
// Appends the record buffer: 0; 30 a unique index holds its key; 3 an index is not usable,
// or the record's auto number is one whose successor could not be stored;
// otherwise the status of the failed write or key insertion.  With updateCounts the counts
// are written and the record-changed procedure is called.
uint16_t AppendRecord(uint8_t slot, bool updateCounts, int16_t cursor);
// Rewrites the current record from the record buffer (oldRecord: its image before the
// change): 0 done or nothing changed; 3 nothing written; 30 a unique index holds the new
// key; 105 another station edits the record; 4 or 5 a key could not be changed; otherwise
// the status of the write (every failure after the first write takes the update back).
// Once the update is done, the memo texts and blobs that the record as stored named and the
// new one does not are given back, unless an open edit elsewhere (another table cursor,
// `cursor` being the writer's, or another station) may still write them back with its
// confirm; they then stay.
uint16_t UpdateRecord(uint8_t slot, const uint8_t* oldRecord, bool& keyChanged, int16_t cursor,
                      bool checkEdit, bool flush, bool recompute);
// Deletes the current record: its keys, memo texts and blobs go, the last record takes its
// place.  0, or 105, 2, 3, 4 or 5 (see the table of failures), or the multi-user error; a
// delete that fails leaves the record, its keys and its chains as they were.
uint16_t DeleteRecord(uint8_t slot, bool updateCounts, bool fixMarks, int16_t cursor);
// Gives back the memo (type M) or blob (type P) chain ref of the table, under its memo and
// blob lock; 0 and the `RAMTEXT` reference name no chain.
void FreeFieldChain(uint8_t slot, uint8_t type, uint32_t ref);
// Gives back the memo and blob chains that record names and neither keep nor alsoKeep does
// (nil: none); those name the chains records still need.
void FreeChainsNotIn(uint8_t slot, const uint8_t* record, const uint8_t* keep,
                     const uint8_t* alsoKeep = nullptr);
// Record n as it is stored, when the table has memo or blob fields; empty when it has none
// or the record cannot be read.
std::vector<uint8_t> StoredRecordImage(uint8_t slot, uint32_t n);
// True when the first n bytes are equal (n = 0 gives true).
bool SameBytes(const void* a, const void* b, uint16_t n);

// The unit's start.
void InitRecordWriting();

}  // namespace vortelle
