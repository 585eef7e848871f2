#pragma once
// The shapes the drawing tools lay on a picture box, the gray level of a colour, and the
// rubber-band corners that all document windows share while a shape is dragged out.

#include <cstdint>

#include "platform/picturebox/picture_box.h"

namespace lumora {

// The rubber band's corners in the picture's pixels: the anchor where the left button went
// down and the moving corner at the latest pointer position.
inline std::int16_t ShapeX1 = 0, ShapeY1 = 0, ShapeX2 = 0, ShapeY2 = 0;

namespace DrawTools {

// Shape kinds of DrawShape.
enum ShapeKind : std::int16_t { kEllipse = 2, kLine = 3, kBox = 4, kFilledBox = 5 };

// Draws a shape with the picture's pen, width, draw mode and fill style: 2 the ellipse
// inscribed in the rectangle of the two corners, 3 a line from the first corner to the
// second, 4 the rectangle's outline, 5 the rectangle filled in the pen colour.  Other kinds
// draw nothing.
void DrawShape(platform::picturebox::PictureBox& picture, std::int16_t kind, std::int16_t x1,
               std::int16_t y1, std::int16_t x2, std::int16_t y2);

// Where the ellipse of two corners lies: the centre's x is exact, its y rounded; the radius
// is the half of the larger side, rounded; the aspect is height / width (10000 for a zero
// width).
struct EllipseGeometry {
    double centerX;
    std::int32_t centerY;
    std::int32_t radius;
    float aspect;
};
EllipseGeometry ellipseGeometry(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2);
void DrawEllipse(platform::picturebox::PictureBox& picture, std::int16_t x1, std::int16_t y1,
                 std::int16_t x2, std::int16_t y2);

// The gray value of a 0x00BBGGRR colour: G * 150 / 255 + R * 76 / 255 + B * 28 / 255,
// rounded to the nearest (halves to even); white gives 254.
std::int16_t GrayLevel(std::int32_t c);

}  // namespace DrawTools

}  // namespace lumora
