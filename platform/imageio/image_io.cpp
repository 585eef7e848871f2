#include "platform/imageio/image_io.h"

#include <QtCore/QBuffer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSaveFile>
#include <QtGui/QImageReader>
#include <QtGui/QImageWriter>
#include <algorithm>
#include <new>

#include "platform/imageio/bmp_format.h"
#include "platform/imageio/pcx_reader.h"
#include "platform/imageio/tga_reader.h"
#include "platform/imageio/wmf_player.h"

namespace platform::imageio {

namespace {

LoadResult failure(const char* text) {
    return {QImage(), QString::fromLatin1(text)};
}

// A JPEG stream is complete when its end mark follows its first scan.
bool jpegComplete(const QByteArray& data) {
    if (data.size() < 4 || static_cast<std::uint8_t>(data[0]) != 0xFF ||
        static_cast<std::uint8_t>(data[1]) != 0xD8)
        return false;
    const qsizetype scan = data.indexOf(QByteArray("\xFF\xDA", 2));
    return scan >= 0 && data.indexOf(QByteArray("\xFF\xD9", 2), scan + 2) >= 0;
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
            return readWithQt(expandRunLengths(file), "bmp");
        }
        case ImageFormat::Gif:
            if (!data.startsWith("GIF87a") && !data.startsWith("GIF89a"))
                return failure(kErrInvalidPicture);
            return readWithQt(data, "gif");
        case ImageFormat::Ico:
            return readWithQt(data, "ico");
        case ImageFormat::Jpeg:
            if (!jpegComplete(data)) return failure(kErrInvalidPicture);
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

namespace {

// The file's bytes, or the error text.
QString readFile(const QString& path, QByteArray* data) {
    const QFileInfo info(path);
    if (!info.exists() || info.isDir()) return QString(kErrFileNotFound);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QString(kErrPermission);
    // No picture of an accepted size needs more than this.
    constexpr qint64 kMaxFileBytes = kMaxPixels * 4 + 64 * 1024 * 1024;
    if (file.size() > kMaxFileBytes) return QString(kErrPictureTooLarge);
    *data = file.readAll();
    if (file.error() != QFileDevice::NoError) return QString(kErrFileAccess);
    return QString();
}

}  // namespace

LoadResult loadImageFile(const QString& path, ImageFormat format) {
    QByteArray data;
    const QString error = readFile(path, &data);
    if (!error.isEmpty()) return {QImage(), error};
    return loadImageData(data, format);
}

LoadResult loadImageFile(const QString& path) {
    QByteArray data;
    const QString error = readFile(path, &data);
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

namespace {

QString writeAtomically(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return QString::fromLatin1(file.error() == QFileDevice::PermissionsError ? kErrPermission
                                                                                 : kErrFileAccess);
    }
    if (file.write(bytes) != bytes.size() || !file.commit()) return QString(kErrFileAccess);
    return QString();
}

}  // namespace

QString saveBmp(const QImage& image, const QString& path) {
    if (image.isNull()) return QString(kErrInvalidPicture);
    return writeAtomically(path, encodeBmp(image));
}

QString saveJpeg(const QImage& image, const QString& path, int quality) {
    if (image.isNull()) return QString(kErrInvalidPicture);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(std::clamp(quality, 0, 100));
    if (!writer.write(image.convertToFormat(QImage::Format_RGB32))) return QString(kErrFileAccess);
    return writeAtomically(path, bytes);
}

}  // namespace platform::imageio
