/*
 * Draws small pictures with QPainter from shapes whose coordinates are fractions of the size, so
 * one description serves any size. Glyph takes the name apart, clears a square pixmap and picks a
 * branch by name; the larger shapes have helpers that paint on the same painter. Helpers get their
 * colour ready made, already grey for an "_OFF" name, and most leave their pen and brush set, so a
 * branch sets its own before it draws.
 */
#include "telephony/app/glyphs.h"

#include <QPainter>
#include <QPainterPath>

namespace kalvex {
namespace {

// Draws about the centre, so that the lifted handset can turn by 30 degrees anticlockwise in
// place. The save and restore keep the moved and turned axes from whatever is painted next.
void Handset(QPainter& p, int s, const QColor& c, bool lifted) {
    p.save();
    p.translate(s / 2.0, s / 2.0);
    p.rotate(lifted ? -30 : 0);
    p.setPen(QPen(c.darker(150), 1));
    p.setBrush(c);
    const double w = s * 0.8, h = s * 0.28;
    p.drawRoundedRect(QRectF(-w / 2, -h / 2, w, h), h / 3, h / 3);
    // The two ends are circles of 1.2 times the bar's height, begun 0.3 of it below the bar's top,
    // so they hang half a bar height below it. At size 16 the bar is 4.48 high and they hang 2.24
    // lower.
    p.drawEllipse(QRectF(-w / 2, -h / 2 + h * 0.3, h * 1.2, h * 1.2));
    p.drawEllipse(QRectF(w / 2 - h * 1.2, -h / 2 + h * 0.3, h * 1.2, h * 1.2));
    p.restore();
}

void Speaker(QPainter& p, int s, const QColor& c) {
    QPainterPath body;
    body.moveTo(s * 0.15, s * 0.38);
    body.lineTo(s * 0.35, s * 0.38);
    body.lineTo(s * 0.6, s * 0.15);
    body.lineTo(s * 0.6, s * 0.85);
    body.lineTo(s * 0.35, s * 0.62);
    body.lineTo(s * 0.15, s * 0.62);
    body.closeSubpath();
    p.setPen(QPen(c.darker(150), 1));
    p.setBrush(c);
    p.drawPath(body);
    p.setBrush(Qt::NoBrush);
    // Qt counts arcs in sixteenths of a degree, anticlockwise from three o'clock: from -60 over
    // 120 degrees gives a sound wave that bulges to the right.
    p.drawArc(QRectF(s * 0.5, s * 0.3, s * 0.3, s * 0.4), -60 * 16, 120 * 16);
}

void Micro(QPainter& p, int s, const QColor& c) {
    p.setPen(QPen(c.darker(150), 1));
    p.setBrush(c);
    p.drawRoundedRect(QRectF(s * 0.38, s * 0.1, s * 0.24, s * 0.5), s * 0.12, s * 0.12);
    p.setBrush(Qt::NoBrush);
    // From 180 over 180 degrees is the lower half of the ellipse, a cup under the microphone. Its
    // lowest point is at 0.3 + 0.4 = 0.7 of the size, where the stem begins.
    p.drawArc(QRectF(s * 0.25, s * 0.3, s * 0.5, s * 0.4), 180 * 16, 180 * 16);
    p.drawLine(QPointF(s * 0.5, s * 0.7), QPointF(s * 0.5, s * 0.9));
}

void Casette(QPainter& p, int s, const QColor& c) {
    p.setPen(QPen(c.darker(150), 1));
    p.setBrush(c);
    p.drawRect(QRectF(s * 0.08, s * 0.22, s * 0.84, s * 0.56));
    // The reels are white in the grey look too; only the case takes the colour given.
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(s * 0.2, s * 0.35, s * 0.22, s * 0.22));
    p.drawEllipse(QRectF(s * 0.58, s * 0.35, s * 0.22, s * 0.22));
}

// A sheet of paper with its top right corner folded.
void Page(QPainter& p, int s, const QColor& c) {
    p.setPen(QPen(c, 1));
    p.setBrush(Qt::white);
    p.drawPolygon(QPolygonF({QPointF(s * 0.2, s * 0.08), QPointF(s * 0.62, s * 0.08),
                             QPointF(s * 0.8, s * 0.26), QPointF(s * 0.8, s * 0.92),
                             QPointF(s * 0.2, s * 0.92)}));
    // The outline cuts the corner off slantwise; these two strokes add the fold's inner edges. The
    // colour given is for lines only, since the sheet is always white.
    p.drawPolyline(QPolygonF(
        {QPointF(s * 0.62, s * 0.08), QPointF(s * 0.62, s * 0.26), QPointF(s * 0.8, s * 0.26)}));
}

void Letter(QPainter& p, int s, const QString& text, const QColor& c) {
    QFont f = p.font();
    // Sized in pixels, so the letter fits the picture whatever the screen's resolution: size 16
    // gives 9. Below 6 it is held at 6, as for size 8, where 4.8 would be cut to 4.
    f.setPixelSize(std::max(6, int(s * 0.6)));
    f.setBold(true);
    p.setFont(f);
    p.setPen(c);
    p.drawText(QRect(0, 0, s, s), Qt::AlignCenter, text);
}

}  // namespace

QPixmap Glyph(const QString& name, int size) {
    // Names match in any case: "hold_off" becomes "HOLD_OFF", and without its last four characters
    // the base is "HOLD", drawn in grey. A name that fits no branch gives a wholly transparent
    // picture.
    QString base = name.toUpper();
    const bool off = base.endsWith(QStringLiteral("_OFF"));
    if (off) base.chop(4);
    QPixmap pm(size, size);
    // A new pixmap's contents are undefined, so it is cleared before anything is painted.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor grey(150, 150, 150);
    // A branch's main colours go through here; white parts are set directly and stay white when
    // off.
    auto col = [&](QColor c) { return off ? grey : c; };
    if (base == u"OFFHOOK") {
        Handset(p, size, col(QColor(30, 150, 40)), true);
    } else if (base == u"ONHOOK") {
        Handset(p, size, col(QColor(200, 30, 30)), false);
    } else if (base == u"HOLD") {
        // No outline, which would widen the bars and narrow the gap of 0.14 between them.
        p.setPen(Qt::NoPen);
        p.setBrush(col(QColor(40, 80, 200)));
        p.drawRect(QRectF(size * 0.25, size * 0.2, size * 0.18, size * 0.6));
        p.drawRect(QRectF(size * 0.57, size * 0.2, size * 0.18, size * 0.6));
    } else if (base == u"UNHOLD") {
        QPainterPath tri;
        tri.moveTo(size * 0.3, size * 0.2);
        tri.lineTo(size * 0.8, size * 0.5);
        tri.lineTo(size * 0.3, size * 0.8);
        tri.closeSubpath();
        p.fillPath(tri, col(QColor(40, 80, 200)));
    } else if (base == u"STOP") {
        p.fillRect(QRectF(size * 0.25, size * 0.25, size * 0.5, size * 0.5), col(QColor(40, 80, 200)));
    } else if (base == u"PARK") {
        Letter(p, size, QStringLiteral("P"), col(QColor(40, 80, 200)));
    } else if (base == u"UNPARK") {
        Letter(p, size, QStringLiteral("R"), col(QColor(40, 80, 200)));
    } else if (base == u"3PTY") {
        Letter(p, size, QStringLiteral("3"), col(QColor(120, 40, 160)));
    } else if (base == u"BOOK") {
        p.setPen(QPen(col(QColor(120, 70, 20)), 1));
        p.setBrush(col(QColor(200, 140, 60)));
        p.drawRect(QRectF(size * 0.2, size * 0.12, size * 0.6, size * 0.76));
    } else if (base == u"LOG") {
        p.setPen(QPen(col(QColor(60, 60, 60)), 1));
        p.setBrush(Qt::white);
        p.drawRect(QRectF(size * 0.2, size * 0.1, size * 0.6, size * 0.8));
        // Three lines of writing, at 0.3, 0.48 and 0.66 of the height.
        for (int i = 0; i < 3; ++i)
            p.drawLine(QPointF(size * 0.3, size * (0.3 + 0.18 * i)),
                       QPointF(size * 0.7, size * (0.3 + 0.18 * i)));
    } else if (base == u"FORWARD") {
        QPainterPath arrow;
        arrow.moveTo(size * 0.1, size * 0.4);
        arrow.lineTo(size * 0.55, size * 0.4);
        arrow.lineTo(size * 0.55, size * 0.2);
        arrow.lineTo(size * 0.9, size * 0.5);
        arrow.lineTo(size * 0.55, size * 0.8);
        arrow.lineTo(size * 0.55, size * 0.6);
        arrow.lineTo(size * 0.1, size * 0.6);
        arrow.closeSubpath();
        p.fillPath(arrow, col(QColor(30, 150, 40)));
    } else if (base == u"NEW") {
        Page(p, size, col(QColor(60, 60, 60)));
        // The plus sign's strokes grow with the size, 1.92 at 16, but never get thinner than one
        // pixel.
        p.setPen(QPen(col(QColor(30, 150, 40)), std::max(1.0, size * 0.12)));
        p.drawLine(QPointF(size * 0.5, size * 0.35), QPointF(size * 0.5, size * 0.75));
        p.drawLine(QPointF(size * 0.3, size * 0.55), QPointF(size * 0.7, size * 0.55));
    } else if (base == u"DELETE") {
        // The width is 2.56 at size 16; at size 8 it would be 1.28 and is raised to 1.5.
        p.setPen(QPen(col(QColor(200, 30, 30)), std::max(1.5, size * 0.16), Qt::SolidLine,
                      Qt::RoundCap));
        p.drawLine(QPointF(size * 0.22, size * 0.22), QPointF(size * 0.78, size * 0.78));
        p.drawLine(QPointF(size * 0.78, size * 0.22), QPointF(size * 0.22, size * 0.78));
    } else if (base == u"OUTLOOK") {
        p.setPen(QPen(col(QColor(20, 60, 140)), 1));
        p.setBrush(col(QColor(70, 130, 210)));
        const QRectF env(size * 0.1, size * 0.25, size * 0.8, size * 0.5);
        p.drawRect(env);
        p.setPen(QPen(Qt::white, std::max(1.0, size * 0.06)));
        // The two lines meet just below the envelope's middle, at 0.55 against 0.5, and form its
        // flap.
        p.drawLine(env.topLeft(), QPointF(size * 0.5, size * 0.55));
        p.drawLine(QPointF(size * 0.5, size * 0.55), env.topRight());
    } else if (base == u"SPEAKER") {
        Speaker(p, size, col(QColor(40, 40, 40)));
    } else if (base == u"MICRO") {
        Micro(p, size, col(QColor(40, 40, 40)));
    } else if (base == u"CASETTE") {
        Casette(p, size, col(QColor(180, 40, 40)));
    } else if (base == u"LED_ROT" || base == u"LED_ROT_DUNKEL") {
        // The dark LED is a name of its own with its own colour, not the grey look of the bright
        // one.
        const QColor c = base == u"LED_ROT" ? QColor(255, 30, 30) : QColor(90, 20, 20);
        p.setPen(QPen(c.darker(160), 1));
        p.setBrush(c);
        p.drawEllipse(QRectF(size * 0.15, size * 0.15, size * 0.7, size * 0.7));
    }
    return pm;
}

}  // namespace kalvex
