#include "platform/imageio/image_io.h"

#include <QtCore/QBuffer>
#include <QtCore/QFile>
#include <QtGui/QImageReader>
#include <QtGui/QImageWriter>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <new>
#include <string>

#include "platform/imageio/bmp_format.h"
#include "platform/imageio/pcx_reader.h"
#include "platform/imageio/tga_reader.h"
#include "platform/imageio/wmf_player.h"
#include "platform/fs/fault_injection.h"
#include "platform/fs/file.h"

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
            if ((!data.startsWith("GIF87a") && !data.startsWith("GIF89a")) || !gifComplete(data))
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
    // What the name stands for is looked at before it is opened: opening a pipe waits for a
    // writer, and a device may never end.
    struct stat st = {};
    if (path.isEmpty()) return QString(kErrFileNotFound);
    if (::stat(name.constData(), &st) != 0) return statError(errno);
    if (S_ISDIR(st.st_mode)) return QString(kErrFileNotFound);
    if (!S_ISREG(st.st_mode)) return QString(kErrNotAFile);
    // (Not waiting, should a pipe have taken the file's place meanwhile.)
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return statError(errno);
    QString error;
    if (::fstat(fd, &st) != 0)
        error = QString(kErrFileAccess);
    else if (S_ISDIR(st.st_mode))
        error = QString(kErrFileNotFound);
    else if (!S_ISREG(st.st_mode))
        error = QString(kErrNotAFile);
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

namespace {

// The run time's text for a failed write, from the file layer's error number.
QString writeError(std::uint32_t error) {
    namespace fs = platform::fs;
    switch (error) {
        case fs::kErrorFileNotFound:
        case fs::kErrorPathNotFound:
            return QString(kErrPathNotFound);
        case fs::kErrorAccessDenied:
            return QString(kErrPermission);
        case fs::kErrorDiskFull:
            return QString(kErrDiskFull);
        default:
            return QString(kErrFileAccess);
    }
}

// The file a name stands for: the end of a chain of symbolic links (a relative link read
// from its own folder), else the name itself.  A link whose target is missing gives that
// target, which the save then creates, as writing through the link would.
std::uint32_t followLinks(std::filesystem::path& path) {
    for (int links = 0; links < 40; ++links) {
        struct stat st = {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return 0;
        std::error_code ec;
        const std::filesystem::path next = std::filesystem::read_symlink(path, ec);
        if (ec) return platform::fs::winErrorFromErrno(ec.value(), path);
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    return platform::fs::winErrorFromErrno(ELOOP, path);
}

bool refusedByFolder(std::uint32_t error) {
    return error == platform::fs::kErrorAccessDenied;
}

// Writes `bytes` over the existing regular file `target` itself: what a file with several
// names needs, and a file that may be written in a folder that takes no new file.  The
// whole picture is encoded before the file is touched, and the room it needs is taken
// first, so that a full disk leaves the file as it was.
std::uint32_t writeInPlace(const std::filesystem::path& target, const QByteArray& bytes) {
    namespace fs = platform::fs;
    // Not blocking on a pipe that took the file's place meanwhile; the flag goes below.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return fs::winErrorFromErrno(errno, target);
    std::uint32_t error = 0;
    struct stat st = {};
    if (::fstat(fd, &st) != 0)
        error = fs::winErrorFromErrno(errno, target);
    else if (!S_ISREG(st.st_mode))
        error = fs::kErrorGenFailure;
    else if (::fcntl(fd, F_SETFL, O_WRONLY) != 0)
        error = fs::winErrorFromErrno(errno, target);
    if (!error) error = fs::takeFault(fs::FsOp::Write, target);
    // Room for a longer file is reserved before the first byte changes (a file system that
    // cannot reserve room is simply written).
    const auto size = static_cast<off_t>(bytes.size());
    if (!error && size > st.st_size && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size) != 0 &&
        (errno == ENOSPC || errno == EDQUOT))
        error = fs::kErrorDiskFull;
    for (qsizetype done = 0; !error && done < bytes.size();) {
        const ssize_t n = ::pwrite(fd, bytes.constData() + done,
                                   static_cast<std::size_t>(bytes.size() - done), done);
        if (n >= 0)
            done += n;
        else if (errno != EINTR)
            error = fs::winErrorFromErrno(errno, target);
    }
    if (!error && ::ftruncate(fd, size) != 0) error = fs::winErrorFromErrno(errno, target);
    if (!error) error = fs::takeFault(fs::FsOp::Flush, target);
    if (!error && ::fsync(fd) != 0 && errno != EINVAL) error = fs::winErrorFromErrno(errno, target);
    if (::close(fd) != 0 && !error && errno != EINTR) error = fs::winErrorFromErrno(errno, target);
    return error;
}

// Writes `bytes` to a new file beside `target` and puts it in the place of `target` in one
// step, so that a failed write leaves an existing file as it was.  The new file takes the
// old one's permissions and owner.  `inPlace` is set (and nothing changed) where the folder
// takes no new file or no rename, or the owner cannot be kept: the caller writes in place.
std::uint32_t writeBeside(const std::filesystem::path& target, const QByteArray& bytes,
                          const struct stat* existing, bool& inPlace) {
    namespace fs = platform::fs;
    static std::atomic<unsigned> serial{0};
    std::filesystem::path part;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        part = target;
        part += "." + std::to_string(::getpid()) + "-" + std::to_string(serial++) + ".part";
        std::uint32_t error = fs::takeFault(fs::FsOp::Open, part);
        if (!error) {
            fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0 && !(errno == EEXIST && attempt < 100))
                error = fs::winErrorFromErrno(errno, part);
        }
        if (error) {
            inPlace = refusedByFolder(error);
            return error;
        }
    }
    std::uint32_t error = 0;
    if (existing) {
        struct stat made = {};
        if (::fstat(fd, &made) == 0 &&
            (made.st_uid != existing->st_uid || made.st_gid != existing->st_gid) &&
            ::fchown(fd, existing->st_uid, existing->st_gid) != 0) {
            inPlace = true;  // the file would pass to this user: it is written where it is
            error = fs::kErrorAccessDenied;
        }
        if (!error) ::fchmod(fd, existing->st_mode & 07777);
    }
    if (!error) error = fs::takeFault(fs::FsOp::Write, target);
    for (qsizetype done = 0; !error && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done,
                                  static_cast<std::size_t>(bytes.size() - done));
        if (n >= 0)
            done += n;
        else if (errno != EINTR)
            error = fs::winErrorFromErrno(errno, part);
    }
    if (!error) error = fs::takeFault(fs::FsOp::Flush, target);
    if (!error && ::fsync(fd) != 0 && errno != EINVAL) error = fs::winErrorFromErrno(errno, part);
    if (::close(fd) != 0 && !error && errno != EINTR) error = fs::winErrorFromErrno(errno, part);
    if (!error) {
        error = fs::takeFault(fs::FsOp::Rename, target);
        if (!error && ::rename(part.c_str(), target.c_str()) != 0)
            error = fs::winErrorFromErrno(errno, target);
        if (refusedByFolder(error)) inPlace = true;
    }
    if (error) ::unlink(part.c_str());
    return error;
}

// Saves `bytes` under `path`: through a symbolic link into the file it names; a file with
// several names (hard links) in place, so that all of them keep showing one file; any other
// file replaced at once (written beside and renamed), or in place where its folder does not
// allow that.  Every step asks the file layer's fault seam first.
std::uint32_t saveFile(std::filesystem::path target, const QByteArray& bytes) {
    namespace fs = platform::fs;
    if (const std::uint32_t error = followLinks(target)) return error;
    struct stat existing = {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    // A folder is not replaced; an existing file must be writable by this user.
    if (exists && S_ISDIR(existing.st_mode)) return fs::kErrorGenFailure;
    if (exists) {
        std::uint32_t attributes = 0;
        const std::uint32_t error = fs::getAttributes(target, attributes);
        if (error) return error;
        if ((attributes & fs::kAttrReadOnly) || ::access(target.c_str(), W_OK) != 0)
            return fs::kErrorAccessDenied;
    }
    if (const std::uint32_t fault = fs::takeFault(fs::FsOp::Open, target)) return fault;
    const bool regular = !exists || S_ISREG(existing.st_mode);
    if (exists && regular && existing.st_nlink > 1) return writeInPlace(target, bytes);
    bool inPlace = false;
    const std::uint32_t error = writeBeside(target, bytes, exists ? &existing : nullptr, inPlace);
    // (A new file that the folder refuses cannot be made in place either.)
    return inPlace && exists && regular ? writeInPlace(target, bytes) : error;
}

QString writePictureFile(const QString& path, const QByteArray& bytes) {
    if (path.isEmpty()) return QString(kErrPathNotFound);
    const std::uint32_t error =
        saveFile(std::filesystem::path(QFile::encodeName(path).toStdString()), bytes);
    return error ? writeError(error) : QString();
}

}  // namespace

QString saveBmp(const QImage& image, const QString& path) {
    if (image.isNull()) return QString(kErrInvalidPicture);
    return writePictureFile(path, encodeBmp(image));
}

QString saveJpeg(const QImage& image, const QString& path, int quality) {
    if (image.isNull()) return QString(kErrInvalidPicture);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(std::clamp(quality, 0, 100));
    if (!writer.write(image.convertToFormat(QImage::Format_RGB32))) return QString(kErrFileAccess);
    return writePictureFile(path, bytes);
}

}  // namespace platform::imageio
