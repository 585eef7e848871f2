// Exports of table cursors: making, cloning and freeing them, handing their state to the
// relation and back, the dirty test, formulas for the life of a cursor, and the life of a
// record (append, edit, protected change, delete).

#include <cstring>
#include <vector>

#include "engine/formula/evaluator.h"
#include "engine/formula/mark_lists.h"
#include "engine/formula/tokenizer.h"
#include "engine/interface/export_support.h"
#include "engine/interface/host_progress.h"
#include "engine/interface/relation_layer.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/engine_hooks.h"
#include "engine/storage/field_lookup.h"
#include "engine/storage/field_values.h"
#include "engine/storage/index_files.h"
#include "engine/storage/index_keys.h"
#include "engine/storage/memo_file.h"
#include "engine/storage/net_logs.h"
#include "engine/storage/netware.h"
#include "engine/storage/record_writing.h"
#include "engine/storage/records.h"
#include "engine/storage/table_file.h"
#include "engine/storage/table_marks.h"
#include "engine/storage/tables.h"

using namespace vortelle;

namespace {

// Bit tested in accessRights by RynTableEditConfirm; without it the changes of an edit are dropped
// instead of written.
constexpr uint16_t kRightEdit = 2;

// Handles run from 1 to kMaxCursors, which leaves 0 free to mean that no slot is left.
int8_t freeSlot() {
    for (int n = 1; n <= kMaxCursors; ++n) {
        if (!Cursors[static_cast<std::size_t>(n)]) return static_cast<int8_t>(n);
    }
    return 0;
}

// Builds a cursor with zeroed buffers of the relation's record size but does not enter it in
// Cursors. The relation is dereferenced unchecked, so callers test the handle with RltnHdlValid
// first.
std::unique_ptr<TableCursor> newCursor(uint8_t rltn) {
    const TableDesc& t = *TableOf(rltn);
    auto c = std::make_unique<TableCursor>();
    c->relation = rltn;
    c->recSize = t.recordSize;
    c->fieldCount = t.fieldCount;
    c->record.assign(t.recordSize, 0);
    c->savedRecord.assign(t.recordSize, 0);
    return c;
}

// The flag makes a cursor announce itself once however often a confirm is retried, and lets
// withdrawWriter undo exactly that one announcement.
void announceWriter(TableCursor& c) {
    if (c.writerAnnounced != 0) return;
    NetAnnounceWriter(c.relation);
    c.writerAnnounced = 1;
}

void withdrawWriter(TableCursor& c) {
    if (c.writerAnnounced == 0) return;
    NetWithdrawWriter(c.relation);
    c.writerAnnounced = 0;
}

// NetUnlockRecord is given just the relation and finds the record through currentRecord. The
// cursor's number is therefore lent to the relation for the call and the former value put back. If
// the relation is gone, the flag alone is cleared.
void unlockRecord(TableCursor& c) {
    if (c.recordLocked == 0) return;
    if (TableDesc* t = CursorRelation(c)) {
        const int32_t current = t->currentRecord;
        t->currentRecord = static_cast<int32_t>(c.recNo);
        NetUnlockRecord(c.relation);
        t->currentRecord = current;
    }
    c.recordLocked = 0;
}

// Starts a new record whose link fields are filled from the master's record. Both handles must be
// valid with their relations open, since nothing is checked here; RynTableAppendLinked and
// RynTableAppend test this first. The record stays in the cursor until RynTableAppendConfirm
// writes it or RynTableAppendCancel drops it.
int16_t appendLinked(int8_t table, int8_t master) {
    TableCursor& c = *CursorOf(table);
    const TableCursor& m = *CursorOf(master);
    TableDesc& t = *CursorRelation(c);
    // The way back: RynTableAppendCancel and a postponed confirm return the cursor to this record.
    c.recNoBeforeAppend = c.recNo;
    c.recNo = 0;
    const uint8_t before = CurrentTable;
    SelectRelation(m.relation);
    if (IndexReady(c.relation, t.linkIndex, false)) {
        std::fill(c.record.begin(), c.record.end(), 0);
        const TableDesc* mt = CursorRelation(m);
        const uint8_t* childParts = IndexKeyDef(*t.indexes[t.linkIndex]);
        // Pairs the parts of the two keys by position: part i of the link key names the master
        // field, part i of the child's index the field that receives it. The first part that is 0
        // or 0xFFFF on either side, or names a field beyond the table, ends the copying.
        for (int i = 0; i < kMaxKeyParts && mt != nullptr; ++i) {
            const KeyPart mp = KeyPartAt(t.linkKey.data(), i);
            const KeyPart cp = KeyPartAt(childParts, i);
            if (mp.field == 0 || cp.field == 0 || mp.field == 0xFFFF || cp.field == 0xFFFF) break;
            // The low 14 bits hold the field number, so 0x8003 means field 3. The test for 0xFFFF
            // has to come before the mask, which would turn it into 16383.
            const uint16_t mf = static_cast<uint16_t>(mp.field & 0x3FFF);
            const uint16_t cf = static_cast<uint16_t>(cp.field & 0x3FFF);
            if (mf > mt->fields.size() || cf > t.fields.size()) break;
            // Declared inside the loop so that each part starts from zeroes and no bytes of a
            // longer field before it remain.
            uint8_t bytes[256] = {};
            GetFieldBytes(mf, m.record.data(), mt->fields.data(), bytes);
            PutFieldBytes(cf, c.record.data(), t.fields.data(), bytes);
        }
    }
    // The relation selected earlier is chosen again if it still exists.
    if (TableOf(before) != nullptr) SelectRelation(before);
    // The link fields are already in the cursor's buffer, so they reach the relation before the
    // auto number is drawn. The formula fields come last because they may use both. Saving then
    // brings the finished record back to the cursor.
    LoadCursorIntoRelation(table);
    t.currentRecord = 0;
    c.autoNumberError = AssignAutoNumber(c.relation);
    RecomputeFormulaFields(c.relation, false);
    SaveRelationIntoCursor(table);
    ++c.appendDepth;
    return 0;
}

}  // namespace

// ---- Life cycle ---------------------------------------------------------------------------

RYN_EXPORT TableHdl RynTableCreate(uint8_t rltn) {
    // Answers the slot number as the handle, kBadRelation for an invalid relation, and -2 when no
    // slot is free or the call fails.
    return Guarded<TableHdl>(-2, [&]() -> TableHdl {
        if (!RltnHdlValid(rltn)) return static_cast<TableHdl>(kBadRelation);
        const int8_t slot = freeSlot();
        if (slot == 0) return -2;
        auto c = newCursor(rltn);
        BitInclude(c->ownRelations, rltn);
        // Keeps the relation's formulas as they are now, so that deleteTable can put them back
        // with RestoreCursorFormulas.
        SaveCursorFormulas(*c);
        // Such a relation is reached through index 1, the same fixed path that RynTableSetAccess
        // enforces.
        if (TableOf(rltn)->recordCount < 0) {
            c->accessPath = kPathIndex;
            c->indexNo = 1;
        }
        // Held for the life of the cursor; the flag tells ReleaseCursorLocks to give it back.
        NetLockShared(rltn);
        c->sharedLock = 1;
        Cursors[static_cast<std::size_t>(slot)] = std::move(c);
        return slot;
    });
}

RYN_EXPORT TableHdl RynTableClone(TableHdl table) {
    return Guarded<TableHdl>(-2, [&]() -> TableHdl {
        const TableCursor* source = CursorOf(table);
        if (source == nullptr) return static_cast<TableHdl>(kBadTable);
        if (!RltnHdlValid(source->relation)) return static_cast<TableHdl>(kBadRelation);
        const int8_t slot = freeSlot();
        if (slot == 0) return -2;
        // The clone takes over the own relations and the saved formulas. Position, record content
        // and access path are not copied, and no shared lock is taken.
        auto c = newCursor(source->relation);
        c->ownRelations = source->ownRelations;
        c->savedFieldFlags = source->savedFieldFlags;
        c->savedFormulas = source->savedFormulas;
        c->formulasSaved = source->formulasSaved;
        Cursors[static_cast<std::size_t>(slot)] = std::move(c);
        return slot;
    });
}

namespace {

int16_t deleteTable(TableHdl table) {
    // The order matters: pending records are written while the relation and its locks are still
    // there, then the formulas and locks go back, and the slot is emptied last because the steps
    // before it use the cursor. An answer of -1 reports unwritten records, but the cursor is gone
    // all the same.
    return Guarded<int16_t>(kBadTable, [&]() -> int16_t {
        TableCursor* c = CursorOf(table);
        if (c == nullptr) return kBadTable;
        const bool open = CursorRelation(*c) != nullptr;
        // Records confirmed but not written (their error is the last one) make it a failure.
        const uint32_t unwritten = open ? FlushPendingAppends(table, true) : 0;
        RestoreCursorFormulas(*c);
        if (open) ReleaseCursorLocks(*c);
        // Clears the primary table if it was this one, so that it does not name an empty slot.
        if (PrimaryTable == table) PrimaryTable = 0;
        Cursors[static_cast<std::size_t>(table)].reset();
        return unwritten == 0 ? int16_t{0} : int16_t{-1};
    });
}

}  // namespace

RYN_EXPORT int16_t RynTableDelete(TableHdl table) {
    return Guarded<int16_t>(kBadTable, [&]() -> int16_t {
        // A valid cursor is kept while the host refuses. An invalid handle skips the test and gets
        // kBadTable from deleteTable.
        if (CursorOf(table) != nullptr && HostProgress::Refuses()) return -1;
        return deleteTable(table);
    });
}

namespace vortelle {

// Gives back what the cursor holds, from the record outwards to the relation. Each release depends
// on its flag and the flags end up cleared, so a second call releases nothing twice.
void ReleaseCursorLocks(TableCursor& c) {
    unlockRecord(c);
    withdrawWriter(c);
    if (c.protectedChange != 0) NetUnlockExclusive(c.relation);
    if (c.sharedLock != 0) NetUnlockShared(c.relation);
    c.protectedChange = 0;
    c.sharedLock = 0;
}

int16_t DeleteTableProc(int table) {
    // The range is tested on the int, before the cast to the handle type, so that a number too
    // large cannot turn into a valid handle. The host's refusal is not asked for on this way.
    return table >= 1 && table <= kMaxCursors ? deleteTable(static_cast<TableHdl>(table))
                                              : int16_t{kBadTable};
}

}  // namespace vortelle

RYN_EXPORT void RynTableAttach(TableHdl table) {
    // Copies the relation's current state into the cursor; RynTableRestore does the reverse. The
    // relation's marks correspond to the cursor's pathMarks, not to its own marks list.
    GuardedVoid([&] {
        TableCursor* c = CursorOf(table);
        TableDesc* t = c != nullptr ? CursorRelation(*c) : nullptr;
        if (t == nullptr) return;
        SelectRelation(c->relation);
        MarkListCopy(t->marks, c->pathMarks);
        c->key = t->keyBuffer;
        // Takes the smaller of both sizes, because the cursor's buffer was sized at its creation
        // and the relation's record size is read now.
        std::memcpy(c->record.data(), RelationBuffer(c->relation),
                    std::min<std::size_t>(c->record.size(), t->recordSize));
        // The relation's number is signed; a negative one becomes 0 instead of a huge unsigned
        // number.
        c->recNo = static_cast<uint32_t>(std::max(t->currentRecord, 0));
        c->accessPath = t->accessPath;
        c->indexNo = t->currentIndex;
        // Each side owns its range bounds, so these are fresh copies and a later change to one
        // does not reach the other. A null pointer means no bound and is carried over as such.
        c->rangeLow = t->rangeLow ? std::make_unique<KeyBuffer>(*t->rangeLow) : nullptr;
        c->rangeHigh = t->rangeHigh ? std::make_unique<KeyBuffer>(*t->rangeHigh) : nullptr;
    });
}

RYN_EXPORT void RynTableRestore(TableHdl table) {
    GuardedVoid([&] {
        TableCursor* c = CursorOf(table);
        TableDesc* t = c != nullptr ? CursorRelation(*c) : nullptr;
        if (t == nullptr) return;
        // The counterpart of RynTableAttach: key, record, position, path, marks and range go from
        // the cursor to the relation, replacing what the relation held.
        t->keyBuffer = c->key;
        std::memcpy(RelationBuffer(c->relation), c->record.data(),
                    std::min<std::size_t>(c->record.size(), t->recordSize));
        t->currentRecord = static_cast<int32_t>(c->recNo);
        t->accessPath = c->accessPath;
        t->currentIndex = c->indexNo;
        MarkListCopy(c->pathMarks, t->marks);
        t->rangeLow = c->rangeLow ? std::make_unique<KeyBuffer>(*c->rangeLow) : nullptr;
        t->rangeHigh = c->rangeHigh ? std::make_unique<KeyBuffer>(*c->rangeHigh) : nullptr;
    });
}

RYN_EXPORT int16_t RynTableIsDirty(TableHdl table) {
    TableCursor* c = CursorOf(table);
    if (c == nullptr) return kBadTable;
    // The foreground test of a desktop host has no counterpart here; the switch that
    // programs set stands for it.
    if (LockWaitFlag != 0 || BulkFlag != 0 || DirtyCheckOff != 0) return 0;
    // Asking clears the flag, so a change is reported once. During an edit or append, or while one
    // of the switches above is set, the flag stays and is reported by a later call.
    if (c->dirty != 0 && c->editDepth == 0 && c->appendDepth == 0) {
        c->dirty = 0;
        return 1;
    }
    return 0;
}

RYN_EXPORT int16_t RynTableSetFormula(TableHdl table, const char* fieldName, const char* formula,
                                      uint8_t option) {
    return Guarded<int16_t>(kBadTable, [&]() -> int16_t {
        TableCursor* c = CursorOf(table);
        TableDesc* t = c != nullptr ? CursorRelation(*c) : nullptr;
        if (t == nullptr) return kBadTable;
        const uint16_t field = CursorFieldNo(*c, fieldName);
        // Codes for the caller: -10 for an unknown field, -23 for a field that takes no bytes in
        // the record, otherwise the negated error of the tokenizer or the evaluation.
        if (field == 0 || field > t->fields.size()) return -10;
        FieldDesc& f = t->fields[field - 1];
        if (!f.takesBytes()) return -23;
        const std::string text = TextIn(formula);
        // An empty text removes a formula; where the field has none, there is nothing to do.
        if (text.empty() && (f.type & kFieldFormulaBit) == 0) return 0;
        f.type = static_cast<uint8_t>(option != 0 ? f.type | 0x40 : f.type & ~0x40);
        if (!text.empty()) {
            // Text is tokenized and evaluated against CurrentTable, so the cursor's relation
            // stands in for it and the former one returns before the error is tested.
            const uint8_t before = CurrentTable;
            CurrentTable = c->relation;
            // Tokenize works on this copy in place; the text itself is what gets stored.
            std::string tokens = text;
            uint32_t mask = 0;
            uint16_t error = Tokenize(tokens, mask);
            if (error == 0) {
                uint16_t pos = 1, type = 0, depth = 0;
                ValueBuffer value{};
                // A trial run that finds errors the tokenizer lets through. Its value is thrown
                // away, and just a positive status counts as an error.
                const int16_t status = Evaluate(tokens, pos, 0, value, type, depth);
                if (status > 0) error = static_cast<uint16_t>(status);
            }
            CurrentTable = before;
            if (error != 0) return static_cast<int16_t>(-static_cast<int16_t>(error));
            // Adds the relations the formula reads, so that RynTableMoveBy locks them too.
            // Removing a formula does not take them out again.
            c->formulaRelations |= mask;
        }
        // Replaces or removes the node of this field, which keeps the list at one node per field.
        // The return right after the change matters, since erasing makes the iterator invalid.
        for (auto it = t->formulas.begin(); it != t->formulas.end(); ++it) {
            if (it->field != field) continue;
            if (text.empty()) {
                t->formulas.erase(it);
                f.type &= static_cast<uint8_t>(~kFieldFormulaBit);
            } else {
                it->text = text;
            }
            return 0;
        }
        // Reached when the field had no node yet. The type bit and the list entry are set
        // together, as they are removed together above.
        if (!text.empty()) {
            FormulaNode node;
            node.field = field;
            node.text = text;
            t->formulas.push_back(std::move(node));
            f.type |= kFieldFormulaBit;
        }
        return 0;
    });
}

// ---- Appending ------------------------------------------------------------------------------

RYN_EXPORT int16_t RynTableAppendLinked(TableHdl table, TableHdl master) {
    return Guarded<int16_t>(-25, [&]() -> int16_t {
        TableCursor* c = CursorOf(table);
        if (c == nullptr || CursorOf(master) == nullptr || CursorRelation(*c) == nullptr ||
            CursorRelation(*CursorOf(master)) == nullptr) {
            return kBadTable;
        }
        return appendLinked(table, master);
    });
}

RYN_EXPORT int16_t RynTableAppend(TableHdl table) {
    return Guarded<int16_t>(-25, [&]() -> int16_t {
        TableCursor* c = CursorOf(table);
        if (c == nullptr || CursorRelation(*c) == nullptr) return kBadTable;
        // A cursor with a living master gets its link fields filled from it; a master whose cursor
        // no longer exists is passed over and a plain blank record follows.
        if (c->master != 0 && CursorOf(c->master) != nullptr) return appendLinked(table, c->master);
        c->recNoBeforeAppend = c->recNo;
        LoadCursorIntoRelation(table);
        ClearRecordBuffer(c->relation);
        // Record number 0 marks the record as not stored yet. The auto number is drawn before the
        // formula fields are computed, so that they can use it.
        CursorRelation(*c)->currentRecord = 0;
        c->autoNumberError = AssignAutoNumber(c->relation);
        RecomputeFormulaFields(c->relation, false);
        SaveRelationIntoCursor(table);
        ++c->appendDepth;
        return 0;
    });
}

RYN_EXPORT int16_t RynTableAppendDuplicate(TableHdl table) {
    return Guarded<int16_t>(-25, [&]() -> int16_t {
        TableCursor* c = CursorOf(table);
        TableDesc* t = c != nullptr ? CursorRelation(*c) : nullptr;
        if (t == nullptr) return kBadTable;
        // Without a current record there is nothing to duplicate.
        if (c->recNo == 0) return -11;
        LoadCursorIntoRelation(table);
        // The copies of the notes and pictures first: one that cannot be made (a memo or
        // blob file cut or full) fails the duplicate, which would otherwise be written
        // without it.  The copies already made are given back.
        struct Copy {
            uint16_t field;
            uint8_t type;
            uint32_t ref;
        };
        std::vector<Copy> copies;
        for (uint16_t n = 1; n <= t->fields.size(); ++n) {
            const uint8_t type = t->fields[n - 1].fieldType();
            // Just memo and picture fields that occupy bytes in the record hold a reference to a
            // chain of their own.
            if ((type != kFieldM && type != kFieldP) || !t->fields[n - 1].takesBytes()) continue;
            const uint32_t ref = FieldWordOf(n, t->recordBuffer, t->fields.data());
            // No reference, or text held in memory, needs no copy in the file; the field keeps the
            // value from the original.
            if (ref == 0 || ref == kMemoInRamText) continue;
            const uint32_t copy = type == kFieldM ? CopyMemo(c->relation, c->relation, ref)
                                                  : CopyBlob(c->relation, c->relation, ref);
            // A result of 0 is a failure when the status says so. With status 0 it is an ordinary
            // result and goes into the list as a reference of 0, which the clean-up skips because
            // it has no chain to free.
            if (copy == 0 && (type == kFieldM ? MemoStatus : BlobStatus) != 0) {
                for (const Copy& made : copies) {
                    if (made.ref == 0) continue;
                    if (made.type == kFieldM) {
                        FreeMemoChain(c->relation, made.ref);
                    } else {
                        FreeBlobChain(c->relation, made.ref);
                    }
                }
                return -25;
            }
            copies.push_back({n, type, copy});
        }
        // Reached once all copies exist, so a failure above leaves the cursor's position and
        // append depth untouched.
        c->recNoBeforeAppend = c->recNo;
        t->currentRecord = 0;
        c->autoNumberError = AssignAutoNumber(c->relation);
        // The new record now names its own chains. Otherwise it would share those of the original,
        // and RynTableAppendCancel would free them along with the duplicate.
        for (const Copy& made : copies) SetFieldWord(made.field, t->recordBuffer, t->fields.data(), made.ref);
        RecomputeFormulaFields(c->relation, false);
        SaveRelationIntoCursor(table);
        ++c->appendDepth;
        return 0;
    });
}

RYN_EXPORT int16_t RynTableAppendWithIDInfo(TableHdl table, const char* idInfo) {
    return Guarded<int16_t>(-25, [&]() -> int16_t {
        TableCursor* c = CursorOf(table);
        TableDesc* t = c != nullptr ? CursorRelation(*c) : nullptr;
        if (t == nullptr) return kBadTable;
        const std::string text = TextIn(idInfo);
        c->recNoBeforeAppend = c->recNo;
        LoadCursorIntoRelation(table);
        ClearRecordBuffer(c->relation);
        // Turns the text into a key of the identifying index, or of index 1 if none is set, and
        // spreads that key over the record's fields. This precedes the auto number, which is drawn
        // for a record that already carries these fields. Without an auto number field the text is
        // ignored.
        if (t->autoNumberField != 0) {
            const uint8_t id = t->idIndex != 0 ? t->idIndex : 1;
            MakeSearchKey(c->relation, id, text, t->keyBuffer, 0);
            t->currentIndex = id;
            KeyToRecord(c->relation, t->keyBuffer, t->recordBuffer);
        }
        t->currentRecord = 0;
        c->autoNumberError = AssignAutoNumber(c->relation);
        RecomputeFormulaFields(c->relation, false);
        SaveRelationIntoCursor(table);
        ++c->appendDepth;
        return 0;
    });
}

RYN_EXPORT int16_t RynTableAppendCancel(TableHdl table) {
    return Guarded<int16_t>(-25, [&]() -> int16_t {
        TableCursor* c = CursorOf(table);
        TableDesc* t = c != nullptr ? CursorRelation(*c) : nullptr;
        if (t == nullptr) return kBadTable;
        // Without an open append the call changes nothing and still answers 0.
        if (c->appendDepth == 0) return 0;
        --c->appendDepth;
        withdrawWriter(*c);
        LoadCursorIntoRelation(table);
        // A number is handed back if one was drawn without error; after a failed assignment there
        // is none to return.
        if (c->autoNumberError == 0) GiveBackAutoNumber(c->relation);
        c->autoNumberError = 0;
        // Must come before the old record is read back, because the cursor's buffer holds the
        // references to these chains and is overwritten by the save below.
        FreeChainsNotIn(c->relation, c->record.data(), nullptr);  // all the new record's
        t->currentRecord = static_cast<int32_t>(c->recNoBeforeAppend);
        ReadRecord(c->relation, c->recNoBeforeAppend);
        SaveRelationIntoCursor(table);
        return 0;
    });
}

RYN_EXPORT int16_t RynTableAppendConfirm(TableHdl table) {
    return Guarded<int16_t>(-25, [&]() -> int16_t {
        TableCursor* c = CursorOf(table);
        TableDesc* t = c != nullptr ? CursorRelation(*c) : nullptr;
        if (t == nullptr) return kBadTable;
        // Answers of this call: -38 no append is open, -33 the record was empty and has been
        // cancelled, -26 a duplicate key, -25 any other failure, 0 written or set aside.
        if (c->appendDepth == 0) return -38;
        if (RecordIsEmpty(c->relation, c->record.data())) {
            RynTableAppendCancel(table);
            return -33;
        }
        // A record without an auto number of its own, or with one that may be drawn again,
        // is not written, nor set aside to be.
        if (c->autoNumberError != 0 || AutoNumberUnsaved(c->relation, c->record.data())) {
            SetEngineError(c->autoNumberError != 0 ? c->autoNumberError : uint16_t{kErrWrite},
                           TableFullName(*t));
            return -25;
        }
        c->savedRecord = c->record;
        // If the relation cannot be locked, the record is queued and the cursor returns to the
        // record it had before the append. The caller gets 0 as for a written record.
        // FlushPendingAppends, called by a later confirm or by deleteTable, does the writing, so
        // the outcome may show up there.
        if (!NetTryLockExclusive(c->relation)) {
            c->pendingAppends.push_back(c->record);
            ReadRecordInto(c->relation, c->recNoBeforeAppend, c->record.data(), c->key, c->indexNo,
                           c->accessPath);
            c->recNo = c->recNoBeforeAppend;
            --c->appendDepth;
            return 0;
        }
        withdrawWriter(*c);
        // Records set aside earlier are written before this one, which keeps the order of entry.
        // It precedes the load below, so that the relation holds the new record when AppendRecord
        // runs.
        FlushPendingAppends(table);
        LoadCursorIntoRelation(table);
        // Remembers the error count so that the general code is set just when the write has not
        // reported an error itself.
        const uint32_t errors = EngineErrorCount;
        const uint16_t result = AppendRecord(c->relation, true, table);
        if (result != 0) SetEngineErrorUnlessSince(errors, result, TableFullName(*t));
        SaveRelationIntoCursor(table);
        int16_t answer = 0;
        if (result == 0) {
            // The depth drops on success alone. After a failure the append stays open, and the
            // caller can correct the record and confirm again, or cancel.
            --c->appendDepth;
            // On the mark path the new record joins the path; otherwise the cursor would stand on
            // a record outside it.
            if (c->accessPath == kPathMarks) MarkListAdd(c->pathMarks, c->recNo);
        } else {
            answer = result == kErrDuplicate ? -26 : -25;
        }
        NetUnlockExclusive(c->relation);
        return answer;
    });
}

// ---- Editing --------------------------------------------------------------------------------

RYN_EXPORT int16_t RynTableEdit(TableHdl table) {
    return Guarded<int16_t>(-1, [&]() -> int16_t {
        TableCursor* c = CursorOf(table);
        TableDesc* t = c != nullptr ? CursorRelation(*c) : nullptr;
        if (t == nullptr) return kBadTable;
        // The lock call is given the relation alone and takes the record from currentRecord, so
        // the number must be set first.
        t->currentRecord = static_cast<int32_t>(c->recNo);
        // A nested edit already holds the lock and skips both tests. Otherwise the record must not
        // be in edit in another cursor here, and the network lock must succeed; a nonzero answer
        // of NetLockRecord means it did not.
        if (c->recordLocked == 0 &&
            (RecordEditedByOtherCursor(table, c->relation) || NetLockRecord(c->relation))) {
            SetEngineError(kErrRecordEdited, TableFullName(*t));
            return -1;
        }
        c->recordLocked = 1;
        // A nested edit keeps the image of the outermost one: the update needs the record
        // as it is stored to replace its index keys.
        if (c->editDepth == 0) c->savedRecord = c->record;
        // Each successful edit needs its own confirm or cancel; the record lock goes when the
        // depth is back at 0.
        ++c->editDepth;
        return 0;
    });
}

RYN_EXPORT int16_t RynTableEditCancel(TableHdl table) {
    return Guarded<int16_t>(-1, [&]() -> int16_t {
        TableCursor* c = CursorOf(table);
        TableDesc* t = c != nullptr ? CursorRelation(*c) : nullptr;
        if (t == nullptr) return kBadTable;
        if (c->editDepth == 0) return 0;
        withdrawWriter(*c);
        // Memos and blobs written during the edit go; the record keeps its own, and so does
        // the record as stored (a formula may have written it during the edit).
        const std::vector<uint8_t> stored = StoredRecordImage(c->relation, c->recNo);
        FreeChainsNotIn(c->relation, c->record.data(), c->savedRecord.data(),
                        stored.empty() ? nullptr : stored.data());
        // Comes after the chains are freed, because finding them needs the edited record. Since
        // savedRecord is the image of the outermost edit, cancelling a nested edit also undoes the
        // changes made in the outer one.
        c->record = c->savedRecord;
        // The record lock and the lock from RynTableStartCommit are kept until the outermost edit
        // ends.
        if (--c->editDepth == 0) {
            unlockRecord(*c);
            if (c->protectedChange != 0) {
                NetUnlockExclusive(c->relation);
                c->protectedChange = 0;
            }
        }
        return 0;
    });
}

RYN_EXPORT int16_t RynTableEditConfirm(TableHdl table) {
    return Guarded<int16_t>(-25, [&]() -> int16_t {
        TableCursor* c = CursorOf(table);
        TableDesc* t = c != nullptr ? CursorRelation(*c) : nullptr;
        if (t == nullptr) return kBadTable;
        if (c->editDepth == 0) return -38;
        // Compares the bytes with the image taken by the outermost RynTableEdit, so a value
        // changed and changed back counts as unchanged and is not written.
        const bool changed = !SameBytes(c->record.data(), c->savedRecord.data(), c->recSize);
        if (changed && c->recNo != 0 && (t->accessRights & kRightEdit) != 0) {
            // After RynTableStartCommit the exclusive lock is already held and is not asked for
            // again. If it cannot be had, the cursor announces itself as a writer and answers -31
            // with the edit still open, so the same call can be repeated.
            if (c->protectedChange == 0 && !NetTryLockExclusive(c->relation)) {
                announceWriter(*c);
                return -31;
            }
            withdrawWriter(*c);
            LoadCursorIntoRelation(table);
            // The write gives back the memos and blobs that the stored record named and the
            // edited one no longer does.
            bool keyChanged = false;
            // Taken before the update, as in RynTableAppendConfirm, so that an error the write
            // reports itself is not replaced by the general one.
            const uint32_t errors = EngineErrorCount;
            const uint16_t result =
                UpdateRecord(c->relation, c->savedRecord.data(), keyChanged, table, false, true, true);
            if (result != 0) SetEngineErrorUnlessSince(errors, result, TableFullName(*t));
            SaveRelationIntoCursor(table);
            // Releases the lock whether it was taken here or by RynTableStartCommit, hence the
            // flag is cleared with it.
            NetUnlockExclusive(c->relation);
            c->protectedChange = 0;
            // The depth is left as it is, so the edit remains open and can be confirmed again or
            // cancelled.
            if (result != 0) return result == kErrDuplicate ? -26 : -25;
            // The record lock stays until the edit ends, also after a failed write.
            c->savedRecord = c->record;
            if (--c->editDepth == 0) unlockRecord(*c);
            return 0;
        }
        // Nothing is written on this way, but a lock taken ahead by RynTableStartCommit still has
        // to be returned.
        if (c->protectedChange != 0) {
            NetUnlockExclusive(c->relation);
            c->protectedChange = 0;
        }
        // Without the right to edit, the changes are discarded: chains that just the edited record
        // names are freed first, then the saved image returns.
        if ((t->accessRights & kRightEdit) == 0) {
            FreeChainsNotIn(c->relation, c->record.data(), c->savedRecord.data());
            c->record = c->savedRecord;
        }
        if (--c->editDepth == 0) unlockRecord(*c);
        // The edit level is closed although the answer is negative; -38 says here that nothing was
        // written.
        return -38;
    });
}

// Takes the exclusive lock ahead of the confirm, so that RynTableEditConfirm cannot fail for want
// of it. The lock is held until that confirm, the cancel of the outermost edit or
// ReleaseCursorLocks.
RYN_EXPORT int16_t RynTableStartCommit(TableHdl table) {
    return Guarded<int16_t>(-31, [&]() -> int16_t {
        TableCursor* c = CursorOf(table);
        if (c == nullptr || CursorRelation(*c) == nullptr) return kBadTable;
        // Without an open edit the answer is 0 and no lock is taken; a second call during the same
        // protected change does not lock twice.
        if (c->editDepth == 0 || c->protectedChange != 0) return 0;
        if (!NetTryLockExclusive(c->relation)) {
            announceWriter(*c);
            return -31;
        }
        c->protectedChange = 1;
        return 0;
    });
}

// ---- Deleting -------------------------------------------------------------------------------

RYN_EXPORT int16_t RynTableDeleteRecord(TableHdl table) {
    return Guarded<int16_t>(-5, [&]() -> int16_t {
        TableCursor* c = CursorOf(table);
        TableDesc* t = c != nullptr ? CursorRelation(*c) : nullptr;
        if (t == nullptr) return kBadTable;
        if (!NetTryLockExclusive(c->relation)) return -31;
        const uint32_t rec = c->recNo;
        // The count from before the deletion; the renumbering below needs it together with the
        // deleted number.
        const uint32_t count = RelationRecordCount(c->relation);
        LoadCursorIntoRelation(table);
        int16_t answer = -5;
        // A record in edit in another cursor is left alone and reported as -31, the same answer as
        // for a relation that cannot be locked. Each branch saves the relation's state back to the
        // cursor, to match the load above.
        if (RecordEditedByOtherCursor(table, c->relation)) {
            SaveRelationIntoCursor(table);
            answer = -31;
        } else if (rec >= 1 && rec <= count && t->recordCount >= 0) {
            const uint16_t result = DeleteRecord(c->relation, true, false, table);
            SaveRelationIntoCursor(table);
            if (result == 0) {
                // The mark of the deleted record goes first, so that the renumbering deals with
                // the remaining marks. Note that the two renumbering calls take the count and the
                // record number in opposite order.
                TableMarkRemove(c->relation, rec);
                TableMarkRenumber(c->relation, count, rec);
                RenumberCursorsAfterDelete(c->relation, rec, count);
                NotifyCursorsOfChange(c->relation, table);
                // DeleteStatus, not a fixed 0, is the answer after a successful deletion.
                answer = DeleteStatus;
            }
        } else {
            SaveRelationIntoCursor(table);
        }
        NetUnlockExclusive(c->relation);
        return answer;
    });
}

RYN_EXPORT int16_t RynTableDeleteMarkedRecs(TableHdl table, RynProgressProc progress,
                                            uint8_t withTransaction) {
    return Guarded<int16_t>(-5, [&]() -> int16_t {
        HostProgress host(progress);
        progress = host.hostProc();
        TableCursor* c = CursorOf(table);
        TableDesc* t = c != nullptr ? CursorRelation(*c) : nullptr;
        if (t == nullptr) return kBadTable;
        if (t->recordCount < 0) return -19;
        const uint8_t rltn = c->relation;
        if (!NetTryLockExclusive(rltn)) return -31;
        const uint32_t errors = EngineErrorCount;
        bool inTransaction = false;
        // If the log cannot be started, the deletion goes on without a transaction and
        // inTransaction stays false, so nothing is rolled back or ended later.
        if (withTransaction != 0) inTransaction = BeginTransLog(rltn) == 0;
        // Set for the length of the run; meanwhile RynTableIsDirty answers 0 and leaves the flags
        // of the cursors for later.
        BulkFlag = 1;
        const uint32_t total = c->marks.count();
        const uint32_t step = ProgressStep(total);
        if (progress != nullptr) progress(0, total);
        // The position is saved before the path is switched to physical, so that restoring it at
        // the end undoes the switch as well.
        SaveTablePosition(rltn);
        t->accessPath = kPathPhysical;
        uint16_t error = 0;
        bool cancelled = false;
        uint32_t i = 0;
        // Takes the first mark each time instead of walking the list, because a deletion renumbers
        // the marks that remain. The loop ends because each round removes a mark or sets an error;
        // for a deleted record this relies on TableMarkRemove.
        while (c->marks.count() > 0 && error == 0) {
            ++i;
            // The host is asked at every step-th record: with a step of 10, at records 10, 20 and
            // so on. An answer of 1 stops the run before that record is deleted.
            if (i % step == 0 && progress != nullptr && progress(i, total) == 1) {
                cancelled = true;
                break;
            }
            const uint32_t rec = c->marks.numbers.front();
            // Read anew in each round, since each deletion changes the count.
            const uint32_t count = RelationRecordCount(rltn);
            // A mark that names no existing record is dropped without an error, and the run goes
            // on.
            if (rec == 0 || rec > count) {
                MarkListRemove(c->marks, rec);
                continue;
            }
            t->currentRecord = static_cast<int32_t>(rec);
            error = DeleteRecord(rltn, false, false, -1);
            if (error == 0) {
                TableMarkRemove(rltn, rec);
                TableMarkRenumber(rltn, count, rec);
                RenumberCursorsAfterDelete(rltn, rec, count);
            }
        }
        // The clean-up from here on runs after success, error and cancellation alike. The table is
        // flushed once for the whole run.
        FlushTable(rltn, true);
        RereadMovedCursors();
        NotifyCursorsOfChange(rltn, 0);
        RestoreTablePosition(rltn);
        BulkFlag = 0;
        // Sent again after BulkFlag is cleared and the position restored, this time with the
        // cursor's own handle instead of 0.
        NotifyCursorsOfChange(rltn, table);
        if (inTransaction) {
            // A run that the host cancelled or that failed is taken back as a whole.
            if (cancelled || error != 0) RollbackTransLog(rltn);
            EndTransLog(rltn);
        }
        NetUnlockExclusive(rltn);
        if (error != 0) SetEngineErrorUnlessSince(errors, error, TableFullName(*t));
        // The error code is negated, so a run cancelled by the host without an error answers 0.
        return static_cast<int16_t>(-static_cast<int16_t>(error));
    });
}
