#include "imageapp/document/operation_frame.h"

#include <QtGui/QImage>

namespace lumora {

void WriteResult(platform::picturebox::PictureBox& target, QImage& result) {
    QImage& picture = target.image();
    if (result.size() == picture.size() && result.format() == picture.format()) {
        picture.swap(result);
        return;
    }
    platform::picturebox::Dc from(&result);
    platform::picturebox::BitBlt(target.hDC(), 0, 0, result.width(), result.height(), &from, 0, 0,
                                 platform::picturebox::SRCCOPY);
}

}  // namespace lumora
