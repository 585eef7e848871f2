#pragma once
// What a long operation on a document's picture is made of: the report after each unit of
// work, the work on a copy of the picture, how a finished result goes back, and the options
// of the frame it runs in.  The frame itself (the progress window with Cancel, one
// operation at a time) belongs to the effects; document commands have their host run it.

#include <QtCore/QString>
#include <functional>

#include "platform/picturebox/picture_box.h"

class QImage;

namespace lumora {

class frmDocument;

// Called by a long routine after each unit of work (a column, a row of cells, a strip, a
// step) with the progress value it shows; the routine stops when it returns false.
using UnitDone = std::function<bool(float progress)>;

inline bool reportUnit(const UnitDone& done, float progress) {
    return !done || done(progress);
}

struct FrameOptions {
    QString caption;           // of the progress window, e.g. "Brithnest..."
    bool takeUndo = false;     // the undo snapshot is taken by the run, not by the launcher
    bool resetCancel = false;  // the cancel flag goes back to False at the end
};

// The work on the copy of the picture, false when it stopped; and how a finished result
// goes back into the document (when none is given, the copy becomes the picture).
using FrameEffect = std::function<bool(QImage& work, const UnitDone& done)>;
using FrameWriteBack = std::function<void(frmDocument& document, const QImage& work)>;

// Gives the box a picture of its own before a command draws on it.  A picture shared with
// the undo snapshot (or with the picture a file was opened from) is copied at the first
// stroke, and where there is no memory for that copy the box would be left with no picture
// and the stroke would write through nothing.  The copy takes the reserve's memory (the
// undo picture the snapshot replaced).  False, with "Out of memory" shown and the picture
// left as it was, when there is no memory for it.
bool OwnPicture(platform::picturebox::PictureBox& box);

// Writes `result` onto a picture box's image at (0, 0) as a block copy does.  A result
// that covers the whole bitmap becomes the bitmap without a copy, and `result` takes the
// old pixels.
void WriteResult(platform::picturebox::PictureBox& target, QImage& result);

}  // namespace lumora
