#pragma once
// The blob file of a table (".BLB"): the byte strings of its P fields (pictures, sounds,
// references to files).  A P field holds a `BlobRef`: 0 no blob, otherwise the first block
// of the blob's chain.
//
// The file is made of blocks of one size, 16 to 1024 bytes, fixed when the file is made
// (see chain_blocks.h; 32-bit words).  Block 0 holds the free head, the highest block in
// use and the block size (0 read as 256).  A blob's payload is a u32 length and the data:
// its first block holds the link, the length and block size - 8 data bytes, every further
// block the link and block size - 4 data bytes; the chain ends when the length is covered.
//
// By convention the first 16-bit word of the data tells the kind: 2k stored data of kind
// k, 2k - 1 a reference to a file of kind k, followed by the u16 name length and the name
// in ANSI.  Kinds: 1 ".BMP"/".DIB", 2 ".PCX", 3 ".WAV", 4 ".WMF", 5 ".GIF".
//
// Blobs stream out and in through one get and one put transfer, process-wide.  A new blob
// is written before the old one's blocks are given back, and a read never goes past the
// blob's length.

#include <cstdint>
#include <string>
#include <string_view>

namespace vortelle {

inline constexpr uint32_t kBlobMinBlockSize = 16;
inline constexpr uint32_t kBlobMaxBlockSize = 1024;
inline constexpr uint32_t kBlobDefaultBlockSize = 512;

// 0 ok; 1 an unusable blob file or a broken chain; else the pool's error (3, the write
// error, also for a file whose block numbers are all handed out).
extern uint16_t BlobStatus;

// Creates the blob file with the block size setting (512 when the setting is outside 16 to
// 1024) and closes it.
void CreateBlobFile(uint8_t slot);
// Opens it; false (and the status) when it cannot be opened.  A header that does not hold
// together, or a file holding fewer blocks than its free head names, marks it unusable.
bool OpenBlobFile(uint8_t slot);
void CloseBlobFile(uint8_t slot);

// Streaming out: the blob's length (0 for ref 0; 0 and status 1 for a length more than the
// file's blocks could hold), then its bytes in pieces.
uint32_t BlobGetInit(uint8_t slot, uint32_t ref);
int16_t BlobGetBlock(int16_t n, void* buffer);
void BlobGetDone();
// Streaming in: 0, or 1 when the blob file is unusable; then the bytes (n when all were
// taken, -12 without a started put, else the number of bytes taken before a block write
// failed); then the new reference (0 for length 0, on a failure, or when fewer bytes came
// than the length announced).  The blob it is to
// replace stays: a record may still name it until the change that replaces it is
// confirmed, and its caller gives it back then.
int16_t BlobPutInit(uint8_t slot, uint32_t length);
int16_t BlobPutBlock(int16_t n, const void* data);
uint32_t BlobPutDone();
// Ends a put without a blob: the file stays as it was before it started.
void BlobPutAbandon();

void FreeBlobChain(uint8_t slot, uint32_t ref);
// A copy in the target's blob file; 0 for an empty blob or on failure (then `BlobStatus` is
// not 0 and the engine's error names the file).
uint32_t CopyBlob(uint8_t source, uint8_t target, uint32_t ref);
// Stores a reference to a file as a new blob: the new reference; -1 for an unknown extension
// (kind 0), -2 when the blob file could not be written.  The blob it is to replace stays,
// as with a put.
int32_t BlobFromFile(uint8_t slot, std::string_view fileName, uint16_t kind);
// The file name (OEM) of the field's file-reference blob, empty for stored data.
void BlobFieldName(uint8_t slot, uint16_t field, std::string& name);
// Writes "NEWBLOB.BLB" beside the table: every blob its records name, in blocks of the new
// size, under the same references.  0, or 1 when a blob could not be read or the file not
// written (the table's blob file stays as it is).
uint16_t RebuildBlobFile(uint8_t slot, uint32_t newBlockSize);

// The unit's start.
void InitBlobFile();

}  // namespace vortelle
