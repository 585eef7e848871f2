#pragma once
// What the pixel routines of the effects share: pixel access on the surface bitmaps and
// the batching of rows under reports by column; with the report after each unit of work,
// the colour split of the program and the run time's conversions of text to numbers,
// which the documents share.
//
// Every routine works on a bitmap of the picture surface (QImage::Format_RGB32, pixels
// 0xFFRRGGBB); colours handed in and out are 0x00BBGGRR.

#include <QtCore/QString>
#include <QtGui/QImage>
#include <cstdint>

#include "imageapp/document/operation_frame.h"
#include "imageapp/document/rgb_parts.h"
#include "imageapp/document/text_numbers.h"
#include "platform/picturebox/colors.h"

namespace lumora::effects {

// Converts a bitmap to the surface format in place when it has another one.
void toSurface(QImage& image);

// Runs a routine over the rows of a W x H picture, some rows at a time (`rows(first, end)`
// does the rows first to end - 1), for a routine whose work falls into `units` units that
// it reports in order (`report(k)` for the unit k, false to stop): after each batch of rows
// the units whose share of the picture is done are reported.  A row is one run of memory
// while a column takes a cache line per pixel, so routines that report after each column
// (or strip of columns) but whose result does not depend on the order in which the pixels
// are visited go row by row this way: their reports come as often and in the same order as
// those of a walk column by column.  Returns false as soon as a report returns false (the
// work is then partly done, and the caller throws it away).
template <typename Report, typename Rows>
bool rowsReportingUnits(long long units, int W, int H, Report&& report, Rows&& rows) {
    constexpr int kBatchPixels = 1 << 16;
    const int batch = W >= kBatchPixels ? 1 : kBatchPixels / (W > 0 ? W : 1);
    long long reported = 0;
    auto reportUpTo = [&](long long n) {
        for (; reported < n; ++reported)
            if (!report(reported)) return false;
        return true;
    };
    for (int y = 0; y < H;) {
        const int end = H - y > batch ? y + batch : H;
        rows(y, end);
        y = end;
        if (!reportUpTo(static_cast<long long>(static_cast<__int128>(units) * y / H))) return false;
    }
    return reportUpTo(units);
}

// The same for a routine that reports after each column x of W the progress
// base + x * scale / W.
template <typename Rows>
bool rowsReportingColumns(int W, int H, const UnitDone& done, double scale, double base,
                          Rows&& rows) {
    if (W <= 0) return true;
    auto report = [&](long long x) {
        return reportUnit(done, static_cast<float>(base + double(x) * scale / double(W)));
    };
    return rowsReportingUnits(W, W, H, report, rows);
}

inline QRgb* row(QImage& image, int y) {
    return reinterpret_cast<QRgb*>(image.scanLine(y));
}
inline const QRgb* row(const QImage& image, int y) {
    return reinterpret_cast<const QRgb*>(image.constScanLine(y));
}

// A pixel of the three parts; parts outside 0 to 255 are clamped as the run time's RGB
// function does (above 255 gives 255, below 0 gives 0).
inline QRgb pixelOf(int r, int g, int b) {
    auto clamp = [](int v) { return static_cast<QRgb>(v < 0 ? 0 : v > 255 ? 255 : v); };
    return 0xFF000000u | (clamp(r) << 16) | (clamp(g) << 8) | clamp(b);
}

}  // namespace lumora::effects
