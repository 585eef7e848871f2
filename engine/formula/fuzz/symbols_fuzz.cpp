// Any bytes as the symbol section of a compiled program: loading gives 0, 1 (too many or
// damaged entries) or 2 (past the end) and never reads outside the image; what loaded is
// saved again and loads to the same image.  The bytes behind the section are a token string
// run against the loaded variables and procedures; the host's lookups answer for every
// procedure.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/formula/fuzz/formula_fuzz_support.h"
#include "engine/formula/procedures.h"
#include "engine/formula/rynvars.h"
#include "engine/formula/token_lister.h"
#include "engine/storage/mem_file.h"

using namespace vortelle;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::fixture().reset();
    const std::string_view image(reinterpret_cast<const char*>(data), size);

    std::size_t position = 0;
    const uint16_t status = LoadProgramSymbols(image, position);
    FUZZ_CHECK(status <= 2);
    FUZZ_CHECK(position <= image.size());
    if (status != 0) return 0;

    // The symbols as the host sees them.
    for (uint16_t n = 1; n <= CountProcedures() + 1; ++n) {
        FUZZ_CHECK(ProcParamLetters(n).size() <= 40);
        ProcedureName(n);
    }
    for (uint16_t ref = 1; ref <= VariableCount + 1; ++ref) {
        uint16_t type = 0;
        VariableName(ref, type);
        GetVariableType(ref);
    }

    // Saved again, the section loads to the same image.
    std::string saved;
    SaveProgramSymbols(saved);
    std::size_t again = 0;
    FUZZ_CHECK(LoadProgramSymbols(saved, again) == 0);
    FUZZ_CHECK(again == saved.size());
    std::string savedAgain;
    SaveProgramSymbols(savedAgain);
    FUZZ_CHECK(savedAgain == saved);

    // The same through a memory file image.
    MemFileBuffer buffer;
    buffer.image.assign(saved.begin(), saved.end());
    buffer.size = static_cast<uint16_t>(std::min<std::size_t>(saved.size(), kMemFileMax));
    buffer.open = true;
    MemFileStatus = 0;
    if (saved.size() <= kMemFileMax) FUZZ_CHECK(LoadCompiledProgram(buffer) == 0);

    const TokenString tokens(image.substr(position, 255));
    ListTokens(tokens, 1, 0);
    fuzzing::RunTokens(tokens);
    return 0;
}
