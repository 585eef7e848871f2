// Table cursors: the handle table, moving state between a cursor and its relation,
// positioning along a cursor's access path, and keeping the cursors of a relation in step
// when its records change or move.

#include "engine/interface/table_cursor.h"

#include <algorithm>
#include <cstring>

#include "engine/formula/mark_lists.h"
#include "engine/interface/relation_layer.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/engine_core.h"
#include "engine/storage/field_values.h"
#include "engine/storage/index_files.h"
#include "engine/storage/index_keys.h"
#include "engine/storage/linked_tables.h"
#include "engine/storage/low_files.h"
#include "engine/storage/memo_file.h"
#include "engine/storage/netware.h"
#include "engine/storage/record_writing.h"
#include "engine/storage/records.h"
#include "engine/storage/table_file.h"
#include "engine/storage/tables.h"
#include "engine/storage/text_helpers.h"

namespace vortelle {

// Lets many positions share one open relation by copying a cursor's record, key and record number
// into the relation's descriptor, letting the storage and index layers work there, and copying the
// outcome back. Stepping along an index borrows only the descriptor's key buffer, puts it back,
// and hands the caller a record number without reading the record. Changes and deletions run the
// other way: the slots are walked and the cursors concerned are marked, renumbered or re-read,
// with BulkFlag putting off the reads. Ranges that a load puts into the descriptor stay there
// until the matching save, and contexts have to be left in reverse order of entry.
std::array<std::unique_ptr<TableCursor>, kMaxCursors + 1> Cursors;
int8_t PrimaryTable = 0;
uint8_t BulkFlag = 0;

TableCursor* CursorOf(int table) {
    if (table < 1 || table > kMaxCursors) return nullptr;
    return Cursors[static_cast<std::size_t>(table)].get();
}

TableDesc* CursorRelation(const TableCursor& cursor) {
    TableDesc* t = TableOf(cursor.relation);
    return t != nullptr && t->recordSize == cursor.record.size() ? t : nullptr;
}

uint16_t CursorFieldNo(const TableCursor& cursor, const char* name) {
    if (name == nullptr) return 0;
    const std::string_view given(name, strnlen(name, kShortStrMax));
    for (const CachedFieldName& cached : cursor.fieldNames) {
        // The cache is keyed by the host's text before conversion, so a hit skips both the
        // conversion and the parsing. Only the parsed reference is reused; the field number is
        // worked out afresh from the relation's present fields.
        if (!cached.given.empty() && cached.given == given)
            return FieldNoOf(cursor.relation, cached.reference);
    }
    std::string text;
    PCharToOemStr(name, text);
    FieldReference reference = ReadFieldReference(std::string_view(text).substr(0, 40));
    const uint16_t field = FieldNoOf(cursor.relation, reference);
    // An empty name is looked up but not cached, because an empty given text marks an unused slot.
    // The eight slots are filled in turn: after slot 7 comes (7 + 1) % 8 = 0, so the oldest
    // reading is overwritten.
    if (!given.empty()) {
        CachedFieldName& slot = cursor.fieldNames[cursor.nextFieldName];
        cursor.nextFieldName = static_cast<uint8_t>((cursor.nextFieldName + 1) % cursor.fieldNames.size());
        slot.given.assign(given);
        slot.reference = std::move(reference);
    }
    return field;
}

bool TableHdlValid(int table) {
    return CursorOf(table) != nullptr;
}

bool RltnHdlValid(int rltn) {
    // The range test has to come before the cast to uint8_t, which would turn a handle of 257 into
    // 1.
    return rltn >= 1 && rltn <= OpenTableCount && TableOf(static_cast<uint8_t>(rltn)) != nullptr;
}

uint8_t* RelationBuffer(uint8_t rltn) {
    TableDesc* t = TableOf(rltn);
    if (t == nullptr) return nullptr;
    if (t->recordBuffer == nullptr) ClearRecordBuffer(rltn);
    return t->recordBuffer;
}

namespace {

std::size_t copySize(const TableCursor& c, const TableDesc& t) {
    return std::min<std::size_t>(c.record.size(), t.recordSize);
}

uint32_t countOf(const TableDesc& t) {
    return static_cast<uint32_t>(std::max(t.recordCount, 0));
}

const uint8_t* partsOf(const TableDesc& t, uint8_t index) {
    return index < kMaxIndexes && t.indexes[index] ? IndexKeyDef(*t.indexes[index]) : nullptr;
}

// Seeks the index for the key of the cursor's record: the record number of the key found.
uint32_t seekOwnKey(TableCursor& c, TableDesc& t) {
    if (!IndexReady(c.relation, c.indexNo, false)) return c.recNo;
    // The index calls take their key from the relation's key buffer and leave the key found in it,
    // so the relation's own key is set aside here and put back before returning.
    const KeyBuffer saved = t.keyBuffer;
    BuildKey(c.relation, c.indexNo, c.record.data(), t.keyBuffer, c.recNo, nullptr);
    // The first four bytes of a key buffer hold the record number. They are zeroed so that the
    // seek goes by the key's value and not by the number of a record that may be gone or
    // renumbered. If the seek fails, the cursor's old record number is returned.
    PutLe32(t.keyBuffer.data(), 0);
    uint32_t n = c.recNo;
    if (IndexSeek(c.relation, c.indexNo) == 0) n = GetLe32(t.keyBuffer.data());
    c.key = t.keyBuffer;
    t.keyBuffer = saved;
    return n;
}

}  // namespace

void LoadCursorIntoRelation(int table) {
    TableCursor* c = CursorOf(table);
    TableDesc* t = c != nullptr ? CursorRelation(*c) : nullptr;
    if (t == nullptr) return;
    t->currentRecord = static_cast<int32_t>(c->recNo);
    t->accessPath = c->accessPath;
    t->currentIndex = c->indexNo;
    t->keyBuffer = c->key;
    std::memcpy(RelationBuffer(c->relation), c->record.data(), copySize(*c, *t));
    // A cursor without a range leaves the relation's ranges as they are. When it has at least one
    // bound, both are replaced, so a missing bound becomes null and does not keep a value left by
    // something else. The bounds are deep copies; the cursor keeps its own.
    if (c->rangeLow || c->rangeHigh) {
        t->rangeLow = c->rangeLow ? std::make_unique<KeyBuffer>(*c->rangeLow) : nullptr;
        t->rangeHigh = c->rangeHigh ? std::make_unique<KeyBuffer>(*c->rangeHigh) : nullptr;
    }
}

void SaveRelationIntoCursor(int table) {
    TableCursor* c = CursorOf(table);
    TableDesc* t = c != nullptr ? CursorRelation(*c) : nullptr;
    if (t == nullptr) return;
    c->key = t->keyBuffer;
    std::memcpy(c->record.data(), RelationBuffer(c->relation), copySize(*c, *t));
    c->recNo = static_cast<uint32_t>(std::max(t->currentRecord, 0));
    // The ranges are not copied back: the cursor's own are still intact, and the copies the load
    // made are dropped so that they do not limit later work on the relation. Access path and index
    // number are not taken over from the relation either.
    if (c->rangeLow || c->rangeHigh) {
        t->rangeLow.reset();
        t->rangeHigh.reset();
    }
}

void LoadCursorForRead(int table) {
    LoadCursorIntoRelation(table);
    TableCursor* c = CursorOf(table);
    TableDesc* t = c != nullptr ? CursorRelation(*c) : nullptr;
    if (t == nullptr) return;
    // Both bounds go, including any the relation had before the load, so a read that follows is
    // not limited by a range. The cursor keeps its own bounds for stepping.
    t->rangeLow.reset();
    t->rangeHigh.reset();
}

uint16_t RereadCursorRecord(int table) {
    TableCursor* c = CursorOf(table);
    if (c == nullptr || CursorRelation(*c) == nullptr) return 1;
    const uint8_t before = CurrentTable;
    // The read runs with the cursor's relation selected, and the relation selected before is put
    // back at the end if it is still open. The relation is saved into the cursor whatever the
    // status, so a caller must test the result before relying on the record.
    if (before != c->relation) SelectRelation(c->relation);
    LoadCursorIntoRelation(table);
    const uint16_t status = ReadSetRecord(c->relation, c->readAlongSet | c->formulaRelations, true);
    const uint8_t path = c->accessPath;
    SaveRelationIntoCursor(table);
    c->accessPath = path;
    if (before != c->relation && TableOf(before) != nullptr) SelectRelation(before);
    return status;
}

void NotifyCursorsOfChange(uint8_t rltn, int16_t exceptTable) {
    // A negative exceptTable suppresses the notification altogether. Zero excludes nobody, since
    // cursor handles start at 1.
    if (exceptTable < 0) return;
    for (int n = 1; n <= kMaxCursors; ++n) {
        TableCursor* c = CursorOf(n);
        if (c == nullptr || n == exceptTable) continue;
        const uint32_t sets = c->readAlongSet | c->formulaRelations | c->embeddedRelations |
                              c->ownRelations | c->savedReadAlongSet | c->savedFormulaRelations;
        if (!BitIn(sets, rltn)) continue;
        // A cursor with relTable set is passed over while its master, standing on the same
        // relation, has no record or is being edited. It is then not even marked dirty.
        if (c->relTable != 0) {
            const TableCursor* m = CursorOf(c->master);
            if (m != nullptr && m->relation == c->relation && (m->recNo == 0 || m->editDepth > 0))
                continue;
        }
        c->dirty = 1;
        // Being marked dirty does not imply being re-read. A cursor with an open edit or append
        // keeps its image, because reading here would overwrite the unconfirmed changes in it, and
        // during bulk work the reads are left out.
        if (BulkFlag == 0 && c->recNo != 0 && c->editDepth == 0 && c->appendDepth == 0 &&
            CursorRelation(*c) != nullptr) {
            ReadRecordInto(c->relation, c->recNo, c->record.data(), c->key, c->indexNo,
                           c->accessPath);
        }
    }
}

namespace {

struct TableContext {
    int table = 0;
    bool valid = false;
    MarkList marks;
};
std::vector<TableContext> tableContexts;

}  // namespace

void EnterTableContext(int table) {
    TableContext context;
    context.table = table;
    TableCursor* c = CursorOf(table);
    TableDesc* t = c != nullptr ? CursorRelation(*c) : nullptr;
    if (t != nullptr) {
        context.valid = true;
        // The position has to be saved before the load overwrites it. The mark list is kept apart
        // in the context, because the relation's list is replaced with the cursor's path marks for
        // the time of the evaluation.
        SaveTablePosition(c->relation);
        context.marks = t->marks;
        LoadCursorIntoRelation(table);
        t->marks = c->pathMarks;
    }
    tableContexts.push_back(std::move(context));
}

void LeaveTableContext() {
    if (tableContexts.empty()) return;
    TableContext context = std::move(tableContexts.back());
    tableContexts.pop_back();
    TableCursor* c = CursorOf(context.table);
    TableDesc* t = c != nullptr ? CursorRelation(*c) : nullptr;
    // The context has already been popped at this point, so the stack stays balanced even when
    // entry found no usable cursor or the cursor has gone since. In both cases the relation is
    // left untouched.
    if (!context.valid || t == nullptr) return;
    t->marks = std::move(context.marks);
    RestoreTablePosition(c->relation);
}

void SyncPrimaryPosition(int table) {
    TableCursor* c = CursorOf(table);
    const TableDesc* t = c != nullptr ? CursorRelation(*c) : nullptr;
    if (t == nullptr || table != PrimaryTable) return;
    MarkListCopy(t->marks, c->pathMarks);
}

uint32_t RelationRecordCount(uint8_t rltn) {
    TableDesc* t = TableOf(rltn);
    if (t == nullptr) return 0;
    if (t->recordCount >= 0) return static_cast<uint32_t>(t->recordCount);
    // A keys-only table counts the keys of the index that holds its records.
    const uint8_t i = t->isRel != 0 ? 2 : 1;
    return IndexReady(rltn, i, false) ? IndexRecordCount(*t->indexes[i]) : 0;
}

// ---- Positioning ---------------------------------------------------------------------------

bool KeyOutOfRange(uint8_t rltn, uint8_t index, const KeyBuffer* low, const KeyBuffer& key,
                   const KeyBuffer* high) {
    TableDesc* t = TableOf(rltn);
    // Without an upper bound no key counts as out of range, and the lower bound is not looked at.
    // CompareKeys answers whether its first key sorts before its second, so a key equal to either
    // bound is inside.
    if (t == nullptr || !IndexReady(rltn, index, false) || high == nullptr) return false;
    auto* parts = const_cast<uint8_t*>(partsOf(*t, index));
    if (CompareKeys(high->data(), key.data(), parts)) return true;
    return low != nullptr && CompareKeys(key.data(), low->data(), parts);
}

// Finds the first or last record of the access path and returns its number; the cursor's recNo and
// record image are not changed, so the caller has to read the record. A failure sets status to 1
// or to the status of the mark list or index call. On the index path a success also moves the
// cursor's key to the entry found, which is where the next CursorStep starts.
uint32_t CursorEnd(int table, bool first, uint16_t& status) {
    status = 0;
    TableCursor* c = CursorOf(table);
    TableDesc* t = c != nullptr ? CursorRelation(*c) : nullptr;
    if (t == nullptr) {
        status = 1;
        return 0;
    }
    // A negative count marks a keys-only table, which has no physical order to follow, so the
    // cursor is switched to index 1 for good and not just for this call.
    if (t->recordCount < 0) {
        c->accessPath = kPathIndex;
        c->indexNo = 1;
    }
    if (t->recordCount == 0) {
        status = 1;
        return 0;
    }
    switch (c->accessPath) {
        case kPathPhysical:
            if (first) return c->rangeLow ? std::max<uint32_t>(GetLe32(c->rangeLow->data()), 1) : 1;
            return countOf(*t);
        case kPathMarks: {
            const uint32_t n =
                first ? MarkListFirst(c->pathMarks, status) : MarkListLast(c->pathMarks, status);
            return status != 0 ? c->recNo : n;
        }
        default:
            break;
    }
    if (!IndexReady(c->relation, c->indexNo, false)) {
        status = 1;
        return c->recNo;
    }
    const KeyBuffer saved = t->keyBuffer;
    if (first && c->rangeLow) {
        t->keyBuffer = *c->rangeLow;
        status = IndexSeek(c->relation, c->indexNo) != 0
                     ? 1
                     : KeyOutOfRange(c->relation, c->indexNo, c->rangeLow.get(), t->keyBuffer,
                                     c->rangeHigh.get());
    } else if (first) {
        status = IndexFirst(c->relation, c->indexNo);
    } else if (c->rangeHigh) {
        // The seek for the upper bound can overshoot. With keys 10, 20 and 30 and a bound of 25 it
        // lands on 30, which is out of range, and one step back gives 20. With a bound of 40
        // nothing is found and the last key, 30, is taken. The test below then checks the result
        // against the lower bound too: with a range of 22 to 25, the 20 is refused and status
        // becomes 1.
        t->keyBuffer = *c->rangeHigh;
        if (IndexSeek(c->relation, c->indexNo) != 0) {
            IndexLast(c->relation, c->indexNo);
        } else if (KeyOutOfRange(c->relation, c->indexNo, c->rangeLow.get(), t->keyBuffer,
                                 c->rangeHigh.get())) {
            IndexPrev(c->relation, c->indexNo);
        }
        status = IndexResult != 0 ? 1
                                  : KeyOutOfRange(c->relation, c->indexNo, c->rangeLow.get(),
                                                  t->keyBuffer, c->rangeHigh.get());
    } else {
        status = IndexLast(c->relation, c->indexNo);
    }
    uint32_t result = c->recNo;
    if (status == 0) {
        result = GetLe32(t->keyBuffer.data());
        c->key = t->keyBuffer;
    }
    t->keyBuffer = saved;
    return result;
}

uint32_t CursorStep(int table, bool forward, uint16_t& status) {
    status = 0;
    TableCursor* c = CursorOf(table);
    TableDesc* t = c != nullptr ? CursorRelation(*c) : nullptr;
    if (t == nullptr) {
        status = 1;
        return 0;
    }
    NetHeartbeat();
    const uint32_t count = countOf(*t);
    switch (c->accessPath) {
        case kPathPhysical:
            if (forward) {
                // On the physical path the first four bytes of the bound are a record number,
                // capped by the record count. With 100 records and a bound of 40, a step from 39
                // gives 40, and a step from 40 sets status 1 and returns 40 again.
                const uint32_t limit =
                    c->rangeHigh ? std::min(GetLe32(c->rangeHigh->data()), count) : count;
                if (c->recNo < limit) return c->recNo + 1;
            } else if (c->recNo > 1) {
                return c->recNo - 1;
            }
            status = 1;
            return c->recNo;
        case kPathMarks: {
            const uint32_t n = forward ? MarkListNext(c->pathMarks, c->recNo, status)
                                       : MarkListPrev(c->pathMarks, c->recNo, status);
            return status != 0 ? c->recNo : n;
        }
        default:
            break;
    }
    if (!IndexReady(c->relation, c->indexNo, false)) {
        status = 1;
        return c->recNo;
    }
    const KeyBuffer saved = t->keyBuffer;
    // The step starts from the cursor's own key, not the relation's, since other cursors on the
    // same relation may have moved the index in the meantime.
    t->keyBuffer = c->key;
    const KeyBuffer kept = c->key;
    status = forward ? IndexNext(c->relation, c->indexNo) : IndexPrev(c->relation, c->indexNo);
    auto* parts = const_cast<uint8_t*>(partsOf(*t, c->indexNo));
    if (status == 0 && forward && c->rangeHigh &&
        CompareKeys(c->rangeHigh->data(), t->keyBuffer.data(), parts)) {
        status = 1;
    }
    if (status == 0 && !forward && c->rangeLow &&
        CompareKeys(t->keyBuffer.data(), c->rangeLow->data(), parts)) {
        status = 1;
    }
    // A step that fails or leaves the range must not move the cursor, so its old key is put back.
    // A step in the other direction then still starts from the last entry inside the range.
    if (status != 0) t->keyBuffer = kept;
    c->key = t->keyBuffer;
    const uint32_t result = status == 0 ? GetLe32(t->keyBuffer.data()) : c->recNo;
    t->keyBuffer = saved;
    return result;
}

// Takes a snapshot of the relation's field type bytes and of each formula's field and text,
// replacing any earlier snapshot. The snapshot belongs to the cursor, so it outlasts changes to
// the relation's formulas until RestoreCursorFormulas uses it up.
void SaveCursorFormulas(TableCursor& c) {
    const TableDesc* t = CursorRelation(c);
    if (t == nullptr) return;
    c.savedFieldFlags.clear();
    for (const FieldDesc& f : t->fields) c.savedFieldFlags.push_back(f.type);
    c.savedFormulas.clear();
    for (const FormulaNode& node : t->formulas) c.savedFormulas.push_back({node.field, node.text});
    c.formulasSaved = true;
}

void RestoreCursorFormulas(TableCursor& c) {
    TableDesc* t = CursorRelation(c);
    // The type bytes are matched to fields by position, so nothing is put back when the number of
    // fields has changed. The formula nodes are rebuilt from field and text alone. The snapshot is
    // dropped in either case, so a second restore does nothing.
    if (c.formulasSaved && t != nullptr && c.savedFieldFlags.size() == t->fields.size()) {
        for (std::size_t i = 0; i < t->fields.size(); ++i) t->fields[i].type = c.savedFieldFlags[i];
        t->formulas.clear();
        for (const SavedFormula& f : c.savedFormulas) {
            FormulaNode node;
            node.field = f.field;
            node.text = f.text;
            t->formulas.push_back(std::move(node));
        }
    }
    c.savedFieldFlags.clear();
    c.savedFormulas.clear();
    c.formulasSaved = false;
}

// ---- Records ----------------------------------------------------------------------------

bool RecordIsEmpty(uint8_t rltn, const uint8_t* record) {
    const TableDesc* t = TableOf(rltn);
    if (t == nullptr) return true;
    uint32_t offset = 0;
    for (const FieldDesc& f : t->fields) {
        if (!f.takesBytes()) continue;
        const uint16_t size = f.storedSize();
        // Bytes in fields of type kFieldN and kFieldR do not make a record count as filled. Their
        // size is still added to the offset below, or the fields after them would be tested at the
        // wrong place.
        if (f.fieldType() != kFieldN && f.fieldType() != kFieldR && offset + size <= t->recordSize) {
            for (uint16_t k = 0; k < size; ++k) {
                if (record[offset + k] != 0) return false;
            }
        }
        offset += size;
    }
    return true;
}

void ReleaseReplacedChain(const TableCursor& cursor, uint16_t field, uint8_t type, uint32_t old) {
    const TableDesc* t = TableOf(cursor.relation);
    if (t == nullptr) return;
    // During an edit, a chain that the record named when the edit began is kept, as a cancel would
    // need it. If the saved record names 500 and the edit wrote 620 and then 640, 620 can go when
    // 640 replaces it, but 500 stays. For a new record every replaced chain can go.
    const bool draft = cursor.appendDepth > 0 ||
                       (cursor.editDepth > 0 &&
                        FieldWordOf(field, cursor.savedRecord.data(), t->fields.data()) != old);
    if (!draft) return;
    if (cursor.appendDepth == 0) {
        // A formula may have written the edited record meanwhile (WRITEREC): a chain the
        // record as stored names goes only with the write that replaces it.
        const std::vector<uint8_t> stored = StoredRecordImage(cursor.relation, cursor.recNo);
        // An empty image means the stored record could not be had, so whether it names the chain
        // is unknown and the chain is kept.
        if (stored.empty() || FieldWordOf(field, stored.data(), t->fields.data()) == old) return;
    }
    FreeFieldChain(cursor.relation, type, old);
}

TableCursor* DraftCursorOf(uint8_t rltn) {
    const TableDesc* t = TableOf(rltn);
    if (t == nullptr) return nullptr;
    for (auto it = tableContexts.rbegin(); it != tableContexts.rend(); ++it) {
        TableCursor* c = it->valid ? CursorOf(it->table) : nullptr;
        if (c == nullptr || c->relation != rltn) continue;
        const bool appending = c->appendDepth > 0 && t->currentRecord == 0;
        const bool editing = c->appendDepth == 0 && c->editDepth > 0 && c->recNo != 0 &&
                             static_cast<uint32_t>(std::max(t->currentRecord, 0)) == c->recNo;
        // The innermost context on this relation decides alone. If its cursor is not drafting, or
        // the relation has moved to another record, the answer is null even when an outer context
        // has a draft open.
        return appending || editing ? c : nullptr;
    }
    return nullptr;
}

bool TakeIntoDraft(uint8_t rltn, uint16_t field, uint32_t ref) {
    TableCursor* c = DraftCursorOf(rltn);
    if (c == nullptr) return false;
    const TableDesc& t = *TableOf(rltn);
    if (field < 1 || field > t.fields.size()) return false;
    const uint32_t old = FieldWordOf(field, c->record.data(), t.fields.data());
    SetFieldWord(field, c->record.data(), t.fields.data(), ref);
    // Storing the same reference again must not free anything, because the field still names that
    // chain.
    if (old != ref) ReleaseReplacedChain(*c, field, t.fields[field - 1].fieldType(), old);
    return true;
}

bool EditHoldsRecord(int16_t table, uint8_t rltn) {
    const TableDesc* t = TableOf(rltn);
    if (t == nullptr || t->currentRecord <= 0) return false;
    for (int n = 1; n <= kMaxCursors; ++n) {
        const TableCursor* c = CursorOf(n);
        if (c == nullptr || n == table || c->relation != rltn) continue;
        // Only an edit that has taken its record mark counts here; RecordEditedByOtherCursor also
        // reports edits without one.
        if (c->editDepth > 0 && c->recordLocked != 0 &&
            c->recNo == static_cast<uint32_t>(t->currentRecord)) {
            return true;
        }
    }
    return false;
}

bool RecordEditedByOtherCursor(int table, uint8_t rltn) {
    const TableDesc* t = TableOf(rltn);
    if (t == nullptr) return false;
    for (int n = 1; n <= kMaxCursors; ++n) {
        const TableCursor* c = CursorOf(n);
        if (c == nullptr || n == table || c->relation != rltn) continue;
        if (c->editDepth > 0 && c->recNo != 0 && c->recNo == static_cast<uint32_t>(t->currentRecord))
            return true;
    }
    return false;
}

// Follows a deletion in which the last record fills the gap. When record 3 of 10 is deleted,
// record 10 becomes 3, so a cursor on 10 is set to 3, while one that stood on 3 itself has to find
// a neighbour along its own access path.
void RenumberCursorsAfterDelete(uint8_t rltn, uint32_t deletedRec, uint32_t countBefore) {
    TableDesc* t = TableOf(rltn);
    if (t == nullptr) return;
    for (int n = 1; n <= kMaxCursors; ++n) {
        TableCursor* c = CursorOf(n);
        if (c == nullptr || c->relation != rltn) continue;
        if (c->recNo == deletedRec) {
            c->moved = 1;
            // In bulk work an index cursor only gets its moved flag. Its old record image is kept,
            // and RereadMovedCursors later builds the key from it to find the new place.
            if (!(BulkFlag != 0 && c->accessPath == kPathIndex)) {
                if (c->accessPath == kPathPhysical) {
                    // When record 3 of 10 is deleted the cursor goes on to 4. When 9 or 10 is
                    // deleted it goes back, to 8 or 9, as only 9 records remain. Deleting the sole
                    // record gives 0.
                    if (countBefore - 1 <= c->recNo) {
                        c->recNo = c->recNo - 1 == 0 ? countBefore - 1 : c->recNo - 1;
                    } else {
                        c->recNo = c->recNo + 1;
                    }
                    if (c->recNo > countBefore - 1) c->recNo = countBefore - 1;
                } else if (c->accessPath == kPathMarks) {
                    uint16_t status = 0;
                    // The neighbour is sought while deletedRec is still in the list; the removal
                    // follows below. With marks 3, 7 and 10 and record 7 of 10 deleted, the next
                    // mark is 10, which is about to be renumbered, so the cursor is set to 7.
                    uint32_t next = MarkListNext(c->pathMarks, deletedRec, status);
                    if (status != 0) next = MarkListPrev(c->pathMarks, deletedRec, status);
                    c->recNo = status != 0 ? 0 : (next == countBefore ? deletedRec : next);
                } else {
                    c->recNo = seekOwnKey(*c, *t);
                }
                if (BulkFlag == 0) {
                    ReadRecordInto(rltn, c->recNo, c->record.data(), c->key, c->indexNo,
                                   c->accessPath);
                }
            }
        } else if (c->recNo == countBefore) {
            c->recNo = deletedRec;
        }
        for (MarkList* list : {&c->pathMarks, &c->marks}) {
            // Removing comes before renumbering. The other way round, the last record's mark would
            // take the deleted number and then could not be told from the mark to be removed.
            MarkListRemove(*list, deletedRec);
            MarkListRenumber(*list, countBefore, deletedRec);
        }
    }
}

void RereadMovedCursors() {
    for (int n = 1; n <= kMaxCursors; ++n) {
        TableCursor* c = CursorOf(n);
        TableDesc* t = c != nullptr ? CursorRelation(*c) : nullptr;
        if (t == nullptr || c->moved == 0) continue;
        if (c->accessPath == kPathIndex) c->recNo = seekOwnKey(*c, *t);
        // Further deletions may have shortened the table since the cursor was moved, so its number
        // is held to the present count, which is 0 for an empty table.
        if (c->recNo > countOf(*t)) c->recNo = countOf(*t);
        ReadRecordInto(c->relation, c->recNo, c->record.data(), c->key, c->indexNo, c->accessPath);
    }
}

void GiveBackAutoNumber(uint8_t rltn) {
    TableDesc* t = TableOf(rltn);
    if (t == nullptr || t->autoNumberField == 0 || t->tableFile == nullptr || t->headerSize < 4)
        return;
    // The named lock covers the read, the comparison and the write, so that no other station draws
    // a number in between. Without the lock nothing is given back.
    if (!NetTakeNamedLock(rltn, kNamedLockAutoNumber)) return;
    uint8_t bytes[4] = {};
    LowRead(*t->tableFile, t->headerSize - 4, 4, 0, bytes);
    // The number goes back only if nobody has drawn one since. After 57 was drawn, memory and file
    // both hold 58 and are set back to 57. If another station has drawn 58 the file holds 59, the
    // two differ, and 57 remains a gap.
    if (LowFileError == 0 && GetLe32(bytes) == t->nextAutoNumber && t->nextAutoNumber > 1) {
        --t->nextAutoNumber;
        PutLe32(bytes, t->nextAutoNumber);
        LowWrite(*t->tableFile, t->headerSize - 4, 4, 0, bytes);
    }
    NetUseNamedLock(rltn, kNamedLockAutoNumber, false, false);
}

uint32_t FlushPendingAppends(int table, bool pastFailures) {
    TableCursor* c = CursorOf(table);
    TableDesc* t = c != nullptr ? CursorRelation(*c) : nullptr;
    if (t == nullptr || c->pendingAppends.empty()) return 0;
    // Until this station holds the exclusive lock another one may be writing the table.  The
    // wait has the lock protocol's time-out: a close must not wait for ever on a station
    // that keeps reading.
    if (!NetLockExclusiveTimed(c->relation)) {
        const auto waiting = static_cast<uint32_t>(c->pendingAppends.size());
        // "n Datensätze nicht geschrieben: NAME.DAT dir/", the OEM text of the error.
        const std::string unwritten = std::to_string(waiting) +
                                      (waiting == 1 ? " Datensatz" : " Datens\x84tze") +
                                      " nicht geschrieben: " + t->fileName + " " + t->directory;
        SetEngineError(NetStatus == kErrTimeout ? kErrTimeout : kErrLocking, unwritten);
        if (pastFailures) c->pendingAppends.clear();
        return waiting;
    }
    // AppendRecord works from the relation's record buffer, so its contents are set aside and put
    // back at the end. The call to RelationBuffer also makes sure the buffer exists before it is
    // copied into below.
    std::vector<uint8_t> own(RelationBuffer(c->relation), RelationBuffer(c->relation) + t->recordSize);
    uint32_t failed = 0;
    while (!c->pendingAppends.empty()) {
        const uint32_t errors = EngineErrorCount;
        std::vector<uint8_t>& record = c->pendingAppends.front();
        std::memcpy(t->recordBuffer, record.data(), std::min<std::size_t>(record.size(), t->recordSize));
        const uint16_t result = AppendRecord(c->relation, true, static_cast<int16_t>(table));
        // The record leaves the queue before the result is tested, so a failed append is not tried
        // again. The reference into the front entry is invalid from here on.
        c->pendingAppends.erase(c->pendingAppends.begin());
        if (result == 0) continue;
        ++failed;
        if (!pastFailures) {
            SetEngineErrorUnlessSince(errors, result, TableFullName(*t));
            break;
        }
        SetEngineError(result, TableFullName(*t));
    }
    // The 0 excludes no cursor, so the flushing one is notified as well, and the re-reads happen
    // while the exclusive lock is still held.
    NotifyCursorsOfChange(c->relation, 0);
    NetUnlockExclusive(c->relation);
    std::memcpy(t->recordBuffer, own.data(), own.size());
    return failed;
}

uint32_t LeaveRelation(uint8_t rltn) {
    uint32_t unwritten = 0;
    for (int n = 1; n <= kMaxCursors; ++n) {
        TableCursor* c = CursorOf(n);
        if (c == nullptr || c->relation != rltn || CursorRelation(*c) == nullptr) continue;
        // The appends have to be written before the cursor gives up its locks and while the
        // relation is still open, as a flush finds its table through the cursor's relation.
        unwritten += FlushPendingAppends(n, true);
        ReleaseCursorLocks(*c);
    }
    return unwritten;
}

int16_t SortMarks(uint8_t rltn, std::string_view description, MarkList& marks) {
    TableDesc* t = TableOf(rltn);
    KeyDef parts{};
    if (t == nullptr || !ParseIndexDescription(rltn, description, parts)) {
        return kErrIllegalIndexDefinition;
    }
    uint16_t length = 0;
    KeyLength(parts.data(), length);
    FlushTableIndexes(rltn);
    // Estimates the space as key length plus 8 bytes for each mark and refuses when less than
    // 20000 bytes of 2147483647 would remain. With a key length of 32 that is 40 bytes a mark, so
    // 53686591 marks pass and one more is refused. Reckoning in double keeps the product from
    // overflowing.
    if (2147483647.0 - static_cast<double>(marks.count()) * (length + 8) < 20000) {
        SetEngineError(kErrOutOfMemory);
        return kErrOutOfMemory;
    }
    NetLockShared(rltn);
    std::vector<KeyBuffer> keys;
    keys.reserve(marks.count());
    std::vector<uint8_t> record(t->recordSize + 1u, 0);
    for (uint32_t n : marks.numbers) {
        KeyBuffer scratch{};
        ReadRecordInto(rltn, n, record.data(), scratch, 0, kPathPhysical);
        KeyBuffer key{};
        // Index -1 with the parsed parts builds a key for an order that need not exist as an
        // index. The record number n travels in the key's first four bytes, so the sorted keys
        // alone are enough to rebuild the list.
        BuildKey(rltn, -1, record.data(), key, n, parts.data());
        keys.push_back(key);
    }
    // Marks whose keys compare equal keep the order they had in the list.
    std::stable_sort(keys.begin(), keys.end(), [&](const KeyBuffer& a, const KeyBuffer& b) {
        return CompareKeys(a.data(), b.data(), parts.data());
    });
    MarkListClear(marks);
    for (const KeyBuffer& key : keys) MarkListAdd(marks, GetLe32(key.data()));
    NetUnlockShared(rltn);
    return 0;
}

std::string LinkText(uint8_t rltn, uint32_t value) {
    TableDesc* t = TableOf(rltn);
    if (t == nullptr) return {};
    if (t->autoNumberField == 0) {
        SetEngineError(kErrIllegalIndexDefinition, TableFullName(*t));
        return {};
    }
    for (const ValueCacheEntry& e : t->valueCache) {
        // Zero is not answered from the cache, so it goes through the lookup each time.
        if (e.number == value && value != 0) return e.text;
    }
    std::string text;
    const KeyBuffer saved = t->keyBuffer;
    if (IndexReady(rltn, 0, false)) {
        MakeSearchKey(rltn, 0, std::to_string(value), t->keyBuffer, 0);
        const KeyBuffer wanted = t->keyBuffer;
        // A seek can stop at a neighbouring key when the number is not there, so the key found is
        // compared with the one wanted before its record is used.
        if (IndexSeek(rltn, 0) == 0 && GetLe32(t->keyBuffer.data()) != 0 &&
            KeysMatch(wanted.data(), t->keyBuffer.data(), partsOf(*t, 0))) {
            const uint32_t n = GetLe32(t->keyBuffer.data());
            uint8_t* buffer = RelationBuffer(rltn);
            // The record is read into the relation's own buffer, where GetKeyText looks for it.
            // The caller may be in the middle of working with that buffer, so its bytes and the
            // current record number are put back afterwards.
            std::vector<uint8_t> own(buffer, buffer + t->recordSize);
            const int32_t current = t->currentRecord;
            KeyBuffer scratch{};
            ReadRecordInto(rltn, n, buffer, scratch, 0, kPathPhysical);
            GetKeyText(rltn, t->idIndex, text);
            std::memcpy(buffer, own.data(), own.size());
            t->currentRecord = current;
        }
    }
    t->keyBuffer = saved;
    // The index runs from 1 to kValueCacheSize and then starts again at 1, replacing the oldest
    // entry. A number that was not found is kept too, with an empty text.
    t->valueCacheIndex = static_cast<uint16_t>(t->valueCacheIndex % kValueCacheSize + 1);
    t->valueCache[t->valueCacheIndex - 1] = ValueCacheEntry{value, text};
    return text;
}

void ResetCursors() {
    // Freeing a cursor this way neither writes its pending appends nor gives up its locks. The
    // open contexts are dropped without restoring the positions they saved.
    for (auto& c : Cursors) c.reset();
    tableContexts.clear();
    PrimaryTable = 0;
    BulkFlag = 0;
}

}  // namespace vortelle
