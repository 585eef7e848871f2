/*
 * Gives a main window a title bar of the program's own, with a gradient, an icon, the title and
 * three window buttons. LayOutCaption and BuildGradient compute the geometry and the colours
 * without touching a widget, and paintEvent calls both anew at each paint, so no layout is kept
 * between paints. The strip's hooked flag is the state that the functions share: HookCaption and
 * UnhookCaption change it, and showStrip combines it with the window's frameless flag to show or
 * hide the strip. SetWindowStyle switches the frame and then hooks or unhooks to match.
 */
#include "imageapp/shell/gradient_caption.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QStyle>
#include <QtWidgets/QToolButton>
#include <algorithm>
#include <cmath>

#include "imageapp/shell/program_icon.h"

namespace lumora::modGradient {

using platform::picturebox::Color;

// Adds the step before storing, so the last element lies one step past c2. With U = 4 and red
// going from 0 to 200 the step is 50 and the reds are 50, 100, 150, 200 and 250. A U below 1 would
// divide by zero or worse, and gives a single c2 instead.
std::vector<Color> BuildGradient(int U, Color c1, Color c2) {
    if (U < 1) return std::vector<Color>(static_cast<std::size_t>(std::max(U, 0) + 1), c2);
    auto red = [](Color c) { return double(c & 0xFF); };
    // Full green reads as 65280 / 255 = 256, one more than a byte holds. Without the clamp in the
    // loop it would spill into the blue byte when shifted.
    auto green = [](Color c) { return double(c & 0xFF00) / 255.0; };
    auto blue = [](Color c) { return double(c & 0xFF0000) / 65280.0; };
    const double sr = (red(c2) - red(c1)) / U, sg = (green(c2) - green(c1)) / U,
                 sb = (blue(c2) - blue(c1)) / U;
    double r = red(c1), g = green(c1), b = blue(c1);
    std::vector<Color> out(static_cast<std::size_t>(U) + 1);
    for (int i = 0; i <= U; ++i) {
        r = std::clamp(r + sr, 0.0, 255.0);
        g = std::clamp(g + sg, 0.0, 255.0);
        b = std::clamp(b + sb, 0.0, 255.0);
        const auto whole = [](double v) { return static_cast<Color>(std::nearbyint(v)); };
        out[static_cast<std::size_t>(i)] = whole(r) | whole(g) << 8 | whole(b) << 16;
    }
    return out;
}

CaptionLayout LayOutCaption(int W, const CaptionMetrics& m, bool hasIcon) {
    CaptionLayout l;
    // With the default metrics and W = 406, w is 406 - 8 - 54 + 6 = 350, which gives n = 43 bands
    // of b = 8 pixels and xEnd = 350. The last band starts at 4 + 42 * 8 = 340 and is 10 pixels
    // wide, taking up the remainder of the division.
    l.w = W - 2 * m.F - 3 * m.C + 6;
    if (l.w < 8) return l;
    l.n = l.w / 8;
    l.b = l.w / l.n;
    l.xEnd = m.F + l.w - 4;
    const int top = m.F, bottom = m.F + m.H - 1;
    int left = m.F, right = m.F + l.b;
    for (int i = 0; i < l.n; ++i) {
        // A QRect made from two points includes both corners, hence the - 1: neighbouring bands
        // touch without overlapping.
        l.bands.push_back(QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)));
        left += l.b;
        right += l.b;
        // Set while the last band but one is handled, so that it holds for the last. A single band
        // (w from 8 to 15) never meets the condition and keeps its full width b.
        if (i == l.n - 2) right = l.xEnd;
    }
    const int textLeft = (hasIcon ? m.F + m.C + 2 : m.F) + 2;
    const int textRight = l.xEnd + l.b - 10;
    l.text = QRect(QPoint(textLeft, top), QPoint(textRight - 1, bottom - 1));
    l.copy = QRect(m.F, top, l.w + l.b - 12, bottom - top);
    return l;
}

namespace {

QColor qtColor(Color c) {
    return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF),
                  static_cast<int>((c >> 16) & 0xFF));
}

Color fromQt(const QColor& c) {
    return static_cast<Color>(c.red()) | static_cast<Color>(c.green()) << 8 |
           static_cast<Color>(c.blue()) << 16;
}

bool framed(const QWidget* window) {
    return !(window->windowFlags() & Qt::FramelessWindowHint);
}

}  // namespace

CaptionStrip::CaptionStrip(QMainWindow* window) : QWidget(window), window_(window) {
    // StripOf finds the strip by this name; under another name it would make a second one.
    setObjectName(QStringLiteral("CaptionStrip"));
    const QStyle::StandardPixmap icons[] = {
        QStyle::SP_TitleBarMinButton, QStyle::SP_TitleBarMaxButton, QStyle::SP_TitleBarCloseButton};
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, metrics().F, 0);
    row->setSpacing(0);
    row->addStretch(1);
    for (int i = 0; i < 3; ++i) {
        buttons_[i] = new QToolButton(this);
        buttons_[i]->setIcon(style()->standardIcon(icons[i]));
        buttons_[i]->setAutoRaise(true);
        buttons_[i]->setFixedSize(metrics().C, metrics().Cy);
        // A click on a caption button leaves the keyboard focus where it was.
        buttons_[i]->setFocusPolicy(Qt::NoFocus);
        row->addWidget(buttons_[i]);
    }
    connect(buttons_[0], &QToolButton::clicked, window, &QWidget::showMinimized);
    connect(buttons_[1], &QToolButton::clicked, window,
            [window] { window->isMaximized() ? window->showNormal() : window->showMaximized(); });
    connect(buttons_[2], &QToolButton::clicked, window, &QWidget::close);
    setFixedHeight(metrics().F + metrics().H);
}

CaptionMetrics CaptionStrip::metrics() const {
    CaptionMetrics m;
    // The caption is as tall as its font needs, never cut.
    QFont font = QApplication::font();
    font.setBold(true);
    // A font 20 pixels high gives H = 26 and Cy = 24; one of up to 12 pixels leaves H at its
    // default of 18.
    m.H = std::max(m.H, QFontMetrics(font).height() + 6);
    m.Cy = m.H - 2;
    return m;
}

void CaptionStrip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Window));
    if (!hooked) return;
    const CaptionMetrics m = metrics();
    const CaptionLayout l = LayOutCaption(width(), m, true);
    const bool active = window_->isActiveWindow();
    const QColor end = QApplication::palette().color(active ? QPalette::Active : QPalette::Inactive,
                                                     QPalette::Highlight);
    // The bands use elements 0 to n - 1, so the last band has exactly the end colour and the
    // element past it is not drawn.
    const std::vector<Color> colours = BuildGradient(std::max(l.n, 1), 0, fromQt(end));
    p.setClipRect(l.copy.adjusted(0, 0, 0, 1));
    for (int i = 0; i < l.n; ++i)
        p.fillRect(l.bands[static_cast<std::size_t>(i)],
                   qtColor(colours[static_cast<std::size_t>(i)]));
    if (l.n == 0) return;
    programIcon().paint(&p, QRect(m.F + 1, m.F + 1, m.C - 2, m.Cy - 2));
    QFont font = QApplication::font();
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    const QString title = window_->windowTitle().trimmed();
    p.drawText(l.text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               QFontMetrics(font).elidedText(title, Qt::ElideRight, l.text.width()));
}

void CaptionStrip::mousePressEvent(QMouseEvent* event) {
    // Dragging the caption moves the window, as a title bar does.
    if (event->button() == Qt::LeftButton && window_->windowHandle())
        window_->windowHandle()->startSystemMove();
}

void CaptionStrip::mouseDoubleClickEvent(QMouseEvent*) {
    window_->isMaximized() ? window_->showNormal() : window_->showMaximized();
}

// Gives null for a null window as well. A strip made here starts hidden and belongs to no layout,
// so a window that wants it in a certain place must create and place its own first, as frmMain
// does.
CaptionStrip* StripOf(QWidget* window) {
    auto* main = qobject_cast<QMainWindow*>(window);
    if (!main) return nullptr;
    auto* strip = main->findChild<CaptionStrip*>(QStringLiteral("CaptionStrip"));
    if (!strip) {
        strip = new CaptionStrip(main);
        strip->hide();
    }
    return strip;
}

namespace {
void showStrip(QWidget* window) {
    CaptionStrip* strip = StripOf(window);
    if (!strip) return;
    strip->setVisible(strip->hooked && !framed(window));
    // The flag can change while the visibility does not, so a repaint is asked for in either case.
    strip->update();
}
}  // namespace

void HookCaption(QWidget* window) {
    CaptionStrip* strip = StripOf(window);
    if (!strip || strip->hooked) return;
    strip->hooked = true;
    showStrip(window);
}

void UnhookCaption(QWidget* window) {
    CaptionStrip* strip = StripOf(window);
    if (!strip || !strip->hooked) return;
    strip->hooked = false;
    showStrip(window);
}

bool IsHooked(QWidget* window) {
    CaptionStrip* strip = StripOf(window);
    return strip && strip->hooked;
}

}  // namespace lumora::modGradient

namespace lumora::mdlUsflFnctn {

void SetWindowStyle(QWidget* window) {
    if (!window) return;
    // Changing a window flag makes Qt hide the window, so its visibility is noted first and a
    // visible window is shown again at the end.
    const bool wasShown = window->isVisible();
    const bool toFrameless = !(window->windowFlags() & Qt::FramelessWindowHint);
    window->setWindowFlag(Qt::FramelessWindowHint, toFrameless);
    // Without the window manager's title bar, the program's own caption is the title bar.
    if (toFrameless)
        modGradient::HookCaption(window);
    else
        modGradient::UnhookCaption(window);
    // HookCaption returns early when the strip is already hooked. That is the case when a window
    // was hooked while it still had its frame, and then this line is what makes the strip appear.
    if (auto* strip = modGradient::StripOf(window)) strip->setVisible(strip->hooked && toFrameless);
    if (wasShown) window->show();
}

}  // namespace lumora::mdlUsflFnctn
