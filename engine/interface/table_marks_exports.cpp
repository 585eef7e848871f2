// Exports that work on the record lists of a table cursor: search by condition or index
// key, marks, lookups, tables of related and linked records, relation entries, and saving
// all relation positions.

#include <algorithm>
#include <cstring>

#include "engine/formula/evaluator.h"
#include "engine/formula/mark_lists.h"
#include "engine/formula/selections.h"
#include "engine/formula/tokenizer.h"
#include "engine/interface/export_support.h"
#include "engine/interface/host_progress.h"
#include "engine/interface/relation_layer.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/field_lookup.h"
#include "engine/storage/field_values.h"
#include "engine/storage/index_files.h"
#include "engine/storage/index_keys.h"
#include "engine/storage/linked_tables.h"
#include "engine/storage/netware.h"
#include "engine/storage/record_writing.h"
#include "engine/storage/records.h"
#include "engine/storage/state_stack.h"
#include "engine/storage/table_file.h"
#include "engine/storage/uppercas.h"

using namespace vortelle;

RYN_EXPORT int32_t RynTableSetRecNo(TableHdl table, int32_t recNo);
RYN_EXPORT int32_t RynTableMoveBy(TableHdl table, int32_t n);
RYN_EXPORT int32_t RynTableFirst(TableHdl table);
RYN_EXPORT TableHdl RynTableCreate(uint8_t rltn);
RYN_EXPORT int16_t RynRltnGetName(uint8_t rltn, char* buffer, int16_t size, uint8_t withExtension);

namespace {

// Number of RynTableStartProtected calls not yet ended. It is shared by all tables, as is the
// state stack whose frames it counts.
uint16_t protectedDepth = 0;

// Gives the mask of one relation, so bit(3) is 8. The number must stay below 32, where the shift
// stops being defined.
uint32_t bit(uint8_t n) {
    return uint32_t{1} << n;
}

// Compiles a condition against the relation: false on a scan or analysis error.
bool compileCondition(uint8_t rltn, const char* condition, TokenString& tokens, uint32_t& mask) {
    // Scan and analysis both work in the context of CurrentTable, so it is switched for the two
    // calls and put back whatever the error. The analysis is skipped after a failed scan. Callers
    // keep the mask as the set of relations to read and lock.
    const uint8_t before = CurrentTable;
    CurrentTable = rltn;
    tokens = TextIn(condition);
    mask = 0;
    uint16_t error = Tokenize(tokens, mask);
    if (error == 0) error = AnalyzeSelection(tokens, kSelectionAnalysis);
    CurrentTable = before;
    return error == 0;
}

// Whether the relation's current record (with some combination of its linked records)
// fulfils the condition.
bool currentRecordMatches(uint8_t rltn, uint32_t relations, TokenString& tokens) {
    // A record that cannot be read counts as no match, so the scans go on with the next one and do
    // not fail.
    if (ReadSetRecord(rltn, relations, true) != 0) return false;
    const uint8_t before = CurrentTable;
    CurrentTable = rltn;
    uint16_t error = 0, position = 0;
    bool match = EvalSelection(tokens, kModeEvaluate, error, position);
    // Tries one combination of linked records after another until one matches, the evaluation
    // fails or none is left. With an empty active set the record is judged just once.
    while (!match && error == 0 && ActiveRelationSet.count > 0 &&
           ReadNextLinked(static_cast<uint16_t>(ActiveRelationSet.count + 1))) {
        match = EvalSelection(tokens, kModeEvaluate, error, position);
    }
    CurrentTable = before;
    return match;
}

// With neither flag set, the scan reached the end of the list without a hit.
struct ScanResult {
    bool found = false;
    bool stopped = false;
};

// Does more than count: on the marks path it also brings the relation's mark list in line with the
// cursor's path, which the stepping afterwards depends on. It must therefore run before the first
// record is looked up on that path.
uint32_t scanTotal(TableCursor& c, TableDesc& t) {
    if (c.accessPath == kPathMarks) {
        MarkListCopy(c.pathMarks, t.marks);
        return c.pathMarks.count();
    }
    return RelationRecordCount(c.relation);
}

// The condition scan from the relation's current record onwards (the cursor is loaded).
ScanResult conditionScan(TableCursor& c, TokenString& tokens, RynProgressProc progress) {
    TableDesc& t = *CursorRelation(c);
    ScanResult r;
    const uint32_t total = scanTotal(c, t);
    // The step divides the counter in the loop, so it must not be 0. With a step of 10 the host is
    // called at records 10, 20 and so on.
    const uint32_t step = ProgressStep(total);
    if (progress != nullptr) progress(0, total);
    // The search functions store only the mask from the compiled condition, so the relation's own
    // bit is added here. The set is kept in a local to unlock exactly what was locked.
    const uint32_t locks = c.searchRelations | bit(c.relation);
    NetLockSharedSet(locks);
    c.searchHit = 1;
    // Without a current record there is nothing to start from, and the loop is skipped.
    uint16_t status = t.currentRecord > 0 ? 0 : 1;
    while (status == 0) {
        ++c.searchCounter;
        // Only the answer 1 stops the scan. The answer to the opening call with 0 is not looked
        // at, so the host cannot stop there.
        if (c.searchCounter % step == 0 && progress != nullptr &&
            progress(c.searchCounter, total) == 1) {
            r.stopped = true;
            break;
        }
        if (currentRecordMatches(c.relation, c.searchRelations, tokens)) {
            r.found = true;
            break;
        }
        // The step comes after the test, so a hit leaves currentRecord on the matching record. At
        // the end of the list the status ends the loop and currentRecord keeps the last record
        // visited.
        const uint32_t next = StepRecNo(c.relation, true, status);
        if (status == 0) t.currentRecord = static_cast<int32_t>(next);
    }
    NetUnlockSharedSet(locks);
    return r;
}

// Mode 1 adds, 2 toggles and 3 removes; with any other mode the caller merely counts the matches.
// skipPresence saves the lookup when the list was empty at the start, which relies on the scan not
// bringing the same record twice.
void applyMark(MarkList& marks, uint32_t n, uint16_t mode, bool skipPresence) {
    switch (mode) {
        case 1:
            if (skipPresence || !MarkListContains(marks, n)) MarkListAdd(marks, n);
            break;
        case 2:
            MarkListToggle(marks, n);
            break;
        case 3:
            MarkListRemove(marks, n);
            break;
        default:
            break;
    }
}

// Answers the first index whose file name compares equal, or -1. The result is signed so that -1
// cannot be taken for an index number, and empty slots are passed over.
int16_t indexByName(const TableDesc& t, std::string_view name) {
    for (uint8_t i = FirstIndexNumber(t); i <= t.indexCount && i < kMaxIndexes; ++i) {
        if (t.indexes[i] && CollateCompare(name, t.indexes[i]->fileName) == 0) return i;
    }
    return -1;
}

}  // namespace

// ---- Search ---------------------------------------------------------------------------------

RYN_EXPORT int32_t RynTableSearch(TableHdl table, const char* condition, RynProgressProc progress) {
    return Guarded<int32_t>(-7, [&]() -> int32_t {
        HostProgress host(progress);
        progress = host.hostProc();
        TableCursor* c = CursorOf(table);
        TableDesc* t = c != nullptr ? CursorRelation(*c) : nullptr;
        if (t == nullptr) return kBadTable;
        TokenString tokens;
        uint32_t mask = 0;
        if (!compileCondition(c->relation, condition, tokens, mask)) {
            // Drops the earlier search as well: RynTableSearchContinue then answers -19 and does
            // not go on with an old condition.
            c->searchMode = 0;
            return -7;
        }
        c->searchRelations = mask;
        c->searchCounter = 0;
        // The condition is stored before the index choice and the scan get hold of the tokens, and
        // RynTableSearchContinue works on a copy of it in turn.
        c->searchCode = tokens;
        c->hasSearchCode = true;
        const uint32_t remembered = c->recNo;
        LoadCursorIntoRelation(table);
        uint8_t savedIndex = 0, savedAccess = 0;
        // Another index is tried only if the table already runs along one. On the marks path the
        // scan has to keep to the listed records.
        const bool chose = t->accessPath == kPathIndex && t->currentIndex > 0;
        const uint8_t before = CurrentTable;
        CurrentTable = c->relation;
        if (chose) ChooseSelectionIndex(tokens, savedIndex, savedAccess);
        CurrentTable = before;
        uint16_t status = 0;
        // An empty list gives a status other than 0. The scan is then skipped and r keeps its
        // initial value, not found.
        t->currentRecord = static_cast<int32_t>(EndRecNo(c->relation, true, status));
        ScanResult r;
        if (status == 0) r = conditionScan(*c, tokens, progress);
        // Undone before the relation is saved into the cursor or loaded again, so nothing after
        // this point works with the temporary choice.
        if (chose) RestoreSelectionIndex(savedIndex, savedAccess);
        // Set without a hit too, so the search can be continued from wherever the table stands.
        c->searchMode = 2;
        if (r.found && !r.stopped) {
            SaveRelationIntoCursor(table);
            return static_cast<int32_t>(c->recNo);
        }
        // Not found, or stopped by the host: the table stays where it was.
        LoadCursorForRead(table);
        // A remembered 0 means the table had no current record, so there is no place to return to.
        if (remembered != 0) RynTableSetRecNo(table, static_cast<int32_t>(remembered));
        return 0;
    });
}

// Continues the last search from the cursor's record. After RynTableFindRec (mode 1) it goes to
// the next index entry, whatever its key; after RynTableSearch (mode 2) it resumes the condition
// scan one record further on.
RYN_EXPORT int32_t RynTableSearchContinue(TableHdl table, RynProgressProc progress) {
    return Guarded<int32_t>(kNoRecord, [&]() -> int32_t {
        HostProgress host(progress);
        progress = host.hostProc();
        TableCursor* c = CursorOf(table);
        TableDesc* t = c != nullptr ? CursorRelation(*c) : nullptr;
        if (t == nullptr) return kBadTable;
        if (c->searchMode == 1) {
            if (!IndexReady(c->relation, c->searchIndex, false)) return kNoRecord;
            LoadCursorIntoRelation(table);
            // The key is rebuilt from the cursor's record and number to find the place in the
            // index again. RynTableFindRec may answer a number without moving the table, so a host
            // has to go to that record before it continues.
            BuildKey(c->relation, c->searchIndex, c->record.data(), t->keyBuffer, c->recNo, nullptr);
            uint8_t result = IndexSeek(c->relation, c->searchIndex);
            // The seek normally lands on the record itself, and then one step is needed. With
            // entries for records 5 and 9 in this order, a continue from 5 lands on 5 and steps to
            // 9. If the seek lands on another record, that entry is already the next one.
            if (result == 0 && GetLe32(t->keyBuffer.data()) == c->recNo) result = IndexNext(c->relation, c->searchIndex);
            // The index covers the whole relation, so on the marks path entries outside the
            // cursor's list are skipped. The first four bytes of an entry are its record number.
            while (result == 0 && c->accessPath == kPathMarks &&
                   !MarkListContains(c->pathMarks, GetLe32(t->keyBuffer.data()))) {
                result = IndexNext(c->relation, c->searchIndex);
            }
            if (result != 0) {
                // The seek has moved the relation but not the cursor, so loading the cursor again
                // brings back the old place.
                LoadCursorForRead(table);
                return kNoRecord;
            }
            t->currentRecord = static_cast<int32_t>(GetLe32(t->keyBuffer.data()));
            SaveRelationIntoCursor(table);
            // Only the index was walked so far; the record of the new position still has to be
            // read.
            RereadCursorRecord(table);
            return static_cast<int32_t>(c->recNo);
        }
        // There is no search to go on with: none was made, or the last one failed to compile.
        if (c->searchMode != 2 || !c->hasSearchCode) return -19;
        const uint32_t remembered = c->recNo;
        // Without this step the scan would find the last hit again. If the move fails, the scan is
        // left out and the table returns to the remembered record.
        const int32_t moved = RynTableMoveBy(table, 1);
        if (moved >= 0) {
            // Progress starts again at 0 and counts the records visited from here, while the total
            // still stands for the whole list. A late start therefore ends well below the total.
            c->searchCounter = 0;
            LoadCursorIntoRelation(table);
            TokenString tokens = c->searchCode;
            const ScanResult r = conditionScan(*c, tokens, progress);
            if (r.found && !r.stopped) {
                SaveRelationIntoCursor(table);
                return static_cast<int32_t>(c->recNo);
            }
            LoadCursorForRead(table);
        }
        RynTableSetRecNo(table, static_cast<int32_t>(remembered));
        return kNoRecord;
    });
}

// Looks up a key text in a named index and answers the number of the record the seek lands on,
// even if its key differs; exact tells whether it matches. As exact is set to 1 beforehand and
// changed only for an entry found, it says nothing when kNoRecord comes back.
RYN_EXPORT int32_t RynTableFindRec(TableHdl table, const char* indexName, const char* keyText,
                                   uint8_t* exact) {
    return Guarded<int32_t>(kNoRecord, [&]() -> int32_t {
        uint8_t ignored = 0;
        // The caller may pass null for exact; the local then takes the value.
        uint8_t& isExact = exact != nullptr ? *exact : ignored;
        TableCursor* c = CursorOf(table);
        TableDesc* t = c != nullptr ? CursorRelation(*c) : nullptr;
        if (t == nullptr) return kBadTable;
        isExact = 1;
        const int16_t index = indexByName(*t, TextIn(indexName));
        if (index < 0) {
            c->searchMode = 0;
            return -16;
        }
        const uint8_t i = static_cast<uint8_t>(index);
        // Unlike the unknown index above, an index that is not ready leaves the earlier search
        // mode in place.
        if (!IndexReady(c->relation, i, false)) return -32;
        NetLockShared(c->relation);
        LoadCursorIntoRelation(table);
        MakeSearchKey(c->relation, i, TextIn(keyText), t->keyBuffer, 1);
        // Seeking overwrites keyBuffer with the entry found, so the wanted key is copied for the
        // comparison below.
        const KeyBuffer wanted = t->keyBuffer;
        uint8_t result = IndexSeek(c->relation, i);
        while (result == 0 && c->accessPath == kPathMarks &&
               !MarkListContains(c->pathMarks, GetLe32(t->keyBuffer.data()))) {
            result = IndexNext(c->relation, i);
        }
        int32_t answer = kNoRecord;
        if (result == 0) {
            const uint32_t n = GetLe32(t->keyBuffer.data());
            // Only with a negative recordCount is the record read and the cursor moved to it.
            // Otherwise the host gets the number and the table stays where it was.
            if (t->recordCount < 0) {
                t->currentRecord = static_cast<int32_t>(n);
                ReadRecord(c->relation, n);
                SaveRelationIntoCursor(table);
            }
            answer = static_cast<int32_t>(n);
            isExact = KeysMatch(wanted.data(), t->keyBuffer.data(), IndexKeyDef(*t->indexes[i])) ? 1 : 0;
        }
        // Brings the relation back in step with the cursor after the seek.
        LoadCursorForRead(table);
        // Set even when nothing was found. Together with searchIndex it tells
        // RynTableSearchContinue which index to walk.
        c->searchMode = 1;
        c->searchIndex = i;
        NetUnlockShared(c->relation);
        return answer;
    });
}

// ---- Marks ----------------------------------------------------------------------------------

RYN_EXPORT int32_t RynTableMark(TableHdl table, const char* condition, uint16_t mode,
                                RynProgressProc progress) {
    return Guarded<int32_t>(-7, [&]() -> int32_t {
        HostProgress host(progress);
        progress = host.hostProc();
        TableCursor* c = CursorOf(table);
        TableDesc* t = c != nullptr ? CursorRelation(*c) : nullptr;
        if (t == nullptr) return kBadTable;
        const uint8_t rltn = c->relation;
        TokenString tokens;
        uint32_t mask = 0;
        if (!compileCondition(rltn, condition, tokens, mask)) return -7;
        c->searchRelations = mask | bit(rltn);
        // Paired with RestoreTablePosition at the end. The position saved is the relation's, which
        // the cursor is about to replace.
        SaveTablePosition(rltn);
        const uint8_t before = CurrentTable;
        CurrentTable = rltn;
        // Must be read before the scan, because the scan itself fills the list.
        const bool wasEmpty = c->marks.count() == 0;
        LoadCursorIntoRelation(table);
        const uint32_t total = scanTotal(*c, *t);
        const uint32_t step = ProgressStep(total);
        if (progress != nullptr) progress(0, total);
        const uint8_t savedIndex = t->currentIndex;
        // The path is saved before it is set to physical below; what ChooseSelectionIndex saves
        // comes later and would no longer show the original one.
        const uint8_t savedPath = t->accessPath;
        uint8_t chosenIndex = 0, chosenAccess = 0;
        const bool choose = t->accessPath != kPathMarks;
        // On the marks path the scan has to keep to the listed records, so no index is chosen
        // there. Every other path may be swapped, since the order of visiting does not change
        // which records match.
        if (choose) {
            t->accessPath = kPathPhysical;
            ChooseSelectionIndex(tokens, chosenIndex, chosenAccess);
        }
        c->searchHit = 1;
        NetLockSharedSet(c->searchRelations);
        uint16_t status = 0;
        t->currentRecord = static_cast<int32_t>(EndRecNo(rltn, true, status));
        int32_t count = 0;
        uint32_t visited = 0;
        bool stopped = false;
        while (status == 0 && t->currentRecord > 0) {
            ++visited;
            // Asked before the record is tested, so when the host stops here the current record is
            // neither counted nor marked.
            if (visited % step == 0 && progress != nullptr && progress(visited, total) == 1) {
                stopped = true;
                break;
            }
            if (currentRecordMatches(rltn, c->searchRelations, tokens)) {
                ++count;
                applyMark(c->marks, static_cast<uint32_t>(t->currentRecord), mode, wasEmpty);
            }
            const uint32_t next = StepRecNo(rltn, true, status);
            if (status == 0) t->currentRecord = static_cast<int32_t>(next);
        }
        // Reports the full total even if a chosen index led past part of the records. A host that
        // stopped the scan gets no closing call.
        if (!stopped && progress != nullptr) progress(total, total);
        NetUnlockSharedSet(c->searchRelations);
        // The undoing follows the reverse order: first the index choice, then path and index from
        // before it, then the cursor, and last the relation's saved position.
        if (choose) RestoreSelectionIndex(chosenIndex, chosenAccess);
        t->currentIndex = savedIndex;
        t->accessPath = savedPath;
        LoadCursorForRead(table);
        RestoreTablePosition(rltn);
        CurrentTable = before;
        return count;
    });
}

// Walks the cursor's index and marks each entry whose key equals that of the entry before it. The
// first of a group stays unmarked: keys A, A, A, B, B give three marks, two for A and one for B.
RYN_EXPORT int32_t RynTableMarkDoubles(TableHdl table, RynProgressProc progress) {
    return Guarded<int32_t>(0, [&]() -> int32_t {
        HostProgress host(progress);
        progress = host.hostProc();
        TableCursor* c = CursorOf(table);
        TableDesc* t = c != nullptr ? CursorRelation(*c) : nullptr;
        if (t == nullptr) return kBadTable;
        // The old marks go first, so they are lost even when the table is not on a suitable index
        // and the answer is 0.
        MarkListClear(c->marks);
        const uint8_t i = c->indexNo;
        // The index must be found ready before the tests that look into t->indexes[i]. A unique
        // index cannot hold doubles, so it needs no walk.
        if (c->accessPath != kPathIndex || !IndexReady(c->relation, i, false) ||
            t->indexes[i]->unique != 0 || HasUniqueMarker(IndexKeyDef(*t->indexes[i]))) {
            return 0;
        }
        const uint8_t* parts = IndexKeyDef(*t->indexes[i]);
        NetLockShared(c->relation);
        // The walk leaves its entries in keyBuffer, so the former content is kept and put back at
        // the end.
        const KeyBuffer saved = t->keyBuffer;
        const uint32_t total = RelationRecordCount(c->relation);
        const uint32_t step = ProgressStep(total);
        if (progress != nullptr) progress(0, total);
        uint32_t visited = 0;
        bool stopped = false;
        uint8_t result = IndexFirst(c->relation, i);
        // Comparing neighbours is enough because equal keys lie side by side in an index.
        KeyBuffer previous = t->keyBuffer;
        while (result == 0) {
            if (++visited % step == 0 && progress != nullptr && progress(visited, total) == 1) {
                stopped = true;
                break;
            }
            result = IndexNext(c->relation, i);
            if (result != 0) break;
            if (KeysMatch(previous.data(), t->keyBuffer.data(), parts))
                MarkListAdd(c->marks, GetLe32(t->keyBuffer.data()));
            previous = t->keyBuffer;
        }
        if (!stopped && progress != nullptr) progress(total, total);
        t->keyBuffer = saved;
        NetUnlockShared(c->relation);
        // After a stop by the host this is the number of doubles marked up to there.
        return static_cast<int32_t>(c->marks.count());
    });
}

// The error code is widened as a signed number and then returned unsigned, so a negative code
// arrives as a huge count: -2 would read as 4294967294. Hosts have to compare with the code before
// they use the count.
RYN_EXPORT uint32_t RynTableGetNumMarks(TableHdl table) {
    const TableCursor* c = CursorOf(table);
    return c == nullptr ? static_cast<uint32_t>(static_cast<int32_t>(kBadTable)) : c->marks.count();
}

RYN_EXPORT int16_t RynTableToggleMark(TableHdl table) {
    return Guarded<int16_t>(kBadTable, [&]() -> int16_t {
        TableCursor* c = CursorOf(table);
        if (c == nullptr) return kBadTable;
        // Without a current record nothing is toggled, and the answer is still 0.
        if (c->recNo != 0) MarkListToggle(c->marks, c->recNo);
        return 0;
    });
}

RYN_EXPORT int16_t RynTableUnmark(TableHdl table) {
    TableCursor* c = CursorOf(table);
    if (c == nullptr) return kBadTable;
    MarkListClear(c->marks);
    return 0;
}

// A record of -1 means the cursor's current one. A bad handle answers 0, the same as a record
// without a mark, and so does record number 0.
RYN_EXPORT int8_t RynTableIsMarked(TableHdl table, int32_t record) {
    const TableCursor* c = CursorOf(table);
    if (c == nullptr) return 0;
    const uint32_t n = record == -1 ? c->recNo : static_cast<uint32_t>(record);
    return n != 0 && MarkListContains(c->marks, n) ? 1 : 0;
}

// ---- Lookups --------------------------------------------------------------------------------

RYN_EXPORT int16_t RynTableGetFieldNo(TableHdl table, const char* name) {
    return Guarded<int16_t>(0, [&]() -> int16_t {
        const TableCursor* c = CursorOf(table);
        if (c == nullptr || CursorRelation(*c) == nullptr) return kBadTable;
        const std::string text = TextIn(name).substr(0, 40);
        // A dotted name gets 0 without a lookup, so references to other relations, which
        // RynTableGetStr can resolve, have no number here.
        if (text.find('.') != std::string::npos) return 0;
        const uint16_t f = FieldNoOf(c->relation, text);
        return f == 0 ? 0 : static_cast<int16_t>(DataFieldCountUpTo(c->relation, f));
    });
}

// The result is 0 for a value, 1 for an empty field and -7 when the field is unknown or does not
// hold a real number. With 1 the value is written too, so the host has to look at the result
// first.
RYN_EXPORT int16_t RynTableGetReal(TableHdl table, const char* fieldName, double* value) {
    return Guarded<int16_t>(-7, [&]() -> int16_t {
        const TableCursor* c = CursorOf(table);
        const TableDesc* t = c != nullptr ? CursorRelation(*c) : nullptr;
        if (t == nullptr) return kBadTable;
        const uint16_t f = CursorFieldNo(*c, fieldName);
        if (f == 0 || value == nullptr || !t->fields[f - 1].takesBytes()) return -7;
        ValueBuffer v{};
        const uint16_t type = GetFieldValue(f, c->record.data(), t->fields.data(), v);
        if (type != kValueReal) return -7;
        *value = ValueReal(v);
        // The flag is a global that belongs to the last field read, so it must be tested before
        // another field is fetched.
        return FieldEmptyFlag != 0 ? 1 : 0;
    });
}

RYN_EXPORT int16_t RynTableGetRltnName(TableHdl table, char* buffer, uint16_t size,
                                       uint8_t withExtension) {
    const TableCursor* c = CursorOf(table);
    if (c == nullptr) return kBadTable;
    // The called function takes a signed size. Without the limit a buffer of 40000 bytes would
    // arrive as -25536.
    return RynRltnGetName(c->relation, buffer, static_cast<int16_t>(std::min<uint16_t>(size, 32767)),
                          withExtension);
}

// ---- Related and linked tables ------------------------------------------------------------

RYN_EXPORT TableHdl RynTableCreateRelTable(TableHdl table, const char* fieldName) {
    return Guarded<TableHdl>(-2, [&]() -> TableHdl {
        TableCursor* c = CursorOf(table);
        TableDesc* t = c != nullptr ? CursorRelation(*c) : nullptr;
        if (t == nullptr) return static_cast<TableHdl>(kBadTable);
        if (t->autoNumberField == 0) return -22;
        const uint16_t f = CursorFieldNo(*c, fieldName);
        if (f == 0 || t->fields[f - 1].fieldType() != kFieldR) return -10;
        const uint32_t id = FieldWordOf(t->autoNumberField, c->record.data(), t->fields.data());
        const uint8_t target = t->fields[f - 1].name[36];
        // Byte 38 of the name array holds the index number; 0 is raised to 1.
        const uint8_t index = std::max<uint8_t>(t->fields[f - 1].name[38], 1);
        const TableHdl made = RynTableCreate(target);
        TableCursor* n = CursorOf(made);
        // If no table could be made, the code from RynTableCreate goes straight to the host.
        if (made <= 0 || n == nullptr) return made;
        n->relTable = 1;
        n->master = table;
        n->rangeLow = std::make_unique<KeyBuffer>();
        n->rangeHigh = std::make_unique<KeyBuffer>();
        // Each bound consists of three little-endian words: record number, auto number and a third
        // part. Only the middle word is the same in both, so for number 12 the range runs from 0,
        // 12, 0 to 0x7FFFFFFF, 12, 0x7FFFFFFF and takes in each entry with 12.
        PutLe32(n->rangeLow->data(), 0);
        PutLe32(n->rangeLow->data() + 4, id);
        PutLe32(n->rangeLow->data() + 8, 0);
        PutLe32(n->rangeHigh->data(), 0x7FFFFFFF);
        PutLe32(n->rangeHigh->data() + 4, id);
        PutLe32(n->rangeHigh->data() + 8, 0x7FFFFFFF);
        n->accessPath = kPathIndex;
        n->indexNo = index;
        // Comes after range, path and index are set, because the first record depends on them.
        RynTableFirst(made);
        return made;
    });
}

// Opens a table on a relation as seen from a master table. If the relation has a master of its own
// and is not the master table's relation, the table gets a fixed list of the records linked to the
// master's current record. Otherwise it shows the whole relation, along an index if an order is
// given.
RYN_EXPORT TableHdl RynTableCreateLinkedTable(TableHdl master, uint8_t rltn, const char* order) {
    return Guarded<TableHdl>(-2, [&]() -> TableHdl {
        TableCursor* m = CursorOf(master);
        if (m == nullptr || CursorRelation(*m) == nullptr) return static_cast<TableHdl>(kBadTable);
        if (!RltnHdlValid(rltn)) return static_cast<TableHdl>(kBadRelation);
        const uint8_t before = CurrentTable;
        const uint8_t masterRltn = m->relation;
        // The linked reading below moves several relations. Their positions are pushed here and
        // come back with PopOtherPositions before the new table's record is read.
        PushOtherPositions(masterRltn);
        SelectRelation(masterRltn);
        TableDesc& r = *TableOf(rltn);
        const std::string orderText = TextIn(order);
        KeyDef parts{};
        // An order text that cannot be parsed is no error; the table is then made unsorted.
        const bool sorted = !orderText.empty() && ParseIndexDescription(rltn, orderText, parts);
        const TableHdl made = RynTableCreate(rltn);
        TableCursor* n = CursorOf(made);
        if (made > 0 && n != nullptr) {
            n->linkMaster = master;
            if (r.masterSlot != 0 && rltn != masterRltn) {
                // linkMaster is set for each table made here, master only if the relation hangs
                // directly below the master's own.
                if (r.masterSlot == masterRltn) n->master = master;
                NetLockShared(rltn);
                NetLockShared(masterRltn);
                LoadCursorIntoRelation(master);
                std::vector<KeyBuffer> keys;
                // If the master has no record, the read fails or the link is missing, the list
                // stays empty and the new table starts without a record.
                if (m->recNo != 0 && ReadSetRecord(masterRltn, bit(rltn), false) == 0 &&
                    !BitIn(MissingLinkSet, rltn)) {
                    const uint16_t position = SetPosition(rltn);
                    // ReadSetRecord has already brought the first linked record, so it is handled
                    // before the loop asks for the next.
                    do {
                        const uint32_t rec = static_cast<uint32_t>(std::max(r.currentRecord, 0));
                        if (rec == 0) break;
                        if (sorted) {
                            KeyBuffer key{};
                            // Index number -1 goes with the explicit key parts: the key follows
                            // the parsed order and no existing index. It carries the record
                            // number, which the loop after the sort reads back.
                            BuildKey(rltn, -1, r.recordBuffer, key, rec, parts.data());
                            keys.push_back(key);
                        } else if (!MarkListContains(n->pathMarks, rec)) {
                            MarkListAdd(n->pathMarks, rec);
                        }
                    } while (ReadNextLinked(position));
                }
                if (sorted) {
                    // Records with equal keys keep the order in which they were found. As a sort
                    // predicate, CompareKeys has to answer whether a comes before b and must be
                    // false for equal keys.
                    std::stable_sort(keys.begin(), keys.end(), [&](const KeyBuffer& a, const KeyBuffer& b) {
                        return CompareKeys(a.data(), b.data(), parts.data());
                    });
                    for (const KeyBuffer& key : keys) {
                        const uint32_t rec = GetLe32(key.data());
                        if (!MarkListContains(n->pathMarks, rec)) MarkListAdd(n->pathMarks, rec);
                    }
                }
                NetUnlockShared(masterRltn);
                NetUnlockShared(rltn);
                n->accessPath = kPathMarks;
                r.accessPath = kPathMarks;
                uint16_t status = 0;
                const uint32_t first = MarkListFirst(n->pathMarks, status);
                n->recNo = status == 0 ? first : 0;
                // The linked reading went through the master's relation, so its cursor is loaded
                // again.
                LoadCursorForRead(master);
            } else {
                n->accessPath = kPathPhysical;
                if (sorted) {
                    // If no index can be found or made, the result is negative and the table stays
                    // in physical order.
                    const int16_t index = FindOrCreateIndex(rltn, parts.data(), false, true);
                    if (index >= 0) {
                        n->accessPath = kPathIndex;
                        n->indexNo = static_cast<uint8_t>(index);
                    }
                }
                uint16_t status = 0;
                // Path and index have to be set before this, since they decide which record is the
                // first.
                const uint32_t first = CursorEnd(made, true, status);
                n->recNo = status == 0 ? first : 0;
            }
        }
        PopOtherPositions(masterRltn);
        if (CurrentTable != before && TableOf(before) != nullptr) SelectRelation(before);
        // Done last, when the positions and the selected relation are back in place.
        if (n != nullptr && n->recNo != 0) RereadCursorRecord(made);
        return made;
    });
}

// Maintains pairs of key and value in a relation. An old value below 1 appends a pair, a new value
// above 0 replaces the old one, and otherwise the pair is deleted: for key 7, old 0 and new 3 add
// the pair, 3 and 5 change it, 3 and 0 delete it.
RYN_EXPORT int16_t RynTableChangeRelEntry(TableHdl table, uint32_t key, int32_t oldValue,
                                          int32_t newValue) {
    return Guarded<int16_t>(-25, [&]() -> int16_t {
        TableCursor* c = CursorOf(table);
        TableDesc* t = c != nullptr ? CursorRelation(*c) : nullptr;
        if (t == nullptr) return kBadTable;
        // Key and value take four bytes each at the start of the record.
        if (t->recordSize < 8) return -7;
        if (oldValue > 0 && oldValue == newValue) return 0;
        const uint8_t rltn = c->relation;
        uint8_t* buffer = RelationBuffer(rltn);
        if (oldValue < 1) {
            ClearRecordBuffer(rltn);
            PutLe32(buffer, key);
            PutLe32(buffer + 4, static_cast<uint32_t>(newValue));
            // The error count from before the write is passed on, so that an error noted during
            // the write can be told from an older one.
            const uint32_t errors = EngineErrorCount;
            const uint16_t error = AppendRecord(rltn, true, table);
            if (error != 0) SetEngineErrorUnlessSince(errors, error, TableFullName(*t));
            // Engine errors are positive and exports report them negated: error 9 becomes -9, and
            // 0 stays 0.
            return static_cast<int16_t>(-static_cast<int16_t>(error));
        }
        if (!IndexReady(rltn, 1, false)) return -32;
        SaveTablePosition(rltn);
        t->accessPath = kPathPhysical;
        // Apart from the key at offset 4 the search entry is all zero, so it sorts before the real
        // entries of that key and the seek lands on the first of them.
        t->keyBuffer.fill(0);
        PutLe32(t->keyBuffer.data() + 4, key);
        // Stays in force if no entry of the key has the old value.
        int16_t answer = kNoRecord;
        uint8_t result = IndexSeek(rltn, 1);
        while (result == 0 && GetLe32(t->keyBuffer.data() + 4) == key &&
               GetLe32(t->keyBuffer.data()) > 0) {
            const uint32_t rec = GetLe32(t->keyBuffer.data());
            t->currentRecord = static_cast<int32_t>(rec);
            // The record is read to compare the value, since the index entry is used only for the
            // record number and the key.
            if (ReadRecord(rltn, rec) == 0 && GetLe32(buffer + 4) == static_cast<uint32_t>(oldValue)) {
                uint16_t error = 0;
                const uint32_t errors = EngineErrorCount;
                if (newValue > 0) {
                    // UpdateRecord needs the image from before the change, so it is copied before
                    // the new value goes into the buffer.
                    std::vector<uint8_t> old(buffer, buffer + t->recordSize);
                    PutLe32(buffer + 4, static_cast<uint32_t>(newValue));
                    bool keyChanged = false;
                    error = UpdateRecord(rltn, old.data(), keyChanged, table, false, true, false);
                } else {
                    error = DeleteRecord(rltn, true, true, table);
                    NotifyCursorsOfChange(rltn, table);
                }
                if (error != 0) SetEngineErrorUnlessSince(errors, error, TableFullName(*t));
                answer = static_cast<int16_t>(-static_cast<int16_t>(error));
                // Only the first matching pair is changed, even if the relation holds it twice.
                // Leaving here also avoids stepping on through an index that the write may have
                // altered.
                break;
            }
            result = IndexNext(rltn, 1);
        }
        RestoreTablePosition(rltn);
        return answer;
    });
}

// Follows the chain of masters from the given relation up to the cursor's own and registers each
// relation on the way. If 5 has master 3 and 3 has master 2, a cursor on 2 gets 5 and 3.
RYN_EXPORT void RynTableRegisterEmbeddedRltn(TableHdl table, uint8_t rltn) {
    GuardedVoid([&] {
        TableCursor* c = CursorOf(table);
        if (c == nullptr || CursorRelation(*c) == nullptr || !RltnHdlValid(rltn)) return;
        const uint8_t before = CurrentTable;
        SelectRelation(c->relation);
        uint8_t r = rltn;
        // The chain ends at the cursor's relation or at a relation without a master. The guard
        // ends the loop should the masters form a ring.
        for (int guard = 0; r != 0 && r != c->relation && guard <= kMaxTables; ++guard) {
            BitInclude(c->embeddedRelations, r);
            const TableDesc* d = TableOf(r);
            r = d != nullptr ? d->masterSlot : 0;
        }
        if (TableOf(before) != nullptr) SelectRelation(before);
    });
}

// ---- Positions and record state -------------------------------------------------------------

RYN_EXPORT int16_t RynTableStartProtected(TableHdl table) {
    return Guarded<int16_t>(kBadTable, [&]() -> int16_t {
        if (!TableHdlValid(table)) return kBadTable;
        StackPush(CurrentTable);
        PushRelationSet();
        for (uint8_t n = 1; n <= OpenTableCount; ++n) SaveTablePosition(n);
        // The number goes on top because tables may be opened or closed before the end; the end
        // must restore as many positions as were saved here.
        StackPush(OpenTableCount);
        ++protectedDepth;
        return 0;
    });
}

RYN_EXPORT int16_t RynTableEndProtected(TableHdl table) {
    return Guarded<int16_t>(kBadTable, [&]() -> int16_t {
        if (!TableHdlValid(table)) return kBadTable;
        // Without a matching start nothing may be popped, as the top of the stack would belong to
        // someone else.
        if (protectedDepth == 0) return 0;
        --protectedDepth;
        uint8_t count = 0;
        StackPop(count);
        // The last position saved is the first one off the stack, so with three tables the order
        // is 3, 2, 1.
        for (uint8_t n = count; n >= 1; --n) RestoreTablePosition(n);
        PopRelationSet();
        uint8_t current = 0;
        StackPop(current);
        CurrentTable = current;
        return 0;
    });
}

// A table that is not being edited answers 1. During an edit the record is compared with the saved
// one byte for byte, so a change that was taken back counts as no change.
RYN_EXPORT int16_t RynTableIsDirtyRecord(TableHdl table) {
    const TableCursor* c = CursorOf(table);
    if (c == nullptr) return kBadTable;
    if (c->editDepth == 0) return 1;
    return c->record == c->savedRecord ? 0 : 1;
}
