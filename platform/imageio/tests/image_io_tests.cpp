#include <gtest/gtest.h>

#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImageWriter>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "platform/fs/fault_injection.h"
#include "platform/fs/win_error.h"
#include "platform/imageio/image_io.h"
#include "platform/imageio/tests/records_folder.h"
#include "platform/imageio/tests/test_pictures.h"

using namespace platform::imageio;

namespace {

QByteArray fixture(const char* name) {
    QFile f(QStringLiteral(IMAGEIO_TEST_DATA "/") + QLatin1String(name));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
    return f.readAll();
}

QImage load(const QByteArray& data, ImageFormat format) {
    const LoadResult r = loadImageData(data, format);
    EXPECT_TRUE(r.ok()) << r.error.toStdString();
    return r.image;
}

// Pixel colours of a picture, row by row.
std::vector<QRgb> pixels(const QImage& img) {
    std::vector<QRgb> out;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) out.push_back(img.pixel(x, y) | 0xFF000000u);
    return out;
}

QImage testPicture(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y, qRgb(x * 7 % 256, y * 11 % 256, (x ^ y) % 256));
    return img;
}

QByteArray qtEncoded(const QImage& img, const char* format) {
    QByteArray bytes;
    QBuffer b(&bytes);
    b.open(QIODevice::WriteOnly);
    QImageWriter writer(&b, format);
    EXPECT_TRUE(writer.write(img));
    return bytes;
}

// An icon file whose one image is held as PNG.
QByteArray pngIcon(const QImage& img) {
    const QByteArray png = qtEncoded(img, "png");
    const std::uint32_t size = png.size(), offset = 22;
    QByteArray ico("\x00\x00\x01\x00\x01\x00", 6);
    ico += char(img.width() % 256);
    ico += char(img.height() % 256);
    ico += QByteArray("\x00\x00\x01\x00\x20\x00", 6);
    ico.append(reinterpret_cast<const char*>(&size), 4);
    ico.append(reinterpret_cast<const char*>(&offset), 4);
    return ico + png;
}

}  // namespace

TEST(ImageIo, PcxOfEachKind) {
    const QImage eight = load(fixture("pcx_8bit.pcx"), ImageFormat::Pcx);
    ASSERT_EQ(eight.size(), QSize(5, 3));
    auto pal = [](int i) { return qRgb((i * 10) & 255, 255 - i, (i * 3) & 255); };
    EXPECT_EQ(eight.pixel(0, 0), pal(1));
    EXPECT_EQ(eight.pixel(4, 1), pal(4));
    EXPECT_EQ(eight.pixel(0, 2), pal(200));
    EXPECT_EQ(eight.pixel(4, 2), pal(0xC5));

    const QImage rgb = load(fixture("pcx_24bit.pcx"), ImageFormat::Pcx);
    EXPECT_EQ(pixels(rgb),
              (std::vector<QRgb>{qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255),
                                 qRgb(10, 20, 30), qRgb(40, 50, 60), qRgb(200, 201, 202)}));

    const QImage mono = load(fixture("pcx_mono.pcx"), ImageFormat::Pcx);
    ASSERT_EQ(mono.size(), QSize(10, 2));
    const QRgb W = qRgb(255, 255, 255), K = qRgb(0, 0, 0);
    std::vector<QRgb> row0{W, K, W, K, K, K, K, K, W, W};
    const std::vector<QRgb> monoPixels = pixels(mono);
    EXPECT_EQ(std::vector<QRgb>(monoPixels.begin(), monoPixels.begin() + 10), row0);
    EXPECT_EQ(mono.pixel(9, 1), W);

    const QImage ega = load(fixture("pcx_ega.pcx"), ImageFormat::Pcx);
    auto egaColor = [](int i) { return qRgb(i * 16, i * 8, 255 - i * 16); };
    EXPECT_EQ(pixels(ega),
              (std::vector<QRgb>{egaColor(0), egaColor(5), egaColor(10), egaColor(15)}));
    // Version 3 holds no palette: whatever its header's bytes are, the colours are those of
    // a standard display.
    QByteArray noPalette = fixture("pcx_ega.pcx");
    noPalette[1] = 3;
    EXPECT_EQ(pixels(load(noPalette, ImageFormat::Pcx)),
              (std::vector<QRgb>{qRgb(0, 0, 0), qRgb(128, 0, 128), qRgb(0, 255, 0),
                                 qRgb(255, 255, 255)}));
}

TEST(ImageIo, TgaOfEachKind) {
    const QImage rgb = load(fixture("tga_rgb24.tga"), ImageFormat::Tga);
    EXPECT_EQ(pixels(rgb), (std::vector<QRgb>{qRgb(1, 2, 3), qRgb(4, 5, 6), qRgb(7, 8, 9),
                                              qRgb(250, 0, 0), qRgb(0, 250, 0), qRgb(0, 0, 250)}));
    const QImage rle = load(fixture("tga_rle32.tga"), ImageFormat::Tga);
    const QRgb A = qRgb(10, 20, 30), B = qRgb(200, 100, 50), C = qRgb(0, 0, 0);
    EXPECT_EQ(pixels(rle), (std::vector<QRgb>{A, A, A, B, B, C, C, C}));
    // A last run of 128 pixels where 3 are left: accepted, cut at the picture's end.
    const QByteArray overlong =
        fixture("tga_rle32.tga").left(0x1C) + QByteArray("\xFF\0\0\0\xFF", 5);
    EXPECT_EQ(pixels(load(overlong, ImageFormat::Tga)),
              (std::vector<QRgb>{A, A, A, B, B, C, C, C}));
    const QImage mapped = load(fixture("tga_mapped.tga"), ImageFormat::Tga);  // right to left
    EXPECT_EQ(pixels(mapped),
              (std::vector<QRgb>{qRgb(0, 0, 255), qRgb(0, 255, 0), qRgb(255, 0, 0)}));
    // Gray levels with an alpha byte each (16 bits a pixel), stored plainly and run-length
    // encoded: the alpha is not shown.
    const QByteArray grayHead("\0\0\x03\0\0\0\0\0\0\0\0\0\x03\0\x01\0\x10\x28", 18);
    EXPECT_EQ(pixels(load(grayHead + QByteArray("\x10\xFF\x80\x00\xF0\x7F", 6), ImageFormat::Tga)),
              (std::vector<QRgb>{qRgb(16, 16, 16), qRgb(128, 128, 128), qRgb(240, 240, 240)}));
    QByteArray grayRle = grayHead;
    grayRle[2] = 11;
    EXPECT_EQ(pixels(load(grayRle + QByteArray("\x81\x40\xFF\x00\x90\x00", 6), ImageFormat::Tga)),
              (std::vector<QRgb>{qRgb(64, 64, 64), qRgb(64, 64, 64), qRgb(144, 144, 144)}));
}

TEST(ImageIo, QtFormatsThroughTheirReaders) {
    const QImage gif = load(fixture("small.gif"), ImageFormat::Gif);
    EXPECT_EQ(pixels(gif),
              (std::vector<QRgb>{qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255),
                                 qRgb(255, 255, 255), qRgb(255, 255, 255), qRgb(255, 0, 0)}));
    const QImage rle = load(fixture("rle8.bmp"), ImageFormat::Bmp);
    const QRgb R = qRgb(255, 0, 0), G = qRgb(0, 255, 0), Bl = qRgb(0, 0, 255);
    EXPECT_EQ(pixels(rle), (std::vector<QRgb>{Bl, R, G, Bl, G, G, G, G}));

    const QImage pic = testPicture(9, 5);
    EXPECT_EQ(load(qtEncoded(pic, "ico"), ImageFormat::Ico).size(), pic.size());
    EXPECT_EQ(load(pngIcon(pic), ImageFormat::Ico), pic);
    const QImage jpeg = load(qtEncoded(pic, "jpeg"), ImageFormat::Jpeg);
    EXPECT_EQ(jpeg.size(), pic.size());
    // A packed DIB (no file header) reads as a BMP.
    EXPECT_EQ(load(encodeBmp(pic).mid(14), ImageFormat::Bmp), pic);
}

namespace {

// A BMP file with a 40-byte header, the given colour table and pixel bytes.
QByteArray bmpFile(int w, int h, int bits, int compression, const QByteArray& palette,
                   const QByteArray& pixels) {
    QByteArray out;
    auto put = [&](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out.append(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    const auto offset = static_cast<std::uint32_t>(54 + palette.size());
    out.append("BM", 2);
    put(offset + pixels.size(), 4);
    put(0, 4);
    put(offset, 4);
    put(40, 4);
    put(w, 4);
    put(h, 4);
    put(1, 2);
    put(bits, 2);
    put(compression, 4);
    put(pixels.size(), 4);
    put(0, 4);  // resolution
    put(0, 4);
    put(palette.size() / 4, 4);
    put(0, 4);
    return out + palette + pixels;
}

}  // namespace

// Every pixel of a run-length bitmap is defined, whatever its stream leaves out: runs are
// cut at the line's end, and pixels a delta or an early end skips have colour index 0.
TEST(ImageIo, RunLengthBitmapsDefineEveryPixel) {
    const QByteArray palette("\x1E\x14\x0A\x00\x00\x00\xFF\x00\x00\xFF\x00\x00", 12);
    const QRgb c0 = qRgb(10, 20, 30), R = qRgb(255, 0, 0), G = qRgb(0, 255, 0);
    const QByteArray rle8(
        "\x06\x01\x00\x00"          // bottom row: a run of 6 cut to 4
        "\x00\x03\x02\x01\x02\x00"  // then three stored indices
        "\x00\x00\x00\x02\x02\x00"  // end of line, move 2 right
        "\x01\x02\x00\x01",         // one green, end of bitmap
        20);
    EXPECT_EQ(pixels(load(bmpFile(4, 3, 8, 1, palette, rle8), ImageFormat::Bmp)),
              (std::vector<QRgb>{c0, c0, G, c0, G, R, G, c0, R, R, R, R}));
    // 4 bits: runs alternate the two indices of their byte; the bitmap ends after row 0.
    const QByteArray rle4("\x05\x12\x00\x01", 4);
    EXPECT_EQ(pixels(load(bmpFile(6, 2, 4, 2, palette, rle4), ImageFormat::Bmp)),
              (std::vector<QRgb>{c0, c0, c0, c0, c0, c0, R, G, R, G, R, c0}));
    // A delta past the last line ends the picture.
    const QByteArray past("\x00\x02\x00\x05\x04\x01\x00\x01", 8);
    EXPECT_EQ(pixels(load(bmpFile(2, 1, 8, 1, palette, past), ImageFormat::Bmp)),
              (std::vector<QRgb>{c0, c0}));
}

// A colour table that states more colours than a bitmap of up to 8 bits can index (as some
// writers store it) is read for the colours the pixels index, whether the pixels are
// stored plainly or run-length encoded.
TEST(ImageIo, ColourTablesOfMoreThan256ColoursAreRead) {
    QByteArray palette;
    for (int i = 0; i < 300; ++i)
        palette += QByteArray(i == 1 ? "\xFF\x00\x00\x00" : "\x00\x00\xFF\x00", 4);
    const QRgb red = qRgb(255, 0, 0), blue = qRgb(0, 0, 255);
    QByteArray huge = bmpFile(2, 1, 8, 0, palette.left(1024), QByteArray("\x01\x00\x00\x00", 4));
    huge.replace(46, 4, QByteArray("\xFF\xFF\xFF\xFF", 4));  // the count of colours
    const struct {
        const char* name;
        QByteArray file;
        std::vector<QRgb> pixels;
    } cases[] = {
        {"8 bits, 300 colours",
         bmpFile(2, 1, 8, 0, palette, QByteArray("\x01\x00\x00\x00", 4)),
         {blue, red}},
        {"4 bits, 300 colours",
         bmpFile(2, 1, 4, 0, palette, QByteArray("\x01\x00\x00\x00", 4)),
         {red, blue}},
        {"8 bits, 4294967295 colours", huge, {blue, red}},
        {"RLE8, 300 colours",
         bmpFile(2, 1, 8, 1, palette, QByteArray("\x01\x01\x01\x00\x00\x01", 6)),
         {blue, red}},
    };
    for (const auto& c : cases) {
        const LoadResult r = loadImageData(c.file, ImageFormat::Bmp);
        EXPECT_TRUE(r.ok()) << c.name << ": " << r.error.toStdString();
        EXPECT_EQ(pixels(r.image), c.pixels) << c.name;
    }
}

namespace {

// A BMP file of `pic` with a bitmap header of `headerSize` bytes and `bits` bits a pixel: 8
// through a colour table of its colours, 16 as 5-6-5 bit fields, 24 plainly, 32 with the
// alpha mask of the newer headers set and every alpha byte 0.
QByteArray bitmapOf(const QImage& pic, int headerSize, int bits) {
    const int w = pic.width(), h = pic.height();
    const bool core = headerSize == 12, fields = bits == 16;
    auto put = [](QByteArray& to, std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) to.append(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    std::vector<QRgb> colors;
    QByteArray table, data;
    for (int y = h - 1; y >= 0; --y) {
        const qsizetype start = data.size();
        for (int x = 0; x < w; ++x) {
            const QRgb c = pic.pixel(x, y);
            if (bits == 8) {
                auto at = std::find(colors.begin(), colors.end(), c);
                if (at == colors.end()) at = colors.insert(at, c);
                data.append(static_cast<char>(at - colors.begin()));
            } else if (bits == 16) {
                put(data, (qRed(c) >> 3) << 11 | (qGreen(c) >> 2) << 5 | qBlue(c) >> 3, 2);
            } else {
                put(data, c & 0xFFFFFF, bits / 8);
            }
        }
        while ((data.size() - start) % 4) data.append('\0');
    }
    // The old 12-byte header has no count of colours: its table is always whole.
    if (core && bits == 8) colors.resize(256);
    for (const QRgb c : colors) put(table, c & 0xFFFFFF, core ? 3 : 4);
    const std::uint32_t masks[] = {fields ? 0xF800u : 0xFF0000u, fields ? 0x7E0u : 0xFF00u,
                                   fields ? 0x1Fu : 0xFFu, bits == 32 ? 0xFF000000u : 0};
    QByteArray header;
    put(header, headerSize, 4);
    put(header, w, core ? 2 : 4);
    put(header, h, core ? 2 : 4);
    put(header, 1, 2);
    put(header, bits, 2);
    if (!core) {
        put(header, fields ? 3 : 0, 4);
        put(header, data.size(), 4);
        put(header, 2835, 4);
        put(header, 2835, 4);
        put(header, colors.size(), 4);
        put(header, 0, 4);
        if (headerSize == 40 && fields)
            for (int i = 0; i < 3; ++i) put(table, masks[i], 4);  // they follow the header
        else if (headerSize != 64)
            for (int i = 0; i < 4 && header.size() < headerSize; ++i) put(header, masks[i], 4);
        if (headerSize >= 108) put(header, 0x73524742, 4);  // sRGB
        header.append(QByteArray(headerSize - header.size(), '\0'));
    }
    QByteArray file("BM", 2);
    const auto offset = static_cast<std::uint32_t>(14 + header.size() + table.size());
    put(file, offset + data.size(), 4);
    put(file, 0, 4);
    put(file, offset, 4);
    return file + header + table + data;
}

}  // namespace

// Bitmaps of every header version and depth open with their colours as stored: the headers
// of 52 and 56 bytes (masks inside), and 32-bit pixels whose newer header names an alpha
// mask but whose alpha bytes are 0 (as screenshot tools write them) are not transparent.
TEST(ImageIo, BitmapsOfEveryHeaderVersionOpenAsStored) {
    QImage pic(3, 2, QImage::Format_RGB32);
    const QRgb colors[] = {qRgb(255, 0, 0),   qRgb(0, 255, 0),   qRgb(0, 0, 255),
                           qRgb(255, 255, 0), qRgb(0, 255, 255), qRgb(255, 255, 255)};
    for (int i = 0; i < 6; ++i) pic.setPixel(i % 3, i / 3, colors[i]);
    for (const int headerSize : {12, 40, 52, 56, 64, 108, 124}) {
        for (const int bits : {8, 16, 24, 32}) {
            if ((headerSize == 12 || headerSize == 64) && (bits == 16 || bits == 32)) continue;
            SCOPED_TRACE(::testing::Message() << headerSize << "-byte header, " << bits << " bits");
            const LoadResult r = loadImageData(bitmapOf(pic, headerSize, bits), ImageFormat::Bmp);
            EXPECT_TRUE(r.ok()) << r.error.toStdString();
            if (!r.ok()) continue;
            EXPECT_FALSE(r.image.hasAlphaChannel());
            // 16 bits keep the upper five or six bits of each part.
            const QRgb kept = bits == 16 ? 0xFFF8FCF8u : 0xFFFFFFFFu;
            for (int i = 0; i < 6; ++i)
                EXPECT_EQ(r.image.pixel(i % 3, i / 3) & kept, colors[i] & kept) << i;
        }
    }
}

// Pictures up to the accepted size are read even where Qt's own limit is lower (a GIF's
// screen of 5800 x 5800 pixels takes 134 MB).
TEST(ImageIo, LargePicturesWithinTheLimitAreRead) {
    const QByteArray gif(
        "GIF89a\xA8\x16\xA8\x16\x80\x00\x00"        // screen 5800 x 5800, 2 colours
        "\x00\x00\x00\xFF\xFF\xFF"                  // colour table
        "\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00"  // one image of 1 x 1
        "\x02\x02\x44\x01\x00\x3B",
        35);
    const LoadResult r = loadImageData(gif, ImageFormat::Gif);
    ASSERT_TRUE(r.ok()) << r.error.toStdString();
    EXPECT_EQ(r.image.size(), QSize(5800, 5800));
}

TEST(ImageIo, MetafileShapesLandWhereTheyAreDrawn) {
    const QImage img = load(fixture("shapes.wmf"), ImageFormat::Wmf);
    ASSERT_EQ(img.size(), QSize(96, 64));  // 1 x 2/3 inch at 96 dots per inch
    const QRgb red = qRgb(255, 0, 0), green = qRgb(0, 255, 0), white = qRgb(255, 255, 255);
    EXPECT_EQ(img.pixel(10, 10), green);  // rectangle outline
    EXPECT_EQ(img.pixel(39, 19), green);
    EXPECT_EQ(img.pixel(40, 20), white);  // right and bottom edges are exclusive
    EXPECT_EQ(img.pixel(25, 15), red);    // filled with the red brush
    EXPECT_EQ(img.pixel(60, 50), green);  // ellipse, left extreme
    EXPECT_EQ(img.pixel(75, 50), white);  // null brush
    EXPECT_EQ(img.pixel(10, 40), green);  // polygon's left edge
    EXPECT_EQ(img.pixel(12, 40), white);
    EXPECT_EQ(img.pixel(95, 62), qRgb(0, 0, 255));
}

TEST(ImageIo, WritersRoundTrip) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QImage pic = testPicture(13, 7);  // odd width: padded rows
    const QString bmp = dir.filePath("a.bmp");
    ASSERT_EQ(saveBmp(pic, bmp), QString());
    const QByteArray bytes = [&] {
        QFile f(bmp);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    EXPECT_EQ(bytes.size(), 54 + 40 * 7);
    EXPECT_EQ(bytes.mid(28, 2), QByteArray("\x18\x00", 2));  // 24 bits
    EXPECT_EQ(loadImageFile(bmp, ImageFormat::Bmp).image, pic);

    const QString lo = dir.filePath("lo.jpg"), hi = dir.filePath("hi.jpg");
    ASSERT_EQ(saveJpeg(testPicture(64, 64), lo, 5), QString());
    ASSERT_EQ(saveJpeg(testPicture(64, 64), hi, 95), QString());
    EXPECT_LT(QFileInfo(lo).size(), QFileInfo(hi).size());
    EXPECT_EQ(loadImageFile(hi, ImageFormat::Jpeg).image.size(), QSize(64, 64));

    EXPECT_EQ(loadImageFile(dir.filePath("none.bmp"), ImageFormat::Bmp).error,
              QString(kErrFileNotFound));
    EXPECT_EQ(loadImageFile(dir.path(), ImageFormat::Bmp).error, QString(kErrFileNotFound));
}

// Only a regular file is read: a pipe (which would wait for a writer), a device (which
// may never end) and a socket are refused before they are opened, also behind a link; a
// folder is no file.
TEST(ImageIo, OnlyRegularFilesAreRead) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString pipe = dir.filePath("x.bmp"), zero = dir.filePath("zero.bmp"),
                  socket = dir.filePath("socket.bmp"), folder = dir.filePath("folder.bmp");
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    ASSERT_EQ(::symlink("/dev/zero", QFile::encodeName(zero).constData()), 0);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const QByteArray socketName = QFile::encodeName(socket);
    ASSERT_LT(socketName.size(), qsizetype(sizeof(address.sun_path)));
    std::copy(socketName.begin(), socketName.end(), address.sun_path);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.bmp"));
    // Should a read wait for the pipe's writer, one comes after a while and ends it.
    std::atomic<bool> done{false}, waited{false};
    std::thread writer([&] {
        for (int i = 0; i < 300 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (done) return;
        waited = true;
        QFile f(pipe);
        if (f.open(QIODevice::WriteOnly)) f.write("BM");
    });
    const struct {
        QString path;
        const char* error;
    } cases[] = {
        {pipe, kErrNotAFile},
        {zero, kErrNotAFile},
        {socket, kErrNotAFile},
        {folder, kErrFileNotFound},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(loadImageFile(c.path).error, QString(c.error)) << c.path.toStdString();
        EXPECT_EQ(loadImageFile(c.path, ImageFormat::Bmp).error, QString(c.error));
        QByteArray head = "left over";
        EXPECT_EQ(readPictureFile(c.path, &head, 64), QString(c.error));
        EXPECT_TRUE(head.isEmpty());
    }
    done = true;
    writer.join();
    EXPECT_FALSE(waited);
    ::close(listener);

    // A regular file is read up to its end, or as far as asked.
    const QByteArray bytes = encodeBmp(testPicture(20, 20));
    const QString file = dir.filePath("a.bmp");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    QByteArray read;
    EXPECT_EQ(readPictureFile(file, &read), QString());
    EXPECT_EQ(read, bytes);
    EXPECT_EQ(readPictureFile(file, &read, 10), QString());
    EXPECT_EQ(read, bytes.left(10));
}

// A write that fails says why, and leaves the file that was there (and nothing else).
TEST(ImageIo, FailedWritesNameTheCauseAndKeepTheOldFile) {
    namespace fs = platform::fs;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QImage pic = testPicture(9, 5);
    const QString old = dir.filePath("old.bmp");
    ASSERT_EQ(saveBmp(testPicture(3, 3), old), QString());
    QFile::setPermissions(old, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    const QByteArray before = [&] {
        QFile f(old);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    QDir(dir.path()).mkdir("a folder.bmp");
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath("pipe.bmp")).constData(), 0600), 0);
    const QString readOnly = dir.filePath("read-only.bmp");
    ASSERT_EQ(saveBmp(pic, readOnly), QString());
    QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);

    struct Case {
        const char* name;
        fs::FsOp op;
        std::uint32_t fault;  // 0: none injected
        const char* error;
    } cases[] = {
        {"missing/dir/a.bmp", fs::FsOp::Open, 0, kErrPathNotFound},
        {"old.bmp/a.bmp", fs::FsOp::Open, 0, kErrPathNotFound},
        {"a folder.bmp", fs::FsOp::Open, 0, kErrFileAccess},
        {"pipe.bmp", fs::FsOp::Open, 0, kErrFileAccess},
        {"read-only.bmp", fs::FsOp::Open, 0, kErrPermission},
        {"old.bmp", fs::FsOp::Open, fs::kErrorAccessDenied, kErrPermission},
        {"old.bmp", fs::FsOp::Write, fs::kErrorDiskFull, kErrDiskFull},
        {"old.bmp", fs::FsOp::Flush, fs::kErrorWriteFault, kErrFileAccess},
        {"old.bmp", fs::FsOp::Rename, fs::kErrorGenFailure, kErrFileAccess},
        {"new.bmp", fs::FsOp::Write, fs::kErrorDiskFull, kErrDiskFull},
    };
    for (const Case& c : cases) {
        const fs::FaultScope faults;
        if (c.fault) fs::injectFault(c.op, c.fault, 2, c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        EXPECT_EQ(saveBmp(pic, path), QString(c.error)) << c.name;
        EXPECT_EQ(saveJpeg(pic, path, 80), QString(c.error)) << c.name;
    }
    QFile f(old);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
    f.close();
    EXPECT_FALSE(QFile::exists(dir.filePath("new.bmp")));
    QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Dirs | QDir::System |
                                                  QDir::Hidden | QDir::NoDotAndDotDot);
    left.sort();
    EXPECT_EQ(left, (QStringList{"a folder.bmp", "old.bmp", "pipe.bmp", "read-only.bmp"}));
    struct stat pipe = {};
    EXPECT_EQ(::lstat(QFile::encodeName(dir.filePath("pipe.bmp")).constData(), &pipe), 0);
    EXPECT_TRUE(S_ISFIFO(pipe.st_mode));  // left a pipe

    // A file written over keeps its permissions.
    ASSERT_EQ(saveBmp(pic, old), QString());
    EXPECT_EQ(QFile::permissions(old) & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    EXPECT_EQ(loadImageFile(old, ImageFormat::Bmp).image, pic);
}

// A picture whose BMP would pass 4 GiB cannot be held by the file's 32-bit sizes: it is
// refused, not written with sizes that ran over.  (The picture stands on memory that is
// reserved, never touched.)
TEST(ImageIo, ABmpBeyondItsSizeFieldsIsRefused) {
    const int w = 40000, h = 36000;
    const qsizetype line = w / 8;
    const std::size_t bytes = static_cast<std::size_t>(line) * h;
    void* memory = ::mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                          -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    {
        const QImage huge(static_cast<const uchar*>(memory), w, h, line, QImage::Format_Mono);
        QTemporaryDir dir;
        const QString path = dir.filePath("huge.bmp");
        EXPECT_EQ(saveBmp(huge, path), QString(kErrPictureTooLarge));
        EXPECT_FALSE(QFile::exists(path));
    }
    ::munmap(memory, bytes);
}

namespace {

QByteArray contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct stat statOf(const QString& path) {
    struct stat st = {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st;
}

// A symbolic link at `at` holding `points`.
bool makeLink(const char* points, const QString& at) {
    return ::symlink(points, QFile::encodeName(at).constData()) == 0;
}

// The files of a folder that a save left behind (a new file written beside and not renamed).
QStringList leftovers(const QString& folder) {
    return QDir(folder).entryList({"*.part"}, QDir::Files | QDir::Hidden);
}

}  // namespace

// A save through a symbolic link writes the file the link names (created when it is
// missing), keeps its permissions, and leaves the link a link.
TEST(ImageIo, SavesThroughLinksIntoTheirTargets) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString other = dir.filePath("other");
    ASSERT_TRUE(QDir(dir.path()).mkpath("other") && QDir(dir.path()).mkpath("sub"));
    const QImage old = testPicture(4, 4);
    ASSERT_EQ(saveBmp(old, dir.filePath("target.bmp")), QString());
    ASSERT_EQ(saveBmp(old, other + "/far.bmp"), QString());
    QFile::setPermissions(dir.filePath("target.bmp"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    struct Case {
        const char* link;
        const char* points;  // as the link holds it
        const char* target;  // the file the save must write
    } cases[] = {
        {"link.bmp", "target.bmp", "target.bmp"},
        {"chain.bmp", "link.bmp", "target.bmp"},
        {"sub/up.bmp", "../other/far.bmp", "other/far.bmp"},
        {"dangling.bmp", "made.bmp", "made.bmp"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(makeLink(c.points, dir.filePath(c.link))) << c.link;
    }
    int width = 5;
    for (const bool jpeg : {false, true}) {
        for (const Case& c : cases) {
            const QImage pic = testPicture(++width, 5);  // each save another picture
            const QString link = dir.filePath(c.link), target = dir.filePath(c.target);
            const QByteArray before = contents(target);
            EXPECT_EQ(jpeg ? saveJpeg(pic, link, 90) : saveBmp(pic, link), QString()) << c.link;
            EXPECT_TRUE(S_ISLNK(statOf(link).st_mode)) << c.link;
            EXPECT_EQ(std::filesystem::read_symlink(QFile::encodeName(link).toStdString()),
                      c.points);
            EXPECT_NE(contents(target), before) << c.link;
            const QImage saved = loadImageFile(target).image;
            if (jpeg)
                EXPECT_EQ(saved.size(), pic.size()) << c.link;
            else
                EXPECT_EQ(saved, pic) << c.link;
        }
    }
    EXPECT_EQ(statOf(dir.filePath("target.bmp")).st_mode & 0777, 0640u);
    for (const QString& folder : {dir.path(), other, dir.filePath("sub")})
        EXPECT_EQ(leftovers(folder), QStringList()) << folder.toStdString();

    // A link that leads round in a circle, or into a folder that is missing, is no file.
    ASSERT_TRUE(makeLink("circle.bmp", dir.filePath("circle.bmp")));
    ASSERT_TRUE(makeLink("gone/x.bmp", dir.filePath("nowhere.bmp")));
    EXPECT_EQ(saveBmp(old, dir.filePath("circle.bmp")), QString(kErrFileAccess));
    EXPECT_EQ(saveBmp(old, dir.filePath("nowhere.bmp")), QString(kErrPathNotFound));
}

// A file with other names is written in place: every name shows the new picture, the file
// keeps its permissions, and a full disk leaves it as it was.
TEST(ImageIo, FileWithOtherNamesIsWrittenInPlace) {
    namespace fs = platform::fs;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString a = dir.filePath("a.bmp"), b = dir.filePath("b.bmp");
    ASSERT_EQ(saveBmp(testPicture(40, 30), a), QString());  // larger than what replaces it
    ASSERT_EQ(::link(QFile::encodeName(a).constData(), QFile::encodeName(b).constData()), 0);
    QFile::setPermissions(a, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    const ino_t inode = statOf(a).st_ino;

    const QImage pic = testPicture(9, 5);
    ASSERT_EQ(saveBmp(pic, a), QString());
    EXPECT_EQ(statOf(a).st_ino, inode);
    EXPECT_EQ(statOf(b).st_ino, inode);
    EXPECT_EQ(contents(b), encodeBmp(pic));  // cut to the new length
    EXPECT_EQ(statOf(a).st_mode & 0777, 0604u);

    ASSERT_EQ(saveJpeg(pic, b, 80), QString());
    EXPECT_EQ(statOf(a).st_ino, inode);
    EXPECT_EQ(loadImageFile(a, ImageFormat::Jpeg).image.size(), pic.size());

    const QByteArray before = contents(a);
    {
        const fs::FaultScope faults;
        fs::injectFault(fs::FsOp::Write, fs::kErrorDiskFull, 1, "a.bmp");
        EXPECT_EQ(saveBmp(testPicture(50, 50), a), QString(kErrDiskFull));
    }
    EXPECT_EQ(contents(b), before);  // the failed write came before the file was touched
    EXPECT_EQ(leftovers(dir.path()), QStringList());
}

// A writable file in a folder that takes no new file, or no rename, is written in place; a
// new file there, or a file that is not writable, is refused.
TEST(ImageIo, FolderThatRefusesANewFileStillSavesAWritableFile) {
    namespace fs = platform::fs;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath("kept.bmp");
    ASSERT_EQ(saveBmp(testPicture(3, 3), file), QString());
    QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    const ino_t inode = statOf(file).st_ino;
    struct Case {
        fs::FsOp op;
        std::string pathPart;
        std::uint32_t fault;
        QString newFileError;
    } cases[] = {
        // no new file in the folder
        {fs::FsOp::Open, ".part", fs::kErrorAccessDenied, QString(kErrPermission)},
        // a folder on a read-only file system, the file mounted writable on its name
        {fs::FsOp::Open, ".part", fs::winErrorFromErrno(EROFS), QString(kErrReadOnly)},
        // no rename (a folder with the sticky bit)
        {fs::FsOp::Rename, "kept.bmp", fs::kErrorAccessDenied, QString()},
    };
    int size = 5;
    for (const Case& c : cases) {
        const fs::FaultScope faults;
        fs::injectFault(c.op, c.fault, -1, c.pathPart);
        const QImage pic = testPicture(++size, 4);
        EXPECT_EQ(saveBmp(pic, file), QString());
        EXPECT_EQ(loadImageFile(file).image, pic);
        EXPECT_EQ(statOf(file).st_ino, inode);
        EXPECT_EQ(statOf(file).st_mode & 0777, 0640u);
        EXPECT_EQ(saveJpeg(pic, file, 70), QString());
        EXPECT_EQ(statOf(file).st_ino, inode);
        EXPECT_EQ(loadImageFile(file, ImageFormat::Jpeg).image.size(), pic.size());
        EXPECT_EQ(leftovers(dir.path()), QStringList());

        EXPECT_EQ(saveBmp(pic, dir.filePath("new.bmp")), c.newFileError);
        QFile::remove(dir.filePath("new.bmp"));
    }
    {
        const fs::FaultScope faults;
        fs::injectFault(fs::FsOp::Open, fs::kErrorAccessDenied, -1, ".part");
        fs::injectFault(fs::FsOp::Open, fs::kErrorAccessDenied, 1, "kept.bmp");
        EXPECT_EQ(saveBmp(testPicture(2, 2), file), QString(kErrPermission));
        EXPECT_EQ(loadImageFile(file).image.size(), QSize(size, 4));
    }
}

// A file written over keeps its owner.  (Only root can give a file to another user.)
TEST(ImageIo, SaveKeepsTheOwner) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath("theirs.bmp");
    ASSERT_EQ(saveBmp(testPicture(3, 3), file), QString());
    ASSERT_EQ(::chown(QFile::encodeName(file).constData(), 4242, 4343), 0);
    ASSERT_EQ(saveBmp(testPicture(5, 5), file), QString());
    EXPECT_EQ(statOf(file).st_uid, 4242u);
    EXPECT_EQ(statOf(file).st_gid, 4343u);
    EXPECT_EQ(loadImageFile(file).image.size(), QSize(5, 5));
}

TEST(ImageIo, CutOffFilesAreRefused) {
    const QImage pic = testPicture(20, 10);
    struct Case {
        const char* name;
        QByteArray data;
        ImageFormat format;
    } cases[] = {
        {"bmp", encodeBmp(pic), ImageFormat::Bmp},
        {"rle8", fixture("rle8.bmp"), ImageFormat::Bmp},
        {"jpeg", qtEncoded(pic, "jpeg"), ImageFormat::Jpeg},
        {"ico", qtEncoded(pic, "ico"), ImageFormat::Ico},
        {"gif", fixture("small.gif"), ImageFormat::Gif},
        {"gif 57 KB", platform::imageio::testing::plainGif(224, 224), ImageFormat::Gif},
        {"pcx8", fixture("pcx_8bit.pcx"), ImageFormat::Pcx},
        {"pcx24", fixture("pcx_24bit.pcx"), ImageFormat::Pcx},
        {"tga", fixture("tga_rgb24.tga"), ImageFormat::Tga},
        {"tgarle", fixture("tga_rle32.tga"), ImageFormat::Tga},
        {"tgamap", fixture("tga_mapped.tga"), ImageFormat::Tga},
        {"wmf", fixture("shapes.wmf"), ImageFormat::Wmf},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(loadImageData(c.data, c.format).ok()) << c.name;
        for (qsizetype keep : {qsizetype(0), qsizetype(5), c.data.size() / 2, c.data.size() - 3}) {
            // A GIF's last bytes are its trailer and the empty block: cut into the data.
            if (c.format == ImageFormat::Gif && keep == c.data.size() - 3) keep -= 6;
            const LoadResult r = loadImageData(c.data.left(keep), c.format);
            EXPECT_FALSE(r.ok()) << c.name << " cut to " << keep;
            EXPECT_TRUE(r.image.isNull());
            EXPECT_EQ(r.error, QString(kErrInvalidPicture));
        }
    }
}

// A progressive JPEG is read whole, with its segments holding stray end marks; one whose
// small scan is repeated past any encoder's count is refused (each scan walks every block of
// the picture, so a few MB of repeats held the reader for many minutes).
TEST(ImageIo, JpegScansAreWalkedAndCounted) {
    const QImage pic = testPicture(16, 16);
    QByteArray progressive;
    {
        QBuffer b(&progressive);
        b.open(QIODevice::WriteOnly);
        QImageWriter writer(&b, "jpeg");
        writer.setProgressiveScanWrite(true);
        ASSERT_TRUE(writer.write(pic));
    }
    // The scans: each from its FF DA to the next marker.
    std::vector<std::pair<qsizetype, qsizetype>> scans;
    for (qsizetype at = progressive.indexOf("\xFF\xDA"); at >= 0;
         at = progressive.indexOf("\xFF\xDA", at + 2)) {
        qsizetype end = at + 2;
        while (end + 1 < progressive.size() &&
               !(progressive[end] == '\xFF' && progressive[end + 1] != 0 &&
                 (uchar(progressive[end + 1]) < 0xD0 || uchar(progressive[end + 1]) > 0xD7)))
            ++end;
        scans.emplace_back(at, end);
    }
    ASSERT_GT(scans.size(), 2u);
    const qsizetype lastEnd = scans.back().second;
    const QByteArray scan =
        progressive.mid(scans.back().first, scans.back().second - scans.back().first);
    const auto withScans = [&](int repeats) {
        QByteArray d = progressive.left(lastEnd);
        for (int i = 0; i < repeats; ++i) d += scan;
        return d + progressive.mid(lastEnd);
    };
    // A comment holding an end mark and a scan mark, before the first frame.
    QByteArray commented = progressive;
    commented.insert(2, QByteArray("\xFF\xFE\x00\x06\xFF\xDA\xFF\xD9", 8));

    EXPECT_EQ(load(progressive, ImageFormat::Jpeg).size(), pic.size());
    EXPECT_EQ(load(commented, ImageFormat::Jpeg).size(), pic.size());
    EXPECT_EQ(load(withScans(900), ImageFormat::Jpeg).size(), pic.size());
    struct Case {
        const char* name;
        QByteArray data;
    } refused[] = {
        {"scan repeated 1000 times", withScans(1000)},
        {"cut in its last scan", progressive.left(lastEnd - 1)},
        {"commented, cut before its first scan", commented.left(scans.front().first + 8)},
    };
    for (const auto& c : refused) {
        const LoadResult r = loadImageData(c.data, ImageFormat::Jpeg);
        EXPECT_TRUE(r.image.isNull()) << c.name;
        EXPECT_EQ(r.error, QString(kErrInvalidPicture)) << c.name;
    }
}

TEST(ImageIo, LyingHeadersAreRefused) {
    auto patched = [](QByteArray d, int at, QByteArray bytes) {
        d.replace(at, bytes.size(), bytes);
        return d;
    };
    const QByteArray bmp = encodeBmp(testPicture(4, 4));
    const QByteArray pcx = fixture("pcx_8bit.pcx");
    const QByteArray tga = fixture("tga_rgb24.tga");
    const QByteArray tgaRle = fixture("tga_rle32.tga");
    const QByteArray wmf = fixture("shapes.wmf");
    struct Case {
        const char* name;
        QByteArray data;
        ImageFormat format;
        const char* error = kErrInvalidPicture;
    } cases[] = {
        {"bmp huge", patched(bmp, 18, QByteArray("\xFF\xFF\x00\x00\xFF\xFF\x00\x00", 8)),
         ImageFormat::Bmp, kErrPictureTooLarge},
        {"bmp offset past end", patched(bmp, 10, QByteArray("\xFF\xFF\x00\x00", 4)),
         ImageFormat::Bmp},
        {"bmp bad depth", patched(bmp, 28, QByteArray("\x07\x00", 2)), ImageFormat::Bmp},
        {"bmp header size", patched(bmp, 14, QByteArray("\x99\x00\x00\x00", 4)), ImageFormat::Bmp},
        {"pcx huge", patched(pcx, 8, QByteArray("\xFF\x7F\xFF\x7F", 4)), ImageFormat::Pcx,
         kErrPictureTooLarge},
        {"pcx short lines", patched(pcx, 66, QByteArray("\x01\x00", 2)), ImageFormat::Pcx},
        {"pcx wide lines", patched(pcx, 66, QByteArray("\xFF\xFF", 2)), ImageFormat::Pcx},
        {"pcx depth", patched(pcx, 3, QByteArray("\x03", 1)), ImageFormat::Pcx},
        {"pcx magic", patched(pcx, 0, QByteArray("\x0B", 1)), ImageFormat::Pcx},
        {"tga huge", patched(tga, 12, QByteArray("\xFF\xFF\xFF\xFF", 4)), ImageFormat::Tga,
         kErrPictureTooLarge},
        {"tga type", patched(tga, 2, QByteArray("\x05", 1)), ImageFormat::Tga},
        {"tga depth", patched(tga, 16, QByteArray("\x12", 1)), ImageFormat::Tga},
        {"tga rle huge", patched(tgaRle, 12, QByteArray("\x00\x10\x00\x10", 4)), ImageFormat::Tga},
        {"tga map length", patched(fixture("tga_mapped.tga"), 5, QByteArray("\xFF\xFF", 2)),
         ImageFormat::Tga},
        {"wmf record size", patched(wmf, 40, QByteArray("\xFF\xFF\x00\x00", 4)), ImageFormat::Wmf},
        {"wmf record size 0", patched(wmf, 40, QByteArray("\x00\x00\x00\x00", 4)),
         ImageFormat::Wmf},
        {"wmf units", patched(wmf, 14, QByteArray("\x00\x00", 2)), ImageFormat::Wmf},
        {"wmf header", patched(wmf, 24, QByteArray("\x07\x00", 2)), ImageFormat::Wmf},
        {"gif magic", patched(fixture("small.gif"), 0, QByteArray("XIF", 3)), ImageFormat::Gif},
        // A small frame on a huge logical screen, whose size is the picture's.
        {"gif screen huge", patched(fixture("small.gif"), 6, QByteArray("\x30\x75\x30\x75", 4)),
         ImageFormat::Gif, kErrPictureTooLarge},
        // A screen of no height, whose width the picture takes, around a tall frame.
        {"gif screen wide",
         patched(patched(fixture("small.gif"), 6, QByteArray("\xFF\xFF\x00\x00", 4)), 25 + 7,
                 QByteArray("\x88\x13", 2)),
         ImageFormat::Gif, kErrPictureTooLarge},
        {"ico png huge",
         patched(pngIcon(testPicture(4, 4)), 22 + 16,
                 QByteArray("\x00\x00\x75\x30\x00\x00\x75\x30", 8)),
         ImageFormat::Ico, kErrPictureTooLarge},
        {"ico png huge, no image listed",
         patched(patched(pngIcon(testPicture(4, 4)), 22 + 16,
                         QByteArray("\x00\x00\x75\x30\x00\x00\x75\x30", 8)),
                 4, QByteArray("\x00\x00", 2)),
         ImageFormat::Ico},
        {"jpeg as bmp", qtEncoded(testPicture(4, 4), "jpeg"), ImageFormat::Bmp},
        {"empty", QByteArray(), ImageFormat::Ico},
    };
    for (const auto& c : cases) {
        const LoadResult r = loadImageData(c.data, c.format);
        EXPECT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error, QString(c.error)) << c.name;
    }
}

namespace {

// A metafile without placeable header, built record by record.
class WmfBuilder {
public:
    WmfBuilder& record(std::uint16_t fn, const std::vector<std::int16_t>& words,
                       const QByteArray& tail = {}) {
        QByteArray params;
        for (std::int16_t w : words) params.append(reinterpret_cast<const char*>(&w), 2);
        params.append(tail);
        if (params.size() % 2) params.append('\0');
        const std::uint32_t size = 3 + params.size() / 2;
        records_.append(reinterpret_cast<const char*>(&size), 4);
        records_.append(reinterpret_cast<const char*>(&fn), 2);
        records_.append(params);
        return *this;
    }
    QByteArray build(std::uint16_t objects) {
        record(0, {});
        QByteArray out;
        const std::int16_t header[] = {1, 9, 0x300};
        out.append(reinterpret_cast<const char*>(header), 6);
        const std::uint32_t words = (18 + records_.size()) / 2;
        out.append(reinterpret_cast<const char*>(&words), 4);
        out.append(reinterpret_cast<const char*>(&objects), 2);
        out.append(QByteArray(6, '\0'));
        return out + records_;
    }

private:
    QByteArray records_;
};

std::int16_t lo(std::uint32_t v) {
    return static_cast<std::int16_t>(v & 0xFFFF);
}
std::int16_t hi(std::uint32_t v) {
    return static_cast<std::int16_t>(v >> 16);
}

}  // namespace

TEST(ImageIo, MetafileBitmapsTextAndPatternsWithoutPlaceableHeader) {
    QImage dib(2, 2, QImage::Format_RGB32);
    dib.setPixel(0, 0, qRgb(255, 0, 0));
    dib.setPixel(1, 0, qRgb(0, 255, 0));
    dib.setPixel(0, 1, qRgb(0, 0, 255));
    dib.setPixel(1, 1, qRgb(0, 0, 0));
    const QByteArray packed = encodeBmp(dib).mid(14);
    WmfBuilder b;
    b.record(0x020C, {100, 200})                             // extent 200 x 100
        .record(0x02FC, {0, lo(0x00FFFF), hi(0x00FFFF), 0})  // yellow brush
        .record(0x012D, {0})
        .record(0x061D, {lo(0xF00021), hi(0xF00021), 10, 10, 0, 0})  // PatBlt 10 x 10
        .record(0x0B41, {lo(0xCC0020), hi(0xCC0020), 2, 2, 0, 0, 40, 40, 50, 100}, packed)
        .record(0x0209, {lo(0x0000FF), hi(0x0000FF)})                                // red text
        .record(0x0102, {1})                                                         // transparent
        .record(0x0521, {2}, QByteArray("Hi") + QByteArray("\x10\x00\x50\x00", 4));  // y 16, x 80
    const QImage img = load(b.build(1), ImageFormat::Wmf);
    ASSERT_EQ(img.size(), QSize(200, 100));
    EXPECT_EQ(img.pixel(5, 5), qRgb(255, 255, 0));
    EXPECT_EQ(img.pixel(10, 10), qRgb(255, 255, 255));
    EXPECT_EQ(img.pixel(100, 50), qRgb(255, 0, 0));  // stretched 2 x 2 -> 40 x 40
    EXPECT_EQ(img.pixel(139, 50), qRgb(0, 255, 0));
    EXPECT_EQ(img.pixel(100, 89), qRgb(0, 0, 255));
    EXPECT_EQ(img.pixel(139, 89), qRgb(0, 0, 0));
    int red = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x)
            red += img.pixel(x, y) == qRgb(255, 0, 0) && (x < 100 || y < 50);
    EXPECT_GT(red, 5);  // the text
}

// Drawing is bounded: a short file that asks for more drawing than the player does for any
// picture (here text 2000 pixels high, thousands of characters long) is refused, while a
// bitmap record stating a size no reader takes is passed over.
TEST(ImageIo, MetafileDrawingIsBounded) {
    WmfBuilder text;
    text.record(0x020C, {100, 200})
        .record(0x02FB, {2000, 0, 0, 0, 400, 0, 0, 0, 0}, QByteArray("Arial\0", 6))
        .record(0x012D, {0})
        .record(0x0521, {4000}, QByteArray(4000, 'W') + QByteArray(4, '\0'));
    const LoadResult r = loadImageData(text.build(1), ImageFormat::Wmf);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.error, QString(kErrInvalidPicture));

    QByteArray huge = encodeBmp(QImage(1, 1, QImage::Format_RGB32)).mid(14);
    huge.replace(4, 8, QByteArray("\xFF\xFF\xFF\x7F\xFF\xFF\xFF\x7F", 8));
    WmfBuilder bitmap;
    bitmap.record(0x020C, {10, 10})
        .record(0x0B41, {lo(0xCC0020), hi(0xCC0020), 2, 2, 0, 0, 4, 4, 0, 0}, huge);
    const QImage img = load(bitmap.build(0), ImageFormat::Wmf);
    EXPECT_EQ(img.size(), QSize(10, 10));
    EXPECT_EQ(img.pixel(1, 1), qRgb(255, 255, 255));
}
