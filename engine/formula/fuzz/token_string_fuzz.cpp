// Any bytes as a stored token string (at most 255 bytes, as its length byte allows): the
// lister and the evaluator read it within its bounds and give a value or a formula error;
// decided as a selection it never grows beyond 255 bytes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/formula/evaluator.h"
#include "engine/formula/fuzz/formula_fuzz_support.h"
#include "engine/formula/selections.h"
#include "engine/formula/token_lister.h"
#include "engine/formula/tokenizer.h"
#include "engine/storage/engine_hooks.h"

using namespace vortelle;

namespace {

void evaluate(const TokenString& tokens, uint8_t mode) {
    ValueBuffer value{};
    uint16_t pos = 1, type = 0, depth = 0;
    const int16_t status = Evaluate(tokens, pos, mode, value, type, depth);
    FUZZ_CHECK(status >= -1);
    FUZZ_CHECK(pos >= 1 && pos <= tokens.size() + 1);
    if (status > 0) FUZZ_CHECK(FormulaError.code == status);
    if (status == 0 && type == kValueText) FUZZ_CHECK(value[0] <= 255);
}

void select(const TokenString& tokens, uint8_t mode) {
    TokenString selection = tokens;
    uint16_t error = 0, position = 0;
    EvalSelection(selection, mode, error, position);
    FUZZ_CHECK(selection.size() <= 255);
    if (error != 0) FUZZ_CHECK(position == 0);
    selection = tokens;
    AnalyzeSelection(selection, mode);
    FUZZ_CHECK(selection.size() <= 255);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    size = std::min<std::size_t>(size, 255);  // no stored token string is longer
    fuzzing::Fixture& fixture = fuzzing::fixture();
    fixture.reset();
    const TokenString tokens(reinterpret_cast<const char*>(data), size);

    const auto middle = static_cast<uint16_t>(size / 2 + 1);
    uint16_t markPosition = 0;
    const std::string listing = ListTokens(tokens, 1, middle, &markPosition);
    FUZZ_CHECK(markPosition <= listing.size());
    ReportTokenError(41, tokens, 1, middle);
    FUZZ_CHECK(FormulaError.position <= FormulaError.text.size() + 1);

    for (uint8_t mode : {uint8_t{0}, kModeEvaluate}) evaluate(tokens, mode);
    for (uint8_t mode : {kSelectionAnalysis, kSelectionCheck, kModeEvaluate}) select(tokens, mode);
    // With side effects on (the table is open for reading only), but only while no NLOOP
    // can repeat its body without bound.
    if (tokens.find(static_cast<char>(kTokNLoop)) == std::string::npos) {
        WriteEnabled = 1;
        evaluate(tokens, kModeEvaluate);
        select(tokens, kModeEvaluate);
        WriteEnabled = 0;
        FUZZ_CHECK(fixture.tableUnchanged());
    }
    return 0;
}
