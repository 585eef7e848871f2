#include "engine/storage/chain_blocks.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "engine/storage/low_files.h"
#include "engine/storage/netware.h"
#include "engine/storage/table_file.h"
#include "engine/storage/text_helpers.h"
#include "platform/fs/replace_file.h"

namespace vortelle {

namespace {

// A block number as a free head or link word names it.  A 16-bit file whose last block
// 65535 is in use names the block after it, 65536, as 0; block 0, the header, is never
// handed out, so 0 means nothing else there.
uint32_t nextBlockWord(const ChainFile& chain, const uint8_t* at) {
    const uint32_t n = GetLeWord(at, chain.wordSize);
    return n == 0 && chain.wordSize == 2 ? 65536 : n;
}

}  // namespace

bool ReadChainBlock(const ChainFile& chain, uint32_t n, uint8_t* block, uint16_t& status) {
    if (chain.file == nullptr || n == 0 || n >= chain.blockLimit) {
        status = 1;
        return false;
    }
    LowRead(*chain.file, static_cast<int64_t>(n) * chain.blockSize,
            static_cast<uint16_t>(chain.blockSize), chain.key, block);
    status = LowFileError;
    return status == 0;
}

bool WriteChainBlock(const ChainFile& chain, uint32_t n, const uint8_t* block, uint16_t& status) {
    if (chain.file == nullptr || n == 0 || n >= chain.blockLimit) {
        status = 1;
        return false;
    }
    LowWrite(*chain.file, static_cast<int64_t>(n) * chain.blockSize,
             static_cast<uint16_t>(chain.blockSize), chain.key, block);
    status = LowFileError;
    return status == 0;
}

bool ReadChainHeads(const ChainFile& chain, ChainHeads& heads, uint16_t& status) {
    if (!ReadChainHeadWords(chain, heads, status)) return false;
    if (!ChainFileHoldsBlocks(chain, heads)) {
        status = 1;
        return false;
    }
    return true;
}

bool ChainFileHoldsBlocks(const ChainFile& chain, const ChainHeads& heads) {
    const int64_t end = (static_cast<int64_t>(heads.highest) + 1) * chain.blockSize;
    return chain.file != nullptr && LowFileHolds(*chain.file, end, end);
}

bool ReadChainHeadWords(const ChainFile& chain, ChainHeads& heads, uint16_t& status) {
    if (chain.file == nullptr) {
        status = 1;
        return false;
    }
    std::vector<uint8_t> block(chain.blockSize);
    LowRead(*chain.file, 0, static_cast<uint16_t>(chain.blockSize), chain.key, block.data());
    status = LowFileError;
    if (status != 0) return false;
    heads.freeHead = nextBlockWord(chain, block.data());
    heads.highest = GetLeWord(block.data() + chain.wordSize, chain.wordSize);
    // Heads that no block handed out could leave behind.
    if (heads.freeHead == 0 || heads.freeHead > heads.highest + 1 ||
        heads.highest >= chain.blockLimit) {
        status = 1;
        return false;
    }
    return true;
}

bool WriteChainHeads(const ChainFile& chain, const ChainHeads& heads, uint16_t& status,
                     const std::vector<uint32_t>& extra) {
    if (chain.file == nullptr) {
        status = 1;
        return false;
    }
    std::vector<uint8_t> block(chain.blockSize, 0);
    PutLeWord(block.data(), chain.wordSize, heads.freeHead);
    PutLeWord(block.data() + chain.wordSize, chain.wordSize, heads.highest);
    for (std::size_t k = 0; k < extra.size(); ++k) {
        PutLeWord(block.data() + (2 + k) * chain.wordSize, chain.wordSize, extra[k]);
    }
    LowWrite(*chain.file, 0, static_cast<uint16_t>(chain.blockSize), chain.key, block.data());
    status = LowFileError;
    return status == 0;
}

MemoBlobLock::MemoBlobLock(uint8_t slot)
    : slot_(slot), held_(NetTakeNamedLock(slot, kNamedLockMemoBlob)) {}

MemoBlobLock::~MemoBlobLock() {
    if (held_) NetUseNamedLock(slot_, kNamedLockMemoBlob, false, true);
}

uint16_t CreateChainFile(std::string_view name, uint8_t mode, ChainFile chain,
                         const std::vector<uint32_t>& extra) {
    // Made under a name of its own and put in the place of the file there before once it is
    // whole: a process that dies or a disk that fills meanwhile leaves that file, never one
    // without its heads that no station could open.
    const std::filesystem::path target = OemNameToPath(name);
    LowFile file;
    LowCreateSideFile(file, std::string(name) + "~", mode);
    uint16_t status = LowFileError;
    if (status == 0) {
        chain.file = &file;
        WriteChainHeads(chain, ChainHeads(), status, extra);
    }
    LowClose(file);
    // It takes the owner, rights and attributes of the file it replaces.
    if (status == 0 && !file.path.empty() && platform::fs::putInPlace(file.path, target) != 0)
        status = static_cast<uint16_t>(kErrWrite);
    std::error_code ec;
    if (status != 0 && !file.path.empty()) std::filesystem::remove(file.path, ec);
    return status;
}

std::unique_ptr<LowFile> OpenChainFile(std::string_view name, uint8_t mode, bool& wasReadOnly,
                                       uint16_t& status) {
    wasReadOnly = IsReadOnlyFile(name);
    auto file = std::make_unique<LowFile>();
    LowOpen(*file, name, mode | kModeMapped);
    status = LowFileError;
    if (status != 0) file.reset();
    return file;
}

void CloseChainFile(std::shared_ptr<LowFile>& file, bool wasReadOnly) {
    if (!file) return;
    LowClose(*file, wasReadOnly);
    file.reset();
}

uint32_t HandOutBlock(const ChainFile& chain, ChainHeads& heads, uint8_t* block,
                      NumberSet& handedOut, uint16_t& status) {
    const uint32_t n = heads.freeHead;
    if (n == 0 || !NumberSetAdd(handedOut, n)) {
        status = 1;
        return 0;
    }
    if (heads.highest >= n) {
        // A free block: its link word names the next free block, and stays.
        std::vector<uint8_t> free(chain.blockSize);
        if (!ReadChainBlock(chain, n, free.data(), status)) return 0;
        const uint32_t next = nextBlockWord(chain, free.data());
        if (next == 0 || next > heads.highest + 1) {
            status = 1;
            return 0;
        }
        PutLeWord(block, chain.wordSize, next);
        if (!WriteChainBlock(chain, n, block, status)) return 0;
        heads.freeHead = next;
        return n;
    }
    if (n + 1 >= chain.blockLimit) {
        status = chain.fullStatus;
        return 0;
    }
    PutLeWord(block, chain.wordSize, n + 1);
    if (!WriteChainBlock(chain, n, block, status)) return 0;
    heads.highest = n;
    heads.freeHead = n + 1;
    return n;
}

}  // namespace vortelle
