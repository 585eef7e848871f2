/*
 * Computes a formula by recursive descent straight from its token bytes. Evaluate sets up the
 * process-wide state and calls EvaluateExpression, which handles sums, text joining and the
 * rounding suffix; its operands come from EvaluateTerm, which handles products and takes its own
 * from EvaluateFactor. The levels return the operand's type and report errors through EvalStatus,
 * and they share the read position EvalPos, so tokens must be consumed in order. Function operands
 * read arguments through the helpers further down, which call EvaluateExpression again and leave
 * the value in the current factor's scratch.
 */
#include "engine/formula/evaluator.h"

#include <algorithm>
#include <cstring>

#include "engine/formula/early_init.h"
#include "engine/formula/text_support.h"
#include "engine/formula/token_lister.h"
#include "engine/storage/engine_core.h"
#include "engine/storage/engine_hooks.h"

namespace vortelle {

const TokenString* EvalTokens = nullptr;
uint16_t EvalPos = 1;
int16_t EvalStatus = 0;
uint8_t EvalMode = 0;
uint8_t WriteGate = 0;
uint8_t EmptyFieldSeen = 0;
uint16_t ProcedureError = 0;
constinit ValueBuffer ResultValue = {};
uint16_t ResultType = 0;
Factor* CurrentFactor = nullptr;
OperandHandler OperandHandlers[256] = {};

// Shared with the operand level.
uint16_t* EvalDepth = nullptr;
uint8_t EvalEmptyField = 0;

namespace {

// The status after a right operand, given the status before it (0 or -1).
int16_t mergeStatus(int16_t now, int16_t before) {
    // An undetermined left side hides a later error: before -1 and now 56 give -1, while before 0
    // and now 56 give 56. A status above 0 never arrives as before, because it has already ended
    // the caller's loop.
    if (now == 0) return before;
    if (now < 0) return kStatusUndetermined;
    return before == 0 ? now : kStatusUndetermined;
}

// e(x): the binary exponent of a six-byte real, 0 for the value 0.
int exponentOf(const uint8_t* six) {
    // Counts from the value 1, whose exponent byte is 129: 1.0 gives 0, 8.0 gives 3 and 0.5 gives
    // -1.
    return six[0] == 0 ? 0 : six[0] - 129;
}

// The left value becomes 0; in evaluation mode the status is "REAL-Überlauf".
void arithmeticFault(ValueBuffer& value) {
    SetValueReal(value, 0.0);
    // In check mode the status stays as it was, so a zero divisor does not make a check fail.
    if (EvalMode == kModeEvaluate) EvalStatus = kErrRealOverflow;
}

// Stores an extended result; a value too large for the format is an arithmetic fault.
void storeExtended(ValueBuffer& value, long double x) {
    if (!ExtendedToSixByteReal(x, value.data())) arithmeticFault(value);
}

}  // namespace

// ---- Entry points -----------------------------------------------------------------------

int16_t Evaluate(const TokenString& tokens, uint16_t& pos, uint8_t mode, ValueBuffer& value,
                 uint16_t& type, uint16_t& depth) {
    // The outer call's position, status and mode wait in locals, since an operand may enter this
    // function again while the outer formula is half read.
    const TokenString* savedTokens = EvalTokens;
    const uint16_t savedPos = EvalPos;
    const int16_t savedStatus = EvalStatus;
    const uint8_t savedMode = EvalMode;
    const uint8_t savedGate = WriteGate;
    uint16_t* savedDepth = EvalDepth;
    const uint8_t savedEmpty = EvalEmptyField;

    EvalTokens = &tokens;
    EvalPos = pos;
    EvalStatus = 0;
    EvalMode = mode;
    EmptyFieldSeen = 0;
    FieldSetByteFlag = 0;
    FieldEmptyFlag = 0;
    EvalEmptyField = 0;
    depth = 0;
    EvalDepth = &depth;
    WriteGate = WriteEnabled != 0 && mode == kModeEvaluate ? 1 : 0;

    // A changed count shows that an error was recorded during this call; its number must match as
    // well, because an error recorded on the way need not be the one that ended the evaluation.
    const uint32_t errorsBefore = EngineErrorCount;
    type = EvaluateExpression(value);
    if (EvalStatus > 0) {
        // The layer that failed may have said so itself, naming the file it failed on: its
        // text stays the last error's.
        const bool said = EngineErrorCount != errorsBefore && LastErrorNumber == -EvalStatus;
        std::string text = said ? LastErrorText : std::string();
        ReportTokenError(static_cast<uint16_t>(EvalStatus), tokens, pos, EvalPos);
        if (said) LastErrorText = std::move(text);
    }
    pos = EvalPos;
    const int16_t result = EvalStatus;
    // Taken before the restore below puts the outer call's flag back.
    const uint8_t empty = EvalEmptyField;

    EvalTokens = savedTokens;
    EvalPos = savedPos;
    EvalStatus = savedStatus;
    EvalMode = savedMode;
    WriteGate = savedGate;
    EvalDepth = savedDepth;
    EvalEmptyField = savedEmpty;
    EmptyFieldSeen = empty;
    return result;
}

int16_t EvaluateToResult(const TokenString& tokens, uint16_t& type) {
    uint16_t pos = 1, depth = 0;
    const int16_t status = Evaluate(tokens, pos, kModeEvaluate, ResultValue, ResultType, depth);
    type = ResultType;
    return status;
}

// ---- The two operator levels -------------------------------------------------------------

uint16_t EvaluateExpression(ValueBuffer& value) {
    const uint16_t t = EvaluateTerm(value);
    if (SingleOperandMode != 0 || (t != kValueText && t != kValueReal)) return t;
    long double sum = 0.0L;
    std::string text;
    // The left side moves into sum or text because value is reused as the buffer of each right
    // operand. The sum stays in extended format until the loop ends, so a + b + c is rounded to
    // six bytes once.
    if (t == kValueReal) {
        sum = SixByteRealToExtended(value.data());
    } else {
        text = ValueText(value);
    }
    bool rightOperand = false;
    for (;;) {
        const int16_t before = EvalStatus;
        const uint8_t op = MatchOperator('+', '-', '+', '-');
        if (EvalStatus > 0 || op == 0) break;
        const uint16_t t2 = EvaluateTerm(value);
        rightOperand = true;
        if (t2 != t && EvalStatus <= 0) EvalStatus = kErrTypeMismatch;
        EvalStatus = mergeStatus(EvalStatus, before);
        if (t2 != t) continue;
        if (t == kValueText) {
            if (op == '+') {
                text += ValueText(value);
                // A short string has one length byte, so 200 plus 100 characters keep the first
                // 255.
                if (text.size() > 255) text.resize(255);
            } else {
                EvalStatus = kErrTypeMismatch;
            }
        } else {
            const long double right = SixByteRealToExtended(value.data());
            sum = op == '+' ? sum + right : sum - right;
        }
    }
    if (t == kValueText) {
        if (rightOperand) SetValueText(value, text);
        return t;
    }
    if (rightOperand) storeExtended(value, sum);
    // A rounding suffix: ';' followed by a byte constant n rounds to min(n, 10) decimals.
    if (AcceptToken(';')) {
        if (AcceptToken(kTokByte)) {
            if (EvalPos > EvalTokens->size()) {
                if (EvalStatus <= 0) EvalStatus = kErrIncompleteExpression;
            } else {
                // The suffix applies to the whole sum, not to its last operand; a byte of 12
                // rounds to 10 decimals.
                const uint8_t n = TokenAt(*EvalTokens, EvalPos++);
                double x = ValueReal(value);
                RoundDecimals(x, std::min<uint16_t>(n, 10));
                SetValueReal(value, x);
            }
        } else {
            --EvalPos;
        }
    }
    return t;
}

uint16_t EvaluateTerm(ValueBuffer& value) {
    const uint16_t t = EvaluateFactor(value);
    if (SingleOperandMode != 0 || t != kValueReal) return t;
    for (;;) {
        const int16_t before = EvalStatus;
        const uint8_t op = MatchOperator('*', '/', kTokMod, kTokDiv);
        if (EvalStatus > 0 || op == 0) break;
        uint8_t left[6];
        // The right operand is read into the same buffer, so the left one is set aside and put
        // back afterwards.
        std::memcpy(left, value.data(), 6);
        const uint16_t t2 = EvaluateFactor(value);
        if (t2 != kValueReal && EvalStatus <= 0) EvalStatus = kErrTypeMismatch;
        EvalStatus = mergeStatus(EvalStatus, before);
        uint8_t right[6];
        std::memcpy(right, value.data(), 6);
        std::memcpy(value.data(), left, 6);
        if (t2 != kValueReal) continue;
        const long double a = SixByteRealToExtended(left);
        const long double b = SixByteRealToExtended(right);
        if (op == '*') {
            // The exponents are tested before multiplying, with limits narrower than the format's:
            // 2^60 * 2^60 gives 120 and is computed, 2^60 * 2^61 gives 121 and faults. Very small
            // products fault too, as 2^-60 * 2^-60 does with -120.
            const int s = exponentOf(left) + exponentOf(right);
            if (s >= 121 || s <= -120) {
                arithmeticFault(value);
            } else {
                storeExtended(value, a * b);
            }
        } else if (op == '/') {
            // This is the quotient's exponent with its sign turned, so the limits are mirrored: 1
            // / 2^121 gives 121 and faults, 2^119 / 1 gives -119 and is computed.
            const int d = exponentOf(right) - exponentOf(left);
            if (b == 0.0L || d >= 121 || d <= -120) {
                arithmeticFault(value);
            } else {
                storeExtended(value, a / b);
            }
        } else {
            const int32_t x = RealToLongInt(static_cast<double>(a));
            const int32_t y = RealToLongInt(static_cast<double>(b));
            // The converted divisor is tested, so one that is not 0 itself but converts to 0
            // faults as well. Division truncates toward zero: -7 DIV 2 is -3 and -7 MOD 2 is -1.
            if (y == 0) {
                arithmeticFault(value);
            } else {
                ExtendedToSixByteReal(op == kTokDiv ? x / y : x % y, value.data());
            }
        }
    }
    return t;
}

// ---- Argument helpers ------------------------------------------------------------------

bool AcceptToken(uint8_t c) {
    if (EvalPos <= EvalTokens->size() && TokenAt(*EvalTokens, EvalPos) == c) {
        ++EvalPos;
        return true;
    }
    return false;
}

bool ExpectToken(uint8_t c) {
    if (AcceptToken(c)) return true;
    ExpectedChar = c;
    EvalStatus = kErrExpected;
    return false;
}

bool AcceptComma() {
    return AcceptToken(kTokAnd);
}

uint8_t MatchOperator(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    // 0 means no operator: at the end, after an error, or when the next byte is another one, which
    // then stays unread.
    if (EvalPos > EvalTokens->size() || EvalStatus > 0) return 0;
    const uint8_t t = TokenAt(*EvalTokens, EvalPos);
    if (t != a && t != b && t != c && t != d) return 0;
    ++EvalPos;
    return t;
}

namespace {
// Holds argument values of helpers called outside an operand.
EARLY_INIT Factor looseFactor{};
Factor& currentFactor() {
    return CurrentFactor != nullptr ? *CurrentFactor : looseFactor;
}
}  // namespace

bool EvalArg(uint16_t type) {
    Factor& f = currentFactor();
    const uint8_t savedSingle = SingleOperandMode;
    // An argument is a full expression even where the surrounding operand must stand alone, so
    // single-operand mode is off while it is read.
    SingleOperandMode = 0;
    f.scratchType = EvaluateExpression(f.scratch);
    SingleOperandMode = savedSingle;
    if (EvalStatus > 0) return false;
    if (type != 0 && f.scratchType != type) {
        EvalStatus = kErrTypeMismatch;
        return false;
    }
    return true;
}

bool OpenArg(uint16_t type) {
    return ExpectToken('(') && EvalArg(type);
}

bool CommaArg(uint16_t type) {
    return ExpectToken(kTokAnd) && EvalArg(type);
}

bool OptCommaArg(uint16_t type) {
    return AcceptComma() && EvalArg(type);
}

bool CloseArgs() {
    // After an error the ')' is not asked for, since ExpectToken would replace the status with its
    // own.
    return EvalStatus <= 0 && ExpectToken(')');
}

bool OptNumberOrChar(uint16_t type, uint16_t& w) {
    Factor& f = currentFactor();
    if (OptCommaArg(type)) {
        if (type == kValueReal) {
            w = static_cast<uint16_t>(ScratchToInt());
        } else if (type == kValueText) {
            // scratch[0] is the text's length: "A" gives 65, an empty text gives 0.
            w = f.scratch[0] > 0 ? f.scratch[1] : 0;
        }
        return true;
    }
    // Without the argument w is left alone, so the caller's value serves as the default.
    SetValueText(f.scratch, "");
    return false;
}

int32_t ScratchToInt() {
    return RealToLongInt(ValueReal(currentFactor().scratch));
}

uint16_t CopyScratchToResult(ValueBuffer& value) {
    const Factor& f = currentFactor();
    switch (f.scratchType) {
        case kValueText:
        case kValueReal:
            value = f.scratch;
            return f.scratchType;
        case kValueMemo:
        case 11:  // a blob reference
            SetValueReal(value, ValueReference(f.scratch));
            return kValueReal;
        default:
            return f.scratchType;
    }
}

void MarkUndetermined() {
    // An error or an earlier -1 stays as it is, and in evaluation mode nothing changes.
    if (EvalMode != kModeEvaluate && EvalStatus == 0) EvalStatus = kStatusUndetermined;
}

void RaiseDepthTo(uint16_t depth) {
    if (EvalDepth != nullptr) *EvalDepth = std::max(*EvalDepth, depth);
}

uint16_t SetResultText(ValueBuffer& value, std::string_view text) {
    SetValueText(value, text);
    return kValueText;
}

uint16_t SetResultReal(ValueBuffer& value, double number) {
    ExtendedToSixByteReal(number, value.data());
    return kValueReal;
}

void InitEvaluator() {
    EvalTokens = nullptr;
    EvalPos = 1;
    EvalStatus = 0;
    EvalMode = 0;
    WriteGate = 0;
    EmptyFieldSeen = 0;
    ProcedureError = 0;
    ResultValue = {};
    ResultType = 0;
    CurrentFactor = nullptr;
    EvalDepth = nullptr;
    EvalEmptyField = 0;
}

}  // namespace vortelle
