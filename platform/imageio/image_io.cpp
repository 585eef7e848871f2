#include "platform/imageio/image_io.h"

#include <QtCore/QBuffer>
#include <QtCore/QFile>
#include <QtGui/QImageReader>
#include <QtGui/QImageWriter>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <new>

#include "platform/fs/regular_file.h"
#include "platform/imageio/bmp_format.h"
#include "platform/imageio/pcx_reader.h"
#include "platform/imageio/tga_reader.h"
#include "platform/imageio/wmf_player.h"

namespace platform::imageio {

namespace {

LoadResult failure(const char* text) {
    return {QImage(), QString::fromLatin1(text)};
}

// No encoder writes more scans than this: the few of a progressive picture, a few hundred
// at the very most.  Each scan walks all the picture's blocks, so a small file that repeats
// a scan of a few bytes tens of thousands of times would hold the reader for many minutes.
constexpr int kMostJpegScans = 1000;

// A JPEG stream is complete when its end mark follows its first scan; it is acceptable when
// it also holds no more than kMostJpegScans scans.  The walk goes marker by marker, over each
// segment by its length and over each scan's coded data to the next marker (bytes other than
// a marker where one is due are passed over, as the reader does).
bool jpegAcceptable(const QByteArray& data) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(data.constData());
    const qsizetype n = data.size();
    if (n < 4 || p[0] != 0xFF || p[1] != 0xD8) return false;
    int scans = 0;
    qsizetype at = 2;
    while (true) {
        while (at < n && p[at] != 0xFF) ++at;
        while (at < n && p[at] == 0xFF) ++at;
        if (at >= n) return false;
        const std::uint8_t marker = p[at++];
        if (marker == 0xD9) return scans > 0;
        if (marker == 0x01 || marker == 0x00 || (marker >= 0xD0 && marker <= 0xD8)) continue;
        if (n - at < 2) return false;
        at += (qsizetype(p[at]) << 8) | p[at + 1];
        if (marker != 0xDA) continue;
        if (++scans > kMostJpegScans) return false;
        // The coded data: a 0xFF in it is followed by 0 or a restart mark.
        while (at + 1 < n &&
               !(p[at] == 0xFF && p[at + 1] != 0 && (p[at + 1] < 0xD0 || p[at + 1] > 0xD7)))
            ++at;
    }
}

// A GIF stream holds its first picture whole: every block up to the end of that picture's
// data lies within the data.  (The readers show a cut-off picture half black otherwise.)
bool gifComplete(const QByteArray& data) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(data.constData());
    const qsizetype n = data.size();
    qsizetype at = 13;  // the signature and the screen descriptor
    if (n < at) return false;
    if (p[10] & 0x80) at += qsizetype(3) << ((p[10] & 7) + 1);  // the colour table
    // Sub-blocks: a length byte and as many bytes, up to one of length 0.
    const auto blocks = [&] {
        while (at < n) {
            const int length = p[at++];
            if (length == 0) return true;
            at += length;
        }
        return false;
    };
    while (at < n) {
        switch (p[at++]) {
            case 0x21:  // an extension: its label, then its sub-blocks
                ++at;
                if (!blocks()) return false;
                break;
            case 0x2C: {  // the picture: its descriptor, colour table, code size and data
                if (n - at < 9) return false;
                const std::uint8_t flags = p[at + 8];
                at += 9;
                if (flags & 0x80) at += qsizetype(3) << ((flags & 7) + 1);
                ++at;
                return at <= n && blocks();
            }
            default:  // the trailer before any picture, or no block at all
                return false;
        }
    }
    return false;
}

// The picture a GIF stream holds takes each side from its logical screen (the frames are
// drawn into it), unless the screen states 0 for that side.
bool gifScreenTooLarge(const QByteArray& data) {
    if (data.size() < 10) return false;
    const auto* p = reinterpret_cast<const std::uint8_t*>(data.constData());
    const int width = p[6] | (p[7] << 8), height = p[8] | (p[9] << 8);
    return width > kMaxSide || height > kMaxSide ||
           (width > 0 && height > 0 && !acceptableSize(width, height));
}

// The size an icon file's first image states when it is held as PNG (its header's width and
// height), or an empty size when that image is a bitmap or the file lists none or is too
// short to tell.
QSize icoPngSize(const QByteArray& data) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(data.constData());
    const qsizetype n = data.size();
    if (n < 22 || (p[4] == 0 && p[5] == 0)) return QSize();  // no image listed
    const auto dword = [p](qsizetype at, bool bigEndian) {
        const std::uint32_t b0 = p[at], b1 = p[at + 1], b2 = p[at + 2], b3 = p[at + 3];
        return bigEndian ? (b0 << 24) | (b1 << 16) | (b2 << 8) | b3
                         : (b3 << 24) | (b2 << 16) | (b1 << 8) | b0;
    };
    const qsizetype offset = dword(6 + 12, false);  // the first entry's image offset
    if (offset > n - 24 || data.mid(offset, 8) != QByteArray("\x89PNG\r\n\x1a\n", 8))
        return QSize();
    const std::uint32_t width = dword(offset + 16, true), height = dword(offset + 20, true);
    return QSize(int(std::min<std::uint32_t>(width, INT_MAX)),
                 int(std::min<std::uint32_t>(height, INT_MAX)));
}

LoadResult readWithQt(const QByteArray& data, const char* format) {
    QByteArray copy = data;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    reader.setDecideFormatFromContent(false);
    // Qt's own limit is below the largest picture accepted here (kMaxPixels at 4 bytes).
    reader.setAllocationLimit(static_cast<int>(kMaxPixels * 4 / (1024 * 1024)));
    const QSize size = reader.size();
    if (size.isValid() && !size.isEmpty() && !acceptableSize(size.width(), size.height()))
        return failure(kErrPictureTooLarge);
    QImage image = reader.read();
    if (image.isNull()) return failure(kErrInvalidPicture);
    if (!acceptableSize(image.width(), image.height())) return failure(kErrPictureTooLarge);
    image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32
                                                          : QImage::Format_RGB32);
    if (image.isNull()) return failure(kErrInvalidPicture);  // no memory for the copy
    return {image, QString()};
}

LoadResult own(QImage image, const QString& error) {
    if (image.isNull()) return {QImage(), error.isEmpty() ? QString(kErrInvalidPicture) : error};
    return {image, QString()};
}

}  // namespace

QImage invalidPicture(QString* error) {
    if (error) *error = QString::fromLatin1(kErrInvalidPicture);
    return QImage();
}

QImage unacceptableSize(long long width, long long height, QString* error) {
    if (width <= 0 || height <= 0) return invalidPicture(error);
    if (error) *error = QString::fromLatin1(kErrPictureTooLarge);
    return QImage();
}

bool acceptableSize(long long width, long long height) {
    return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide &&
           width * height <= kMaxPixels;
}

namespace {

LoadResult decode(const QByteArray& data, ImageFormat format) {
    QString error;
    switch (format) {
        case ImageFormat::Bmp: {
            const bool fileHeader = data.startsWith("BM");
            const QByteArray file = fileHeader ? data : withFileHeader(data);
            if (!bmpStructureOk(file))
                return failure(bmpStatesTooLarge(file) ? kErrPictureTooLarge : kErrInvalidPicture);
            LoadResult loaded =
                readWithQt(withInfoHeader(withColorCountCapped(expandRunLengths(file))), "bmp");
            // A bitmap is drawn with its colours as stored: the alpha mask that newer headers
            // carry makes no part of it transparent.
            if (loaded.ok() && loaded.image.hasAlphaChannel()) {
                for (int y = 0; y < loaded.image.height(); ++y) {
                    auto* line = reinterpret_cast<QRgb*>(loaded.image.scanLine(y));
                    for (int x = 0; x < loaded.image.width(); ++x) line[x] |= 0xFF000000u;
                }
                loaded.image.reinterpretAsFormat(QImage::Format_RGB32);
            }
            return loaded;
        }
        case ImageFormat::Gif:
            if ((!data.startsWith("GIF87a") && !data.startsWith("GIF89a")) || !gifComplete(data))
                return failure(kErrInvalidPicture);
            if (gifScreenTooLarge(data)) return failure(kErrPictureTooLarge);
            return readWithQt(data, "gif");
        case ImageFormat::Ico: {
            const QSize png = icoPngSize(data);
            if (!png.isEmpty() && !acceptableSize(png.width(), png.height()))
                return failure(kErrPictureTooLarge);
            return readWithQt(data, "ico");
        }
        case ImageFormat::Jpeg:
            if (!jpegAcceptable(data)) return failure(kErrInvalidPicture);
            return readWithQt(data, "jpeg");
        case ImageFormat::Pcx: {
            QImage img = decodePcx(data, &error);
            return own(img, error);
        }
        case ImageFormat::Tga: {
            QImage img = decodeTga(data, &error);
            return own(img, error);
        }
        case ImageFormat::Wmf: {
            QImage img = playWmf(data, &error);
            return own(img, error);
        }
    }
    return failure(kErrInvalidPicture);
}

}  // namespace

LoadResult loadImageData(const QByteArray& data, ImageFormat format) {
    // A picture of an accepted size can still be more than the memory at hand.
    try {
        return decode(data, format);
    } catch (const std::bad_alloc&) {
        return failure(kErrInvalidPicture);
    }
}

LoadResult loadQtImageData(const QByteArray& data, const char* format) {
    try {
        return readWithQt(data, format);
    } catch (const std::bad_alloc&) {
        return failure(kErrInvalidPicture);
    }
}

QString readPictureFile(const QString& path, QByteArray* data, qint64 most) {
    data->clear();
    const QByteArray name = QFile::encodeName(path);
    const auto statError = [](int err) {
        switch (err) {
            case ENOENT:
            case ENOTDIR:
            case ENAMETOOLONG:
                return QString(kErrFileNotFound);
            case EACCES:
            case EPERM:
                return QString(kErrPermission);
            default:
                return QString(kErrFileAccess);
        }
    };
    // Only a regular file is read: opening a pipe waits for a writer, and a device may never end.
    struct stat st = {};
    if (path.isEmpty()) return QString(kErrFileNotFound);
    const int fd = platform::fs::openRegularFile(name.constData(), O_RDONLY, &st);
    if (fd < 0 && errno == EISDIR) return QString(kErrFileNotFound);
    if (fd < 0 && errno == EINVAL) return QString(kErrNotAFile);
    if (fd < 0) return statError(errno);
    QString error;
    // No picture of an accepted size needs more than this.
    constexpr qint64 kMaxFileBytes = kMaxPixels * 4 + 64 * 1024 * 1024;
    qint64 size = static_cast<qint64>(st.st_size);
    if (error.isEmpty() && most < 0 && size > kMaxFileBytes) error = QString(kErrPictureTooLarge);
    if (most >= 0) size = std::min(size, most);
    // The file is read as far as it was long when it was opened, no further.
    try {
        if (error.isEmpty()) data->resize(size);
    } catch (const std::bad_alloc&) {
        error = QString(kErrPictureTooLarge);
    }
    qint64 got = 0;
    while (error.isEmpty() && got < size) {
        const ssize_t n = ::read(fd, data->data() + got, static_cast<std::size_t>(size - got));
        if (n > 0)
            got += n;
        else if (n == 0)
            break;  // cut short meanwhile
        else if (errno != EINTR)
            error = QString(kErrFileAccess);
    }
    ::close(fd);
    if (!error.isEmpty()) {
        data->clear();
        return error;
    }
    data->truncate(got);
    return QString();
}

LoadResult loadImageFile(const QString& path, ImageFormat format) {
    QByteArray data;
    const QString error = readPictureFile(path, &data);
    if (!error.isEmpty()) return {QImage(), error};
    return loadImageData(data, format);
}

LoadResult loadImageFile(const QString& path) {
    QByteArray data;
    const QString error = readPictureFile(path, &data);
    if (!error.isEmpty()) return {QImage(), error};
    return loadImageData(data, formatOf(data));
}

ImageFormat formatOf(const QByteArray& data) {
    auto at = [&](int i) { return i < data.size() ? static_cast<std::uint8_t>(data[i]) : -1; };
    if (data.startsWith("BM")) return ImageFormat::Bmp;
    if (at(0) == 0xFF && at(1) == 0xD8) return ImageFormat::Jpeg;
    if (data.startsWith("GIF87a") || data.startsWith("GIF89a")) return ImageFormat::Gif;
    if (at(0) == 0xD7 && at(1) == 0xCD && at(2) == 0xC6 && at(3) == 0x9A) return ImageFormat::Wmf;
    if ((at(0) == 1 || at(0) == 2) && at(1) == 0 && at(2) == 9 && at(3) == 0)
        return ImageFormat::Wmf;
    if (at(0) == 0 && at(1) == 0 && at(2) == 1 && at(3) == 0) return ImageFormat::Ico;
    if (at(0) == 0x0A && at(2) == 1) return ImageFormat::Pcx;
    if ((at(0) == 12 || at(0) == 40 || at(0) == 52 || at(0) == 56 || at(0) == 108 ||
         at(0) == 124) &&
        at(1) == 0 && at(2) == 0 && at(3) == 0)
        return ImageFormat::Bmp;
    return ImageFormat::Tga;
}

QByteArray encodeBmp(const QImage& image) {
    const QImage img = image.convertToFormat(QImage::Format_RGB32);
    const int w = img.width(), h = img.height();
    const qsizetype row = ((static_cast<qsizetype>(w) * 3 + 3) / 4) * 4;
    const qsizetype pixels = row * h;
    QByteArray out;
    out.reserve(54 + pixels);
    auto put = [&](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out.append(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    out.append("BM", 2);
    put(static_cast<std::uint32_t>(54 + pixels), 4);
    put(0, 4);
    put(54, 4);
    put(40, 4);
    put(static_cast<std::uint32_t>(w), 4);
    put(static_cast<std::uint32_t>(h), 4);
    put(1, 2);
    put(24, 2);
    put(0, 4);
    put(static_cast<std::uint32_t>(pixels), 4);
    put(0, 4);
    put(0, 4);
    put(0, 4);
    put(0, 4);
    for (int y = h - 1; y >= 0; --y) {
        const auto* s = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        const qsizetype start = out.size();
        for (int x = 0; x < w; ++x) {
            out.append(static_cast<char>(qBlue(s[x])));
            out.append(static_cast<char>(qGreen(s[x])));
            out.append(static_cast<char>(qRed(s[x])));
        }
        while (out.size() - start < row) out.append('\0');
    }
    return out;
}

QString saveBmp(const QImage& image, const QString& path, QString* workFile) {
    if (image.isNull()) return QString(kErrInvalidPicture);
    // The file's sizes are 32-bit: a larger picture would be written with sizes run over.
    const qsizetype row = ((static_cast<qsizetype>(image.width()) * 3 + 3) / 4) * 4;
    if (54 + row * image.height() > 0xFFFFFFFFLL) return QString(kErrPictureTooLarge);
    // The file's contents are made in memory first: without room for them nothing is written.
    QByteArray bytes;
    try {
        bytes = encodeBmp(image);
    } catch (const std::bad_alloc&) {
        return QString(kErrOutOfMemory);
    }
    return writePictureFile(path, bytes, workFile);
}

QString saveJpeg(const QImage& image, const QString& path, int quality, QString* workFile) {
    if (image.isNull()) return QString(kErrInvalidPicture);
    QByteArray bytes;
    try {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "jpeg");
        writer.setQuality(std::clamp(quality, 0, 100));
        const QImage picture = image.convertToFormat(QImage::Format_RGB32);
        if (picture.isNull()) return QString(kErrOutOfMemory);
        if (!writer.write(picture)) return QString(kErrFileAccess);
    } catch (const std::bad_alloc&) {
        return QString(kErrOutOfMemory);
    }
    return writePictureFile(path, bytes, workFile);
}

}  // namespace platform::imageio
