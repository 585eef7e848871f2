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

}  // namespace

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
