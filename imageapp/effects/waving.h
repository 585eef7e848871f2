#pragma once
// Waving: concentric ripples.  Every pixel takes the colour of a pixel of its own row, up to
// 15 columns to the left or right, by a sine of its distance from the centre.

#include <QtCore/QRect>
#include <QtGui/QImage>
#include <cstdint>
#include <vector>

#include "imageapp/effects/effect_support.h"

namespace lumora::effects {

// The tables of one run for a picture of W x H pixels.
struct WaveTables {
    int WaveCenterX = 0;  // W \ 2 + 1
    int WaveCenterY = 0;  // H \ 2 + 1
    int WaveMaxRadius = 0;
    float WaveFrequency = 0;
    int WavePhase = 0;
    // (dx, dy), dx fastest; empty where a distance would not fit in 16 bits (a picture
    // with a side far beyond 32767 pixels), whose distances are worked out pixel by pixel
    std::vector<std::int16_t> WaveDistanceTable;
    std::vector<std::int16_t> WaveTable;  // shift by distance

    // phase: the "Angle" bar's value; frequencyTenths: the "Freq" bar's value (0 to 10).
    static WaveTables Build(int W, int H, int phase, int frequencyTenths);
    bool hasDistanceTable() const { return !WaveDistanceTable.empty(); }

    // round(sqrt(dx^2 + dy^2)): what the distance table holds.
    static int distanceOf(int dx, int dy);
    // round(15 sin((d - phase) * frequency)): what the wave table holds for distance d.
    static int shiftOf(int d, int phase, float frequency);
    // The source column of column x whose shift is `shift`, for the centre column
    // `centreX`: mirrored at the left edge, pulled back by the centre column past twice
    // the centre column.
    static int columnOf(int x, int shift, int centreX) {
        int s = x - shift;
        if (s < 0) s = -s;
        if (s > 2 * centreX) s -= centreX;
        return s;
    }

    // The distance table's entry; only while there is one.
    int distance(int dx, int dy) const {
        return WaveDistanceTable[static_cast<std::size_t>(dy) * (WaveCenterX + 1) + dx];
    }
    // The source column of pixel (x, y), its distance looked up in the table or, with
    // `Computed`, worked out.
    template <bool Computed = false>
    int sourceColumn(int x, int y) const {
        const int dx = x < WaveCenterX ? WaveCenterX - x : x - WaveCenterX;
        const int dy = y < WaveCenterY ? WaveCenterY - y : y - WaveCenterY;
        const int d = Computed ? distanceOf(dx, dy) : distance(dx, dy);
        return columnOf(x, WaveTable[static_cast<std::size_t>(d)], WaveCenterX);
    }
};

// round(sqrt(cx^2 + cy^2) + 2) for the centre of a W x H picture: the "Angle" bar's maximum.
int WaveMaxRadius(int W, int H);

// The run on a whole picture, reported column by column (progress x * 100 / W).  A source column
// that falls outside the picture (a band at the right edge, or pictures narrower than 16
// pixels) reads the nearest column inside.
bool Waving(QImage& picture, int phase, int frequencyTenths, const UnitDone& done = {});

// The preview: the same rule over the reduced picture at `area` of the preview, in the
// preview's own pixels, reading from `backup` (the unaltered preview) and writing into
// `preview`; the margins beside the area stay as they are.  The reduced picture of a long,
// thin picture is far larger than the preview shows: only the pixels shown are worked
// out, each on its own, and no table is made for the rest.
void WavingPreview(QImage& preview, const QImage& backup, const QRect& area, int phase,
                   int frequencyTenths);

}  // namespace lumora::effects
