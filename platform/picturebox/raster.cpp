#include "platform/picturebox/raster.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <numbers>

namespace platform::picturebox::raster {

namespace {

__int128 floorDiv(__int128 a, __int128 b) {
    __int128 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Nearest whole number, halves towards minus (Down) or plus (Up) infinity.  Outlines take
// two for each of their points: numbers well inside the range of whole doubles are rounded
// inline (cutting the fraction off is exact there), the others by the library.
constexpr double kWholeFrom = 4503599627370496.0;  // 2^52: every double beyond is whole
long long roundDown(double v) {
    const double w = v - 0.5;
    if (!(std::fabs(w) < kWholeFrom)) return static_cast<long long>(std::ceil(w));
    const auto t = static_cast<long long>(w);
    return static_cast<double>(t) < w ? t + 1 : t;
}
long long roundUp(double v) {
    const double w = v + 0.5;
    if (!(std::fabs(w) < kWholeFrom)) return static_cast<long long>(std::floor(w));
    const auto t = static_cast<long long>(w);
    return static_cast<double>(t) > w ? t - 1 : t;
}

double normalAngle(double a) {
    constexpr double twoPi = 2 * std::numbers::pi;
    a = std::fmod(a, twoPi);
    if (a < 0) a += twoPi;
    return a;
}

bool inArc(const std::optional<Arc>& arc, double cx, double cy, long long x, long long y) {
    if (!arc) return true;
    if (static_cast<double>(x) == cx && static_cast<double>(y) == cy) return true;
    const double a = normalAngle(std::atan2(cy - static_cast<double>(y), x - cx));
    const double s = normalAngle(arc->start), e = normalAngle(arc->end);
    return s <= e ? (a >= s && a <= e) : (a >= s || a <= e);
}

}  // namespace

namespace {

thread_local MaskScope* activeScope = nullptr;
constexpr std::size_t kMaxSpare = 4;

}  // namespace

MaskScope::MaskScope() : outer_(activeScope) {
    activeScope = this;
}

MaskScope::~MaskScope() {
    activeScope = outer_;
}

PixelMask::PixelMask(const QRect& bounds) : bounds_(bounds.isValid() ? bounds : QRect()) {
    MaskScope* scope = activeScope;
    if (scope) scope->area_ += static_cast<long long>(bounds_.width()) * bounds_.height();
    if (MaskScope* reuse = scope; reuse && !reuse->spare_.empty()) {
        auto largest = std::max_element(
            reuse->spare_.begin(), reuse->spare_.end(),
            [](const auto& a, const auto& b) { return a.capacity() < b.capacity(); });
        bits_ = std::move(*largest);
        reuse->spare_.erase(largest);
    }
    bits_.assign(static_cast<std::size_t>(bounds_.width()) * std::max(bounds_.height(), 0), 0);
    rowFirst_.assign(static_cast<std::size_t>(std::max(bounds_.height(), 0)), INT_MAX);
    rowLast_.assign(static_cast<std::size_t>(std::max(bounds_.height(), 0)), INT_MIN);
}

PixelMask::~PixelMask() {
    MaskScope* reuse = activeScope;
    if (!reuse || bits_.capacity() == 0) return;
    if (reuse->spare_.size() == kMaxSpare) {
        auto smallest = std::min_element(
            reuse->spare_.begin(), reuse->spare_.end(),
            [](const auto& a, const auto& b) { return a.capacity() < b.capacity(); });
        if (smallest->capacity() >= bits_.capacity()) return;
        reuse->spare_.erase(smallest);
    }
    reuse->spare_.push_back(std::move(bits_));
}

void PixelMask::setSpan(long long y, long long x0, long long x1) {
    if (y < bounds_.top() || y > bounds_.bottom()) return;
    x0 = std::max<long long>(x0, bounds_.left());
    x1 = std::min<long long>(x1, bounds_.right());
    if (x0 > x1) return;
    std::uint8_t* row = bits_.data() + index(static_cast<int>(x0), static_cast<int>(y));
    int added = 0;
    for (long long n = x1 - x0; n >= 0; --n, ++row) {
        added += *row == 0;
        *row = 1;
    }
    count_ += added;
    const std::size_t r = static_cast<std::size_t>(y - bounds_.top());
    rowFirst_[r] = std::min(rowFirst_[r], static_cast<int>(x0));
    rowLast_[r] = std::max(rowLast_[r], static_cast<int>(x1));
}

QRect collectBounds(const QImage& target, int penWidth) {
    const int reach = std::max(penWidth, 1) / 2 + 1;
    return QRect(-reach, -reach, target.width() + 2 * reach, target.height() + 2 * reach);
}

void addLine(PixelMask& m, QPoint a, QPoint b, bool includeEnd) {
    const long long dx = static_cast<long long>(b.x()) - a.x();
    const long long dy = static_cast<long long>(b.y()) - a.y();
    if (dx == 0 && dy == 0) {
        if (includeEnd) m.set(a.x(), a.y());
        return;
    }
    const QRect& r = m.bounds();
    const bool xMajor = std::llabs(dx) >= std::llabs(dy);
    const long long n = xMajor ? std::llabs(dx) : std::llabs(dy);
    const long long step = (xMajor ? dx : dy) > 0 ? 1 : -1;
    const long long major0 = xMajor ? a.x() : a.y();
    const long long minor0 = xMajor ? a.y() : a.x();
    const long long dMinor = xMajor ? dy : dx;
    const long long lo = xMajor ? r.left() : r.top();
    const long long hi = xMajor ? r.right() : r.bottom();
    // Steps whose major coordinate lies in [lo, hi].
    long long iFirst = 0, iLast = includeEnd ? n : n - 1;
    if (step > 0) {
        iFirst = std::max(iFirst, lo - major0);
        iLast = std::min(iLast, hi - major0);
    } else {
        iFirst = std::max(iFirst, major0 - hi);
        iLast = std::min(iLast, major0 - lo);
    }
    for (long long i = iFirst; i <= iLast; ++i) {
        const long long major = major0 + i * step;
        const long long minor =
            minor0 + static_cast<long long>(floorDiv(static_cast<__int128>(2) * i * dMinor + n,
                                                     static_cast<__int128>(2) * n));
        if (xMajor)
            m.set(major, minor);
        else
            m.set(minor, major);
    }
}

void addBoxOutline(PixelMask& m, QPoint a, QPoint b) {
    const long long x0 = std::min(a.x(), b.x()), x1 = std::max(a.x(), b.x());
    const long long y0 = std::min(a.y(), b.y()), y1 = std::max(a.y(), b.y());
    m.setSpan(y0, x0, x1);
    m.setSpan(y1, x0, x1);
    const long long top = std::max<long long>(y0, m.bounds().top());
    const long long bottom = std::min<long long>(y1, m.bounds().bottom());
    for (long long y = top; y <= bottom; ++y) {
        m.set(x0, y);
        m.set(x1, y);
    }
}

void addBoxInterior(PixelMask& m, QPoint a, QPoint b) {
    const long long x0 = std::min(a.x(), b.x()), x1 = std::max(a.x(), b.x());
    const long long y0 = std::max<long long>(std::min(a.y(), b.y()), m.bounds().top());
    const long long y1 = std::min<long long>(std::max(a.y(), b.y()), m.bounds().bottom());
    for (long long y = y0; y <= y1; ++y) m.setSpan(y, x0, x1);
}

namespace {

// The half-chords of an ellipse along one axis: across * sqrt(1 - t * t) with
// t = (v - c) / along, for the whole numbers v of its extent.  With the centre c = n + f
// (n whole, 0 <= f < 1), v - c is exactly (v - n) - f, so the value for v depends only on
// v - n, f and the two half axes, and a table made for one centre serves every centre
// with the same fraction.  The outlines of many equal circles (a circlize) need only a
// few such tables: the last ones made on a thread are kept.
struct ChordTable {
    double fraction = 0, along = 0, across = 0;
    long long reach = -1;  // values for v - n from -reach to reach
    std::vector<double> values;
};

double halfChord(double offset, double along, double across) {
    const double t = offset / along;
    return across * std::sqrt(std::max(0.0, 1.0 - t * t));
}

// The table for centre c, or null where the exact reasoning above does not hold (c - n is
// exact for 0 <= c < 2^52) or a table would be large.
const ChordTable* chordTable(double c, double along, double across) {
    if (!(c >= 0 && c < kWholeFrom) || !(along > 0 && along <= 4096)) return nullptr;
    const double fraction = c - std::floor(c);
    thread_local std::array<ChordTable, 4> tables;
    thread_local std::size_t next = 0;
    for (const ChordTable& t : tables)
        if (t.reach >= 0 && t.fraction == fraction && t.along == along && t.across == across)
            return &t;
    ChordTable& t = tables[next++ % tables.size()];
    t.fraction = fraction;
    t.along = along;
    t.across = across;
    t.reach = static_cast<long long>(std::ceil(along)) + 1;
    t.values.resize(static_cast<std::size_t>(2 * t.reach + 1));
    for (long long i = -t.reach; i <= t.reach; ++i)
        t.values[static_cast<std::size_t>(i + t.reach)] =
            halfChord(static_cast<double>(i) - fraction, along, across);
    return &t;
}

// The half-chord at the whole number v along an axis with centre c, whose whole part is n.
double halfChordAt(const ChordTable* table, double v, double c, double n, double along,
                   double across) {
    if (table) {
        const double i = v - n;  // whole numbers: exact
        if (i >= static_cast<double>(-table->reach) && i <= static_cast<double>(table->reach))
            return table
                ->values[static_cast<std::size_t>(static_cast<long long>(i) + table->reach)];
    }
    return halfChord(v - c, along, across);
}

// Every pixel of the outline rule (raster.h), by column for the columns within
// [clip.left, clip.right] and by row for the rows within [clip.top, clip.bottom]; a pixel
// may come twice.
template <typename Put>
void ellipseOutline(double cx, double cy, double rx, double ry, const QRect& clip, Put&& put) {
    rx = std::fabs(rx);
    ry = std::fabs(ry);
    if (rx == 0 && ry == 0) {
        put(roundUp(cx), roundUp(cy));
        return;
    }
    const ChordTable* columns = rx > 0 ? chordTable(cx, rx, ry) : nullptr;
    const double nx = columns ? std::floor(cx) : 0;
    const double xFirst = std::max(std::ceil(cx - rx), static_cast<double>(clip.left()));
    const double xLast = std::min(std::floor(cx + rx), static_cast<double>(clip.right()));
    for (double x = xFirst; x <= xLast; ++x) {
        const double k = rx > 0 ? halfChordAt(columns, x, cx, nx, rx, ry) : ry;
        put(static_cast<long long>(x), roundDown(cy - k));
        put(static_cast<long long>(x), roundUp(cy + k));
    }
    const ChordTable* rows = ry > 0 ? chordTable(cy, ry, rx) : nullptr;
    const double ny = rows ? std::floor(cy) : 0;
    const double yFirst = std::max(std::ceil(cy - ry), static_cast<double>(clip.top()));
    const double yLast = std::min(std::floor(cy + ry), static_cast<double>(clip.bottom()));
    for (double y = yFirst; y <= yLast; ++y) {
        const double k = ry > 0 ? halfChordAt(rows, y, cy, ny, ry, rx) : rx;
        put(roundDown(cx - k), static_cast<long long>(y));
        put(roundUp(cx + k), static_cast<long long>(y));
    }
}

}  // namespace

void addEllipseOutline(PixelMask& m, double cx, double cy, double rx, double ry,
                       const std::optional<Arc>& arc) {
    ellipseOutline(cx, cy, rx, ry, m.bounds(), [&](long long x, long long y) {
        if (inArc(arc, cx, cy, x, y)) m.set(x, y);
    });
}

void drawEllipseOutline(QImage& target, double cx, double cy, double rx, double ry,
                        std::uint32_t pixel) {
    if (target.isNull()) return;
    uchar* bits = target.bits();
    const qsizetype bytesPerLine = target.bytesPerLine();
    const long long w = target.width(), h = target.height();
    ellipseOutline(cx, cy, rx, ry, target.rect(), [&](long long x, long long y) {
        if (x >= 0 && x < w && y >= 0 && y < h)
            reinterpret_cast<std::uint32_t*>(bits + y * bytesPerLine)[x] = pixel;
    });
}

void addEllipseInterior(PixelMask& m, double cx, double cy, double rx, double ry,
                        const std::optional<Arc>& arc) {
    rx = std::fabs(rx);
    ry = std::fabs(ry);
    if (rx == 0 || ry == 0) return;
    const QRect& r = m.bounds();
    const double yFirst = std::max(std::ceil(cy - ry), static_cast<double>(r.top()));
    const double yLast = std::min(std::floor(cy + ry), static_cast<double>(r.bottom()));
    for (double y = yFirst; y <= yLast; ++y) {
        const double t = (y - cy) / ry;
        const double k = rx * std::sqrt(std::max(0.0, 1.0 - t * t));
        const double x0 = std::max(std::ceil(cx - k), static_cast<double>(r.left()));
        const double x1 = std::min(std::floor(cx + k), static_cast<double>(r.right()));
        for (double x = x0; x <= x1; ++x) {
            const auto xi = static_cast<long long>(x), yi = static_cast<long long>(y);
            if (inArc(arc, cx, cy, xi, yi)) m.set(xi, yi);
        }
    }
}

void addPolygonInterior(PixelMask& m, const std::vector<QPointF>& points, bool winding) {
    addPolygonInterior(m, std::vector<std::vector<QPointF>>{points}, winding);
}

void addPolygonInterior(PixelMask& m, const std::vector<std::vector<QPointF>>& polygons,
                        bool winding) {
    double minY = 0, maxY = -1;
    bool any = false;
    for (const auto& poly : polygons) {
        if (poly.size() < 3) continue;
        for (const QPointF& p : poly) {
            minY = any ? std::min(minY, p.y()) : p.y();
            maxY = any ? std::max(maxY, p.y()) : p.y();
            any = true;
        }
    }
    if (!any) return;
    const QRect& r = m.bounds();
    const double yFirst = std::max(std::ceil(minY), static_cast<double>(r.top()));
    const double yLast = std::min(std::floor(maxY), static_cast<double>(r.bottom()));
    struct Crossing {
        double x;
        int dir;
    };
    std::vector<Crossing> xs;
    for (double y = yFirst; y <= yLast; ++y) {
        xs.clear();
        for (const auto& poly : polygons) {
            if (poly.size() < 3) continue;
            for (std::size_t i = 0; i < poly.size(); ++i) {
                const QPointF& p = poly[i];
                const QPointF& q = poly[(i + 1) % poly.size()];
                if (p.y() == q.y()) continue;
                const bool up = p.y() < q.y();
                const double lo = up ? p.y() : q.y(), hi = up ? q.y() : p.y();
                if (y < lo || y >= hi) continue;
                xs.push_back(
                    {p.x() + (y - p.y()) * (q.x() - p.x()) / (q.y() - p.y()), up ? 1 : -1});
            }
        }
        std::sort(xs.begin(), xs.end(),
                  [](const Crossing& a, const Crossing& b) { return a.x < b.x; });
        int wind = 0;
        for (std::size_t i = 0; i + 1 < xs.size(); ++i) {
            wind += xs[i].dir;
            const bool inside = winding ? wind != 0 : (i % 2 == 0);
            if (!inside) continue;
            const double x0 = std::ceil(xs[i].x), x1 = std::ceil(xs[i + 1].x) - 1;
            if (x1 >= x0)
                m.setSpan(static_cast<long long>(y), static_cast<long long>(x0),
                          static_cast<long long>(x1));
        }
    }
}

PixelMask widen(const PixelMask& thin, int width, const QRect& bounds) {
    PixelMask out(bounds);
    if (width <= 1) {
        thin.forEach([&](int x, int y) { out.set(x, y); });
        return out;
    }
    // The dot as one span [first, last] of offsets for each of its rows lo..hi (a round dot
    // has no gaps within a row; first > last for a row it does not reach).  Only the rows
    // that can reach `bounds` from the thin pixels are worked out, each from the circle's
    // equation and then checked pixel by pixel at its ends: a pen far wider than the picture
    // costs no more than the picture's height.
    const double c = (width % 2 == 0) ? 0.5 : 0.0;
    const double r2 = (width / 2.0) * (width / 2.0);
    const int lo = -(width / 2), hi = (width - 1) / 2;
    struct Span {
        int first = 1, last = 0;
    };
    const auto inside = [&](long long dx, long long dy) {
        return !(double(dx + c) * double(dx + c) + double(dy + c) * double(dy + c) > r2);
    };
    const auto spanOf = [&](int dy) {
        Span s;
        const double q = r2 - (dy + c) * (dy + c);
        if (q < 0) return s;
        const double root = std::sqrt(q);
        long long f = std::clamp<long long>(static_cast<long long>(std::ceil(-root - c)), lo, hi);
        while (f > lo && inside(f - 1, dy)) --f;
        while (f <= hi && !inside(f, dy)) ++f;
        long long l = std::clamp<long long>(static_cast<long long>(std::floor(root - c)), lo, hi);
        while (l < hi && inside(l + 1, dy)) ++l;
        while (l >= lo && !inside(l, dy)) --l;
        if (f <= l) s = Span{static_cast<int>(f), static_cast<int>(l)};
        return s;
    };
    const QRect& from = thin.bounds();
    const long long rowsLo = std::max<long long>(lo, static_cast<long long>(bounds.top()) - from.bottom() - 1);
    const long long rowsHi = std::min<long long>(hi, static_cast<long long>(bounds.bottom()) - from.top() + 1);
    std::vector<Span> dot(rowsLo <= rowsHi ? static_cast<std::size_t>(rowsHi - rowsLo + 1) : 0);
    for (long long dy = rowsLo; dy <= rowsHi; ++dy)
        dot[static_cast<std::size_t>(dy - rowsLo)] = spanOf(static_cast<int>(dy));
    auto spanAt = [&](long long row) {  // the dot's span in its row `row` (empty outside lo..hi)
        if (row < lo || row > hi) return Span{};
        if (row < rowsLo || row > rowsHi) return spanOf(static_cast<int>(row));
        return dot[static_cast<std::size_t>(row - rowsLo)];
    };
    // The dot of a thin pixel whose neighbour (x - nx, y - ny) is thin as well only adds what
    // the neighbour's dot does not cover; along a line that is the dot's leading edge.
    static constexpr int kNeighbours[][2] = {{1, 0}, {0, 1}, {1, 1}, {-1, 1}};
    thin.forEach([&](int x, int y) {
        const int* n = nullptr;
        for (const auto& d : kNeighbours) {
            if (thin.test(static_cast<long long>(x) - d[0], static_cast<long long>(y) - d[1])) {
                n = d;
                break;
            }
        }
        // Rows outside `bounds` are not recorded: only those inside are walked.
        const long long dyFrom = std::max<long long>(lo, static_cast<long long>(bounds.top()) - y);
        const long long dyTo = std::min<long long>(hi, static_cast<long long>(bounds.bottom()) - y);
        for (long long dy = dyFrom; dy <= dyTo; ++dy) {
            const Span s = spanAt(dy);
            if (s.first > s.last) continue;
            const long long row = static_cast<long long>(y) + dy;
            const long long a = static_cast<long long>(x) + s.first;
            const long long b = static_cast<long long>(x) + s.last;
            if (!n) {
                out.setSpan(row, a, b);
                continue;
            }
            // The neighbour's dot in this row: its own row dy + ny, shifted by -nx.
            const Span t = spanAt(dy + n[1]);
            if (t.first > t.last) {
                out.setSpan(row, a, b);
                continue;
            }
            const long long ta = static_cast<long long>(x) - n[0] + t.first;
            const long long tb = static_cast<long long>(x) - n[0] + t.last;
            if (a < ta) out.setSpan(row, a, std::min(b, ta - 1));
            if (b > tb) out.setSpan(row, std::max(a, tb + 1), b);
        }
    });
    return out;
}

namespace {

template <typename PixelOf>
void apply(QImage& target, const PixelMask& m, int rop2, PixelOf pixelOf) {
    const QRect area = m.bounds().intersected(target.rect());
    if (m.empty() || area.isEmpty()) return;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const int first = std::max(area.left(), m.rowFirst(y));
        const int last = std::min(area.right(), m.rowLast(y));
        if (first > last) continue;
        auto* d = reinterpret_cast<std::uint32_t*>(target.scanLine(y));
        for (int x = m.nextSet(first, y, last); x <= last; x = m.nextSet(x + 1, y, last)) {
            const std::uint32_t pen = pixelOf(x, y);
            d[x] = rop2 == 13 ? pen : ((applyRop2(rop2, pen, d[x]) & 0x00FFFFFFu) | 0xFF000000u);
        }
    }
}

}  // namespace

void applyPen(QImage& target, const PixelMask& m, Color color, int rop2) {
    const std::uint32_t pen = toPixel(color);
    apply(target, m, rop2, [pen](int, int) { return pen; });
}

void applyBrush(QImage& target, const PixelMask& m, const Brush& brush, int rop2) {
    if (brush.style == Brush::Style::Null) return;
    apply(target, m, rop2, [&brush](int x, int y) { return brush.pixelAt(x, y); });
}

}  // namespace platform::picturebox::raster
