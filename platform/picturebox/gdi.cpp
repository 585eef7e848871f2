/*
 * Draws block transfers, stretched copies, rectangle fills, single pixels and flood fills directly
 * on the 32-bit rows of QImage bitmaps. ropUsesSource and ropUsesPattern tell from the operation
 * byte whether a transfer needs a source bitmap or a brush at all. BitBlt and StretchBlt clip,
 * copy the source first when it is the destination bitmap itself, and then run their row loop with
 * a functor chosen by withRop; PatBlt and FillRect go through BitBlt. The pixel code relies on
 * Format_RGB32, which a Dc establishes when it is made.
 */
#include "platform/picturebox/gdi.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace platform::picturebox {

namespace {

constexpr std::uint32_t kOpaque = 0xFF000000u;

std::uint8_t ropCode(std::uint32_t rop) {
    return static_cast<std::uint8_t>((rop >> 16) & 0xFF);
}

// scanLine first gives the image pixels of its own if another QImage shares them, so writes
// through this row do not reach other copies. The const overload below leaves the sharing alone.
std::uint32_t* row(QImage& img, int y) {
    return reinterpret_cast<std::uint32_t*>(img.scanLine(y));
}
const std::uint32_t* row(const QImage& img, int y) {
    return reinterpret_cast<const std::uint32_t*>(img.constScanLine(y));
}

// One destination row of a block transfer.  `s` may be null when the operation reads no
// source; `px` is the bitmap x of d[0] (for the pattern), `py` its row.
template <typename Op>
void blendRow(std::uint32_t* d, const std::uint32_t* s, int n, const Brush& brush, int px, int py,
              Op op) {
    for (int i = 0; i < n; ++i) {
        const std::uint32_t p = brush.pixelAt(px + i, py);
        // The operation also runs over the unused high byte, where an inversion would turn 0xFF
        // into 0, so that byte is set again afterwards.
        d[i] = (op(p, s ? s[i] : 0u, d[i]) & 0x00FFFFFFu) | kOpaque;
    }
}

// Calls f with a functor that computes the operation `code`; common codes get a direct
// expression, the others the table lookup.
template <typename F>
void withRop(std::uint8_t code, F&& f) {
    // The choice is made once per transfer, outside the pixel loops. Each lambda has its own type,
    // so the caller's loop is compiled separately for each case.
    switch (code) {
        case 0xCC:
            f([](std::uint32_t, std::uint32_t s, std::uint32_t) { return s; });
            break;
        case 0x33:
            f([](std::uint32_t, std::uint32_t s, std::uint32_t) { return ~s; });
            break;
        case 0x88:
            f([](std::uint32_t, std::uint32_t s, std::uint32_t d) { return s & d; });
            break;
        case 0xEE:
            f([](std::uint32_t, std::uint32_t s, std::uint32_t d) { return s | d; });
            break;
        case 0x66:
            f([](std::uint32_t, std::uint32_t s, std::uint32_t d) { return s ^ d; });
            break;
        case 0x55:
            f([](std::uint32_t, std::uint32_t, std::uint32_t d) { return ~d; });
            break;
        case 0xF0:
            f([](std::uint32_t p, std::uint32_t, std::uint32_t) { return p; });
            break;
        case 0x5A:
            f([](std::uint32_t p, std::uint32_t, std::uint32_t d) { return p ^ d; });
            break;
        case 0xAC:
            // Set pattern bits keep the destination and clear ones take the source: the upper half
            // of the code, 0xA, is the destination column of the table, the lower half, 0xC, the
            // source column.
            f([](std::uint32_t p, std::uint32_t s, std::uint32_t d) { return (p & d) | (s & ~p); });
            break;
        case 0x00:
            f([](std::uint32_t, std::uint32_t, std::uint32_t) { return 0u; });
            break;
        case 0xFF:
            f([](std::uint32_t, std::uint32_t, std::uint32_t) { return ~0u; });
            break;
        default:
            f([code](std::uint32_t p, std::uint32_t s, std::uint32_t d) {
                return applyRop3(code, p, s, d);
            });
    }
}

// Index of the source sample for destination offset i of n, over a source run of m pixels.
int sampleIndex(long long i, long long n, long long m) {
    // This is (i + 0.5) * m / n in whole numbers, rounded down, so the result stays within 0 ..
    // m-1 for i in 0 .. n-1. Shrinking 4 pixels to 2 takes samples 1 and 3; stretching 2 to 4
    // takes 0, 0, 1, 1.
    return static_cast<int>(((2 * i + 1) * m) / (2 * n));
}

}  // namespace

bool ropUsesSource(std::uint32_t rop) {
    const std::uint8_t c = ropCode(rop);
    // Bit i of the code is the result for pattern, source and destination bits i = 4p + 2s + d.
    // The source matters when flipping s changes a result, so the bits with s = 1 are moved onto
    // those with s = 0 and compared. 0xCC gives 0x33 against 0x00 and reads the source; 0xF0 gives
    // 0x30 twice and does not.
    return ((c >> 2) & 0x33) != (c & 0x33);
}

bool ropUsesPattern(std::uint32_t rop) {
    const std::uint8_t c = ropCode(rop);
    // The pattern is the highest index bit, so the two halves of the code are compared: F against
    // 0 for 0xF0, which reads it, C against C for 0xCC, which does not.
    return ((c >> 4) & 0x0F) != (c & 0x0F);
}

bool ropUsesDestination(std::uint32_t rop) {
    const std::uint8_t c = ropCode(rop);
    // The destination is the lowest index bit, so neighbouring bits are compared: 0x55 gives 0x00
    // against 0x55 and reads it.
    return ((c >> 1) & 0x55) != (c & 0x55);
}

Brush Brush::solid(Color c) {
    Brush b;
    b.style = Style::Solid;
    b.color = c & 0x00FFFFFFu;
    b.pattern.fill(toPixel(b.color));
    return b;
}

Brush Brush::monoPattern(const std::array<std::uint8_t, 8>& rows, Color zero, Color one) {
    Brush b;
    b.style = Style::Pattern;
    b.color = zero & 0x00FFFFFFu;
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            const bool set = (rows[y] >> (7 - x)) & 1;
            b.pattern[(y << 3) | x] = toPixel(set ? one : zero);
        }
    }
    return b;
}

QImage toSurfaceFormat(const QImage& image) {
    // The result shares its pixels with the argument until one of them is written to.
    if (image.format() == QImage::Format_RGB32) return image;
    if (image.hasAlphaChannel()) {
        // Transparent parts show black, as a bitmap copy of such a picture does.
        QImage out(image.size(), QImage::Format_RGB32);
        out.fill(0xFF000000u);
        const QImage src = image.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < src.height(); ++y) {
            const std::uint32_t* s = row(src, y);
            std::uint32_t* d = row(out, y);
            for (int x = 0; x < src.width(); ++x) {
                // Each channel is scaled by alpha and rounded to the nearest value: 200 at alpha
                // 128 gives (25600 + 127) / 255 = 100. This needs colours not yet multiplied by
                // alpha, hence Format_ARGB32 above.
                const std::uint32_t a = s[x] >> 24;
                std::uint32_t v = 0;
                for (int sh = 0; sh < 24; sh += 8)
                    v |= ((((s[x] >> sh) & 0xFF) * a + 127) / 255) << sh;
                d[x] = v | kOpaque;
            }
        }
        return out;
    }
    return image.convertToFormat(QImage::Format_RGB32);
}

Dc::Dc(QImage* bitmap) : bitmap_(bitmap) {
    // Converts the caller's own image in place, so its format may change. The pointer must not be
    // null.
    if (bitmap_->format() != QImage::Format_RGB32) *bitmap_ = toSurfaceFormat(*bitmap_);
}

Dc Dc::memory(int width, int height) {
    Dc dc;
    dc.owned_ =
        std::make_unique<QImage>(std::max(width, 0), std::max(height, 0), QImage::Format_RGB32);
    dc.owned_->fill(kOpaque);
    dc.bitmap_ = dc.owned_.get();
    return dc;
}

Dc Dc::memory(const QImage& image) {
    Dc dc;
    dc.owned_ = std::make_unique<QImage>(toSurfaceFormat(image));
    // An image already in Format_RGB32 comes back sharing its pixels; detaching gives the context
    // its own.
    dc.owned_->detach();
    dc.bitmap_ = dc.owned_.get();
    return dc;
}

Brush Dc::selectBrush(const Brush& brush) {
    Brush old = brush_;
    brush_ = brush;
    return old;
}

bool BitBlt(Dc& dst, int x, int y, int w, int h, const Dc* src, int sx, int sy, std::uint32_t rop) {
    // Comes before the source check, so an empty rectangle succeeds even without a source.
    if (w <= 0 || h <= 0) return true;
    const bool useS = ropUsesSource(rop);
    if (useS && (!src || src->bitmap().isNull())) return false;
    const bool useP = ropUsesPattern(rop);
    if (useP && dst.brush().style == Brush::Style::Null) return true;
    QImage& d = dst.bitmap();
    // Computed in 64 bits, since x + w may pass the range of int.
    long long x0 = std::max<long long>(x, 0), y0 = std::max<long long>(y, 0);
    long long x1 = std::min<long long>(static_cast<long long>(x) + w, d.width());
    long long y1 = std::min<long long>(static_cast<long long>(y) + h, d.height());
    if (useS) {
        const QImage& s = src->bitmap();
        // Source column 0 falls on destination column x - sx. With x = 10 and sx = -3 the copy
        // starts at column 13, and srcX below becomes 13 - 10 - 3 = 0.
        x0 = std::max<long long>(x0, static_cast<long long>(x) - sx);
        y0 = std::max<long long>(y0, static_cast<long long>(y) - sy);
        x1 = std::min<long long>(x1, static_cast<long long>(x) - sx + s.width());
        y1 = std::min<long long>(y1, static_cast<long long>(y) - sy + s.height());
    }
    if (x0 >= x1 || y0 >= y1) return true;
    const int n = static_cast<int>(x1 - x0);

    // The source rows as they are before the call, copied when they lie in the destination.
    QImage sourceCopy;
    const QImage* s = nullptr;
    long long srcX = 0, srcY = 0;  // source pixel of destination (x0, y0)
    if (useS) {
        srcX = x0 - x + sx;
        srcY = y0 - y + sy;
        // Only the clipped block is copied, so its origin becomes (0, 0). Without the copy, an
        // overlapping transfer would read pixels it had already written.
        if (&src->bitmap() == &d) {
            sourceCopy = d.copy(static_cast<int>(srcX), static_cast<int>(srcY), n,
                                static_cast<int>(y1 - y0));
            srcX = 0;
            srcY = 0;
            s = &sourceCopy;
        } else {
            s = &src->bitmap();
        }
    }
    const std::uint8_t code = ropCode(rop);
    const Brush& brush = dst.brush();
    withRop(code, [&](auto op) {
        for (long long yy = y0; yy < y1; ++yy) {
            std::uint32_t* dp = row(d, static_cast<int>(yy)) + x0;
            const std::uint32_t* sp =
                s ? row(*s, static_cast<int>(srcY + (yy - y0))) + srcX : nullptr;
            if (code == 0xCC) {
                std::memcpy(dp, sp, static_cast<std::size_t>(n) * 4);
            } else {
                blendRow(dp, sp, n, brush, static_cast<int>(x0), static_cast<int>(yy), op);
            }
        }
    });
    return true;
}

bool StretchBlt(Dc& dst, int x, int y, int w, int h, const Dc* src, int sx, int sy, int sw, int sh,
                std::uint32_t rop) {
    // With equal positive sizes each sample index equals its offset, so BitBlt gives the same
    // pixels.
    if (w == sw && h == sh && w > 0 && h > 0) return BitBlt(dst, x, y, w, h, src, sx, sy, rop);
    if (w == 0 || h == 0) return true;
    const bool useS = ropUsesSource(rop);
    if (useS && (!src || src->bitmap().isNull())) return false;
    if (useS && (sw == 0 || sh == 0)) return true;
    if (ropUsesPattern(rop) && dst.brush().style == Brush::Style::Null) return true;
    QImage& d = dst.bitmap();
    const long long adw = std::llabs(w), adh = std::llabs(h);
    const long long asw = std::llabs(sw), ash = std::llabs(sh);

    // Destination column -> source column (or -1 when either lies outside its bitmap).
    std::vector<int> dstCols, srcCols;
    const QImage* s = useS ? &src->bitmap() : nullptr;
    const int srcW = s ? s->width() : 0, srcH = s ? s->height() : 0;
    const long long firstI = 0, lastI = adw;
    for (long long i = firstI; i < lastI; ++i) {
        // A negative width runs leftwards from the pixel before x: x = 10 and w = -3 visit columns
        // 9, 8, 7.
        const long long dx =
            w > 0 ? static_cast<long long>(x) + i : static_cast<long long>(x) - 1 - i;
        // Columns outside either bitmap get no entry, which keeps the two lists parallel and
        // spares the row loop these checks.
        if (dx < 0 || dx >= d.width()) continue;
        int scol = 0;
        if (useS) {
            const long long o = sampleIndex(i, adw, asw);
            const long long c = sw > 0 ? sx + o : static_cast<long long>(sx) - 1 - o;
            if (c < 0 || c >= srcW) continue;
            scol = static_cast<int>(c);
        }
        dstCols.push_back(static_cast<int>(dx));
        srcCols.push_back(scol);
    }
    if (dstCols.empty()) return true;

    QImage sourceCopy;
    if (s && s == &d) {
        // The whole bitmap is copied, because srcCols and the row numbers count from its top-left
        // corner.
        sourceCopy = d.copy();
        s = &sourceCopy;
    }
    const std::uint8_t code = ropCode(rop);
    const Brush& brush = dst.brush();
    withRop(code, [&](auto op) {
        for (long long j = 0; j < adh; ++j) {
            const long long dy =
                h > 0 ? static_cast<long long>(y) + j : static_cast<long long>(y) - 1 - j;
            if (dy < 0 || dy >= d.height()) continue;
            const std::uint32_t* sp = nullptr;
            if (useS) {
                const long long o = sampleIndex(j, adh, ash);
                const long long r = sh > 0 ? sy + o : static_cast<long long>(sy) - 1 - o;
                if (r < 0 || r >= srcH) continue;
                sp = row(*s, static_cast<int>(r));
            }
            std::uint32_t* dp = row(d, static_cast<int>(dy));
            for (std::size_t k = 0; k < dstCols.size(); ++k) {
                const int dx = dstCols[k];
                const std::uint32_t sv = sp ? sp[srcCols[k]] : 0u;
                dp[dx] = (op(brush.pixelAt(dx, static_cast<int>(dy)), sv, dp[dx]) & 0x00FFFFFFu) |
                         kOpaque;
            }
        }
    });
    return true;
}

bool PatBlt(Dc& dst, int x, int y, int w, int h, std::uint32_t rop) {
    // Refused here even for an empty rectangle, which BitBlt would accept.
    if (ropUsesSource(rop)) return false;
    return BitBlt(dst, x, y, w, h, nullptr, 0, 0, rop);
}

bool FillRect(Dc& dst, int left, int top, int right, int bottom, const Brush& brush) {
    if (brush.style == Brush::Style::Null) return true;
    const Brush old = dst.selectBrush(brush);
    // The right and bottom edges are excluded, so a rectangle with right <= left draws nothing and
    // still succeeds.
    const bool ok = BitBlt(dst, left, top, right - left, bottom - top, nullptr, 0, 0, PATCOPY);
    dst.selectBrush(old);
    return ok;
}

Color GetPixel(const Dc& dc, int x, int y) {
    const QImage& img = dc.bitmap();
    if (x < 0 || y < 0 || x >= img.width() || y >= img.height()) return kInvalidColor;
    return fromPixel(row(img, y)[x]);
}

Color SetPixel(Dc& dc, int x, int y, Color color) {
    QImage& img = dc.bitmap();
    if (x < 0 || y < 0 || x >= img.width() || y >= img.height()) return kInvalidColor;
    row(img, y)[x] = toPixel(color);
    return color & 0x00FFFFFFu;
}

// Works run by run: a point taken from the stack is widened to the left and right, the run is
// painted, and starting points in the rows above and below are pushed.
bool ExtFloodFill(Dc& dc, int x, int y, Color color, unsigned fillType) {
    QImage& img = dc.bitmap();
    const int w = img.width(), h = img.height();
    if (x < 0 || y < 0 || x >= w || y >= h) return false;
    if (dc.brush().style == Brush::Style::Null) return false;
    const std::uint32_t key = toPixel(color) & 0x00FFFFFFu;
    // Any other fill type is treated as FLOODFILLBORDER.
    const bool surface = fillType == FLOODFILLSURFACE;
    auto qualifies = [&](const std::uint32_t* r, int xx) {
        const bool same = (r[xx] & 0x00FFFFFFu) == key;
        return surface ? same : !same;
    };
    if (!qualifies(row(img, y), x)) return false;

    // Without memory for the marks of the pixels done (a quarter of the bitmap's size) the
    // fill does not start.
    const std::unique_ptr<std::uint8_t[]> visited(
        new (std::nothrow) std::uint8_t[static_cast<std::size_t>(w) * h]());
    if (!visited) return false;
    // Painted pixels may still qualify, for instance when the brush has the colour being filled,
    // and without the marks the fill would visit them forever.
    auto seen = [&](int xx, int yy) -> std::uint8_t& {
        return visited[static_cast<std::size_t>(yy) * w + xx];
    };
    const Brush& brush = dc.brush();
    try {
        std::vector<std::pair<int, int>> stack{{x, y}};
        while (!stack.empty()) {
            auto [sx, sy] = stack.back();
            stack.pop_back();
            std::uint32_t* r = row(img, sy);
            // A run reached by another way may have covered this point since it was pushed.
            if (seen(sx, sy) || !qualifies(r, sx)) continue;
            int l = sx, rr = sx;
            while (l > 0 && !seen(l - 1, sy) && qualifies(r, l - 1)) --l;
            while (rr + 1 < w && !seen(rr + 1, sy) && qualifies(r, rr + 1)) ++rr;
            for (int xx = l; xx <= rr; ++xx) {
                seen(xx, sy) = 1;
                r[xx] = brush.pixelAt(xx, sy);
            }
            for (int ny : {sy - 1, sy + 1}) {
                if (ny < 0 || ny >= h) continue;
                const std::uint32_t* nr = row(img, ny);
                bool inRun = false;
                for (int xx = l; xx <= rr; ++xx) {
                    const bool ok = !seen(xx, ny) && qualifies(nr, xx);
                    // Only the first pixel of each qualifying stretch is pushed, as widening finds
                    // the rest: if columns 2, 3 and 5 qualify under a run of 1 to 6, 2 and 5 are
                    // pushed.
                    if (ok && !inRun) stack.emplace_back(xx, ny);
                    inRun = ok;
                }
            }
        }
    } catch (const std::bad_alloc&) {
        // Without memory for more runs to visit, the fill stops where it got to.
        return false;
    }
    return true;
}

}  // namespace platform::picturebox
