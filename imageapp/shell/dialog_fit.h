#pragma once
// Dialog widths that leave the window manager room for the whole caption.

#include <QtCore/QString>

class QWidget;

namespace lumora {

// The width a top-level window needs for the window manager to show `caption` uncut: the
// text in a bold title font plus room for the frame's icon and buttons.
int captionWidth(const QString& caption);

// Makes a dialog at least as wide as its caption needs (and never narrower than its
// layout allows).
void fitCaption(QWidget* dialog);

}  // namespace lumora
