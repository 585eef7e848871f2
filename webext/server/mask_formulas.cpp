/*
 * Forwards formula work to the engine's functions and answers unusable arguments itself before
 * they get there. A caller compiles a text with Tokenize or TokenizeSelection and hands the tokens
 * to Solve, ExecMacro or EvalSelection, while the two error methods report on the last failure.
 * Callers reach the installed object through Formulas(), which follows one static pointer shared
 * by the whole process.
 */
#include "webext/server/mask_formulas.h"

#include <cstring>

#include "webext/foundation/string_helpers.h"

namespace kep {

int16_t TFormulaEngine::Tokenize(TableHdl table, char* tokens, const char* text) {
    if (!tokens) return -1;
    // Emptied first, so the start of an earlier formula does not survive in the buffer when
    // compiling fails.
    tokens[0] = 0;
    return RynTokenize(table, tokens, text ? text : "");
}

int16_t TFormulaEngine::TokenizeSelection(TableHdl table, char* tokens, const char* text) {
    if (!tokens) return -1;
    tokens[0] = 0;
    return RynTokenizeSelection(table, tokens, text ? text : "");
}

int16_t TFormulaEngine::Solve(TableHdl table, char* result, const char* tokens, int size,
                              int decimals) {
    if (!result || !tokens || size < 0) return -1;
    result[0] = 0;
    return RynSolve(table, result, tokens, uint16_t(size), uint16_t(decimals));
}

int16_t TFormulaEngine::ExecMacro(TableHdl table, char* result, const char* tokens, int size,
                                  int decimals) {
    if (!result || !tokens || size < 0) return -1;
    result[0] = 0;
    return RynExecMacro(table, result, tokens, uint16_t(size), uint16_t(decimals));
}

int16_t TFormulaEngine::EvalSelection(TableHdl table, const char* tokens) {
    // No tokens means no condition: 0 counts the current record as fulfilling the selection.
    return tokens ? RynEvalSelection(table, tokens) : 0;
}

int16_t TFormulaEngine::CheckExpression(TableHdl table, const char* text) {
    return RynCheckExpression(table, text ? text : "");
}

int16_t TFormulaEngine::AnalizeExpression(TableHdl table, const char* text, uint16_t& kind,
                                          uint32_t& relations) {
    kind = 0;
    relations = 0;
    return RynAnalizeExpression(table, text ? text : "", &kind, &relations);
}

void TFormulaEngine::GetLastError(char* dst, int size) {
    if (dst && size > 0) RynGetLastError(dst, int16_t(size));
}

void TFormulaEngine::GetLastErrorPos(char* dst, int size) {
    if (dst && size > 0) RynGetLastErrorPos(dst, int16_t(size));
}

namespace {
TFormulaEngine defaultEngine;
TFormulaEngine* current = &defaultEngine;
}  // namespace

TFormulaEngine& Formulas() {
    return *current;
}

TFormulaEngine* SetFormulas(TFormulaEngine* engine) {
    // The default is reported as null, so passing the answer back to SetFormulas restores the
    // earlier state either way. Ownership stays with the caller, whose engine must outlive its
    // installation.
    TFormulaEngine* old = current == &defaultEngine ? nullptr : current;
    current = engine ? engine : &defaultEngine;
    return old;
}

}  // namespace kep
