#pragma once
// Writing records.  Every change runs under the table's exclusive lock.

#include <cstdint>

namespace vortelle {

// Writes the record buffer as record n (1 .. record count + 1); inside a protected change
// the record's old bytes go to the transaction log first, and a record whose old bytes
// cannot be logged is not written.  The result is the pool's error word, 99 for n out of
// range.
uint16_t WriteRecordAt(uint8_t slot, uint32_t n);

}  // namespace vortelle
