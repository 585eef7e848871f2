#pragma once
// Shared by the image readers' fuzz targets: the offscreen application the text drawing
// needs, and the checks every decoded picture must pass.

#include <QtCore/QByteArray>
#include <QtGui/QGuiApplication>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/imageio/image_io.h"

namespace platform::imageio::fuzz {

inline void startApplication(int* argc, char*** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication* app = new QGuiApplication(*argc, *argv);
    (void)app;
}

inline void failed(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
    std::abort();
}

}  // namespace platform::imageio::fuzz

#define check(condition) \
    ((condition) ? void() : platform::imageio::fuzz::failed(#condition, __FILE__, __LINE__))

namespace platform::imageio::fuzz {

// A picture this large is still checked for its size, but written back only below it (the
// round trip of a 64 mega-pixel picture takes seconds under the sanitizers).
inline constexpr long long kRoundTripPixels = 1 << 20;

// A result is either an error text with no picture, or a picture of an accepted size no
// larger than the file states (maxWidth x maxHeight); a picture survives being written as
// a BMP and read again, pixel for pixel.
inline void checkResult(const LoadResult& r, long long maxWidth, long long maxHeight) {
    if (!r.ok()) {
        check(r.image.isNull());
        return;
    }
    const QImage& img = r.image;
    check(!img.isNull());
    check(img.format() == QImage::Format_RGB32 || img.format() == QImage::Format_ARGB32);
    check(acceptableSize(img.width(), img.height()));
    check(img.width() <= maxWidth && img.height() <= maxHeight);
    if (static_cast<long long>(img.width()) * img.height() > kRoundTripPixels) return;

    const QByteArray bmp = encodeBmp(img);
    const long long row = (img.width() * 3LL + 3) / 4 * 4;
    check(bmp.size() == 54 + row * img.height());
    const LoadResult back = loadImageData(bmp, ImageFormat::Bmp);
    check(back.ok() && back.image.size() == img.size() &&
          back.image.format() == QImage::Format_RGB32);
    // The writer keeps the colour and drops the alpha channel.
    const QImage opaque = img.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y) {
        const auto* a = reinterpret_cast<const QRgb*>(opaque.constScanLine(y));
        const auto* b = reinterpret_cast<const QRgb*>(back.image.constScanLine(y));
        for (int x = 0; x < img.width(); ++x) check(((a[x] ^ b[x]) & 0xFFFFFF) == 0);
    }
}

// Reads the bytes as `format` twice, while the first picture is still held (so the second
// lies in other memory): a reader that leaves pixels unset gives two different pictures.
// Checks the result as checkResult does and returns it.
inline LoadResult checkedLoad(const QByteArray& data, ImageFormat format, long long maxWidth,
                              long long maxHeight) {
    const LoadResult first = loadImageData(data, format);
    const LoadResult again = loadImageData(data, format);
    check(first.error == again.error && first.image == again.image);
    checkResult(first, maxWidth, maxHeight);
    return first;
}

inline QByteArray bytesOf(const std::uint8_t* data, std::size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

inline unsigned le16(const QByteArray& d, qsizetype at) {
    if (at + 2 > d.size()) return 0;
    return static_cast<std::uint8_t>(d[at]) | (static_cast<std::uint8_t>(d[at + 1]) << 8);
}
inline std::uint32_t le32(const QByteArray& d, qsizetype at) {
    return le16(d, at) | (static_cast<std::uint32_t>(le16(d, at + 2)) << 16);
}

}  // namespace platform::imageio::fuzz

// Each target is one source file including this header: the application starts once,
// before the first input.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    platform::imageio::fuzz::startApplication(argc, argv);
    return 0;
}
