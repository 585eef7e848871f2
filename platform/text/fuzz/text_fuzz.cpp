// Any bytes: Windows-1252 text survives the trip through UTF-8, and decoding a text file
// or walking UTF-8 never reads outside the input.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/text/cp1252.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    const auto back = platform::text::utf8ToCp1252(platform::text::cp1252ToUtf8(bytes));
    if (!back || *back != bytes) std::abort();

    const std::string decoded = platform::text::decodeTextFile(bytes);
    if (!platform::text::isValidUtf8(decoded)) std::abort();

    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const std::size_t before = pos;
        platform::text::nextCodePoint(bytes, pos);
        if (pos <= before || pos > bytes.size()) std::abort();
    }
    platform::text::utf8ToCp1252Lossy(bytes);
    return 0;
}
