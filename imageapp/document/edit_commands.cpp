// The Edit menu's commands of a document window that change or export the whole picture:
// undo and redo, copy, the flips, gray, rotate by 90 degrees, the crystal shaper and fill
// with an image.

#include <QtWidgets/QMdiSubWindow>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "imageapp/document/bitmap_reserve.h"
#include "imageapp/document/document_host.h"
#include "imageapp/document/document_window.h"
#include "imageapp/document/drawing_tools.h"
#include "imageapp/document/file_format.h"
#include "imageapp/document/prompts.h"
#include "platform/clipboard/clipboard.h"
#include "platform/picturebox/vb_numbers.h"

namespace lumora {

using platform::picturebox::Dc;
using platform::picturebox::fromPixel;
using platform::picturebox::kScalePixels;
using platform::picturebox::kScaleTwips;
using platform::picturebox::roundHalfEven;
using platform::picturebox::SRCCOPY;
using platform::picturebox::toPixel;

namespace {

QRgb* row(QImage& image, int y) {
    return reinterpret_cast<QRgb*>(image.scanLine(y));
}

}  // namespace

void frmDocument::showWholePicture(const QImage& picture) {
    if (picture.isNull()) return;
    // The box takes the picture's size (a rotated or undone picture may have another), and
    // the grips follow it.
    const bool autoSize = DrawIMG.AutoSize();
    DrawIMG.setAutoSize(true);
    DrawIMG.setPicture(picture);
    DrawIMG.setAutoSize(autoSize);
    PlaceGrips();
    DrawIMG.Refresh();
}

// --- Undo and redo: one level, which way the next click goes is the item's caption

void frmDocument::mnuEditUndo_Click() {
    const QString caption = mnuEditUndo->text();
    if (caption == QLatin1String("Undo")) {
        if (imgUnDo.isNull()) return;
        imgReDo = DrawIMG.Image();
        showWholePicture(imgUnDo);
        mnuEditUndo->setText(QStringLiteral("Redo"));
    } else if (caption == QLatin1String("Redo")) {
        if (imgReDo.isNull()) return;
        imgUnDo = DrawIMG.Image();
        showWholePicture(imgReDo);
        mnuEditUndo->setText(QStringLiteral("Undo"));
    }
    ReserveForNextCommand();
}

// --- Copy: the picture as drawn, in the bitmap format

void frmDocument::mnuCopy_Click() {
    const QImage& image = DrawIMG.image();
    const std::size_t count =
        static_cast<std::size_t>(image.width()) * static_cast<std::size_t>(image.height());
    // The picture handed over and the clipboard's own copy of it live at once.  Without
    // memory for them the copy says so, instead of ending the program.
    void* room = std::malloc(2 * count * sizeof(std::uint32_t) + 1);
    if (!room) {
        MsgBox(QStringLiteral("Out of memory"));
        return;
    }
    std::free(room);
    bool put = false;
    try {
        platform::clipboard::Bitmap b{image.width(), image.height(), {}};
        b.pixels.reserve(count);
        for (int y = 0; y < image.height(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x) b.pixels.push_back(line[x] & 0xFFFFFFu);
        }
        put = platform::clipboard::setBitmap(b);
    } catch (const std::bad_alloc&) {
        MsgBox(QStringLiteral("Out of memory"));
        return;
    }
    if (!put) MsgBox(QStringLiteral("Can't open clipboard"));
}

// --- Flips: the whole picture mirrored left to right or top to bottom, as a stretch copy
// onto itself with one extent negative mirrors it.  The undo snapshot keeps the picture as
// it was (and marks the document changed, so that a flip is not lost on close); the mirror
// image goes into memory from the reserve (the undo picture the snapshot replaced).

void frmDocument::mnuEditFlipHorizontal_Click() {
    flip(true);
}

void frmDocument::mnuEditFlipVertical_Click() {
    flip(false);
}

void frmDocument::flip(bool leftToRight) {
    mdlMain::SaveUndo();
    DrawIMG.setScaleMode(kScalePixels);
    const QImage& picture = DrawIMG.image();
    QImage mirrored = BitmapReserve::take(picture.size());
    if (mirrored.isNull()) {
        if (!picture.isNull()) MsgBox(QStringLiteral("Out of memory"));
        return;
    }
    const int w = picture.width(), h = picture.height();
    for (int y = 0; y < h; ++y) {
        const auto* from = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
        QRgb* to = row(mirrored, leftToRight ? y : h - 1 - y);
        if (leftToRight)
            std::reverse_copy(from, from + w, to);
        else
            std::copy(from, from + w, to);
    }
    WriteResult(DrawIMG, mirrored);
    DrawIMG.Refresh();
    ReserveForNextCommand();
}

// --- Gray and rotate: column by column on a copy, with the progress window's Cancel

void frmDocument::mnuEditConvertGrayscale_Click() {
    if (!host_) return;
    FrameOptions options;
    options.caption = QStringLiteral("Grayscaling...");
    options.takeUndo = true;
    const FrameEffect gray = [](QImage& work, const UnitDone& done) {
        const int w = work.width(), h = work.height();
        for (int x = 0; x < w; ++x) {
            for (int y = 0; y < h; ++y) {
                QRgb& p = row(work, y)[x];
                const int g = DrawTools::GrayLevel(static_cast<std::int32_t>(fromPixel(p)));
                p = qRgb(g, g, g);
            }
            if (!reportUnit(done, 100.0f / static_cast<float>(w) * static_cast<float>(x)))
                return false;
        }
        return true;
    };
    host_->RunFramed(options, gray, {});
}

void frmDocument::mnuEditRotate90_Click() {
    if (!host_) return;
    FrameOptions options;
    options.caption = QStringLiteral("Rotating...");
    options.takeUndo = true;
    // Clockwise by a quarter turn: the pixel at column x, row y of a w x h picture goes to
    // column h - 1 - y, row x of the h x w result.
    host_->RunFramed(
        options,
        [](QImage& work, const UnitDone& done) {
            const int w = work.width(), h = work.height();
            QImage turned(h, w, QImage::Format_RGB32);
            if (turned.isNull() && w > 0 && h > 0) {
                MsgBox(QStringLiteral("Out of memory"));
                return false;
            }
            for (int x = 0; x < w; ++x) {
                for (int y = 0; y < h; ++y) row(turned, x)[h - 1 - y] = row(work, y)[x];
                if (!reportUnit(done, static_cast<float>(x * 100 / w))) return false;
            }
            work = turned;
            return true;
        },
        [](frmDocument& doc, const QImage& turned) { doc.showWholePicture(turned); });
}

// --- Crystal shaper: each row squeezed, mirrored, into a span that widens and narrows

void frmDocument::mnuEffectsCrystalShaper_Click() {
    mdlMain::SaveUndo();
    if (!OwnPicture(DrawIMG)) return;
    DrawIMG.setScaleMode(kScalePixels);
    auto width = [this] { return static_cast<float>(DrawIMG.ScaleWidth()); };
    float a = width() / 2;
    bool back = false;
    // Rows 0 to W are squeezed; those beyond the bottom draw nothing, so a wide picture of
    // few rows (a long line) stops at its last row instead of walking W empty rows, each
    // as long as the picture is wide.
    const int rows = std::min(static_cast<int>(width()), DrawIMG.image().height() - 1);
    for (int r = 0; r <= rows; ++r) {
        a = back ? a - 1 : a + 1;
        const float W = width();
        platform::picturebox::StretchBlt(DrawIMG.hDC(), static_cast<int>(roundHalfEven(a)), r,
                                         static_cast<int>(roundHalfEven(W - 2 * a)), 1,
                                         &DrawIMG.hDC(), 0, r, static_cast<int>(W), 1, SRCCOPY);
        // The span turns back at the picture's width; for an odd width the half-pixel steps
        // never meet it exactly, so the turn comes at the last step that stays inside.
        if (a + 1 > W) back = true;
        if (a <= W / 2) back = false;
    }
    DrawIMG.Refresh();
}

// --- Fill with image: a picture from a file tiled over the picture

void frmDocument::mnuEditFillImage_Click() {
    FileDialogRequest request;
    request.filter = QString::fromLatin1(FileFormat::kOpenFilter);
    const QString name = prompts().openFile(request);
    if (name.isEmpty()) return;
    const std::optional<FileFormat::Loader> loader = FileFormat::LoaderFor(name);
    if (loader) {
        const platform::imageio::LoadResult loaded = FileFormat::NViewLibLoad(name);
        if (!loaded.ok()) {
            MsgBox(loaded.error);
            return;
        }
        if (*loader == FileFormat::Loader::Picture) {
            picTemp.setAutoSize(true);
            picTemp.setPicture(loaded.image);
            picTemp.setAutoSize(false);
        } else {
            FileFormat::LoadImageFile(picTemp, loaded.image);
        }
    }
    const int tw = picTemp.innerWidth(), th = picTemp.innerHeight();
    if (tw <= 0 || th <= 0) {
        MsgBox(QStringLiteral("Division by zero"));
        return;
    }
    mdlMain::SaveUndo();
    if (!OwnPicture(DrawIMG)) return;
    DrawIMG.setScaleMode(kScalePixels);
    const int nx = static_cast<int>(std::lround(DrawIMG.ScaleWidth())) / tw;
    const int ny = static_cast<int>(std::lround(DrawIMG.ScaleHeight())) / th;
    for (int i = 0; i <= nx; ++i)
        for (int j = 0; j <= ny; ++j)
            platform::picturebox::BitBlt(DrawIMG.hDC(), tw * i, th * j, tw, th, &picTemp.hDC(), 0,
                                         0, SRCCOPY);
    DrawIMG.Refresh();
    DrawIMG.setScaleMode(kScaleTwips);
}

}  // namespace lumora
