/*
 * Fetches records by number through a per-table cache of unscrambled images, and finds the first,
 * last or next record on a table's access path. A cache miss goes to the file, which is read
 * several records at a time when the misses follow one another. On an index path the key buffer
 * carries the position: an index step starts from it, and loading a record rebuilds it.
 * SelectAccessPath has to come before the range setters, because it drops both bounds and decides
 * how their text is read. The saved key and the last range text are shared by all tables.
 */
#include "engine/storage/records.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

#include "engine/storage/btrees.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/datum.h"
#include "engine/storage/engine_core.h"
#include "engine/storage/index_files.h"
#include "engine/storage/index_keys.h"
#include "engine/storage/low_files.h"
#include "engine/storage/netware.h"
#include "engine/storage/scrambler.h"
#include "engine/storage/state_stack.h"
#include "engine/storage/table_file.h"
#include "engine/storage/table_marks.h"
#include "engine/storage/text_helpers.h"
#include "engine/storage/uppercas.h"

namespace vortelle {

uint8_t RecordReadSwitch = 1;
uint8_t MemoRefSlot = 0;
uint32_t MemoRefValue = 0;
uint16_t MemoRefField = 0;

namespace {

// Limits the images of one cache and also the block of one read-ahead, so that the block's size
// fits the 16-bit count given to LowRead.
constexpr uint32_t kCacheBytes = 32767;

// One copy for all tables. SaveKeyBuffer fills it, and so does an index step in StepRecNo, so a
// saved key does not outlast such a step.
KeyBuffer keySaveArea = {};
// The text last given to SetRangeLow or SetRangeHigh, as it was before RotateAtCaret; the
// extending calls build on it.
std::string rangeText;
// The read-ahead's block: made before anything runs and kept to the last, as the close of
// relations left open at the library's end may read.
std::vector<uint8_t> readAheadBlock;

// Record n from the cache into buffer; false when the cache does not hold it.
bool cacheGet(const TableDesc& t, uint32_t n, uint8_t* buffer) {
    // Number 0 marks an empty entry in cacheNumbers, so it must not be looked up.
    if (t.cacheAllocated == 0 || n == 0) return false;
    // A walk reads the records the read-ahead put into the entries before the last one,
    // in order: that entry is looked at first.
    int32_t found = -1;
    // The subtraction is unsigned, so a number above cacheLastNumber wraps to a huge value and
    // fails the test. With cacheLast 10 and cacheLastNumber 57, record 55 gives back 2 and entry
    // 7.
    if (const uint32_t back = t.cacheLastNumber - n; back < t.cacheLast) {
        const uint16_t entry = static_cast<uint16_t>(t.cacheLast - 1 - back);
        // The position is a guess that holds only where entries were filled in number order, so
        // the stored number decides.
        if (t.cacheNumbers[entry] == n) found = entry;
    }
    if (found < 0) found = t.cacheEntries.find(n);
    if (found < 0) return false;
    std::memcpy(buffer, t.cacheData.data() + static_cast<std::size_t>(found) * t.recordSize,
                t.recordSize);
    return true;
}

// Puts record n, which the cache does not hold, into the cache's next entry.
void cachePutNew(TableDesc& t, uint32_t n, const uint8_t* record) {
    // cacheLast counts from 1, and 0 means that nothing was put yet. With four entries it runs 1,
    // 2, 3, 4, 1. cacheSize must not be 0 here, which the callers check.
    t.cacheLast = static_cast<uint16_t>(t.cacheLast % t.cacheSize + 1);
    const uint16_t entry = static_cast<uint16_t>(t.cacheLast - 1);
    // The replaced record has to leave the lookup, or its number would lead to the image of record
    // n.
    if (t.cacheNumbers[entry] != 0) t.cacheEntries.erase(t.cacheNumbers[entry]);
    t.cacheEntries.put(n, entry);
    t.cacheNumbers[entry] = n;
    t.cacheLastNumber = n;
    std::memcpy(t.cacheData.data() + static_cast<std::size_t>(entry) * t.recordSize, record,
                t.recordSize);
}

// Records count from 1 and lie back to back after the header: with a header of 100 bytes and
// records of 50, record 3 starts at 200. The arithmetic is done in 64 bits so that large tables do
// not overflow it.
int64_t recordPosition(const TableDesc& t, uint32_t n) {
    return static_cast<int64_t>(t.headerSize) + (static_cast<int64_t>(n) - 1) * t.recordSize;
}

const uint8_t* currentKeyDef(const TableDesc& t) {
    const IndexDesc* index =
        t.currentIndex < kMaxIndexes ? t.indexes[t.currentIndex].get() : nullptr;
    return index != nullptr ? IndexKeyDef(*index) : nullptr;
}

// A table walked in record order is read a cache's half at a time: the records after n,
// up to the record count, come in with n in one read.  Records the cache already holds
// keep their cached image.  Records are scrambled one by one, so each is unscrambled on its
// own.  False when this is not such a walk or the read failed; the caller then reads n
// alone.
bool readAhead(TableDesc& t, uint32_t n, uint8_t* buffer) {
    // Only cache misses get here, so readAheadAt is the number the next miss must have to count as
    // part of a walk. A single read elsewhere just moves it; a second miss right behind that one
    // starts the read-ahead.
    const bool walking = n == t.readAheadAt;
    t.readAheadAt = n + 1;
    if (!walking || t.recordCount <= 0 || n > static_cast<uint32_t>(t.recordCount)) {
        return false;
    }
    // Records of 100 bytes give a cache of 327 entries, so at most 163 records, or 16300 bytes,
    // come in at once. Near the end of the table the first term stops the block at the last
    // record.
    const uint32_t count =
        std::min({static_cast<uint32_t>(t.recordCount) - n + 1,
                  static_cast<uint32_t>(t.cacheSize / 2), kCacheBytes / t.recordSize});
    // Without a cache the count is 0, and the single read does the work.
    if (count < 2) return false;
    std::vector<uint8_t>& block = readAheadBlock;
    block.resize(static_cast<std::size_t>(count) * t.recordSize);
    // The unscrambling passes start from a record's first and last byte, so a block of several
    // records cannot be undone in one call. Key 0 leaves that work to the loop below.
    LowRead(*t.tableFile, recordPosition(t, n), static_cast<uint16_t>(block.size()), 0,
            block.data());
    if (LowFileError != 0) return false;
    const bool caching = t.cacheAllocated != 0 && t.cacheSize != 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* record = block.data() + static_cast<std::size_t>(i) * t.recordSize;
        if (t.cacheEntries.contains(n + i)) continue;
        if (t.scrambleKey != 0) UnscrambleBlock(record, t.recordSize, t.scrambleKey);
        if (caching) cachePutNew(t, n + i, record);
    }
    // The next miss of an unbroken walk falls just past the block: 163 records read from record 1
    // on make it 164.
    t.readAheadAt = n + count;
    // Record n was missing, so it went in first, and at most half of the entries were filled after
    // it. It is therefore still there to be copied.
    return cacheGet(t, n, buffer);
}

// Reads record n plain from the cache or the file into buffer; 0 or the pool error.
uint16_t readInto(uint8_t slot, TableDesc& t, uint32_t n, uint8_t* buffer) {
    // The shared lock spans the lookup, the read and the filling of the cache, so no return may be
    // added before NetUnlockShared.
    NetLockShared(slot);
    uint16_t status = 0;
    // The order matters: readAhead runs after a cache miss only, and when it declines or fails,
    // record n is read alone and that read's error is the one reported.
    if (!cacheGet(t, n, buffer) && !readAhead(t, n, buffer)) {
        LowRead(*t.tableFile, recordPosition(t, n), t.recordSize, t.scrambleKey, buffer);
        status = LowFileError;
        if (status == 0) {
            RecordCachePut(slot, n, buffer);
        } else {
            // A failed read leaves zeros and not a partial image. Nothing goes into the cache, so
            // the next request tries the file again.
            std::memset(buffer, 0, t.recordSize);
            SetEngineError(kErrRead, TableFullName(t));
        }
    }
    NetUnlockShared(slot);
    return status;
}

// Outside an index path a bound is a record number in the first four bytes, as setRange stores it.
uint32_t boundRecord(const KeyBuffer& bound) {
    return GetLe32(bound.data());
}

// Builds one bound in the form the current access path needs: a record number, or a search key for
// the current index. The text is copied first, since RotateAtCaret changes it in place.
void setRange(uint8_t slot, std::string_view text, bool low) {
    TableDesc* t = TableAt(slot);
    if (t == nullptr) return;
    std::string rotated(text.substr(0, kShortStrMax));
    RotateAtCaret(rotated);
    std::unique_ptr<KeyBuffer>& bound = low ? t->rangeLow : t->rangeHigh;
    if (!bound) bound = std::make_unique<KeyBuffer>();
    bound->fill(0);
    if (t->accessPath != kPathIndex) {
        std::string_view digits = rotated;
        while (!digits.empty() && (digits.front() == ' ' || digits.front() == '\t')) {
            digits.remove_prefix(1);
        }
        // The number stays 0 when no digit follows the blanks or the value is too large: " 42"
        // gives 42, "abc" gives 0. EndRecNo raises a low bound of 0 to 1, while a high bound of 0
        // stops every forward step in physical order.
        uint32_t number = 0;
        std::from_chars(digits.data(), digits.data() + digits.size(), number);
        PutLe32(bound->data(), number);
    } else {
        MakeSearchKey(slot, t->currentIndex, rotated, *bound, low ? kLowFill : kHighFill);
    }
}

}  // namespace

// ---- Record cache ----------------------------------------------------------------------

void AllocRecordCache(uint8_t slot) {
    TableDesc* t = TableAt(slot);
    if (t == nullptr || t->recordSize == 0) return;
    // Records of 10 bytes would give 3276 entries and are cut to kMaxCacheEntries. A record longer
    // than kCacheBytes gives 0 entries, which is why a put tests cacheSize as well as
    // cacheAllocated.
    t->cacheSize =
        static_cast<uint16_t>(std::min<uint32_t>(kCacheBytes / t->recordSize, kMaxCacheEntries));
    t->cacheNumbers.assign(t->cacheSize, 0);
    t->cacheData.assign(static_cast<std::size_t>(t->cacheSize) * t->recordSize, 0);
    t->cacheEntries.reserve(t->cacheSize);
    t->cacheLast = 0;
    t->cacheAllocated = 1;
}

// Clearing a vector keeps its memory, hence the calls to shrink_to_fit. Afterwards lookups miss
// and puts are ignored, so records can still be read, one at a time.
void FreeRecordCache(uint8_t slot) {
    TableDesc* t = TableAt(slot);
    if (t == nullptr) return;
    t->cacheNumbers.clear();
    t->cacheNumbers.shrink_to_fit();
    t->cacheData.clear();
    t->cacheData.shrink_to_fit();
    t->cacheEntries = {};
    t->cacheSize = 0;
    t->cacheLast = 0;
    t->cacheAllocated = 0;
}

void ClearRecordCache(uint8_t slot) {
    TableDesc* t = TableAt(slot);
    if (t == nullptr) return;
    // Zeroed numbers are enough to empty the cache: the image bytes and cacheLast may stay, as an
    // image is reached only through its number.
    std::fill(t->cacheNumbers.begin(), t->cacheNumbers.end(), 0);
    t->cacheEntries.clear();
    if (t->tableFile != nullptr) LowForgetCache(*t->tableFile);
}

bool RecordCacheGet(uint8_t slot, uint32_t n, uint8_t* buffer) {
    const TableDesc* t = TableAt(slot);
    return t != nullptr && cacheGet(*t, n, buffer);
}

void RecordCachePut(uint8_t slot, uint32_t n, const uint8_t* buffer) {
    TableDesc* t = TableAt(slot);
    if (t == nullptr || t->cacheAllocated == 0 || t->cacheSize == 0 || n == 0) return;
    // A record already held is overwritten in place, so it never gets a second entry and the
    // round-robin position does not move.
    const int32_t found = t->cacheEntries.find(n);
    if (found < 0) {
        cachePutNew(*t, n, buffer);
        return;
    }
    std::memcpy(t->cacheData.data() + static_cast<std::size_t>(found) * t->recordSize, buffer,
                t->recordSize);
}

void CacheCurrentRecord(uint8_t slot) {
    const TableDesc* t = TableOf(slot);
    if (t == nullptr || t->recordBuffer == nullptr) return;
    // Brings the cached image in line with the record buffer; otherwise a later read of this
    // number could return the older image.
    RecordCachePut(slot, static_cast<uint32_t>(t->currentRecord), t->recordBuffer);
}

// ---- Reading ---------------------------------------------------------------------------

uint16_t ReadRecord(uint8_t slot, uint32_t n) {
    TableDesc* t = TableAt(slot);
    if (t == nullptr || t->tableFile == nullptr) return platform::fs::kErrorInvalidHandle;
    // These cases count as success, and no key is built for them.
    if (t->recordBuffer == nullptr || n == 0 || RecordReadSwitch == 0) {
        ClearRecordBuffer(slot);
        return 0;
    }
    const uint16_t status = readInto(slot, *t, n, t->recordBuffer);
    // The next index step starts from the key buffer, so it has to match the record just read.
    if (status == 0 && t->accessPath == kPathIndex) {
        BuildKey(slot, t->currentIndex, t->recordBuffer, t->keyBuffer, n, nullptr);
    }
    return status;
}

// Works as ReadRecord does, but on the caller's buffer, key, index and path, so the table's own
// record and key buffers stay as they are. The record still passes through the table's cache, and
// buffer must have room for recordSize bytes.
uint16_t ReadRecordInto(uint8_t slot, uint32_t n, uint8_t* buffer, KeyBuffer& keyBuffer,
                        uint8_t index, uint8_t accessPath) {
    TableDesc* t = TableAt(slot);
    if (t == nullptr || t->tableFile == nullptr) return platform::fs::kErrorInvalidHandle;
    if (n == 0 || RecordReadSwitch == 0) {
        std::memset(buffer, 0, t->recordSize);
        return 0;
    }
    const uint16_t status = readInto(slot, *t, n, buffer);
    if (status == 0 && accessPath == kPathIndex)
        BuildKey(slot, index, buffer, keyBuffer, n, nullptr);
    return status;
}

uint16_t RereadCurrentRecord(uint8_t slot) {
    TableDesc* t = TableAt(slot);
    if (t == nullptr) return platform::fs::kErrorInvalidHandle;
    // A negative recordCount marks a table whose records are made from index keys and not read by
    // position.
    if (t->recordCount < 0 && t->currentRecord > 0) {
        const uint32_t n = static_cast<uint32_t>(t->currentRecord);
        if (RecordCacheGet(slot, n, t->recordBuffer)) {
            BuildKey(slot, t->currentIndex, t->recordBuffer, t->keyBuffer, n, nullptr);
        } else {
            // The image is derived from the key, so on a cache miss the key buffer must still hold
            // the key of currentRecord.
            KeyToRecord(slot, t->keyBuffer, t->recordBuffer);
        }
        RecordCachePut(slot, n, t->recordBuffer);
        return 0;
    }
    // A negative current record becomes 0, which gives an empty record.
    return ReadRecord(slot, static_cast<uint32_t>(std::max(t->currentRecord, 0)));
}

int16_t GetFieldOperand(uint16_t mode, uint8_t slot, uint16_t field, ValueBuffer& value,
                        uint16_t& valueType) {
    // Mode 3 goes straight to the record. The other modes try the key first, and the -1 below
    // tells them that the key did not supply the value.
    if (mode != 3 && FieldValueFromKey(slot, field, value, valueType)) return 0;
    const TableDesc* t = TableAt(slot);
    if (t == nullptr || t->recordBuffer == nullptr || field < 1 || field > t->fields.size()) {
        valueType = 0;
        return static_cast<int16_t>(kErrNotDataField);
    }
    valueType = GetFieldValue(field, t->recordBuffer, t->fields.data(), value);
    if (valueType == kValueMemo || valueType == kValueBlob) {
        // Values of other types leave the last reference standing.
        MemoRefSlot = slot;
        MemoRefValue = ValueReference(value);
        MemoRefField = field;
    }
    return mode != 3 ? -1 : 0;
}

// Adds up the lengths of the current key's parts until it meets the one for this field, then
// decodes the bytes there. False sends the caller to the record buffer.
bool FieldValueFromKey(uint8_t slot, uint16_t field, ValueBuffer& value, uint16_t& valueType) {
    TableDesc* t = TableAt(slot);
    if (t == nullptr || slot != CurrentTable || t->accessPath != kPathIndex || field < 1 ||
        field > t->fields.size() || !IndexReady(slot, t->currentIndex, false)) {
        return false;
    }
    const FieldDesc& d = t->fields[field - 1];
    const uint8_t* parts = currentKeyDef(*t);
    // A key begins with its four-byte record number. After parts of 2 and 6 bytes, the third part
    // therefore starts at 12.
    uint32_t offset = 4;
    for (int i = 0; i < kMaxKeyParts; ++i) {
        const KeyPart part = KeyPartAt(parts, i);
        if (part.field == 0) return false;
        const bool fieldPart = part.field != kFormulaKeyField && (part.field & kExpressionBit) == 0;
        // A part whose length differs from the stored field cannot stand for the whole value, so
        // it is passed over like a formula or another field. The mask keeps the top two bits of
        // the part's field word out of the comparison.
        if (!fieldPart || (part.field & 0x3FFF) != field || part.length != d.storedSize()) {
            offset += part.length;
            continue;
        }
        if (offset + part.length > t->keyBuffer.size()) return false;
        const uint8_t* bytes = t->keyBuffer.data() + offset;
        value.fill(0);
        switch (d.fieldType()) {
            case kFieldC:
                SetValueText(value, std::string(1, static_cast<char>(bytes[0])));
                valueType = kValueText;
                return true;
            case kFieldS: {
                // The first byte is the text's length, capped at the room left in the part so that
                // it cannot reach into the next one.
                std::string text(reinterpret_cast<const char*>(bytes + 1),
                                 std::min<std::size_t>(bytes[0], part.length - 1u));
                RotateAtCaret(text);
                SetValueText(value, text);
                valueType = kValueText;
                return true;
            }
            case kFieldM:
            case kFieldP:
            case kFieldR:
                return false;
            default:
                break;
        }
        double number = 0.0;
        switch (d.fieldType()) {
            case kFieldI:
            case kFieldZ:
                // Low byte first and signed: bytes 2C 01 give 300, and FE FF give -2.
                number = static_cast<int16_t>(bytes[0] | bytes[1] << 8);
                break;
            case kFieldF:
                number = SixByteRealToDouble(bytes);
                break;
            case kFieldB:
            case kFieldA:
                number = bytes[0];
                break;
            case kFieldJ:
                number = static_cast<int8_t>(bytes[0]);
                break;
            case kFieldD:
                number = PackedDateToDayNumber(static_cast<PackedDate>(GetLe32(bytes)));
                break;
            default:  // N, L
                number = static_cast<int32_t>(GetLe32(bytes));
                break;
        }
        SetValueReal(value, number);
        valueType = kValueReal;
        FieldSetByteFlag = d.hasSetByte() ? 1 : 0;
        // The set byte, where the field has one, is the last byte of the part; 0 there means
        // empty, although value still receives a number.
        FieldEmptyFlag = (FieldSetByteFlag != 0 && bytes[part.length - 1] == 0) ? 1 : 0;
        return true;
    }
    return false;
}

// ---- Positioning -----------------------------------------------------------------------

uint16_t RangeExceeded(uint8_t slot) {
    TableDesc* t = TableAt(slot);
    if (t == nullptr || !IndexReady(slot, t->currentIndex, false)) return 0;
    void* parts = const_cast<uint8_t*>(currentKeyDef(*t));
    // Each call asks whether its first key sorts before its second: the key is outside when the
    // high bound comes before it or when it comes before the low bound. A bound that is not set
    // limits nothing.
    if (t->rangeHigh && CompareKeys(t->rangeHigh->data(), t->keyBuffer.data(), parts)) return 1;
    if (t->rangeLow && CompareKeys(t->keyBuffer.data(), t->rangeLow->data(), parts)) return 1;
    return 0;
}

uint32_t EndRecNo(uint8_t slot, bool first, uint16_t& status) {
    status = 0;
    TableDesc* t = TableAt(slot);
    if (t == nullptr) {
        status = 1;
        return 0;
    }
    // Such a table has no record order to follow, so it is walked by index 1 whatever path was
    // chosen.
    if (t->recordCount < 0) {
        t->accessPath = kPathIndex;
        t->currentIndex = 1;
    }
    if (t->recordCount == 0) {
        status = 1;
        return 0;
    }
    uint32_t result = 0;
    switch (t->accessPath) {
        case kPathPhysical:
            if (first) {
                // In a table of 5 records a low bound of 9 sets status 1, and the current record
                // number is returned at the end.
                result = t->rangeLow ? std::max<uint32_t>(boundRecord(*t->rangeLow), 1) : 1;
                // A low bound past the last record leaves nothing to walk.
                if (result > static_cast<uint32_t>(t->recordCount)) status = 1;
            } else {
                result = static_cast<uint32_t>(t->recordCount);
            }
            break;
        case kPathMarks:
            result = first ? TableMarksFirst(slot) : TableMarksLast(slot);
            status = TableMarksEnd;
            break;
        default:
            if (first) {
                if (t->rangeLow) {
                    // The key buffer is both the search key going in and the key found coming out,
                    // so the bound is copied and itself stays intact.
                    t->keyBuffer = *t->rangeLow;
                    IndexSeek(slot, t->currentIndex);
                    status = IndexResult != 0 ? 1 : RangeExceeded(slot);
                } else {
                    IndexFirst(slot, t->currentIndex);
                    status = IndexStatus;
                }
            } else if (t->rangeHigh) {
                t->keyBuffer = *t->rangeHigh;
                IndexSeek(slot, t->currentIndex);
                // With keys 10, 20 and 30 and a high bound of 25, a seek that lands on 30 is past
                // the bound, and the step back gives 20. The test that follows then catches a key
                // below the low bound.
                if (IndexResult != 0 || RangeExceeded(slot) != 0) IndexPrev(slot, t->currentIndex);
                status = IndexResult != 0 ? 1 : RangeExceeded(slot);
            } else {
                IndexLast(slot, t->currentIndex);
                status = IndexStatus;
            }
            // After a failed search the key buffer may hold a mere search key, so its first four
            // bytes are used only with status 0.
            result = status == 0 ? GetLe32(t->keyBuffer.data())
                                 : static_cast<uint32_t>(t->currentRecord);
            break;
    }
    if (BTOutOfMemory != 0) SetEngineError(kErrOutOfMemory, TableFullName(*t));
    if (status != 0 && t->accessPath == kPathPhysical)
        result = static_cast<uint32_t>(t->currentRecord);
    return result;
}

uint32_t StepRecNo(uint8_t slot, bool forward, uint16_t& status) {
    NetHeartbeat();
    status = 0;
    TableDesc* t = TableAt(slot);
    if (t == nullptr) {
        status = 1;
        return 0;
    }
    // A current record of 0 stands before the first one, so a forward step in physical order can
    // reach record 1.
    const uint32_t current = static_cast<uint32_t>(std::max(t->currentRecord, 0));
    const uint32_t count = static_cast<uint32_t>(std::max(t->recordCount, 0));
    uint32_t result = current;
    switch (t->accessPath) {
        case kPathPhysical:
            if (forward) {
                // In physical order a range limits forward walks only.
                const bool below = t->rangeHigh ? boundRecord(*t->rangeHigh) > current : true;
                // With a high bound of 8, a step from 7 gives 8, and a step from 8 ends the walk.
                if (below && current < count) {
                    result = current + 1;
                } else {
                    status = 1;
                }
            } else if (current > 1) {
                result = current - 1;
            } else {
                status = 1;
            }
            break;
        case kPathMarks:
            result = forward ? TableMarksNext(slot) : TableMarksPrev(slot);
            status = TableMarksEnd;
            break;
        default: {
            // The step changes the key buffer even when the key it finds lies beyond the range, so
            // the old key is kept.
            keySaveArea = t->keyBuffer;
            void* parts = const_cast<uint8_t*>(currentKeyDef(*t));
            if (forward) {
                status = IndexNext(slot, t->currentIndex);
                // Each direction tests only the bound it moves towards.
                if (status == 0 && t->rangeHigh &&
                    CompareKeys(t->rangeHigh->data(), t->keyBuffer.data(), parts)) {
                    status = 1;
                }
            } else {
                status = IndexPrev(slot, t->currentIndex);
                if (status == 0 && t->rangeLow &&
                    CompareKeys(t->keyBuffer.data(), t->rangeLow->data(), parts)) {
                    status = 1;
                }
            }
            result = GetLe32(t->keyBuffer.data());
            // With the old key back, the table still stands on its current record and the next
            // step starts from there.
            if (status != 0) t->keyBuffer = keySaveArea;
            break;
        }
    }
    if (status != 0) result = current;
    return result;
}

void SelectAccessPath(uint8_t slot, std::string_view name) {
    TableDesc* t = TableAt(slot);
    if (slot == 0 || t == nullptr) return;
    NetPollAndNotify(slot);
    // A bound holds a record number or a key according to the path it was set for, so it must not
    // outlive a change of path. Both go even when the name matches nothing and the path stays.
    t->rangeLow.reset();
    t->rangeHigh.reset();
    if (CollateCompare(name, "Markierung") == 0) {
        t->accessPath = kPathMarks;
        return;
    }
    if (CollateCompare(name, "Nummer") == 0) {
        t->accessPath = kPathPhysical;
        return;
    }
    // The two fixed names are compared first, so an index file with one of those names cannot be
    // selected here.
    for (uint8_t i = FirstIndexNumber(*t); i <= t->indexCount && i < kMaxIndexes; ++i) {
        const IndexDesc* index = t->indexes[i].get();
        if (index != nullptr && CollateCompare(index->fileName, name) == 0) {
            t->accessPath = kPathIndex;
            t->currentIndex = i;
            return;
        }
    }
}

void SetRangeLow(uint8_t slot, std::string_view text) {
    rangeText.assign(text.substr(0, kShortStrMax));
    setRange(slot, text, true);
}

void SetRangeHigh(uint8_t slot, std::string_view text) {
    rangeText.assign(text.substr(0, kShortStrMax));
    setRange(slot, text, false);
}

void ExtendRangeLow(std::string_view text) {
    // The longer text is not put back into rangeText. After a base of "A", extending low by "B"
    // and high by "C" gives "A,B" and "A,C".
    std::string extended = rangeText;
    AppendChar(extended, ',');
    AppendStr(extended, text);
    setRange(CurrentTable, extended, true);
}

void ExtendRangeHigh(std::string_view text) {
    std::string extended = rangeText;
    AppendChar(extended, ',');
    AppendStr(extended, text);
    setRange(CurrentTable, extended, false);
}

void SaveTablePosition(uint8_t slot) {
    const TableDesc* t = TableOf(slot);
    if (t == nullptr || t->recordBuffer == nullptr) return;
    // The range bounds are not saved. Any change to this list must be mirrored in
    // RestoreTablePosition.
    StackPush(&t->currentRecord, 4);
    StackPush(t->recordBuffer, t->recordSize);
    StackPush(&t->accessPath, 1);
    StackPush(&t->currentIndex, 1);
    StackPush(&t->linkIndex, 1);
    StackPush(&t->masterSlot, 1);
    StackPush(t->keyBuffer.data(), static_cast<uint16_t>(t->keyBuffer.size()));
}

void RestoreTablePosition(uint8_t slot) {
    TableDesc* t = TableOf(slot);
    if (t == nullptr || t->recordBuffer == nullptr) return;
    // Pops run in the reverse order of the pushes and with the same sizes. The record buffer must
    // exist at both calls or at neither, or the stack gets out of step.
    StackPop(t->keyBuffer.data(), static_cast<uint16_t>(t->keyBuffer.size()));
    StackPop(&t->masterSlot, 1);
    StackPop(&t->linkIndex, 1);
    StackPop(&t->currentIndex, 1);
    StackPop(&t->accessPath, 1);
    StackPop(t->recordBuffer, t->recordSize);
    StackPop(&t->currentRecord, 4);
}

void SaveKeyBuffer(uint8_t slot) {
    const TableDesc* t = TableAt(slot);
    if (t != nullptr) keySaveArea = t->keyBuffer;
}

void RestoreKeyBuffer(uint8_t slot) {
    TableDesc* t = TableAt(slot);
    // Takes the key saved last, whichever table it came from.
    if (t != nullptr) t->keyBuffer = keySaveArea;
}

// Resets only the state shared by all tables; caches, bounds and positions belong to the table
// descriptors and stay.
void InitRecords() {
    RecordReadSwitch = 1;
    MemoRefSlot = 0;
    MemoRefValue = 0;
    MemoRefField = 0;
    keySaveArea.fill(0);
    rangeText.clear();
}

}  // namespace vortelle
