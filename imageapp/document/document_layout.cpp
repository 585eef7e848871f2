/*
 * Works out, in twips, where the parts of a document window go, without touching a widget. The
 * starting places come from designControls, gripPlaces sets grips around a picture box, and
 * formResize updates the same Controls for a new window or picture size. It places the bars, fits
 * the view beside them, then decides for each direction whether the picture needs scrolling.
 * Changed scroll values are only reported: the caller must move the picture.
 */
#include "imageapp/document/document_layout.h"

#include <cmath>

#include "platform/picturebox/vb_numbers.h"

namespace lumora::DocumentLayout {

using platform::picturebox::toWhole;
using platform::picturebox::toWholeClamped;

Controls designControls() {
    Controls c;
    c.Picture4 = {0, 0, 3615, 2775, true};
    c.Picture1 = {3480, 1080, kGripSize, kGripSize, true};
    c.Picture2 = {3480, 2640, kGripSize, kGripSize, true};
    c.Picture3 = {1440, 2640, kGripSize, kGripSize, true};
    c.HScroll1.Left = 0;
    c.HScroll1.Top = 2940;
    c.HScroll1.Width = 3855;
    c.HScroll1.Height = 255;
    c.VScroll1.Left = 3960;
    c.VScroll1.Top = 0;
    c.VScroll1.Width = 255;
    c.VScroll1.Height = 2955;
    return c;
}

GripPlaces gripPlaces(double l, double t, double w, double h) {
    // A 3375 x 2535 picture at (100, 100) has its right grip at (3625, 1367.5): 100 + 3375 + 150
    // across, 100 + 1267.5 down.
    const double halfW = static_cast<float>(w) / 2.0f;
    const double halfH = static_cast<float>(h) / 2.0f;
    return GripPlaces{QPointF(l + w + kGripGap, t + halfH),
                      QPointF(l + w + kGripGap, t + h + kGripGap),
                      QPointF(l + halfW, t + h + kGripGap)};
}

namespace {

// Sets a size when it is not negative (a negative size is refused, the old one stays).
void setSize(double& field, double value) {
    if (value >= 0) field = value;
}

// One bar's range and steps; returns whether its value changed.
bool showBar(ScrollBar& bar, double range, double view, double twipsPerPixel) {
    bar.Visible = true;
    // When toWhole yields no number the old Max stays, and a negative range counts as 0.
    if (const auto max = toWhole<int>(range)) bar.Max = std::max(*max, 0);
    bar.LargeChange = toWholeClamped<int>(view) / static_cast<int>(kLargeStepDivisor);
    bar.SmallChange = toWholeClamped<short>(twipsPerPixel);
    // A view under 3 twips would make the large step 0, so the small step stands in.
    if (bar.LargeChange == 0) bar.LargeChange = bar.SmallChange;
    // A shrunken range can leave the value past its end; the caller must hear of the correction,
    // as the picture still stands at the old offset.
    if (bar.Value > bar.Max) {
        bar.Value = bar.Max;
        return true;
    }
    return false;
}

bool hideBar(ScrollBar& bar) {
    const bool changed = bar.Value != 0;
    bar.Value = 0;
    bar.Visible = false;
    return changed;
}

}  // namespace

ResizeOutcome formResize(Controls& c, double windowWidth, double windowHeight, double w, double h,
                         double twipsPerPixelX, double twipsPerPixelY) {
    ResizeOutcome out;
    c.HScroll1.Top = windowHeight - c.HScroll1.Height - kCaptionAllowance;
    setSize(c.HScroll1.Width, windowWidth - c.VScroll1.Width - kFrameAllowance);
    c.VScroll1.Left = windowWidth - c.VScroll1.Width - kFrameAllowance;
    setSize(c.VScroll1.Height, windowHeight - kCaptionAllowance - c.HScroll1.Height);
    setSize(c.Picture4.Width, c.VScroll1.Left - kViewGap);
    setSize(c.Picture4.Height, c.HScroll1.Top - kViewGap);

    if (static_cast<float>(w + c.Picture1.Width) < c.Picture4.Width) {
        out.hValueChanged = hideBar(c.HScroll1);
        // Without a horizontal bar the view gets the full window height, and the vertical test
        // below already uses it.
        setSize(c.Picture4.Height, windowHeight);
    } else {
        // A picture 6000 wide in a view of 3951 gives a range of 4 * 135 + 6000 - 3951 = 2589.
        out.hValueChanged =
            showBar(c.HScroll1, kRangeGrips * c.Picture1.Width + w - c.Picture4.Width,
                    c.Picture4.Width, twipsPerPixelX);
    }
    if (h + c.Picture3.Height < c.Picture4.Height) {
        out.vValueChanged = hideBar(c.VScroll1);
        setSize(c.Picture4.Width, windowWidth);
    } else {
        out.vValueChanged =
            showBar(c.VScroll1, kRangeGrips * c.Picture3.Height + h - c.Picture4.Height,
                    c.Picture4.Height, twipsPerPixelY);
    }
    return out;
}

}  // namespace lumora::DocumentLayout
