#include "imageapp/effects/color_effects.h"

#include <array>
#include <cmath>
#include <cstdint>

#include "platform/picturebox/gdi.h"

namespace lumora::effects {

namespace {

// A new value for each value of a part, laid out for the three places of a surface pixel:
// red in bits 16-23, green in 8-15, blue in 0-7.
class PartMap {
public:
    template <typename F>
    explicit PartMap(F&& map) {
        for (int v = 0; v < 256; ++v) {
            const auto part = static_cast<std::uint32_t>(map(v));
            red_[static_cast<std::size_t>(v)] = part << 16;
            green_[static_cast<std::size_t>(v)] = part << 8;
            blue_[static_cast<std::size_t>(v)] = part;
        }
    }
    void apply(QRgb* line, int n) const {
        for (int x = 0; x < n; ++x) {
            const QRgb p = line[x];
            line[x] =
                0xFF000000u | red_[(p >> 16) & 0xFF] | green_[(p >> 8) & 0xFF] | blue_[p & 0xFF];
        }
    }

private:
    std::array<std::uint32_t, 256> red_, green_, blue_;
};

// Runs `line(row, width)` on every row, reporting the columns as a walk column by column
// would (see rowsReportingColumns).
template <typename F>
bool eachRow(QImage& picture, const UnitDone& done, double scale, double base, F&& line) {
    const int w = picture.width();
    return rowsReportingColumns(w, picture.height(), done, scale, base, [&](int first, int end) {
        for (int y = first; y < end; ++y) line(row(picture, y), w);
    });
}

}  // namespace

bool Brightness(QImage& picture, int amount, const UnitDone& done) {
    toSurface(picture);
    // Every part p becomes p + amount, above 255 taken as 255, then below 0 as 0.
    const PartMap map([amount](int p) {
        const int v = p + amount;
        return v > 255 ? 255 : v < 0 ? 0 : v;
    });
    return eachRow(picture, done, 100, 0, [&map](QRgb* line, int w) { map.apply(line, w); });
}

bool Contrast(QImage& picture, int setting, const UnitDone& done) {
    toSurface(picture);
    // The mean level (R + G + B) \ 3 only grows with the sum R + G + B, so the darkest and
    // brightest means are those of the smallest and largest sums.
    int low = 3 * 255, high = 0;
    const bool measured = eachRow(picture, done, 50, 0, [&low, &high](QRgb* line, int w) {
        int l = low, h = high;
        for (int x = 0; x < w; ++x) {
            const QRgb p = line[x];
            const int sum = static_cast<int>(((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF));
            l = sum < l ? sum : l;
            h = sum > h ? sum : h;
        }
        low = l;
        high = h;
    });
    if (!measured) return false;
    ContrastRange range;
    if (picture.width() > 0 && picture.height() > 0) {
        range.L = low / 3;
        range.U = high / 3;
    }
    const int S = setting + 200;
    if (range.U <= range.L) return true;
    const double K = double(S) / double(range.U - range.L);
    const double O = double(256 - S) / 2.0 - K * double(range.L);
    const PartMap map([K, O](int part) {
        double q = double(part) * K + O;
        if (q < 0)
            q = 0;
        else if (q > 255)
            q = 255;
        return static_cast<int>(std::nearbyint(q));
    });
    return eachRow(picture, done, 50, 50, [&map](QRgb* line, int w) { map.apply(line, w); });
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
    // Unchecked parts become 0; with "Invert" every part p then becomes 255 - p, its bits
    // flipped.
    const QRgb keep =
        (choice.red ? 0xFF0000u : 0u) | (choice.green ? 0xFF00u : 0u) | (choice.blue ? 0xFFu : 0u);
    const QRgb flip = choice.invert ? 0xFFFFFFu : 0u;
    return eachRow(picture, done, 100, 0, [keep, flip](QRgb* line, int w) {
        for (int x = 0; x < w; ++x) line[x] = ((line[x] & keep) ^ flip) | 0xFF000000u;
    });
}

}  // namespace lumora::effects
