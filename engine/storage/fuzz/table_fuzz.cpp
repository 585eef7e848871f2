// Any bytes as a table file: the first byte chooses the extension (bit 0: ".REL") and the
// access rights (bit 1: all, else read only); the rest is the file.  The table either
// opens and every record reads and converts to text, or the open gives the engine's error
// and leaves its slot free.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/storage/fuzz/fuzz_support.h"

using namespace vortelle;
using namespace vortelle::fuzzing;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const uint8_t control = data[0];
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    ResetEngine();
    const char* file = (control & 1) != 0 ? "T.REL" : "T.DAT";
    WriteFile(file, bytes);
    const uint16_t rights = (control & 2) != 0 ? kRightsAll : 0;
    if (OpenFuzzTable(file, rights) == 0) {
        TableDesc& t = *OpenTables[1];
        if (t.recordCount >= 0 &&
            t.headerSize + static_cast<uint64_t>(t.recordCount) * t.recordSize > bytes.size()) {
            std::abort();  // a count past the end of the file is cut at open
        }
        WalkTable(1, true, static_cast<uint32_t>(bytes.size()) + 2);
    }
    ResetEngine();
    return 0;
}
