/*
 * Carries out memo, blob, program, array and relation index functions of the formula language.
 * GeneralClassFunction picks a handler by the factor's code; the handler reads its arguments from
 * the shared token stream at EvalPos, reports trouble in EvalStatus, and starts its work after the
 * closing bracket, with WriteGate open where something is to be changed. New memo and blob chains
 * go through StoreFieldChain, which puts their reference into the record buffer and has the record
 * rewritten. LastFileResult carries the outcome of a memo copy to a later FileOpStatus.
 */
#include "engine/formula/memo_functions.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "engine/formula/bitarray.h"
#include "engine/formula/formeln.h"
#include "engine/formula/relation_slots.h"
#include "engine/formula/rynvars.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/btrees.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/engine_core.h"
#include "engine/storage/engine_hooks.h"
#include "engine/storage/index_files.h"
#include "engine/storage/index_keys.h"
#include "engine/storage/line_list.h"
#include "engine/storage/linked_tables.h"
#include "engine/storage/memo_file.h"
#include "engine/storage/netware.h"
#include "engine/storage/record_writing.h"
#include "engine/storage/records.h"
#include "engine/storage/table_marks.h"
#include "engine/storage/uppercas.h"

namespace vortelle {

// CopyMemoToFile sets it; FileOpStatus reads it and puts it back to 0.
uint16_t LastFileResult = 0;

namespace {

// The bit of a table's accessRights without which StoreCurrentRecord refuses to write.
constexpr uint16_t kRightEdit = 2;

bool hasCurrentRecord(const TableDesc* t) {
    return t != nullptr && t->recordBuffer != nullptr && t->currentRecord > 0;
}

// Reads the record buffer, not the stored record, so a reference that has not been written yet is
// seen too. The buffer must exist and f, counted from 1, must be a valid field: neither is checked
// here.
uint32_t fieldReference(const TableDesc& t, uint16_t f) {
    ValueBuffer value = {};
    GetFieldValue(f, t.recordBuffer, t.fields.data(), value);
    return ValueReference(value);
}

// The array variable that an array token names, and its record; nil when it is none.
VariableRec* arrayRecord(uint16_t ref) {
    const uint16_t index = ResolveVarIndex(ref);
    VariableRec* rec = VariableRecord(index);
    // The order of the tests matters: VariableEntryAt is reached only with an index up to
    // kMaxVariables.
    if (rec == nullptr || index > kMaxVariables ||
        (VariableEntryAt(index).flags & kVarArray) == 0) {
        return nullptr;
    }
    return rec;
}

// An array token at the position: its reference, the position behind its 3 bytes.
bool arrayToken(uint16_t& ref) {
    if (!AcceptToken(kTokArray)) return false;
    // The reference takes two bytes. When the tokens end before them, the result is false with a
    // status, unlike the plain false for another kind of operand.
    if (EvalPos + 2u > EvalTokens->size()) {
        EvalStatus = kErrIncompleteExpression;
        return false;
    }
    ref = TokenWordAt(*EvalTokens, EvalPos);
    EvalPos = static_cast<uint16_t>(EvalPos + 3);
    return true;
}

// A plain field token of that field type at the position: relation and field in the
// factor, the position behind it.
bool fieldToken(Factor& factor, uint8_t fieldType) {
    // The position moves only after the field type has matched, so on false a caller can still try
    // the same token as something else, as execProgFunction does.
    const uint8_t b = TokenAt(*EvalTokens, EvalPos);
    if (b < kTokFirstRelation || b > kTokLastRelation || FieldTypeAt(EvalPos) != fieldType) {
        return false;
    }
    EvalPos = static_cast<uint16_t>(EvalPos + 3);
    RaiseDepth(factor.relation);
    return true;
}

// The result points into the variable's own block: what is done to the bits changes the variable,
// and the view must not be used after the block is resized.
BitArray bitsOf(VariableRec& rec) {
    return BitArray{static_cast<uint16_t>(rec.block.size()), rec.block.data()};
}

// Reads the whole argument list before acting. Functions that write or convert need WriteGate,
// those that just read a memo need kModeEvaluate; otherwise the preset 0 or empty text stays as
// the value.
uint16_t memoFunction(Factor& factor, ValueBuffer& value) {
    const uint8_t code = factor.code;
    SetResultReal(value, 0);
    if (!ExpectToken('(')) return kValueReal;
    if (!fieldToken(factor, kFieldM)) {
        EvalStatus = kErrTypeMismatch;
        return kValueReal;
    }
    const uint8_t r = factor.relation;
    const uint16_t f = factor.field;
    uint16_t type = kValueReal;
    std::string file, texts[5];
    bool replace = false, noConversion = false;
    switch (code) {
        case 0x03:
            if (CommaArg(kValueText)) {
                // Copied at once, because the next argument is evaluated into the same scratch
                // value.
                file = ValueText(factor.scratch);
                if (OptCommaArg(kValueReal)) {
                    replace = ScratchToInt() != 0;
                    if (OptCommaArg(kValueReal)) noConversion = ScratchToInt() != 0;
                }
                if (CloseArgs() && WriteGate != 0) {
                    SetResultReal(value, ReadMemoFromFile(r, f, file, replace, noConversion));
                }
            }
            break;
        case 0x05:
            if (CommaArg(kValueText)) {
                file = ValueText(factor.scratch);
                if (OptCommaArg(kValueReal)) {
                    noConversion = ScratchToInt() != 0;
                    OptCommaArg(kValueReal);  // read, no effect
                }
                if (CloseArgs() && WriteGate != 0) {
                    SetResultReal(value, CopyMemoToFile(r, f, file, noConversion));
                }
            }
            break;
        case 0x39:
            // Set before the arguments are checked, so the expression counts as text even when
            // nothing is evaluated.
            type = kValueText;
            SetResultText(value, "");
            if (CloseArgs() && EvalMode == kModeEvaluate) {
                std::string text;
                MemoFieldText(r, f, text);
                SetResultText(value, text);
            }
            break;
        case 0x3A:
            if (CloseArgs() && WriteGate != 0 && FormulaHooks.MemoConvertHook != nullptr)
                FormulaHooks.MemoConvertHook(r, f);
            break;
        case 0x3B: {
            // All five texts are required. After the first one missing, ok stays false and no
            // further argument is read.
            bool ok = true;
            for (std::string& t : texts) {
                ok = ok && CommaArg(kValueText);
                if (ok) t = ValueText(factor.scratch);
            }
            if (ok && CloseArgs() && WriteGate != 0 && FormulaHooks.MemoToHtmlHook != nullptr) {
                SetResultReal(value, FormulaHooks.MemoToHtmlHook(r, f, texts[0], texts[1], texts[2],
                                                                 texts[3], texts[4], ""));
            }
            break;
        }
        case 0x3F:
            if (CloseArgs() && EvalMode == kModeEvaluate) {
                SetResultReal(value, MemoFieldLength(r, f));
            }
            break;
        default:
            break;
    }
    MarkUndetermined();
    return type;
}

// Codes 0x26 and 0x42 take a file name and an optional number or character after the field; the
// others take the field alone.
uint16_t blobFunction(Factor& factor, ValueBuffer& value) {
    const uint8_t code = factor.code;
    SetResultReal(value, 0);
    // Any other operand ends the function without a value and without a status.
    if (!ExpectToken('(') || !fieldToken(factor, kFieldP)) return 0;
    const uint8_t r = factor.relation;
    const uint16_t f = factor.field;
    const TableDesc* t = TableOf(r);
    std::string file;
    uint16_t kind = 0;
    if (code == 0x26 || code == 0x42) {
        if (!CommaArg(kValueText)) return kValueReal;
        file = ValueText(factor.scratch);
        // Used by 0x26; for 0x42 it is read without effect.
        OptNumberOrChar(kValueReal, kind);
    }
    if (!CloseArgs()) return kValueReal;
    switch (code) {
        case 0x25:
            if (WriteGate != 0 && FormulaHooks.CreateFieldCursorHook != nullptr) {
                // The cursor lives for this one call: a result of 0 or less is reported as lack of
                // memory, any other is handed to the output hook and then deleted, also when there
                // was no output.
                const int8_t k = FormulaHooks.CreateFieldCursorHook(r);
                if (k <= 0) {
                    EvalStatus = kErrOutOfMemory;
                } else {
                    if (RunnerHooks.OutputFieldHook != nullptr && t != nullptr) {
                        // Field numbers count from 1, the vector from 0.
                        SetResultReal(value,
                                      RunnerHooks.OutputFieldHook(k, t->fields[f - 1].nameText()));
                    }
                    if (FormulaHooks.DeleteFieldCursorHook != nullptr)
                        FormulaHooks.DeleteFieldCursorHook(k);
                }
            }
            return kValueReal;
        case 0x26:
            if (WriteGate != 0) {
                // Two outcomes are kept apart: the value tells how storing the file went,
                // EvalStatus how writing the record went. A value of 0 alone therefore does not
                // prove that the record names the new blob.
                uint16_t recordStatus = 0;
                SetResultReal(value, LinkBlobFile(r, f, file, kind, recordStatus));
                EvalStatus = static_cast<int16_t>(recordStatus);
            }
            break;
        case 0x42:
            if (WriteGate != 0 && FormulaHooks.EmbedBlobHook != nullptr) {
                SetResultReal(value, FormulaHooks.EmbedBlobHook(r, f, file));
            }
            break;
        case 0x43:
            SetResultReal(value, BlobSizeOfField(r, f));
            break;
        case 0x50: {
            std::string name;
            if (EvalMode == kModeEvaluate) BlobFieldName(r, f, name);
            SetResultText(value, name);
            MarkUndetermined();
            return kValueText;
        }
        default:
            break;
    }
    MarkUndetermined();
    return kValueReal;
}

// The next token decides the source: a memo field, an array, or else a text expression with a file
// name. A field of another type is not consumed by fieldToken and so ends up as the text
// expression, which lets a text field supply the file name.
uint16_t execProgFunction(Factor& factor, ValueBuffer& value) {
    SetResultReal(value, 0);
    if (!ExpectToken('(')) return kValueReal;
    uint16_t ref = 0;
    uint16_t result = 0;
    const uint8_t b = TokenAt(*EvalTokens, EvalPos);
    if (b >= kTokFirstRelation && b <= kTokLastRelation && fieldToken(factor, kFieldM)) {
        if (CloseArgs() && WriteGate != 0) result = ExecMemoProgram(factor.relation, factor.field);
    } else if (arrayToken(ref)) {
        if (CloseArgs() && WriteGate != 0) result = ExecArrayProgram(ref);
    } else if (EvalArg(kValueText)) {
        const std::string file = ValueText(factor.scratch);
        // An omitted number counts as 1; ExecFileProgram merely distinguishes 0 from the rest.
        int32_t n = 1;
        if (OptCommaArg(kValueReal)) n = ScratchToInt();
        if (CloseArgs() && WriteGate != 0) result = ExecFileProgram(file, n);
    }
    return SetResultReal(value, result);
}

// Codes 0x44, 0x46 and 0x47 combine two bit arrays, 0x4C and 0x4D work with a numbered slot, and
// 0x4E changes nothing. The value is the bit count of the first array after the operation.
uint16_t bitFunction(Factor& factor, ValueBuffer& value) {
    const uint8_t code = factor.code;
    SetResultReal(value, 0);
    uint16_t a = 0, b = 0;
    if (!ExpectToken('(')) return kValueReal;
    if (!arrayToken(a)) {
        // The two-array codes report a missing array; the others return 0 without setting a status
        // here.
        if (code == 0x44 || code == 0x46 || code == 0x47) EvalStatus = kErrArrayExpected;
        return kValueReal;
    }
    uint16_t slot = 0;
    if (code == 0x44 || code == 0x46 || code == 0x47) {
        // The arrays are separated by kTokAnd, not by a comma.
        if (!ExpectToken(kTokAnd)) return kValueReal;
        if (!arrayToken(b)) {
            EvalStatus = kErrArrayExpected;
            return kValueReal;
        }
    } else {
        OptNumberOrChar(kValueReal, slot);
    }
    if (!CloseArgs() || WriteGate == 0) return kValueReal;
    VariableRec* ra = arrayRecord(a);
    // With one operand rb stands for ra, so that the type test below serves both forms.
    VariableRec* rb = code == 0x44 || code == 0x46 || code == 0x47 ? arrayRecord(b) : ra;
    if (ra == nullptr || rb == nullptr || ra->valueType != kValueTBits ||
        rb->valueType != kValueTBits) {
        // An operand that is no bit array gives -52 as the value; EvalStatus is not touched.
        return SetResultReal(value, -52);
    }
    // This view is the target, so the result lands in the first array; the second is just read.
    BitArray bits = bitsOf(*ra);
    const BitArray other = bitsOf(*rb);
    switch (code) {
        case 0x44:
            BitArrayAnd(bits, other);
            break;
        case 0x46:
            BitArrayAndNot(bits, other);
            break;
        case 0x47:
            BitArrayOr(bits, other);
            break;
        case 0x4C:
            BitArrayStore(bits, slot);
            break;
        case 0x4D:
            BitArrayRecall(bits, slot);
            break;
        default:
            break;
    }
    return SetResultReal(value, BitArrayCount(bits));
}

}  // namespace

// Writes the record buffer to the current record. UpdateRecord needs the record as stored before,
// but reading it overwrites the buffer, so the changed bytes are set aside first and put back
// afterwards. The caller gets the former record through stored.
uint16_t StoreCurrentRecord(uint8_t r, int16_t flag, std::vector<uint8_t>* stored) {
    TableDesc* t = TableOf(r);
    if (t == nullptr || t->recordBuffer == nullptr) return kErrNotOpen;
    if ((t->accessRights & kRightEdit) == 0) return kErrAccessNotAllowed;
    const std::vector<uint8_t> changed(t->recordBuffer, t->recordBuffer + t->recordSize);
    const uint16_t read = ReadRecord(r, static_cast<uint32_t>(t->currentRecord));
    std::vector<uint8_t> old(t->recordBuffer, t->recordBuffer + t->recordSize);
    // Put back before the read status is looked at, so a failed read does not cost the user's
    // changes.
    std::copy(changed.begin(), changed.end(), t->recordBuffer);
    if (read != 0) return read;
    bool keyChanged = false;
    const uint16_t status = UpdateRecord(r, old.data(), keyChanged, 0, flag >= 0, true, false);
    // Handed over even when the update failed; after a failed read the caller's vector stays as it
    // was.
    if (stored != nullptr) *stored = std::move(old);
    return status;
}

// Makes field f name the chain added instead of old, and sees to it that the chain no longer named
// is freed. On failure the buffer gets old back and added is freed, so the caller must not use
// that chain again. With rewrite false the change stays in the buffer and the old chain is kept.
uint16_t StoreFieldChain(uint8_t r, uint16_t f, uint32_t old, uint32_t added, bool rewrite) {
    TableDesc* t = TableOf(r);
    if (t == nullptr || t->recordBuffer == nullptr || f < 1 || f > t->fields.size()) return 1;
    if (added == old) return 0;
    const uint8_t type = t->fields[f - 1].fieldType();
    SetFieldWord(f, t->recordBuffer, t->fields.data(), added);
    // When the draft hook accepts the reference, the record is not written and neither chain is
    // freed here.
    if (FormulaHooks.DraftFieldHook != nullptr && FormulaHooks.DraftFieldHook(r, f, added)) {
        return 0;
    }
    if (!rewrite) return 0;
    // A record that a table of this station edits belongs to that edit.
    const bool edited = FormulaHooks.EditCheckProc != nullptr && FormulaHooks.EditCheckProc(0, r);
    // Needed to tell which chain the write has freed. Say the stored record names chain 40, the
    // buffer 55 from an earlier unstored write, and added is 70: the write frees 40, and as 40
    // differs from 55, 55 is freed below. If the buffer named 40 as well, freeing it again would
    // be a double release.
    std::vector<uint8_t> stored;
    const uint16_t status = edited ? uint16_t{kErrRecordEdited} : StoreCurrentRecord(r, 0, &stored);
    if (status != 0) {
        SetFieldWord(f, t->recordBuffer, t->fields.data(), old);
        FreeFieldChain(r, type, added);
        return status;
    }
    // The write gave back the stored record's chain; one that only the record buffer named
    // (written for it earlier and never stored) goes here.
    if (stored.size() < t->recordSize || FieldWordOf(f, stored.data(), t->fields.data()) != old)
        FreeFieldChain(r, type, old);
    return 0;
}

// Puts the lines of a text file into a memo field, behind the present text or, with replace, in
// its place. The file is loaded before the memo is touched, so a file that cannot be read leaves
// the memo as it is. An empty file name counts as no lines, not as an error.
uint16_t ReadMemoFromFile(uint8_t r, uint16_t f, std::string_view file, bool replace,
                          bool noConversion) {
    TableDesc* t = TableOf(r);
    if (!hasCurrentRecord(t) || f < 1 || f > t->fields.size()) return 1;
    // A true result means that the lock was not obtained. From here on there is one way out, past
    // the unlock at the end; keep it so when adding checks.
    if (NetLockRecord(r)) return kErrRecordEdited;
    LineList lines;
    uint16_t result = file.empty() ? 0 : LoadLineListWrapped(file, lines, noConversion, 200);
    if (result == 0) {
        const uint32_t old = fieldReference(*t, f);
        LineList memo;
        // Without the old lines the new chain would hold just the file's text, so a failed read
        // stops the work before anything is written.
        if (!replace && old != 0) result = ReadMemo(r, old, memo);
        if (result == 0) {
            if (!replace) {
                for (TextLine& line : lines.lines) memo.lines.push_back(std::move(line));
                lines = std::move(memo);
            }
            // Starts as the old reference and comes back as that of the written chain. If it is
            // unchanged, StoreFieldChain has nothing to do.
            uint32_t ref = old;
            result = WriteMemoChain(r, ref, lines);
            // The record's status counts as well: a memo that its record does not name is
            // lost.
            if (result == 0) result = StoreFieldChain(r, f, old, ref, true);
            // Runs after a failed write or store too; a failed load of the file or read of the old
            // memo passes it by.
            if (FormulaHooks.MemoChangedHook != nullptr) FormulaHooks.MemoChangedHook(r, 0);
        }
        FreeLineList(memo);
    }
    FreeLineList(lines);
    NetUnlockRecord(r);
    return result;
}

// Needs a record buffer but no current record number, so the memo of a record not stored yet can
// be copied as well.
uint16_t CopyMemoToFile(uint8_t r, uint16_t f, std::string_view file, bool noConversion) {
    const TableDesc* t = TableOf(r);
    if (t == nullptr || t->recordBuffer == nullptr || f < 1 || f > t->fields.size()) return 1;
    LineList lines;
    uint16_t result = ReadMemo(r, fieldReference(*t, f), lines);
    if (result == 0) result = SaveLineList(file, lines, noConversion);
    FreeLineList(lines);
    // Kept for FileOpStatus. The early return above does not set it, so the result of an earlier
    // copy stays.
    LastFileResult = result;
    return result;
}

// Takes the record lock first and the named lock second, and gives them back in reverse order.
// Both are held until the record names the new blob.
uint16_t LinkBlobFile(uint8_t r, uint16_t f, std::string_view file, uint16_t kind,
                      uint16_t& recordStatus) {
    recordStatus = 0;
    TableDesc* t = TableOf(r);
    if (!hasCurrentRecord(t) || f < 1 || f > t->fields.size()) return 1;
    if (NetLockRecord(r)) return kErrRecordEdited;
    NetUseNamedLock(r, kNamedLockMemoBlob, true, false);
    uint16_t result = 0;
    const int32_t ref = BlobFromFile(r, file, kind);
    if (ref <= 0) {
        // BlobFromFile gives a positive reference or a negated error: -5 becomes result 5. A 0
        // gives result 0 and leaves the field as it was.
        result = static_cast<uint16_t>(-ref);
    } else {
        recordStatus =
            StoreFieldChain(r, f, fieldReference(*t, f), static_cast<uint32_t>(ref), true);
    }
    NetUseNamedLock(r, kNamedLockMemoBlob, false, true);
    NetUnlockRecord(r);
    return result;
}

// Here m is the last index, not a count: with m = 2 the elements 0, 1 and 2 are sorted. The cast
// comes before the + 1, so the largest m does not overflow, and the end is limited to the array's
// size. Equal texts keep their order.
uint16_t SortStringArray(std::vector<std::optional<std::string>>& texts, int32_t m) {
    if (m < 0 || texts.empty()) return 0;
    const auto end =
        texts.begin() + std::min<std::size_t>(static_cast<std::size_t>(m) + 1, texts.size());
    // An element without text sorts as the empty text and stays without text.
    std::stable_sort(texts.begin(), end, [](const auto& a, const auto& b) {
        return CollateCompare(a.value_or(""), b.value_or("")) < 0;
    });
    return 0;
}

uint16_t SortTextArray(bool writeGate, uint16_t arrayRef, int32_t n) {
    if (n < 0) return 0;
    VariableRec* rec = arrayRecord(arrayRef);
    // Checked before the gate, so a wrong array is reported even while the gate is closed.
    if (rec == nullptr || rec->valueType != kValueText) return kErrTypeMismatch;
    if (!writeGate) return 0;
    return SortStringArray(rec->texts, std::min<int32_t>(n, rec->dims.bounds[0]));
}

// Searches up to the first element that converts to 0, which ends the list. In 4, 9, 0, 7 the
// value 9 is found and 7 is not; 0 itself is found, because equality is tested before the end.
uint16_t InArray(int32_t v, uint16_t arrayRef) {
    const VariableRec* rec = arrayRecord(arrayRef);
    if (rec == nullptr || rec->valueType != kValueReal) return 0;
    // Elements are six-byte reals; a remainder shorter than that is not read.
    for (std::size_t i = 0; i + 6 <= rec->block.size(); i += 6) {
        const int32_t element = RealToLongInt(SixByteRealToDouble(rec->block.data() + i));
        if (element == v) return 1;
        if (element == 0) return 0;
    }
    return 0;
}

// Without lines or without a runner the result is 0. The lines still belong to the caller, who
// frees them.
uint16_t RunLines(LineList& lines) {
    if (lines.empty() || RunnerHooks.RunProgramLines == nullptr) return 0;
    return RunnerHooks.RunProgramLines(lines);
}

// Unlike CopyMemoToFile this does not check f, so callers must pass a valid field, as
// execProgFunction does from a field token.
uint16_t ExecMemoProgram(uint8_t r, uint16_t f) {
    const TableDesc* t = TableOf(r);
    if (t == nullptr || t->recordBuffer == nullptr) return 0;
    LineList lines;
    ReadMemo(r, fieldReference(*t, f), lines);
    const uint16_t result = RunLines(lines);
    FreeLineList(lines);
    return result;
}

uint16_t ExecArrayProgram(uint16_t arrayRef) {
    const VariableRec* rec = arrayRecord(arrayRef);
    if (rec == nullptr || rec->valueType != kValueText) return kErrTypeMismatch;
    LineList lines;
    for (const std::optional<std::string>& text : rec->texts) {
        // The first element without text ends the program. An element holding an empty text does
        // not; it becomes an empty line.
        if (!text) break;
        lines.add(*text, kLineEndHard);
    }
    const uint16_t result = RunLines(lines);
    FreeLineList(lines);
    return result;
}

// The result is the load status when loading failed, otherwise that of the program; the number
// alone does not tell which.
uint16_t ExecFileProgram(std::string_view file, int32_t n) {
    LineList lines;
    uint16_t result = LoadLineList(file, lines, n == 0, 256);
    // A file that is there but cannot be read is named, as a job's source would be.
    if (result == kErrRead) SetEngineError(result, file);
    if (result == 0) result = RunLines(lines);
    FreeLineList(lines);
    return result;
}

namespace {

// Walks the entries of relation index r2 that belong to the current record of r1: once the
// index is known to serve, prepare(t), then visit(k, flags) for each linked record k of
// relation t; false when r2 is no relation index of r1.
template <typename Prepare, typename Visit>
bool walkRelIndex(uint8_t r1, uint8_t r2, uint8_t& t, Prepare prepare, Visit visit) {
    TableDesc* a = TableOf(r1);
    TableDesc* ri = TableOf(r2);
    if (a == nullptr || ri == nullptr || a->recordBuffer == nullptr) return false;
    // The numbering field of r1.
    int32_t id = 0;
    // The first field of type kFieldN supplies the number to look for; without one it stays 0.
    for (uint16_t f = 1; f <= a->fields.size(); ++f) {
        if (a->fields[f - 1].fieldType() == kFieldN) {
            ValueBuffer value = {};
            GetFieldValue(f, a->recordBuffer, a->fields.data(), value);
            id = RealToLongInt(ValueReal(value));
            break;
        }
    }
    // Index 1 serves a walk from the first link target, index 2 one from the second. If r2 links
    // tables 3 and 7, starting at 3 gives t = 7 and side 1, starting at 7 gives t = 3 and side 2.
    t = LinkTargetOf(r2, 1);
    uint8_t side = 2;
    if (t == r1) {
        t = LinkTargetOf(r2, 2);
        side = 1;
    }
    // A missing or unready index yields true without a visit, and prepare has not run, so existing
    // marks survive.
    if (side > ri->indexCount || !ri->indexes[side] || !IndexReady(r2, side, false)) return true;
    // The walk moves r2's position; each return after this line must restore it.
    SaveTablePosition(r2);
    const uint8_t* definition = IndexKeyDef(*ri->indexes[side]);
    const KeyPart first = KeyPartAt(definition, 0), link = KeyPartAt(definition, 1),
                  flags = KeyPartAt(definition, 2);
    if (t == 0 || t > OpenTableCount || link.type != kLinkPartType) {
        RestoreTablePosition(r2);
        if (RunnerHooks.MessageProc != nullptr) RunnerHooks.MessageProc("Kein Relindex", "", 0);
        return false;
    }
    prepare(t);
    // The first part begins at offset 4 of the key buffer. With parts of 4 bytes each, the link
    // lies at 8 and the flags at 12.
    const std::size_t linkAt = 4u + first.length, flagsAt = linkAt + link.length;
    // Behind the number the key stays zero, so the seek aims ahead of the links of that number.
    // Seek and next leave the entry they found in this same buffer, where the loop reads it; visit
    // must therefore leave r2's key buffer alone.
    ri->keyBuffer.fill(0);
    PutLe32(ri->keyBuffer.data() + 4, static_cast<uint32_t>(id));
    for (uint8_t status = IndexSeek(r2, side);
         status == 0 && static_cast<int32_t>(GetLe32(ri->keyBuffer.data() + 4)) == id;
         status = IndexNext(r2, side)) {
        // Low byte first: the bytes 5 and 1 give 261. A flags part shorter than two bytes counts
        // as 0, which no filter other than 0 lets through.
        const uint16_t flagWord =
            flags.length >= 2
                ? static_cast<uint16_t>(ri->keyBuffer[flagsAt] | ri->keyBuffer[flagsAt + 1] << 8)
                : 0;
        visit(GetLe32(ri->keyBuffer.data() + linkAt), flagWord);
        // A break by the user ends the walk after the current record; the position is still
        // restored and the result is true.
        if (UserBreak()) break;
    }
    RestoreTablePosition(r2);
    return true;
}

}  // namespace

// Mode 0 adds the linked records to the marks, mode 1 keeps the marks that are linked, any other
// mode removes the linked ones. With 2, 5, 8 marked and 5, 8, 9 linked, mode 0 leaves 2, 5, 8, 9
// and returns 1, mode 1 leaves 5, 8 and returns 2, mode 2 leaves 2 and returns 0.
uint32_t MarkRelIndexRecords(uint8_t r1, uint8_t r2, int32_t mode, int32_t filter) {
    // The marks that modes 1 and 2 work on, all of them.
    std::unordered_set<uint32_t> before;
    const auto keepMarks = [&](uint8_t t) {
        if (mode == 0) return;
        // Collected before the clearing below. The insert test also ends the loop if a mark comes
        // up a second time.
        for (uint32_t m = FirstMarkOf(t); m != 0 && before.insert(m).second;) {
            m = NextMarkAfter(t, m);
        }
        if (mode == 1) TableMarksClear(t);
    };
    uint8_t t = 0;
    uint32_t count = 0;
    walkRelIndex(r1, r2, t, keepMarks, [&](uint32_t k, uint16_t flags) {
        if (filter != 0 && (filter & flags) == 0) return;
        if (mode == 0) {
            if (!TableIsMarked(t, k)) {
                TableMarkAdd(t, k);
                ++count;
            }
        } else if (before.contains(k)) {
            if (mode == 1) {
                // Marks were cleared at the start, so one found set was set by this walk; a record
                // linked twice counts once.
                if (!TableIsMarked(t, k)) ++count;
                TableMarkAdd(t, k);
            } else {
                TableMarkRemove(t, k);
            }
        }
    });
    return count;
}

// Adds to the bits already set without clearing them. The result is 0 even when r2 is no relation
// index.
uint16_t MarkLinkedRecords(uint8_t r1, uint8_t r2, BitArray& bits, int32_t filter) {
    uint8_t t = 0;
    walkRelIndex(
        r1, r2, t, [](uint8_t) {},
        [&](uint32_t k, uint16_t flags) {
            if (filter == 0 || (filter & flags) != 0) BitArraySet(bits, k);
        });
    return 0;
}

uint16_t RelIndexFunction(uint8_t r, int32_t n, int32_t k) {
    if (n != 1 && n != 2) return kErrNoFile;
    // Cleared first, so that the returned error belongs to this rebuild.
    BTreeError = 0;
    // 3 - n names the other side: 2 for n = 1, and 1 for n = 2. A negative k counts as 0.
    RebuildIndex(r, static_cast<uint8_t>(n), false, DefaultProgress, static_cast<uint16_t>(3 - n),
                 static_cast<uint16_t>(std::max(k, 0)));
    return BTreeError;
}

// Condenses the last result to 0 for success, 1 for code 5 and 2 for any other. Reading clears it,
// so a second call gives 0 until another result is set.
double FileOpStatus() {
    const uint16_t result = LastFileResult;
    LastFileResult = 0;
    return result == 0 ? 0 : result == 5 ? 1 : 2;
}

// True means that the code belongs here, even if its arguments were wrong; the type is then set.
// On false, type and value are untouched.
bool GeneralClassFunction(Factor& factor, ValueBuffer& value, uint16_t& type) {
    switch (factor.code) {
        case 0x03:
        case 0x05:
        case 0x39:
        case 0x3A:
        case 0x3B:
        case 0x3F:
            type = memoFunction(factor, value);
            return true;
        case 0x25:
        case 0x26:
        case 0x42:
        case 0x43:
        case 0x50:
            type = blobFunction(factor, value);
            return true;
        case 0x33:
            type = execProgFunction(factor, value);
            return true;
        case 0x11: {  // STRSORT
            type = SetResultReal(value, 0);
            uint16_t ref = 0;
            if (!ExpectToken('(')) return true;
            if (!arrayToken(ref)) {
                EvalStatus = kErrArrayExpected;
                return true;
            }
            if (CommaArg(kValueReal) && CloseArgs()) {
                // The outcome of the sort goes into EvalStatus; the value stays 0.
                EvalStatus =
                    static_cast<int16_t>(SortTextArray(WriteGate != 0, ref, ScratchToInt()));
            }
            return true;
        }
        case 0x2E: {  // INARRAY
            type = SetResultReal(value, 0);
            uint16_t ref = 0;
            if (!OpenArg(kValueReal)) return true;
            // Taken before the array is parsed, while the scratch value still holds it.
            const int32_t v = ScratchToInt();
            if (ExpectToken(kTokAnd) && arrayToken(ref) && CloseArgs()) {
                SetResultReal(value, InArray(v, ref));
            }
            return true;
        }
        case 0x44:
        case 0x46:
        case 0x47:
        case 0x4C:
        case 0x4D:
        case 0x4E:
            type = bitFunction(factor, value);
            return true;
        case 0x2F: {  // MARKREL
            type = SetResultReal(value, 0);
            if (!OpenArg(kValueReal)) return true;
            const int32_t r1 = ScratchToInt();
            if (!CommaArg(kValueReal)) return true;
            const int32_t r2 = ScratchToInt();
            int32_t mode = 0, filter = 0;
            if (OptCommaArg(kValueReal)) {
                mode = ScratchToInt();
                if (OptCommaArg(kValueReal)) filter = ScratchToInt();
            }
            if (!CloseArgs() || WriteGate == 0) return true;
            // The range is tested on the full number, before the cast to one byte would turn 257
            // into 1.
            const TableDesc* index =
                r2 >= 1 && r2 <= OpenTableCount ? TableOf(static_cast<uint8_t>(r2)) : nullptr;
            if (r1 < 1 || r1 > OpenTableCount || index == nullptr || index->relationIndex == 0) {
                EvalStatus = kErrNoFile;
                return true;
            }
            SetResultReal(value, MarkRelIndexRecords(static_cast<uint8_t>(r1),
                                                     static_cast<uint8_t>(r2), mode, filter));
            return true;
        }
        case 0x30: {  // RELINDEX
            type = SetResultReal(value, 0);
            if (!OpenArg(kValueReal)) return true;
            const int32_t r = ScratchToInt();
            if (!CommaArg(kValueReal)) return true;
            const int32_t n = ScratchToInt();
            int32_t k = 0;
            if (OptCommaArg(kValueReal)) k = ScratchToInt();
            // A table number out of range gives 0 without a status, whereas MARKREL reports
            // kErrNoFile. A wrong n comes back as the value, from RelIndexFunction.
            if (!CloseArgs() || WriteGate == 0 || r < 1 || r > OpenTableCount) return true;
            const TableDesc* t = TableOf(static_cast<uint8_t>(r));
            if (t != nullptr && t->relationIndex != 0) {
                SetResultReal(value, RelIndexFunction(static_cast<uint8_t>(r), n, k));
            }
            return true;
        }
        default:
            return false;
    }
}

}  // namespace vortelle
