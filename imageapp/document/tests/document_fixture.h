#pragma once
// A main window with one document holding a picture of a given size, for the tests of the
// document's tools and commands.

#include <QtCore/QCoreApplication>

#include "imageapp/testing/app_fixture.h"
#include "platform/picturebox/picture_box.h"

namespace lumora::testing {

class DocumentFixture : public AppFixture {
protected:
    frmDocument* doc() { return main->ActiveDocument(); }
    void flush() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
    // Starts the program and opens a w x h picture filled with `color`.
    frmDocument* openPicture(int w, int h, QRgb color = qRgb(255, 255, 255)) {
        if (!main) start();
        const QString path = writePicture(QStringLiteral("p%1x%2.bmp").arg(w).arg(h), w, h, color);
        main->OpenFile(path);
        frmDocument* d = doc();
        d->DrawIMG.setScaleMode(platform::picturebox::kScalePixels);
        return d;
    }
    // A picture whose every pixel differs from its neighbours, so that misplaced or
    // leftover pixels show.
    static QImage pattern(int w, int h) {
        QImage img(w, h, QImage::Format_RGB32);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                img.setPixel(x, y, qRgb(x * 7 % 256, y * 11 % 256, (x * y) % 256));
        return img;
    }
    frmDocument* openPattern(int w, int h) {
        frmDocument* d = openPicture(w, h);
        d->DrawIMG.image() = pattern(w, h);
        return d;
    }
};

}  // namespace lumora::testing
