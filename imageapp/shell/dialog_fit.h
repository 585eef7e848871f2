#pragma once
// Dialog widths that leave the window manager room for the whole caption, and windows shown
// as the window manager places them.

#include <QtCore/QString>

class QWidget;

namespace lumora {

// The width a top-level window needs for the window manager to show `caption` uncut: the
// text in a bold title font plus room for the frame's icon and buttons.
int captionWidth(const QString& caption);

// Makes a dialog at least as wide as its caption needs (and never narrower than its
// layout allows), and keeps it inside the screen.
void fitCaption(QWidget* dialog);

// Keeps a window no larger than the screen's free area (its frame included) and places it
// inside that area when it reaches past an edge.
void keepOnScreen(QWidget* window);

// Shows a window and waits (`limitMs` at most, letting events run) until the window system
// has mapped it, then lets the events run that came with it: afterwards the window has the
// place and size the window manager gave it, and has been painted.
void showAndWaitUntilMapped(QWidget* window, int limitMs);

// The text with places where a line may break inside long names (after the separators of a
// path, and in any case every few characters), so that a word-wrapped label can wrap a file
// name too long for its width instead of cutting it.  The places are zero-width spaces.
QString wrappable(const QString& text);

}  // namespace lumora
