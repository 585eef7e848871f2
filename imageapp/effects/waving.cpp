/*
 * Recolours each pixel from a shifted column of its own row, for a whole picture and for the
 * dialog's preview. The full run first builds tables of distance and of shift by distance, then
 * rewrites the rows through them. The preview applies the same distance, shift and column formulas
 * pixel by pixel without tables, so a change to one of those formulas reaches both.
 */
#include "imageapp/effects/waving.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <type_traits>
#include <vector>

namespace lumora::effects {

// The farthest pixel, (0, 0), lies sqrt(cx^2 + cy^2) from the centre, so the added 2 keeps the
// result above every distance and WaveTable can be indexed by distance without a check. For 100 x
// 100 the centre is 51, that distance rounds to 72 and the result is 74.
int WaveMaxRadius(int W, int H) {
    const double cx = W / 2 + 1, cy = H / 2 + 1;
    return static_cast<int>(std::nearbyint(std::sqrt(cx * cx + cy * cy) + 2.0));
}

int WaveTables::distanceOf(int dx, int dy) {
    return static_cast<int>(std::nearbyint(std::sqrt(double(dx) * dx + double(dy) * dy)));
}

int WaveTables::shiftOf(int d, int phase, float frequency) {
    // With phase 0 and frequency 0.4, distance 10 gives 4 radians and 15 * sin(4) = -11.35, so the
    // shift is -11 and the colour comes from 11 columns to the right. Frequency 0 gives shift 0
    // everywhere.
    const float angle = static_cast<float>(d - phase) * frequency;
    return static_cast<int>(std::nearbyint(15.0 * std::sin(double(angle))));
}

namespace {

float frequencyOf(int frequencyTenths) {
    return static_cast<float>(double(frequencyTenths) / 10.0);
}

}  // namespace

WaveTables WaveTables::Build(int W, int H, int phase, int frequencyTenths) {
    WaveTables t;
    t.WaveCenterY = H / 2 + 1;
    t.WaveCenterX = W / 2 + 1;
    // The qualifier is needed because the member of the same name hides the free function here.
    t.WaveMaxRadius = effects::WaveMaxRadius(W, H);
    if (t.WaveMaxRadius <= std::numeric_limits<std::int16_t>::max()) {
        // One entry more than the centre each way, because dx and dy reach the full centre value
        // at column 0 and row 0.
        t.WaveDistanceTable.resize(static_cast<std::size_t>(t.WaveCenterX + 1) *
                                   (t.WaveCenterY + 1));
        for (int dy = 0; dy <= t.WaveCenterY; ++dy) {
            for (int dx = 0; dx <= t.WaveCenterX; ++dx)
                t.WaveDistanceTable[static_cast<std::size_t>(dy) * (t.WaveCenterX + 1) + dx] =
                    static_cast<std::int16_t>(distanceOf(dx, dy));
        }
    }
    t.WavePhase = phase;
    t.WaveFrequency = frequencyOf(frequencyTenths);
    t.WaveTable.resize(static_cast<std::size_t>(t.WaveMaxRadius) + 1);
    for (int d = 0; d <= t.WaveMaxRadius; ++d)
        t.WaveTable[static_cast<std::size_t>(d)] =
            static_cast<std::int16_t>(shiftOf(d, t.WavePhase, t.WaveFrequency));
    return t;
}

bool Waving(QImage& picture, int phase, int frequencyTenths, const UnitDone& done) {
    toSurface(picture);
    const int W = picture.width(), H = picture.height();
    const WaveTables t = WaveTables::Build(W, H, phase, frequencyTenths);
    // Every pixel takes a pixel of its own row as the row was: each row is kept as it was
    // before it is rewritten.
    std::vector<QRgb> before(static_cast<std::size_t>(W));
    // The choice is passed as a type, so the test for a distance table is made once per run and
    // not for every pixel.
    auto run = [&](auto computed) {
        return rowsReportingColumns(W, H, done, 100, 0, [&](int first, int end) {
            for (int y = first; y < end; ++y) {
                QRgb* line = row(picture, y);
                std::copy_n(line, W, before.begin());
                for (int x = 0; x < W; ++x) {
                    const int s = t.sourceColumn<decltype(computed)::value>(x, y);
                    line[x] = before[static_cast<std::size_t>(std::clamp(s, 0, W - 1))];
                }
            }
        });
    };
    return t.hasDistanceTable() ? run(std::false_type{}) : run(std::true_type{});
}

void WavingPreview(QImage& preview, const QImage& backup, const QRect& area, int phase,
                   int frequencyTenths) {
    toSurface(preview);
    QImage from = backup;
    toSurface(from);
    const QRect inside = area.intersected(preview.rect()).intersected(from.rect());
    if (inside.isEmpty()) return;
    // Taken from the whole area and not from the part shown, so a cut picture keeps its ripples
    // centred on its own middle.
    const int centreX = area.width() / 2 + 1, centreY = area.height() / 2 + 1;
    const float frequency = frequencyOf(frequencyTenths);
    for (int py = inside.top(); py <= inside.bottom(); ++py) {
        const int y = py - area.top();
        const int dy = y < centreY ? centreY - y : y - centreY;
        for (int px = inside.left(); px <= inside.right(); ++px) {
            const int x = px - area.left();
            const int dx = x < centreX ? centreX - x : x - centreX;
            const int shift = WaveTables::shiftOf(WaveTables::distanceOf(dx, dy), phase, frequency);
            const int s = std::clamp(WaveTables::columnOf(x, shift, centreX), 0, area.width() - 1);
            // Where the picture is cut at the right, a source column beyond the cut reads the last
            // column shown.
            const int sx = std::min(area.left() + s, inside.right());
            row(preview, py)[px] = row(from, py)[sx];
        }
    }
}

}  // namespace lumora::effects
