#include "engine/storage/blob_file.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "engine/storage/chain_blocks.h"
#include "engine/storage/engine_core.h"
#include "engine/storage/engine_hooks.h"
#include "engine/storage/field_values.h"
#include "engine/storage/memo_file.h"
#include "engine/storage/netware.h"
#include "engine/storage/oem_code_page.h"
#include "engine/storage/table_file.h"
#include "engine/storage/text_helpers.h"

namespace vortelle {

uint16_t BlobStatus = 0;

namespace {

constexpr uint32_t kHeaderBytes = 12;
constexpr uint32_t kCopyPiece = 32767;
constexpr uint32_t kMaxNameLength = 255;

bool validBlockSize(int64_t size) {
    return size >= kBlobMinBlockSize && size <= kBlobMaxBlockSize;
}

ChainFile blobChain(const TableDesc& t, LowFile* file, uint32_t blockSize) {
    ChainFile chain;
    chain.file = file;
    chain.blockSize = blockSize;
    chain.wordSize = 4;
    chain.key = t.scrambleKey;
    chain.blockLimit = 0x7FFFFFFFu / blockSize;
    // A file whose block numbers are all handed out is full, not broken: a write fails as
    // one past its end would, and the blobs it holds stay readable.
    chain.fullStatus = kErrWrite;
    return chain;
}

ChainFile blobChain(TableDesc& t) {
    return blobChain(t, t.blobFile.get(), t.blobBlockSize);
}

TableDesc* usableBlob(uint8_t slot) {
    TableDesc* t = TableAt(slot);
    if (t == nullptr || !t->blobFile || t->blobUnusable != 0 || !validBlockSize(t->blobBlockSize)) {
        return nullptr;
    }
    return t;
}

void markBlobUnusable(TableDesc& t) {
    t.blobUnusable = 1;
    BlobStatus = 1;
    SetEngineError(kErrBlobBroken, CompanionFileName(t, ".BLB"));
}

// A transfer that an unusable blob file refuses, or a block that cannot be read: the error
// names the file.
void blobError(uint8_t slot, uint16_t code) {
    const TableDesc* t = TableAt(slot);
    if (t != nullptr && t->blobFile) SetEngineError(code, CompanionFileName(*t, ".BLB"));
}

// Reads one blob's bytes, never past its length and never outside the file's blocks.
class BlobReader {
public:
    // The blob's length through `length`; false (and the status) when its first block
    // cannot be read.
    bool open(const ChainFile& chain, uint32_t ref, uint32_t& length, uint16_t& status) {
        chain_ = chain;
        visited_ = NumberSet();
        remaining_ = 0;
        if (!ReadChainHeads(chain_, heads_, status)) return false;
        if (ref < 1 || ref > heads_.highest) {
            status = 1;
            return false;
        }
        block_.assign(chain_.blockSize, 0);
        if (!ReadChainBlock(chain_, ref, block_.data(), status)) return false;
        NumberSetAdd(visited_, ref);
        next_ = GetLeWord(block_.data(), 4);
        length = remaining_ = GetLeWord(block_.data() + 4, 4);
        at_ = 8;
        // A length more than every block of the file could hold is a damaged head: the
        // chain is broken, before anyone takes the length for what is there to read (the
        // file's blocks hold less than 2 GiB, so a length read is never one that the
        // engine's callers, counting in signed 32 bits, would take for an error code).
        const uint64_t room = uint64_t{chain_.blockSize - 8} +
                              uint64_t{heads_.highest - 1} * (chain_.blockSize - 4);
        if (length > room) {
            length = remaining_ = 0;
            status = 1;
            return false;
        }
        return true;
    }
    // Up to n bytes; fewer at the blob's end or when the chain breaks (status).
    uint32_t read(uint8_t* out, uint32_t n, uint16_t& status) {
        status = 0;
        uint32_t done = 0;
        while (done < n && remaining_ > 0) {
            if (at_ == chain_.blockSize) {
                if (next_ < 1 || next_ > heads_.highest || !NumberSetAdd(visited_, next_)) {
                    status = 1;
                    break;
                }
                if (!ReadChainBlock(chain_, next_, block_.data(), status)) break;
                next_ = GetLeWord(block_.data(), 4);
                at_ = 4;
            }
            const uint32_t k = std::min({n - done, chain_.blockSize - at_, remaining_});
            std::memcpy(out + done, block_.data() + at_, k);
            done += k;
            at_ += k;
            remaining_ -= k;
        }
        return done;
    }
    const ChainFile& chain() const { return chain_; }

private:
    ChainFile chain_;
    ChainHeads heads_;
    NumberSet visited_;
    std::vector<uint8_t> block_;
    uint32_t next_ = 0;
    uint32_t at_ = 0;
    uint32_t remaining_ = 0;
};

// Writes one new blob.  The header is written only at the end, so an abandoned write
// leaves the file as it was.
class BlobWriter {
public:
    bool start(const ChainFile& chain, uint32_t length, uint16_t& status) {
        chain_ = chain;
        handedOut_ = NumberSet();
        status_ = 0;
        length_ = length;
        taken_ = 0;
        if (!ReadChainHeads(chain_, heads_, status_)) {
            status = status_;
            return false;
        }
        first_ = heads_.freeHead;
        block_.assign(chain_.blockSize, 0);
        PutLeWord(block_.data() + 4, 4, length);
        at_ = 8;
        status = 0;
        return true;
    }
    // Takes up to n bytes (never more than the length announced): the bytes taken before
    // a block write failed, or n.
    uint32_t put(const uint8_t* data, uint32_t n) {
        for (uint32_t k = 0; k < n && taken_ < length_; ++k) {
            if (status_ != 0) return k;
            block_[at_++] = data[k];
            ++taken_;
            if (at_ == chain_.blockSize && !handOut()) return k;
        }
        return status_ != 0 ? 0 : n;
    }
    // The new blob's first block, 0 for length 0 or after a failure.  A writer that got
    // fewer bytes than the length it announced has no blob to give: its length word would
    // name bytes it never wrote, and a read would run past its chain.  The blocks written so
    // far stay free, as the header is not written.
    uint32_t finish(uint16_t& status) {
        if (taken_ < length_) {
            status = status_;
            return 0;
        }
        if (status_ == 0 && length_ > 0 && at_ > 4) handOut();
        if (status_ == 0 && length_ > 0)
            WriteChainHeads(chain_, heads_, status_, {chain_.blockSize});
        status = status_;
        return status_ == 0 && length_ > 0 ? first_ : 0;
    }
    uint16_t status() const { return status_; }

private:
    bool handOut() {
        if (HandOutBlock(chain_, heads_, block_.data(), handedOut_, status_) == 0) return false;
        std::fill(block_.begin(), block_.end(), 0);
        at_ = 4;
        return true;
    }

    ChainFile chain_;
    ChainHeads heads_;
    NumberSet handedOut_;
    std::vector<uint8_t> block_;
    uint32_t at_ = 0;
    uint32_t first_ = 0;
    uint32_t length_ = 0;
    uint32_t taken_ = 0;
    uint16_t status_ = 0;
};

struct BlobGetTransfer {
    uint8_t slot = 0;
    const TableDesc* table = nullptr;
    BlobReader reader;
} blobGetting;

struct BlobPutTransfer {
    uint8_t slot = 0;
    const TableDesc* table = nullptr;
    BlobWriter writer;
} blobPutting;

// The blocks of a blob's chain in order; empty (and the file marked unusable) when the
// chain does not hold together.
std::vector<uint32_t> chainBlocks(TableDesc& t, uint32_t ref) {
    const ChainFile chain = blobChain(t);
    ChainHeads heads;
    uint16_t status = 0;
    std::vector<uint32_t> blocks;
    if (!ReadChainHeads(chain, heads, status)) return blocks;
    std::vector<uint8_t> block(chain.blockSize);
    NumberSet visited;
    uint32_t needed = 1;
    for (uint32_t n = ref; blocks.size() < needed;) {
        if (n < 1 || n > heads.highest || !NumberSetAdd(visited, n) ||
            !ReadChainBlock(chain, n, block.data(), status)) {
            blocks.clear();
            return blocks;
        }
        if (blocks.empty()) {
            const uint32_t length = GetLeWord(block.data() + 4, 4);
            const uint32_t inFirst = chain.blockSize - 8;
            const uint64_t rest = length > inFirst ? length - inFirst : 0;
            const uint64_t more = (rest + chain.blockSize - 5) / (chain.blockSize - 4);
            if (more + 1 > heads.highest) return blocks;
            needed = static_cast<uint32_t>(more + 1);
        }
        blocks.push_back(n);
        n = GetLeWord(block.data(), 4);
    }
    return blocks;
}

uint16_t kindOfExtension(std::string_view fileName) {
    static constexpr std::pair<const char*, uint16_t> kKinds[] = {
        {".BMP", 1}, {".DIB", 1}, {".PCX", 2}, {".WAV", 3}, {".WMF", 4}, {".GIF", 5}};
    for (const auto& [extension, kind] : kKinds) {
        if (HasFileExt(fileName, extension)) return kind;
    }
    return 0;
}

// The blob file's block size as its header tells it.  A scrambled header can only be read
// whole, so each size it may have is tried.
bool readBlockSize(TableDesc& t, int64_t fileSize, uint32_t& blockSize) {
    if (t.scrambleKey == 0) {
        uint8_t header[kHeaderBytes];
        if (fileSize < kHeaderBytes) return false;
        LowRead(*t.blobFile, 0, kHeaderBytes, 0, header);
        if (LowFileError != 0) return false;
        blockSize = GetLeWord(header + 8, 4);
        if (blockSize == 0) blockSize = 256;
        return true;
    }
    std::vector<uint32_t> sizes;
    if (validBlockSize(BlobBlockSizeSetting))
        sizes.push_back(static_cast<uint32_t>(BlobBlockSizeSetting));
    for (uint32_t s : {256u, 512u, 1024u}) sizes.push_back(s);
    for (uint32_t s = kBlobMinBlockSize; s <= kBlobMaxBlockSize; ++s) sizes.push_back(s);
    std::vector<uint8_t> block(kBlobMaxBlockSize);
    for (uint32_t s : sizes) {
        if (fileSize < s) continue;
        LowRead(*t.blobFile, 0, static_cast<uint16_t>(s), t.scrambleKey, block.data());
        if (LowFileError != 0) return false;
        const uint32_t stored = GetLeWord(block.data() + 8, 4);
        if ((stored != s && !(stored == 0 && s == 256)) ||
            std::any_of(block.begin() + kHeaderBytes, block.begin() + s,
                        [](uint8_t b) { return b != 0; })) {
            continue;
        }
        blockSize = s;
        return true;
    }
    return false;
}

}  // namespace

// ---- File ------------------------------------------------------------------------------

void CreateBlobFile(uint8_t slot) {
    TableDesc* t = TableAt(slot);
    if (t == nullptr) return;
    const uint32_t blockSize = validBlockSize(BlobBlockSizeSetting)
                                   ? static_cast<uint32_t>(BlobBlockSizeSetting)
                                   : kBlobDefaultBlockSize;
    BlobStatus = CreateChainFile(CompanionFileName(*t, ".BLB"), t->fileMode,
                                 blobChain(*t, nullptr, blockSize), {blockSize});
}

bool OpenBlobFile(uint8_t slot) {
    TableDesc* t = TableAt(slot);
    if (t == nullptr) return false;
    t->blobFile =
        OpenChainFile(CompanionFileName(*t, ".BLB"), t->fileMode, t->blobWasReadOnly, BlobStatus);
    if (!t->blobFile) return false;
    t->blobUnusable = 0;
    const int64_t size = LowFileSize(*t->blobFile);
    uint32_t blockSize = 0;
    ChainHeads heads;
    uint16_t status = 0;
    const bool readable =
        LowFileError == 0 && readBlockSize(*t, size, blockSize) && validBlockSize(blockSize);
    t->blobBlockSize = readable ? blockSize : kBlobDefaultBlockSize;
    const bool headsRead = readable && ReadChainHeadWords(blobChain(*t), heads, status);
    // A file without its whole header block (every blob file is made with it), or shorter
    // than its header tells, was cut by another program: the blobs it lost are not read as
    // empty ones.  A header no write leaves makes it unusable.
    if (size < kHeaderBytes || (readable && size < blockSize) ||
        (headsRead && !ChainFileHoldsBlocks(blobChain(*t), heads))) {
        CloseBlobFile(slot);
        BlobStatus = 1;
        return false;
    }
    if (!headsRead) {
        t->blobUnusable = 1;
        BlobStatus = 1;
    }
    return true;
}

void CloseBlobFile(uint8_t slot) {
    TableDesc* t = TableAt(slot);
    if (t == nullptr || !t->blobFile) return;
    if (blobGetting.table == t) blobGetting = BlobGetTransfer();
    if (blobPutting.table == t) blobPutting = BlobPutTransfer();
    CloseChainFile(t->blobFile, t->blobWasReadOnly);
}

// ---- Streaming -------------------------------------------------------------------------

uint32_t BlobGetInit(uint8_t slot, uint32_t ref) {
    blobGetting = BlobGetTransfer();
    if (ref == 0) return 0;
    TableDesc* t = usableBlob(slot);
    if (t == nullptr) {
        blobError(slot, kErrBlobBroken);
        BlobStatus = 1;
        return 0;
    }
    uint32_t length = 0;
    uint16_t status = 0;
    if (!blobGetting.reader.open(blobChain(*t), ref, length, status)) {
        BlobStatus = status;
        if (status == 1) {
            markBlobUnusable(*t);
        } else {
            blobError(slot, kErrRead);
        }
        return 0;
    }
    BlobStatus = 0;
    blobGetting.slot = slot;
    blobGetting.table = t;
    return length;
}

int16_t BlobGetBlock(int16_t n, void* buffer) {
    TableDesc* t = TableAt(blobGetting.slot);
    if (n <= 0 || t == nullptr || t != blobGetting.table) return 0;
    uint16_t status = 0;
    const uint32_t done =
        blobGetting.reader.read(static_cast<uint8_t*>(buffer), static_cast<uint32_t>(n), status);
    BlobStatus = status;
    if (status == 1) {
        markBlobUnusable(*t);
    } else if (status != 0) {
        blobError(blobGetting.slot, kErrRead);
    }
    return static_cast<int16_t>(done);
}

void BlobGetDone() {
    blobGetting = BlobGetTransfer();
}

int16_t BlobPutInit(uint8_t slot, uint32_t length) {
    blobPutting = BlobPutTransfer();
    TableDesc* t = usableBlob(slot);
    if (t == nullptr) {
        blobError(slot, kErrBlobBroken);
        BlobStatus = 1;
        return 1;
    }
    uint16_t status = 0;
    if (!blobPutting.writer.start(blobChain(*t), length, status)) {
        blobPutting = BlobPutTransfer();
        BlobStatus = status;
        if (status == 1) {
            markBlobUnusable(*t);
        } else {
            blobError(slot, kErrRead);
        }
        return static_cast<int16_t>(status);
    }
    blobPutting.slot = slot;
    blobPutting.table = t;
    BlobStatus = 0;
    return 0;
}

int16_t BlobPutBlock(int16_t n, const void* data) {
    TableDesc* t = TableAt(blobPutting.slot);
    if (t == nullptr || t != blobPutting.table) return -12;
    if (n <= 0) return n;
    const uint32_t taken =
        blobPutting.writer.put(static_cast<const uint8_t*>(data), static_cast<uint32_t>(n));
    const uint16_t before = BlobStatus;
    BlobStatus = blobPutting.writer.status();
    if (BlobStatus != 0 && before == 0) blobError(blobPutting.slot, kErrWrite);
    return static_cast<int16_t>(taken);
}

uint32_t BlobPutDone() {
    TableDesc* t = TableAt(blobPutting.slot);
    if (t == nullptr || t != blobPutting.table) {
        blobPutting = BlobPutTransfer();
        return 0;
    }
    uint16_t status = 0;
    const uint32_t ref = blobPutting.writer.finish(status);
    const uint8_t slot = blobPutting.slot;
    blobPutting = BlobPutTransfer();
    BlobStatus = status;
    if (status == 1) {
        markBlobUnusable(*t);
    } else if (status != 0) {
        blobError(slot, kErrWrite);
    }
    return ref;
}

void BlobPutAbandon() {
    // The header is written only at the end: the blocks handed out so far stay free.
    blobPutting = BlobPutTransfer();
}

// ---- Chains ----------------------------------------------------------------------------

void FreeBlobChain(uint8_t slot, uint32_t ref) {
    TableDesc* t = usableBlob(slot);
    if (t == nullptr || ref == 0) return;
    if (t->inProtectedChange != 0) {
        t->deferredFrees.emplace_back(kFieldP, ref);
        return;
    }
    MemoBlobLock lock(slot);
    if (!lock.held()) return;
    const std::vector<uint32_t> blocks = chainBlocks(*t, ref);
    if (blocks.empty()) {
        markBlobUnusable(*t);
        return;
    }
    const ChainFile chain = blobChain(*t);
    ChainHeads heads;
    uint16_t status = 0;
    std::vector<uint8_t> block(chain.blockSize);
    bool ok = ReadChainHeadWords(chain, heads, status);  // chainBlocks looked at the length
    for (std::size_t k = 0; ok && k < blocks.size(); ++k) {
        std::fill(block.begin(), block.end(), 0);
        PutLeWord(block.data(), 4, heads.freeHead);
        ok = WriteChainBlock(chain, blocks[k], block.data(), status);
        heads.freeHead = blocks[k];
    }
    if (!ok || !WriteChainHeads(chain, heads, status, {chain.blockSize})) markBlobUnusable(*t);
}

uint32_t CopyBlob(uint8_t source, uint8_t target, uint32_t ref) {
    BlobStatus = 0;
    if (ref == 0) return 0;
    TableDesc* from = usableBlob(source);
    TableDesc* to = usableBlob(target);
    if (from == nullptr || to == nullptr) {
        blobError(from == nullptr ? source : target, kErrBlobBroken);
        BlobStatus = 1;
        return 0;
    }
    MemoBlobLock sourceLock(source);
    MemoBlobLock targetLock(target);
    if (!targetLock.held()) {
        BlobStatus = kErrLocking;
        return 0;
    }
    BlobReader reader;
    BlobWriter writer;
    uint32_t length = 0;
    uint16_t status = 0;
    // A failure names the file that failed: the source's when it cannot be read.
    uint8_t failing = source;
    const auto failed = [&](uint16_t code) {
        BlobStatus = status != 0 ? status : 1;
        blobError(failing, code);
        return 0;
    };
    if (!reader.open(blobChain(*from), ref, length, status)) return failed(kErrRead);
    if (length == 0) return 0;
    failing = target;
    if (!writer.start(blobChain(*to), length, status)) return failed(kErrWrite);
    std::vector<uint8_t> piece(kCopyPiece);
    for (uint32_t copied = 0; copied < length;) {
        const uint32_t got =
            reader.read(piece.data(), std::min(kCopyPiece, length - copied), status);
        if (got == 0) {
            failing = source;
            return failed(kErrRead);
        }
        if (writer.put(piece.data(), got) != got) return failed(kErrWrite);
        copied += got;
    }
    const uint32_t copy = writer.finish(status);
    BlobStatus = status;
    if (status != 0) blobError(target, kErrWrite);
    return copy;
}

int32_t BlobFromFile(uint8_t slot, std::string_view fileName, uint16_t kind) {
    if (kind == 0) kind = kindOfExtension(fileName);
    if (kind == 0) return -1;
    TableDesc* t = usableBlob(slot);
    if (t == nullptr) return -2;
    MemoBlobLock lock(slot);
    if (!lock.held()) {
        BlobStatus = kErrLocking;
        return -2;
    }
    std::string name = OemToAnsiText(fileName);
    name.resize(std::min<std::size_t>(name.size(), kMaxNameLength));
    std::vector<uint8_t> data(4 + name.size());
    PutLeWord(data.data(), 2, static_cast<uint32_t>(2 * kind - 1));
    PutLeWord(data.data() + 2, 2, static_cast<uint32_t>(name.size()));
    std::memcpy(data.data() + 4, name.data(), name.size());
    BlobWriter writer;
    uint16_t status = 0;
    uint32_t ref = 0;
    if (writer.start(blobChain(*t), static_cast<uint32_t>(data.size()), status) &&
        writer.put(data.data(), static_cast<uint32_t>(data.size())) == data.size()) {
        ref = writer.finish(status);
    }
    BlobStatus = status != 0 ? status : writer.status();
    if (ref == 0) return -2;
    return static_cast<int32_t>(ref);
}

void BlobFieldName(uint8_t slot, uint16_t field, std::string& name) {
    name.clear();
    TableDesc* t = usableBlob(slot);
    if (t == nullptr || t->recordBuffer == nullptr || field < 1 || field > t->fields.size()) return;
    const uint32_t ref = FieldWordOf(field, t->recordBuffer, t->fields.data());
    if (ref == 0) return;
    BlobReader reader;
    uint32_t length = 0;
    uint16_t status = 0;
    if (!reader.open(blobChain(*t), ref, length, status) || length < 4) return;
    std::vector<uint8_t> data(std::min<uint32_t>(length, 4 + kMaxNameLength));
    const uint32_t got = reader.read(data.data(), static_cast<uint32_t>(data.size()), status);
    if (got < 4 || (data[0] & 1) == 0) return;
    const uint32_t nameLength = std::min<uint32_t>(GetLeWord(data.data() + 2, 2), got - 4);
    std::string ansi(reinterpret_cast<const char*>(data.data() + 4), nameLength);
    ansi.resize(std::min(ansi.size(), ansi.find('\0')));
    PCharToOemStr(ansi.c_str(), name);
}

uint16_t RebuildBlobFile(uint8_t slot, uint32_t newBlockSize) {
    TableDesc* t = usableBlob(slot);
    if (t == nullptr || t->hasBlob == 0 || !validBlockSize(newBlockSize) ||
        t->recordBuffer == nullptr) {
        return 1;
    }
    MemoBlobLock lock(slot);
    if (!lock.held()) return 1;
    ChainHeads oldHeads;
    uint16_t status = 0;
    if (!ReadChainHeads(blobChain(*t), oldHeads, status)) return 1;
    // The blobs the records name.  A reference past the file's last block names no blob of
    // it (a damaged record): it is left out, and never makes the copy grow to its number.
    uint16_t result = 0;
    std::set<uint32_t> live;
    const uint32_t count = static_cast<uint32_t>(std::max(t->recordCount, 0));
    std::vector<uint8_t> record(t->recordSize);
    for (uint32_t n = 1; n <= count; ++n) {
        LowRead(*t->tableFile,
                static_cast<int64_t>(t->headerSize) + static_cast<int64_t>(n - 1) * t->recordSize,
                t->recordSize, t->scrambleKey, record.data());
        if (LowFileError != 0) return 1;
        for (uint16_t f = 1; f <= t->fields.size(); ++f) {
            const FieldDesc& d = t->fields[f - 1];
            if (d.fieldType() != kFieldP || !d.takesBytes()) continue;
            const uint32_t ref = FieldWordOf(f, record.data(), t->fields.data());
            if (ref > oldHeads.highest) {
                result = 1;
            } else if (ref != 0) {
                live.insert(ref);
            }
        }
    }
    LowFile file;
    std::string directory, base, extension;
    SplitFileName(TableFullName(*t), directory, base, extension);
    LowCreate(file, directory + "NEWBLOB.BLB", t->fileMode);
    if (LowFileError != 0) return 1;
    const ChainFile target = blobChain(*t, &file, newBlockSize);
    std::set<uint32_t> used = live;
    uint32_t nextFree = 1;
    const auto takeFree = [&]() {
        while (used.count(nextFree) != 0) ++nextFree;
        used.insert(nextFree);
        return nextFree;
    };
    std::vector<uint8_t> block(newBlockSize);
    for (uint32_t ref : live) {
        // The payload (length and data) in blocks of the new size; the first block keeps
        // the blob's reference.  It is read in pieces: a damaged length cannot make it
        // claim more memory than the chain holds.
        BlobReader reader;
        uint32_t length = 0;
        std::vector<uint8_t> payload(4, 0);
        bool complete = reader.open(blobChain(*t), ref, length, status);
        for (uint32_t got = 0; complete && got < length;) {
            const uint32_t piece = std::min(kCopyPiece, length - got);
            const std::size_t at = payload.size();
            payload.resize(at + piece);
            const uint32_t read = reader.read(payload.data() + at, piece, status);
            complete = read == piece && status == 0;
            got += read;
        }
        if (!complete) {
            // An unreadable blob stays an empty one under its reference.
            result = 1;
            payload.assign(4, 0);
        }
        PutLeWord(payload.data(), 4, static_cast<uint32_t>(payload.size() - 4));
        const uint32_t perBlock = newBlockSize - 4;
        uint32_t current = ref;
        for (std::size_t at = 0; at < payload.size(); at += perBlock) {
            const bool last = at + perBlock >= payload.size();
            const uint32_t next = last ? 0 : takeFree();
            std::fill(block.begin(), block.end(), 0);
            PutLeWord(block.data(), 4, next);
            std::copy_n(payload.begin() + static_cast<std::ptrdiff_t>(at),
                        std::min<std::size_t>(perBlock, payload.size() - at), block.begin() + 4);
            if (!WriteChainBlock(target, current, block.data(), status)) result = 1;
            current = next;
        }
    }
    // The numbers no blob uses form the free chain.
    ChainHeads heads;
    heads.highest = used.empty() ? 0 : *used.rbegin();
    heads.freeHead = heads.highest + 1;
    for (uint32_t n = heads.highest; n >= 1; --n) {
        if (used.count(n) != 0) continue;
        std::fill(block.begin(), block.end(), 0);
        PutLeWord(block.data(), 4, heads.freeHead);
        if (!WriteChainBlock(target, n, block.data(), status)) result = 1;
        heads.freeHead = n;
    }
    if (!WriteChainHeads(target, heads, status, {newBlockSize})) result = 1;
    LowClose(file);
    return result;
}

void InitBlobFile() {
    BlobStatus = 0;
    blobGetting = BlobGetTransfer();
    blobPutting = BlobPutTransfer();
}

}  // namespace vortelle
