#pragma once
// The expression evaluator: computes the value of a `TokenString` from a position.  It is
// the one place where formulas run: formula variables, selections, statistics, index key
// expressions, formula fields, the solve and check exports and the program runner all call
// `Evaluate`.
//
// Two modes: evaluation (mode 3) computes the value and carries out side effects; every
// other mode is check mode, which finds the result type and errors without side effects
// and reports an operand whose value is known only when records are read as the status
// -1 (undetermined).  A status above 0 is an `EngineErrorCode`.  Side effects happen only
// while `WriteGate` (= `WriteEnabled` and evaluation mode) is set.
//
// Values are 256-byte buffers with a `ValueType`: a short string for texts (1), a
// `SixByteReal` for numbers (3); operands can also deliver memo (7) and blob (11)
// references, OBJECT (32), TBITS (33) and MARKS (34) values, which the operators refuse.
// Arithmetic runs in the 80-bit extended format; results are stored back as six-byte
// reals.
//
// The state is process-wide; nested calls of `Evaluate` (a formula variable read inside a
// formula) save and restore it, so the inner call is invisible to the outer one.

#include <cstdint>
#include <string>

#include "engine/formula/token_string.h"
#include "engine/storage/field_values.h"

namespace vortelle {

inline constexpr uint8_t kModeEvaluate = 3;
inline constexpr int16_t kStatusUndetermined = -1;

// ---- Evaluation state ------------------------------------------------------------------

extern const TokenString* EvalTokens;
extern uint16_t EvalPos;    // 1-based position of the next token byte
extern int16_t EvalStatus;  // 0 ok, -1 undetermined, > 0 an engine error
extern uint8_t EvalMode;    // 3 evaluation, anything else check mode
extern uint8_t WriteGate;   // of the running call: `WriteEnabled` and evaluation mode
// After `Evaluate`: whether a field operand read during the call was an empty field.
extern uint8_t EmptyFieldSeen;
// The error word that the program layer's procedure runner leaves (0 = done).
extern uint16_t ProcedureError;

// The shared result value of `EvaluateToResult`.
extern ValueBuffer ResultValue;
extern uint16_t ResultType;

// ---- Operands ---------------------------------------------------------------------------

// What one operand keeps while it is evaluated; function classes read and fill it.
struct Factor {
    ValueBuffer scratch;       // argument values, set before they are read
    uint16_t scratchType = 0;  // the type of `scratch`
    uint8_t code = 0;          // the code byte of a function token
    uint8_t relation = 0;      // set by field operands and `FieldTypeAt`
    uint16_t field = 0;
    uint16_t indexes[10] = {};  // array subscripts
    int32_t firstIndex = 0;
    uint16_t objectHandle = 0;  // 0 unless an OBJECT variable prefix came first
    std::string firstText;      // a first text argument kept for the function
};

// The factor being evaluated (nil outside an operand).
extern Factor* CurrentFactor;

// A function class, host-command class or keyword operand that another unit carries out:
// called with the factor (its code byte already read for a class token) and the operand's
// value buffer; returns the operand's `ValueType`.  The table is indexed by the first
// token byte; a nil entry answers `kErrUnknownCommand`.
using OperandHandler = uint16_t (*)(Factor& factor, ValueBuffer& value);
extern OperandHandler OperandHandlers[256];

// ---- Entry points -----------------------------------------------------------------------

int16_t Evaluate(const TokenString& tokens, uint16_t& pos, uint8_t mode, ValueBuffer& value,
                 uint16_t& type, uint16_t& depth);
// `Evaluate` from position 1 in evaluation mode into `ResultValue`.
int16_t EvaluateToResult(const TokenString& tokens, uint16_t& type);

uint16_t EvaluateExpression(ValueBuffer& value);
uint16_t EvaluateTerm(ValueBuffer& value);
uint16_t EvaluateFactor(ValueBuffer& value);

// The field of the operand at position: records relation and field in the current factor
// and returns the field's `FieldType` (for a link path, of its last reference); -1 when
// the bytes there name no field of an open relation.
int16_t FieldTypeAt(uint16_t position);

// ---- Argument helpers ------------------------------------------------------------------

bool AcceptToken(uint8_t c);
bool ExpectToken(uint8_t c);  // status 56 with c as the expected character when missing
bool AcceptComma();
uint8_t MatchOperator(uint8_t a, uint8_t b, uint8_t c, uint8_t d);
// Evaluates one argument into the current factor's scratch value; type 0 takes any type.
bool EvalArg(uint16_t type);
bool OpenArg(uint16_t type);
bool CommaArg(uint16_t type);
bool OptCommaArg(uint16_t type);
bool CloseArgs();
bool OptNumberOrChar(uint16_t type, uint16_t& w);
int32_t ScratchToInt();
// Copies the scratch value into value by its type (memo and blob references as REAL); the
// resulting type.
uint16_t CopyScratchToResult(ValueBuffer& value);
// In check mode a status 0 becomes -1.
void MarkUndetermined();
// Raises the depth of the running call to the relation-set position of relation r.
void RaiseDepth(uint8_t relation);
void RaiseDepthTo(uint16_t depth);
// Operands nest (parentheses, arguments, formula variables, procedure calls); deeper than
// this an expression is refused as too complex instead of exhausting the stack.
inline constexpr int kMaxFactorDepth = 1000;
// The operand levels being evaluated now.
extern int FactorDepth;
// Whether operands nested levels deeper than the running one are still evaluated (deeper,
// an expression is refused as too complex).
inline bool FactorRoomLeft(int levels) {
    return FactorDepth + levels <= kMaxFactorDepth;
}

// Result setters.
uint16_t SetResultText(ValueBuffer& value, std::string_view text);
uint16_t SetResultReal(ValueBuffer& value, double number);

// ---- Procedures and registered commands in expressions -----------------------------------

// Reads "[" index {"," index} "]" into the current factor's subscripts.
bool ReadArrayIndexes(uint8_t dimensions);
// Token 0xE2 + procedure number (0 = DEFAULT: nothing happens); the operand's type.
uint16_t CallProgramProcedure(uint16_t procedure, ValueBuffer& value);
// Token 0xE6; the operand's type.
uint16_t EvalRegisteredCommand(Factor& factor, ValueBuffer& value);

// The unit's start state (tests call it to start afresh).
void InitEvaluator();

}  // namespace vortelle
