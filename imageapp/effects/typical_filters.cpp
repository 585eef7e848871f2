#include "imageapp/effects/typical_filters.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imageapp/effects/effect_support.h"
#include "platform/picturebox/vb_random.h"

namespace lumora::effects {

namespace {

float rowProgress(int y, int h, float base) {
    if (h <= 1) return base + 100.0f;
    return static_cast<float>(base + double(y) * 100.0 / double(h - 1));
}

int red(QRgb p) {
    return static_cast<int>((p >> 16) & 0xFF);
}
int green(QRgb p) {
    return static_cast<int>((p >> 8) & 0xFF);
}
int blue(QRgb p) {
    return static_cast<int>(p & 0xFF);
}
QRgb join(int r, int g, int b) {
    return 0xFF000000u | (static_cast<QRgb>(r) << 16) | (static_cast<QRgb>(g) << 8) |
           static_cast<QRgb>(b);
}

// |a - b + 128|, with 255 for any value above 255.
int emboss(int a, int b) {
    const int v = std::abs(a - b + 128);
    return v > 255 ? 255 : v;
}

// Sharpen's part for a part p whose upper-left neighbour is n: p + 0.5 * (p - n) is exactly
// (3p - n) / 2, rounded halves to even and clamped; the table is indexed by 3p - n + 255.
const std::array<std::uint8_t, 1021>& sharpenTable() {
    static const auto table = [] {
        std::array<std::uint8_t, 1021> t{};
        for (int v = -255; v <= 765; ++v) {
            const double q = std::nearbyint(double(v) * 0.5);
            t[static_cast<std::size_t>(v + 255)] = static_cast<std::uint8_t>(q > 255 ? 255
                                                                             : q < 0 ? 0
                                                                                     : q);
        }
        return t;
    }();
    return table;
}

// Smooth's part for a sum s of nine parts: s / 9 rounded halves to even.
const std::array<std::uint8_t, 9 * 255 + 1>& smoothTable() {
    static const auto table = [] {
        std::array<std::uint8_t, 9 * 255 + 1> t{};
        for (std::size_t s = 0; s < t.size(); ++s)
            t[s] = static_cast<std::uint8_t>(std::nearbyint(double(s) / 9.0));
        return t;
    }();
    return table;
}

// The three parts of a pixel in lanes of 16 bits (red in bits 32-47), so that sums of up
// to 257 pixels add up lane by lane.
std::uint64_t lanes(QRgb p) {
    return (static_cast<std::uint64_t>((p >> 16) & 0xFF) << 32) |
           (static_cast<std::uint64_t>((p >> 8) & 0xFF) << 16) | (p & 0xFF);
}

// A copy of some rows of a picture as they were before the filter rewrote them, held in a
// ring: the filters work in place, row by row from the top, and each reads only a few rows
// above the one it writes and the rows below, which it has not touched yet.
class KeptRows {
public:
    KeptRows(int count, int width)
        : count_(count),
          width_(static_cast<std::size_t>(width)),
          rows_(static_cast<std::size_t>(count) * width_) {}
    void keep(const QImage& picture, int y) {
        std::memcpy(rows_.data() + slot(y), row(picture, y), width_ * sizeof(QRgb));
    }
    // Row y as it was; only the last `count` rows kept are held.
    const QRgb* at(int y) const { return rows_.data() + slot(y); }

private:
    std::size_t slot(int y) const { return static_cast<std::size_t>(y % count_) * width_; }
    int count_;
    std::size_t width_;
    std::vector<QRgb> rows_;
};

}  // namespace

void Typical(QImage& picture, int filter, const TypicalProgress& progress) {
    toSurface(picture);
    const int W = picture.width(), H = picture.height();
    auto report = [&](int y, float base, int f) {
        if (progress) progress(rowProgress(y, H, base), f);
    };
    if (filter >= 4 || W == 0 || H == 0) return;
    picture.detach();
    // The read pass.  The filters read the picture as it was: each works in place from the
    // top row down and keeps a copy of the few rows above the one it writes (and of that
    // row) just before it rewrites them, so the picture is read row by row as the filter
    // goes and never copied whole.  The bar still shows the read half first.
    for (int y = 0; y < H; ++y) report(y, 0, kNoFilter);
    const QImage& before = picture;  // rows not rewritten yet
    switch (filter) {
        case kEmboss:
            // Pixel (x, y) reads itself and its lower-right neighbour, neither rewritten yet.
            for (int y = 0; y <= H - 2; ++y) {
                const QRgb* below = row(before, y + 1);
                QRgb* out = row(picture, y);
                for (int x = 0; x <= W - 2; ++x) {
                    const QRgb p = out[x], q = below[x + 1];
                    out[x] = join(emboss(red(p), red(q)), emboss(green(p), green(q)),
                                  emboss(blue(p), blue(q)));
                }
                report(y, 100, kEmboss);
            }
            for (int y = 0; y < H; ++y) row(picture, y)[W - 1] = join(128, 128, 128);
            std::fill_n(row(picture, H - 1), W, join(128, 128, 128));
            break;
        case kDiffuse: {
            // Sources lie up to two rows above and below: rows y - 2 to y as they were.
            KeptRows kept(3, W);
            if (H >= 5) {
                kept.keep(picture, 0);
                kept.keep(picture, 1);
            }
            for (int y = 2; y <= H - 3; ++y) {
                kept.keep(picture, y);
                // Rows y - 2 to y + 2 as they were, by their distance from row y.
                const QRgb* sources[5] = {kept.at(y - 2), kept.at(y - 1), kept.at(y),
                                          row(before, y + 1), row(before, y + 2)};
                QRgb* out = row(picture, y);
                for (int x = 2; x <= W - 3; ++x) {
                    const float r1 = 4.0f * platform::picturebox::Rnd() - 2.0f;
                    const float r2 = 4.0f * platform::picturebox::Rnd() - 2.0f;
                    const int sy = static_cast<int>(std::nearbyint(static_cast<float>(y) + r1));
                    const int sx = static_cast<int>(std::nearbyint(static_cast<float>(x) + r2));
                    out[x] = sources[sy - y + 2][sx];
                }
                report(y, 100, kDiffuse);
            }
            break;
        }
        case kSharpen: {
            // Pixel (x, y) reads itself and its upper-left neighbour: row y - 1 as it was.
            const auto& table = sharpenTable();
            auto part = [&table](int p, int n) {
                return table[static_cast<std::size_t>(3 * p - n + 255)];
            };
            KeptRows kept(2, W);
            if (H >= 3) kept.keep(picture, 0);
            for (int y = 1; y <= H - 2; ++y) {
                kept.keep(picture, y);
                const QRgb* above = kept.at(y - 1);
                QRgb* out = row(picture, y);
                for (int x = 1; x <= W - 2; ++x) {
                    const QRgb p = out[x], n = above[x - 1];
                    out[x] = join(part(red(p), red(n)), part(green(p), green(n)),
                                  part(blue(p), blue(n)));
                }
                report(y, 100, kSharpen);
            }
            break;
        }
        case kSmooth: {
            // The 3 x 3 block around (x, y): rows y - 1 and y as they were, row y + 1 as it is.
            const auto& table = smoothTable();
            std::vector<std::uint64_t> columns(static_cast<std::size_t>(W));
            KeptRows kept(2, W);
            if (H >= 3) kept.keep(picture, 0);
            for (int y = 1; y <= H - 2; ++y) {
                kept.keep(picture, y);
                const QRgb* above = kept.at(y - 1);
                const QRgb* here = kept.at(y);
                const QRgb* below = row(before, y + 1);
                for (int x = 0; x < W; ++x)
                    columns[static_cast<std::size_t>(x)] =
                        lanes(above[x]) + lanes(here[x]) + lanes(below[x]);
                QRgb* out = row(picture, y);
                for (int x = 1; x <= W - 2; ++x) {
                    const std::size_t i = static_cast<std::size_t>(x);
                    const std::uint64_t s = columns[i - 1] + columns[i] + columns[i + 1];
                    out[x] = join(table[(s >> 32) & 0xFFFF], table[(s >> 16) & 0xFFFF],
                                  table[s & 0xFFFF]);
                }
                report(y, 100, kSmooth);
            }
            break;
        }
        default:
            break;
    }
}

}  // namespace lumora::effects
