// Exports of browse columns, the record exchange with files and the bulk replacement.

#include <cstring>

#include "engine/formula/evaluator.h"
#include "engine/formula/mark_lists.h"
#include "engine/formula/selections.h"
#include "engine/formula/tokenizer.h"
#include "engine/interface/export_support.h"
#include "engine/interface/host_progress.h"
#include "engine/interface/record_exchange.h"
#include "engine/interface/record_statements.h"
#include "engine/interface/record_transfer.h"
#include "engine/storage/index_files.h"
#include "engine/storage/linked_tables.h"
#include "engine/storage/net_logs.h"
#include "engine/storage/netware.h"
#include "engine/storage/records.h"
#include "engine/storage/tables.h"

using namespace vortelle;

// Turns a browse column into text, moves records between a table and a file, and runs a
// replacement statement over the records that a selection accepts. The exported functions look up
// the cursor behind a table handle, and those that read or change records load its state into the
// shared relation first. Import and export both go through exchange; the replacement functions
// tokenize with compileFor and make a trial call of the statement. CurrentTable and BulkFlag are
// engine-wide, so code that switches them has to put them back before it returns.
RYN_EXPORT int16_t RynTableGetBrowserCol(TableHdl table, const void* column, char* buffer,
                                         uint16_t size) {
    return Guarded<int16_t>(kBadTable, [&]() -> int16_t {
        if (buffer != nullptr) std::memset(buffer, 0, size);
        TableCursor* c = CursorOf(table);
        if (c == nullptr || CursorRelation(*c) == nullptr) return kBadTable;
        TokenString tokens;
        if (column != nullptr) {
            const auto* bytes = static_cast<const uint8_t*>(column);
            // The column is a length byte followed by that many token bytes: a first byte of 3
            // takes the next three bytes. A null column leaves the tokens empty.
            tokens.assign(reinterpret_cast<const char*>(bytes + 1), bytes[0]);
        }
        LoadCursorIntoRelation(table);
        const std::string text = BrowseColumnText(tokens);
        LoadCursorForRead(table);
        TextOut(buffer, size, text);
        return 0;
    });
}

namespace {

// Bit tested in the relation's accessRights before an import; exports do not need it.
constexpr uint16_t kRightNewRecords = 1;

// The cursor when its relation is the current relation.
TableCursor* currentCursor(TableHdl table) {
    // Stricter than CursorOf alone: a valid cursor whose relation is not CurrentTable also yields
    // null, which callers report as kBadTable.
    TableCursor* c = CursorOf(table);
    if (c == nullptr || CursorRelation(*c) == nullptr || c->relation != CurrentTable)
        return nullptr;
    return c;
}

// Tokenizes text with the relation current: 0 or the scanner's error.
uint16_t compileFor(uint8_t rltn, const char* text, TokenString& tokens, uint32_t& mask) {
    // The scanner works against CurrentTable, so it is switched for the call and restored whatever
    // the result. Empty text is no error and gives empty tokens with mask 0.
    const uint8_t before = CurrentTable;
    CurrentTable = rltn;
    tokens = TextIn(text);
    mask = 0;
    const uint16_t error = tokens.empty() ? 0 : Tokenize(tokens, mask);
    CurrentTable = before;
    return error;
}

// Shared body of import (direction 0) and export (direction 1). Returns 0 on success, the
// scanner's error as a positive number, and an error from the exchange itself negated.
int16_t exchange(TableHdl table, uint8_t direction, const char* selection, const char* fileName,
                 uint8_t format, uint8_t ansi, uint8_t header, RynProgressProc progress,
                 uint8_t withTransaction) {
    TableCursor* c = currentCursor(table);
    if (c == nullptr) return kBadTable;
    TableDesc& t = *CursorRelation(*c);
    if (direction == 0 && (t.accessRights & kRightNewRecords) == 0) {
        SetEngineError(kErrIllegalOperation, t.fileName);
        FormulaError.text = "Neueingabe nicht erlaubt";
        FormulaError.code = kErrIllegalOperation;
        FormulaError.position = 1;
        return -30;
    }
    LoadCursorIntoRelation(table);
    // An export over a marks path works on the marks of this cursor, so they are copied into the
    // relation, which other cursors may share.
    if (direction == 1 && c->accessPath == kPathMarks) MarkListCopy(c->pathMarks, t.marks);
    TokenString tokens;
    uint32_t mask = 0;
    if (const uint16_t error = compileFor(c->relation, selection, tokens, mask); error != 0) {
        LastErrorNumber = static_cast<int16_t>(error);
        LoadCursorForRead(table);
        return static_cast<int16_t>(error);
    }
    HostProgress host(progress);
    // Only an import raises BulkFlag; clearing it after the call is harmless for an export.
    if (direction == 0) BulkFlag = 1;
    const uint16_t error =
        ExchangeRecords(direction, tokens, TextIn(fileName), withTransaction != 0, host.proc(),
                        header != 0, ansi != 0, format);
    BulkFlag = 0;
    // A cursor that stood on no record, as in an empty table, moves to the first one once the
    // import has brought records in.
    if (direction == 0 && c->recNo == 0 && t.recordCount > 0) RynTableFirst(table);
    LoadCursorForRead(table);
    return static_cast<int16_t>(-static_cast<int16_t>(error));
}

}  // namespace

RYN_EXPORT int16_t RynTableImport(TableHdl table, const char* selection, const char* fileName,
                                  uint8_t format, uint8_t ansi, RynProgressProc progress,
                                  uint8_t withTransaction) {
    return Guarded<int16_t>(-1, [&] {
        return exchange(table, 0, selection, fileName, format, ansi, 0, progress, withTransaction);
    });
}

RYN_EXPORT int16_t RynTableExport(TableHdl table, const char* selection, const char* fileName,
                                  uint8_t format, uint8_t ansi, uint8_t header,
                                  RynProgressProc progress) {
    return Guarded<int16_t>(-1, [&] {
        return exchange(table, 1, selection, fileName, format, ansi, header, progress, 0);
    });
}

RYN_EXPORT int16_t RynTableCheckReplacement(TableHdl table, const char* replacement) {
    return Guarded<int16_t>(-1, [&]() -> int16_t {
        TableCursor* c = CursorOf(table);
        if (c == nullptr || CursorRelation(*c) == nullptr) return kBadTable;
        TokenString tokens;
        uint32_t mask = 0;
        uint16_t error = compileFor(c->relation, replacement, tokens, mask);
        // The statement may touch its own relation only. For relation 3 the own bit is 8: masks 0
        // and 8 pass, while 24 also names relation 4 and is refused.
        if (error == 0 && (mask | (uint32_t{1} << c->relation)) != (uint32_t{1} << c->relation))
            error = kErrIllegalAccess;
        if (error == 0) {
            const uint8_t before = CurrentTable;
            CurrentTable = c->relation;
            // Passing true makes this the trial call, as before the loop in RynTableReplace; the
            // loop passes false for each accepted record.
            ExecReplaceStatement(tokens, true, 0, uint32_t{1} << c->relation, 0, error);
            CurrentTable = before;
        }
        if (error == 0) return 0;
        SetEngineError(error);
        return static_cast<int16_t>(-static_cast<int16_t>(error));
    });
}

// Returns the number of records replaced. A result of 0 can mean that nothing matched, but also a
// refused selection or statement, a failed lock or a run that was rolled back.
RYN_EXPORT int32_t RynTableReplace(TableHdl table, const char* selection, const char* replacement,
                                   RynProgressProc progress, uint8_t withTransaction) {
    return Guarded<int32_t>(0, [&]() -> int32_t {
        TableCursor* c = currentCursor(table);
        if (c == nullptr) return kBadTable;
        const uint8_t rltn = c->relation;
        const uint32_t own = uint32_t{1} << rltn;
        TableDesc& t = *CursorRelation(*c);
        AbortFlag = 0;
        TokenString condition;
        uint32_t conditionMask = 0;
        if (compileFor(rltn, selection, condition, conditionMask) != 0) return 0;
        {
            const uint8_t before = CurrentTable;
            CurrentTable = rltn;
            const uint16_t error = AnalyzeSelection(condition, kSelectionAnalysis);
            CurrentTable = before;
            if (error != 0) return 0;
        }
        TokenString statement;
        uint32_t mask = 0;
        uint16_t error = compileFor(rltn, replacement, statement, mask);
        if (error == 0 && (mask | own) != own) error = kErrSyntax;
        if (error == 0) ExecReplaceStatement(statement, true, 0, own, 0, error);
        if (error != 0) {
            SetEngineError(kErrSyntax);
            return 0;
        }
        HostProgress host(progress);
        const ProgressProcType report = host.proc();
        BulkFlag = 1;
        uint32_t total = RelationRecordCount(rltn);
        LoadCursorIntoRelation(table);
        if (c->accessPath == kPathMarks) {
            MarkListCopy(c->pathMarks, t.marks);
            total = c->pathMarks.count();
        } else {
            // Without marks the walk takes the physical path, so replaced values cannot shift
            // records along an index while the loop is moving through it.
            t.accessPath = kPathPhysical;
        }
        const uint32_t step = ProgressStep(total);
        // The answer to this first report is ignored; the host can cancel only from the reports
        // inside the loop.
        if (report != nullptr) report(0, total);
        // Without the table's lock no record is changed (the locking error is set).
        if (!LockForChange(rltn)) {
            BulkFlag = 0;
            return 0;
        }
        // Raised only after the last early return, so the decrement at the end always matches it.
        ++c->editDepth;
        // If the log cannot be started the run goes on without one, and a later cancel or failure
        // then rolls nothing back.
        const bool inTransaction = withTransaction != 0 && BeginTransLog(rltn) == 0;
        const uint32_t readSet = c->readAlongSet | c->formulaRelations | own;
        // A nonzero status is the normal end of the walk, or an empty one from the start; failure
        // is kept apart because it triggers the rollback.
        uint16_t status = 0;
        uint32_t n = EndRecNo(rltn, true, status);
        int32_t count = 0;
        uint32_t i = 0;
        bool cancelled = false;
        uint16_t failure = 0;
        while (status == 0 && failure == 0) {
            ++i;
            if (report != nullptr && i % step == 0) {
                // The host's callback may move the table, so the position is saved around it. With
                // a step of 50 it is called at records 50, 100 and so on; an answer of 1 cancels.
                SaveTablePosition(rltn);
                const bool stop = report(i, total) == 1;
                RestoreTablePosition(rltn);
                if (stop) {
                    cancelled = true;
                    break;
                }
            }
            t.currentRecord = static_cast<int32_t>(n);
            if (ReadSetRecord(rltn, readSet, true) != 0) {
                failure = kErrRead;
                SetEngineError(kErrRead, t.fileName);
                break;
            }
            // The successor is fetched before the record is changed, so the replacement cannot
            // influence where the walk goes next. The step may move currentRecord, hence it is set
            // back to n.
            const uint32_t next = StepRecNo(rltn, true, status);
            t.currentRecord = static_cast<int32_t>(n);
            uint16_t selectionError = 0;
            const bool accepted =
                MissingLinkSet == 0 && SelectionAccepts(rltn, &condition, selectionError);
            if (selectionError != 0) failure = selectionError;
            if (accepted && failure == 0) {
                const uint8_t before = CurrentTable;
                CurrentTable = rltn;
                ExecReplaceStatement(statement, false, 0, ~uint32_t{0}, 0, failure);
                CurrentTable = before;
                if (failure == 0) ++count;
            }
            n = next;
        }
        if (!cancelled) {
            FlushTable(rltn, false);
            NotifyCursorsOfChange(rltn, 0);
        }
        if (inTransaction) {
            // A run that the host cancelled or that failed is taken back as a whole.
            if (cancelled || failure != 0) {
                RollbackTransLog(rltn);
                count = 0;
            }
            EndTransLog(rltn);
        }
        // The lock is held until the rollback and the end of the log are done, so no other station
        // can lock the table in between.
        NetUnlockExclusive(rltn);
        AbortFlag = 0;
        BulkFlag = 0;
        NotifyCursorsOfChange(rltn, table);
        LoadCursorIntoRelation(table);
        SaveRelationIntoCursor(table);
        RereadCursorRecord(table);
        --c->editDepth;
        return count;
    });
}
