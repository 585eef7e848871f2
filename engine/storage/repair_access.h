#pragma once
// Repairs by a station that opened a table for reading only.  Such a station may still find
// a change that a writer cut short (a transaction log to roll back, an index to rebuild):
// it repairs it as a writing station would, with the table file and the index files open
// for writing for the time of the repair, under the table's exclusive lock.  Outside net
// mode the files are then held exclusively, so that two stations never repair at once.
// Where the files cannot be opened for writing (no write permission, a read-only drive, a
// directory the host lists as read-only), the access is refused.

#include <cstdint>

namespace vortelle {

class RepairAccess {
public:
    explicit RepairAccess(uint8_t slot);
    // Closes the index files opened for writing and opens the table file as before.
    ~RepairAccess();
    RepairAccess(const RepairAccess&) = delete;
    RepairAccess& operator=(const RepairAccess&) = delete;

    // True when the files can be written now (at once for a station that may write).
    bool granted() const { return granted_; }

private:
    uint8_t slot_;
    uint8_t savedMode_ = 0;
    bool granted_ = false;
    bool reopened_ = false;
};

}  // namespace vortelle
