// Any bytes as a BMP file (with its file header) or a packed DIB (without): an error, or a
// picture of the size the bitmap header states that survives a round trip through the
// BMP writer.

#include <cstdlib>

#include "platform/imageio/bmp_format.h"
#include "platform/imageio/fuzz/fuzz_support.h"

using namespace platform::imageio;
using namespace platform::imageio::fuzz;

namespace {

// The width and height the bitmap header at `at` states.
void statedSize(const QByteArray& d, qsizetype at, long long* w, long long* h) {
    if (le32(d, at) == 12) {
        *w = le16(d, at + 4);
        *h = std::llabs(static_cast<std::int16_t>(le16(d, at + 6)));
    } else {
        *w = static_cast<std::int32_t>(le32(d, at + 4));
        *h = std::llabs(static_cast<std::int32_t>(le32(d, at + 8)));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes = bytesOf(data, size);
    long long w = 0, h = 0;
    const bool fileHeader = bytes.startsWith("BM");
    statedSize(bytes, fileHeader ? 14 : 0, &w, &h);
    checkedLoad(bytes, ImageFormat::Bmp, w, h);

    if (!fileHeader) {
        // The same bytes as a packed DIB behind a file header made for them.
        const QByteArray file = withFileHeader(bytes);
        if (!file.isEmpty()) {
            check(file.size() == bytes.size() + 14 && file.startsWith("BM"));
            checkedLoad(file, ImageFormat::Bmp, w, h);
        }
    }
    return 0;
}
