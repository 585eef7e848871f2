#pragma once
// PCX pictures: run-length encoded, 1 bit in 1 to 4 planes (monochrome is black and white,
// more planes index the 16-colour palette of the header), 2 or 4 bits in one plane
// (header palette), 8 bits in one plane (the 256-colour palette at the end of the file, or
// gray levels when the file has none), and 8 bits in 3 or 4 planes (red, green, blue and an
// ignored fourth plane).  The runs are decoded as one stream over all lines and planes; a
// stream that ends before the picture is complete is refused.

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtGui/QImage>

namespace platform::imageio {

// A null image and an error text when the data is no readable PCX picture.
QImage decodePcx(const QByteArray& data, QString* error);

}  // namespace platform::imageio
