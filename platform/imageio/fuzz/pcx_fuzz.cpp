// Any bytes as a PCX file: an error, or a picture of exactly the header's size that
// survives a round trip through the BMP writer.

#include "platform/imageio/fuzz/fuzz_support.h"
#include "platform/imageio/pcx_reader.h"

using namespace platform::imageio;
using namespace platform::imageio::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes = bytesOf(data, size);
    const long long w = static_cast<long long>(le16(bytes, 8)) - le16(bytes, 4) + 1;
    const long long h = static_cast<long long>(le16(bytes, 10)) - le16(bytes, 6) + 1;
    const LoadResult r = checkedLoad(bytes, ImageFormat::Pcx, w, h);
    if (r.ok()) check(r.image.width() == w && r.image.height() == h);
    QString error;
    check(decodePcx(bytes, &error).isNull() == !error.isEmpty());
    return 0;
}
