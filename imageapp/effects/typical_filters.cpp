#include "imageapp/effects/typical_filters.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "imageapp/effects/effect_support.h"
#include "platform/picturebox/vb_random.h"

namespace lumora::effects {

namespace {

// The table of parts: (x, y, c) with c 0 red, 1 green, 2 blue.
class PartTable {
public:
    PartTable(int w, int h) : w_(w), a_(static_cast<std::size_t>(w) * h * 3) {}
    std::int16_t& at(int x, int y, int c) {
        return a_[(static_cast<std::size_t>(y) * w_ + x) * 3 + c];
    }
    std::int16_t at(int x, int y, int c) const {
        return a_[(static_cast<std::size_t>(y) * w_ + x) * 3 + c];
    }

private:
    int w_;
    std::vector<std::int16_t> a_;
};

float rowProgress(int y, int h, float base) {
    if (h <= 1) return base + 100.0f;
    return static_cast<float>(base + double(y) * 100.0 / double(h - 1));
}

}  // namespace

void Typical(QImage& picture, int filter, const TypicalProgress& progress) {
    toSurface(picture);
    const int W = picture.width(), H = picture.height();
    auto report = [&](int y, float base, int f) {
        if (progress) progress(rowProgress(y, H, base), f);
    };
    if (filter >= 4 || W == 0 || H == 0) return;
    PartTable a(W, H);
    for (int y = 0; y < H; ++y) {
        const QRgb* line = row(picture, y);
        for (int x = 0; x < W; ++x) {
            const QRgb p = line[x];
            a.at(x, y, 0) = static_cast<std::int16_t>(qRed(p));
            a.at(x, y, 1) = static_cast<std::int16_t>(qGreen(p));
            a.at(x, y, 2) = static_cast<std::int16_t>(qBlue(p));
        }
        report(y, 0, kNoFilter);
    }
    auto write = [&picture](int x, int y, int r, int g, int b) {
        row(picture, y)[x] = pixelOf(r, g, b);
    };
    switch (filter) {
        case kEmboss:
            for (int y = 0; y <= H - 2; ++y) {
                for (int x = 0; x <= W - 2; ++x) {
                    int v[3];
                    for (int c = 0; c < 3; ++c)
                        v[c] = std::min(255, std::abs(a.at(x, y, c) - a.at(x + 1, y + 1, c) + 128));
                    write(x, y, v[0], v[1], v[2]);
                }
                report(y, 100, kEmboss);
            }
            for (int y = 0; y < H; ++y) write(W - 1, y, 128, 128, 128);
            for (int x = 0; x < W; ++x) write(x, H - 1, 128, 128, 128);
            break;
        case kDiffuse:
            for (int y = 2; y <= H - 3; ++y) {
                for (int x = 2; x <= W - 3; ++x) {
                    const float r1 = 4.0f * platform::picturebox::Rnd() - 2.0f;
                    const float r2 = 4.0f * platform::picturebox::Rnd() - 2.0f;
                    const int sy = static_cast<int>(std::nearbyint(static_cast<float>(y) + r1));
                    const int sx = static_cast<int>(std::nearbyint(static_cast<float>(x) + r2));
                    write(x, y, a.at(sx, sy, 0), a.at(sx, sy, 1), a.at(sx, sy, 2));
                }
                report(y, 100, kDiffuse);
            }
            break;
        case kSharpen:
            for (int y = 1; y <= H - 2; ++y) {
                for (int x = 1; x <= W - 2; ++x) {
                    int v[3];
                    for (int c = 0; c < 3; ++c) {
                        const double p = a.at(x, y, c);
                        const double q = std::nearbyint(p + 0.5 * (p - a.at(x - 1, y - 1, c)));
                        v[c] = static_cast<int>(q > 255 ? 255 : q < 0 ? 0 : q);
                    }
                    write(x, y, v[0], v[1], v[2]);
                }
                report(y, 100, kSharpen);
            }
            break;
        case kSmooth:
            for (int y = 1; y <= H - 2; ++y) {
                for (int x = 1; x <= W - 2; ++x) {
                    int v[3];
                    for (int c = 0; c < 3; ++c) {
                        int s = 0;
                        for (int j = -1; j <= 1; ++j)
                            for (int i = -1; i <= 1; ++i) s += a.at(x + i, y + j, c);
                        v[c] = static_cast<int>(std::nearbyint(double(s) / 9.0));
                    }
                    write(x, y, v[0], v[1], v[2]);
                }
                report(y, 100, kSmooth);
            }
            break;
        default:
            break;
    }
}

}  // namespace lumora::effects
