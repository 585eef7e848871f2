#include "imageapp/effects/wobbly.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/picturebox/vb_numbers.h"

namespace lumora::effects {

namespace pb = platform::picturebox;

namespace {

constexpr double kPi = 3.14159265358979;

int whole(double v) {
    return pb::toWholeClamped<int>(v);
}

// The strips of one pass over a length (W for columns, H for rows) with strip size S: for
// p = 0, S, 2S, ... while p <= length, the strip starting at whole(p), whole(S) long, moved
// by whole(S * sin(p * pi / A)) across.  `count` is every strip, the empty ones included (each
// is a unit of work), unless no strip can cover a pixel (S under half a pixel): such a pass
// changes nothing and counts no units, however many strips it would walk; `placed` only
// those that cover a pixel, clipped to the picture:
// [first, end) along the pass, and the rows (for columns) or columns (for rows) [from, to)
// of the picture that they reach after the move.
struct Strips {
    struct Strip {
        int first, end, shift, from, to;
    };
    long long count = 0;
    double S = 0;
    std::vector<Strip> placed;

    Strips(int length, int across, double S_, double A) : S(S_) {
        if (!(S > 0)) return;
        const int size = whole(S);
        if (size <= 0 || across <= 0) return;
        for (long long k = 0;; ++k) {
            const double p = double(k) * S;
            if (p > length) break;
            ++count;
            const long long start = whole(p);
            const int shift = whole(S * std::sin(p * kPi / A));
            const long long first = std::max<long long>(start, 0);
            const long long end = std::min<long long>(start + size, length);
            const long long from = std::max<long long>(shift, 0);
            const long long to =
                std::min<long long>(static_cast<long long>(shift) + across, across);
            if (first < end && from < to)
                placed.push_back({static_cast<int>(first), static_cast<int>(end), shift,
                                  static_cast<int>(from), static_cast<int>(to)});
        }
    }
    double p(long long k) const { return double(k) * S; }
};

// Row y of the pass over columns laid over `line`: each column strip that reaches row y
// brings its pixels from the row y - shift of `source`.
void columnsInto(QRgb* line, const QImage& source, const Strips& columns, int y) {
    for (const Strips::Strip& s : columns.placed) {
        if (y < s.from || y >= s.to) continue;
        std::copy(row(source, y - s.shift) + s.first, row(source, y - s.shift) + s.end,
                  line + s.first);
    }
}

// Row y of the pass over rows laid over `line`: each row strip holding row y moves `from`
// (the row as the pass reads it) right by its shift.  The strips lie in the order of their
// rows (first and end never fall from one to the next), so those holding row y are one run,
// found by halving: a tall picture of thin strips does not walk every strip for every row.
void rowsInto(QRgb* line, const QRgb* from, const Strips& rows, int y) {
    auto s = std::partition_point(rows.placed.begin(), rows.placed.end(),
                                  [y](const Strips::Strip& strip) { return strip.end <= y; });
    for (; s != rows.placed.end() && s->first <= y; ++s)
        std::copy(from + (s->from - s->shift), from + (s->to - s->shift), line + s->from);
}

}  // namespace

bool RoundWobblyPasses(QImage& out, const QImage& source, const QImage& between,
                       const RoundWobblySettings& s, const UnitDone& done) {
    const int W = out.width(), H = out.height();
    const bool columns = s.direction == kTop || s.direction == kBoth;
    const bool rows = s.direction == kLeft || s.direction == kBoth;
    if (!columns && !rows) return true;
    const Strips cols = columns ? Strips(W, H, s.stripWidth, s.angle) : Strips(W, H, 0, s.angle);
    const Strips lines = rows ? Strips(H, W, s.stripHeight, s.angle) : Strips(H, W, 0, s.angle);
    // Progress of each unit: the column strips, then the row strips.
    const double colScale = rows ? 50 : 100, rowScale = columns ? 50 : 100;
    const double rowBase = columns ? 50 : 0;
    auto report = [&](long long unit) {
        const double value = unit < cols.count
                                 ? cols.p(unit) * colScale / W
                                 : rowBase + lines.p(unit - cols.count) * rowScale / H;
        return reportUnit(done, static_cast<float>(value));
    };
    std::vector<QRgb> moved(rows && columns ? static_cast<std::size_t>(W) : 0);
    return rowsReportingUnits(cols.count + lines.count, W, H, report, [&](int first, int end) {
        for (int y = first; y < end; ++y) {
            QRgb* line = row(out, y);
            if (!rows) {
                columnsInto(line, source, cols, y);
            } else if (!columns) {
                rowsInto(line, row(source, y), lines, y);
            } else {
                std::copy_n(row(between, y), W, moved.begin());
                columnsInto(moved.data(), source, cols, y);
                rowsInto(line, moved.data(), lines, y);
            }
        }
    });
}

bool RoundWobbly(const QImage& original, QImage& result, const RoundWobblySettings& settings,
                 const UnitDone& done) {
    if (settings.angle == 0 || settings.stripWidth == 0 || settings.stripHeight == 0) return false;
    QImage source = original;
    toSurface(source);
    toSurface(result);
    if (result.size() != source.size()) result = source.copy();
    return RoundWobblyPasses(result, source, source, settings, done);
}

bool RoundWobbly(QImage& picture, const RoundWobblySettings& settings, const UnitDone& done) {
    toSurface(picture);
    const QImage original = picture.copy();
    return RoundWobbly(original, picture, settings, done);
}

int Zigzag::step(double width) {
    if (!ZigzagFalling)
        ZigzagOffset = static_cast<std::int16_t>(ZigzagOffset + 1);
    else
        ZigzagOffset = static_cast<std::int16_t>(ZigzagOffset - 1);
    if (double(ZigzagOffset) == width) ZigzagFalling = true;
    if (ZigzagOffset == 0) ZigzagFalling = false;
    return ZigzagOffset;
}

void Wobbly(pb::Dc& dc, int W, int H, double width, int direction, const WobblyProgress& progress) {
    auto columns = [&](int scale, int base) {
        Zigzag z;
        for (int x = 0; x < W; ++x) {
            const int offset = z.step(width);
            pb::BitBlt(dc, x, 0, 1, H, &dc, x, offset, pb::SRCCOPY);
            if (progress) progress(base + static_cast<int>(pb::Int(double(x) * scale / W)));
        }
    };
    auto rows = [&](int scale, int base) {
        Zigzag z;
        for (int y = 0; y < H; ++y) {
            const int offset = z.step(width);
            pb::BitBlt(dc, 0, y, W, 1, &dc, offset, y, pb::SRCCOPY);
            if (progress) progress(base + static_cast<int>(pb::Int(double(y) * scale / H)));
        }
    };
    switch (direction) {
        case kTop:
            columns(100, 0);
            break;
        case kLeft:
            rows(100, 0);
            break;
        case kBoth:
            columns(50, 0);
            rows(50, 50);
            break;
        default:
            break;
    }
}

}  // namespace lumora::effects
