#pragma once
// The formula services masks and reports ask of the engine: compiling formulas and
// selections for a table, evaluating them against its current record, checking and
// analysing formula texts, running macros.  Everything goes through one replaceable
// object, so layouts can be printed and tested against a stand-in evaluator; the default
// is the engine's.

#include <cstdint>

#include "vortelle.h"

namespace kep {

constexpr int kTokenSize = 256;

class TFormulaEngine {
public:
    virtual ~TFormulaEngine() = default;
    // 0 when `text` compiled into `tokens` (kTokenSize bytes), else an error (non-zero).
    virtual int16_t Tokenize(TableHdl table, char* tokens, const char* text);
    virtual int16_t TokenizeSelection(TableHdl table, char* tokens, const char* text);
    // 0 and the value as text in `result` (at most `size` characters), or a negative error.
    virtual int16_t Solve(TableHdl table, char* result, const char* tokens, int size, int decimals);
    virtual int16_t ExecMacro(TableHdl table, char* result, const char* tokens, int size,
                              int decimals);
    // Above 0 when the current record does not fulfil the selection, 0 when it does.
    virtual int16_t EvalSelection(TableHdl table, const char* tokens);
    virtual int16_t CheckExpression(TableHdl table, const char* text);
    virtual int16_t AnalizeExpression(TableHdl table, const char* text, uint16_t& kind,
                                      uint32_t& relations);
    virtual void GetLastError(char* dst, int size);
    virtual void GetLastErrorPos(char* dst, int size);
};

// The engine the elements use; never null.
TFormulaEngine& Formulas();
// Installs `engine` (null: the default) and answers the previous one.
TFormulaEngine* SetFormulas(TFormulaEngine* engine);

}  // namespace kep
