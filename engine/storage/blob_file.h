#pragma once
// The blob file of a table (".BLB"): blocks of one block size (at most 1024 bytes), every
// block read and written through the table's scramble key.  Block 0 starts with the free
// head, the highest block in use and the block size (u32 each; a block size of 0 reads as
// 256).
//
// This unit opens and closes the file; streaming and freeing blob chains come with the
// blob layer.

#include <cstdint>

namespace vortelle {

// 0 ok; 1 an unusable blob file; else the pool's error.
extern uint16_t BlobStatus;

bool OpenBlobFile(uint8_t slot);
void CloseBlobFile(uint8_t slot);

}  // namespace vortelle
