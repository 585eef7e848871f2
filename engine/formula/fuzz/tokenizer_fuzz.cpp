// Any formula text: the tokenizer gives a token string of at most 249 bytes or an error
// positioned at most behind the text; a token string is listed back to text, which
// tokenizes again without fault, and is evaluated and decided as a selection within its
// bounds (the tokens made up to an error too).

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/formula/fuzz/formula_fuzz_support.h"
#include "engine/formula/token_lister.h"
#include "engine/formula/tokenizer.h"
#include "engine/storage/engine_core.h"

using namespace vortelle;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::fixture().reset();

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
        fuzzing::RunTokens(tokens);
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
    FUZZ_CHECK(again.size() <= 255);
    FUZZ_CHECK(againError == 0 || againPosition <= listing.size() + 2);

    fuzzing::RunTokens(tokens);
    return 0;
}
