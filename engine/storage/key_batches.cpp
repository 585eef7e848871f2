/*
 * Collects new records and their index keys in memory and brings them into a table in one commit.
 * The constructor takes the table's exclusive lock and fixes the first new record number;
 * addRecord and addKey then only fill byte buffers. commit checks that the indexes load, stores
 * the coming count in the indexes, writes the record bytes and inserts the sorted keys. It writes
 * the table's own count after that, so this step decides whether the batch counts. The lock is
 * given back by commit or, failing that, by the destructor.
 */
#include "engine/storage/key_batches.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "engine/storage/btrees.h"
#include "engine/storage/engine_core.h"
#include "engine/storage/index_files.h"
#include "engine/storage/index_keys.h"
#include "engine/storage/low_files.h"
#include "engine/storage/net_logs.h"
#include "engine/storage/netware.h"
#include "engine/storage/records.h"
#include "engine/storage/table_file.h"
#include "engine/storage/tables.h"

namespace vortelle {

namespace {

// The index that holds the records of a keys-only table.
uint8_t recordIndexOf(const TableDesc& t) {
    return t.isRel != 0 ? 2 : 1;
}

// Writes the index's stored record count (its pages first).
bool storeCount(IndexDesc& index, uint32_t count) {
    SetIndexRecordCount(index, count);
    BTWriteHeader(index.btree, index.stored.data(), kIndexStoredSize, 0);
    if (BTreeError == 0) return true;
    SetEngineError(kErrWrite, index.fileName);
    return false;
}

}  // namespace

// With c = 2 and ten keys the order is 0 1, then 4 5 6 3 2, then 9 8 7. Each key is passed exactly
// once, and near the end the bounds are cut to count, so the last run may be short or empty.
bool ForEachInBalancedOrder(std::size_t count, std::size_t c,
                            const std::function<bool(std::size_t)>& insert) {
    c = std::max<std::size_t>(c, 1);
    std::size_t next = 0;
    for (; next < std::min(c, count); ++next) {
        if (!insert(next)) return false;
    }
    while (next < count) {
        const std::size_t heldFrom = next;
        const std::size_t heldTo = std::min(next + c, count);
        next = heldTo;
        const std::size_t upTo = std::min(next + c + 1, count);
        for (; next < upTo; ++next) {
            if (!insert(next)) return false;
        }
        for (std::size_t k = heldTo; k > heldFrom; --k) {
            if (!insert(k - 1)) return false;
        }
    }
    return true;
}

BulkAppend::BulkAppend(uint8_t slot, bool keysOnly) : slot_(slot), keys_(kMaxIndexes) {
    locked_ = LockForChange(slot);
    lockFailed_ = !locked_;
    const TableDesc* t = TableAt(slot);
    // A negative record count marks a table that is keys-only already. The caller's wish counts
    // only for an empty table; for one that holds records it is ignored, which keysOnly() shows.
    keysOnly_ = t != nullptr && (t->recordCount < 0 || (keysOnly && t->recordCount == 0));
    if (t == nullptr) return;
    if (!keysOnly_) {
        // A table of 100 records gives 101 here. commit relies on first_ being at least 1 when it
        // subtracts 1 again.
        first_ = static_cast<uint32_t>(t->recordCount) + 1;
    } else if (const uint8_t i = recordIndexOf(*t); IndexReady(slot, i, false)) {
        first_ = IndexRecordCount(*t->indexes[i]) + 1;
    }
}

BulkAppend::~BulkAppend() {
    // commit clears locked_ when it gives the lock back, so the lock is released just once.
    if (locked_) NetUnlockExclusive(slot_);
}

void BulkAppend::addRecord(const uint8_t* record) {
    const TableDesc* t = TableAt(slot_);
    if (t == nullptr || keysOnly_) return;
    records_.insert(records_.end(), record, record + t->recordSize);
    ++added_;
}

void BulkAppend::addKey(uint8_t i, const uint8_t* key) {
    TableDesc* t = TableAt(slot_);
    if (t == nullptr || i >= kMaxIndexes) return;
    if (!IndexReady(slot_, i, false)) {
        // One key for an index that does not load spoils the whole batch: commit then returns
        // kErrIndexLoad before it writes anything.
        unusable_ = true;
        return;
    }
    const uint16_t length = t->indexes[i]->btree->keyLength;
    // The keys lie end to end without separators, so key n starts at n * length. The bytes are
    // copied, and the caller may reuse its buffer.
    keys_[i].insert(keys_[i].end(), key, key + length);
}

uint16_t BulkAppend::writeRecords() {
    TableDesc* t = TableAt(slot_);
    const uint16_t size = t->recordSize;
    if (size == 0 || records_.empty()) return 0;
    // Whole records per write, at most 32 KB each.
    const std::size_t run = std::max<std::size_t>(1, 32768 / size) * size;
    // With a header of 500 bytes, 100-byte records and first_ = 101, the writing starts at 500 +
    // 100 * 100 = 10500, right behind the last counted record.
    const int64_t start = static_cast<int64_t>(t->headerSize) + int64_t{first_ - 1} * size;
    for (std::size_t at = 0; at < records_.size(); at += run) {
        // For 100-byte records a run is 327 records, or 32700 bytes; the last run takes what is
        // left.
        const std::size_t n = std::min(run, records_.size() - at);
        LowWrite(*t->tableFile, start + static_cast<int64_t>(at), static_cast<uint16_t>(n),
                 t->scrambleKey, records_.data() + at);
        if (LowFileError != 0) {
            SetEngineError(kErrWrite, TableFullName(*t));
            return kErrWrite;
        }
    }
    return 0;
}

uint16_t BulkAppend::insertKeys(uint8_t i) {
    TableDesc* t = TableAt(slot_);
    IndexDesc& index = *t->indexes[i];
    BTreeIndex* tree = index.btree;
    const uint16_t length = tree->keyLength;
    std::vector<uint8_t>& keys = keys_[i];
    const std::size_t count = keys.size() / length;
    uint8_t* definition = IndexKeyDef(index);
    // Only the positions of the keys are sorted. The key bytes stay where they were added, and
    // order[k] names the k-th smallest key.
    std::vector<uint32_t> order(count);
    std::iota(order.begin(), order.end(), 0u);
    const auto less = [&](uint32_t a, uint32_t b) {
        return CompareKeys(keys.data() + std::size_t{a} * length,
                           keys.data() + std::size_t{b} * length, definition);
    };
    // Keys that come sorted already are only checked.
    if (!std::is_sorted(order.begin(), order.end(), less))
        std::sort(order.begin(), order.end(), less);
    // KeyDistinct is a global that carries this index's distinct count through the inserts. It has
    // to be loaded before the first insert and is stored back after the last, even when one fails.
    KeyDistinct = IndexDistinct(index);
    const bool ok = ForEachInBalancedOrder(count, tree->capacity, [&](std::size_t k) {
        return BTInsert(tree, keys.data() + std::size_t{order[k]} * length) == 0;
    });
    SetIndexDistinct(index, KeyDistinct);
    // The memory is freed per index, so the keys of a finished index do not stay around while the
    // next one is filled.
    keys.clear();
    keys.shrink_to_fit();
    if (ok) return 0;
    if (BTOutOfMemory != 0) SetEngineError(kErrOutOfMemory);
    SetEngineError(kErrIndexCreate, index.fileName);
    return kErrIndexCreate;
}

uint16_t BulkAppend::commit(const std::function<void(uint8_t, std::size_t)>& progress) {
    TableDesc* t = TableAt(slot_);
    // Without the table's lock nothing is written (the locking error is set).
    if (lockFailed_) return kErrLocking;
    // Once a commit has given the lock back, a further commit on the same object ends here.
    if (t == nullptr || !locked_) return kErrWrite;
    // The count the table will have: with first_ = 101 and three added records it is 103.
    const uint32_t count = first_ - 1 + added_;
    const uint8_t firstIndex = keysOnly_ ? recordIndexOf(*t) : FirstIndexNumber(*t);
    const uint8_t lastIndex = keysOnly_ ? firstIndex : std::min<uint8_t>(t->indexCount, 15);
    uint16_t error = unusable_ ? kErrIndexLoad : 0;
    // Every index the records need must load; those given no keys are rebuilt afterwards.
    std::vector<uint8_t> keyed, rebuilt;
    for (uint8_t i = firstIndex; i <= lastIndex && error == 0; ++i) {
        if (!t->indexes[i]) continue;
        if (!IndexReady(slot_, i, false)) {
            error = kErrIndexLoad;
        } else if (!keys_[i].empty()) {
            keyed.push_back(i);
        } else if (added_ > 0) {
            rebuilt.push_back(i);
        }
    }
    if (error != 0) {
        SetEngineError(kErrIndexLoad, TableFullName(*t));
        // Nothing has been written up to this point, so the lock can go without any repair.
        locked_ = false;
        NetUnlockExclusive(slot_);
        return error;
    }
    // Until the table's count is written, each index's stored count disagrees with it.
    for (const uint8_t i : keyed) {
        if (error == 0 && !storeCount(*t->indexes[i], count)) error = kErrWrite;
    }
    if (error == 0) error = writeRecords();
    records_.clear();
    records_.shrink_to_fit();
    for (const uint8_t i : keyed) {
        if (error != 0) break;
        // The number of keys must be taken before insertKeys, which empties the buffer.
        if (progress) progress(i, keys_[i].size() / t->indexes[i]->btree->keyLength);
        error = insertKeys(i);
        // The header is written a second time because insertKeys has changed the index and its
        // distinct count since the first time.
        if (error == 0 && !storeCount(*t->indexes[i], count)) error = kErrWrite;
    }
    // writeRecords goes straight to the file, so cached records and values may no longer agree
    // with it. This is done after a failure too, as part of the writing may have happened.
    ClearRecordCache(slot_);
    ClearValueCache(slot_);
    if (error == 0) {
        const int32_t before = t->recordCount;
        // A keys-only table keeps -1 here; its real number of records is the count stored in its
        // index.
        t->recordCount = keysOnly_ ? -1 : static_cast<int32_t>(count);
        // The records are part of the table only once its count is in the file.
        if (FlushTable(slot_, true) != 0) {
            // The keys are in the indexes already: the indexes show their change mark and
            // are built again from the records that count.
            t->recordCount = before;
            MarkIndexesChanging(slot_);
            RepairAfterUndo(slot_);
            error = kErrWrite;
        }
    }
    if (error == 0) {
        // These indexes are built from the table's records, so they have to wait until the new
        // count takes in the added ones. A failure does not stop the remaining rebuilds.
        for (const uint8_t i : rebuilt) {
            RebuildIndex(slot_, i, true, nullptr, 0, 0);
            if (BTreeError != 0 && error == 0) error = kErrIndexCreate;
        }
    }
    locked_ = false;
    NetUnlockExclusive(slot_);
    return error;
}

}  // namespace vortelle
