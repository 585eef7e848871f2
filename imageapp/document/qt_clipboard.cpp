/*
 * Moves text and pictures between the program's process-wide clipboard and the desktop's. Text is
 * converted between local 8-bit strings and QString, pictures between packed 0x00RRGGBB arrays and
 * QImage. Calls through the process-wide clipboard get here once install has registered the
 * provider.
 */
#include "imageapp/document/qt_clipboard.h"

#include <QtCore/QMimeData>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>

namespace lumora {

bool QtClipboard::setText(std::string_view text) {
    QClipboard* c = QGuiApplication::clipboard();
    if (!c) return false;
    // This replaces the whole clipboard, a picture included; to offer both, set the text first and
    // then the bitmap.
    c->setText(QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size())));
    return true;
}

std::optional<std::string> QtClipboard::text() {
    QClipboard* c = QGuiApplication::clipboard();
    const QMimeData* data = c ? c->mimeData() : nullptr;
    if (!data || !data->hasText()) return std::nullopt;
    return data->text().toLocal8Bit().toStdString();
}

bool QtClipboard::setBitmap(const platform::clipboard::Bitmap& bitmap) {
    QClipboard* c = QGuiApplication::clipboard();
    if (!c) return false;
    QImage image(bitmap.width, bitmap.height, QImage::Format_RGB32);
    // A size of zero also gives a null image but is let through; a null image of positive size is
    // refused before its rows are written.
    if (image.isNull() && bitmap.width > 0 && bitmap.height > 0) return false;
    for (int y = 0; y < bitmap.height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        // The top byte is forced to opaque, so 0x00FF8000 is stored as 0xFFFF8000.
        for (int x = 0; x < bitmap.width; ++x)
            row[x] = 0xFF000000u | bitmap.pixels[static_cast<std::size_t>(y) * bitmap.width + x];
    }
    // The text, if any, stays beside the picture.
    auto* data = new QMimeData;
    // Copied now, because setMimeData discards the old data; the clipboard then owns the new
    // object.
    if (const QMimeData* old = c->mimeData(); old && old->hasText()) data->setText(old->text());
    data->setImageData(image);
    c->setMimeData(data);
    return true;
}

std::optional<platform::clipboard::Bitmap> QtClipboard::bitmap() {
    QClipboard* c = QGuiApplication::clipboard();
    if (!c) return std::nullopt;
    const QImage image = c->image().convertToFormat(QImage::Format_RGB32);
    if (image.isNull()) return std::nullopt;
    platform::clipboard::Bitmap b{image.width(), image.height(), {}};
    b.pixels.reserve(static_cast<std::size_t>(b.width) * b.height);
    for (int y = 0; y < b.height; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < b.width; ++x) b.pixels.push_back(row[x] & 0xFFFFFFu);
    }
    return b;
}

void QtClipboard::install() {
    // Static, so the registered pointer outlives this call.
    static QtClipboard clipboard;
    platform::clipboard::setProvider(&clipboard);
}

}  // namespace lumora
