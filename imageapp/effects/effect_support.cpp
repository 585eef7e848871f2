/*
 * Converts bitmaps to Format_RGB32 for the pixel routines, skipping those already in it.
 */
#include "imageapp/effects/effect_support.h"

#include "platform/picturebox/gdi.h"

namespace lumora::effects {

void toSurface(QImage& image) {
    if (image.format() != QImage::Format_RGB32)
        image = platform::picturebox::toSurfaceFormat(image);
}

}  // namespace lumora::effects
