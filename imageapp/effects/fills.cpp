#include "imageapp/effects/fills.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/picturebox/vb_numbers.h"

namespace lumora::effects {

namespace pb = platform::picturebox;

namespace {

// Draws the lines k = 1, 2, ... while k <= last by `draw(k)`, skipping what changes no
// pixel: consecutive lines of equal `pixels(k)` draw the same shape, and in every draw mode a
// shape drawn n times in a row leaves the picture as drawing it once (n odd) or twice (n
// even) does.  Each run of equal lines is found by halving, so a count far beyond the
// picture's pixels ends at once instead of drawing for hours.  The run's last line is the
// one drawn, so the box's current point ends where the last line of all ends.
template <class Pixels, class Draw>
void drawLineRuns(double last, const Pixels& pixels, const Draw& draw) {
    if (!(last >= 1)) return;
    constexpr double kMost = 9223372036854775807.0;  // 2^63: no count goes further
    const std::uint64_t end = last >= kMost ? (std::uint64_t{1} << 63) : std::uint64_t(last);
    for (std::uint64_t k = 1;;) {
        const auto here = pixels(double(k));
        std::uint64_t lo = k, hi = end;  // pixels(lo) == here
        while (lo < hi) {
            const std::uint64_t mid = lo + (hi - lo + 1) / 2;
            if (pixels(double(mid)) == here)
                lo = mid;
            else
                hi = mid - 1;
        }
        draw(double(lo));
        if ((lo - k + 1) % 2 == 0) draw(double(lo));
        if (lo >= end) break;
        k = lo + 1;
    }
}

}  // namespace

void DrawGrid(pb::PictureBox& box, double rows, double columns, bool threeD, int lineWidth) {
    const int savedWidth = box.DrawWidth();
    box.setDrawWidth(lineWidth);
    const double W = box.ScaleWidth(), H = box.ScaleHeight();
    constexpr pb::Color face = 0x8000000Fu, shadow = 0x80000010u;
    const auto columnsOf = [&](double r) {
        const double x = W / rows * r;
        return std::pair(box.pixelX(x - 1), box.pixelX(x));
    };
    drawLineRuns(rows - 1, columnsOf, [&](double r) {
        const double x = W / rows * r;
        if (threeD) {
            box.Line(x - 1, 0, x - 1, H, face);
            box.Line(x, 0, x, H, shadow);
        } else {
            box.Line(x, 0, x, H);
        }
    });
    const auto rowsOf = [&](double c) {
        const double y = H / columns * c;
        return std::pair(box.pixelY(y - 1), box.pixelY(y));
    };
    drawLineRuns(columns - 1, rowsOf, [&](double c) {
        const double y = H / columns * c;
        if (threeD) {
            box.Line(0, y - 1, W, y - 1, face);
            box.Line(0, y, W, y, shadow);
        } else {
            box.Line(0, y, W, y);
        }
    });
    box.setDrawWidth(savedWidth);
}

}  // namespace lumora::effects

namespace lumora::DrawTools {

namespace pb = platform::picturebox;

namespace {

struct Parts {
    int R, G, B;
};

Parts splitColour(pb::Color colour) {
    const auto c = static_cast<std::int64_t>(static_cast<std::int32_t>(colour));
    const std::int64_t B = static_cast<std::int64_t>(std::floor(double(c) / 65536.0));
    const std::int64_t G = (c - B * 65536) / 256;
    const std::int64_t R = c - B * 65536 - G * 256;
    return {static_cast<int>(R), static_cast<int>(G), static_cast<int>(B)};
}

int part(float v) {
    const int r = pb::toWholeClamped<int>(v);
    return r < 0 ? 0 : r > 255 ? 255 : r;
}

}  // namespace

void GradientFill(pb::Dc& hDC, int Width, int Height, pb::Color Color1, pb::Color Color2,
                  int Direction) {
    if (Direction != 0 && Direction != 1) return;
    const Parts c1 = splitColour(Color1), c2 = splitColour(Color2);
    const int L = Direction == 0 ? Width : Height;
    // Band i fills [i, i + 3) along the direction and [0, across) the other way.
    const int across = Direction == 0 ? pb::toWholeClamped<int>(double(Height) / 15 - 2)
                                      : pb::toWholeClamped<int>(double(Width) / 15 - 2);
    // A length of 60 twips leaves no room for the colour to change.
    float dR = 0, dG = 0, dB = 0;
    if (L != 60) {
        dR = static_cast<float>(double(c2.R - c1.R) / double(L - 60) * 15);
        dG = static_cast<float>(double(c2.G - c1.G) / double(L - 60) * 15);
        dB = static_cast<float>(double(c2.B - c1.B) / double(L - 60) * 15);
    }
    const long long n = pb::toWholeClamped<int>(double(L) / 15 - 5);
    QImage& image = hDC.bitmap();
    const int along = Direction == 0 ? image.width() : image.height();
    const int acrossEnd = std::min(across, Direction == 0 ? image.height() : image.width());
    if (n < 0 || acrossEnd <= 0 || along <= 0) return;
    // Each band starts one pixel after the one before and covers the two before it, so every
    // place k along the direction (up to n + 2) ends in the colour of band min(k, n): the
    // colours of those bands, in the order the bands are drawn.
    const int places = static_cast<int>(std::min<long long>(n + 3, along));
    std::vector<QRgb> colours(static_cast<std::size_t>(places));
    float R = static_cast<float>(c1.R), G = static_cast<float>(c1.G), B = static_cast<float>(c1.B);
    for (int i = 0; i < places; ++i) {
        if (i <= n) {
            colours[static_cast<std::size_t>(i)] = pb::toPixel(pb::RGB(part(R), part(G), part(B)));
            R += dR;
            G += dG;
            B += dB;
        } else {
            colours[static_cast<std::size_t>(i)] = colours[static_cast<std::size_t>(i - 1)];
        }
    }
    for (int y = 0; y < (Direction == 0 ? acrossEnd : places); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        if (Direction == 0)
            std::copy(colours.begin(), colours.end(), line);
        else
            std::fill_n(line, acrossEnd, colours[static_cast<std::size_t>(y)]);
    }
}

void SpecialGradient(pb::PictureBox& box) {
    const int savedWidth = box.DrawWidth();
    const double side = box.Width() > box.Height() ? box.Width() : box.Height();
    box.setDrawWidth(static_cast<int>(pb::Int(side / 255)));
    box.Refresh();
    const int savedMode = box.ScaleMode();
    box.setScaleHeight(255);
    box.setScaleWidth(255);
    for (int x = 1; x <= 255; x += 10)
        for (int y = 1; y <= 255; y += 10) box.PSet(x, y, pb::RGB(x, y, 255 - x));
    box.setScaleMode(savedMode);
    box.setDrawWidth(savedWidth);
}

}  // namespace lumora::DrawTools
