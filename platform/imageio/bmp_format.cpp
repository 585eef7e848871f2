#include "platform/imageio/bmp_format.h"

#include <cstdlib>

#include "platform/imageio/byte_reader.h"
#include "platform/imageio/image_io.h"

namespace platform::imageio {

namespace {

struct DibInfo {
    std::uint32_t headerSize = 0;
    long long width = 0, height = 0;
    int bits = 0;
    std::uint32_t compression = 0;
    std::uint32_t colorsUsed = 0;
    int paletteEntryBytes = 4;
};

bool readDibHeader(ByteReader& r, DibInfo& info) {
    info.headerSize = r.u32();
    if (info.headerSize == 12) {
        info.width = r.u16();
        info.height = r.i16();
        r.u16();  // planes
        info.bits = r.u16();
        info.paletteEntryBytes = 3;
    } else if (info.headerSize >= 40 && info.headerSize <= 124) {
        info.width = r.i32();
        info.height = r.i32();
        r.u16();
        info.bits = r.u16();
        info.compression = r.u32();
        r.skip(12);  // image size, resolution
        info.colorsUsed = r.u32();
    } else {
        return false;
    }
    return r.ok();
}

qsizetype paletteBytes(const DibInfo& info) {
    qsizetype entries = info.colorsUsed;
    if (entries == 0 && info.bits <= 8) entries = qsizetype(1) << info.bits;
    if (entries > 256) entries = 256;
    qsizetype bytes = entries * info.paletteEntryBytes;
    if (info.headerSize == 40 && info.compression == 3) bytes += 12;  // colour masks
    return bytes;
}

// Walks a run-length stream from `pos`; true when it reaches its end-of-bitmap mark.
bool rleComplete(const QByteArray& data, qsizetype pos, bool fourBit) {
    ByteReader r(data, pos);
    while (r.ok()) {
        const int count = r.u8();
        const int value = r.u8();
        if (!r.ok()) return false;
        if (count > 0) continue;
        if (value == 0) continue;     // end of line
        if (value == 1) return true;  // end of bitmap
        if (value == 2) {             // delta
            r.skip(2);
            continue;
        }
        const qsizetype bytes = fourBit ? (value + 1) / 2 : value;
        r.skip(bytes + (bytes & 1));
    }
    return false;
}

void put(QByteArray& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.append(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

QByteArray expandRunLengths(const QByteArray& file) {
    ByteReader r(file);
    r.skip(10);
    const std::uint32_t offset = r.u32();
    DibInfo info;
    if (!readDibHeader(r, info) || (info.compression != 1 && info.compression != 2)) return file;
    const bool fourBit = info.compression == 2;
    const auto w = static_cast<qsizetype>(info.width), h = static_cast<qsizetype>(info.height);
    const qsizetype rowBytes = (w + 3) / 4 * 4;
    const qsizetype entries = paletteBytes(info) / 4;

    QByteArray pixels(rowBytes * h, '\0');
    qsizetype x = 0, y = 0;  // y counts rows from the bottom, as the stream does
    auto plot = [&](int index) {
        if (x < w && y < h) pixels[y * rowBytes + x] = static_cast<char>(index);
        ++x;
    };
    ByteReader in(file, offset);
    while (in.ok() && y < h) {
        const int count = in.u8();
        const int value = in.u8();
        if (!in.ok()) break;
        if (count > 0) {  // a run of one index, or of two alternating ones
            for (int i = 0; i < count && x < w; ++i)
                plot(fourBit ? (i % 2 == 0 ? value >> 4 : value & 0x0F) : value);
        } else if (value == 0) {  // end of line
            x = 0;
            ++y;
        } else if (value == 1) {  // end of bitmap
            break;
        } else if (value == 2) {  // delta
            x += in.u8();
            y += in.u8();
        } else {  // `value` indices stored as they are, padded to a whole word
            const qsizetype bytes = fourBit ? (value + 1) / 2 : value;
            const QByteArray run = in.bytes(bytes);
            in.skip(bytes & 1);
            for (int i = 0; i < value && i < (fourBit ? 2 : 1) * run.size(); ++i) {
                const int b = static_cast<std::uint8_t>(run[fourBit ? i / 2 : i]);
                plot(fourBit ? (i % 2 == 0 ? b >> 4 : b & 0x0F) : b);
            }
        }
    }

    QByteArray out;
    const qsizetype table = entries * 4;
    const qsizetype start = 14 + 40 + table;
    out.reserve(start + pixels.size());
    out.append("BM", 2);
    put(out, static_cast<std::uint32_t>(start + pixels.size()), 4);
    put(out, 0, 4);
    put(out, static_cast<std::uint32_t>(start), 4);
    put(out, 40, 4);
    put(out, static_cast<std::uint32_t>(w), 4);
    put(out, static_cast<std::uint32_t>(h), 4);
    put(out, 1, 2);
    put(out, 8, 2);
    put(out, 0, 4);
    put(out, static_cast<std::uint32_t>(pixels.size()), 4);
    put(out, 0, 4);  // resolution
    put(out, 0, 4);
    put(out, static_cast<std::uint32_t>(entries), 4);
    put(out, 0, 4);
    // The colour table follows the bitmap header, as the reader takes it.
    const QByteArray colors = file.mid(14 + info.headerSize, table);
    out.append(colors);
    out.append(QByteArray(table - colors.size(), '\0'));
    out.append(pixels);
    return out;
}

QByteArray withFileHeader(const QByteArray& dib) {
    ByteReader r(dib);
    DibInfo info;
    if (!readDibHeader(r, info)) return {};
    const qsizetype offset = 14 + info.headerSize + paletteBytes(info);
    QByteArray file;
    file.reserve(14 + dib.size());
    auto put16 = [&](std::uint32_t v) {
        file.append(char(v & 0xFF));
        file.append(char((v >> 8) & 0xFF));
    };
    file.append("BM", 2);
    const auto total = static_cast<std::uint32_t>(14 + dib.size());
    put16(total & 0xFFFF);
    put16(total >> 16);
    put16(0);
    put16(0);
    put16(static_cast<std::uint32_t>(offset) & 0xFFFF);
    put16(static_cast<std::uint32_t>(offset) >> 16);
    file.append(dib);
    return file;
}

bool bmpStatesTooLarge(const QByteArray& file) {
    ByteReader r(file);
    if (r.u8() != 'B' || r.u8() != 'M') return false;
    r.skip(12);
    DibInfo info;
    if (!readDibHeader(r, info)) return false;
    const long long h = std::llabs(info.height);
    return info.width > 0 && h > 0 && !acceptableSize(info.width, h);
}

bool bmpStructureOk(const QByteArray& file) {
    ByteReader r(file);
    if (r.u8() != 'B' || r.u8() != 'M') return false;
    r.skip(8);
    const std::uint32_t offset = r.u32();
    DibInfo info;
    if (!readDibHeader(r, info)) return false;
    const long long h = std::llabs(info.height);
    if (info.width <= 0 || h == 0 || !acceptableSize(info.width, h)) return false;
    if (offset < 14 + info.headerSize || offset >= static_cast<std::uint32_t>(file.size()))
        return false;
    switch (info.compression) {
        case 0: {  // uncompressed
            if (info.bits != 1 && info.bits != 4 && info.bits != 8 && info.bits != 16 &&
                info.bits != 24 && info.bits != 32)
                return false;
            const long long row = ((info.width * info.bits + 31) / 32) * 4;
            return offset + row * h <= file.size();
        }
        case 1:
            return info.bits == 8 && info.height > 0 && rleComplete(file, offset, false);
        case 2:
            return info.bits == 4 && info.height > 0 && rleComplete(file, offset, true);
        case 3: {  // bit fields
            if (info.bits != 16 && info.bits != 32) return false;
            const long long row = ((info.width * info.bits + 31) / 32) * 4;
            return offset + row * h <= file.size();
        }
        default:
            return false;
    }
}

}  // namespace platform::imageio
