// Any bytes as a Targa file: an error, or an opaque picture of exactly the header's size
// that survives a round trip through the BMP writer.

#include "platform/imageio/fuzz/fuzz_support.h"
#include "platform/imageio/tga_reader.h"

using namespace platform::imageio;
using namespace platform::imageio::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes = bytesOf(data, size);
    const long long w = le16(bytes, 12), h = le16(bytes, 14);
    const LoadResult r = checkedLoad(bytes, ImageFormat::Tga, w, h);
    if (r.ok()) {
        check(r.image.width() == w && r.image.height() == h);
        check(r.image.format() == QImage::Format_RGB32);
    }
    return 0;
}
