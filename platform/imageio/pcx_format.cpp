/*
 * Picks the fields of a PCX header out of raw bytes and unpacks the run-length encoded lines that
 * follow it, leaving the caller to judge whether the field values make sense.
 */
#include "platform/imageio/pcx_format.h"

#include <algorithm>
#include <cstring>

namespace platform::imageio {

namespace {

// Low byte first, whatever the byte order of the machine.
int u16(const std::uint8_t* p) {
    return p[0] | (p[1] << 8);
}

}  // namespace

bool readPcxHeader(const std::uint8_t* data, std::size_t size, PcxHeader& header) {
    if (!data || size < kPcxHeaderSize || data[0] != 0x0A) return false;
    header.version = data[1];
    header.encoding = data[2];
    header.bitsPerPixel = data[3];
    header.xMin = u16(data + 4);
    header.yMin = u16(data + 6);
    header.xMax = u16(data + 8);
    header.yMax = u16(data + 10);
    std::memcpy(header.palette.data(), data + 16, header.palette.size());
    header.planes = data[65];
    header.bytesPerLine = u16(data + 66);
    return true;
}

bool expandPcxRunLengths(const std::uint8_t* data, std::size_t size, std::uint8_t* out,
                         std::size_t outSize) {
    std::size_t in = 0, done = 0;
    while (done < outSize) {
        if (in >= size) return false;
        const std::uint8_t b = data[in++];
        if ((b & 0xC0) == 0xC0) {
            if (in >= size) return false;
            // The low six bits count 0 to 63, and a count of 0 still consumes its value byte. 0xC5
            // 0x07 gives five bytes of 7, or two when only two fit.
            const std::size_t n = std::min<std::size_t>(b & 0x3F, outSize - done);
            std::fill_n(out + done, n, data[in++]);
            done += n;
        } else {
            out[done++] = b;
        }
    }
    return true;
}

}  // namespace platform::imageio
