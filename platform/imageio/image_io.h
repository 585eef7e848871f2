#pragma once
// Reading and writing the image program's picture files.
//
// Readers: BMP (with its RLE-compressed forms, and DIB files with or without a file
// header), GIF (first frame), ICO (first image) and JPEG through Qt's readers, after a check
// of the file's structure so that a cut-off or inconsistent file is refused instead of
// being shown half empty; PCX, TGA and WMF through readers of this library (pcx_reader.h,
// tga_reader.h, wmf_player.h).  Every reader checks every length and offset against the
// data, refuses pictures larger than kMaxPixels ("Picture too large"), and reports every
// other failure with one of the run time's error texts ("File not found", "Invalid
// picture", ...), never with a crash.
//
// Only a regular file is read (a pipe, a device or a socket is refused before it is
// opened), and no further than it was long when it was opened.
//
// Writers: BMP as 24 bits per pixel, uncompressed, bottom-up (the 54-byte header of the
// common form, no resolution); JPEG at a quality of 0 to 100.  The whole file is encoded
// before the disk is touched, then written as picture_writer.h tells, so that no failure
// and no end of the program loses the picture the file held.  A failed write says why with
// the run time's texts: "Path not found" (no such folder), "Permission denied" (no right to
// write the file, or a read-only file), "Disk full", and "Path/File access error" for
// anything else (a folder, a pipe or a device of that name among them).
// Pictures come back as QImage::Format_RGB32, or Format_ARGB32 when the file has
// transparent parts (GIF, ICO).

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtGui/QImage>

#include "platform/imageio/picture_writer.h"

namespace platform::imageio {

enum class ImageFormat { Bmp, Gif, Ico, Jpeg, Pcx, Tga, Wmf };

// The largest picture any reader accepts: 64 mega-pixels, at most 32767 pixels a side.
inline constexpr long long kMaxPixels = 64LL * 1024 * 1024;
inline constexpr int kMaxSide = 32767;

// The run time's error texts.
inline constexpr const char* kErrFileNotFound = "File not found";
inline constexpr const char* kErrInvalidPicture = "Invalid picture";
// A picture (or a file) larger than the readers accept.
inline constexpr const char* kErrPictureTooLarge = "Picture too large";
inline constexpr const char* kErrFileAccess = "Path/File access error";
inline constexpr const char* kErrPermission = "Permission denied";
inline constexpr const char* kErrPathNotFound = "Path not found";
inline constexpr const char* kErrDiskFull = "Disk full";
// The file system holding the file takes no writes (mounted read-only).
inline constexpr const char* kErrReadOnly = "Read-only file system";
// A name that stands for no file but a pipe, a device or a socket.
inline constexpr const char* kErrNotAFile = "Bad file name or number";
// No memory for the file's contents.
inline constexpr const char* kErrOutOfMemory = "Out of memory";

struct LoadResult {
    QImage image;
    QString error;  // empty on success
    bool ok() const { return error.isEmpty(); }
};

LoadResult loadImageFile(const QString& path, ImageFormat format);
// A picture in another format that Qt's readers know ("png", "tiff", ...), with the same
// size limits.
LoadResult loadQtImageData(const QByteArray& data, const char* format);
LoadResult loadImageData(const QByteArray& data, ImageFormat format);

// The format a file's first bytes show: the signatures of BMP, JPEG, GIF, metafiles, icons
// and PCX, a bitmap header for a DIB without file header; anything else is taken as TGA,
// which has no signature.
ImageFormat formatOf(const QByteArray& data);
// Reads a file in the format its contents show, whatever its name.
LoadResult loadImageFile(const QString& path);
// The bytes of a picture file, at most `most` of them (all when below 0): "" or the error
// text (a file too large to be a picture, when all are asked for).
QString readPictureFile(const QString& path, QByteArray* data, qint64 most = -1);

// True when width x height is a size the readers accept.
bool acceptableSize(long long width, long long height);

// For the readers: sets the error text of an unreadable picture and gives a null image.
QImage invalidPicture(QString* error);
// For the readers: the same for a picture whose header states a size that is not accepted:
// too large, or invalid when the size is empty.
QImage unacceptableSize(long long width, long long height, QString* error);

QByteArray encodeBmp(const QImage& image);
// Both return an empty string on success, else the error text; a failure of a work file of
// the save puts that file's path into `workFile` (see writePictureFile).
QString saveBmp(const QImage& image, const QString& path, QString* workFile = nullptr);
QString saveJpeg(const QImage& image, const QString& path, int quality,
                 QString* workFile = nullptr);

}  // namespace platform::imageio
