#pragma once
// The four classic neighbourhood filters of the "Typical" dialog.  Each filter computes the
// new colours from the picture as it was before the run, rows outside and columns inside;
// pixels a filter does not visit keep their colour.  The routines cannot be stopped.

#include <QtGui/QImage>
#include <functional>

namespace lumora::effects {

// Positions in the dialog's list; -1 is no selection (no filter pass).
enum TypicalFilter { kNoFilter = -1, kEmboss = 0, kDiffuse = 1, kSharpen = 2, kSmooth = 3 };

// Reported after each row of either pass: the value of the dialog's bar (0 to 200: the
// read pass y * 100 / (H - 1), the filter pass 100 + y * 100 / (H - 1); a picture one pixel
// high shows the end of the pass), and the filter being run (kNoFilter in the read pass).
using TypicalProgress = std::function<void(float value, int filter)>;

// Diffuse draws two numbers of the shared random source per pixel.
void Typical(QImage& picture, int filter, const TypicalProgress& progress = {});

}  // namespace lumora::effects
