#include "imageapp/effects/insert_image.h"

#include "platform/picturebox/vb_numbers.h"

namespace lumora::DrawTools {

namespace pb = platform::picturebox;

void TransparentBlt(pb::Dc& destinationDC, const pb::Dc& backgroundDC, const pb::Dc& sourceDC,
                    const SourceRect& r, int x, int y, pb::Color transparentColour) {
    const int w = r.Right - r.Left + 1, h = r.Bottom - r.Top + 1;
    if (w <= 0 || h <= 0) return;
    const QRgb key = pb::toPixel(pb::translateColor(transparentColour));
    QImage& dst = destinationDC.bitmap();
    const QImage& bg = backgroundDC.bitmap();
    const QImage& src = sourceDC.bitmap();
    for (int j = 0; j < h; ++j) {
        const int dy = y + j, sy = r.Top + j;
        if (dy < 0 || dy >= dst.height() || sy < 0 || sy >= src.height()) continue;
        const auto* srcLine = reinterpret_cast<const QRgb*>(src.constScanLine(sy));
        const bool bgRow = dy < bg.height();
        for (int i = 0; i < w; ++i) {
            const int dx = x + i, sx = r.Left + i;
            if (dx < 0 || dx >= dst.width() || sx < 0 || sx >= src.width()) continue;
            QRgb p = srcLine[sx];
            if ((p & 0xFFFFFFu) == (key & 0xFFFFFFu)) {
                if (!bgRow || dx >= bg.width()) continue;
                p = reinterpret_cast<const QRgb*>(bg.constScanLine(dy))[dx];
            }
            reinterpret_cast<QRgb*>(dst.scanLine(dy))[dx] = p;
        }
    }
}

}  // namespace lumora::DrawTools

namespace lumora::effects {

namespace pb = platform::picturebox;

void InsertImage(pb::PictureBox& target, const QImage& picture, pb::Color key) {
    const int mode = target.ScaleMode();
    target.setScaleMode(pb::kScalePixels);
    const pb::Dc untouched = pb::Dc::memory(target.Image());
    target.PaintPicture(picture, 0, 0);
    const DrawTools::SourceRect rect{0, 0, target.innerWidth() - 1, target.innerHeight() - 1};
    DrawTools::TransparentBlt(target.hDC(), target.hDC(), untouched, rect, 0, 0, key);
    target.setScaleMode(mode);
    target.Refresh();
}

}  // namespace lumora::effects
