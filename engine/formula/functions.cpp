/*
 * Supplies the token and argument helpers of the built-in functions, the random generator, and the
 * aggregate operands that run nested tokens over linked records. An aggregate's handler reads mask
 * and nested tokens at `EvalPos`, moves behind them and lets `LinkAggregate` loop over the
 * records. Errors travel through the global `EvalStatus`, so a helper that returns false has left
 * the reason there. `InitBuiltinFunctions` fills the handler table through which all this is
 * reached and so has to run before formulas are evaluated.
 */
#include "engine/formula/functions.h"

#include "engine/formula/early_init.h"
#include "engine/formula/formeln.h"
#include "engine/formula/functions_support.h"
#include "engine/formula/rynvars.h"
#include "engine/formula/selections.h"
#include "engine/formula/stat_functions.h"
#include "engine/storage/engine_core.h"
#include "engine/storage/engine_hooks.h"
#include "engine/storage/linked_tables.h"
#include "engine/storage/netware.h"

namespace vortelle {

EARLY_INIT std::string NoteText;
EARLY_INIT std::string OneShotNoteText;

namespace builtin {

// The result is the value's type; a code without a handler gives 0 and leaves value and status
// untouched.
uint16_t RunCode(const CodeTable& table, Factor& factor, ValueBuffer& value) {
    const CodeHandler handler = table.handlers[factor.code];
    return handler != nullptr ? handler(factor, value) : 0;
}

uint16_t NotCarriedOut(Factor&, ValueBuffer&) {
    EvalStatus = static_cast<int16_t>(kErrUnknownCommand);
    return 0;
}

// `EvalPos` is 1-based. With 10 tokens and `EvalPos` 8, n = 3 ends at byte 10 and passes, while n
// = 4 fails. A failure moves the position behind the last token, so evaluation does not go on
// inside a cut-off operand.
bool NeedTokens(uint16_t n) {
    if (std::size_t{EvalPos} + n - 1 <= EvalTokens->size()) return true;
    EvalStatus = kErrIncompleteExpression;
    EvalPos = static_cast<uint16_t>(EvalTokens->size() + 1);
    return false;
}

uint8_t NextTokenByte() {
    return TokenAt(*EvalTokens, EvalPos++);
}

uint16_t NextTokenWord() {
    const uint16_t w = TokenWordAt(*EvalTokens, EvalPos);
    EvalPos = static_cast<uint16_t>(EvalPos + 2);
    return w;
}

bool ArrayArgument(uint16_t& ref) {
    if (!AcceptToken(kTokArray)) {
        // A positive status is an earlier error and is kept, as it names the cause more exactly.
        if (EvalStatus <= 0) EvalStatus = kErrArrayExpected;
        return false;
    }
    if (!NeedTokens(3)) return false;
    ref = NextTokenWord();
    ++EvalPos;  // the number of dimensions
    return true;
}

long double ScratchReal() {
    return SixByteRealToExtended(CurrentFactor->scratch.data());
}

std::string ScratchText() {
    return ValueText(CurrentFactor->scratch);
}

bool CommaInt(int32_t& n) {
    if (!CommaArg(kValueReal)) return false;
    n = ScratchToInt();
    return true;
}

bool OptCommaInt(int32_t& n) {
    if (!OptCommaArg(kValueReal)) return false;
    n = ScratchToInt();
    return true;
}

bool CommaText(std::string& text) {
    if (!CommaArg(kValueText)) return false;
    text = ScratchText();
    return true;
}

uint16_t NeutralValue(ValueBuffer& value, uint16_t type) {
    return type == kValueText ? SetResultText(value, "") : SetResultReal(value, 0.0);
}

}  // namespace builtin

// One congruential step modulo 2^32, then the high half of the 64-bit product scales the seed to
// the range: a new seed of 0x80000000 with n = 10 gives 5. With n = 0 the seed still moves on.
uint32_t RandomNumber(uint32_t n) {
    RandomSeed = RandomSeed * 134775813u + 1u;
    return static_cast<uint32_t>((static_cast<uint64_t>(RandomSeed) * n) >> 32);
}

long double LinkAggregate(uint8_t keyword, uint32_t mask, TokenString& nested) {
    const uint8_t current = CurrentTable;
    // The current relation needs no link to itself; a mask of 0 afterwards means that no other
    // relation is involved.
    BitExclude(mask, current);
    long double value = 0.0L, sum = 0.0L;
    uint32_t count = 0;
    bool hit = false;
    const bool stopAtFirst = keyword == kTokSel || keyword == kTokExists;
    // Both switches are changed for the nested run and put back at the function's single exit, so
    // an early return in between would leave them altered.
    const uint8_t savedLink = StatLinkFlag;
    const uint8_t savedSingle = SingleOperandMode;
    StatLinkFlag = 1;
    SingleOperandMode = 0;
    if (keyword == kTokLink) ResetStatFunctions(0, mask, false);

    uint16_t status = AnalyzeSelection(nested, kSelectionCheck);
    // When only checking, no record is read and the result is marked undetermined.
    if (EvalMode != kModeEvaluate || status != 0) {
        if (status != 0) EvalStatus = static_cast<int16_t>(status);
        MarkUndetermined();
    } else if (keyword == kTokLink && mask == 0) {
        status = LinkOverCurrentRelation(nested, value);
        if (status != 0) EvalStatus = static_cast<int16_t>(status);
    } else {
        const uint8_t savedRange = SelectionRangeSwitch;
        SelectionRangeSwitch = 0;
        const uint32_t all = AddMasterTables(mask);
        // SEL, or an empty mask, tests the present records once and follows no links.
        const bool linked = keyword != kTokSel && mask != 0;
        bool atEnd = false;
        if (linked) {
            PushRelationSet();
            PushTablesInMask(all);
            NetLockSharedSet(all);
            status = ReadSetRecord(current, mask, false);
            atEnd = (MissingLinkSet & mask) != 0;
        }
        while (status == 0 && !atEnd) {
            // The heartbeat refreshes held locks only; without any it has nothing to do.
            if ((ReadLockedSet | WriteLockedSet) != 0) NetHeartbeat();
            hit = false;
            if (keyword == kTokLinkSum) {
                // LINKSUM evaluates an expression and not a selection, so anything but a number is
                // an error.
                uint16_t type = 0;
                status = static_cast<uint16_t>(EvaluateToResult(nested, type));
                if (status == 0 && type != kValueReal) {
                    status = kErrTypeMismatch;
                } else if (status == 0) {
                    sum += SixByteRealToExtended(ResultValue.data());
                }
            } else {
                uint16_t position = 0;
                hit = EvalSelection(nested, kModeEvaluate, status, position);
            }
            if (hit) ++count;
            if (keyword == kTokLink && hit) {
                UpdateStatFunctions(mask);
                value = 1.0L;
            }
            // SEL and EXISTS are decided by the first hit, whereas counts, sums and LINK need
            // every linked record.
            if (status != 0 || !linked || (stopAtFirst && hit)) break;
            atEnd = !ReadNextLinked(SetPosition(0));
        }
        if (linked) {
            // Undoes the set-up in reverse order. The loop leaves by break even after an error, so
            // locks and saved positions are released in that case too.
            NetUnlockSharedSet(all);
            PopTablesInMask(all);
            PopRelationSet();
        }
        if (status != 0) EvalStatus = static_cast<int16_t>(status);
        switch (keyword) {
            case kTokLinkCount:
                value = count;
                break;
            case kTokLinkSum:
                value = sum;
                break;
            case kTokLink:
                UpdateStatFunctions(mask | 1u);
                break;
            default:
                value = hit ? 1.0L : 0.0L;
                break;
        }
        SelectionRangeSwitch = savedRange;
    }
    StatLinkFlag = savedLink;
    SingleOperandMode = savedSingle;
    return value;
}

namespace {

// The keyword operands: u32 mask, u8 n and n bytes of nested tokens.
uint16_t linkOperand(Factor&, ValueBuffer& value) {
    // `EvalPos` already stands behind the keyword. One handler serves all five keywords, so it
    // looks one byte back to tell them apart.
    const uint8_t keyword = TokenAt(*EvalTokens, EvalPos - 1);
    if (!builtin::NeedTokens(5)) return 0;
    const uint32_t mask = TokenDwordAt(*EvalTokens, EvalPos);
    EvalPos = static_cast<uint16_t>(EvalPos + 4);
    const uint8_t n = builtin::NextTokenByte();
    if (!builtin::NeedTokens(n)) return 0;
    TokenString nested = EvalTokens->substr(EvalPos - 1, n);
    EvalPos = static_cast<uint16_t>(EvalPos + n);
    RaiseDepthTo(1);
    const long double result = LinkAggregate(keyword, mask, nested);
    // If the conversion to the six-byte format fails, the value becomes 0.
    if (!ExtendedToSixByteReal(result, value.data())) SetValueReal(value, 0.0);
    return kValueReal;
}

}  // namespace

void InitBuiltinFunctions() {
    for (uint8_t keyword : {kTokSel, kTokLink, kTokExists, kTokLinkCount, kTokLinkSum}) {
        OperandHandlers[keyword] = linkOperand;
    }
    builtin::RegisterDateNumberStyleFunctions();
    builtin::RegisterGeneralFunctions();
    builtin::RegisterTextFunctions();
    builtin::RegisterTableFunctions();
    NoteText.clear();
    OneShotNoteText.clear();
    // The whole set is copied and installed again, so that all hooks except these three keep their
    // values.
    FormulaHookSet hooks = FormulaHooks;
    hooks.TakeKeyProc = nullptr;
    hooks.KeyDownProc = nullptr;
    hooks.ReturnKeyProc = nullptr;
    InstallFormulaHooks(hooks);
}

}  // namespace vortelle
