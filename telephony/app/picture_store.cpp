/*
 * Keeps the picture list in memory and in step with its file. Full pictures and small copies lie
 * in two parallel vectors, and icons are built from them on demand. The constructor fills in the
 * defaults without reading the file; LoadPictures does that, passing the bytes through Decode and
 * Fitted to Set. Append and Remove change both vectors, drop the icons, save, and then call
 * OnChanged, so a listener finds the new list in place.
 */
#include "telephony/app/picture_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QtEndian>
#include <algorithm>

#include "platform/paths/locations.h"
#include "telephony/app/glyphs.h"
#include "platform/fs/regular_file.h"
#include "telephony/app/grid_lines.h"
#include "telephony/devices/kalvex_ini.h"

namespace kalvex {
namespace {

constexpr quint32 kMaxPictures = 65536;
constexpr int kMaxSide = 1024;  // larger pictures in the file count as damage

// Brings a picture to the one format and size the list holds. The aspect ratio is given up: 64 ×
// 16 is squeezed to 32 × 32.
QImage Fitted(const QImage& image) {
    QImage out = image.convertToFormat(QImage::Format_ARGB32);
    if (out.size() != QSize(TPictureStore::kSize, TPictureStore::kSize))
        out = out.scaled(TPictureStore::kSize, TPictureStore::kSize, Qt::IgnoreAspectRatio,
                         Qt::SmoothTransformation);
    return out;
}

QImage FolderPicture() {
    const int s = TPictureStore::kSize;
    QImage img(s, s, QImage::Format_ARGB32);
    // A new QImage has undefined pixels, and the folder does not cover them all.
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(150, 110, 20), 1));
    p.setBrush(QColor(240, 200, 80));
    p.drawRect(QRectF(s * 0.08, s * 0.3, s * 0.84, s * 0.55));
    p.drawRect(QRectF(s * 0.08, s * 0.2, s * 0.35, s * 0.1));
    return img;
}

}  // namespace

TPictureStore::TPictureStore(std::filesystem::path file) : file_(std::move(file)) {
    Set(DefaultPictures());
}

std::filesystem::path TPictureStore::DefaultFile() {
    return KalvexDataFile("images.res");
}

std::vector<QImage> TPictureStore::DefaultPictures() {
    return {Glyph(QStringLiteral("OFFHOOK"), kSize).toImage().convertToFormat(QImage::Format_ARGB32),
            FolderPicture(),
            Glyph(QStringLiteral("CASETTE"), kSize).toImage().convertToFormat(QImage::Format_ARGB32)};
}

// Replaces the whole list and rebuilds what is derived from it. The pictures must already have the
// list's size, as they are not scaled here, and there must be at least one, because Picture and
// SmallPicture fall back to the first.
void TPictureStore::Set(std::vector<QImage> pictures) {
    pictures_ = std::move(pictures);
    small_.clear();
    icons_.clear();
    for (const QImage& p : pictures_)
        small_.push_back(
            p.scaled(kSmallSize, kSmallSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

void TPictureStore::LoadPictures() {
    damaged_ = false;
    const std::optional<std::string> bytes = ReadPlainFile(file_);
    // Pictures that are there but cannot be read now (a failing disk, no descriptor left)
    // are not replaced by the defaults shown in their place.
    kept_ = !bytes && IsUnreadablePlainFile(file_);
    // A missing or unreadable file is not reported and does not count as damaged.
    if (!bytes) {
        Set(DefaultPictures());
        return;
    }
    std::vector<QImage> read;
    const bool whole = Decode(QByteArray(bytes->data(), qsizetype(bytes->size())), read);
    // The pictures read whole before any damage are kept (at least the entry's and the
    // folder's): rows name pictures by their place, and the next change writes the list.
    const bool kept = read.size() >= 2;
    // If the fourth of five pictures is damaged, three are kept and the damage is reported. A file
    // that decodes whole but holds fewer than two pictures also ends in the defaults and counts as
    // damaged.
    if (kept) {
        for (QImage& p : read) p = Fitted(p);
        Set(std::move(read));
        if (whole) return;
    } else {
        Set(DefaultPictures());
    }
    damaged_ = true;
    if (OnError)
        OnError(kept ? QStringLiteral("images.res ist beschädigt, es werden die lesbaren Bilder "
                                      "verwendet")
                     : QStringLiteral("images.res ist beschädigt, es werden die Standardbilder "
                                      "verwendet"));
}

bool TPictureStore::SavePictures() {
    const QByteArray data = Encode(pictures_);
    // kept_ is tested first, so the write is not even tried over a file that could not be read. It
    // stays set until LoadPictures runs again. A failure leaves the list in memory as it is.
    const bool ok = !kept_ && WriteFileReplacing(file_, data.toStdString());
    if (ok)
        damaged_ = false;
    else if (OnError)
        OnError(QStringLiteral("images.res kann nicht geschrieben werden: ") +
                QString::fromStdString(file_.string()));
    return ok;
}

QImage TPictureStore::Picture(int Index) const {
    return Index >= 0 && Index < Count() ? pictures_[size_t(Index)] : pictures_.front();
}

QImage TPictureStore::SmallPicture(int Index) const {
    return Index >= 0 && Index < Count() ? small_[size_t(Index)] : small_.front();
}

QIcon TPictureStore::Icon(int Index) const {
    if (Index < 0 || Index >= Count()) Index = 0;
    // The sizes differ after icons_ was cleared; the null icons put in here are then filled one by
    // one as they are asked for.
    if (icons_.size() != pictures_.size()) icons_.assign(pictures_.size(), QIcon());
    QIcon& icon = icons_[size_t(Index)];
    if (icon.isNull()) {
        icon = QIcon(QPixmap::fromImage(Picture(Index)));
        icon.addPixmap(QPixmap::fromImage(SmallPicture(Index)));
    }
    return icon;
}

int TPictureStore::IndexOfBild(const QString& Bild) const {
    bool ok = false;
    const int i = Bild.toInt(&ok);
    return ok && i >= 0 && i < Count() ? i : 0;
}

int TPictureStore::Append(const QImage& Picture) {
    if (Picture.isNull()) return -1;
    pictures_.push_back(Fitted(Picture));
    small_.push_back(pictures_.back().scaled(kSmallSize, kSmallSize, Qt::IgnoreAspectRatio,
                                             Qt::SmoothTransformation));
    icons_.clear();
    // The result is not used: if saving fails, OnError tells of it, and the picture stays in the
    // list for this run with a valid index.
    SavePictures();
    if (OnChanged) OnChanged();
    return Count() - 1;
}

bool TPictureStore::Remove(int Index) {
    if (Index < kFirstRemovable || Index >= Count()) return false;
    // Later pictures move down by one: after picture 3 is removed, a stored "4" names what was
    // picture 5. The icons are dropped for the same reason, as they go by place.
    pictures_.erase(pictures_.begin() + Index);
    small_.erase(small_.begin() + Index);
    icons_.clear();
    SavePictures();
    if (OnChanged) OnChanged();
    return true;
}

int TPictureStore::AppendFile(const QString& File, QString* Error) {
    // Only a plain file is read: a pipe would hold the window until something writes to it.
    QImage image;
    const int fd = platform::fs::openRegularFile(QFile::encodeName(File).constData());
    QFile file(File);
    // From here the QFile owns the descriptor and closes it; only when this open fails must it be
    // closed by hand.
    if (fd >= 0 && file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        QImageReader reader(&file);
        // An image that needs more memory fails to read and ends in the error below; 5000 × 5000
        // pixels at four bytes each come to about 95 MB.
        reader.setAllocationLimit(64);  // MB
        image = reader.read();
    } else if (fd >= 0) {
        ::close(fd);
    }
    if (image.isNull()) {
        if (Error) *Error = QStringLiteral("Das Bild kann nicht geladen werden: ") + File;
        return -1;
    }
    // ScaleBitmap already delivers the list's size, so Append does not smooth the result.
    if (QFileInfo(File).suffix().compare(u"bmp", Qt::CaseInsensitive) == 0)
        return Append(ScaleBitmap(image, kSize, kSize));
    return Append(image);
}

// Takes one source pixel per target pixel without blending. From 48 rows to 32, row 1 is 1.5 and
// takes source row 2. From 16 rows to 32, row 31 gives 16, which the clamp turns into 15, the last
// row.
QImage TPictureStore::ScaleBitmap(const QImage& Source, int Width, int Height) {
    QImage out(Width, Height, QImage::Format_ARGB32);
    if (Source.isNull() || Width <= 0 || Height <= 0) return out;
    const QImage src = Source.convertToFormat(QImage::Format_ARGB32);
    const qint64 sw = src.width(), sh = src.height();
    for (int y = 0; y < Height; ++y) {
        // round(y × sh / th), halves up, then the last row at most
        const int sy = int(std::min<qint64>((2 * y * sh + Height) / (2 * Height), sh - 1));
        const auto* in = reinterpret_cast<const QRgb*>(src.constScanLine(sy));
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < Width; ++x)
            line[x] = in[std::min<qint64>((2 * x * sw + Width) / (2 * Width), sw - 1)];
    }
    return out;
}

QByteArray TPictureStore::Encode(const std::vector<QImage>& Pictures) {
    QByteArray out;
    auto put = [&out](quint32 v) {
        char b[4];
        // The byte order is fixed here, so the file reads the same on any machine.
        qToLittleEndian(v, b);
        out.append(b, 4);
    };
    put(quint32(Pictures.size()));
    for (const QImage& p : Pictures) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        p.save(&buffer, "PNG");
        put(quint32(png.size()));
        out += png;
    }
    return out;
}

bool TPictureStore::Decode(const QByteArray& Data, std::vector<QImage>& Pictures) {
    Pictures.clear();
    qsizetype at = 0;
    auto get = [&](quint32& v) {
        if (Data.size() - at < 4) return false;
        v = qFromLittleEndian<quint32>(Data.constData() + at);
        at += 4;
        return true;
    };
    quint32 count = 0;
    if (!get(count) || count > kMaxPictures) return false;
    for (quint32 i = 0; i < count; ++i) {
        quint32 length = 0;
        // The length is checked against the bytes left before it is used, so at cannot pass the
        // end of the data.
        if (!get(length) || length > quint64(Data.size() - at)) return false;
        QByteArray png = Data.mid(at, qsizetype(length));
        at += qsizetype(length);
        QBuffer buffer(&png);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "PNG");
        // The size comes from the PNG header, so an oversized picture is refused before its pixels
        // are decoded.
        const QSize size = reader.size();
        if (!size.isValid() || size.width() > kMaxSide || size.height() > kMaxSide) return false;
        QImage image = reader.read();
        if (image.isNull()) return false;
        Pictures.push_back(std::move(image));
    }
    // Bytes after the last picture count as damage too, although Pictures then holds the full
    // list, which LoadPictures keeps if it has at least two.
    return at == Data.size();
}

}  // namespace kalvex
