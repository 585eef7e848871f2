/*
 * Turns the bytes of a PCX file into an RGB32 image. The header's depth and plane count choose one
 * of five pixel layouts, the runs are expanded into one buffer, and each pixel is then picked out
 * of that buffer. The checks of size, line length and total come before the buffer is allocated,
 * and the pixel loop relies on them to index the lines without checks of its own. A failure
 * returns a null image through the helpers that set the error text.
 */
#include "platform/imageio/pcx_reader.h"

#include <cstdint>
#include <vector>

#include "platform/imageio/image_io.h"
#include "platform/imageio/pcx_format.h"

namespace platform::imageio {

QImage decodePcx(const QByteArray& data, QString* error) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.constData());
    PcxHeader header;
    // The corners are inclusive: xMax equal to xMin is a picture one pixel wide, so width and
    // height are at least 1 from here on.
    if (!readPcxHeader(bytes, static_cast<std::size_t>(data.size()), header) ||
        header.encoding != 1 || header.xMax < header.xMin || header.yMax < header.yMin)
        return invalidPicture(error);
    const int version = header.version;
    const int bits = header.bitsPerPixel;
    const int planes = header.planes;
    const int bytesPerLine = header.bytesPerLine;
    // A file of version 3 holds no palette (its header's bytes are no colours): it shows in
    // the colours of a standard display.
    const QByteArray headerPalette =
        version == 3 ? QByteArray(reinterpret_cast<const char*>(kDisplayColors16),
                                  static_cast<qsizetype>(sizeof kDisplayColors16))
                     : QByteArray(reinterpret_cast<const char*>(header.palette.data()),
                                  static_cast<qsizetype>(header.palette.size()));
    const int width = static_cast<int>(header.width()), height = static_cast<int>(header.height());
    if (!acceptableSize(width, height)) return unacceptableSize(width, height, error);

    enum class Kind { Mono, Planar16, Packed, Indexed256, Rgb };
    Kind kind;
    if (bits == 1 && planes == 1)
        kind = Kind::Mono;
    else if (bits == 1 && planes >= 2 && planes <= 4)
        kind = Kind::Planar16;
    else if ((bits == 2 || bits == 4) && planes == 1)
        kind = Kind::Packed;
    else if (bits == 8 && planes == 1)
        kind = Kind::Indexed256;
    else if (bits == 8 && (planes == 3 || planes == 4))
        kind = Kind::Rgb;
    else
        return invalidPicture(error);
    // A plane's line must hold all its pixels, or the loop below would read beyond it: 10 pixels
    // of 1 bit do not fit in 1 byte (8 < 10) but do in 2.
    if (static_cast<long long>(bytesPerLine) * 8 < static_cast<long long>(width) * bits)
        return invalidPicture(error);

    // The decoded lines: height x planes x bytesPerLine bytes.
    const qsizetype lineBytes = static_cast<qsizetype>(planes) * bytesPerLine;
    const qsizetype total = lineBytes * height;
    // Each pair of input bytes gives at most 63 bytes: a size the data cannot fill is a lie.
    if (total > kMaxPixels * 4 || total > 63 * (data.size() - 128)) return invalidPicture(error);
    std::vector<std::uint8_t> raw(static_cast<std::size_t>(total));
    const std::size_t encoded = static_cast<std::size_t>(data.size()) - kPcxHeaderSize;
    if (!expandPcxRunLengths(bytes + kPcxHeaderSize, encoded, raw.data(), raw.size()))
        return invalidPicture(error);

    auto paletteColor = [&](const QByteArray& pal, int i) {
        const int o = i * 3;
        // The indices used below stay inside their palettes (15 x 3 + 2 = 47 of 48 bytes, 255 x 3
        // + 2 = 767 of 768); the test guards against a larger one.
        if (o + 2 >= pal.size()) return qRgb(0, 0, 0);
        return qRgb(static_cast<std::uint8_t>(pal[o]), static_cast<std::uint8_t>(pal[o + 1]),
                    static_cast<std::uint8_t>(pal[o + 2]));
    };
    QByteArray palette256;
    // The palette is found from the end of the file: a 0x0C mark, then 256 colours of 3 bytes, 769
    // bytes in all.
    if (kind == Kind::Indexed256 && data.size() >= 128 + 769 &&
        static_cast<std::uint8_t>(data[data.size() - 769]) == 0x0C)
        palette256 = data.right(768);
    // Version 5 files always end with their palette: without it the file was cut.
    if (kind == Kind::Indexed256 && version >= 5 && palette256.isEmpty())
        return invalidPicture(error);

    QImage img(width, height, QImage::Format_RGB32);
    if (img.isNull()) return invalidPicture(error);  // no memory for it
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* line = raw.data() + static_cast<qsizetype>(y) * lineBytes;
        auto* d = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < width; ++x) {
            switch (kind) {
                case Kind::Mono: {
                    // The leftmost pixel is the highest bit: x = 10 reads bit 5 of byte 1.
                    const bool set = (line[x >> 3] >> (7 - (x & 7))) & 1;
                    d[x] = set ? qRgb(255, 255, 255) : qRgb(0, 0, 0);
                    break;
                }
                case Kind::Planar16: {
                    int index = 0;
                    // Plane p supplies bit p of the index, so a pixel set in planes 0 and 2 has
                    // colour 5.
                    for (int p = 0; p < planes; ++p)
                        index |= ((line[p * bytesPerLine + (x >> 3)] >> (7 - (x & 7))) & 1) << p;
                    d[x] = paletteColor(headerPalette, index);
                    break;
                }
                case Kind::Packed: {
                    const int perByte = 8 / bits;
                    // With 2 bits a pixel, x = 5 is the second pixel of byte 1: shift 8 - 2 x 2 =
                    // 4.
                    const int shift = 8 - bits * (x % perByte + 1);
                    const int index = (line[x / perByte] >> shift) & ((1 << bits) - 1);
                    d[x] = paletteColor(headerPalette, index);
                    break;
                }
                case Kind::Indexed256: {
                    const int v = line[x];
                    // Gray is reached only below version 5; later versions without a palette were
                    // refused above.
                    d[x] = palette256.isEmpty() ? qRgb(v, v, v) : paletteColor(palette256, v);
                    break;
                }
                case Kind::Rgb:
                    // The planes of a line lie one after another, bytesPerLine apart.
                    d[x] = qRgb(line[x], line[bytesPerLine + x], line[2 * bytesPerLine + x]);
                    break;
            }
        }
    }
    if (error) error->clear();
    return img;
}

}  // namespace platform::imageio
