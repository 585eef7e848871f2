#pragma once
// Windows metafiles, played onto a white bitmap with the picture surface's raster code.
//
// Size: with a placeable header, the bounding box at its units per inch, shown at 96 dots
// per inch; without one, the extent of the first SetWindowExt record taken as pixels and,
// when a side exceeds 2048 pixels, scaled down to fit 2048.  The window origin and extent
// (from the placeable box, then from the records) map onto the whole bitmap.
//
// Records played: window origin and extent, save and restore of the drawing state, pens
// (solid or none; widths up to 100 pixels), brushes (solid, none, hatched as solid, and
// pattern brushes from a bitmap's top-left 8 x 8 pixels), fonts (face, height, weight,
// italic, underline, strike-out, escapement), text and background colours, background
// mode, text alignment, polygon fill mode, draw mode, MoveTo/LineTo, polylines, polygons,
// poly-polygons, rectangles and rounded rectangles (as rectangles), ellipses, pixels,
// TextOut and ExtTextOut (text in Windows-1252), PatBlt and the bitmap records DibBitBlt,
// DibStretchBlt and StretchDib with their raster operations.  Other records (clipping,
// palettes, arcs, escapes, mapping modes) are passed over; objects they create still take
// their place in the object table.  A file whose records run past its end, or that has no
// end record, is refused, and so is one that asks for more drawing than about a second's
// worth: 2^28 pixels in all, counting the area each shape covers on its way to the picture
// (its bounding box), a wide pen's reach along its lines, text boxes and four times the stated
// size of every bitmap record.

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtGui/QImage>

namespace platform::imageio {

QImage playWmf(const QByteArray& data, QString* error);

}  // namespace platform::imageio
