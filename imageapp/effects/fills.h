#pragma once
// The two fills that draw over a whole picture: a grid of equally spaced lines, and the
// two-colour gradient in bands or the "Special" colour mosaic.

#include "platform/picturebox/gdi.h"
#include "platform/picturebox/picture_box.h"

namespace lumora::effects {

// The grid in the box's current scale, with the line width `lineWidth` (the box's own is
// put back afterwards): `rows` - 1 upright lines at W / rows * r and `columns` - 1 flat ones
// at H / columns * c in the fore colour; in 3D each as a line in the button-face colour one
// unit before and one in the button-shadow colour on it.
void DrawGrid(platform::picturebox::PictureBox& box, double rows, double columns, bool threeD,
              int lineWidth);

}  // namespace lumora::effects

namespace lumora::DrawTools {

// Fills bands 3 pixels wide, each 1 pixel after the one before, from Color1 to Color2 on a
// context whose box is `Width` x `Height` twips outside: Direction 0 changes the colour
// across the width (upright bands), 1 down the height (flat bands), any other value draws
// nothing.  Any size is filled.
void GradientFill(platform::picturebox::Dc& hDC, int Width, int Height,
                  platform::picturebox::Color Color1, platform::picturebox::Color Color2,
                  int Direction);

// 26 x 26 large dots in RGB(x, y, 255 - x) for x, y = 1, 11, ..., 251 in a 255 x 255 user
// scale, with a line width of the box's larger side in twips / 255; the box keeps its line
// width and scale mode.
void SpecialGradient(platform::picturebox::PictureBox& box);

}  // namespace lumora::DrawTools
