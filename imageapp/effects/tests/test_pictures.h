#pragma once
// Small pictures for the effect tests.

#include <QtGui/QImage>

namespace lumora::effects::fixtures {

inline QImage filled(int w, int h, QRgb color) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(color);
    return img;
}

// Every pixel different: red from x, green from y, blue from both.
inline QImage distinct(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y, qRgb(x & 255, y & 255, (x * 7 + y * 13) & 255));
    return img;
}

}  // namespace lumora::effects::fixtures
