#include "imageapp/effects/insert_image.h"

#include <algorithm>

namespace lumora::DrawTools {

namespace pb = platform::picturebox;

void TransparentBlt(pb::Dc& destinationDC, const pb::Dc& backgroundDC, const pb::Dc& sourceDC,
                    const SourceRect& r, int x, int y, pb::Color transparentColour) {
    const long long w = static_cast<long long>(r.Right) - r.Left + 1;
    const long long h = static_cast<long long>(r.Bottom) - r.Top + 1;
    if (w <= 0 || h <= 0) return;
    const QRgb key = pb::toPixel(pb::translateColor(transparentColour)) & 0xFFFFFFu;
    QImage& dst = destinationDC.bitmap();
    const QImage& bg = backgroundDC.bitmap();
    const QImage& src = sourceDC.bitmap();
    // The offsets i of the rectangle whose destination and source columns lie inside their
    // bitmaps, and likewise the rows j.
    const long long i0 =
        std::max({0LL, -static_cast<long long>(x), -static_cast<long long>(r.Left)});
    const long long i1 = std::min(
        {w, static_cast<long long>(dst.width()) - x, static_cast<long long>(src.width()) - r.Left});
    const long long j0 =
        std::max({0LL, -static_cast<long long>(y), -static_cast<long long>(r.Top)});
    const long long j1 = std::min({h, static_cast<long long>(dst.height()) - y,
                                   static_cast<long long>(src.height()) - r.Top});
    for (long long j = j0; j < j1; ++j) {
        const int dy = static_cast<int>(y + j), sy = static_cast<int>(r.Top + j);
        const auto* from = reinterpret_cast<const QRgb*>(src.constScanLine(sy)) + r.Left + i0;
        const QRgb* back =
            dy < bg.height() ? reinterpret_cast<const QRgb*>(bg.constScanLine(dy)) : nullptr;
        auto* to = reinterpret_cast<QRgb*>(dst.scanLine(dy));
        for (long long i = i0; i < i1; ++i, ++from) {
            const long long dx = x + i;
            QRgb p = *from;
            if ((p & 0xFFFFFFu) == key) {
                if (!back || dx >= bg.width()) continue;
                p = back[dx];
            }
            to[dx] = p;
        }
    }
}

}  // namespace lumora::DrawTools

namespace lumora::effects {

namespace pb = platform::picturebox;

void InsertImage(pb::PictureBox& target, const QImage& picture, pb::Color key) {
    const int mode = target.ScaleMode();
    target.setScaleMode(pb::kScalePixels);
    // Painting the picture over the top-left corner and then drawing the untouched image
    // back with the key colour transparent leaves the picture exactly where the untouched
    // image had the key colour.  So the image is drawn onto itself where the picture lies,
    // with the picture as the background that its key-coloured pixels show: the same
    // pixels, without a copy of the image.
    QImage laid = target.paintedForm(picture);
    const pb::Dc background(&laid);
    const DrawTools::SourceRect rect{0, 0, std::min(target.innerWidth(), laid.width()) - 1,
                                     std::min(target.innerHeight(), laid.height()) - 1};
    DrawTools::TransparentBlt(target.hDC(), background, target.hDC(), rect, 0, 0, key);
    target.setScaleMode(mode);
    target.Refresh();
}

}  // namespace lumora::effects
