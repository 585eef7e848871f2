#pragma once
// Appending many records to a table at once.  The records go behind the last one without
// index upkeep; the keys of each index are collected, sorted with the index's comparator
// and inserted in an order that fills the B-tree pages instead of splitting them all over
// the tree; only then does the table's record count grow.
//
// A station that dies in the middle leaves the table as it was: before the first key goes
// in, each index's stored record count is set to the count the table will have, so until
// the table's own count is written the two disagree, and a station that opens the index
// with a re-read of the count rebuilds it from the records the table still counts.  The
// records written behind the count are not part of the table.  A keys-only table (its
// records live in one index) has no records to rebuild from: its index gets the keys and
// its stored count, nothing else.

#include <cstdint>
#include <functional>
#include <vector>

namespace vortelle {

// Calls insert(k) for the sorted keys k = 0 .. count - 1 in the balanced order for pages of
// c entries: the first c keys, then c keys held back; then repeatedly the next c + 1 keys
// and the held-back keys newest first, holding back the next c; at the end whatever is
// held back, newest first.  Stops when insert returns false; false then.
bool ForEachInBalancedOrder(std::size_t count, std::size_t c,
                            const std::function<bool(std::size_t)>& insert);

class BulkAppend {
public:
    // Holds the table's exclusive lock until commit or destruction.  With keysOnly an empty
    // table becomes a keys-only one at the commit (its record count stored as -1).
    explicit BulkAppend(uint8_t slot, bool keysOnly = false);
    ~BulkAppend();
    BulkAppend(const BulkAppend&) = delete;
    BulkAppend& operator=(const BulkAppend&) = delete;

    // The number the next added record gets (the record count + 1 at the start, then one
    // more for each record added).  For a keys-only table the index's record count + 1.
    uint32_t nextRecord() const { return first_ + added_; }
    // A record of the table's record size, numbered nextRecord(); not for keys-only tables.
    void addRecord(const uint8_t* record);
    // A whole key of index i (the record number, then the parts; the index's key length).
    void addKey(uint8_t i, const uint8_t* key);
    // For a keys-only table: one record more, held only by the keys added for it.
    void addKeysOnlyRecord() { ++added_; }
    bool keysOnly() const { return keysOnly_; }

    // Writes the records, inserts the keys and makes the records part of the table: 0, or
    // the engine error (12 an index could not be loaded, 3 a write failed, 4 a key could
    // not be inserted, 110 the table's lock could not be taken).  Nothing is counted on a failure.  progress, when given, is called
    // before each index's keys go in with the index number.
    uint16_t commit(const std::function<void(uint8_t index, std::size_t keys)>& progress = {});

private:
    uint16_t writeRecords();
    uint16_t insertKeys(uint8_t i);

    uint8_t slot_;
    bool keysOnly_;
    bool locked_ = false;
    bool lockFailed_ = false;
    bool unusable_ = false;  // a key was given for an index that does not load
    uint32_t first_ = 1;
    uint32_t added_ = 0;
    std::vector<uint8_t> records_;
    std::vector<std::vector<uint8_t>> keys_;  // per index
};

}  // namespace vortelle
