// The operand level of the evaluator (`EvaluateFactor`): constants, fields, variables and
// array elements with their assignments, parenthesised and signed operands, the keyword
// operands with a structure of their own (CHOICE, NLOOP, EXECMACRO, PRINT, FIELDS,
// ALLES), the substring suffix of text operands, and the dispatch of function classes.

#include <algorithm>
#include <cstring>

#include "engine/formula/evaluator.h"
#include "engine/formula/formeln.h"
#include "engine/formula/line_list.h"
#include "engine/formula/memo_functions.h"
#include "engine/formula/rynvars.h"
#include "engine/storage/engine_core.h"
#include "engine/storage/engine_hooks.h"
#include "engine/storage/field_values.h"
#include "engine/storage/linked_tables.h"
#include "engine/storage/memo_file.h"
#include "engine/storage/records.h"
#include "engine/storage/text_helpers.h"

namespace vortelle {

extern uint16_t* EvalDepth;
extern uint8_t EvalEmptyField;

// The number of `EvaluateFactor` calls in progress. It is raised only after the entry checks have
// passed and lowered at the one exit behind them, so a refused call leaves it unchanged.
int FactorDepth = 0;

namespace {

uint16_t tokenLength() {
    return static_cast<uint16_t>(EvalTokens->size());
}

// A memo value assigned to a memo field: the lines of the last memo operand's memo become
// the field's memo.
void assignMemo(uint8_t relation, uint16_t field) {
    TableDesc* t = TableOf(relation);
    if (t == nullptr || t->recordBuffer == nullptr) return;
    LineList lines;
    // The source is whatever `MemoRefSlot` and `MemoRefValue` name now, so this must run before
    // another memo operand is evaluated.
    if (ReadMemo(MemoRefSlot, MemoRefValue, lines) != 0) {
        FreeLineList(lines);
        EvalStatus = kErrMemoBroken;
        return;
    }
    ValueBuffer current = {};
    GetFieldValue(field, t->recordBuffer, t->fields.data(), current);
    const uint32_t old = ValueReference(current);
    uint32_t ref = old;
    if (WriteMemoChain(relation, ref, lines) != 0) {
        FreeLineList(lines);
        EvalStatus = kErrMemoWrite;
        return;
    }
    // The record buffer names the new memo; the old one stays while a stored record may
    // name it.
    StoreFieldChain(relation, field, old, ref, false);
    if (FormulaHooks.MemoChangedHook != nullptr) FormulaHooks.MemoChangedHook(relation, 0);
}

// True when n more bytes stand at the position; otherwise the expression is incomplete.
bool need(uint16_t n) {
    // Positions count from 1 and `EvalPos` is the next unread byte. With 10 bytes and `EvalPos` 9,
    // two bytes end at 10 and pass; three would end at 11, so the status becomes 41 and the
    // position 11, behind the last byte. n = 0 passes even there, which lets an empty text end the
    // tokens.
    if (EvalPos + n - 1 <= tokenLength()) return true;
    EvalStatus = 41;
    EvalPos = static_cast<uint16_t>(tokenLength() + 1);
    return false;
}

// The position behind a construct that names its own end: never beyond the end of the
// tokens.
uint16_t pastConstruct(int end) {
    return static_cast<uint16_t>(std::min(end, tokenLength() + 1));
}

// This and `readWord` advance without a check of their own; callers first make sure with `need`,
// or with a length test, that the bytes exist.
uint8_t readByte() {
    return TokenAt(*EvalTokens, EvalPos++);
}

uint16_t readWord() {
    const uint16_t w = TokenWordAt(*EvalTokens, EvalPos);
    EvalPos = static_cast<uint16_t>(EvalPos + 2);
    return w;
}

// u8 n and n bytes.
bool readText(std::string& text) {
    if (!need(1)) return false;
    const uint8_t n = readByte();
    if (!need(n)) return false;
    // `EvalPos` counts from 1 and the string from 0, hence the - 1. An empty text at the very end
    // gives an offset equal to the size, which assign accepts for zero bytes.
    text.assign(*EvalTokens, EvalPos - 1, n);
    EvalPos = static_cast<uint16_t>(EvalPos + n);
    return true;
}

// A variable assignment: stores the scratch value; memo and blob references are stored as
// the numbers they are, never as a formula.
void assignVariable(uint16_t ref, Factor& factor) {
    uint16_t type = factor.scratchType;
    ValueBuffer stored = factor.scratch;
    if (type == kValueMemo || type == kValueFormula) {
        // Only the copy is turned into a number. `factor.scratch` keeps the memo or formula type,
        // and `variableOperand` passes that on as the result of the assignment.
        SetValueReal(stored, ValueReference(factor.scratch));
        type = kValueReal;
    }
    EvalStatus = static_cast<int16_t>(
        SetVariableValue(ref, type, stored, static_cast<uint16_t>(EvalStatus)));
}

uint16_t fieldOperand(uint8_t relation, Factor& factor, ValueBuffer& value) {
    if (!need(2)) return 0;
    const uint16_t field = readWord();
    if (relation > OpenTableCount) {
        EvalStatus = 58;
        return 0;
    }
    // Recorded before anything is evaluated, so the factor names this field for reads and
    // assignments alike. Operands on the right side of an assignment get a `Factor` of their own
    // and do not overwrite it.
    factor.relation = relation;
    factor.field = field;
    RaiseDepth(relation);
    if (AcceptToken(kTokAssign)) {
        // The right side is evaluated straight into value, so an assignment yields the assigned
        // value and type whether or not anything is stored.
        const uint16_t type = EvaluateExpression(value);
        // Nothing is stored in check mode or after an error.
        if (WriteGate != 0 && EvalStatus == 0) {
            if (type == kValueMemo) {
                // A memo value is stored only in a field of type `kFieldM`, through `assignMemo`;
                // for a field of another type this branch stores nothing and leaves the status at
                // 0.
                const TableDesc* t = TableOf(relation);
                if (t != nullptr && field >= 1 && field <= t->fields.size() &&
                    t->fields[field - 1].fieldType() == kFieldM) {
                    assignMemo(relation, field);
                }
            } else if (const TableDesc* t = TableOf(relation);
                       t != nullptr && t->recordBuffer != nullptr && field >= 1 &&
                       field <= t->fields.size()) {
                // A number the field cannot hold is refused; the field keeps its value.
                if (type == kValueReal &&
                    !NumberFitsField(t->fields[field - 1].fieldType(), ValueReal(value))) {
                    EvalStatus = kErrRangeOverflow;
                } else {
                    PutFieldValue(relation, field, value, type);
                }
            }
        }
        return type;
    }
    uint16_t type = 0;
    EvalStatus = GetFieldOperand(EvalMode, relation, field, value, type);
    // The flag is only ever set here, not cleared: one empty field marks the expression, and a
    // filled field read later does not take that back.
    if (FieldSetByteFlag != 0 && FieldEmptyFlag != 0) EvalEmptyField = 1;
    return type;
}

// A field reached through link fields: 0xFE, n, then n + 1 references.
uint16_t linkPathOperand(Factor& factor, ValueBuffer& value) {
    if (!need(1)) return 0;
    const uint8_t hops = readByte();
    // The path has hops + 1 references, so the highest index used below is hops itself; the limit
    // keeps it under `kMaxLinkPath`.
    if (hops == 0 || hops >= kMaxLinkPath) {
        EvalStatus = 45;
        return 0;
    }
    // Each reference takes three bytes, a slot and a field word: two hops need 9 bytes. They are
    // checked together, so a path cut short never leaves `LinkPath` half filled.
    if (!need(static_cast<uint16_t>(3 * (hops + 1)))) return 0;
    for (uint16_t i = 0; i <= hops; ++i) {
        LinkPath[i].slot = readByte();
        LinkPath[i].field = readWord();
    }
    RaiseDepth(LinkPath[0].slot);
    uint8_t table = 0;
    uint16_t field = 0, status = 0;
    FollowLinkPath(hops, table, field, status);
    EvalStatus = static_cast<int16_t>(status);
    MarkUndetermined();
    if (table == 0) return 0;
    factor.relation = table;
    factor.field = field;
    if (AcceptToken(kTokAssign)) {
        // The record number is saved first because the right side may follow a link path too and
        // replace `LinkPathRecord`. The table also goes back to its former position before the
        // right side runs, so fields of it read there come from its usual record.
        const uint32_t record = LinkPathRecord;
        RestoreTablePosition(table);
        const uint16_t type = EvaluateExpression(value);
        // Nothing is stored in check mode or after an error.
        if (WriteGate != 0 && EvalStatus == 0) {
            EvalStatus =
                static_cast<int16_t>(StoreIntoLinkedRecord(table, field, value, record, type));
        }
        return type;
    }
    uint16_t type = 0;
    // The field must be read before `RestoreTablePosition`, while the table still stands on the
    // linked record.
    const int16_t read = GetFieldOperand(EvalMode, table, field, value, type);
    RestoreTablePosition(table);
    // A status left by following the path survives a successful read: with 3 from the path and 0
    // from the read, 3 stands; with 5 from the read, 5 replaces it.
    if (read != 0 || EvalStatus == 0) EvalStatus = read;
    if (FieldSetByteFlag != 0 && FieldEmptyFlag != 0) EvalEmptyField = 1;
    return type;
}

uint16_t variableOperand(Factor& factor, ValueBuffer& value) {
    if (!need(2)) return 0;
    const uint16_t ref = readWord();
    if (AcceptToken(kTokAssign)) {
        factor.scratchType = EvaluateExpression(factor.scratch);
        // A negative status does not prevent the assignment here, and evaluation goes on with it
        // elsewhere too; field and array stores are stricter and need exactly 0.
        if (EvalStatus <= 0) assignVariable(ref, factor);
        return CopyScratchToResult(value);
    }
    uint16_t type = 0, depth = 0;
    EvalStatus = static_cast<int16_t>(GetVariableValue(ref, EvalMode, value, type, depth));
    RaiseDepthTo(depth);
    if (depth > 0) MarkUndetermined();
    return EvalStatus > 0 ? 0 : type;
}

// The element of an array variable: its type, and where it lies (offset in elements, or
// the bit number of a TBITS array).  False with the status set when there is none.
bool arrayElement(uint16_t ref, Factor& factor, VariableRec*& rec, uint32_t& element) {
    const uint16_t index = ResolveVarIndex(ref);
    rec = VariableRecord(index);
    if (rec == nullptr) {
        EvalStatus = 25;
        return false;
    }
    // The number is tested before the flags, so `VariableEntryAt` is not asked for an entry above
    // `kMaxVariables`; such a variable is refused like one that is not an array.
    if (index > kMaxVariables || (VariableEntryAt(index).flags & kVarArray) == 0) {
        EvalStatus = 44;
        return false;
    }
    // A bit array takes its first index as the bit number unchanged, without the dimension
    // arithmetic below.
    if (rec->valueType == kValueTBits) {
        element = static_cast<uint32_t>(factor.firstIndex);
        return true;
    }
    // In check mode the indexes are ignored and element 0 stands in, so the type of the array can
    // still be checked.
    element = 0;
    if (WriteGate != 0) {
        // The last index varies fastest; only the total offset is checked.
        uint64_t offset = 0, m = 1;
        // With bounds 2 and 3, indexes 1 and 2 give 2 + 1 * 4 = 6. As only the total counts,
        // indexes 0 and 5 reach element 5, the same one as 1 and 1.
        for (int k = rec->dims.count - 1; k >= 0; --k) {
            offset += factor.indexes[k] * m;
            m *= static_cast<uint64_t>(rec->dims.bounds[k]) + 1;
        }
        const int64_t size = rec->dims.elementSize;
        // The element must fit whole: for 12 elements of 6 bytes the block has 72, so offset 11
        // gives 66 <= 66 and passes, while offset 12 gives 72 and ends in 81.
        if (static_cast<int64_t>(offset) * size >
            static_cast<int64_t>(rec->dims.blockSize) - size) {
            EvalStatus = 81;
            return false;
        }
        element = static_cast<uint32_t>(offset);
    }
    // The dimensions only describe the array; this checks the storage that is really there, text
    // slots for a text array and six bytes an element otherwise. It also covers element 0 in check
    // mode.
    const bool exists = rec->valueType == kValueText ? element < rec->texts.size()
                                                     : (element + 1) * 6 <= rec->block.size();
    if (!exists) {
        EvalStatus = 81;
        return false;
    }
    return true;
}

uint16_t arrayOperand(Factor& factor, ValueBuffer& value) {
    if (!need(3)) return 0;
    const uint16_t ref = readWord();
    const uint8_t dimensions = readByte();
    if (!ReadArrayIndexes(dimensions)) return 0;
    VariableRec* rec = nullptr;
    uint32_t element = 0;
    // The element is resolved before the assignment token is looked for, so a wrong reference or
    // index stops the operand before the right side is evaluated.
    if (!arrayElement(ref, factor, rec, element)) return 0;
    const uint16_t elementType = rec->valueType;
    BitArray bits{static_cast<uint16_t>(rec->block.size()), rec->block.data()};
    if (AcceptToken(kTokAssign)) {
        factor.scratchType = EvaluateExpression(factor.scratch);
        // Types must match exactly, with one exception: a bit array takes a number, where 0 clears
        // the bit and any other value sets it.
        const bool accepted = factor.scratchType == elementType ||
                              (elementType == kValueTBits && factor.scratchType == kValueReal);
        if (!accepted) {
            if (EvalStatus <= 0) EvalStatus = 44;
        } else if (WriteGate != 0 && EvalStatus == 0 && SelectionAnalysis == 0) {
            // The element is addressed only while writing: nothing is stored otherwise.
            rec = VariableRecord(ResolveVarIndex(ref));
            // Resolved again because the right side can be any expression and may have changed the
            // variable, which would leave the earlier record and block pointers stale. The indexes
            // are still in factor, since nested operands use their own.
            if (rec != nullptr && arrayElement(ref, factor, rec, element)) {
                if (elementType == kValueText) {
                    rec->texts[element] = ValueText(factor.scratch);
                } else if (elementType == kValueTBits) {
                    BitArray target{static_cast<uint16_t>(rec->block.size()), rec->block.data()};
                    if (ValueReal(factor.scratch) != 0.0) {
                        BitArraySet(target, element);
                    } else {
                        BitArrayReset(target, element);
                    }
                } else {
                    std::memcpy(rec->block.data() + 6 * element, factor.scratch.data(), 6);
                }
            }
        }
        // The assigned number itself is the result, not the bit: assigning 5 sets the bit and
        // yields 5, while reading the element afterwards yields 1.
        if (elementType == kValueTBits && accepted) {
            value = factor.scratch;
            return kValueReal;
        }
        return CopyScratchToResult(value);
    }
    // An element that holds no text reads as the empty text.
    if (elementType == kValueText) return SetResultText(value, rec->texts[element].value_or(""));
    if (elementType == kValueTBits) {
        return SetResultReal(value, BitArrayTest(bits, element) ? 1.0 : 0.0);
    }
    std::memcpy(value.data(), rec->block.data() + 6 * element, 6);
    return kValueReal;
}

uint16_t choiceOperand(Factor& factor, ValueBuffer& value) {
    if (!need(1)) return 0;
    const uint8_t k = readByte();
    if (!need(k)) return 0;
    // The layout is k, then k offset bytes, then the argument list at start. The first k - 1
    // offsets lead to the alternatives and the last one to the end, so k must be at least 2.
    const uint16_t table = EvalPos;  // offset[s] is the byte at table + s - 1
    const uint16_t start = static_cast<uint16_t>(EvalPos + k);
    if (k < 2) {
        EvalStatus = 41;
        return 0;
    }
    // The mode is switched off so that the selector and the alternative are evaluated as whole
    // expressions. The early returns stand above this line because the mode is restored only at
    // the end.
    const uint8_t savedSingle = SingleOperandMode;
    SingleOperandMode = 0;
    EvalPos = start;
    factor.scratchType = EvaluateExpression(factor.scratch);
    uint16_t type = 0;
    if (EvalStatus <= 0) {
        int32_t s = ScratchToInt();
        // A selector out of range takes the last alternative: with k = 3 there are two, so 0, -1
        // and 3 all become 2.
        if (s <= 0 || s >= k) s = k - 1;
        // With start 20 and offsets 3, 5 and 7, selector 1 continues at 20 + 3 - 1 = 22 and
        // selector 2 at 24. Only the chosen alternative is evaluated; afterwards the position
        // moves to 20 + 7 = 27, over the others.
        EvalPos = static_cast<uint16_t>(start + TokenAt(*EvalTokens, table + s - 1) - 1);
        type = EvaluateExpression(value);
        EvalPos = pastConstruct(start + TokenAt(*EvalTokens, table + k - 1));
    }
    SingleOperandMode = savedSingle;
    return type;
}

// The tokenizer's check of a CHOICE argument list: the positions of the separators and
// of the last byte, as a text.
uint16_t choiceTableOperand(Factor& factor, ValueBuffer& value) {
    std::string positions;
    if (EvalArg(kValueReal)) {
        while (EvalStatus <= 0 && AcceptComma()) {
            positions.push_back(static_cast<char>(EvalPos - 1));
            EvalArg(0);
        }
    }
    positions.push_back(static_cast<char>(EvalPos - 1));
    SetValueText(value, positions);
    MarkUndetermined();
    // The type is that of the last argument evaluated, although value holds the position text, so
    // the caller learns both from one call.
    return factor.scratchType;
}

uint16_t nloopOperand(ValueBuffer& value) {
    uint16_t end = 255;
    if (AcceptToken(kTokNested)) {
        if (!need(1)) return 0;
        // Computed while `EvalPos` is still on the length byte: a byte of 8 at position 10 gives
        // 20. Without a nested token end stays 255, which `pastConstruct` cuts to the end of the
        // tokens, so the loop then takes up the rest of a shorter expression.
        end = static_cast<uint16_t>(TokenAt(*EvalTokens, EvalPos) + EvalPos + 2);
        ++EvalPos;
    }
    if (!AcceptToken(kTokVariable)) {
        EvalStatus = 89;
        return 0;
    }
    if (!need(2)) return 0;
    const uint16_t ref = readWord();
    if (!CommaArg(kValueReal)) return 0;
    // Only the low 16 bits count, read as a signed number: 70000 becomes 4464, and 40000 becomes
    // negative, so the body is not run.
    const auto count = static_cast<int16_t>(ScratchToInt() & 0xFFFF);
    // The counter must be a number variable: its value field holds nothing else.
    const auto counter = [ref]() -> VariableRec* {
        const uint16_t index = ResolveVarIndex(ref);
        VariableRec* rec = VariableRecord(index);
        if (rec == nullptr || rec->valueType != kValueReal ||
            (index <= kMaxVariables && (VariableEntryAt(index).flags & kVarArray) != 0)) {
            return nullptr;
        }
        return rec;
    };
    if (counter() == nullptr) {
        EvalStatus = 44;
        return 0;
    }
    const uint16_t body = EvalPos;
    if (WriteGate != 0) {
        // Both ends are included, so a count of 3 makes four passes, with the counter at 0, 1, 2
        // and 3.
        for (int32_t i = 0; i <= count && EvalStatus <= 0; ++i) {
            // The counter is looked up on each pass because the body may have changed the variable
            // or its type. It is then set from i, so a value the body assigns to it does not alter
            // the number of passes.
            VariableRec* rec = counter();
            if (rec == nullptr) {
                EvalStatus = 44;
                break;
            }
            rec->setReal(i);
            // Each pass goes back to the first body argument and evaluates the arguments again up
            // to the last.
            EvalPos = body;
            while (OptCommaArg(0)) {
            }
        }
    } else {
        // In check mode the body is gone through once, so its errors are found while the counter
        // keeps its value.
        while (OptCommaArg(0)) {
        }
    }
    // Needed for a negative count as well, where no pass has moved the position over the body.
    EvalPos = pastConstruct(end);
    return SetResultReal(value, static_cast<uint16_t>(count));
}

uint16_t execMacroOperand(Factor& factor, ValueBuffer& value) {
    bool begun = false;
    if (OpenArg(kValueText)) {
        begun =
            RunnerHooks.MacroBegin != nullptr && RunnerHooks.MacroBegin(ValueText(factor.scratch));
    }
    // A missing hook and a macro the hook declines both end in 25, and the remaining arguments are
    // then not evaluated.
    if (!begun && EvalStatus <= 0) EvalStatus = 25;
    while (EvalStatus <= 0 && AcceptComma()) EvalArg(0);
    CloseArgs();
    // Runs even when an argument failed, so each successful `MacroBegin` gets its `MacroEnd`. The
    // result is the scratch value, normally that of the last argument.
    if (begun && RunnerHooks.MacroEnd != nullptr) RunnerHooks.MacroEnd();
    return CopyScratchToResult(value);
}

// A function class, the host commands or a keyword operand that another unit carries out;
// class tokens carry a code byte.
uint16_t handledOperand(uint8_t b, bool withCode, Factor& factor, ValueBuffer& value) {
    if (withCode) {
        if (!need(1)) return 0;
        // The handler finds the function code in factor, so it must be read before the call; the
        // position then stands on the arguments.
        factor.code = readByte();
    }
    if (OperandHandlers[b] == nullptr) {
        EvalStatus = static_cast<int16_t>(kErrUnknownCommand);
        return 0;
    }
    return OperandHandlers[b](factor, value);
}

uint16_t dispatch(uint8_t b, Factor& factor, ValueBuffer& value) {
    // For a field the token byte is itself the relation number, so it is passed on as it is.
    if (b >= kTokFirstRelation && b <= kTokLastRelation) return fieldOperand(b, factor, value);
    // 0xD0 lies within the class range but is not a class token here; it goes on to the switch.
    if (b >= kTokFirstClass && b <= kTokLastClass && b != 0xD0) {
        return handledOperand(b, true, factor, value);
    }
    switch (b) {
        case '+':
        case '-': {
            // A sign applies to the next operand only, not to the expression behind it, so in -a +
            // b only a is negated. An operand that is not a number ends in 42 unless an error is
            // already set.
            const uint16_t type = EvaluateFactor(value);
            if (type != kValueReal) {
                if (EvalStatus <= 0) EvalStatus = 42;
                return type;
            }
            // A number whose first byte is 0 is zero in this six-byte format, so it is left
            // without a sign bit.
            if (b == '-' && value[0] != 0) value[5] ^= 0x80;  // the sign bit
            return kValueReal;
        }
        case '(': {
            const uint16_t type = EvaluateExpression(value);
            CloseArgs();
            return type;
        }
        case kTokReal:
            if (!need(6)) return 0;
            std::memcpy(value.data(), EvalTokens->data() + EvalPos - 1, 6);
            EvalPos = static_cast<uint16_t>(EvalPos + 6);
            return kValueReal;
        case kTokText:
        case kTokBracket:
        case kTokPrint:
        case kTokFields: {
            std::string text;
            if (!readText(text)) return 0;
            SetValueText(value, text);
            if (b == kTokBracket) MarkUndetermined();
            // The text goes to the print hook only when the gate is open; the hook's answer
            // replaces the status, so a failed output stops the evaluation.
            if (b == kTokPrint && WriteGate != 0 && PrintHooks.PrintItemHook != nullptr) {
                EvalStatus = PrintHooks.PrintItemHook(text, 0);
            }
            return kValueText;
        }
        case kTokWord:
            if (!need(2)) return 0;
            return SetResultReal(value, readWord());
        case kTokByte:
            if (!need(1)) return 0;
            return SetResultReal(value, readByte());
        case kTokRelation: {
            if (!need(1)) return 0;
            const uint8_t relation = readByte();
            RaiseDepth(relation);
            return SetResultReal(value, relation);
        }
        case kTokFont:
            if (!need(2)) return 0;
            EvalPos = static_cast<uint16_t>(EvalPos + 2);
            return SetResultText(value, "");
        case kTokVariable:
            return variableOperand(factor, value);
        case kTokObject: {
            if (!need(2)) return 0;
            const uint16_t ref = readWord();
            uint16_t type = 0, depth = 0;
            EvalStatus = static_cast<int16_t>(GetVariableValue(ref, EvalMode, value, type, depth));
            if (EvalStatus > 0) return 0;
            // The variable's number becomes the handle, and the operand that follows is dispatched
            // with the same `Factor`, which is how its handler gets to see the handle.
            factor.objectHandle = static_cast<uint16_t>(RealToLongInt(ValueReal(value)));
            if (!need(1)) return 0;
            return dispatch(readByte(), factor, value);
        }
        case kTokArray:
            return arrayOperand(factor, value);
        case kTokLinkPath:
            return linkPathOperand(factor, value);
        case kTokHostCommand:
            return handledOperand(b, true, factor, value);
        case kTokProcedure:
            if (!need(2)) return 0;
            return CallProgramProcedure(readWord(), value);
        case kTokRegistered:
            return EvalRegisteredCommand(factor, value);
        case kTokAlles:
            SetValueText(value, "\xD3");
            RaiseDepthTo(1);
            MarkUndetermined();
            return kValueText;
        case kTokChoice:
            return choiceOperand(factor, value);
        case kTokChoiceTable:
            return choiceTableOperand(factor, value);
        case kTokNLoop:
            return nloopOperand(value);
        case kTokSel:
        case kTokLink:
        case kTokExists:
        case kTokLinkCount:
        case kTokLinkSum:
            return handledOperand(b, false, factor, value);
        case kTokExecMacro:
            return execMacroOperand(factor, value);
        default:
            EvalStatus = 45;
            return 0;
    }
}

}  // namespace

void RaiseDepth(uint8_t relation) {
    RaiseDepthTo(SetPosition(relation));
}

uint16_t EvaluateFactor(ValueBuffer& value) {
    const uint16_t length = tokenLength();
    if (AvailableMemory() < 2000 || FactorDepth >= kMaxFactorDepth) {
        EvalStatus = 60;
        // Moving the position behind the last byte, besides setting the status, leaves the callers
        // nothing more to read.
        EvalPos = static_cast<uint16_t>(length + 1);
        return 0;
    }
    if (EvalPos > length) {
        EvalStatus = 41;
        return 0;
    }
    Factor factor;
    // Nested operands replace `CurrentFactor`, so the caller's is kept here and put back at the
    // end; no return may be added between these points.
    Factor* const caller = CurrentFactor;
    CurrentFactor = &factor;
    ++FactorDepth;
    uint16_t type = dispatch(readByte(), factor, value);

    // Substring suffix of a text operand: [start] or [start, count].
    const int16_t before = EvalStatus;
    // Behind a text the bracket token opens a substring; at the start of an operand `dispatch`
    // takes the same token as a text with a length byte.
    if (EvalStatus <= 0 && type == kValueText && AcceptToken(kTokBracket)) {
        if (EvalArg(kValueReal)) {
            const int start = static_cast<uint16_t>(ScratchToInt());
            int count = 1;
            // The count is cut to one byte, so 258 becomes 2; without a second argument one
            // character is taken.
            if (OptCommaArg(kValueReal)) count = static_cast<uint8_t>(ScratchToInt());
            if (EvalStatus <= 0 && ExpectToken(kTokBracketClose)) {
                SetValueText(value, SubStr(ValueText(value), start, count));
            }
        }
        // Evaluating the suffix may reset the status to 0. A negative status the operand left is
        // then put back, while an error from the suffix stays.
        if (EvalStatus == 0) EvalStatus = before;
    }

    --FactorDepth;
    CurrentFactor = caller;
    return type;
}

int16_t FieldTypeAt(uint16_t position) {
    const TokenString& tokens = *EvalTokens;
    uint8_t b = TokenAt(tokens, position);
    uint16_t at = position;
    if (b == kTokLinkPath) {
        const uint8_t hops = TokenAt(tokens, position + 1);
        // Only the last reference of a path matters, and the path is not followed: from position 5
        // with two hops the references start at 7, 10 and 13, and 5 + 2 + 3 * 2 = 13.
        at = static_cast<uint16_t>(position + 2 + 3 * hops);
        b = TokenAt(tokens, at);
    }
    if (b < kTokFirstRelation || b > kTokLastRelation || b > OpenTableCount ||
        std::size_t{at} + 2 > tokens.size()) {
        return -1;
    }
    const uint16_t field = TokenWordAt(tokens, at + 1);
    const TableDesc* t = TableOf(b);
    if (t == nullptr || field < 1 || field > t->fields.size()) return -1;
    // Besides returning the type, this records the field in the current factor as evaluating it
    // would, but `EvalPos` does not move and no record is read.
    if (CurrentFactor != nullptr) {
        CurrentFactor->relation = b;
        CurrentFactor->field = field;
    }
    return t->fields[field - 1].fieldType();
}

}  // namespace vortelle
