#pragma once
// Targa pictures: colour-mapped (8 bits an index into a map of 15, 16, 24 or 32-bit
// entries), true-colour (15, 16, 24 or 32 bits) and gray (8 bits), each plain or
// run-length encoded (runs may continue over line ends), stored bottom-up or top-down and
// left-to-right or right-to-left.  An alpha channel or attribute bit is ignored: the
// picture is opaque, as a bitmap copy shows it.

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtGui/QImage>

namespace platform::imageio {

QImage decodeTga(const QByteArray& data, QString* error);

}  // namespace platform::imageio
