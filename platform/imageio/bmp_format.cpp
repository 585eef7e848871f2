/*
 * Checks BMP files and rewrites less common forms as plainer ones. The checks only judge a file;
 * the rewriting functions build a new byte array and, where they take a whole file, return it
 * unchanged when their case does not apply. All of them parse through readDibHeader into a
 * DibInfo, which holds the values as the file states them, not yet checked. The file header takes
 * 14 bytes, so the bitmap header starts at byte 14, a number that recurs in the offsets.
 */
#include "platform/imageio/bmp_format.h"

#include <cstdint>
#include <cstdlib>

#include "platform/gdi/dib.h"
#include "platform/imageio/byte_reader.h"
#include "platform/imageio/image_io.h"

namespace platform::imageio {

namespace {

// The dimensions are 64-bit so that the absolute value of a height of -2147483648 still fits.
// compression and colorsUsed stay 0 for the 12-byte header, which has neither field.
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

// The pixels' offset and the bitmap header of a BMP file; false when the header is unreadable.
bool readFileHeaders(const QByteArray& file, std::uint32_t& offset, DibInfo& info) {
    // Skips the signature, file size and reserved fields, 2 + 4 + 4 bytes, without testing for
    // "BM"; after the offset the reader stands on byte 14.
    ByteReader r(file);
    r.skip(10);
    offset = r.u32();
    return readDibHeader(r, info);
}

// Size of what lies between the bitmap header and the pixels. A count of 0 means the full table
// for depths up to 8, so 8 bits with 4-byte entries give 256 * 4 = 1024, while 24 bits give 0.
// Masks are added only for a 40-byte header, because longer ones hold them inside.
qsizetype paletteBytes(const DibInfo& info) {
    qsizetype entries = info.colorsUsed;
    if (entries == 0 && info.bits <= 8) entries = qsizetype(1) << info.bits;
    if (entries > 256) entries = 256;
    qsizetype bytes = entries * info.paletteEntryBytes;
    if (info.headerSize == 40 && info.compression == 3) bytes += 12;  // colour masks
    return bytes;
}

// The run-length stream that starts at `pos` reaches its end-of-bitmap mark inside the data.
bool rleComplete(const QByteArray& data, qsizetype pos, bool fourBit) {
    if (pos < 0 || pos > data.size()) return false;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.constData());
    return gdi::walkRunLengths(bytes + pos, static_cast<std::size_t>(data.size() - pos), fourBit,
                               SIZE_MAX, [](std::size_t, std::size_t, unsigned) {}) ==
           gdi::RunLengthEnd::EndOfBitmap;
}

// Writes the lowest byte first, as BMP stores its numbers: 1078 in 4 bytes becomes 36 04 00 00 in
// hex.
void put(QByteArray& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.append(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

// Turns a run-length file into an uncompressed one of 8 bits per pixel, even when the source has
// 4. Width and height are used as stated, so they must have passed the tests in bmpStructureOk
// before.
QByteArray expandRunLengths(const QByteArray& file) {
    std::uint32_t offset = 0;
    DibInfo info;
    if (!readFileHeaders(file, offset, info) || (info.compression != 1 && info.compression != 2))
        return file;
    const bool fourBit = info.compression == 2;
    const auto w = static_cast<qsizetype>(info.width), h = static_cast<qsizetype>(info.height);
    // Rows are padded to a multiple of 4 bytes: a width of 5 gives 8.
    const qsizetype rowBytes = (w + 3) / 4 * 4;
    // A 12-byte header states no compression and does not get this far, so the entries are 4 bytes
    // wide; 4-bit data without a count gives 64 / 4 = 16.
    const qsizetype entries = paletteBytes(info) / 4;

    // Index 0 remains wherever the stream sets no pixel, for example when it breaks off early.
    QByteArray pixels(rowBytes * h, '\0');
    // Rows count from the bottom, as the stream does.
    if (offset < static_cast<std::uint32_t>(file.size())) {
        const auto* stream = reinterpret_cast<const std::uint8_t*>(file.constData()) + offset;
        gdi::walkRunLengths(stream, static_cast<std::size_t>(file.size() - offset), fourBit,
                            static_cast<std::size_t>(h),
                            [&](std::size_t y, std::size_t x, unsigned index) {
                                if (x < static_cast<std::size_t>(w))
                                    pixels[static_cast<qsizetype>(y) * rowBytes +
                                           static_cast<qsizetype>(x)] = static_cast<char>(index);
                            });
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
    // A table cut short by the end of the file is filled up with zeros, so that the pixels still
    // begin at start.
    out.append(QByteArray(table - colors.size(), '\0'));
    out.append(pixels);
    return out;
}

QByteArray withInfoHeader(const QByteArray& file) {
    std::uint32_t offset = 0;
    DibInfo info;
    if (!readFileHeaders(file, offset, info) || (info.headerSize != 52 && info.headerSize != 56))
        return file;
    // These headers are the 40-byte one with the colour masks (and the alpha mask) inside
    // it; with bit fields the masks follow the shorter header instead.
    const bool masks = info.compression == 3;
    const qsizetype header = 40 + (masks ? 12 : 0);
    // With masks, a 56-byte header gives 52 - 56 = -4, which drops the alpha mask, and a 52-byte
    // one gives 0. Without masks the shift is -16 or -12. File size and pixel offset move by the
    // same amount.
    const qsizetype shift = header - static_cast<qsizetype>(info.headerSize);
    QByteArray out;
    out.reserve(file.size() + shift);
    out.append(file.left(2));
    put(out, static_cast<std::uint32_t>(file.size() + shift), 4);
    out.append(file.mid(6, 4));
    put(out, static_cast<std::uint32_t>(offset + shift), 4);
    put(out, 40, 4);
    out.append(file.mid(18, 36));
    if (masks) out.append(file.mid(54, 12));
    out.append(file.mid(14 + info.headerSize));
    return out;
}

QByteArray withColorCountCapped(const QByteArray& file) {
    std::uint32_t offset = 0;
    DibInfo info;
    if (!readFileHeaders(file, offset, info) || info.headerSize < 40 || info.bits > 8 ||
        info.colorsUsed <= 256)
        return file;
    // The table's whole count sits 32 bytes into the bitmap header.
    QByteArray out = file;
    // This is 256, lowest byte first. The length is passed because the bytes include zeros, at
    // which a plain string would end. The pixel offset is left alone, so the pixels are still
    // found where they were.
    const QByteArray count("\x00\x01\x00\x00", 4);
    out.replace(14 + 32, 4, count);
    return out;
}

QByteArray withFileHeader(const QByteArray& dib) {
    ByteReader r(dib);
    DibInfo info;
    if (!readDibHeader(r, info)) return {};
    // With a 40-byte header, 8 bits and no stated count this is 14 + 40 + 1024 = 1078.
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

// Tells a picture that is too large from one that is broken: a wrong signature, an unreadable
// header or a zero dimension gives false.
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
    // The pixels must start behind the bitmap header and inside the file.
    if (offset < 14 + info.headerSize || offset >= static_cast<std::uint32_t>(file.size()))
        return false;
    switch (info.compression) {
        case 0: {  // uncompressed
            if (info.bits != 1 && info.bits != 4 && info.bits != 8 && info.bits != 16 &&
                info.bits != 24 && info.bits != 32)
                return false;
            // Rows are padded to 32 bits: 5 pixels of 24 bits are 120 bits, rounded up to 128, so
            // 16 bytes. Extra bytes after the last row are accepted.
            const long long row = ((info.width * info.bits + 31) / 32) * 4;
            return offset + row * h <= file.size();
        }
        case 1:
            // Run-length rows are stored from the bottom up only, so a negative height, which
            // means top-down, is refused.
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
