#pragma once
// `TableDesc`: the descriptor of one open table, owned by its slot of `OpenTables`.
// The engine core reads the fields below; the table layer adds the rest of the descriptor
// (field descriptors, indexes, memo and blob files, multi-user state, record cache).

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vortelle {

// The current key or a key bound: u32 record number and up to 256 key bytes.
using KeyBuffer = std::array<uint8_t, 260>;

struct TableDesc {
    int32_t recordCount = 0;  // negative for a keys-only table
    uint16_t recordSize = 0;
    uint16_t fieldCount = 0;
    uint8_t masterSlot = 0;  // slot of the table this one is linked to, 0 = none
    std::string directory;   // OEM, with its trailing "/"
    std::string fileName;    // OEM, name and extension, upper case

    // The current record image: normally `ownRecordBuffer`, for a while another buffer.
    uint8_t* recordBuffer = nullptr;
    std::vector<uint8_t> ownRecordBuffer;

    // The bounds of the index range (the two work buffers); nil = no bound.
    std::unique_ptr<KeyBuffer> rangeLow;
    std::unique_ptr<KeyBuffer> rangeHigh;
};

}  // namespace vortelle
