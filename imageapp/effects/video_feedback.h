#pragma once
// Video feedback: a tunnel of ever smaller copies of the picture running towards a
// vanishing point.

#include <QtGui/QImage>
#include <vector>

#include "imageapp/effects/effect_support.h"

namespace lumora::effects {

// One copy of the run: the factor f and the place and size it is drawn at.
struct FeedbackCopy {
    double factor = 1;
    int x = 0, y = 0, w = 0, h = 0;
};

// True when a step lets the factor grow: above 0 and large enough to change 1.
bool FeedbackStepValid(double step);

// The copies for f = 1, 1 + step, 1 + 2 step, ... (f counted in double by repeated
// addition) while f <= 10: w = W / f, h = H / f, x = (W - W / f) / anchorX,
// y = (H - H / f) / anchorY, each rounded halves to even.  Empty for a step that is not
// valid.
std::vector<FeedbackCopy> FeedbackCopies(int W, int H, double step, int anchorX, int anchorY);

// Draws the copies of the unchanged picture, the later (smaller) ones on top, reporting
// f / 10 * 100 after each.  Returns false when stopped or when the step is not valid.
bool VideoFeedback(QImage& picture, double step, int anchorX, int anchorY,
                   const UnitDone& done = {});

}  // namespace lumora::effects
