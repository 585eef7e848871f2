// Any bytes as a picture file the image program opens: the file is read in the format its
// contents show (whatever its name), and then given to a picture box the two ways the
// program does (as the box's Picture with AutoSize, and drawn by LoadImageFile).  The same
// bytes are also read as each format in turn, which reaches the Qt readers (GIF, ICO,
// JPEG) behind the structure checks.  Every result is an error with no picture, or a
// picture of an accepted size that fills the box exactly.

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include "imageapp/document/file_format.h"
#include "platform/imageio/fuzz/fuzz_support.h"

using namespace platform::imageio;
using namespace platform::imageio::fuzz;
using platform::picturebox::kTwipsPerPixel;

namespace {

// The one directory the target writes in, made at its first input and removed at exit.
const QTemporaryDir& scratch() {
    static const QTemporaryDir dir(QDir::tempPath() + "/load_fuzz-XXXXXX");
    if (!dir.isValid()) std::abort();
    return dir;
}

void checkBox(const QImage& picture) {
    platform::picturebox::PictureBox autoSized;
    autoSized.setAutoSize(true);
    autoSized.setPicture(picture);
    check(autoSized.innerWidth() == picture.width() && autoSized.innerHeight() == picture.height());

    platform::picturebox::PictureBox drawn;
    lumora::FileFormat::LoadImageFile(drawn, picture);
    check(drawn.Width() == (picture.width() + 4) * kTwipsPerPixel);
    check(drawn.Height() == (picture.height() + 4) * kTwipsPerPixel);
    // The picture lands at the top-left corner of the box's image.
    const QImage& img = drawn.image();
    const QImage opaque = picture.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < std::min(img.height(), picture.height()); ++y)
        for (int x = 0; x < std::min(img.width(), picture.width()); ++x)
            if (qAlpha(picture.pixel(x, y)) == 255)
                check(((img.pixel(x, y) ^ opaque.pixel(x, y)) & 0xFFFFFF) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes = bytesOf(data, size);
    const QString path = scratch().filePath("picture.tga");
    {
        QFile f(path);
        check(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        check(f.write(bytes) == bytes.size());
    }
    check(lumora::FileFormat::LoaderFor(path).has_value());
    const LoadResult opened = lumora::FileFormat::NViewLibLoad(path);
    const LoadResult direct = loadImageData(bytes, formatOf(bytes));
    check(opened.error == direct.error && opened.image == direct.image);
    checkResult(opened, kMaxSide, kMaxSide);
    if (opened.ok() &&
        static_cast<long long>(opened.image.width()) * opened.image.height() <= kRoundTripPixels)
        checkBox(opened.image);

    for (ImageFormat f : {ImageFormat::Bmp, ImageFormat::Gif, ImageFormat::Ico, ImageFormat::Jpeg,
                          ImageFormat::Pcx, ImageFormat::Tga, ImageFormat::Wmf}) {
        if (f == formatOf(bytes)) continue;
        checkedLoad(bytes, f, kMaxSide, kMaxSide);
    }
    return 0;
}
