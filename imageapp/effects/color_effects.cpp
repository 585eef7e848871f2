#include "imageapp/effects/color_effects.h"

#include <cmath>

#include "platform/picturebox/gdi.h"

namespace lumora::effects {

namespace {

RGBParts split(QRgb p) {
    return mdlUsflFnctn::SplitRGB(static_cast<std::int32_t>(platform::picturebox::fromPixel(p)));
}

float progressOf(int x, int w, double scale, double base = 0) {
    return static_cast<float>(base + double(x) * scale / double(w));
}

// Runs `pixel` on every pixel column by column, reporting after each column.
template <typename F>
bool byColumns(QImage& picture, const UnitDone& done, double scale, double base, F&& pixel) {
    const int w = picture.width(), h = picture.height();
    for (int x = 0; x < w; ++x) {
        for (int y = 0; y < h; ++y) {
            QRgb& p = row(picture, y)[x];
            pixel(p);
        }
        if (!reportUnit(done, progressOf(x, w, scale, base))) return false;
    }
    return true;
}

}  // namespace

bool Brightness(QImage& picture, int amount, const UnitDone& done) {
    toSurface(picture);
    return byColumns(picture, done, 100, 0, [amount](QRgb& p) {
        RGBParts c = split(p);
        c.R += amount;
        c.G += amount;
        c.B += amount;
        p = pixelOf(c.R, c.G, c.B);
    });
}

bool Contrast(QImage& picture, int setting, const UnitDone& done) {
    toSurface(picture);
    ContrastRange range;
    const bool measured = byColumns(picture, done, 50, 0, [&range](QRgb& p) {
        const RGBParts c = split(p);
        const int m = (c.R + c.G + c.B) / 3;
        if (m > range.U) range.U = m;
        if (m < range.L) range.L = m;
    });
    if (!measured) return false;
    const int S = setting + 200;
    if (range.U == range.L) return true;
    const double K = double(S) / double(range.U - range.L);
    const double O = double(256 - S) / 2.0 - K * double(range.L);
    auto map = [K, O](int part) {
        double q = double(part) * K + O;
        if (q < 0)
            q = 0;
        else if (q > 255)
            q = 255;
        return static_cast<int>(std::nearbyint(q));
    };
    return byColumns(picture, done, 50, 50, [&map](QRgb& p) {
        const RGBParts c = split(p);
        p = pixelOf(map(c.R), map(c.G), map(c.B));
    });
}

bool Invert(QImage& picture, const InvertChoice& choice, const UnitDone& done) {
    toSurface(picture);
    if (choice.red && choice.green && choice.blue) {
        if (choice.invert) {
            platform::picturebox::Dc dc(&picture);
            platform::picturebox::BitBlt(dc, 0, 0, picture.width(), picture.height(), &dc, 0, 0,
                                         platform::picturebox::DSTINVERT);
        }
        return true;
    }
    return byColumns(picture, done, 100, 0, [&choice](QRgb& p) {
        RGBParts c = split(p);
        if (!choice.red) c.R = 0;
        if (!choice.green) c.G = 0;
        if (!choice.blue) c.B = 0;
        if (choice.invert) {
            c.R = 255 - c.R;
            c.G = 255 - c.G;
            c.B = 255 - c.B;
        }
        p = pixelOf(c.R, c.G, c.B);
    });
}

}  // namespace lumora::effects
