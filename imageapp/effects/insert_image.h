#pragma once
// Drawing with one colour transparent, and the insert-image effect built on it.

#include <QtCore/QRect>
#include <QtGui/QImage>

#include "platform/picturebox/gdi.h"
#include "platform/picturebox/picture_box.h"

namespace lumora::DrawTools {

// A source rectangle with both corners inclusive.
struct SourceRect {
    int Left = 0, Top = 0, Right = -1, Bottom = -1;
};

// Draws `sourceRect` of `sourceDC` onto `destinationDC` with its top-left corner at (x, y);
// every source pixel of `transparentColour` shows instead the pixel of `backgroundDC` at
// the same place of the destination.  Pixels whose source (or, for transparent ones,
// background) lies outside its bitmap are left as they are.  The destination may be the
// background, or the source when the rectangle is drawn where it stands.
void TransparentBlt(platform::picturebox::Dc& destinationDC,
                    const platform::picturebox::Dc& backgroundDC,
                    const platform::picturebox::Dc& sourceDC, const SourceRect& sourceRect, int x,
                    int y, platform::picturebox::Color transparentColour);

}  // namespace lumora::DrawTools

namespace lumora::effects {

// Paints `picture` at the picture box's top-left corner at its own size and keeps it only
// where the box's image had the key colour: every other pixel gets its old colour back.
void InsertImage(platform::picturebox::PictureBox& target, const QImage& picture,
                 platform::picturebox::Color key);

}  // namespace lumora::effects
