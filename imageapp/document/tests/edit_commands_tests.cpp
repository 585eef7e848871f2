#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "imageapp/document/bitmap_reserve.h"
#include "imageapp/document/qt_clipboard.h"
#include "imageapp/document/tests/document_fixture.h"
#include "imageapp/effects/color_dialogs.h"
#include "imageapp/effects/effect_dialog.h"
#include "imageapp/effects/progress.h"
#include "platform/clipboard/clipboard.h"
#include "platform/imageio/image_io.h"
#include "platform/imageio/tests/memory_limit.h"
#include "platform/picturebox/gdi.h"

using namespace lumora;
using lumora::testing::DocumentFixture;
using platform::imageio::testing::AddressSpaceLimit;
using platform::imageio::testing::LowMemoryChildren;
namespace pb = platform::picturebox;

namespace {

class EditTest : public DocumentFixture {
protected:
    void TearDown() override {
        DocumentFixture::TearDown();
        ProcessCancelled = false;
    }
    static QImage pictureOf(frmDocument* d) { return d->DrawIMG.image().copy(); }
    // The picture as plain 0x00RRGGBB rows, to compare pixels exactly.
    static QImage image(std::initializer_list<std::initializer_list<QRgb>> rows) {
        const int h = static_cast<int>(rows.size()), w = static_cast<int>(rows.begin()->size());
        QImage img(w, h, QImage::Format_RGB32);
        int y = 0;
        for (const auto& r : rows) {
            int x = 0;
            for (QRgb p : r) img.setPixel(x++, y, 0xFF000000u | p);
            ++y;
        }
        return img;
    }
    frmDocument* openImage(const QImage& img) {
        frmDocument* d = openPicture(img.width(), img.height());
        d->DrawIMG.image() = img;
        d->Changed = false;
        return d;
    }
};

}  // namespace

TEST_F(EditTest, UndoAndRedoSwapByTheCaption) {
    frmDocument* d = openPattern(12, 9);
    const QImage first = pictureOf(d);
    mdlMain::SaveUndo();
    d->DrawIMG.PSet(3, 3, 0x0000FF);
    const QImage second = pictureOf(d);
    d->Changed = false;
    d->mnuEditUndo_Click();
    EXPECT_EQ(pictureOf(d), first);
    EXPECT_EQ(d->mnuEditUndo->text(), "Redo");
    d->mnuEditUndo_Click();
    EXPECT_EQ(pictureOf(d), second);
    EXPECT_EQ(d->mnuEditUndo->text(), "Undo");
    d->mnuEditUndo_Click();  // a third click undoes again
    EXPECT_EQ(pictureOf(d), first);
    EXPECT_FALSE(d->Changed);
    d->mnuEditUndo->setText("Something else");
    d->mnuEditUndo_Click();
    EXPECT_EQ(pictureOf(d), first);
}

TEST_F(EditTest, FlipsTakeTheSnapshotAndTwiceRestore) {
    const QImage img = image({{1, 2, 3}, {4, 5, 6}});
    frmDocument* d = openImage(img);
    d->mnuEditFlipHorizontal_Click();
    EXPECT_EQ(pictureOf(d), image({{3, 2, 1}, {6, 5, 4}}));
    EXPECT_TRUE(d->Changed);
    EXPECT_EQ(d->imgUnDo, img);
    d->mnuEditFlipHorizontal_Click();
    EXPECT_EQ(pictureOf(d), img);
    d->Changed = false;
    d->mnuEditFlipVertical_Click();
    EXPECT_EQ(pictureOf(d), image({{4, 5, 6}, {1, 2, 3}}));
    EXPECT_TRUE(d->Changed);
    d->mnuEditUndo_Click();  // the flip is undoable
    EXPECT_EQ(pictureOf(d), img);
}

// Pages of memory this thread has touched for the first time so far.
long freshPages() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

// A flip or a brightness on a large picture, the first after it opened as well as later ones,
// works in memory the program holds already: touching new memory costs more than the
// command itself (a second for 16.8 megapixels on some machines).  The first finds a bitmap
// made while the picture was shown, the later ones the undo picture they replace.
TEST_F(EditTest, CommandsOnALargePictureTouchNoNewMemory) {
    constexpr int w = 2048, h = 2048;
    constexpr long picturePages = long(w) * h * 4 / 4096;
    // Each command gives the pages it touched for the first time.
    auto counted = [](const std::function<void()>& command) {
        const long start = freshPages();
        command();
        return freshPages() - start;
    };
    const struct {
        const char* name;
        std::function<long(frmDocument*)> run;
    } commands[] = {
        {"flip left to right",
         [&](frmDocument* d) { return counted([d] { d->mnuEditFlipHorizontal_Click(); }); }},
        {"flip top to bottom",
         [&](frmDocument* d) { return counted([d] { d->mnuEditFlipVertical_Click(); }); }},
        {"brightness",
         [&](frmDocument* d) {
             d->mnuEditBrithnest_Click();
             auto* dialog = effects::LoadedForm<effects::frmBrithnest>();
             if (!dialog) return picturePages;
             dialog->HScroll1->setValue(40);
             return counted([dialog] { dialog->Command1_Click(); });
         }},
    };
    const QString file = dir.filePath("large.bmp");
    ASSERT_EQ(platform::imageio::saveBmp(pattern(w, h), file), QString());
    start();
    for (const auto& c : commands) {
        main->OpenFile(file);
        frmDocument* d = doc();
        ASSERT_EQ(d->DrawIMG.image().size(), QSize(w, h));
        // The user looks at the picture a moment before each command: meanwhile the bitmap
        // for the first result is made.
        QElapsedTimer waited;
        auto lookAtThePicture = [&] {
            waited.start();
            while (BitmapReserve::busy() && waited.elapsed() < 30000) QThread::msleep(2);
            ASSERT_FALSE(BitmapReserve::busy()) << c.name;
        };
        for (const char* run : {"first", "second", "third"}) {
            lookAtThePicture();
            const QImage before = pictureOf(d);
            EXPECT_LT(c.run(d), picturePages / 4) << c.name << ", " << run << " run";
            EXPECT_NE(pictureOf(d), before) << c.name;
            EXPECT_EQ(d->imgUnDo, before) << c.name;
            flush();
        }
    }
}

TEST_F(EditTest, GrayLevels) {
    const QImage img = image({{0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0x808080}});
    frmDocument* d = openImage(img);
    d->mnuEditConvertGrayscale_Click();
    EXPECT_EQ(pictureOf(d), image({{0xFEFEFE, 0x4C4C4C, 0x969696, 0x1C1C1C, 0x7F7F7F}}));
    EXPECT_EQ(d->imgUnDo, img);
    EXPECT_TRUE(d->Changed);
    EXPECT_EQ(frmProccessing::loaded(), nullptr);
    EXPECT_TRUE(effects::MainWindowEnabled());
}

TEST_F(EditTest, CancelledGrayAndRotateLeaveThePictureWithTheUndo) {
    frmDocument* d = openPattern(30, 20);
    const QImage before = pictureOf(d);
    const double gripLeft = d->Picture1.Left;
    for (auto command :
         {&frmDocument::mnuEditConvertGrayscale_Click, &frmDocument::mnuEditRotate90_Click}) {
        d->Changed = false;
        QTimer::singleShot(0, [] {
            if (frmProccessing* p = frmProccessing::loaded()) p->Command1->click();
        });
        (d->*command)();
        EXPECT_EQ(pictureOf(d), before);
        EXPECT_EQ(d->DrawIMG.innerWidth(), 30);
        EXPECT_EQ(d->Picture1.Left, gripLeft);
        EXPECT_EQ(d->imgUnDo, before);
        EXPECT_TRUE(d->Changed);
        EXPECT_EQ(frmProccessing::loaded(), nullptr);
        EXPECT_TRUE(effects::MainWindowEnabled());
    }
}

// Gray and rotate with no memory for their working copy or their result (a limit on the
// address space, a machine out of memory) say so and leave the picture as it was.
TEST_F(EditTest, GrayAndRotateWithoutMemoryForTheirPicturesSaySo) {
    constexpr QRgb kColor = qRgb(10, 20, 30);
    // 0 when the picture stayed and the user was told.
    const auto runUnderTheLimit = [this](void (frmDocument::*command)(), bool reserveAtHand) {
        frmDocument* d = openPicture(3000, 3000, kColor);
        while (BitmapReserve::busy()) QThread::msleep(10);
        if (!reserveAtHand) BitmapReserve::clear();
        {
            const AddressSpaceLimit limit(rlim_t{16} << 20);
            (d->*command)();
        }
        const QImage& p = d->DrawIMG.image();
        const bool whole = p.size() == QSize(3000, 3000) && p.pixel(0, 0) == kColor &&
                           p.pixel(2999, 0) == kColor;
        std::fprintf(stderr, "whole %d, messages: %s\n", whole, qPrintable(messages.join(" | ")));
        return whole && messages == QStringList{"Out of memory"} && effects::MainWindowEnabled()
                   ? 0
                   : 1;
    };
    const LowMemoryChildren children;
    // No copy of the picture to work on.
    EXPECT_EXIT(std::_Exit(runUnderTheLimit(&frmDocument::mnuEditConvertGrayscale_Click, false)),
                ::testing::ExitedWithCode(0), "");
    // A copy at hand, but no room for the turned picture.
    EXPECT_EXIT(std::_Exit(runUnderTheLimit(&frmDocument::mnuEditRotate90_Click, true)),
                ::testing::ExitedWithCode(0), "");
}

TEST_F(EditTest, RotateTurnsClockwise) {
    const QImage img = image({{1, 2, 3}, {4, 5, 6}});
    frmDocument* d = openImage(img);
    d->mnuEditRotate90_Click();
    EXPECT_EQ(pictureOf(d), image({{4, 1}, {5, 2}, {6, 3}}));
    // The box and its grips take the turned size.
    EXPECT_EQ(d->DrawIMG.innerWidth(), 2);
    EXPECT_EQ(d->DrawIMG.innerHeight(), 3);
    EXPECT_EQ(d->Picture1.Left, d->DrawIMG.Left() + d->DrawIMG.Width() + 150);
    EXPECT_EQ(d->Picture3.Top, d->DrawIMG.Top() + d->DrawIMG.Height() + 150);
    EXPECT_EQ(d->imgUnDo, img);
    d->mnuEditUndo_Click();  // undo brings the old size back
    EXPECT_EQ(pictureOf(d), img);
    EXPECT_EQ(d->DrawIMG.innerWidth(), 3);
    // A square turned four times is itself again.
    frmDocument* sq = openPattern(7, 7);
    const QImage square = pictureOf(sq);
    sq->mnuEditRotate90_Click();
    EXPECT_NE(pictureOf(sq), square);
    for (int i = 0; i < 3; ++i) sq->mnuEditRotate90_Click();
    EXPECT_EQ(pictureOf(sq), square);
}

TEST_F(EditTest, CrystalShaperStaysInsideThePicture) {
    // Even width: row 0 squeezed to 2 pixels around the centre, mirrored; rows after W keep.
    QImage even(8, 12, QImage::Format_RGB32);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 8; ++x) even.setPixel(x, y, qRgb(x * 30, y * 20, 7));
    frmDocument* d = openImage(even);
    d->mnuEffectsCrystalShaper_Click();
    QImage out = pictureOf(d);
    // Row 0: a = 5, span from x = 5 back to x = 3 (width -2): pixels 3 and 4, mirrored.
    EXPECT_EQ(out.pixel(3, 0), even.pixel(6, 0));
    EXPECT_EQ(out.pixel(4, 0), even.pixel(2, 0));
    EXPECT_EQ(out.pixel(2, 0), even.pixel(2, 0));
    EXPECT_EQ(out.pixel(5, 0), even.pixel(5, 0));
    // Row 3 has a = 8 = W: the whole row mirrored; the turn brings row 4 back to 6 pixels.
    for (int x = 0; x < 8; ++x) EXPECT_EQ(out.pixel(x, 3), even.pixel(7 - x, 3)) << x;
    EXPECT_EQ(out.pixel(0, 4), even.pixel(0, 4));
    for (int y = 9; y < 12; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(out.pixel(x, y), even.pixel(x, y));
    EXPECT_TRUE(d->Changed);
    EXPECT_EQ(d->imgUnDo, even);

    // Odd width: the half-pixel steps never meet the width exactly, yet the span turns back
    // at its widest (row 2) and narrows again, so row 5 (a back at W / 2) keeps its pixels
    // instead of being spread past the picture's edges.
    QImage odd(7, 10, QImage::Format_RGB32);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 7; ++x) odd.setPixel(x, y, qRgb(x * 30, y * 20, 9));
    frmDocument* o = openImage(odd);
    o->mnuEffectsCrystalShaper_Click();
    out = pictureOf(o);
    auto changed = [&](int y) {
        int n = 0;
        for (int x = 0; x < 7; ++x) n += out.pixel(x, y) != odd.pixel(x, y);
        return n;
    };
    EXPECT_GE(changed(2), 5);
    EXPECT_LE(changed(4), 2);
    EXPECT_EQ(changed(5), 0);
    EXPECT_EQ(changed(8), 0);  // rows 0 to W only
}

// A long line (a picture widened by its grips far past what files hold): only its one row
// is squeezed, and the command ends at once instead of walking W empty rows each as long
// as the line.
TEST_F(EditTest, CrystalShaperOnALongLine) {
    const int W = 200000;
    QImage line(W, 1, QImage::Format_RGB32);
    for (int x = 0; x < W; ++x) line.setPixel(x, 0, qRgb(x % 251, x / 251 % 256, 3));
    frmDocument* d = openPicture(4, 1);
    d->DrawIMG.setAutoSize(true);
    d->DrawIMG.setPicture(line);
    d->DrawIMG.setScaleMode(pb::kScalePixels);
    ASSERT_EQ(d->DrawIMG.ScaleWidth(), W);
    d->mnuEffectsCrystalShaper_Click();
    // Row 0: a = W / 2 + 1, the row laid mirrored into the two pixels from W - a to a.
    QImage expected = line.copy();
    pb::Dc dc(&expected);
    pb::StretchBlt(dc, W / 2 + 1, 0, -2, 1, &dc, 0, 0, W, 1, pb::SRCCOPY);
    EXPECT_EQ(pictureOf(d), expected);
    EXPECT_NE(expected, line);
    EXPECT_EQ(d->imgUnDo, line);
}

TEST_F(EditTest, FillWithImageTilesFromTheCorner) {
    QImage tile(10, 10, QImage::Format_RGB32);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) tile.setPixel(x, y, qRgb(x * 20, y * 20, 5));
    const QString tilePath = dir.filePath("tile.bmp");
    ASSERT_EQ(platform::imageio::saveBmp(tile, tilePath), QString());
    frmDocument* d = openPicture(25, 25);
    const QImage before = pictureOf(d);
    openAnswers = {tilePath};
    d->mnuEditFillImage_Click();
    const QImage out = pictureOf(d);
    for (int y = 0; y < 25; ++y)
        for (int x = 0; x < 25; ++x)
            ASSERT_EQ(out.pixel(x, y), tile.pixel(x % 10, y % 10)) << x << "," << y;
    EXPECT_TRUE(d->Changed);
    EXPECT_EQ(d->imgUnDo, before);
    EXPECT_EQ(d->DrawIMG.ScaleMode(), pb::kScaleTwips);
    EXPECT_TRUE(messages.isEmpty());

    // Cancelled, or a file that is no picture: a message at most, nothing changes.
    d->Changed = false;
    openAnswers = {QString()};
    d->mnuEditFillImage_Click();
    QFile bad(dir.filePath("bad.bmp"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("not a picture");
    bad.close();
    openAnswers = {bad.fileName()};
    d->mnuEditFillImage_Click();
    EXPECT_EQ(messages.size(), 1);
    EXPECT_EQ(pictureOf(d), out);
    EXPECT_FALSE(d->Changed);
}

TEST_F(EditTest, CopyPutsThePictureOnTheClipboard) {
    QtClipboard::install();
    QGuiApplication::clipboard()->setText("earlier");
    frmDocument* d = openImage(image({{0x102030, 0x405060}, {0x708090, 0xA0B0C0}}));
    d->mnuCopy_Click();
    const QImage copied =
        QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(copied, image({{0x102030, 0x405060}, {0x708090, 0xA0B0C0}}));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "earlier");  // not cleared first
    const auto back = platform::clipboard::bitmap();
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->pixels, (std::vector<std::uint32_t>{0x102030, 0x405060, 0x708090, 0xA0B0C0}));
    platform::clipboard::setProvider(nullptr);
}

// A copy with no memory for the clipboard's picture (a machine out of memory, a limit on
// the address space) says so; the program and the picture stay.
TEST_F(EditTest, CopyWithoutMemoryForTheClipboardSaysSo) {
    constexpr QRgb kColor = qRgb(10, 20, 30);
    const auto copyUnderTheLimit = [this](bool toolkit) {
        if (toolkit) QtClipboard::install();
        frmDocument* d = openPicture(3000, 3000, kColor);
        while (BitmapReserve::busy()) QThread::msleep(10);
        BitmapReserve::clear();
        {
            const AddressSpaceLimit limit(rlim_t{16} << 20);
            d->mnuCopy_Click();
        }
        const QImage& p = d->DrawIMG.image();
        const bool whole = p.size() == QSize(3000, 3000) && p.pixel(2999, 2999) == kColor;
        std::fprintf(stderr, "whole %d, messages: %s\n", whole, qPrintable(messages.join(" | ")));
        return whole && messages == QStringList{"Out of memory"} ? 0 : 1;
    };
    const LowMemoryChildren children;
    for (const bool toolkit : {false, true}) {
        SCOPED_TRACE(toolkit);
        EXPECT_EXIT(std::_Exit(copyUnderTheLimit(toolkit)), ::testing::ExitedWithCode(0), "");
    }
}
