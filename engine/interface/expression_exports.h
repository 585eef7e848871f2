#pragma once
// What the expression exports share with the other exports of the interface: the
// evaluation switch and the evaluation of a token string to a text.

#include <cstdint>
#include <string>

#include "engine/formula/token_string.h"

namespace vortelle {

// 1 while one of the solve, macro or selection exports evaluates (saved and restored
// around each, so nested evaluations keep it set).
extern uint8_t EvaluationSwitch;

// Sets the evaluation switch and lets formulas have side effects (`WriteEnabled`) for its
// lifetime; both come back afterwards.
class EvaluationBracket {
public:
    EvaluationBracket();
    ~EvaluationBracket();
    EvaluationBracket(const EvaluationBracket&) = delete;
    EvaluationBracket& operator=(const EvaluationBracket&) = delete;

private:
    uint8_t switch_;
    uint8_t write_;
};

// Evaluates the expressions of tokens, separated by ";", in value mode into the shared
// result value; the value of the last one is the result.  0 or the engine error (56 for a
// missing ";").  Relations opened meanwhile are closed again and changed tables flushed.
uint16_t EvaluateExpressionList(const TokenString& tokens, uint16_t& type);

// The shared result value as a text: a number with the given decimals and a ",", anything
// else as the text in the buffer.
std::string ResultValueText(uint16_t type, uint16_t decimals);

}  // namespace vortelle
