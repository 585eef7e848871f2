#pragma once
// Compiled selections: the common kind of selection (comparisons of fields and constants,
// joined by AND, OR and NOT with parentheses) read once into a plan with the field offsets
// resolved and the constants converted, then decided per record without the token
// interpreter and without allocating.  A plan gives exactly what `EvalSelection` gives in
// evaluation mode: the truth, the decisive relation-set position, and the field flags the
// last operand leaves (`EmptyFieldSeen`, `FieldSetByteFlag`, `FieldEmptyFlag`).
//
// Only selections that cannot fail and whose tokens no longer change are planned: every
// AND and OR carries its skip marker (or the tokens have no room for one), every operand
// is a field or a constant with signs at most, and the operand types fit their operator.
// Anything else (functions, variables, arithmetic, IN, memo fields, errors) is left to the
// interpreter.  A plan is kept with a copy of its tokens and of the field descriptions it
// read; it is used only while both are unchanged.

#include <cstdint>

#include "engine/formula/token_string.h"

namespace vortelle {

// On: `EvalSelection` uses plans.  Tests turn it off to compare with the interpreter.
extern uint8_t SelectionPlanSwitch;

// Decides the selection for the current record(s) by its plan: true with result and
// position set when a plan served, false when the interpreter must run.
bool EvalPlannedSelection(const TokenString& tokens, bool& result, uint16_t& position);

// A comparison operator (0x80 < .. 0x85 >) applied to two numbers.
inline bool OrderHolds(uint8_t op, double a, double b) {
    switch (op) {
        case kTokLess:
            return a < b;
        case kTokLessEqual:
            return a <= b;
        case kTokEqual:
            return a == b;
        case kTokNotEqual:
            return a != b;
        case kTokGreaterEqual:
            return a >= b;
        default:
            return a > b;
    }
}

// Forgets every plan (the unit's start state).
void InitSelectionPlans();

}  // namespace vortelle
