// Exports that move a table cursor along its access path, choose the access path, count
// records and run report passes with their relation sets.

#include "engine/formula/mark_lists.h"
#include "engine/interface/export_support.h"
#include "engine/interface/relation_layer.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/field_lookup.h"
#include "engine/storage/index_files.h"
#include "engine/storage/index_keys.h"
#include "engine/storage/linked_tables.h"
#include "engine/storage/netware.h"
#include "engine/storage/uppercas.h"

using namespace vortelle;

namespace {

// Rereads the record at the cursor's position and turns the outcome into the answer that the
// moving exports share: kNoRecord when the reread fails, 1 when it succeeds and MissingLinkSet is
// empty, 0 when the record was read but MissingLinkSet names something. The set is looked at after
// the reread, so it speaks of the record just read.
int32_t readResult(int table) {
    if (RereadCursorRecord(table) != 0) return kNoRecord;
    return MissingLinkSet == 0 ? 1 : 0;
}

// Shared by RynTableFirst and RynTableLast. The new record number is stored once CursorEnd has
// reported status 0, so a failing path leaves recNo where it was.
int32_t toEnd(TableHdl table, bool first) {
    TableCursor* c = CursorOf(table);
    if (c == nullptr || CursorRelation(*c) == nullptr) return kBadTable;
    uint16_t status = 0;
    const uint32_t n = CursorEnd(table, first, status);
    if (status != 0) return kPathError;
    c->recNo = n;
    return readResult(table);
}

// Brings c.key in line with c.record and c.recNo after a jump that did not walk the index. It does
// nothing on the physical and mark paths or when the index is not ready, so call it after the
// record buffer has been filled.
void rebuildKey(TableCursor& c) {
    if (c.accessPath != kPathIndex || !IndexReady(c.relation, c.indexNo, false)) return;
    BuildKey(c.relation, c.indexNo, c.record.data(), c.key, c.recNo, nullptr);
}

const char* const kPhysicalName = "Nummer";
const char* const kMarksName = "Markierung";

}  // namespace

RYN_EXPORT int32_t RynTableFirst(TableHdl table) {
    return Guarded<int32_t>(kPathError, [&] { return toEnd(table, true); });
}

RYN_EXPORT int32_t RynTableLast(TableHdl table) {
    return Guarded<int32_t>(kPathError, [&] { return toEnd(table, false); });
}

RYN_EXPORT int32_t RynTableMoveBy(TableHdl table, int32_t n) {
    return Guarded<int32_t>(kPathError, [&]() -> int32_t {
        TableCursor* c = CursorOf(table);
        if (c == nullptr || CursorRelation(*c) == nullptr) return kBadTable;
        // Kept in a local so that the unlock at the end names exactly the relations locked here,
        // even if the cursor's sets change in between.
        const uint32_t locks = c->readAlongSet | c->formulaRelations;
        NetLockSharedSet(locks);
        int32_t result = 0;
        if (n == 0) {
            result = readResult(table);
        } else {
            // A cursor flagged as moved is reread before the first step and the flag cleared, so
            // that the steps start from a fresh record.
            if (c->moved != 0) {
                RereadCursorRecord(table);
                c->moved = 0;
            }
            uint16_t status = 0;
            // Widened before the sign is turned, because the smallest int32_t has no positive
            // counterpart: -2147483648 becomes 2147483648 steps instead of overflowing.
            const int64_t steps = n < 0 ? -static_cast<int64_t>(n) : n;
            // Stops at the first step that reports a status and keeps the last record reached.
            // With n = 5 and a fourth step that fails, the cursor stays on the third record and
            // the answer is kNoRecord.
            for (int64_t i = 0; i < steps && status == 0; ++i) {
                const uint32_t next = CursorStep(table, n > 0, status);
                if (status == 0) c->recNo = next;
            }
            // The reread runs even when the steps ended early, since recNo may have changed before
            // that. A failed read takes precedence over the status of the steps.
            if (RereadCursorRecord(table) != 0) {
                result = kPathError;
            } else if (status != 0) {
                result = kNoRecord;
            } else {
                result = MissingLinkSet == 0 ? 1 : 0;
            }
        }
        NetUnlockSharedSet(locks);
        return result;
    });
}

// Walks the access path one record at a time until it meets a record in c->marks. A direction of 1
// or more goes forward, 0 and negative values go backward. No marks at all ends the call before
// any lock is taken.
RYN_EXPORT int32_t RynTableGotoMark(TableHdl table, int32_t direction) {
    return Guarded<int32_t>(kPathError, [&]() -> int32_t {
        TableCursor* c = CursorOf(table);
        if (c == nullptr || CursorRelation(*c) == nullptr) return kBadTable;
        if (c->marks.count() == 0) return kNoRecord;
        NetLockSharedSet(c->readAlongSet);
        // Number and key are saved together because the walk may change both; if no marked record
        // is found, both are put back.
        const uint32_t start = c->recNo;
        const KeyBuffer startKey = c->key;
        uint16_t status = 0;
        // Steps before testing, so a cursor that already stands on a marked record goes on to
        // another one.
        do {
            const uint32_t next = CursorStep(table, direction >= 1, status);
            if (status == 0) c->recNo = next;
        } while (status == 0 && !MarkListContains(c->marks, c->recNo));
        int32_t result = kNoRecord;
        if (status != 0) {
            c->recNo = start;
            c->key = startKey;
        } else {
            result = readResult(table);
        }
        NetUnlockSharedSet(c->readAlongSet);
        return result;
    });
}

RYN_EXPORT int32_t RynTableSetRecNo(TableHdl table, int32_t recNo) {
    return Guarded<int32_t>(kNoRecord, [&]() -> int32_t {
        TableCursor* c = CursorOf(table);
        TableDesc* t = c != nullptr ? CursorRelation(*c) : nullptr;
        if (t == nullptr) return kBadTable;
        // A number past the end is pulled back to the last record, and the answer is the number
        // reached: 500 in a table of 120 records answers 120. An empty table turns any positive
        // number into 0, which the next line refuses. A negative recordCount skips this limit.
        if (t->recordCount >= 0 && recNo > t->recordCount) recNo = t->recordCount;
        if (recNo <= 0) return kNoRecord;
        // On the mark path a record outside pathMarks is not a valid position, even if it exists
        // in the table.
        if (c->accessPath == kPathMarks && !MarkListContains(c->pathMarks, static_cast<uint32_t>(recNo)))
            return kNoRecord;
        NetLockShared(c->relation);
        const uint32_t before = c->recNo;
        c->recNo = static_cast<uint32_t>(recNo);
        int32_t result = recNo;
        if (RereadCursorRecord(table) != 0) {
            c->recNo = before;
            result = kNoRecord;
        } else {
            // The jump bypassed the index, so the key still belongs to the old record until it is
            // built again from the one just read.
            rebuildKey(*c);
        }
        NetUnlockShared(c->relation);
        return result;
    });
}

RYN_EXPORT int32_t RynTableGetRecNo(TableHdl table) {
    TableCursor* c = CursorOf(table);
    TableDesc* t = c != nullptr ? CursorRelation(*c) : nullptr;
    if (t == nullptr) return kBadTable;
    // An empty table answers 0 whatever number the cursor still holds.
    return t->recordCount == 0 ? 0 : static_cast<int32_t>(c->recNo);
}

RYN_EXPORT int16_t RynTableSetAccess(TableHdl table, const char* name, uint8_t moveMarks) {
    return Guarded<int16_t>(-15, [&]() -> int16_t {
        TableCursor* c = CursorOf(table);
        TableDesc* t = c != nullptr ? CursorRelation(*c) : nullptr;
        if (t == nullptr) return kBadTable;
        // A relation with a negative recordCount has one fixed path, index 1; the name is not
        // looked at. RynTableCreate sets up such cursors the same way.
        if (t->recordCount < 0) {
            c->accessPath = kPathIndex;
            c->indexNo = 1;
            return 0;
        }
        const std::string text = TextIn(name);
        int path = -1;
        uint8_t index = 0;
        if (CollateCompare(text, kPhysicalName) == 0) {
            path = kPathPhysical;
        } else if (CollateCompare(text, kMarksName) == 0) {
            path = kPathMarks;
        } else {
            // The search runs on after a match, so with equal names the highest index number wins.
            for (uint8_t i = FirstIndexNumber(*t); i <= t->indexCount && i < kMaxIndexes; ++i) {
                if (t->indexes[i] && CollateCompare(text, t->indexes[i]->fileName) == 0) {
                    path = kPathIndex;
                    index = i;
                }
            }
        }
        // Nothing in the cursor has been changed yet, so an unknown name leaves the old path in
        // force.
        if (path < 0) return -15;
        if (path == kPathMarks) {
            if (moveMarks == 0) return -15;
            // The marks become the path and the marks list starts afresh; it is initialised again
            // because a moved-from list has no defined content. With no marks set, the pathMarks
            // already there serve as the path.
            if (c->marks.count() != 0) {
                c->pathMarks = std::move(c->marks);
                MarkListInit(c->marks);
                c->marks.clear();
            }
            c->accessPath = kPathMarks;
            // A current record outside the new path cannot stay the position, so the cursor goes
            // to the first record of the path, or to 0 if there is none to go to.
            if (!MarkListContains(c->pathMarks, c->recNo)) {
                uint16_t status = 0;
                const uint32_t first = CursorEnd(table, true, status);
                if (status == 0) {
                    c->recNo = first;
                    RereadCursorRecord(table);
                } else {
                    c->recNo = 0;
                }
            }
            return 0;
        }
        // The way back from the mark path: the path's list returns to marks, replacing what was
        // there, and pathMarks is emptied.
        if (moveMarks != 0 && c->accessPath == kPathMarks) {
            c->marks = std::move(c->pathMarks);
            c->pathMarks.clear();
        }
        // Path and index must be set before CursorEnd below, which finds the first record along
        // them.
        c->accessPath = static_cast<uint8_t>(path);
        c->indexNo = index;
        if (c->recNo == 0) {
            uint16_t status = 0;
            const uint32_t first = CursorEnd(table, true, status);
            if (status == 0) c->recNo = first;
        }
        if (c->recNo != 0) RereadCursorRecord(table);
        // Comes after the reread because the key is built from the record buffer.
        rebuildKey(*c);
        return 0;
    });
}

RYN_EXPORT int16_t RynTableGetAccess(TableHdl table, char* buffer, int16_t size) {
    return Guarded<int16_t>(kBadTable, [&]() -> int16_t {
        TableCursor* c = CursorOf(table);
        TableDesc* t = c != nullptr ? CursorRelation(*c) : nullptr;
        if (t == nullptr) return kBadTable;
        // The physical name is also the answer for an index path whose slot holds no index.
        std::string name = kPhysicalName;
        if (c->accessPath == kPathMarks) name = kMarksName;
        if (c->accessPath == kPathIndex && c->indexNo < kMaxIndexes && t->indexes[c->indexNo])
            name = t->indexes[c->indexNo]->fileName.substr(0, 12);
        TextOut(buffer, size, name);
        return 0;
    });
}

RYN_EXPORT int16_t RynTableGetAccessIndex(TableHdl table) {
    const TableCursor* c = CursorOf(table);
    if (c == nullptr) return kBadTable;
    // The negative answers stand for the paths without an index: -1 physical, -2 marks. kBadTable
    // reports an invalid handle.
    if (c->accessPath == kPathPhysical) return -1;
    if (c->accessPath == kPathMarks) return -2;
    return c->indexNo;
}

RYN_EXPORT int16_t RynTableSortMarkedRecs(TableHdl table, const char* description) {
    return Guarded<int16_t>(kErrOutOfMemory, [&]() -> int16_t {
        TableCursor* c = CursorOf(table);
        if (c == nullptr || CursorRelation(*c) == nullptr) return kBadTable;
        return SortMarks(c->relation, TextIn(description), c->marks);
    });
}

RYN_EXPORT int32_t RynTableRecordCount(TableHdl table) {
    const TableCursor* c = CursorOf(table);
    const TableDesc* t = c != nullptr ? CursorRelation(*c) : nullptr;
    if (t == nullptr) return kBadTable;
    // On the mark path the count is that of the path, not of the table. Otherwise a negative
    // recordCount is reported as 1.
    if (c->accessPath == kPathMarks) return static_cast<int32_t>(c->pathMarks.count());
    return t->recordCount < 0 ? 1 : t->recordCount;
}

RYN_EXPORT int16_t RynTableGetNumFields(TableHdl table) {
    const TableCursor* c = CursorOf(table);
    const TableDesc* t = c != nullptr ? CursorRelation(*c) : nullptr;
    if (t == nullptr) return kBadTable;
    return static_cast<int16_t>(DataFieldCountUpTo(c->relation, static_cast<uint16_t>(t->fields.size())));
}

RYN_EXPORT int16_t RynTableGetRltnHdl(TableHdl table) {
    const TableCursor* c = CursorOf(table);
    return c == nullptr ? int16_t{kBadTable} : c->relation;
}

RYN_EXPORT int16_t RynTableSetRelationSet(TableHdl table, uint32_t set) {
    TableCursor* c = CursorOf(table);
    if (c == nullptr) return kBadTable;
    c->readAlongSet = set;
    return 0;
}

RYN_EXPORT int16_t RynTableStartReport(TableHdl table, uint32_t set) {
    return Guarded<int16_t>(kBadTable, [&]() -> int16_t {
        TableCursor* c = CursorOf(table);
        if (c == nullptr || CursorRelation(*c) == nullptr) return kBadTable;
        if (c->reportOpen != 0) return 0;  // passes do not nest
        // Saves the positions of other relations before the pass moves them; RynTableEndReport
        // pops them, so the two calls must pair up.
        PushOtherPositions(c->relation);
        c->reportOpen = 1;
        c->savedReadAlongSet = c->readAlongSet;
        c->savedFormulaRelations = c->formulaRelations;
        c->readAlongSet = set;
        // Starts empty so that the pass collects just the relations of formulas set during it;
        // RynTableSetFormula adds to this set.
        c->formulaRelations = 0;
        LoadCursorIntoRelation(table);
        ReadSetRecord(c->relation, set, true);
        SaveRelationIntoCursor(table);
        return 0;
    });
}

RYN_EXPORT int16_t RynTableEndReport(TableHdl table) {
    return Guarded<int16_t>(kBadTable, [&]() -> int16_t {
        TableCursor* c = CursorOf(table);
        if (c == nullptr || CursorRelation(*c) == nullptr) return kBadTable;
        if (c->reportOpen == 0) return 0;
        // Puts back both sets as they were before the pass, so relations gathered by its formulas
        // drop out. Without an open pass the call returns earlier and pops nothing.
        c->formulaRelations = c->savedFormulaRelations;
        c->readAlongSet = c->savedReadAlongSet;
        c->savedFormulaRelations = c->savedReadAlongSet = 0;
        PopOtherPositions(c->relation);
        c->reportOpen = 0;
        return 0;
    });
}

RYN_EXPORT int16_t RynTableReadNextLinked(TableHdl table, uint16_t position) {
    return Guarded<int16_t>(0, [&]() -> int16_t {
        const TableCursor* c = CursorOf(table);
        if (c == nullptr || CursorRelation(*c) == nullptr) return 0;
        // Position 0 asks for the relation's own position. An invalid table, a failure and the end
        // of the linked records all answer 0.
        if (position == 0) position = SetPosition(c->relation);
        return ReadNextLinked(position) ? 1 : 0;
    });
}
