#include "imageapp/effects/cell_effects.h"

#include <cmath>

#include "platform/picturebox/picture_box.h"
#include "platform/picturebox/vb_numbers.h"

namespace lumora::effects {

namespace pb = platform::picturebox;

namespace {

int whole(double v) {
    return pb::toWholeClamped<int>(v);
}

constexpr long long kCirclesBetweenReports = 1 << 16;

}  // namespace

bool StainedGlass(QImage& picture, double cellWidth, double cellHeight, const UnitDone& done) {
    toSurface(picture);
    const int W = picture.width(), H = picture.height();
    // A cell less than a pixel wide or high paints no pixel (its loops have no step): such
    // sizes change nothing, and walking their countless cells would hold the program.
    if (!(cellWidth >= 1) || !(cellHeight >= 1)) return true;
    for (long long kx = 0;; ++kx) {
        const double X = double(kx) * cellWidth;
        if (X > W - 1) break;
        for (long long ky = 0;; ++ky) {
            const double Y = double(ky) * cellHeight;
            if (Y > H - 1) break;
            const QRgb c = row(picture, whole(Y))[whole(X)];
            // The cell's pixels run on from (X, Y): past the picture's edge none follows, so
            // a cell far larger than the picture ends there.
            for (int j = 0; j <= cellHeight - 1; ++j) {
                const int py = whole(Y + j);
                if (py >= H) break;
                QRgb* line = row(picture, py);
                for (int i = 0; i <= cellWidth - 1; ++i) {
                    const int px = whole(X + i);
                    if (px >= W) break;
                    line[px] = c;
                }
            }
        }
        if (!reportUnit(done, static_cast<float>(X * 100.0 / W))) return false;
    }
    return true;
}

std::optional<QImage> Circlize(const QImage& picture, double stepY, double stepX, double radius,
                               const UnitDone& done) {
    QImage source = picture;
    toSurface(source);
    const int W = source.width(), H = source.height();
    pb::PictureBox canvas;
    canvas.setBorderStyle(0);
    canvas.setAutoRedraw(true);
    canvas.setScaleMode(pb::kScalePixels);
    canvas.setInnerSize(W, H);
    canvas.setPicture(source);
    if (stepY > 0 && stepX > 0) {
        for (long long ky = 0;; ++ky) {
            const double Y = double(ky) * stepY;
            if (Y > H - 1) break;
            const float progress = static_cast<float>((Y + 20) * 100.0 / (H + 20));
            for (long long kx = 0;; ++kx) {
                const double X = double(kx) * stepX;
                if (X > W - 1) break;
                const pb::Color c = pb::fromPixel(row(source, whole(Y))[whole(X)]);
                canvas.Circle(static_cast<float>(X), static_cast<float>(Y),
                              static_cast<float>(radius), c);
                // A row of a tiny X step holds countless circles: Cancel is heard within it.
                if ((kx + 1) % kCirclesBetweenReports == 0 && !reportUnit(done, progress))
                    return std::nullopt;
            }
            if (!reportUnit(done, progress)) return std::nullopt;
        }
    }
    return canvas.Image();
}

}  // namespace lumora::effects
