// Any bytes as a Windows metafile played onto a bitmap: an error, or a picture no larger
// than the placeable header's box (or, without one, 2048 pixels a side) that survives a
// round trip through the BMP writer.

#include <cmath>
#include <cstdlib>

#include "platform/imageio/fuzz/fuzz_support.h"
#include "platform/imageio/wmf_player.h"

using namespace platform::imageio;
using namespace platform::imageio::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes = bytesOf(data, size);
    long long maxW = 2048, maxH = 2048;
    if (le32(bytes, 0) == 0x9AC6CDD7u) {
        const auto at = [&](int i) { return static_cast<std::int16_t>(le16(bytes, i)); };
        const double upi = le16(bytes, 14);
        if (upi > 0) {
            maxW = std::llround(std::abs(at(10) - at(6)) * 96.0 / upi);
            maxH = std::llround(std::abs(at(12) - at(8)) * 96.0 / upi);
        }
    }
    const LoadResult r = checkedLoad(bytes, ImageFormat::Wmf, maxW, maxH);
    if (r.ok()) check(r.image.format() == QImage::Format_RGB32);
    return 0;
}
