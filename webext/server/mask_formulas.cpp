#include "webext/server/mask_formulas.h"

#include <cstring>

#include "webext/foundation/string_helpers.h"

// The library's C interface has no formula exports yet: nothing compiles.
int16_t TFormulaEngine::Tokenize(TableHdl, char* tokens, const char*) {
    if (tokens) tokens[0] = 0;
    return 1;
}

int16_t TFormulaEngine::TokenizeSelection(TableHdl table, char* tokens, const char* text) {
    return Tokenize(table, tokens, text);
}

int16_t TFormulaEngine::Solve(TableHdl, char* result, const char*, int, int) {
    if (result) result[0] = 0;
    return -1;
}

int16_t TFormulaEngine::ExecMacro(TableHdl table, char* result, const char* tokens, int size,
                                  int decimals) {
    return Solve(table, result, tokens, size, decimals);
}

int16_t TFormulaEngine::EvalSelection(TableHdl, const char*) {
    return 0;
}

int16_t TFormulaEngine::CheckExpression(TableHdl, const char*) {
    return 1;
}

int16_t TFormulaEngine::AnalizeExpression(TableHdl, const char*, uint16_t& kind,
                                          uint32_t& relations) {
    kind = 0;
    relations = 0;
    return 1;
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
    TFormulaEngine* old = current == &defaultEngine ? nullptr : current;
    current = engine ? engine : &defaultEngine;
    return old;
}
