// Procedures of the loaded program called inside expressions (token 0xE2, DEFAULT being
// procedure 0) and the array subscripts that array operands and procedure calls read.

#include <cstring>

#include "engine/formula/evaluator.h"
#include "engine/formula/procedures.h"
#include "engine/formula/rynvars.h"
#include "engine/storage/engine_core.h"
#include "engine/storage/engine_hooks.h"

namespace vortelle {

// Reads one subscript per dimension from the tokens into the current factor. The first is read
// even when dimensions is 0 or 1, and the loop fetches the others after a comma each, so 3
// dimensions fill indexes[0] to indexes[2]. The limit is checked before anything is stored because
// indexes is written up to dimensions - 1.
bool ReadArrayIndexes(uint8_t dimensions) {
    Factor& f = *CurrentFactor;
    if (dimensions > kMaxDimensions) {
        EvalStatus = kErrUnknownCharacter;
        return false;
    }
    if (!ExpectToken(kTokBracket) || !EvalArg(kValueReal)) return false;
    f.firstIndex = ScratchToInt();
    f.indexes[0] = static_cast<uint16_t>(f.firstIndex);
    for (uint8_t k = 1; k < dimensions; ++k) {
        if (!AcceptComma()) {
            ExpectedChar = ',';
            EvalStatus = kErrExpected;
            return false;
        }
        if (!EvalArg(kValueReal)) return false;
        f.indexes[k] = static_cast<uint16_t>(ScratchToInt());
    }
    return ExpectToken(kTokBracketClose);
}

namespace {

// A by-reference or array parameter shares the variable record of its argument.
bool bindParameter(const ProcedureLocal& parameter, uint16_t index) {
    const uint8_t token = parameter.array != 0 ? kTokArray : kTokVariable;
    if (!AcceptToken(token)) {
        EvalStatus = parameter.array != 0 ? kErrTypeMismatch : kErrVariableExpected;
        return false;
    }
    const uint16_t size = token == kTokArray ? 3 : 2;
    if (std::size_t{EvalPos} + size - 1 > EvalTokens->size()) {
        EvalStatus = kErrIncompleteExpression;
        return false;
    }
    const uint16_t ref = TokenWordAt(*EvalTokens, EvalPos);
    EvalPos = static_cast<uint16_t>(EvalPos + size);
    VariableRec* source = VariableRecord(ResolveVarIndex(ref));
    if (source == nullptr) {
        EvalStatus = kErrSyntax;
        return false;
    }
    VariableEntry& entry = VariableEntryAt(index);
    FreeVariable(index);  // a record of its own, made for an array parameter, goes
    // Has to follow FreeVariable: once entry.rec points to the caller's record, freeing the index
    // would act on that record instead of the parameter's own.
    entry.rec = source;
    entry.flags = static_cast<uint8_t>(kVarByReference | (parameter.array != 0 ? kVarArray : 0));
    return true;
}

}  // namespace

// Creates the locals as new variables, fills the parameters from the argument tokens, runs the
// body through the hook and returns the type of what it left in value, 0 meaning no value. Errors
// are passed in EvalStatus, where zero and below count as no error. After InstantiateLocals there
// is no early return, since the end must free the frame and restore FrameBase and SearchLimit.
uint16_t CallProgramProcedure(uint16_t procedure, ValueBuffer& value) {
    if (procedure == 0) return 0;
    ProcedureRec* const p = ProcedureOf(procedure);
    if (p == nullptr) {
        EvalStatus = kErrUnknownIdentifier;
        return 0;
    }
    const uint16_t savedFrameBase = FrameBase;
    const uint16_t savedSearchLimit = SearchLimit;
    const uint16_t base = VariableCount;
    // The new variables stay invisible to name lookups while the arguments are set up.
    SearchLimit = VariableCount;
    if (const uint16_t error = InstantiateLocals(p->locals, true); error != 0) {
        EvalStatus = static_cast<int16_t>(error);
    }

    Factor& f = *CurrentFactor;
    for (uint16_t i = 0; i < p->paramCount && i < p->locals.size() && EvalStatus <= 0; ++i) {
        // The opening parenthesis comes before the first argument and kTokAnd before each further
        // one.
        if (!ExpectToken(i == 0 ? '(' : kTokAnd)) break;
        const ProcedureLocal& parameter = p->locals[i];
        // The last instance is the one just created, so a recursive call fills its own parameters
        // and not those of the outer call.
        const uint16_t index = parameter.instances.empty() ? 0 : parameter.instances.back();
        if (parameter.array != 0 || parameter.byReference != 0) {
            if (!bindParameter(parameter, index)) break;
            continue;
        }
        // Only text and real are requested from EvalArg; for the other types 0 is passed and the
        // type that came out is read from scratchType.
        const uint16_t type = parameter.valueType == kValueText || parameter.valueType == kValueReal
                                  ? parameter.valueType
                                  : 0;
        if (!EvalArg(type)) break;
        // A number passed to an OBJECT parameter is the object's handle.
        const uint16_t argumentType =
            parameter.valueType == kValueObject && f.scratchType == kValueReal ? kValueObject
                                                                               : f.scratchType;
        const uint16_t result =
            SetVariableValue(index, argumentType, f.scratch, static_cast<uint16_t>(EvalStatus));
        EvalStatus = static_cast<int16_t>(result);
    }
    if (EvalStatus <= 0) {
        if (p->paramCount > 0) {
            // A procedure with parameters needs its closing parenthesis; one without may be called
            // with an empty pair or none.
            ExpectToken(')');
        } else if (AcceptToken('(')) {
            ExpectToken(')');
        }
    }

    // Copied before the body runs, because p may no longer be valid afterwards.
    const uint8_t resultType = p->resultType;
    ValueBuffer result = {};
    // The frame changes only now: references made by LocalVarRef are relative to FrameBase, so the
    // arguments had to be evaluated with the caller's base.
    FrameBase = base;
    SearchLimit = 0;
    if (EvalStatus <= 0 && WriteGate != 0 && RunnerHooks.ProcedureRunner != nullptr) {
        ProcedureError = 0;
        RunnerHooks.ProcedureRunner(procedure, 0, &result);
        if (ProcedureError != 0) EvalStatus = static_cast<int16_t>(ProcedureError);
    }
    uint16_t type = resultType;
    switch (resultType) {
        case kValueText:
            value = result;
            break;
        case kValueReal:
        case kValueObject:
            // Copies only the 6 bytes of the number; an object result is handed on as a real
            // holding its handle.
            std::memcpy(value.data(), result.data(), 6);
            type = kValueReal;
            break;
        case kValueMemo:
        case kValueFormula:
            SetValueReal(value, ValueReference(result));
            type = kValueReal;
            break;
        default:
            type = 0;
            break;
    }

    // The program may have been replaced while the body ran: only its own table is touched.
    if (ProcedureOf(procedure) == p) PopLocalInstances(p->locals);
    // Needs FrameBase still at this call's base, so it comes before the caller's base is put back.
    FreeFrameVariables();
    FrameBase = savedFrameBase;
    SearchLimit = savedSearchLimit;
    return type;
}

}  // namespace vortelle
