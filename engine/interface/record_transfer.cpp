// Record transfer between two open relations: the field map, the three copy passes and the
// run that appends the mapped records.

#include "engine/interface/record_transfer.h"

#include <cstring>
#include <string>

#include "engine/formula/evaluator.h"
#include "engine/formula/selections.h"
#include "engine/interface/relation_layer.h"
#include "engine/interface/table_cursor.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/engine_core.h"
#include "engine/storage/field_lookup.h"
#include "engine/storage/field_values.h"
#include "engine/storage/index_files.h"
#include "engine/storage/line_list.h"
#include "engine/storage/linked_tables.h"
#include "engine/storage/low_files.h"
#include "engine/storage/memo_file.h"
#include "engine/storage/net_logs.h"
#include "engine/storage/netware.h"
#include "engine/storage/record_writing.h"
#include "engine/storage/records.h"
#include "engine/storage/tables.h"
#include "engine/storage/text_helpers.h"

namespace vortelle {

namespace {

// Copies field values between the record buffers of two tables and appends whole runs of records.
// BuildFieldMap pairs fields by name, CopyMappedFields walks the pairs and hands each to copyPair,
// and TransferRecords repeats this for the source's records while it holds both locks. The passes
// must run in order, because formula fields may be recalculated after pass 1 and the later passes
// then put the source's values back. CurrentTable is shared state, so TransferRecords and
// SelectionAccepts restore it before they return.
bool isText(uint8_t type) {
    return type == kFieldC || type == kFieldS;
}

bool isNumber(uint8_t type) {
    return type == kFieldI || type == kFieldF || type == kFieldB || type == kFieldJ ||
           type == kFieldZ || type == kFieldN;
}

bool isLink(uint8_t type) {
    return type == kFieldL || type == kFieldR;
}

// Types of one class pair freely. Across classes, links and memos accept text but do not turn back
// into it, while text and numbers convert both ways.
bool convertible(uint8_t from, uint8_t to) {
    if (FieldTypeClasses[from] == FieldTypeClasses[to]) return true;
    if (isLink(to) && isText(from)) return true;
    if (to == kFieldM && isText(from)) return true;
    return (isText(from) && isNumber(to)) || (isNumber(from) && isText(to));
}

uint16_t copyPair(TableDesc& s, TableDesc& d, uint8_t destination, uint16_t from, uint16_t to,
                  int pass, uint8_t source) {
    const FieldDesc& sf = s.fields[from - 1];
    const FieldDesc& df = d.fields[to - 1];
    const uint8_t st = sf.fieldType();
    const uint8_t dt = df.fieldType();
    // Two F fields pass their six raw bytes, so the value loses nothing on a trip through text.
    if (st == kFieldF && dt == kFieldF) {
        uint8_t six[8] = {};
        GetFieldBytes(from, s.recordBuffer, s.fields.data(), six);
        PutFieldBytes(to, d.recordBuffer, d.fields.data(), six);
        return 0;
    }
    if (dt == kFieldM) {
        uint32_t ref = 0;
        // A source reference belongs to the source's memo file, so the memo is copied and the new
        // reference stored. Reference 0 means no memo and is stored as 0, while 0 from CopyMemo
        // for an existing memo means that the copy failed.
        if (st == kFieldM) {
            const uint32_t old = FieldWordOf(from, s.recordBuffer, s.fields.data());
            if (old != 0) {
                ref = CopyMemo(source, destination, old);
                if (ref == 0) {
                    SetEngineError(kErrMemoWrite, df.nameText());
                    return kErrMemoWrite;
                }
            }
            SetFieldWord(to, d.recordBuffer, d.fields.data(), ref);
            return 0;
        }
        std::string text;
        FieldToStr(s, from, s.recordBuffer, s.fields.data(), text);
        // An empty text leaves the destination field as it is, so callers clear the record buffer
        // beforehand.
        if (text.empty()) return 0;
        LineList lines;
        lines.add(text, kLineEndHard);
        if (WriteMemo(destination, to, ref, lines) != 0) {
            SetEngineError(kErrMemoWrite, df.nameText());
            return kErrMemoWrite;
        }
        return 0;
    }
    if (dt == kFieldP) {
        // Only a P source has a blob to copy; any other source type leaves old at 0, and the field
        // gets reference 0.
        const uint32_t old = st == kFieldP ? FieldWordOf(from, s.recordBuffer, s.fields.data()) : 0;
        uint32_t ref = 0;
        if (old != 0) {
            ref = CopyBlob(source, destination, old);
            if (ref == 0) {
                SetEngineError(kErrWrite, df.nameText());
                return kErrWrite;
            }
        }
        SetFieldWord(to, d.recordBuffer, d.fields.data(), ref);
        return 0;
    }
    std::string text;
    FieldToStr(s, from, s.recordBuffer, s.fields.data(), text);
    if (pass == 3 && isLink(dt)) {
        ValueBuffer value{};
        SetValueText(value, text);
        PutFieldValue(destination, to, value, kValueText);
        return 0;
    }
    if (st == kFieldI || st == kFieldF || st == kFieldB) TrimStr(text);
    const int16_t stored = StrToField(d, to, d.recordBuffer, d.fields.data(), text);
    if (stored == kFieldValueOutOfRange) return kErrRangeOverflow;
    if (stored != 0) {
        SetEngineError(kErrTypeMismatch, df.nameText());
        return kErrTypeMismatch;
    }
    return 0;
}

// Copies the stored next auto number of the source's header into the destination's.
void copyNextAutoNumber(uint8_t source, uint8_t destination) {
    TableDesc& s = *TableOf(source);
    TableDesc& d = *TableOf(destination);
    // The next number sits in the last four bytes of the header, low byte first: with a headerSize
    // of 100 it is read at offset 96. A header under four bytes would put that offset before the
    // start of the file.
    if (s.tableFile == nullptr || d.tableFile == nullptr || s.headerSize < 4 || d.headerSize < 4)
        return;
    // Holding this lock over the read and the write keeps another station from drawing a number in
    // between; without it nothing is copied and the destination keeps its own counter.
    if (!NetTakeNamedLock(destination, kNamedLockAutoNumber)) return;
    NetUseNamedLock(source, kNamedLockAutoNumber, true, false);
    uint8_t bytes[4] = {};
    LowRead(*s.tableFile, s.headerSize - 4, 4, 0, bytes);
    if (LowFileError == 0) {
        LowWrite(*d.tableFile, d.headerSize - 4, 4, 0, bytes);
        if (LowFileError == 0) d.nextAutoNumber = GetLe32(bytes);
    }
    NetUseNamedLock(source, kNamedLockAutoNumber, false, false);
    NetUseNamedLock(destination, kNamedLockAutoNumber, false, false);
}

// The source's own numbers are kept only when both tables number their records under the same
// field name and the destination is empty; with records already there, numbers taken over could
// collide with theirs.
bool idMode(uint8_t source, uint8_t destination) {
    const TableDesc& s = *TableOf(source);
    const TableDesc& d = *TableOf(destination);
    return s.autoNumberField != 0 && d.autoNumberField != 0 && d.recordCount == 0 &&
           FieldNameOf(s, s.autoNumberField, false) == FieldNameOf(d, d.autoNumberField, false);
}

}  // namespace

void BuildFieldMap(uint8_t source, uint8_t destination, FieldMap& map, bool withIds) {
    map.pairs.clear();
    const TableDesc* s = TableOf(source);
    const TableDesc* d = TableOf(destination);
    if (s == nullptr || d == nullptr) return;
    BuildFieldNameHash(source);
    for (uint16_t n = 1; n <= d->fields.size() && map.pairs.size() < kMaxFieldPairs; ++n) {
        const FieldDesc& df = d->fields[n - 1];
        if (!IsDataField(df) || (df.fieldType() == kFieldN && !withIds)) continue;
        const uint16_t from = FindFieldByName(source, FieldHashKey(df.nameText()));
        if (from == 0 || from > s->fields.size()) continue;
        if (convertible(s->fields[from - 1].fieldType(), df.fieldType()))
            map.pairs.emplace_back(from, n);
    }
}

uint16_t CopyMappedFields(uint8_t source, uint8_t destination, const FieldMap& map, int pass) {
    TableDesc* s = TableOf(source);
    TableDesc* d = TableOf(destination);
    if (s == nullptr || d == nullptr || s->recordBuffer == nullptr || d->recordBuffer == nullptr)
        return 0;
    for (const auto& [from, to] : map.pairs) {
        if (from < 1 || from > s->fields.size() || to < 1 || to > d->fields.size()) continue;
        const FieldDesc& df = d->fields[to - 1];
        if (pass >= 2 && (df.type & kFieldFormulaBit) == 0) continue;
        if (pass == 3 && !isLink(df.fieldType())) continue;
        if (const uint16_t error = copyPair(*s, *d, destination, from, to, pass, source);
            error != 0)
            return error;
    }
    return 0;
}

uint32_t TransferRecords(uint8_t source, uint8_t destination, const FieldMap* map,
                         ProgressProcType progress, uint16_t& error, TokenString* selection,
                         bool keepPath, bool withTransaction) {
    error = 0;
    TableDesc* s = TableOf(source);
    TableDesc* d = TableOf(destination);
    if (s == nullptr || d == nullptr || source == destination) {
        error = kErrCannotOpen;
        SetEngineError(error);
        return 0;
    }
    const uint32_t count = RelationRecordCount(source);
    const uint8_t before = CurrentTable;
    SetCurrentTable(destination);
    // Decided once, before the run, while the destination may still be empty; asked again after
    // the first append, the answer would be false.
    const bool ids = idMode(source, destination);
    FieldMap own;
    if (map == nullptr) {
        BuildFieldMap(source, destination, own, ids);
        map = &own;
    }
    // Without both tables' locks nothing is copied (the locking error is set).
    if (!LockForReading(source)) {
        error = kErrLocking;
    } else if (!LockForChange(destination)) {
        error = kErrLocking;
        NetUnlockShared(source);
    }
    if (error != 0) {
        SetCurrentTable(before);
        return 0;
    }
    SaveTablePosition(source);
    if (!keepPath) s->accessPath = kPathPhysical;
    // A log that did not begin is neither rolled back nor ended below; the run then goes on
    // without one.
    const bool inTransaction = withTransaction && BeginTransLog(destination) == 0;
    if (ids) copyNextAutoNumber(source, destination);

    const uint32_t step = ProgressStep(count);
    if (progress != nullptr) progress(0, count);
    uint32_t appended = 0;
    uint32_t i = 0;
    bool cancelled = false;
    uint16_t status = 0;
    uint32_t n = EndRecNo(source, true, status);
    while (status == 0 && !cancelled) {
        s->currentRecord = static_cast<int32_t>(n);
        if (RereadCurrentRecord(source) != 0) {
            error = kErrRead;
            SetEngineError(error, s->fileName);
            break;
        }
        // The buffer is cleared for each record, so a field without a partner or with an empty
        // memo text does not carry over the previous record's value.
        ClearRecordBuffer(destination);
        d->currentRecord = 0;
        error = CopyMappedFields(source, destination, *map, 1);
        // With ids the source's numbers came over in pass 1 and nothing is recalculated after it,
        // so pass 2 would have nothing to put back.
        if (error == 0 && !ids) {
            // A record that got no auto number of its own is not appended (the error is set).
            error = AssignAutoNumber(destination);
            if (error != 0) break;
            RecomputeFormulaFields(destination, false);
            // Errors of the recalculation are dropped: the source's values replace the results in
            // pass 2, and the test after AppendRecord must not see an old number.
            LastErrorNumber = 0;
            error = CopyMappedFields(source, destination, *map, 2);
        }
        if (error == 0) error = CopyMappedFields(source, destination, *map, 3);
        if (error != 0) break;
        uint16_t selectionError = 0;
        // The selection is evaluated for the table that was current at the call, not for the
        // destination, which is current during the run. A refused record still counts for the
        // progress but not in the result.
        const bool accepted = SelectionAccepts(before, selection, selectionError);
        if (selectionError != 0) {
            error = selectionError;
            break;
        }
        if (accepted) {
            error = AppendRecord(destination, false, -1);
            if (error != 0) {
                if (LastErrorNumber == 0) SetEngineError(error, d->fileName);
                break;
            }
            ++appended;
        }
        ++i;
        // With a step of 50 the host hears at 50, 100 and so on; an answer of 1 ends the run after
        // this record, which stays appended unless a log takes it back.
        if (progress != nullptr && i % step == 0 && progress(i, count) == 1) cancelled = true;
        n = StepRecNo(source, true, status);
    }
    if (cancelled) {
        error = kErrAborted;
        SetEngineError(error);
    }
    // The records are in only once the count and the index pages are written.
    if (const uint16_t flushed = FlushTable(destination, true); flushed != 0 && error == 0)
        error = flushed;
    NotifyCursorsOfChange(destination, 0);
    if (error == 0 && progress != nullptr) progress(count, count);
    NetUnlockShared(source);
    if (inTransaction) {
        // A stopped run is taken back as a whole.
        if (error != 0) {
            RollbackTransLog(destination);
            // The count goes back to 0 with the records; without a log the records appended before
            // the stop remain and are counted.
            appended = 0;
        }
        EndTransLog(destination);
    }
    NetUnlockExclusive(destination);
    RestoreTablePosition(source);
    SetCurrentTable(before);
    return appended;
}

bool SelectionAccepts(uint8_t rltn, TokenString* selection, uint16_t& error) {
    error = 0;
    if (selection == nullptr || selection->empty()) return true;
    const uint8_t before = CurrentTable;
    CurrentTable = rltn;
    uint16_t position = 0;
    const bool accepted = EvalSelection(*selection, kModeEvaluate, error, position);
    CurrentTable = before;
    return accepted && error == 0;
}

void CopyFieldsHook(uint8_t source, uint8_t destination) {
    if (TableOf(source) == nullptr || TableOf(destination) == nullptr || source == destination)
        return;
    FieldMap map;
    BuildFieldMap(source, destination, map, false);
    // The whole buffer is cleared, so destination fields without a source field, N fields among
    // them, end empty. No record is appended here, and a failing pass leaves the buffer partly
    // filled.
    ClearRecordBuffer(destination);
    for (int pass = 1; pass <= 3; ++pass) {
        if (CopyMappedFields(source, destination, map, pass) != 0) return;
    }
}

}  // namespace vortelle
