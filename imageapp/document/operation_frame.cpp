/*
 * Puts finished pixels into a picture box: by exchanging images when size and format agree,
 * otherwise by a block copy onto pixels the box shares with no other image.
 */
#include "imageapp/document/operation_frame.h"

#include <QtGui/QImage>

#include "imageapp/document/bitmap_reserve.h"
#include "imageapp/document/prompts.h"

namespace lumora {

bool OwnPicture(platform::picturebox::PictureBox& box) {
    QImage& picture = box.image();
    // A null picture also passes, so true does not promise pixels to draw on.
    if (picture.isNull() || picture.isDetached()) return true;
    QImage own = BitmapReserve::copyOf(picture);
    if (own.isNull()) {
        MsgBox(QStringLiteral("Out of memory"));
        return false;
    }
    picture.swap(own);
    return true;
}

void WriteResult(platform::picturebox::PictureBox& target, QImage& result) {
    QImage& picture = target.image();
    if (result.size() == picture.size() && result.format() == picture.format()) {
        picture.swap(result);
        return;
    }
    // On false, both images keep their pixels.
    if (!OwnPicture(target)) return;
    platform::picturebox::Dc from(&result);
    platform::picturebox::BitBlt(target.hDC(), 0, 0, result.width(), result.height(), &from, 0, 0,
                                 platform::picturebox::SRCCOPY);
}

}  // namespace lumora
