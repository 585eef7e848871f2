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

// Lines of one direction that each reach across the whole picture: with a round pen of
// `width`, the line at `place` covers the band [place - width / 2, place + (width - 1) / 2]
// across its full length.  A draw mode works on each bit of a pixel by itself, so what the
// lines over one place do to any pixel there is told by what they make of an all-ones and
// an all-zeros pixel; that is worked out for each place and then laid on the picture once,
// instead of drawing every line in full (wide pens on many lines would otherwise take
// rows x picture area).
struct Band {
    int place;
    pb::Color colour;
};
void layBands(QImage& image, const std::vector<Band>& lines, int width, int drawMode,
              bool upright) {
    const int along = upright ? image.width() : image.height();
    if (along <= 0 || image.isNull()) return;
    const int lo = width / 2, hi = (width - 1) / 2;
    std::vector<std::uint32_t> ones(static_cast<std::size_t>(along), 0xFFFFFFFFu);
    std::vector<std::uint32_t> zeros(static_cast<std::size_t>(along), 0);
    std::vector<bool> covered(static_cast<std::size_t>(along), false);
    for (const Band& line : lines) {
        const long long first = std::max<long long>(0, static_cast<long long>(line.place) - lo);
        const long long last =
            std::min<long long>(along - 1, static_cast<long long>(line.place) + hi);
        const std::uint32_t pen = pb::toPixel(pb::translateColor(line.colour));
        for (long long p = first; p <= last; ++p) {
            const auto i = static_cast<std::size_t>(p);
            ones[i] = pb::applyRop2(drawMode, pen, ones[i]);
            zeros[i] = pb::applyRop2(drawMode, pen, zeros[i]);
            covered[i] = true;
        }
    }
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const auto i = static_cast<std::size_t>(upright ? x : y);
            if (!covered[i]) continue;
            const std::uint32_t d = row[x];
            row[x] = (((d & ones[i]) | (~d & zeros[i])) & 0x00FFFFFFu) | 0xFF000000u;
        }
    }
}

}  // namespace

void DrawGrid(pb::PictureBox& box, double rows, double columns, bool threeD, int lineWidth) {
    const int savedWidth = box.DrawWidth();
    box.setDrawWidth(lineWidth);
    const double W = box.ScaleWidth(), H = box.ScaleHeight();
    constexpr pb::Color face = 0x8000000Fu, shadow = 0x80000010u;
    // The lines of one direction, drawn one by one or, where they reach across the picture,
    // as bands; the very last line is drawn by the box, which leaves the current point at
    // its end and tells the box its pixels changed.
    const auto drawLines = [&](double last, bool upright, auto pixels, auto line) {
        const bool across = upright ? box.pixelY(0) <= 0 && box.pixelY(H) >= box.innerHeight()
                                    : box.pixelX(0) <= 0 && box.pixelX(W) >= box.innerWidth();
        if (!across) {
            drawLineRuns(last, pixels, [&](double k) { line(k, true); });
            return;
        }
        std::vector<Band> bands;
        double lastLine = 0;
        drawLineRuns(last, pixels, [&](double k) {
            const auto [before, on] = pixels(k);
            if (threeD) bands.push_back({before, face});
            bands.push_back({on, threeD ? shadow : box.ForeColor()});
            lastLine = k;
        });
        if (bands.empty()) return;
        bands.pop_back();
        layBands(box.image(), bands, box.DrawWidth(), box.DrawMode(), upright);
        line(lastLine, false);
    };
    const auto columnsOf = [&](double r) {
        const double x = W / rows * r;
        return std::pair(box.pixelX(x - 1), box.pixelX(x));
    };
    drawLines(rows - 1, true, columnsOf, [&](double r, bool all) {
        const double x = W / rows * r;
        if (threeD) {
            if (all) box.Line(x - 1, 0, x - 1, H, face);
            box.Line(x, 0, x, H, shadow);
        } else {
            box.Line(x, 0, x, H);
        }
    });
    const auto rowsOf = [&](double c) {
        const double y = H / columns * c;
        return std::pair(box.pixelY(y - 1), box.pixelY(y));
    };
    drawLines(columns - 1, false, rowsOf, [&](double c, bool all) {
        const double y = H / columns * c;
        if (threeD) {
            if (all) box.Line(0, y - 1, W, y - 1, face);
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
