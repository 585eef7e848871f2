/*
 * Paints an elliptical push button and turns mouse and shortcut input into OnClick calls. The
 * handlers work on two values: down_, the position that Down() reports, and state_, from which the
 * painting takes rim, glyph image and offsets. A press saves the old position, moves adjust the
 * look, and the release settles both values before it calls OnClick, so the callback sees the
 * final position.
 */
#include "telephony/app/oval_button.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QShortcutEvent>
#include <cmath>

namespace kalvex {

TOvalButton::TOvalButton(QWidget* parent) : QWidget(parent) {
    resize(100, 50);
    // Without tracking Qt sends moves only while a button is held, and a flat button could not
    // raise its rim on hover.
    setMouseTracking(true);
    const QPalette pal = QApplication::palette();
    Color = pal.color(QPalette::Button);
    ColorHighlight = pal.color(QPalette::Light);
    ColorShadow = pal.color(QPalette::Dark);
}

// Scales the pixel's centre so that the ellipse becomes the unit circle. At 100 × 50, pixel (0,
// 25) gives dx = -0.99 and dy = 0.02, a sum of about 0.98 and a hit; the corner (0, 0) gives about
// 1.94, a miss.
bool TOvalButton::Hit(QPoint p) const {
    const double a = width() / 2.0, b = height() / 2.0;
    if (a <= 0 || b <= 0) return false;
    const double dx = (p.x() + 0.5 - a) / a, dy = (p.y() + 0.5 - b) / b;
    return dx * dx + dy * dy <= 1.0;
}

void TOvalButton::SetCaption(const QString& c) {
    caption_ = c;
    // The old key goes first, or it would stay grabbed under an id that event() no longer knows; 0
    // means no key.
    if (shortcut_) releaseShortcut(shortcut_);
    shortcut_ = 0;
    const QKeySequence key = QKeySequence::mnemonic(c);
    if (!key.isEmpty()) shortcut_ = grabShortcut(key);
    update();
}

void TOvalButton::SetDown(bool Down) {
    down_ = Down;
    state_ = Down ? -1 : flat_ ? 0 : 1;
    update();
}

void TOvalButton::SetFlat(bool Flat) {
    flat_ = Flat;
    state_ = Flat ? 0 : 1;
    update();
}

void TOvalButton::SetGlyph(const QImage& Glyph, bool Designing) {
    glyph_ = Glyph;
    transparentColor_ = glyph_.isNull() ? QColor() : glyph_.pixelColor(0, 0);
    // Images are taken as square: a 64 × 16 strip holds 4, while 40 × 16 does not divide evenly
    // and counts as 1.
    if (Designing && !glyph_.isNull() && glyph_.height() > 0)
        numGlyphs_ = glyph_.width() % glyph_.height() == 0 ? glyph_.width() / glyph_.height() : 1;
    update();
}

void TOvalButton::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton && isEnabled() && Hit(e->position().toPoint())) {
        downBefore_ = down_;
        down_ = true;
        state_ = -1;
        update();
    }
    // Set for a press outside the ellipse too, since the click goes by the rectangle.
    tracking_ = true;
}

void TOvalButton::mouseMoveEvent(QMouseEvent* e) {
    const bool hit = Hit(e->position().toPoint());
    if (tracking_) {
        // An ungrouped button springs up when the held mouse slides off the ellipse and goes down
        // again on return; a grouped one keeps its look during the drag.
        if (!GroupIndex && state_ == -1 && !hit) {
            state_ = 1;
            down_ = false;
            update();
        } else if (!GroupIndex && state_ == 1 && hit && (e->buttons() & Qt::LeftButton)) {
            state_ = -1;
            down_ = true;
            update();
        }
    } else if (flat_ && !down_) {
        // inside_ still holds the previous move's answer here, so only a crossing of the edge
        // repaints.
        if (hit != inside_) {
            state_ = hit ? 1 : 0;
            update();
        }
    }
    inside_ = hit;
}

void TOvalButton::mouseReleaseEvent(QMouseEvent* e) {
    const bool wasTracking = tracking_;
    tracking_ = false;
    if (e->button() != Qt::LeftButton) return;
    if (isEnabled() && Hit(e->position().toPoint())) {
        if (!GroupIndex) {
            down_ = false;
            state_ = 1;
        } else {
            // down_ has been true since the press, so the toggle needs the value saved there.
            down_ = !downBefore_;
            state_ = down_ ? -1 : flat_ ? 0 : 1;
        }
        update();
    }
    // The click of the rectangle, as any control has it.
    if (wasTracking && isEnabled() && rect().contains(e->position().toPoint()) && OnClick) OnClick();
}

void TOvalButton::leaveEvent(QEvent*) {
    if (inside_ && isEnabled()) {
        inside_ = false;
        if (flat_ && !down_) {
            state_ = 0;
            update();
        }
    }
}

bool TOvalButton::event(QEvent* e) {
    if (e->type() == QEvent::Shortcut && static_cast<QShortcutEvent*>(e)->shortcutId() == shortcut_) {
        if (isEnabled() && OnClick) OnClick();
        return true;
    }
    return QWidget::event(e);
}

void TOvalButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int W = width(), H = height();
    p.setBrush(Transparent ? QBrush(Qt::NoBrush) : QBrush(Color));
    p.setPen(flat_ ? QPen(Qt::NoPen) : QPen(Qt::black, 1));
    p.drawEllipse(QRect(0, 0, W - 1, H - 1));
    if (Gradient && H > 0) {
        // Nested outlines shrink towards the right, with vertical insets divided by the aspect
        // ratio. The colour offset fades with i: from 200 to 100 a channel is 250 at i = 2 and 210
        // at i = 10.
        const int n = int(std::lround((W - 1) * 2.0 / 3.0));
        const double ratio = double(W) / H;
        for (int i = 2; i < n; ++i) {
            auto channel = [i](int s, int e) {
                return std::clamp(s + int(std::lround(double(s - e) / i)), 0, 255);
            };
            const QColor c(channel(StartColor.red(), EndColor.red()),
                           channel(StartColor.green(), EndColor.green()),
                           channel(StartColor.blue(), EndColor.blue()));
            p.setPen(QPen(c, 2));
            p.setBrush(Qt::NoBrush);
            const int top = int(std::lround(i / (2 * ratio))) + 2;
            p.drawEllipse(QRect(QPoint(i / 2 + 2, top),
                                QPoint(W - i - 1, H - int(std::lround(i / ratio)) - 1)));
        }
    }
    if (state_ != 0) {
        const QRectF rim(1, 1, W - 3, H - 3);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(state_ == 1 ? ColorHighlight : ColorShadow, 1));
        // Qt counts arcs in sixteenths of a degree, counter-clockwise from three o'clock: this
        // half is the upper left, the next the lower right. Swapping their colours makes the rim
        // look sunken.
        p.drawArc(rim, 45 * 16, 180 * 16);
        p.setPen(QPen(state_ == 1 ? ColorShadow : ColorHighlight, 1));
        p.drawArc(rim, 225 * 16, 180 * 16);
    }
    const QString text = QString(caption_).remove(u'&');
    const QSize ts = fontMetrics().size(Qt::TextSingleLine, text);
    const int tw = text.isEmpty() ? 0 : ts.width(), th = text.isEmpty() ? 0 : ts.height();
    const bool pressed = state_ == -1;
    QPoint textAt((W - tw) / 2, (H - th) / 2);
    if (!glyph_.isNull()) {
        const int w = glyph_.width() / numGlyphs_, h = glyph_.height();
        int image = 0;
        // Image 1 is for disabled, 2 for pressed, and pressed wins; a strip too short for either
        // falls back to image 0.
        if (!isEnabled() && numGlyphs_ > 1) image = 1;
        if (pressed && numGlyphs_ > 2) image = 2;
        int x = (W - w) / 2, y = (H - h) / 2;
        // Glyph, gap and caption are centred as one block. With W = 100, tw = 40, w = 16 and
        // Spacing = 4, the left layout puts the glyph at 20 and the caption at 40.
        if (Layout == blGlyphLeft) x = (W - (tw + Spacing + w)) / 2 - Margin;
        if (Layout == blGlyphRight) x = (tw + Spacing + w + W) / 2 - w + Margin;
        if (Layout == blGlyphTop) y = (H - (th + Spacing + h)) / 2 - Margin;
        if (Layout == blGlyphBottom) y = (th + Spacing + h + H) / 2 - h + Margin;
        // The format needs an alpha channel, or clearing a pixel below would paint it black.
        QImage part = glyph_.copy(image * w, 0, w, h).convertToFormat(QImage::Format_ARGB32);
        for (int yy = 0; yy < part.height(); ++yy)
            for (int xx = 0; xx < part.width(); ++xx)
                if (part.pixelColor(xx, yy) == transparentColor_) part.setPixel(xx, yy, 0);
        p.drawImage(QPoint(x, y) + (pressed ? QPoint(1, 1) : QPoint()), part);
        if (Layout == blGlyphRight) textAt.setX(x - tw - Spacing);
        if (Layout == blGlyphLeft) textAt.setX(x + w + Spacing);
        if (Layout == blGlyphTop) textAt.setY(y + h + Spacing);
        if (Layout == blGlyphBottom) textAt.setY(y - th - Spacing);
    }
    if (pressed) textAt.ry() += 1;
    p.setPen(palette().color(isEnabled() ? QPalette::ButtonText : QPalette::Dark));
    p.drawText(QRect(textAt, QSize(tw, th)), Qt::AlignCenter | Qt::TextSingleLine, text);
}

}  // namespace kalvex
