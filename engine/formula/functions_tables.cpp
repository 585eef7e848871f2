// Table and relation functions (class 0xCB): navigation, reading and writing records, marks,
// fields by data-field position, indexes and ranges, locks and transactions, and whole-table
// operations.  Every function takes a relation number first.

#include <algorithm>
#include <cstring>

#include "engine/formula/functions_support.h"
#include "engine/formula/mark_lists.h"
#include "engine/formula/relation_ops.h"
#include "engine/formula/relation_slots.h"
#include "engine/formula/rynvars.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/btrees.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/engine_core.h"
#include "engine/storage/engine_hooks.h"
#include "engine/storage/field_lookup.h"
#include "engine/storage/index_files.h"
#include "engine/storage/index_keys.h"
#include "engine/storage/net_logs.h"
#include "engine/storage/netware.h"
#include "engine/storage/record_writing.h"
#include "engine/storage/records.h"
#include "engine/storage/table_file.h"
#include "engine/storage/table_marks.h"
#include "engine/storage/text_helpers.h"
#include "engine/storage/uppercas.h"

namespace vortelle::builtin {

namespace {

// Runs the formula functions that work on open tables. RegisterTableFunctions fills tableHandlers
// by function code and enters tableClass as the operand handler of the class. tableClass evaluates
// the relation number, builds a Call from it and passes it to the handler, which reads its
// remaining arguments from the shared token position, calls the storage routines or a host hook
// and sets a value. Handlers read their arguments before they test run or write, so the position
// also moves on when nothing is carried out. Errors travel in the global EvalStatus, where a value
// above 0 stops the evaluation.
constexpr uint16_t kAppendRight = 0x01;
constexpr uint16_t kEditRight = 0x02;
constexpr uint16_t kDeleteRight = 0x04;

// The call being run: its relation and whether it runs at all (evaluation mode) and may
// change anything (the write gate).
struct Call {
    // The low byte of the first argument, so 257 addresses relation 1.
    uint8_t relation = 0;
    // May be null while the formula is not being evaluated; tableClass stops an evaluating call on
    // an unopened relation. A handler therefore tests run or write before it follows this pointer.
    TableDesc* table = nullptr;
    bool run = false;
    // Implies run, so a handler that has tested write needs no second test before it uses the
    // table.
    bool write = false;
};

using TableHandler = uint16_t (*)(Call& call, ValueBuffer& value);
// Indexed by factor.code. A null entry is allowed: tableClass then answers REAL 0 without reading
// further arguments.
TableHandler tableHandlers[256] = {};

// Keeps the first error: status 0 is ignored and an EvalStatus above 0 is not overwritten, so
// after 87 a later 83 is dropped. Callers can therefore pass on a storage status without testing
// it first.
void engineError(uint16_t status) {
    if (status != 0 && EvalStatus <= 0) EvalStatus = static_cast<int16_t>(status);
}

// ---- Navigation and records -------------------------------------------------------------

uint16_t endRecord(Call& c, ValueBuffer& value, bool first) {
    // A status from EndRecNo is turned into record number 0 and is not raised as a formula error,
    // unlike in readRec. The formula sees 0 for every failure.
    if (!c.run) return SetResultReal(value, 0);
    uint16_t status = 0;
    const uint32_t n = EndRecNo(c.relation, first, status);
    return SetResultReal(value, status == 0 ? n : 0);
}

// Steps from the table's present position, which the formula does not pass in. A failed step gives
// 0 and leaves EvalStatus alone, as in endRecord.
uint16_t stepRecord(Call& c, ValueBuffer& value, bool forward) {
    if (!c.run) return SetResultReal(value, 0);
    uint16_t status = 0;
    const uint32_t n = StepRecNo(c.relation, forward, status);
    return SetResultReal(value, status == 0 ? n : 0);
}

uint16_t firstRec(Call& c, ValueBuffer& v) {
    return endRecord(c, v, true);
}
uint16_t lastRec(Call& c, ValueBuffer& v) {
    return endRecord(c, v, false);
}
uint16_t nextRec(Call& c, ValueBuffer& v) {
    return stepRecord(c, v, true);
}
uint16_t prevRec(Call& c, ValueBuffer& v) {
    return stepRecord(c, v, false);
}

// An index's file name, or its name without the extension, equals the name given.
bool indexNamed(const std::string& fileName, const std::string& name) {
    if (CollateCompare(fileName, name) == 0) return true;
    // The last dot counts, so a file name "A.B.X" is found under "A.B.X" and "A.B" but not under
    // "A".
    const std::size_t dot = fileName.rfind('.');
    return dot != std::string::npos && CollateCompare(fileName.substr(0, dot), name) == 0;
}

// The index named (collating compare), or the current one when the name is empty; 87
// when there is none.
bool findIndex(Call& c, const std::string* name, uint8_t& index) {
    // A null pointer stands for a name argument that was not given. The current index then counts
    // only while the table is on the index path; on another path the call ends in error 87 even if
    // currentIndex holds a usable number.
    TableDesc& t = *c.table;
    if (name == nullptr) {
        index = t.currentIndex;
        if (t.accessPath == kPathIndex && index < kMaxIndexes && t.indexes[index]) return true;
    } else {
        // The numbering starts at FirstIndexNumber and includes indexCount itself. The kMaxIndexes
        // limit keeps the subscript inside the array, and a slot may be empty, hence the null test
        // before the file name is used.
        for (uint8_t i = FirstIndexNumber(t); i <= t.indexCount && i < kMaxIndexes; ++i) {
            if (t.indexes[i] && indexNamed(t.indexes[i]->fileName, *name)) {
                index = i;
                return true;
            }
        }
    }
    engineError(kErrIllegalAccess);
    return false;
}

// Seeks a key text in the named or current index and gives the record number of the entry found,
// or 0. The exact flag is read only after an index name, since the arguments are positional. With
// exact 0 the entry on which the seek succeeded is taken as it is; otherwise its key must match
// the search key too.
uint16_t findRec(Call& c, ValueBuffer& value) {
    std::string key, indexName;
    int32_t exact = 0;
    if (!CommaText(key)) return 0;
    const bool named = OptCommaArg(kValueText);
    if (named) {
        indexName = ScratchText();
        OptCommaInt(exact);
    }
    if (!c.run || EvalStatus > 0) return SetResultReal(value, 0);
    uint8_t index = 0;
    if (!findIndex(c, named ? &indexName : nullptr, index)) return SetResultReal(value, 0);
    TableDesc& t = *c.table;
    if (!IndexReady(c.relation, index, false)) {
        engineError(kErrIndexRead);
        return SetResultReal(value, 0);
    }
    KeyBuffer search = {};
    MakeSearchKey(c.relation, index, key, search, 1);
    // An empty table has nothing to find, so this is answered with 0 and no error before the index
    // is touched.
    if (t.recordCount <= 0) return SetResultReal(value, 0);
    // The seek starts from the table's key buffer and leaves the entry found in the same place.
    // The separate copy in search survives this and is what the exact comparison below needs.
    t.keyBuffer = search;
    const uint8_t result = IndexSeek(c.relation, index);
    // Only result 2 is an error; any other result except 0 means not found and gives a plain 0.
    if (result == 2) engineError(kErrIndexRead);
    if (result != 0) return SetResultReal(value, 0);
    if (exact != 0 &&
        !KeysMatch(search.data(), t.keyBuffer.data(), IndexKeyDef(*t.indexes[index]))) {
        return SetResultReal(value, 0);
    }
    // An entry begins with its record number in four bytes, lowest first: 05 01 00 00 gives 261.
    return SetResultReal(value, GetLe32(t.keyBuffer.data()));
}

uint16_t readRec(Call& c, ValueBuffer& value) {
    int32_t n = 0;
    if (!CommaInt(n) || !c.run) return SetResultReal(value, 0);
    NetLockShared(c.relation);
    // The current record is set before the read, so it stays at the requested number even if the
    // read fails. Negative numbers are taken as 0, which keeps the cast to unsigned from making a
    // huge record number.
    c.table->currentRecord = std::max(n, 0);
    const uint16_t status = ReadRecord(c.relation, static_cast<uint32_t>(std::max(n, 0)));
    NetUnlockShared(c.relation);
    engineError(status);
    return SetResultReal(value, status == 0 ? n : 0);
}

// ", record number [, flag]" of WRITEREC and DELREC: true when the call goes on (writing
// and a record number above 0, else error 49).
bool recordAndFlag(Call& c, int32_t& n, int32_t& flag) {
    // The write gate is tested before the number: with a closed gate a number of 0 gives no error
    // 49, the call just ends with 0. The flag keeps the caller's preset when it is absent.
    if (!CommaInt(n)) return false;
    OptCommaInt(flag);
    if (!c.write || EvalStatus > 0) return false;
    if (n <= 0) engineError(kErrIllegalOperand);
    return n > 0;
}

// The flag (1 when absent) is the append's count refresh and the rewrite's flush.
uint16_t writeRec(Call& c, ValueBuffer& value) {
    // Appends or rewrites depending on the number: with 10 records, 10 rewrites record 10, while
    // 11 and 500 both append. Missing rights give 0 without an error, a refused lock raises
    // kErrLocking. Once the lock is granted, both branches run down to the one unlock below, so an
    // early return must not be added between them.
    int32_t n = 0, flag = 1;
    if (!recordAndFlag(c, n, flag)) return SetResultReal(value, 0);
    TableDesc& t = *c.table;
    const bool append = n > t.recordCount;
    if ((t.accessRights & (append ? kAppendRight : kEditRight)) == 0)
        return SetResultReal(value, 0);
    if (!LockForChange(c.relation)) {
        engineError(kErrLocking);
        return SetResultReal(value, 0);
    }
    uint16_t status = 0;
    if (append) {
        // A record that gets no auto number of its own is not appended (the error is set).
        status = AssignAutoNumber(c.relation);
        if (status == 0) status = AppendRecord(c.relation, flag != 0, -1);
    } else {
        // The record as stored is the old image the indexes hold keys of.
        const std::vector<uint8_t> changed(t.recordBuffer, t.recordBuffer + t.recordSize);
        t.currentRecord = n;
        status = ReadRecord(c.relation, static_cast<uint32_t>(n));
        if (status == 0) {
            const std::vector<uint8_t> old(t.recordBuffer, t.recordBuffer + t.recordSize);
            // ReadRecord has filled the same buffer that held the new contents, which is why these
            // were copied out first. They go back here so that UpdateRecord finds the new record
            // in the buffer and the old one in its argument.
            std::memcpy(t.recordBuffer, changed.data(), changed.size());
            bool keyChanged = false;
            status = UpdateRecord(c.relation, old.data(), keyChanged, -1, true, flag != 0, false);
        }
    }
    NetUnlockExclusive(c.relation);
    engineError(status);
    return SetResultReal(value, status == 0 ? n : 0);
}

// Deletes one record under the same kind of lock as writeRec. The record is read into the buffer
// first, and a failed read leaves it undeleted. The result is the record number on success,
// otherwise 0.
uint16_t delRec(Call& c, ValueBuffer& value) {
    int32_t n = 0, flag = 1;
    if (!recordAndFlag(c, n, flag)) return SetResultReal(value, 0);
    TableDesc& t = *c.table;
    if ((t.accessRights & kDeleteRight) == 0) return SetResultReal(value, 0);
    if (!LockForChange(c.relation)) {
        engineError(kErrLocking);
        return SetResultReal(value, 0);
    }
    t.currentRecord = n;
    uint16_t status = ReadRecord(c.relation, static_cast<uint32_t>(n));
    if (status == 0) {
        // The flag reaches DeleteRecord through this global. It is set to 1 after the delete, also
        // when that failed, so a flag of 0 does not affect later operations.
        NotifySwitch = flag != 0 ? 1 : 0;
        status = DeleteRecord(c.relation, true, true, -1);
        NotifySwitch = 1;
    }
    NetUnlockExclusive(c.relation);
    engineError(status);
    return SetResultReal(value, status == 0 ? n : 0);
}

// Mode 0 gives the table's own current record; any other mode asks the host for its position and
// gives 0 when no hook is installed.
uint16_t recNo(Call& c, ValueBuffer& value) {
    int32_t mode = 0;
    OptCommaInt(mode);
    if (!c.run) return SetResultReal(value, 0);
    if (mode == 0) return SetResultReal(value, c.table->currentRecord);
    return SetResultReal(value, FormulaHooks.RecordPositionProc != nullptr
                                    ? FormulaHooks.RecordPositionProc(c.relation)
                                    : 0);
}

uint16_t setRecord(Call& c, ValueBuffer& value) {
    int32_t other = 0;
    if (!CommaInt(other) || !c.run) return SetResultReal(value, 0);
    const uint8_t o = static_cast<uint8_t>(other);
    // The other relation must be open and must differ from this one. This is checked even with a
    // closed write gate, so the error shows up in a run that changes nothing.
    if (TableOf(o) == nullptr || o == c.relation) {
        engineError(kErrNoFile);
        return SetResultReal(value, 0);
    }
    if (c.write && FormulaHooks.LinkPositionProc != nullptr)
        FormulaHooks.LinkPositionProc(c.relation, o);
    return SetResultReal(value, 0);
}

uint16_t fileSize(Call& c, ValueBuffer& value) {
    return SetResultReal(value, c.run ? c.table->recordCount : 0);
}

// ---- Marks ------------------------------------------------------------------------------

uint16_t markFunction(Call& c, ValueBuffer& value, uint8_t code) {
    // Serves three functions, told apart by their code: 11 asks, 12 sets, 13 removes. Asking gives
    // 1 or 0; setting and removing give the record number itself, or 0 when the write gate is
    // closed.
    int32_t n = 0;
    if (!CommaInt(n)) return 0;
    const uint32_t record = static_cast<uint32_t>(std::max(n, 0));
    if (!c.run) return SetResultReal(value, code == 11 ? n : 0);
    if (code == 11) return SetResultReal(value, TableIsMarked(c.relation, record) ? 1 : 0);
    // The test keeps a record from being added to the marks twice; setting an existing mark still
    // answers with the record number.
    if (c.write && code == 12 && !TableIsMarked(c.relation, record)) {
        TableMarkAdd(c.relation, record);
    }
    if (c.write && code == 13) TableMarkRemove(c.relation, record);
    return SetResultReal(value, c.write ? n : 0);
}

uint16_t isMark(Call& c, ValueBuffer& v) {
    return markFunction(c, v, 11);
}
uint16_t setMark(Call& c, ValueBuffer& v) {
    return markFunction(c, v, 12);
}
uint16_t delMark(Call& c, ValueBuffer& v) {
    return markFunction(c, v, 13);
}

// The result tells whether the marks were cleared: 1 after clearing, even if there were none, and
// 0 when the write gate is closed.
uint16_t delMarks(Call& c, ValueBuffer& value) {
    if (!c.write) return SetResultReal(value, 0);
    TableMarksClear(c.relation);
    return SetResultReal(value, 1);
}

uint16_t nMarks(Call& c, ValueBuffer& value) {
    int32_t mode = 0;
    OptCommaInt(mode);
    if (!c.run) return SetResultReal(value, 0);
    if (mode == 0) return SetResultReal(value, TableMarkCount(c.relation));
    return SetResultReal(
        value, FormulaHooks.MarkCountProc != nullptr ? FormulaHooks.MarkCountProc(c.relation) : 0);
}

// Hands the table's own mark list to the host to be sorted in place. The hook reports success as
// 0, which becomes 1 here; a closed gate or a missing hook gives 0.
uint16_t sortMark(Call& c, ValueBuffer& value) {
    std::string sortText;
    if (!CommaText(sortText) || !c.write || FormulaHooks.MarkSortProc == nullptr)
        return SetResultReal(value, 0);
    return SetResultReal(
        value, FormulaHooks.MarkSortProc(c.relation, sortText, c.table->marks) == 0 ? 1 : 0);
}

// A variable argument: a plain variable (0xFF) or an array (0xFB); 51 for another token.
struct VariableArg {
    // Null when the argument was read but names no usable variable.
    VariableRec* rec = nullptr;
    bool array = false;
};

bool variableArgument(VariableArg& arg) {
    // False means that the tokens themselves did not fit, and the caller gives up. True only says
    // that the argument was consumed, so the caller must still test rec for null before using it.
    if (!ExpectToken(kTokAnd)) return false;
    uint16_t ref = 0;
    if (AcceptToken(kTokVariable)) {
        if (!NeedTokens(2)) return false;
        ref = NextTokenWord();
    } else {
        if (!ArrayArgument(ref)) return false;
        arg.array = true;
    }
    const uint16_t index = ResolveVarIndex(ref);
    arg.rec = VariableRecord(index);
    // A plain entry whose record is an array, or the reverse, is no usable variable.
    if (arg.rec != nullptr && index <= kMaxVariables &&
        ((VariableEntryAt(index).flags & kVarArray) != 0) != arg.array) {
        arg.rec = nullptr;
    }
    return true;
}

// The REAL elements of an array up to the first 0.0 (or the end).
std::vector<double> elementsUpToZero(const VariableRec& rec) {
    // Elements take six bytes each and a shorter rest at the end is ignored: a block of 20 bytes
    // holds three. The values 5, 9, 0, 7 give 5 and 9.
    std::vector<double> out;
    for (std::size_t at = 0; at + 6 <= rec.block.size(); at += 6) {
        const double x = SixByteRealToDouble(rec.block.data() + at);
        if (x == 0.0) break;
        out.push_back(x);
    }
    return out;
}

// Marks the elements that are whole numbers above 0. Comparing the converted number with the
// original drops fractions: 3.0 marks record 3, 3.5 marks nothing. Marks already set stay as they
// are and are not added again.
void markElements(uint8_t relation, const std::vector<double>& elements) {
    for (double x : elements) {
        const int32_t n = RealToLongInt(x);
        if (n > 0 && static_cast<double>(n) == x &&
            !TableIsMarked(relation, static_cast<uint32_t>(n))) {
            TableMarkAdd(relation, static_cast<uint32_t>(n));
        }
    }
}

// A view and not a copy: writes through it change the variable, and it is valid only as long as
// the block is not resized. The size field has 16 bits, so a larger block is cut to 65535 bytes
// and does not wrap round.
BitArray bitsOf(VariableRec& rec) {
    return BitArray{static_cast<uint16_t>(std::min<std::size_t>(rec.block.size(), 65535)),
                    rec.block.data()};
}

// Moves marks between a variable and the table, put being the direction into the table. A plain
// variable must be of the marks type and exchanges a whole list; a REAL array holds record
// numbers; a TBITS array holds one bit per record number.
uint16_t putOrGetMarks(Call& c, ValueBuffer& value, bool put) {
    VariableArg arg;
    if (!variableArgument(arg)) return 0;
    if (!arg.array) {
        if (c.write && arg.rec != nullptr && arg.rec->valueType == kValueMarks) {
            // A marks variable that was not used before has no list yet. It gets an empty one
            // here, because both directions need a list on each side.
            if (!arg.rec->marks) arg.rec->marks = std::make_unique<MarkList>();
            if (put) {
                MarkListCopy(*arg.rec->marks, c.table->marks);
            } else {
                MarkListCopy(c.table->marks, *arg.rec->marks);
            }
        }
        return SetResultReal(value, 0);
    }
    // The array form reports its problems as the function's value, not through EvalStatus, so the
    // formula goes on and can test the result.
    if (!c.run) return SetResultReal(value, kErrTypeMismatch);
    if (arg.rec == nullptr) return SetResultReal(value, kErrSyntax);
    if (arg.rec->valueType != kValueReal && arg.rec->valueType != kValueTBits) {
        return SetResultReal(value, kErrTypeMismatch);
    }
    if (!c.write) return SetResultReal(value, 0);
    VariableRec& rec = *arg.rec;
    MarkList& marks = c.table->marks;
    if (rec.valueType == kValueReal) {
        if (put) {
            // The REAL form adds to the marks the table already has; it clears nothing first.
            markElements(c.relation, elementsUpToZero(rec));
        } else {
            std::size_t at = 0;
            for (uint32_t n : marks.numbers) {
                // The array is not enlarged: a block of 60 bytes takes the first ten marks in list
                // order and the rest are left out.
                if (at + 6 > rec.block.size()) break;
                DoubleToSixByteReal(n, rec.block.data() + at);
                at += 6;
            }
        }
        return SetResultReal(value, 0);
    }
    BitArray bits = bitsOf(rec);
    if (put) {
        // Unlike the REAL form, the bit form replaces the marks, so the old ones go first. Since
        // the list is then empty, the loop needs no test for existing marks.
        TableMarksClear(c.relation);
        // The scan ends at the record count or at the number of bits, whichever is smaller. A
        // negative count is raised to 0 before the cast, as it would otherwise become a huge
        // unsigned limit.
        const uint32_t last = std::min<uint32_t>(
            static_cast<uint32_t>(std::max(c.table->recordCount, 0)), 8u * bits.size);
        for (uint32_t n = 1; n <= last; ++n) {
            if (BitArrayTest(bits, n)) TableMarkAdd(c.relation, n);
        }
    } else {
        // Bits are only set here, never cleared, so the marks are merged into what the variable
        // already holds. Numbers beyond the array's bits are passed over.
        for (uint32_t n : marks.numbers) {
            if (n < 8u * bits.size) BitArraySet(bits, n);
        }
    }
    return SetResultReal(value, 0);
}

uint16_t putMarks(Call& c, ValueBuffer& v) {
    return putOrGetMarks(c, v, true);
}
uint16_t getMarks(Call& c, ValueBuffer& v) {
    return putOrGetMarks(c, v, false);
}

// ANDMARKS and NOTMARKS take a REAL array.
VariableRec* realArray(Call& c, ValueBuffer& value, uint16_t& type) {
    // A null result tells the caller to return type at once. type is 0 when the argument could not
    // be read; otherwise it is REAL and value is already set: the mismatch code for an array of
    // another type, 0 for a closed gate or an unusable variable.
    VariableArg arg;
    type = 0;
    if (!variableArgument(arg)) return nullptr;
    type = SetResultReal(value, 0);
    if (!c.write) return nullptr;
    if (!arg.array || arg.rec == nullptr || arg.rec->valueType != kValueReal) {
        SetResultReal(value, arg.array && arg.rec != nullptr ? kErrTypeMismatch : 0);
        return nullptr;
    }
    return arg.rec;
}

// Keeps only the marks whose numbers also stand in the array. A 0.0 is skipped here and does not
// end the list: marks 2, 5, 9 with an array of 5, 0, 9 leave 5 and 9.
uint16_t andMarks(Call& c, ValueBuffer& value) {
    uint16_t type = 0;
    VariableRec* rec = realArray(c, value, type);
    if (rec == nullptr) return type;
    std::vector<uint32_t> kept;
    for (std::size_t at = 0; at + 6 <= rec->block.size(); at += 6) {
        const double x = SixByteRealToDouble(rec->block.data() + at);
        if (x > 0) kept.push_back(static_cast<uint32_t>(RealToLongInt(x)));
    }
    // binary_search below requires a sorted range, and the array may hold its numbers in any
    // order.
    std::sort(kept.begin(), kept.end());
    // This has to be a copy, since the table's list is cleared before the loop walks over it.
    // Adding the survivors back in the old order also keeps an earlier sorting of the marks.
    const std::vector<uint32_t> marks = c.table->marks.numbers;
    TableMarksClear(c.relation);
    for (uint32_t n : marks) {
        if (std::binary_search(kept.begin(), kept.end(), n)) TableMarkAdd(c.relation, n);
    }
    return type;
}

// Makes the array's unmarked records the new marks. With marks 2 and 5 and the array 2, 5, 9, 0,
// the array becomes -1, -1, 9, 0 and only record 9 is marked. The caller's array is changed by
// this, and marks that do not occur in it are lost.
uint16_t notMarks(Call& c, ValueBuffer& value) {
    uint16_t type = 0;
    VariableRec* rec = realArray(c, value, type);
    if (rec == nullptr) return type;
    for (std::size_t at = 0; at + 6 <= rec->block.size(); at += 6) {
        const double x = SixByteRealToDouble(rec->block.data() + at);
        if (x == 0.0) break;
        const int32_t n = RealToLongInt(x);
        if (n > 0 && TableIsMarked(c.relation, static_cast<uint32_t>(n))) {
            // Struck out with -1 and not with 0, because a 0.0 would end the list for
            // elementsUpToZero. markElements ignores negative numbers.
            DoubleToSixByteReal(-1.0, rec->block.data() + at);
        }
    }
    // The old marks may go only now, as the loop above still had to test against them.
    TableMarksClear(c.relation);
    markElements(c.relation, elementsUpToZero(*rec));
    return type;
}

// MARKTABLE (, other, condition [, text2 [, text3]] [, n] [, field 1 .. field 10]) and its
// bit-array form, which ends with a TBITS array variable.
uint16_t markTable(Call& c, ValueBuffer& value, bool bits) {
    // Reads the arguments of both forms in one loop and leaves the marking itself to a host hook.
    // All arguments are consumed before the write gate is tested.
    int32_t other = 0;
    std::string condition, text2, text3;
    if (!CommaInt(other) || !CommaText(condition)) return 0;
    int texts = 0, numbers = 0;
    int32_t n = 0;
    uint16_t fields[10] = {};
    VariableRec* target = nullptr;
    while (EvalStatus <= 0 && AcceptComma()) {
        // The array variable closes the argument list of the bit form, so the loop ends with it.
        if (bits && TokenAt(*EvalTokens, EvalPos) == kTokArray) {
            uint16_t ref = 0;
            if (!ArrayArgument(ref)) return 0;
            target = VariableRecord(ResolveVarIndex(ref));
            break;
        }
        if (!EvalArg(0)) return 0;
        // Optional arguments are told apart by type. Up to two texts may come, but only before the
        // first number; then follow n and at most ten fields. The tail "a", 3, 1, 2 gives text2
        // "a", n 3, fields[0] 1 and fields[1] 2. A text after a number is a type mismatch.
        if (CurrentFactor->scratchType == kValueText && numbers == 0 && texts < 2) {
            (texts++ == 0 ? text2 : text3) = ScratchText();
        } else if (CurrentFactor->scratchType == kValueReal && numbers < 11) {
            if (numbers == 0) {
                n = ScratchToInt();
            } else {
                fields[numbers - 1] = static_cast<uint16_t>(ScratchToInt());
            }
            ++numbers;
        } else {
            EvalStatus = kErrTypeMismatch;
            return 0;
        }
    }
    if (bits && target == nullptr && EvalStatus <= 0) {
        EvalStatus = kErrArrayExpected;
        return 0;
    }
    if (!c.write) return SetResultReal(value, 0);
    const uint8_t o = static_cast<uint8_t>(other);
    if (!bits) {
        return SetResultReal(value, FormulaHooks.MarkTableProc != nullptr
                                        ? FormulaHooks.MarkTableProc(c.relation, o, condition, n,
                                                                     fields, text3, text2)
                                        : 0);
    }
    // An array of another type is answered with the value -52 and sets no error status.
    if (target->valueType != kValueTBits) return SetResultReal(value, -52);
    BitArray set = bitsOf(*target);
    return SetResultReal(value, FormulaHooks.MarkTableBitsProc != nullptr
                                    ? FormulaHooks.MarkTableBitsProc(c.relation, o, condition, set,
                                                                     n, fields, text3, text2)
                                    : 0);
}

uint16_t markTableMarks(Call& c, ValueBuffer& v) {
    return markTable(c, v, false);
}
uint16_t markTableBits(Call& c, ValueBuffer& v) {
    return markTable(c, v, true);
}

// ---- Fields of the current record ---------------------------------------------------------

// The field at data-field position p; 0 and error 83 when there is none.
uint16_t dataField(Call& c, int32_t p) {
    // The position counts data fields from 1, while the result is a number in the table's full
    // field list. The range is checked before the cast to 16 bits, so 65537 is refused and not
    // taken for position 1.
    const uint16_t f = p > 0 && p <= 65535 ? NthDataField(c.relation, static_cast<uint16_t>(p)) : 0;
    if (f == 0 || f > c.table->fields.size()) {
        engineError(kErrLabelMissing);
        return 0;
    }
    return f;
}

uint16_t label(Call& c, ValueBuffer& value) {
    int32_t p = 0, m = 1;
    if (!CommaInt(p)) return 0;
    OptCommaInt(m);
    if (!c.run) return SetResultText(value, "");
    const uint16_t f = dataField(c, p);
    return SetResultText(value, f != 0 ? FieldNameOf(*c.table, f, m == 1) : "");
}

// Goes the opposite way to label, from a name to a data-field position. An unknown name gives 0
// without an error, so a formula can use this to test whether a field exists.
uint16_t labelNo(Call& c, ValueBuffer& value) {
    std::string name;
    if (!CommaText(name) || !c.run) return SetResultReal(value, 0);
    const uint16_t f = FieldNoOf(c.relation, name);
    return SetResultReal(value, f != 0 ? DataFieldCountUpTo(c.relation, f) : 0);
}

uint16_t maxLabel(Call& c, ValueBuffer& value) {
    return SetResultReal(value, c.run ? c.table->dataFieldCount : 0);
}

uint16_t getType(Call& c, ValueBuffer& value) {
    int32_t p = 0, width = 0;
    if (!CommaInt(p)) return 0;
    OptCommaInt(width);
    if (!c.run) return SetResultText(value, "");
    const uint16_t f = dataField(c, p);
    // Clamped before narrowing, so that a negative or very large width cannot wrap to some other
    // value.
    const uint16_t w = static_cast<uint16_t>(std::clamp(width, 0, 255));
    return SetResultText(value, f != 0 ? FieldTypeText(*c.table, f, w) : "");
}

// Reads from the record buffer and not from the file, so it shows values that setField has placed
// there and that are not yet written. Without a buffer the result is the empty text.
uint16_t getField(Call& c, ValueBuffer& value) {
    int32_t p = 0;
    if (!CommaInt(p)) return 0;
    if (!c.run) return SetResultText(value, "");
    const uint16_t f = dataField(c, p);
    std::string s;
    if (f != 0 && c.table->recordBuffer != nullptr) {
        FieldToStr(*c.table, f, c.table->recordBuffer, c.table->fields.data(), s);
    }
    return SetResultText(value, s);
}

// Changes the field in the record buffer only; the file gets the value when the record is written,
// for instance by writeRec. The result is 0 either way, and a text that does not convert is
// reported through the error status.
uint16_t setField(Call& c, ValueBuffer& value) {
    int32_t p = 0;
    std::string s;
    if (!CommaInt(p) || !CommaText(s) || !c.write) return SetResultReal(value, 0);
    const uint16_t f = dataField(c, p);
    if (f == 0) return SetResultReal(value, 0);
    if (c.table->recordBuffer == nullptr) ClearRecordBuffer(c.relation);
    const int16_t stored = StrToField(*c.table, f, c.table->recordBuffer, c.table->fields.data(), s);
    if (stored != 0) {
        // A value that is readable but too large or too small for the field has an error of its
        // own; every other conversion failure counts as a type mismatch.
        engineError(stored == kFieldValueOutOfRange ? kErrRangeOverflow : kErrTypeMismatch);
    }
    return SetResultReal(value, 0);
}

// GETREC and PUTREC: the raw record and a REAL array's storage.
uint16_t recordCopy(Call& c, ValueBuffer& value, bool get) {
    // Copies bytes as they are, without converting fields or array elements, so the array serves
    // only as storage for a record. The copy is limited to the shorter of the two sides.
    VariableArg arg;
    if (!variableArgument(arg)) return 0;
    if (!c.write) return SetResultReal(value, 0);
    if (!arg.array || arg.rec == nullptr || arg.rec->valueType != kValueReal) {
        engineError(kErrTypeMismatch);
        return SetResultReal(value, 0);
    }
    TableDesc& t = *c.table;
    if (t.recordBuffer == nullptr) ClearRecordBuffer(c.relation);
    std::vector<uint8_t>& block = arg.rec->block;
    const std::size_t n = std::min<std::size_t>(block.size(), t.recordSize);
    if (get) {
        std::memcpy(block.data(), t.recordBuffer, n);
    } else {
        std::memcpy(t.recordBuffer, block.data(), n);
    }
    // 0 when the whole record was copied, otherwise minus the number of bytes that had no room: a
    // block of 60 bytes and a record of 100 give -40.
    return SetResultReal(value, static_cast<double>(n) - t.recordSize);
}

uint16_t getRec(Call& c, ValueBuffer& v) {
    return recordCopy(c, v, true);
}
uint16_t putRec(Call& c, ValueBuffer& v) {
    return recordCopy(c, v, false);
}

// Returns the next auto number stored in the table file and, unless n is 0, replaces it with n.
// The number stands in the last four bytes of the header, lowest byte first, hence the test for a
// header of at least 4 bytes.
uint16_t setAuto(Call& c, ValueBuffer& value) {
    int32_t n = 0;
    if (!CommaInt(n) || !c.write) return SetResultReal(value, 0);
    TableDesc& t = *c.table;
    if (t.autoNumberField == 0 || !t.tableFile || t.headerSize < 4) return SetResultReal(value, 0);
    // Reading the old number and writing the new one must happen under one lock, or another
    // station could take a number in between. After this point there is no early return, so the
    // lock call at the end is reached after a file error too.
    if (!NetTakeNamedLock(c.relation, kNamedLockAutoNumber)) {
        engineError(kErrLocking);
        return SetResultReal(value, 0);
    }
    uint8_t bytes[4] = {};
    LowRead(*t.tableFile, t.headerSize - 4, 4, 0, bytes);
    const uint32_t next = LowFileError == 0 ? GetLe32(bytes) : 0;
    // LowFileError is a global that the next file call may change, so it is looked at after each
    // one. Nothing is written after a failed read.
    if (LowFileError == 0 && n != 0) {
        PutLe32(bytes, static_cast<uint32_t>(n));
        LowWrite(*t.tableFile, t.headerSize - 4, 4, 0, bytes);
        // The number in memory follows only after a successful write, so that it does not run
        // ahead of the file.
        if (LowFileError == 0) t.nextAutoNumber = static_cast<uint32_t>(n);
    }
    if (LowFileError != 0) engineError(kErrWrite);
    NetUseNamedLock(c.relation, kNamedLockAutoNumber, false, false);
    return SetResultReal(value, next);
}

// ---- Indexes, access path and range -------------------------------------------------------

double indexNumber(const TableDesc& t) {
    // Index numbers are given as they are; -2 stands for the marks and -1 for any other path, so
    // neither can be confused with an index.
    if (t.accessPath == kPathIndex) return t.currentIndex;
    return t.accessPath == kPathMarks ? -2 : -1;
}

uint16_t access(Call& c, ValueBuffer& value) {
    std::string name;
    if (!CommaText(name) || !c.run) return SetResultReal(value, 0);
    // The path is switched first and the number taken afterwards, so the result describes the path
    // now in force. With a closed gate it is the path that was already set.
    if (c.write) SelectAccessPath(c.relation, name);
    return SetResultReal(value, indexNumber(*c.table));
}

uint16_t indNo(Call& c, ValueBuffer& value) {
    return SetResultReal(value, c.run ? indexNumber(*c.table) : 0);
}

// The index argument (and its option); false when the index does nothing.
bool indexArgument(Call& c, uint8_t& index, int32_t& option) {
    // Checks the number in its full width before it is narrowed, so 257 is not taken for index 1.
    // An unknown index raises no error; the callers answer with 0 or the empty text. The option is
    // read before the test for run, to keep the token position right.
    int32_t i = 0;
    if (!CommaInt(i)) return false;
    OptCommaInt(option);
    if (!c.run) return false;
    const TableDesc& t = *c.table;
    if (i < FirstIndexNumber(t) || i > t.indexCount || i >= kMaxIndexes || !t.indexes[i]) {
        return false;
    }
    index = static_cast<uint8_t>(i);
    return true;
}

uint16_t indName(Call& c, ValueBuffer& value) {
    uint8_t i = 0;
    int32_t option = 0;
    if (!indexArgument(c, i, option)) return SetResultText(value, "");
    return SetResultText(value, c.table->indexes[i]->fileName);
}

uint16_t indDef(Call& c, ValueBuffer& value) {
    uint8_t i = 0;
    int32_t option = 0;
    if (!indexArgument(c, i, option)) return SetResultText(value, "");
    // The option is a pair of bits, the first of which is passed on inverted: 0 gives true and
    // false, 1 gives false and false, 2 gives true and true, 3 gives false and true.
    return SetResultText(value, IndexDescText(c.relation, i, (option & 1) == 0, (option & 2) != 0));
}

uint16_t regenInd(Call& c, ValueBuffer& value) {
    uint8_t i = 0;
    int32_t option = 0;
    if (!indexArgument(c, i, option) || !c.write) return SetResultReal(value, 0);
    RebuildIndex(c.relation, i, true, DefaultProgress, 0, 0);
    // The rebuild leaves its outcome in the global BTreeError, which must be picked up before
    // another index operation changes it.
    engineError(BTreeError);
    return SetResultReal(value, 0);
}

uint16_t regenAll(Call& c, ValueBuffer& value) {
    if (c.write) {
        RebuildAllIndexes(c.relation, DefaultProgress);
        engineError(BTreeError);
    }
    return SetResultReal(value, 0);
}

uint16_t genIndex(Call& c, ValueBuffer& value) {
    std::string definition, name;
    if (!CommaText(definition) || !CommaText(name) || !c.write ||
        FormulaHooks.IndexCreateProc == nullptr) {
        return SetResultReal(value, 0);
    }
    return SetResultReal(value, FormulaHooks.IndexCreateProc(WriteGate, c.relation, definition,
                                                             DefaultProgress, 0, name));
}

// Limits the index range by key texts; on any other access path no range is set. An empty lower
// text leaves the lower limit as it was.
uint16_t setFilter(Call& c, ValueBuffer& value) {
    std::string from, to;
    if (!CommaText(from)) return 0;
    const bool withTo = OptCommaArg(kValueText);
    if (withTo) to = ScratchText();
    if (!c.write || EvalStatus > 0) return SetResultReal(value, 0);
    FreeTableWorkBuffers(c.relation);
    if (c.table->accessPath == kPathIndex) {
        if (!from.empty()) {
            // A lower text alone selects by prefix: "AB" sets the range from "AB" to "AB" followed
            // by the byte 0xFF, which takes in the keys beginning with "AB".
            SetRangeLow(c.relation, from);
            SetRangeHigh(c.relation, from + '\xFF');
        }
        // Comes after the prefix limit so that an upper text given by the caller replaces it.
        if (withTo) SetRangeHigh(c.relation, to);
    }
    return SetResultReal(value, 0);
}

// ---- Relation and whole table ------------------------------------------------------------

uint16_t dbName(Call& c, ValueBuffer& value) {
    return SetResultText(value, c.run ? c.table->fileName : "");
}

uint16_t dbDir(Call& c, ValueBuffer& value) {
    return SetResultText(value, c.run ? c.table->directory : "");
}

uint16_t primFile(Call& c, ValueBuffer& value) {
    // The host is told first, because it may change CurrentTable, and the value returned is read
    // after that.
    if (c.write && FormulaHooks.RelationSelectedProc != nullptr)
        FormulaHooks.RelationSelectedProc(c.relation);
    return SetResultReal(value, c.run ? CurrentTable : 0);
}

uint16_t getPw(Call& c, ValueBuffer& value) {
    return SetResultText(value, c.run ? c.table->tableCode : "");
}

uint16_t getCode(Call& c, ValueBuffer& value) {
    return SetResultReal(value, c.run ? c.table->scrambleKey : 0);
}

uint16_t newTable(Call& c, ValueBuffer& value) {
    std::string file;
    int32_t first = 1;
    if (!CommaText(file)) return 0;
    OptCommaInt(first);
    if (!c.write) return SetResultReal(value, 0);
    return SetResultReal(value,
                         CopyRelationStructure(c.relation, file, static_cast<uint32_t>(first)));
}

uint16_t clearDat(Call& c, ValueBuffer& value) {
    return SetResultReal(value, c.write ? EmptyRelation(c.relation) : 0);
}

uint16_t convBlob(Call& c, ValueBuffer& value) {
    int32_t size = 0;
    if (!CommaInt(size)) return 0;
    // A negative size is passed on as 0, since the cast would turn it into a huge one.
    if (c.write) RebuildBlobFile(c.relation, static_cast<uint32_t>(std::max(size, 0)));
    return SetResultReal(value, 0);
}

uint16_t toDbf(Call& c, ValueBuffer& value) {
    std::string file;
    int32_t a = 0, b = 0;
    if (!CommaText(file)) return 0;
    // The second number is looked for only when the first was given, as the arguments are
    // positional. It is reduced to 0 or 1 for the hook, while the first is passed as its low byte.
    if (OptCommaInt(a)) OptCommaInt(b);
    if (!c.write || FormulaHooks.DbaseExportProc == nullptr) return SetResultReal(value, 0);
    return SetResultReal(
        value, FormulaHooks.DbaseExportProc(TableFullName(*c.table), file, DefaultProgress,
                                            b != 0 ? 1 : 0, static_cast<uint8_t>(a)));
}

// SCANRECS and SCANREC (, source, target, 0xF8 tokens, [text2], [maximum], [text3],
// [number1], [number2], [number3], [text4]).
uint16_t scan(Call& c, ValueBuffer& value, bool records) {
    // Collects the arguments for a host scan that works from the source into the target relation.
    // The field list is not evaluated here but cut out of the token stream as raw bytes and handed
    // on.
    int32_t source = 0, target = 0;
    if (!CommaInt(source) || !CommaInt(target) || !ExpectToken(kTokAnd)) return 0;
    if (!AcceptToken(kTokFields)) {
        EvalStatus = kErrTypeMismatch;
        return 0;
    }
    if (!NeedTokens(1)) return 0;
    const uint8_t n = NextTokenByte();
    if (!NeedTokens(n)) return 0;
    // The position counts from 1 and substr from 0. With the position at 20 and n = 4, the bytes
    // at offsets 19 to 22 are taken and the position moves to 24. NeedTokens has made sure that
    // all n bytes are there.
    const std::string text1 = EvalTokens->substr(EvalPos - 1, n);
    EvalPos = static_cast<uint16_t>(EvalPos + n);
    std::string text2, text3, text4;
    int32_t maximum = 0, number1 = 0, number2 = 0, number3 = 0;
    // Each optional argument may be left empty: ",," passes over it.
    const auto optText = [](std::string& s) {
        // No comma means that the list has ended, and false stops the chain below. A comma with
        // nothing behind it leaves the preset value and still returns true, so that later
        // arguments can follow.
        if (!AcceptComma()) return false;
        const uint8_t next = TokenAt(*EvalTokens, EvalPos);
        if (next != kTokAnd && next != ')' && EvalArg(kValueText)) s = ScratchText();
        return EvalStatus <= 0;
    };
    const auto optInt = [](int32_t& x) {
        if (!AcceptComma()) return false;
        const uint8_t next = TokenAt(*EvalTokens, EvalPos);
        if (next != kTokAnd && next != ')' && EvalArg(kValueReal)) x = ScratchToInt();
        return EvalStatus <= 0;
    };
    // The order of this chain is the order of the arguments, and the first missing comma ends it.
    // The tail ",,50" leaves text2 empty and sets maximum to 50.
    if (optText(text2) && optInt(maximum) && optText(text3) && optInt(number1) && optInt(number2) &&
        optInt(number3)) {
        optText(text4);
    }
    if (EvalStatus > 0 || !c.run) return SetResultReal(value, 0);
    const TableDesc* to = TableOf(static_cast<uint8_t>(target));
    // The source only has to be open; the target must in addition have isRel set. Both are checked
    // before the write gate, so the error appears even when nothing may be changed.
    if (TableOf(static_cast<uint8_t>(source)) == nullptr || to == nullptr || to->isRel == 0) {
        engineError(kErrNoFile);
        return SetResultReal(value, 0);
    }
    // 0, a negative number or a missing argument stands for no limit, expressed as the largest
    // 32-bit value.
    if (maximum <= 0) maximum = 2147483647;
    ScanRecordsProcType proc = records ? FormulaHooks.ScanRecordsProc : FormulaHooks.ScanRecordProc;
    if (!c.write || proc == nullptr) return SetResultReal(value, 0);
    // The hook takes its parameters in another order than the formula: text4 comes early and
    // number2 stands before number1. Only the form for several records passes a progress routine.
    return SetResultReal(
        value, proc(c.relation, text1, static_cast<uint8_t>(target),
                    records ? DefaultProgress : nullptr, text4, number2, number1, 0, text3, maximum,
                    number3, text2, static_cast<uint8_t>(source)));
}

uint16_t scanRecs(Call& c, ValueBuffer& v) {
    return scan(c, v, true);
}
uint16_t scanRec(Call& c, ValueBuffer& v) {
    return scan(c, v, false);
}

// ---- Multi-user and transactions ------------------------------------------------------------

uint16_t lock(Call& c, ValueBuffer& value) {
    // The result is 1 when NetStatus is 0 at the end, so each path below has to leave it
    // meaningful. A wait value of 1 tries once without waiting, 2 reports a break by the user, and
    // others use the outcome of the ordinary lock call. The wait value can be given only after the
    // exclusive flag.
    int32_t exclusive = 0, wait = 0;
    if (OptCommaInt(exclusive)) OptCommaInt(wait);
    if (!c.write) return SetResultReal(value, 0);
    if (wait == 1) {
        const bool granted =
            exclusive != 0 ? NetTryLockExclusive(c.relation) : NetTryLockShared(c.relation);
        NetStatus = granted ? 0 : 1;
    } else {
        // A lock call that failed grants nothing.
        const bool granted =
            exclusive != 0 ? LockForChange(c.relation) : LockForReading(c.relation);
        // A wait broken by the user reports it; the break flag itself stays as the wait
        // left it.
        if (wait == 2) NetStatus = AbortFlag != 0 ? 1 : 0;
        // Has to follow the abort test, which may have set NetStatus to 0 although no lock was
        // granted.
        if (!granted && NetStatus == 0) NetStatus = 1;
    }
    return SetResultReal(value, NetStatus == 0 ? 1 : 0);
}

uint16_t unlock(Call& c, ValueBuffer& value) {
    // The flag must name the same kind of lock that was taken, as the shared and exclusive locks
    // are released by different calls.
    int32_t exclusive = 0;
    OptCommaInt(exclusive);
    if (!c.write) return SetResultReal(value, 0);
    if (exclusive != 0) {
        NetUnlockExclusive(c.relation);
    } else {
        NetUnlockShared(c.relation);
    }
    return SetResultReal(value, NetStatus == 0 ? 1 : 0);
}

uint16_t editOn(Call& c, ValueBuffer& value) {
    if (!c.write) return SetResultReal(value, 0);
    // True from NetLockRecord is treated as a refusal, so there is nothing to release. True from
    // the host's check refuses as well, but then the record lock is already held and is given back
    // first. Only the result 1 leaves the record locked, until editOff.
    if (NetLockRecord(c.relation)) return SetResultReal(value, 0);
    if (FormulaHooks.EditCheckProc != nullptr && FormulaHooks.EditCheckProc(0, c.relation)) {
        NetUnlockRecord(c.relation);
        return SetResultReal(value, 0);
    }
    return SetResultReal(value, 1);
}

uint16_t editOff(Call& c, ValueBuffer& value) {
    if (c.write) NetUnlockRecord(c.relation);
    return SetResultReal(value, 0);
}

uint16_t netUsers(Call& c, ValueBuffer& value) {
    return SetResultReal(value, c.run ? NetGetUserCount(c.relation) : 0);
}

// The three transaction functions give the return value of the log routine as their own and raise
// no error status from it. With a closed write gate they do nothing and give 0.
uint16_t transOn(Call& c, ValueBuffer& value) {
    return SetResultReal(value, c.write ? BeginTransLog(c.relation) : 0);
}
uint16_t transOff(Call& c, ValueBuffer& value) {
    return SetResultReal(value, c.write ? EndTransLog(c.relation) : 0);
}
uint16_t rollback(Call& c, ValueBuffer& value) {
    return SetResultReal(value, c.write ? RollbackTransLog(c.relation) : 0);
}

// Keeps a code valid without any effect. It reads no arguments beyond the relation number.
uint16_t nothing(Call&, ValueBuffer& value) {
    return SetResultReal(value, 0);
}

uint16_t fileMode(Call& c, ValueBuffer& value) {
    return SetResultText(value, c.run ? AccessLetters(c.relation) : "");
}

uint16_t firstMark(Call& c, ValueBuffer& value) {
    return SetResultReal(value, c.run ? FirstMarkOf(c.relation) : 0);
}

uint16_t nextMark(Call& c, ValueBuffer& value) {
    int32_t n = 0;
    if (!CommaInt(n)) return 0;
    return SetResultReal(
        value, c.run ? NextMarkAfter(c.relation, static_cast<uint32_t>(std::max(n, 0))) : 0);
}

// The position is translated by dataField, which also reports a wrong one. The result is 0 in any
// case; a failure shows only in the error status.
uint16_t incField(Call& c, ValueBuffer& value) {
    int32_t p = 0;
    if (!CommaInt(p)) return 0;
    if (c.write) {
        const uint16_t f = dataField(c, p);
        if (f != 0) engineError(IncrementField(c.relation, f));
    }
    return SetResultReal(value, 0);
}

// ---- The class --------------------------------------------------------------------------

uint16_t tableClass(Factor& factor, ValueBuffer& value) {
    // Frame for every function of the class: it reads the relation number, decides what the call
    // may do, runs the handler and closes the argument list. The handler must leave the token
    // position directly behind its last argument.
    if (!OpenArg(kValueReal)) return 0;
    Call call;
    call.relation = static_cast<uint8_t>(ScratchToInt());
    call.run = EvalMode == kModeEvaluate;
    call.table = TableOf(call.relation);
    if (call.table != nullptr) {
        RaiseDepth(call.relation);
    } else if (call.run) {
        EvalStatus = kErrNoFile;
        return 0;
    }
    call.write = call.run && WriteGate != 0;
    // Presets REAL 0, which is what remains when the code has no handler or the handler gives up
    // without setting a value.
    SetResultReal(value, 0);
    const TableHandler handler = tableHandlers[factor.code];
    uint16_t type = handler != nullptr ? handler(call, value) : kValueReal;
    // A handler may return 0 after an argument did not fit. Without an error status the call still
    // needs a type, and REAL matches the preset value.
    if (type == 0 && EvalStatus <= 0) type = kValueReal;
    MarkUndetermined();
    // After an error the position may stand anywhere in the arguments, so the end of the list is
    // not looked for and the first error is kept.
    if (EvalStatus > 0) return type;
    CloseArgs();
    return type;
}

}  // namespace

// Has to run before formulas with this class are evaluated; running it again just stores the same
// entries. A new function needs only a handler and its code here, and the code must be below 256
// and still free.
void RegisterTableFunctions() {
    TableHandler* h = tableHandlers;
    h[2] = firstRec;
    h[3] = lastRec;
    h[4] = nextRec;
    h[5] = prevRec;
    h[6] = findRec;
    h[7] = readRec;
    h[8] = writeRec;
    h[9] = delRec;
    h[10] = fileSize;
    h[11] = isMark;
    h[12] = setMark;
    h[13] = delMark;
    h[14] = delMarks;
    h[15] = nMarks;
    h[16] = dbName;
    h[17] = label;
    h[18] = transOn;
    h[19] = transOff;
    h[20] = rollback;
    h[21] = primFile;
    h[22] = access;
    h[23] = regenAll;
    h[25] = recNo;
    h[27] = indName;
    h[28] = indDef;
    h[29] = genIndex;
    h[31] = indNo;
    h[33] = editOn;
    h[34] = editOff;
    h[35] = sortMark;
    h[36] = getType;
    h[37] = labelNo;
    h[38] = maxLabel;
    h[39] = lock;
    h[40] = unlock;
    h[41] = regenInd;
    h[42] = getField;
    h[43] = setField;
    h[44] = netUsers;
    h[45] = setAuto;
    h[47] = clearDat;
    h[48] = dbDir;
    h[49] = putMarks;
    h[50] = getMarks;
    h[51] = getRec;
    h[52] = putRec;
    h[53] = andMarks;
    h[54] = notMarks;
    h[55] = newTable;
    h[56] = setRecord;
    h[59] = scanRecs;
    h[60] = markTableMarks;
    h[61] = convBlob;
    h[62] = setFilter;
    h[63] = toDbf;
    h[64] = scanRec;
    h[65] = markTableBits;
    h[70] = getPw;
    h[71] = getCode;
    // These codes are accepted and answer 0, so formulas that contain them keep running.
    for (uint8_t code : {1, 24, 26, 30, 32, 57, 58, 67}) h[code] = nothing;
    // The mark-list and text support routines.
    h[46] = fileMode;
    h[66] = incField;
    h[68] = firstMark;
    h[69] = nextMark;
    // Makes the class reachable for the evaluator, after the handler table has been filled.
    OperandHandlers[kClassTables] = tableClass;
}

}  // namespace vortelle::builtin
