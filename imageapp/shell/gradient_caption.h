#pragma once
// The main window's gradient caption: bands from black at the left to the caption colour
// at the right, the program's icon and the title in white.  The window manager draws the
// frame of a normal window, so the gradient is painted in a caption strip of the program's
// own at the top of the main window, shown while the window runs without the window
// manager's title bar (`mdlUsflFnctn::SetWindowStyle` switches between the two).
//
// The band geometry and the colours are pure functions, in pixels.

#include <QtCore/QRect>
#include <QtCore/QString>
#include <QtWidgets/QWidget>
#include <vector>

#include "platform/picturebox/colors.h"

class QMainWindow;
class QToolButton;

namespace lumora::modGradient {

// The gradient from c1 to c2 in U + 1 colours (U >= 1): element 0 already lies one step
// past c1, element U - 1 holds c2.  Green and blue are read with the divisors 255 and
// 65280, so they may exceed their bytes slightly before they are held within 0 to 255.
std::vector<platform::picturebox::Color> BuildGradient(int U, platform::picturebox::Color c1,
                                                       platform::picturebox::Color c2);

// Frame width F, caption button width C and height Cy, caption height H.
struct CaptionMetrics {
    int F = 4, C = 18, Cy = 18, H = 18;
};

struct CaptionLayout {
    int w = 0, n = 0, b = 0, xEnd = 0;  // painted width, bands, band width, end of the last
    std::vector<QRect> bands;           // n rectangles
    QRect text;                         // where the title is drawn (after its margins)
    QRect copy;                         // the part of the caption shown
};

// The caption of a window W pixels wide: w = W - 2F - 3C + 6, n = w \ 8 bands of b = w \ n
// pixels from x = F, the last one running to xEnd = F + w - 4.  A window too narrow for a
// band (w < 8) gets no bands and no text.
CaptionLayout LayOutCaption(int W, const CaptionMetrics& m, bool hasIcon);

// The caption strip of a main window: painted while hooked, carries the window's own
// minimise, maximise and close buttons.
class CaptionStrip : public QWidget {
public:
    explicit CaptionStrip(QMainWindow* window);
    CaptionMetrics metrics() const;
    bool hooked = false;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    QMainWindow* window_;
    QToolButton* buttons_[3];
};

// Hooks the painter to the main window (once; a second hook changes nothing) and unhooks
// it.  The strip shows while hooked and the window has no title bar of the window manager.
void HookCaption(QWidget* window);
void UnhookCaption(QWidget* window);
bool IsHooked(QWidget* window);
// The strip of a main window (made on first use), or null for other windows.
CaptionStrip* StripOf(QWidget* window);

}  // namespace lumora::modGradient

namespace lumora::mdlUsflFnctn {

// Switches the window between the window manager's title bar and none: without it the
// program's own gradient caption shows, with it the painter is unhooked.
void SetWindowStyle(QWidget* window);

}  // namespace lumora::mdlUsflFnctn
