// Any bytes as a stored token string (at most 255 bytes, as its length byte allows): the
// lister and the evaluator read it within its bounds and give a value or a formula error;
// decided as a selection it never grows beyond 255 bytes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/formula/fuzz/formula_fuzz_support.h"
#include "engine/formula/token_lister.h"
#include "engine/formula/tokenizer.h"

using namespace vortelle;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    size = std::min<std::size_t>(size, 255);  // no stored token string is longer
    fuzzing::fixture().reset();
    const TokenString tokens(reinterpret_cast<const char*>(data), size);

    const auto middle = static_cast<uint16_t>(size / 2 + 1);
    uint16_t markPosition = 0;
    const std::string listing = ListTokens(tokens, 1, middle, &markPosition);
    FUZZ_CHECK(markPosition <= listing.size());
    ReportTokenError(41, tokens, 1, middle);
    FUZZ_CHECK(FormulaError.position <= FormulaError.text.size() + 1);

    fuzzing::RunTokens(tokens);
    return 0;
}
