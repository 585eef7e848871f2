#pragma once
// The structure of BMP files and packed DIBs (a bitmap header, colour table and pixels
// without the file header, as metafiles and some .dib files hold them).

#include <QtCore/QByteArray>

namespace platform::imageio {

// The packed DIB with a BMP file header in front; empty when its header is unreadable.
QByteArray withFileHeader(const QByteArray& dib);

// True when a BMP file's headers are consistent and its pixel data is complete: the bit
// depth and compression are ones a BMP can have, the size is acceptable, uncompressed rows
// all lie inside the file, and a run-length stream reaches its end-of-bitmap mark inside it.
bool bmpStructureOk(const QByteArray& file);

// True when a BMP file's header states a picture larger than the readers accept.
bool bmpStatesTooLarge(const QByteArray& file);

// A BMP file that passed bmpStructureOk with its run-length pixels (RLE8, RLE4) laid out as
// an uncompressed 8-bit bitmap with the same colour table; any other file as it is.
// Pixels the stream does not reach (skipped by a delta, an early end of line or of the
// bitmap) have colour index 0; pixels of a run beyond the end of its line are dropped.
QByteArray expandRunLengths(const QByteArray& file);

// A BMP file that passed bmpStructureOk whose colour table states more than 256 colours
// (no bitmap of up to 8 bits a pixel indexes more) with a count of 256 in its place, as
// those bitmaps are shown elsewhere; any other file as it is.
QByteArray withColorCountCapped(const QByteArray& file);

// A BMP file that passed bmpStructureOk whose bitmap header is of 52 or 56 bytes (the
// 40-byte header with its colour masks inside) with a 40-byte header in its place, the
// colour masks of bit fields after it; any other file as it is.  The alpha mask goes.
QByteArray withInfoHeader(const QByteArray& file);

}  // namespace platform::imageio
