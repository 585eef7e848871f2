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

// The passes, worked out row by row in one sweep.  A pass over columns moves, for p = 0, S,
// 2S, ... while p <= W, the strip at (p, 0), S wide and H high, to (p, round(S * sin(p * pi /
// A))); a pass over rows moves the strip at (0, p), W wide and S high, to (round(S * sin(p *
// pi / A)), p) (S the strip width for columns, the strip height for rows).  A later strip
// covers an earlier one where they overlap; parts of the target that no strip covers keep
// what they hold, and parts of a strip moved outside the picture are dropped.
//
// `out` holds at the start what the result shows where no strip comes, and is rewritten in
// place; the strips come from `source`, the unaltered picture.  "Top" and "Left" run one
// pass from `source` into `out`; "Both" runs the pass over columns from `source` over a
// copy of `between` (what its uncovered parts show) and the pass over rows from that into
// `out`.  All three pictures have the same size, and neither `source` nor `between` may be
// `out`.  Each strip counts as a unit of work, reported (with the progress "Top"
// p * 100 / W, "Left" p * 100 / H, "Both" p * 50 / W, then 50 + p * 50 / H) as the rows
// that complete its share are done; the run stops when a report returns false, leaving
// `out` partly done.
bool RoundWobblyPasses(QImage& out, const QImage& source, const QImage& between,
                       const RoundWobblySettings& settings, const UnitDone& done = {});

// The effect: `result` starts as a copy of `original` and ends as the wobbled picture.  A
// stopped run leaves it partly done (the caller throws it away).  An angle or strip size of
// 0 is not run.
bool RoundWobbly(const QImage& original, QImage& result, const RoundWobblySettings& settings,
                 const UnitDone& done = {});
// The same on a picture in place (it keeps a copy of the picture while it works).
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
