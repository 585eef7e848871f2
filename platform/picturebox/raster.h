#pragma once
// Shapes as sets of pixels, for the pens and brushes of the picture surface and the
// metafile player.  A shape is first collected in a PixelMask (each pixel once, however
// often the outline passes it), then laid on the bitmap in one pass, so a not-xor or xor
// pen changes every pixel of a shape exactly once and drawing the same shape twice in such
// a mode gives the old pixels back.
//
// Pixel rules (coordinates are whole pixels):
//  - A line covers the pixels of the major axis from its start up to, but not including,
//    its end; the minor coordinate of each is the exact one rounded to the nearest, halves
//    upwards.  A line whose ends coincide covers nothing.  With includeEnd the end pixel
//    belongs to it as well.
//  - A wide pen lays a round dot of `width` pixels across on every pixel of the thin shape:
//    the pixels whose centres lie within width/2 of the dot's centre; for an even width the
//    centre lies half a pixel up and left of the pixel.
//  - An ellipse with centre (cx, cy) and half axes rx, ry (fractions allowed) has as outline,
//    for every whole column within cx +- rx, the rows nearest to the exact top and bottom
//    points, and for every whole row within cy +- ry the nearest columns, so the outline is
//    closed and symmetric.  Its interior is every pixel whose centre lies inside or on the
//    ellipse.  An arc keeps the outline pixels whose angle (counter-clockwise from the
//    positive x axis, y pointing up) lies between the start and end angle.
//  - A polygon's interior is every pixel whose centre lies inside it, by the even-odd or the
//    winding rule.

#include <QtCore/QPoint>
#include <QtCore/QRect>
#include <QtGui/QImage>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/picturebox/gdi.h"

namespace platform::picturebox::raster {

// While one lives, the masks of its thread pass their storage on to the masks made after
// them instead of freeing it, so that drawing many large shapes one after the other (a
// metafile) does not fetch fresh memory for each; the storage is freed when it ends.  It
// also adds up the area of those masks, the measure of the work their shapes take.
class MaskScope {
public:
    MaskScope();
    ~MaskScope();
    MaskScope(const MaskScope&) = delete;
    MaskScope& operator=(const MaskScope&) = delete;

    long long area() const { return area_; }

private:
    friend class PixelMask;
    std::vector<std::vector<std::uint8_t>> spare_;
    long long area_ = 0;
    MaskScope* outer_;
};

class PixelMask {
public:
    // A mask that records pixels inside `bounds` and ignores all others.
    explicit PixelMask(const QRect& bounds);
    ~PixelMask();
    PixelMask(const PixelMask&) = default;
    PixelMask(PixelMask&&) = default;
    PixelMask& operator=(const PixelMask&) = default;
    PixelMask& operator=(PixelMask&&) = default;

    const QRect& bounds() const { return bounds_; }
    bool empty() const { return count_ == 0; }
    int count() const { return count_; }

    void set(long long x, long long y) {
        if (x < bounds_.left() || x > bounds_.right() || y < bounds_.top() || y > bounds_.bottom())
            return;
        std::uint8_t& b = bits_[index(static_cast<int>(x), static_cast<int>(y))];
        if (!b) {
            b = 1;
            ++count_;
            const std::size_t r = static_cast<std::size_t>(y - bounds_.top());
            rowFirst_[r] = std::min(rowFirst_[r], static_cast<int>(x));
            rowLast_[r] = std::max(rowLast_[r], static_cast<int>(x));
        }
    }
    bool test(long long x, long long y) const {
        return x >= bounds_.left() && x <= bounds_.right() && y >= bounds_.top() &&
               y <= bounds_.bottom() && bits_[index(static_cast<int>(x), static_cast<int>(y))] != 0;
    }
    // Every pixel of a row from x0 to x1, both included.
    void setSpan(long long y, long long x0, long long x1);

    // The first and last pixel set in a row (first > last when the row is empty).
    int rowFirst(int y) const { return rowFirst_[static_cast<std::size_t>(y - bounds_.top())]; }
    int rowLast(int y) const { return rowLast_[static_cast<std::size_t>(y - bounds_.top())]; }

    // The first pixel set in row y from x to last, or last + 1 (x and last inside the row's
    // first and last pixel).
    int nextSet(int x, int y, int last) const {
        if (x > last) return last + 1;
        const std::uint8_t* from = bits_.data() + index(x, y);
        const void* hit = std::memchr(from, 1, static_cast<std::size_t>(last - x) + 1);
        return hit ? x + static_cast<int>(static_cast<const std::uint8_t*>(hit) - from) : last + 1;
    }

    template <typename F>
    void forEach(F&& f) const {
        if (count_ == 0) return;
        for (int y = bounds_.top(); y <= bounds_.bottom(); ++y) {
            const int last = rowLast(y);
            for (int x = nextSet(rowFirst(y), y, last); x <= last; x = nextSet(x + 1, y, last))
                f(x, y);
        }
    }

private:
    std::size_t index(int x, int y) const {
        return static_cast<std::size_t>(y - bounds_.top()) * bounds_.width() + (x - bounds_.left());
    }
    QRect bounds_;
    std::vector<std::uint8_t> bits_;
    std::vector<int> rowFirst_, rowLast_;
    int count_ = 0;
};

// The region worth collecting for a bitmap drawn with a pen of `width`: the bitmap grown by
// the pen's reach, so that dots centred just outside still touch it.
QRect collectBounds(const QImage& target, int penWidth);

struct Arc {
    double start = 0;  // radians
    double end = 0;
};

void addLine(PixelMask& m, QPoint a, QPoint b, bool includeEnd = false);
// Outline of the rectangle with corners a and b, both included.
void addBoxOutline(PixelMask& m, QPoint a, QPoint b);
void addBoxInterior(PixelMask& m, QPoint a, QPoint b);
void addEllipseOutline(PixelMask& m, double cx, double cy, double rx, double ry,
                       const std::optional<Arc>& arc = std::nullopt);
// The whole outline laid on a bitmap with a copy pen one pixel wide: every pixel of it
// that lies in the bitmap set to `pixel`, without collecting the shape first (a pixel the
// outline passes twice is simply set twice).
void drawEllipseOutline(QImage& target, double cx, double cy, double rx, double ry,
                        std::uint32_t pixel);
void addEllipseInterior(PixelMask& m, double cx, double cy, double rx, double ry,
                        const std::optional<Arc>& arc = std::nullopt);
void addPolygonInterior(PixelMask& m, const std::vector<QPointF>& points, bool winding);
// Several polygons filled as one shape: the rule counts the edges of all of them.
void addPolygonInterior(PixelMask& m, const std::vector<std::vector<QPointF>>& polygons,
                        bool winding);

// The thin mask laid with a round pen of `width` (1 or less gives the mask itself), limited
// to `bounds`.
PixelMask widen(const PixelMask& thin, int width, const QRect& bounds);

// Lays a colour (pen) or a brush on every pixel of the mask that lies in the bitmap,
// combined with the pixel by a binary raster operation (draw mode 1 to 16).
void applyPen(QImage& target, const PixelMask& m, Color color, int rop2);
void applyBrush(QImage& target, const PixelMask& m, const Brush& brush, int rop2);

}  // namespace platform::picturebox::raster
