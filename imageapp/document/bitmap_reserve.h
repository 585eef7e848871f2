#pragma once
// Bitmaps of a picture's size whose memory the program has touched before, for the results
// of the commands that change a whole picture (the flips, the effects).
//
// Memory that a process touches for the first time costs far more than a copy of the same
// size (on a virtual machine a 16.8-megapixel bitmap can take a second), and a command
// that keeps an undo picture needs a second bitmap of the picture's size.  Such a command
// takes it from here: the undo picture that its snapshot replaces (the snapshot gives it
// back), the picture a file was decoded into, or one made in the background while the user
// looks at a newly opened picture.  At most one bitmap is kept and one made at a time.
//
// All on the user-interface thread; only the making of a bitmap runs on a worker.

#include <QtCore/QSize>
#include <QtGui/QImage>

namespace lumora::BitmapReserve {

// Keeps a bitmap (32-bit RGB) that nothing else holds, in place of the one kept.
void give(QImage bitmap);

// Makes a bitmap of this size in the background, unless one is kept or on its way.  A kept
// bitmap of another size is let go.
void prepare(QSize size);

// A 32-bit RGB bitmap of this size, its pixels undefined: the one kept, the one on its way
// (waiting for it), or a new one.  Null when there is no memory for it.
QImage take(QSize size);

// True while a bitmap is being made.
bool busy();

// Lets the kept bitmap and the one on its way go.
void clear();

// A copy of `source` (32-bit RGB) in a bitmap from the reserve.
QImage copyOf(const QImage& source);

}  // namespace lumora::BitmapReserve
