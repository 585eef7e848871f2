#pragma once
// Files of chained blocks, the memo and blob files: block n lies at n x block size, every
// block is read and written whole through the table's scramble key.  Block 0 is the header
// with the free head (the next block to hand out: the first block of the free chain, or the
// highest block in use + 1 when none is free) and the highest block in use; every other
// block starts with a link word.
//
// Blocks are handed out so that a chain needs no patching: a block's link word names the
// block that will be handed out after it.  A free block that is reused keeps its link word
// (the next free block), so the free chain stays whole even when a write is abandoned.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/storage/byte_order.h"
#include "engine/storage/engine_core.h"
#include "engine/storage/low_files.h"

namespace vortelle {

struct ChainFile {
    LowFile* file = nullptr;
    uint32_t blockSize = 256;
    uint8_t wordSize = 4;     // link words and header words: 2 or 4 bytes
    uint32_t key = 0;         // the table's scramble key
    uint32_t blockLimit = 0;  // block numbers stay below it
    // The status of a file that cannot grow past the limit (a 16-bit memo file: 65535).
    uint16_t fullStatus = 1;
};

struct ChainHeads {
    uint32_t freeHead = 1;
    uint32_t highest = 0;
};

// Block n (1 .. limit - 1): false with status 1 for another number, else the pool's error.
bool ReadChainBlock(const ChainFile& chain, uint32_t n, uint8_t* block, uint16_t& status);
bool WriteChainBlock(const ChainFile& chain, uint32_t n, const uint8_t* block, uint16_t& status);
// Block 0.  `extra` words follow the two heads (the blob file's block size).  Reading
// fails with status 1 for heads that no block handed out could leave behind, and for a file
// that holds fewer blocks than they tell of (another program cut it short: a block handed
// out now would leave the lost ones as zeros).
bool ReadChainHeads(const ChainFile& chain, ChainHeads& heads, uint16_t& status);
// The same without the file's length: for reads (a block that is gone fails to read), and
// for the open that tells the two apart.
bool ReadChainHeadWords(const ChainFile& chain, ChainHeads& heads, uint16_t& status);
// Whether the file holds every block the heads tell of, whoever cut it.
bool ChainFileHoldsBlocks(const ChainFile& chain, const ChainHeads& heads);
bool WriteChainHeads(const ChainFile& chain, const ChainHeads& heads, uint16_t& status,
                     const std::vector<uint32_t>& extra = {});

// Creates the file with an empty header (free head 1, highest block 0) and closes it; the
// pool's error.
uint16_t CreateChainFile(std::string_view name, uint8_t mode, ChainFile chain,
                         const std::vector<uint32_t>& extra = {});
// Opens the file; nil and the pool's error in status when it cannot be opened.  wasReadOnly
// tells whether the file carried the read-only attribute, which closing gives back.
std::unique_ptr<LowFile> OpenChainFile(std::string_view name, uint8_t mode, bool& wasReadOnly,
                                       uint16_t& status);
void CloseChainFile(std::shared_ptr<LowFile>& file, bool wasReadOnly);

// Holds the table's memo and blob lock (named lock 2 of the user file) while it lives;
// releasing it raises the change counter.  When the lock call fails the lock is not held
// and the locking error is set: a writer then leaves the chains alone.
class MemoBlobLock {
public:
    explicit MemoBlobLock(uint8_t slot);
    ~MemoBlobLock();
    MemoBlobLock(const MemoBlobLock&) = delete;
    MemoBlobLock& operator=(const MemoBlobLock&) = delete;
    bool held() const { return held_; }

private:
    uint8_t slot_;
    bool held_;
};

// Hands out the next block and writes `block` there with its link word set: the block's
// number, or 0 and the status (1 for a broken free chain, the file's full status, or the
// pool's error).  `handedOut` holds the blocks of the write so far; a free chain that
// comes back to one of them is broken.
uint32_t HandOutBlock(const ChainFile& chain, ChainHeads& heads, uint8_t* block,
                      NumberSet& handedOut, uint16_t& status);

}  // namespace vortelle
