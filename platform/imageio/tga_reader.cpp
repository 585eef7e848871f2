/*
 * Decodes a Targa file in one pass over its bytes: header, identification field, colour map, then
 * pixels. Plain and run-length pixels both end up in one buffer in file order, so the last loop
 * alone deals with colour formats and with the corner the picture starts from. Sizes and depths
 * are checked before anything is allocated from them, and a refused file returns through
 * invalidPicture or unacceptableSize. The read order is the file's layout, so a read moved or
 * dropped shifts all that follows.
 */
#include "platform/imageio/tga_reader.h"

#include <vector>

#include "platform/imageio/byte_reader.h"
#include "platform/imageio/image_io.h"

namespace platform::imageio {

namespace {

// A colour of 15, 16, 24 or 32 bits, stored little-endian as blue, green, red.
QRgb colorOf(const std::uint8_t* p, int bits) {
    // Five bits widen to eight by repeating their top bits below, so 31 gives 248 | 7 = 255 and
    // full white stays white. The top bit of a 16-bit value is masked off.
    if (bits == 15 || bits == 16) {
        const int v = p[0] | (p[1] << 8);
        auto expand = [](int c) { return (c << 3) | (c >> 2); };
        return qRgb(expand((v >> 10) & 31), expand((v >> 5) & 31), expand(v & 31));
    }
    return qRgb(p[2], p[1], p[0]);
}

}  // namespace

QImage decodeTga(const QByteArray& data, QString* error) {
    ByteReader r(data);
    const int idLength = r.u8();
    const int mapType = r.u8();
    const int type = r.u8();
    const int mapFirst = r.u16();
    const int mapLength = r.u16();
    const int mapBits = r.u8();
    r.skip(4);  // origin
    const int width = r.u16();
    const int height = r.u16();
    const int bits = r.u8();
    const int descriptor = r.u8();
    if (!r.ok()) return invalidPicture(error);
    // Types 9 to 11 are the run-length forms of 1 to 3, so type 10 has base 2, true colour.
    const bool rle = type >= 9;
    const int base = rle ? type - 8 : type;
    if (base < 1 || base > 3 || (type > 3 && type < 9) || type > 11) return invalidPicture(error);
    if (!acceptableSize(width, height)) return unacceptableSize(width, height, error);
    if (base == 1 && (mapType != 1 || bits != 8)) return invalidPicture(error);
    if (base == 2 && bits != 15 && bits != 16 && bits != 24 && bits != 32)
        return invalidPicture(error);
    // Gray levels come alone, or each followed by its alpha byte (which is not shown).
    if (base == 3 && bits != 8 && bits != 16) return invalidPicture(error);
    r.skip(idLength);

    std::vector<QRgb> map;
    // The map is read for true-colour and gray pictures too, since it lies before the pixels and
    // has to be passed either way.
    if (mapType == 1) {
        if (mapBits != 15 && mapBits != 16 && mapBits != 24 && mapBits != 32)
            return invalidPicture(error);
        // Rounds up to whole bytes: 15 bits take 2, 24 bits take 3.
        const int entryBytes = (mapBits + 7) / 8;
        const QByteArray raw = r.bytes(static_cast<qsizetype>(mapLength) * entryBytes);
        if (!r.ok()) return invalidPicture(error);
        for (int i = 0; i < mapLength; ++i)
            map.push_back(colorOf(reinterpret_cast<const std::uint8_t*>(raw.constData()) +
                                      static_cast<qsizetype>(i) * entryBytes,
                                  mapBits));
    } else if (mapType != 0) {
        return invalidPicture(error);
    }

    const int pixelBytes = (bits + 7) / 8;
    const qsizetype count = static_cast<qsizetype>(width) * height;
    // The pixels in file order.
    std::vector<std::uint8_t> px;
    if (!rle) {
        const QByteArray raw = r.bytes(count * pixelBytes);
        if (!r.ok()) return invalidPicture(error);
        px.assign(raw.begin(), raw.end());
    } else {
        // A packet of one byte plus at least one pixel gives at most 128 pixels.
        if (count > 128 * r.remaining()) return invalidPicture(error);
        px.reserve(static_cast<std::size_t>(count * pixelBytes));
        qsizetype done = 0;
        while (done < count) {
            const int header = r.u8();
            // The low seven bits hold the length less one: 0x82 repeats one pixel 3 times, 0x02 is
            // followed by 3 separate pixels.
            const int n = (header & 0x7F) + 1;
            if (header & 0x80) {
                const QByteArray one = r.bytes(pixelBytes);
                if (!r.ok()) return invalidPicture(error);
                for (int i = 0; i < n && done < count; ++i, ++done)
                    px.insert(px.end(), one.begin(), one.end());
            } else {
                const QByteArray run = r.bytes(static_cast<qsizetype>(n) * pixelBytes);
                if (!r.ok()) return invalidPicture(error);
                // A last packet may reach past the picture; the surplus pixels are read but not
                // kept, so px holds exactly count pixels.
                const qsizetype take = std::min<qsizetype>(n, count - done);
                px.insert(px.end(), run.begin(), run.begin() + take * pixelBytes);
                done += take;
            }
        }
    }

    const bool topDown = descriptor & 0x20;
    const bool rightToLeft = descriptor & 0x10;
    QImage img(width, height, QImage::Format_RGB32);
    if (img.isNull()) return invalidPicture(error);  // no memory for it
    for (int fy = 0; fy < height; ++fy) {
        // Only the target row and column are mirrored; p below follows file order. In a bottom-up
        // picture 10 rows high, file row 0 lands on row 9.
        const int y = topDown ? fy : height - 1 - fy;
        auto* d = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int fx = 0; fx < width; ++fx) {
            const int x = rightToLeft ? width - 1 - fx : fx;
            const std::uint8_t* p =
                px.data() + (static_cast<qsizetype>(fy) * width + fx) * pixelBytes;
            if (base == 1) {
                // Stored indexes count from mapFirst: with mapFirst 16, index 18 picks entry 2. An
                // index outside the map gives black.
                const int index = p[0] - mapFirst;
                d[x] =
                    index >= 0 && index < static_cast<int>(map.size()) ? map[index] : qRgb(0, 0, 0);
            } else if (base == 3) {
                d[x] = qRgb(p[0], p[0], p[0]);
            } else {
                d[x] = colorOf(p, bits);
            }
        }
    }
    if (error) error->clear();
    return img;
}

}  // namespace platform::imageio
