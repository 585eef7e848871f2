/*
 * Stores texts of any length beside a table as chains of fixed-size blocks, each starting with a
 * link word that names the next block. A write builds a new chain from the free list and yields
 * its first block number, which the record keeps; the chain it replaces is released by a separate
 * call, or queued while a protected change runs. Reads follow the links and split the bytes into
 * lines again. The streaming calls work on one get and one put transfer for the whole program,
 * each in the order init, blocks, done. A broken chain marks the table's memo file unusable, and
 * later transfers are refused.
 */
#include "engine/storage/memo_file.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/storage/blob_file.h"
#include "engine/storage/chain_blocks.h"
#include "engine/storage/engine_core.h"
#include "engine/storage/field_values.h"
#include "engine/storage/netware.h"
#include "engine/storage/ram_text.h"
#include "engine/storage/table_file.h"

namespace vortelle {

uint16_t MemoStatus = 0;
uint8_t FreeMemoBlocks = 1;

namespace {

// Pads a block after its text and so also marks the text's end. A byte 26 or 0 inside a text would
// end it there when it is read.
constexpr uint8_t kFill = 26;
constexpr uint32_t kMaxMemoBlock = 8388607;
constexpr std::size_t kLineBreakAt = 80;
constexpr std::size_t kWrapAt = 70;
constexpr std::size_t kFieldTextMax = 254;

ChainFile memoChain(TableDesc& t) {
    ChainFile chain;
    chain.file = t.memoFile.get();
    chain.blockSize = kMemoBlockSize;
    chain.wordSize = t.memoRefSize == 4 ? 4 : 2;
    chain.key = t.scrambleKey;
    // 65536 is one more than the highest block number that a two-byte link word can hold.
    chain.blockLimit = chain.wordSize == 2 ? 65536 : kMaxMemoBlock + 1;
    // A full file is not a broken one: a 32-bit file fails the write as one past its end
    // would, and its texts stay readable.
    chain.fullStatus = chain.wordSize == 2 ? 65535 : kErrWrite;
    return chain;
}

// The table when its memo file is open and usable.
TableDesc* usableMemo(uint8_t slot) {
    TableDesc* t = TableAt(slot);
    if (t == nullptr || !t->memoFile || t->memoUnusable != 0) return nullptr;
    return t;
}

void markUnusable(TableDesc& t) {
    t.memoUnusable = 1;
    MemoStatus = 1;
    SetEngineError(kErrMemoBroken, CompanionFileName(t, ".MMO"));
}

// A transfer that an unusable memo file refuses: the error names the file.
void refuseUnusable(uint8_t slot, uint16_t code) {
    const TableDesc* t = TableAt(slot);
    if (t != nullptr && t->memoFile) SetEngineError(code, CompanionFileName(*t, ".MMO"));
}

// A single empty line counts as empty even with a hard line end, so it takes no block and is
// stored as reference 0.
bool emptyText(const LineList& lines) {
    return lines.lines.empty() || (lines.lines.size() == 1 && lines.lines[0].text.empty());
}

// Writes the lines as a new chain: its first block, 0 for an empty text or on a failure
// (then the header stays as it was: the blocks written count as free).
uint32_t writeChain(TableDesc& t, const LineList& lines, uint16_t& status) {
    status = 0;
    if (emptyText(lines)) return 0;
    const ChainFile chain = memoChain(t);
    ChainHeads heads;
    if (!ReadChainHeads(chain, heads, status)) return 0;
    // The new chain starts at the head of the free list. The number must be taken before the first
    // handOut, which works on heads.
    const uint32_t first = heads.freeHead;
    NumberSet handedOut;
    std::vector<uint8_t> block(kMemoBlockSize, kFill);
    std::size_t at = chain.wordSize;
    const auto handOut = [&]() {
        if (HandOutBlock(chain, heads, block.data(), handedOut, status) == 0) return false;
        std::fill(block.begin(), block.end(), kFill);
        at = chain.wordSize;
        return true;
    };
    // A block that becomes full is written at once, so there is always room for the next byte at
    // the start of put.
    const auto put = [&](uint8_t c) {
        block[at++] = c;
        return at < kMemoBlockSize || handOut();
    };
    for (const TextLine& line : lines.lines) {
        for (char c : line.text) {
            if (!put(static_cast<uint8_t>(c))) return 0;
        }
        // Only hard and soft ends leave a byte in the file. A line without an end runs straight
        // into the next one, and ReadMemo breaks the text anew.
        if (line.lineEnd == kLineEndHard && !put(13)) return 0;
        if (line.lineEnd == kLineEndSoft && !put(10)) return 0;
    }
    // The last block is written even if the text filled the one before exactly: readers find the
    // end only by a 0 or fill byte, so a full block always needs a successor. The heads come last,
    // so that a failure before them leaves the free list in the header as it was.
    if (!handOut() || !WriteChainHeads(chain, heads, status)) return 0;
    return first;
}

// Follows the chain from ref and hands every text byte to take until the text ends; take
// returns false to stop.  0, or the status (a chain that loops or leaves the file marks the
// memo file unusable).
template <typename Take>
uint16_t walkChain(TableDesc& t, uint32_t ref, Take take) {
    const ChainFile chain = memoChain(t);
    NumberSet visited;
    std::vector<uint8_t> block(kMemoBlockSize);
    uint16_t status = 0;
    // A file that another program cut short: the blocks it lost, which a mapping shows as
    // zeros, are not read as a text that ends early.
    ChainHeads heads;
    if (!ReadChainHeads(chain, heads, status)) {
        // Status 1 means a damaged structure and bars the file from further use; any other status
        // is reported as a read error and leaves the file usable.
        if (status == 1) {
            markUnusable(t);
        } else {
            SetEngineError(kErrRead, CompanionFileName(t, ".MMO"));
        }
        return status;
    }
    for (uint32_t n = ref;;) {
        // The set of visited blocks ends the walk when a link leads back into the chain, which
        // would otherwise go on forever.
        if (n < 1 || n > kMaxMemoBlock || !NumberSetAdd(visited, n)) {
            markUnusable(t);
            return 1;
        }
        if (!ReadChainBlock(chain, n, block.data(), status)) {
            if (status == 1) {
                markUnusable(t);
            } else {
                SetEngineError(kErrRead, CompanionFileName(t, ".MMO"));
            }
            return status;
        }
        for (std::size_t k = chain.wordSize; k < kMemoBlockSize; ++k) {
            if (block[k] == 0 || block[k] == kFill) {
                // -1 tells take that the text is complete, so it can flush what it holds. It is
                // not sent when the walk fails or take stops it. The link word of this last block
                // is not followed, as it need not name a block of this text.
                take(-1);
                return 0;
            }
            if (!take(block[k])) return 0;
        }
        n = GetLeWord(block.data(), chain.wordSize);
    }
}

// Counts what MemoGetBlock delivers: CR and LF for a hard end, one blank for a soft end. "ab" with
// a hard end and "cd" without one give 2 + 2 + 2 = 6.
uint32_t lengthOf(const LineList& lines) {
    uint32_t length = 0;
    for (const TextLine& line : lines.lines) {
        length += static_cast<uint32_t>(line.text.size());
        if (line.lineEnd == kLineEndHard) length += 2;
        if (line.lineEnd == kLineEndSoft) length += 1;
    }
    return length;
}

// ---- Streaming state -------------------------------------------------------------------

struct GetTransfer {
    LineList lines;
    std::size_t line = 0;
    std::size_t at = 0;
    bool lineFeedNext = false;
} getting;

struct PutTransfer {
    LineList lines;
    std::string pending;
    std::size_t lastBlank = 0;  // position + 1 of the pending line's last blank, 0 = none
} putting;

void addPending(uint8_t lineEnd) {
    putting.lines.add(putting.pending, lineEnd);
    putting.pending.clear();
    putting.lastBlank = 0;
}

// Wraps the pending line at its last blank (dropped), or after 70 characters.
void wrapPending() {
    // For "abc def" lastBlank is 4: "abc" is added with a soft end and "def" stays pending. The
    // rest has no blank in either branch, so the lastBlank of 0 that addPending leaves is right
    // for it.
    if (putting.lastBlank > 0) {
        const std::string rest = putting.pending.substr(putting.lastBlank);
        putting.pending.resize(putting.lastBlank - 1);
        addPending(kLineEndSoft);
        putting.pending = rest;
    } else {
        // Needs at least 70 pending characters, since substr throws beyond the end; MemoPutBlock
        // calls this only above that length.
        const std::string rest = putting.pending.substr(kWrapAt);
        putting.pending.resize(kWrapAt);
        addPending(kLineEndNone);
        putting.pending = rest;
    }
}

}  // namespace

// ---- File ------------------------------------------------------------------------------

void CreateMemoFile(uint8_t slot) {
    TableDesc* t = TableAt(slot);
    if (t != nullptr)
        MemoStatus = CreateChainFile(CompanionFileName(*t, ".MMO"), t->fileMode, memoChain(*t));
}

bool OpenMemoFile(uint8_t slot) {
    TableDesc* t = TableAt(slot);
    if (t == nullptr) return false;
    t->memoFile =
        OpenChainFile(CompanionFileName(*t, ".MMO"), t->fileMode, t->memoWasReadOnly, MemoStatus);
    if (!t->memoFile) return false;
    t->memoUnusable = 0;
    const int64_t size = LowFileSize(*t->memoFile);
    ChainHeads heads;
    uint16_t status = 0;
    const ChainFile chain = memoChain(*t);
    const bool headsRead = size >= kMemoBlockSize && ReadChainHeadWords(chain, heads, status);
    // A file without its whole first block (every memo file is made with it), or shorter
    // than its heads tell, was cut by another program: the memos it lost are not read as
    // empty ones.  Heads no write leaves make it unusable.
    if (size < kMemoBlockSize || (headsRead && !ChainFileHoldsBlocks(chain, heads))) {
        CloseMemoFile(slot);
        MemoStatus = 1;
        return false;
    }
    // The open still succeeds, so the table can be used; usableMemo then refuses the transfers of
    // its memos.
    if (!headsRead) t->memoUnusable = 1;
    return true;
}

void CloseMemoFile(uint8_t slot) {
    TableDesc* t = TableAt(slot);
    if (t != nullptr) CloseChainFile(t->memoFile, t->memoWasReadOnly);
}

// ---- Chains ----------------------------------------------------------------------------

uint16_t WriteMemoChain(uint8_t slot, uint32_t& ref, LineList& lines) {
    TableDesc* t = TableAt(slot);
    if (t == nullptr) return 1;
    if (ref == kMemoInRamText) {
        SaveLineList("RAMTEXT", lines, false);
        FreeLineList(lines);
        MemoStatus = 0;
        return 0;
    }
    if (usableMemo(slot) == nullptr) {
        refuseUnusable(slot, kErrMemoWrite);
        return 1;
    }
    // Held until the function returns, so that reading the heads, taking free blocks and writing
    // the heads back form one step for others that take this lock.
    MemoBlobLock lock(slot);
    if (!lock.held()) {
        MemoStatus = kErrLocking;
        FreeLineList(lines);
        return kErrLocking;
    }
    uint16_t status = 0;
    const uint32_t written = writeChain(*t, lines, status);
    MemoStatus = status;
    if (status == 0) {
        // Only a success changes ref, and an empty text makes it 0. The chain that ref named
        // before is not released here; until FreeMemoChain gets its number, its blocks stay in
        // use.
        ref = written;
    } else {
        if (status == 1) markUnusable(*t);
        SetEngineError(kErrMemoWrite, CompanionFileName(*t, ".MMO"));
        MemoStatus = status;
    }
    FreeLineList(lines);
    return status;
}

uint16_t WriteMemo(uint8_t slot, uint16_t field, uint32_t& ref, LineList& lines) {
    TableDesc* t = TableAt(slot);
    if (t == nullptr) return 1;
    const uint16_t status = WriteMemoChain(slot, ref, lines);
    // Field numbers start at 1, and 0 means that no field takes the reference. Only the record
    // buffer changes; writing the record is left to the caller.
    if (status == 0 && ref != kMemoInRamText && field != 0 && t->recordBuffer != nullptr &&
        field <= t->fields.size()) {
        SetFieldWord(field, t->recordBuffer, t->fields.data(), ref);
    }
    return status;
}

uint16_t ReadMemo(uint8_t slot, uint32_t ref, LineList& lines) {
    FreeLineList(lines);
    MemoStatus = 0;
    if (ref == kMemoInRamText) return LoadLineList("RAMTEXT", lines, false, 255);
    if (ref < 1) return 0;
    TableDesc* t = usableMemo(slot);
    if (t == nullptr) {
        refuseUnusable(slot, kErrMemoBroken);
        MemoStatus = 1;
        return 1;
    }
    MemoBlobLock lock(slot);
    std::string pending;
    const uint16_t status = walkChain(*t, ref, [&](int c) {
        if (c < 0) {
            if (!pending.empty()) lines.add(pending, kLineEndNone);
        } else if (c == 13 || c == 10) {
            lines.add(pending, c == 13 ? kLineEndHard : kLineEndSoft);
            pending.clear();
        } else {
            // Tested before the character is added, so a line holds up to 81 characters: 100
            // without a break become lines of 81 and 19.
            if (pending.size() > kLineBreakAt) {
                lines.add(pending, kLineEndNone);
                pending.clear();
            }
            pending.push_back(static_cast<char>(c));
        }
        return true;
    });
    MemoStatus = status;
    return status;
}

void FreeMemoChain(uint8_t slot, uint32_t ref) {
    if (FreeMemoBlocks == 0 || ref < 1 || ref >= kMaxMemoBlock) return;
    TableDesc* t = usableMemo(slot);
    if (t == nullptr) return;
    // While the change runs, the blocks must not return to the free list: a new text could
    // overwrite them while the old record may still be needed. CommitDeferredFrees releases them
    // later.
    if (t->inProtectedChange != 0) {
        t->deferredFrees.emplace_back(kFieldM, ref);
        return;
    }
    MemoBlobLock lock(slot);
    if (!lock.held()) return;
    const ChainFile chain = memoChain(*t);
    ChainHeads heads;
    uint16_t status = 0;
    if (!ReadChainHeads(chain, heads, status)) {
        markUnusable(*t);
        return;
    }
    NumberSet visited;
    std::vector<uint8_t> block(kMemoBlockSize);
    for (uint32_t n = ref;;) {
        if (n > heads.highest || !NumberSetAdd(visited, n) ||
            !ReadChainBlock(chain, n, block.data(), status)) {
            markUnusable(*t);
            return;
        }
        const auto textEnd = std::find_if(block.begin() + chain.wordSize, block.end(),
                                          [](uint8_t c) { return c == 0 || c == kFill; });
        if (textEnd == block.end()) {
            n = GetLeWord(block.data(), chain.wordSize);
            continue;
        }
        // The chain's last block links to the old free chain.
        PutLeWord(block.data(), chain.wordSize, heads.freeHead);
        // With free head 12 and a chain 5, 8, block 8 now links to 12 and the head becomes 5, so
        // the free list runs 5, 8, 12. The block is written before the heads, or the head could
        // lead to a chain without that link. Freeing the same chain twice would tie the list into
        // a loop.
        heads.freeHead = ref;
        if (!WriteChainBlock(chain, n, block.data(), status) ||
            !WriteChainHeads(chain, heads, status)) {
            markUnusable(*t);
        }
        return;
    }
}

uint32_t CopyMemo(uint8_t source, uint8_t target, uint32_t ref) {
    TableDesc* to = usableMemo(target);
    if (to == nullptr || TableAt(source) == nullptr) {
        refuseUnusable(target, kErrMemoWrite);
        MemoStatus = 1;
        return 0;
    }
    // ReadMemo takes the source's lock again below, so this relies on locks of one slot being able
    // to nest.
    MemoBlobLock sourceLock(source);
    MemoBlobLock targetLock(target);
    if (!targetLock.held()) {
        MemoStatus = kErrLocking;
        return 0;
    }
    LineList lines;
    if (ReadMemo(source, ref, lines) != 0) return 0;
    uint16_t status = 0;
    // Going through lines lets the two files differ in word size and scramble key. Breaks that
    // ReadMemo adds in long lines have no end byte, so the copy holds the same text bytes.
    const uint32_t copy = writeChain(*to, lines, status);
    if (status != 0) {
        if (status == 1) markUnusable(*to);
        SetEngineError(kErrMemoWrite, CompanionFileName(*to, ".MMO"));
    }
    MemoStatus = status;
    return status == 0 ? copy : 0;
}

void MemoFieldText(uint8_t slot, uint16_t field, std::string& text) {
    text.clear();
    TableDesc* t = usableMemo(slot);
    if (t == nullptr || t->recordBuffer == nullptr || field < 1 || field > t->fields.size()) return;
    const uint32_t ref = FieldWordOf(field, t->recordBuffer, t->fields.data());
    if (ref < 1 || ref > kMaxMemoBlock) return;
    MemoBlobLock lock(slot);
    walkChain(*t, ref, [&](int c) {
        if (c < 0) return false;
        text.push_back(c == 10 || c == 13 ? ' ' : static_cast<char>(c));
        // At the 255th character the text is cut to 252 and "..." makes it 255 long; a text of 254
        // stays whole. Returning false spares reading the remaining blocks.
        if (text.size() > kFieldTextMax) {
            text.resize(kFieldTextMax - 2);
            text += "...";
            return false;
        }
        return true;
    });
}

// Reads the whole text to measure it, so the cost grows with the memo. If the read fails, the
// lines read until then are counted.
uint32_t MemoFieldLength(uint8_t slot, uint16_t field) {
    TableDesc* t = TableAt(slot);
    if (t == nullptr || t->recordBuffer == nullptr || field < 1 || field > t->fields.size())
        return 0;
    LineList lines;
    ReadMemo(slot, FieldWordOf(field, t->recordBuffer, t->fields.data()), lines);
    return lengthOf(lines);
}

// ---- Streaming -------------------------------------------------------------------------

uint32_t MemoGetInit(uint8_t slot, uint32_t ref) {
    getting = GetTransfer();
    ReadMemo(slot, ref, getting.lines);
    return lengthOf(getting.lines);
}

uint16_t MemoGetBlock(int16_t n, char* buffer) {
    uint16_t count = 0;
    while (count < n) {
        // Tested before the end of the lines, because the last line may already be passed. With n
        // = 3, "ab" and a hard end give 'a', 'b', CR; the LF is the first byte of the next call.
        if (getting.lineFeedNext) {
            buffer[count++] = '\n';
            getting.lineFeedNext = false;
            continue;
        }
        if (getting.line >= getting.lines.lines.size()) break;
        const TextLine& line = getting.lines.lines[getting.line];
        if (getting.at < line.text.size()) {
            buffer[count++] = line.text[getting.at++];
            continue;
        }
        if (line.lineEnd == kLineEndHard) {
            buffer[count++] = '\r';
            getting.lineFeedNext = true;
        } else if (line.lineEnd == kLineEndSoft) {
            // Puts back the blank that wrapPending dropped at the wrap.
            buffer[count++] = ' ';
        }
        ++getting.line;
        getting.at = 0;
    }
    return count;
}

void MemoGetDone() {
    getting = GetTransfer();
}

int16_t MemoPutInit(uint8_t slot) {
    putting = PutTransfer();
    if (usableMemo(slot) != nullptr) return 0;
    refuseUnusable(slot, kErrMemoWrite);
    return -1;
}

// A zero byte ends the block early, yet n is returned. LF is skipped, so a CR LF pair is one line
// end even when split between two blocks.
int16_t MemoPutBlock(int16_t n, const char* buffer) {
    for (int16_t k = 0; k < n && buffer[k] != 0; ++k) {
        const char c = buffer[k];
        if (c == '\r') {
            addPending(kLineEndHard);
        } else if (c == '\n') {
            continue;
        } else {
            // A blank does not trigger the wrap before 255 characters, so blanks after a word stay
            // on its line. With 71 characters pending and the last blank as the 60th, a further
            // letter adds a line of 59 and keeps 11 pending.
            if ((c != ' ' && putting.pending.size() > kWrapAt) || putting.pending.size() >= 255) {
                wrapPending();
            }
            putting.pending.push_back(c);
            if (c == ' ') putting.lastBlank = putting.pending.size();
        }
    }
    // The block's end does not end a line.
    if (!putting.pending.empty()) addPending(kLineEndNone);
    return n;
}

uint32_t MemoPutDone(uint8_t slot, uint32_t oldRef) {
    if (!putting.pending.empty()) addPending(kLineEndNone);
    // A failed write leaves ref alone, so the caller gets oldRef back and the record keeps its old
    // text.
    uint32_t ref = oldRef;
    WriteMemoChain(slot, ref, putting.lines);
    putting = PutTransfer();
    return ref;
}

// ---- Protected changes -----------------------------------------------------------------

void CommitDeferredFrees(uint8_t slot) {
    TableDesc* t = TableAt(slot);
    // The caller must end the protected change first, since FreeMemoChain would only queue the
    // chains again.
    if (t == nullptr || t->inProtectedChange != 0) return;
    const auto frees = std::move(t->deferredFrees);
    t->deferredFrees.clear();
    for (const auto& [kind, ref] : frees) {
        if (kind == kFieldM) {
            FreeMemoChain(slot, ref);
        } else {
            FreeBlobChain(slot, ref);
        }
    }
}

// For a change that is not kept: the queued chains stay allocated, so records that still name them
// remain readable.
void ForgetDeferredFrees(uint8_t slot) {
    TableDesc* t = TableAt(slot);
    if (t != nullptr) t->deferredFrees.clear();
}

void InitMemoFile() {
    MemoStatus = 0;
    FreeMemoBlocks = 1;
    getting = GetTransfer();
    putting = PutTransfer();
}

}  // namespace vortelle
