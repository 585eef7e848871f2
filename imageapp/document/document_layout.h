#pragma once
// The geometry of a document window, in twips: the view (Picture4) that holds the picture
// box and its three resize grips, the two scroll bars, and the rules that lay them out when
// the window or the picture changes size.
//
// The window's width and height are its outer size; the allowances for frame (120) and
// caption (400) are the document window's, so the bars sit along the inner bottom and
// right edges.  Scroll ranges are whole 32-bit numbers, so pictures of any size scroll to
// their far edges.

#include <QtCore/QPointF>

namespace lumora {

// A control's place and size in its container, as the forms keep it.
struct Control {
    double Left = 0, Top = 0, Width = 0, Height = 0;
    bool Visible = true;
    void Move(double left, double top) {
        Left = left;
        Top = top;
    }
};

struct ScrollBar : Control {
    int Value = 0, Max = 32767, SmallChange = 1, LargeChange = 1;
};

namespace DocumentLayout {

inline constexpr double kImageOffset = 100;  // the picture's home place in the view
inline constexpr double kLoadRoom = 200;     // room beside the picture when a window loads
inline constexpr double kGripGap = 150;      // between the picture's edge and the grips
inline constexpr double kGripSize = 135;
inline constexpr double kFrameAllowance = 120;
inline constexpr double kCaptionAllowance = 400;
inline constexpr double kViewGap = 24;  // between the view and the scroll bars
inline constexpr double kRangeGrips = 4;
inline constexpr double kLargeStepDivisor = 3;
// Room beside a picture in a window fitted to it, across and down: the home offset, the
// gap and the grips, and a margin; with it neither scroll bar shows.
inline constexpr double kFitRoom = 480;

struct Controls {
    Control Picture4;  // the view
    Control Picture1;  // grip at the right edge
    Control Picture2;  // grip at the lower-right corner
    Control Picture3;  // grip at the bottom edge
    ScrollBar HScroll1, VScroll1;
};

// The design places and sizes.
Controls designControls();

struct GripPlaces {
    QPointF right, corner, bottom;  // Picture1, Picture2, Picture3
};

// Grip places beside a picture box of outer size w x h whose top-left corner is at (l, t):
// (l + w + 150, t + h / 2), (l + w + 150, t + h + 150), (l + w / 2, t + h + 150).  The
// halves are single-precision halves.
GripPlaces gripPlaces(double l, double t, double w, double h);

// Which scroll bar values the layout changed (the caller then runs their change handlers).
struct ResizeOutcome {
    bool hValueChanged = false;
    bool vValueChanged = false;
};

// Lays out the bars and the view for a window of the given outer size holding a picture
// box of outer size w x h (the steps after the size readout; the caller skips them while
// the window is minimised).  A step that would give a negative size is passed over.
ResizeOutcome formResize(Controls& c, double windowWidth, double windowHeight, double w, double h,
                         double twipsPerPixelX = 15, double twipsPerPixelY = 15);

}  // namespace DocumentLayout

}  // namespace lumora
