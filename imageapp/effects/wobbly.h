#pragma once
// Round wobbly (strips moved by a sine of their place) and wobbly (columns or rows moved by
// a zigzag offset).  Both move whole strips with block transfers.

#include <QtGui/QImage>
#include <cstdint>
#include <functional>

#include "imageapp/effects/effect_support.h"
#include "platform/picturebox/gdi.h"

namespace lumora::effects {

// "Top" moves columns up or down, "Left" rows left or right, "Both" the columns and then
// the rows of that result.
enum WobbleDirection { kTop = 0, kLeft = 1, kBoth = 2 };

// --- Round wobbly

struct RoundWobblySettings {
    double angle = 180;       // A: A pixels make half a wave (not 0)
    double stripWidth = 10;   // columns; also their largest move
    double stripHeight = 10;  // rows
    int direction = kBoth;
};

// One pass over columns from `src` to `dst`: for p = 0, S, 2S, ... while p <= W, the strip
// at (p, 0), S wide and H high, goes to (p, round(S * sin(p * pi / A))).  A pass over rows
// likewise with (0, p), W wide and S high, to (round(S * sin(p * pi / A)), p).  `done` gets
// p after each strip; the pass stops when it returns false.  Parts of `dst` that no strip
// covers keep their pixels.
using StripDone = std::function<bool(double p)>;
bool RoundWobblyColumns(platform::picturebox::Dc& dst, const platform::picturebox::Dc& src, int W,
                        int H, double S, double A, const StripDone& done = {});
bool RoundWobblyRows(platform::picturebox::Dc& dst, const platform::picturebox::Dc& src, int W,
                     int H, double S, double A, const StripDone& done = {});

// The passes of a direction over `dst`, reading the unaltered `src`; "Both" puts its column
// pass into `work` (which holds what uncovered parts show) and its row pass from there into
// `dst`.  Progress: "Top" p * 100 / W, "Left" p * 100 / H, "Both" p * 50 / W, then
// 50 + p * 50 / H.
bool RoundWobblyPasses(platform::picturebox::Dc& dst, const platform::picturebox::Dc& src,
                       platform::picturebox::Dc& work, int W, int H,
                       const RoundWobblySettings& settings, const UnitDone& done = {});

// The effect on a whole picture; strips that no pass covers keep the picture's pixels.  A
// stopped run leaves the picture as it was.  An angle or strip size of 0 is not run.
bool RoundWobbly(QImage& picture, const RoundWobblySettings& settings, const UnitDone& done = {});

// --- Wobbly

// The zigzag offset: before each column (or row) it climbs by one while rising and falls by
// one while falling; it turns to falling when it equals the width (compared as numbers) and
// to rising when it is 0.  With a width of w the offsets run 1, 2, ..., w, w - 1, ..., 0, 1.
struct Zigzag {
    std::int16_t ZigzagOffset = 0;
    bool ZigzagFalling = false;
    int step(double width);
};

// Reported after each column or row: Int(x * 100 / W) for "Top", Int(y * 100 / H) for
// "Left", and for "Both" Int(x * 50 / W), then 50 + Int(y * 50 / H).
using WobblyProgress = std::function<void(int value)>;

// The passes on the W x H top-left part of `dc`, in place: each column moves up by its
// offset (a copy from (x, offset), 1 x H, to (x, 0)), each row left by its offset; pixels
// whose source lies beyond the bitmap keep their values.  "Both" restarts the zigzag for
// the rows.
void Wobbly(platform::picturebox::Dc& dc, int W, int H, double width, int direction,
            const WobblyProgress& progress = {});

}  // namespace lumora::effects
