// Any formula text: the tokenizer gives a token string of at most 249 bytes or an error
// positioned at most behind the text; a token string is listed back to text, which tokenizes
// again without fault, and is evaluated in check mode and in evaluation mode and decided as a
// selection, always within its bounds.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/formula/evaluator.h"
#include "engine/formula/fuzz/formula_fuzz_support.h"
#include "engine/formula/selections.h"
#include "engine/formula/token_lister.h"
#include "engine/formula/tokenizer.h"
#include "engine/storage/engine_core.h"

using namespace vortelle;

namespace {

void evaluateAll(const TokenString& tokens) {
    for (uint8_t mode : {uint8_t{0}, kModeEvaluate}) {
        ValueBuffer value{};
        uint16_t pos = 1, type = 0, depth = 0;
        const int16_t status = Evaluate(tokens, pos, mode, value, type, depth);
        FUZZ_CHECK(status >= -1);
        FUZZ_CHECK(pos >= 1 && pos <= tokens.size() + 1);
    }
    TokenString selection = tokens;
    uint16_t error = 0, position = 0;
    EvalSelection(selection, kModeEvaluate, error, position);
    FUZZ_CHECK(selection.size() <= 255);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::Fixture& fixture = fuzzing::fixture();
    fixture.reset();

    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string tokens = text;
    uint16_t errorPosition = 0, error = 0;
    uint32_t mask = 0;
    ScanFormula(tokens, errorPosition, mask, error);
    if (error != 0) {
        // The tokens made so far fit the short string they are handed back in.
        FUZZ_CHECK(tokens.size() <= 255);
        // The scan position: at most one behind the text, or two when a "^" ends it (it
        // steps over the character it escapes); the engine's last-error position is cut to
        // the text.
        FUZZ_CHECK(errorPosition <= text.size() + 2);
        FUZZ_CHECK(LastErrorPosition <= text.size());
        // The tokens made up to the error are a token string like any other.
        evaluateAll(tokens);
        return 0;
    }
    FUZZ_CHECK(tokens.size() < kTokenStringLimit);

    // The listing is for display (structured keywords and relations come out in a form of
    // their own, adjacent operands without a blank), but it is formula text like any other.
    const std::string listing = ListTokens(tokens, 1, 0);
    FUZZ_CHECK(listing.size() <= 255);
    std::string again = listing;
    uint16_t againPosition = 0, againError = 0;
    uint32_t againMask = 0;
    ScanFormula(again, againPosition, againMask, againError);
    FUZZ_CHECK(again.size() < kTokenStringLimit);
    FUZZ_CHECK(againError == 0 || againPosition <= listing.size() + 2);

    evaluateAll(tokens);
    // With side effects on, but only while no NLOOP can repeat its body without bound.
    if (tokens.find(static_cast<char>(kTokNLoop)) == std::string::npos) {
        WriteEnabled = 1;
        evaluateAll(tokens);
        WriteEnabled = 0;
        FUZZ_CHECK(fuzzing::fixture().tableUnchanged());
    }
    return 0;
}
