#pragma once
// Shows a PictureBox on screen: the widget takes the box's place and size (twips converted
// at 15 per pixel), draws its single border sunken as the run time does, and shows the
// persistent image inside.  Mouse events reach the owner in the box's own scale, with the
// run time's button mask (1 left, 2 right, 4 middle; in a move the buttons held) and shift
// mask (1 shift, 2 control, 4 alt).

#include <QtWidgets/QWidget>
#include <functional>

#include "platform/picturebox/picture_box.h"

namespace platform::picturebox {

class PictureBoxWidget : public QWidget {
public:
    using MouseHandler = std::function<void(int button, int shift, double x, double y)>;

    PictureBoxWidget(PictureBox* box, QWidget* parent);

    PictureBox* box() const { return box_; }
    // Takes the box's place, size and visibility and repaints.
    void syncFromBox();

    MouseHandler onMouseDown, onMouseMove, onMouseUp;
    std::function<void(QDragEnterEvent*)> onDragEnter;
    std::function<void(QDragMoveEvent*)> onDragMove;
    std::function<void(QDropEvent*)> onDrop;

    static int buttonMask(Qt::MouseButtons buttons);
    static int shiftMask(Qt::KeyboardModifiers modifiers);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    void forward(const MouseHandler& handler, int button, QMouseEvent* e);
    PictureBox* box_;
};

}  // namespace platform::picturebox
