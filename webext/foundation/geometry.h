#pragma once
// Points, sizes and rectangles in logical units.

namespace kep {

struct TPoint {
    int x = 0;
    int y = 0;
};

struct TSize {
    int cx = 0;
    int cy = 0;
};

struct TRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

// The rectangle moved by (x, y).
inline TRect Moved(const TRect& r, int x, int y) {
    return {r.left + x, r.top + y, r.right + x, r.bottom + y};
}

}  // namespace kep
