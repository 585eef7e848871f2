/*
 * Puts a PictureBox on screen and turns mouse input back into the box's scale. The constructor
 * hooks the widget to the box's onChange, so a change there runs syncFromBox, which takes over
 * place, size and visibility and asks for a repaint; paintEvent then draws the border and the
 * box's image. Mouse and drag events go the other way, to callbacks the owner sets.
 */
#include "platform/picturebox/picture_box_widget.h"

#include <QtGui/QDragEnterEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <cmath>

namespace platform::picturebox {

PictureBoxWidget::PictureBoxWidget(PictureBox* box, QWidget* parent) : QWidget(parent), box_(box) {
    setFocusPolicy(Qt::ClickFocus);
    // Without tracking, Qt sends moves only while a button is held.
    setMouseTracking(true);
    setAcceptDrops(true);
    // The box holds one callback of each kind, so a later widget on the same box takes over its
    // notices.
    box_->onChange = [this] { syncFromBox(); };
    box_->onFocus = [this] { setFocus(Qt::OtherFocusReason); };
    syncFromBox();
}

void PictureBoxWidget::syncFromBox() {
    const QRect r(static_cast<int>(std::lround(box_->Left() / kTwipsPerPixel)),
                  static_cast<int>(std::lround(box_->Top() / kTwipsPerPixel)),
                  static_cast<int>(std::lround(box_->Width() / kTwipsPerPixel)),
                  static_cast<int>(std::lround(box_->Height() / kTwipsPerPixel)));
    if (geometry() != r) setGeometry(r);
    // Asks relative to the parent, since under a hidden parent isVisible() would be false whatever
    // this widget's own setting.
    if (isVisibleTo(parentWidget()) != box_->Visible()) setVisible(box_->Visible());
    update();
}

void PictureBoxWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const int b = box_->borderPixels();
    if (b == 2) {
        const int w = width(), h = height();
        p.fillRect(rect(), QColor(192, 192, 192));
        p.setPen(QColor(128, 128, 128));
        p.drawLine(0, 0, w - 1, 0);
        p.drawLine(0, 0, 0, h - 1);
        p.setPen(Qt::black);
        p.drawLine(1, 1, w - 2, 1);
        p.drawLine(1, 1, 1, h - 2);
        p.setPen(Qt::white);
        // White comes last and so takes the bottom-left and top-right corners.
        p.drawLine(0, h - 1, w - 1, h - 1);
        p.drawLine(w - 1, 0, w - 1, h - 1);
    }
    p.drawImage(b, b, box_->image());
}

int PictureBoxWidget::buttonMask(Qt::MouseButtons buttons) {
    int m = 0;
    if (buttons & Qt::LeftButton) m |= 1;
    if (buttons & Qt::RightButton) m |= 2;
    if (buttons & Qt::MiddleButton) m |= 4;
    return m;
}

int PictureBoxWidget::shiftMask(Qt::KeyboardModifiers modifiers) {
    int m = 0;
    if (modifiers & Qt::ShiftModifier) m |= 1;
    if (modifiers & Qt::ControlModifier) m |= 2;
    if (modifiers & Qt::AltModifier) m |= 4;
    return m;
}

void PictureBoxWidget::forward(const MouseHandler& handler, int button, QMouseEvent* e) {
    if (!handler) return;
    // Takes off the border so that the image's corner is pixel 0: position 17 with a border of 2
    // is pixel 15, or 225 in twips.
    const QPointF pos = e->position() - QPointF(box_->borderPixels(), box_->borderPixels());
    handler(button, shiftMask(e->modifiers()), box_->fromPixelX(pos.x()),
            box_->fromPixelY(pos.y()));
}

void PictureBoxWidget::mousePressEvent(QMouseEvent* e) {
    forward(onMouseDown, buttonMask(e->button()), e);
}

void PictureBoxWidget::mouseMoveEvent(QMouseEvent* e) {
    // A move has no button of its own, so it reports those held: left and right together give 3.
    forward(onMouseMove, buttonMask(e->buttons()), e);
}

void PictureBoxWidget::mouseReleaseEvent(QMouseEvent* e) {
    forward(onMouseUp, buttonMask(e->button()), e);
}

void PictureBoxWidget::dragEnterEvent(QDragEnterEvent* e) {
    if (onDragEnter)
        onDragEnter(e);
    else
        e->ignore();
}

void PictureBoxWidget::dragMoveEvent(QDragMoveEvent* e) {
    if (onDragMove)
        onDragMove(e);
    else
        e->ignore();
}

void PictureBoxWidget::dropEvent(QDropEvent* e) {
    if (onDrop)
        onDrop(e);
    else
        e->ignore();
}

}  // namespace platform::picturebox
