/*
 * A flat button drawn entirely by its own code, with picture, caption, drop-down menu and groups
 * in which one button stays down. The mouse handlers turn events into the flags pressed_, hot_ and
 * down_, and paintEvent picks the look from these and enabled_, with Places computing where
 * picture and text go. A keyboard shortcut runs through the same press and release handlers as the
 * mouse. Buttons of one group find each other through their common parent widget, and all buttons
 * share one background pattern.
 */
#include "telephony/app/office_button.h"

#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QShortcutEvent>
#include <memory>

namespace kalvex {
namespace {

// Shared by all buttons: made by Pattern() on first need and dropped whenever a button is
// destroyed. patternsMade counts how often it was made.
std::unique_ptr<QPixmap> pattern;
int patternsMade = 0;

void Bevel(QPainter& p, const QRect& r, bool raised) {
    const QColor light = QApplication::palette().color(QPalette::Light);
    const QColor dark = QApplication::palette().color(QPalette::Dark);
    p.setPen(raised ? light : dark);
    p.drawLine(r.topLeft(), r.topRight());
    p.drawLine(r.topLeft(), r.bottomLeft());
    p.setPen(raised ? dark : light);
    p.drawLine(r.bottomLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomRight());
}

// A picture with the colour of its pixel (0, 0) left out.
QPixmap Transparent(const QImage& image) {
    if (image.isNull()) return {};
    QImage out = image.convertToFormat(QImage::Format_ARGB32);
    // Copied before the loop, since the loop clears pixel (0, 0) first. The comparison masks out
    // the alpha byte, so only the colour decides; a match becomes fully transparent.
    const QRgb key = out.pixel(0, 0);
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x)
            if ((line[x] & 0xffffff) == (key & 0xffffff)) line[x] = 0;
    }
    return QPixmap::fromImage(out);
}

// The picture in one colour where it is not transparent.
QPixmap Silhouette(const QImage& image, QColor c) {
    QPixmap pm = Transparent(image);
    if (pm.isNull()) return pm;
    QPainter p(&pm);
    // SourceIn takes the colour from the fill and keeps the coverage of what is already there, so
    // the transparent pixels stay transparent.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(pm.rect(), c);
    return pm;
}

}  // namespace

TOfficeButton::TOfficeButton(QWidget* parent) : QWidget(parent) {
    resize(50, 40);
    // Qt does not clear the background before painting, so paintEvent has to cover the whole area
    // itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    unselected_ = palette().color(QPalette::WindowText);
}

TOfficeButton::~TOfficeButton() {
    pattern.reset();  // made again on the next need
}

int TOfficeButton::PatternsMade() {
    return patternsMade;
}

// A checkerboard of 8 x 8 pixels: (0, 0) and (1, 1) are light, (1, 0) and (0, 1) have the button
// colour. The reference holds only until the next button is destroyed, so fetch it anew for each
// use.
const QPixmap& TOfficeButton::Pattern() {
    if (!pattern) {
        QImage img(8, 8, QImage::Format_RGB32);
        const QColor face = QApplication::palette().color(QPalette::Button);
        const QColor light = QApplication::palette().color(QPalette::Light);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) img.setPixelColor(x, y, (x % 2) == (y % 2) ? light : face);
        pattern = std::make_unique<QPixmap>(QPixmap::fromImage(img));
        ++patternsMade;
    }
    return *pattern;
}

QString TOfficeButton::StripAccelerators(const QString& Caption) {
    QString out;
    for (qsizetype i = 0; i < Caption.size(); ++i) {
        // Skips the "&" and takes the character after it unseen, so "&Book" gives "Book" and "A &&
        // B" gives "A & B". A lone "&" at the end is kept.
        if (Caption[i] == u'&' && i + 1 < Caption.size()) ++i;
        out += Caption[i];
    }
    return out;
}

// Reduces a picture to white, light, dark and black by the sum of red, green and blue (0 to 765).
// With the thresholds 205, 127 and 68, a grey of 60, 60, 60 has the sum 180 and becomes light.
// Shading is the row index of the table and must lie within 0 to 2.
QImage TOfficeButton::FourTone(const QImage& Bitmap, TExplorerButtonShadingType Shading) {
    if (Bitmap.isNull()) return {};
    static const int thresholds[3][3] = {{205, 127, 68}, {553, 231, 57}, {335, 274, 175}};
    const int* t = thresholds[Shading];
    QImage out = Bitmap.convertToFormat(QImage::Format_RGB32);
    const QRgb key = out.pixel(0, 0);
    const QColor light = QApplication::palette().color(QPalette::Light);
    const QColor dark = QApplication::palette().color(QPalette::Dark);
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x) {
            const QRgb c = out.pixel(x, y);
            // Pixels in the colour of the corner keep it, so that Transparent can still leave them
            // out when the result is painted.
            if (c == key) continue;
            const int s = qRed(c) + qGreen(c) + qBlue(c);
            out.setPixel(x, y, s > t[0]   ? qRgb(255, 255, 255)
                               : s > t[1] ? light.rgb()
                               : s > t[2] ? dark.rgb()
                                          : qRgb(0, 0, 0));
        }
    return out;
}

void TOfficeButton::SetBitmap(const QImage& Bitmap) {
    bitmap_ = Bitmap;
    // fourTone_ is derived from bitmap_ and shading_, so the setters of both compute it again.
    fourTone_ = FourTone(bitmap_, shading_);
    update();
}

void TOfficeButton::SetShadingType(TExplorerButtonShadingType Shading) {
    shading_ = Shading;
    fourTone_ = FourTone(bitmap_, shading_);
    update();
}

void TOfficeButton::SetCaption(const QString& Caption) {
    caption_ = Caption;
    // The old mnemonic is given back first, or it would go on triggering the button after the
    // caption has changed. A shortcut_ of 0 means that none is held.
    if (shortcut_) releaseShortcut(shortcut_);
    shortcut_ = 0;
    const QKeySequence key = QKeySequence::mnemonic(Caption);
    if (!key.isEmpty()) shortcut_ = grabShortcut(key);
    if (options_ & boIconOnly)
        setToolTip(StripAccelerators(caption_));
    else
        update();
}

// Moves the caption into the tool tip when the button shows only its icon, and out again when it
// does not. A tool tip that differs from the caption was set by someone else and is left alone.
void TOfficeButton::SetOptions(int Options) {
    options_ = Options;
    const QString plain = StripAccelerators(caption_);
    if ((options_ & boIconOnly) && toolTip().isEmpty())
        setToolTip(plain);
    else if (!(options_ & boIconOnly) && toolTip() == plain)
        setToolTip(QString());
    update();
}

void TOfficeButton::SetDropDownMenu(QMenu* Menu) {
    menu_ = Menu;
    if (options_ & boPopupMark) update();
}

// The other buttons with the same group index among the direct children of the same parent. Index
// 0 means no group, so such buttons never affect each other.
std::vector<TOfficeButton*> TOfficeButton::Group() const {
    std::vector<TOfficeButton*> group;
    if (!groupIndex_ || !parentWidget()) return group;
    for (QObject* o : parentWidget()->children())
        if (auto* b = dynamic_cast<TOfficeButton*>(o); b && b != this && b->groupIndex_ == groupIndex_)
            group.push_back(b);
    return group;
}

// Has no effect on a button without a group. Pressing one down lifts the others by writing their
// flags directly; letting one up leaves the others as they are, even if none is then down.
void TOfficeButton::SetDown(bool Down) {
    if (!groupIndex_ || Down == down_) return;
    down_ = Down;
    update();
    if (down_)
        for (TOfficeButton* b : Group())
            if (b->down_) {
                b->down_ = false;
                b->update();
            }
}

void TOfficeButton::SetGroupIndex(int Index) {
    if (Index == groupIndex_) return;
    groupIndex_ = Index;
    // Only grouped buttons can stay down, so one that leaves its group comes up.
    if (!groupIndex_) down_ = false;
}

void TOfficeButton::SetAllowAllUp(bool Allow) {
    allowAllUp_ = Allow;
    // The setting belongs to the whole group, so it is copied to the other members; a button that
    // joins later does not receive it here.
    for (TOfficeButton* b : Group()) b->allowAllUp_ = Allow;
}

// enabled_ is a flag of this class: the enter and leave handlers still run while it is off. A
// grouped button keeps its down state, while pressed_ and hot_ start afresh.
void TOfficeButton::SetButtonEnabled(bool On) {
    if (On == enabled_) return;
    enabled_ = On;
    if (!groupIndex_) down_ = false;
    pressed_ = hot_ = false;
    update();
}

void TOfficeButton::enterEvent(QEnterEvent*) {
    hot_ = true;
    // hot_ is tracked in every state, but a down or disabled button looks the same with and
    // without it and needs no repaint.
    if (!down_ && enabled_) update();
    if (OnEnter) OnEnter();
}

void TOfficeButton::leaveEvent(QEvent*) {
    hot_ = false;
    if (!down_ && enabled_) update();
    if (OnExit) OnExit();
}

void TOfficeButton::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
    if (window() && !window()->isActiveWindow()) window()->activateWindow();
    if (!enabled_ || !isVisible()) return;
    pressed_ = hot_ = true;
    // Painted at once rather than with update(), so that the pressed look is on screen before the
    // menu below blocks this handler.
    repaint();
    if (menu_) {
        // exec runs its own event loop until the menu closes, and the button may be deleted
        // meanwhile; no member may be touched before this check.
        QPointer<TOfficeButton> self(this);
        menu_->exec(mapToGlobal(rect().bottomLeft()));
        if (!self) return;
        if (!rect().contains(mapFromGlobal(QCursor::pos()))) hot_ = false;
        // With pressed_ cleared, a release that arrives after the menu has closed does nothing.
        pressed_ = false;
        update();
    }
}

void TOfficeButton::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || !enabled_ || !isVisible() || !pressed_) return;
    pressed_ = false;
    // The group state changes before OnClick is called, so the handler already sees the new one. A
    // button that is down comes up only if the group allows all up; otherwise it stays down and
    // OnClick still runs.
    if (hot_ && groupIndex_) {
        if (down_) {
            if (allowAllUp_) down_ = false;
        } else {
            SetDown(true);
        }
    }
    if (hot_) {
        if (!rect().contains(e->position().toPoint())) hot_ = false;
        update();
        if (!menu_ && OnClick) OnClick();
    }
}

// Plays the mnemonic as a left press and release at the button's centre, so menu, group and
// OnClick act as for the mouse. The shortcut counts as handled even when the button is disabled or
// hidden.
bool TOfficeButton::event(QEvent* e) {
    if (e->type() == QEvent::Shortcut && static_cast<QShortcutEvent*>(e)->shortcutId() == shortcut_) {
        if (enabled_ && isVisible()) {
            const QPointF inside(width() / 2.0, height() / 2.0);
            QMouseEvent press(QEvent::MouseButtonPress, inside, mapToGlobal(inside), Qt::LeftButton,
                              Qt::LeftButton, Qt::NoModifier);
            mousePressEvent(&press);
            hot_ = true;
            QMouseEvent release(QEvent::MouseButtonRelease, inside, mapToGlobal(inside),
                                Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
            mouseReleaseEvent(&release);
            // The played press made the button hot; with the pointer elsewhere no leave event
            // would follow to undo that.
            if (!rect().contains(mapFromGlobal(QCursor::pos()))) hot_ = false;
        }
        return true;
    }
    return QWidget::event(e);
}

// Computes the top left corners of picture and text and the width left for the text. In a 50 x 40
// button with a 16 x 16 picture on the left and a centred text of 20 x 14, the block is 16 + 2 +
// 20 = 38 wide: the picture stands at (6, 12), the text at (24, 13).
TOfficeButton::TPlaces TOfficeButton::Places(QSize Text) const {
    const int W = width(), H = height();
    const bool text = !(options_ & boIconOnly) && !caption_.isEmpty();
    int tw = text ? std::min(Text.width(), W - 4) : 0;
    const int th = text ? Text.height() : 0;
    const int g = text ? 2 : 0;
    const bool mark = (options_ & boPopupMark) && menu_;
    const int ph = bitmap_.isNull() ? 0 : bitmap_.height();
    // The menu mark counts as part of the picture: a gap of 3 pixels and a triangle 7 wide make
    // the 10.
    const int pw = bitmap_.isNull() ? 0 : bitmap_.width() + (mark ? 10 : 0);
    const bool left = alignment_ & Qt::AlignLeft, right = alignment_ & Qt::AlignRight;
    TPlaces p;
    auto across = [&](int w) { return left ? 3 : right ? W - w - 3 : (W - w) / 2; };
    if (bitmap_.isNull()) {
        // Keeps 10 pixels for the mark besides the 4 of margin already taken off.
        if (mark) tw = std::min(tw, W - 14);
        p.Text = {across(mark ? tw + 10 : tw), (H - th) / 2};
    } else if (layout_ == blBitmapTop || layout_ == blBitmapBottom) {
        const int top = (H - (th + ph + g)) / 2;
        p.Picture.setY(layout_ == blBitmapTop ? top : top + th + g);
        p.Text.setY(layout_ == blBitmapTop ? top + ph + g : top);
        p.Text.setX(across(tw));
        p.Picture.setX(across(pw));
    } else {
        // Beside a picture the text gets only the room that is left, down to 0 in a narrow button.
        tw = std::max(0, std::min(tw, W - 4 - pw - g));
        p.Picture.setY((H - ph) / 2);
        p.Text.setY((H - th) / 2);
        if (layout_ == blBitmapLeft) {
            if (left) {
                p.Picture.setX(3);
                p.Text.setX(3 + pw + g);
            } else if (right) {
                p.Text.setX(W - tw - 3);
                p.Picture.setX(p.Text.x() - pw - g);
            } else {
                p.Picture.setX((W - (pw + tw + g)) / 2);
                p.Text.setX(p.Picture.x() + pw + g);
            }
        } else {
            if (left) {
                p.Text.setX(3);
                p.Picture.setX(p.Text.x() + tw + g);
            } else if (right) {
                p.Picture.setX(W - pw - 3);
                p.Text.setX(p.Picture.x() - tw - g);
            } else {
                p.Text.setX((W - (pw + tw + g)) / 2);
                p.Picture.setX(p.Text.x() + tw + g);
            }
        }
    }
    if (wordWrap_) tw = std::min(tw, W - 5 - p.Text.x());
    p.TextWidth = tw;
    return p;
}

// Paints into a pixmap and copies it to the screen in one step, so that no half-drawn state is
// seen. The background comes first, then bevel, text, picture and mark according to the state.
void TOfficeButton::paintEvent(QPaintEvent*) {
    QPixmap off(size());
    QPainter p(&off);
    const QPalette pal = palette();
    p.fillRect(rect(), pal.color(QPalette::Button));
    if (down_ && showDownPattern_) p.fillRect(rect(), Pattern());
    const QString text = StripAccelerators(caption_);
    const int flags = int(alignment_) | (wordWrap_ ? Qt::TextWordWrap : 0);
    const QSize measured =
        fontMetrics().boundingRect(QRect(0, 0, width() - 4, height()), flags, text).size();
    const TPlaces at = Places(measured);
    const QRect textBox(at.Text, QSize(at.TextWidth, measured.height()));
    const bool showText = !(options_ & boIconOnly) && !caption_.isEmpty();
    const bool bevel = options_ & boShowBevel;
    const bool lowered = bevelStyle_ == bsLowered;
    auto drawText = [&](QPoint shift, QColor c) {
        if (!showText) return;
        p.setPen(c);
        p.drawText(textBox.translated(shift), flags,
                   fontMetrics().elidedText(text, Qt::ElideRight, wordWrap_ ? 1 << 20 : at.TextWidth));
    };
    const bool mark = (options_ & boPopupMark) && menu_;
    auto drawMark = [&](QPoint shift, QColor c) {
        if (!mark) return;
        const int x = bitmap_.isNull() ? textBox.right() + 3 : at.Picture.x() + bitmap_.width() + 3;
        const int y = bitmap_.isNull() ? textBox.center().y() : at.Picture.y() + bitmap_.height() / 2;
        p.setPen(c);
        // Four lines of 7, 5, 3 and 1 pixels, a triangle pointing down.
        for (int row = 0; row < 4; ++row)
            p.drawLine(QPoint(x + row, y + row) + shift, QPoint(x + 6 - row, y + row) + shift);
    };
    const QColor fontColor = pal.color(QPalette::ButtonText);
    if (enabled_ && ((pressed_ && hot_) || down_)) {
        if (bevel) Bevel(p, rect().adjusted(0, 0, -1, -1), lowered);
        const QPoint shift(1, 1);
        drawText(lowered ? QPoint() : shift, fontColor);
        if (!bitmap_.isNull()) p.drawPixmap(at.Picture + shift, Transparent(bitmap_));
        drawMark(shift, fontColor);
    } else if (enabled_) {
        if (hot_ && bevel) Bevel(p, rect().adjusted(0, 0, -1, -1), !lowered);
        drawText(lowered ? QPoint(1, 1) : QPoint(), hot_ ? fontColor : unselected_);
        // With boMonoDisplay the coloured picture appears only while the button is hot; otherwise
        // the separate picture for that state is used or, if there is none, the four-tone version.
        const QImage& pic = hot_ || !(options_ & boMonoDisplay) ? bitmap_
                            : !noFocus_.isNull()                ? noFocus_
                                                                : fourTone_;
        if (!pic.isNull()) p.drawPixmap(at.Picture, Transparent(pic));
        drawMark({}, hot_ ? fontColor : unselected_);
    } else {
        if (down_ && bevel) Bevel(p, rect().adjusted(0, 0, -1, -1), false);
        if (!disabled_.isNull()) {
            p.drawPixmap(at.Picture, Transparent(disabled_));
        } else if (!bitmap_.isNull()) {
            // Without a picture of its own for the disabled state, the button looks engraved: a
            // light silhouette one pixel down and right, then the dark one over it. The text below
            // is drawn in the same order.
            p.drawPixmap(at.Picture + QPoint(1, 1), Silhouette(bitmap_, pal.color(QPalette::Light)));
            p.drawPixmap(at.Picture, Silhouette(bitmap_, pal.color(QPalette::Dark)));
        }
        drawText({1, 1}, pal.color(QPalette::Light));
        drawText({}, pal.color(QPalette::Dark));
    }
    // Painting on the pixmap has to end before the pixmap itself is drawn.
    p.end();
    QPainter(this).drawPixmap(0, 0, off);
}

// Makes a button without a parent, which the caller has to place in a layout or under a parent.
// Without a picture it is as wide as its text plus 12 pixels; with one it is a square.
TOfficeButton* NewToolButton(const char* Name, const QString& Text, const QImage& Picture,
                             int Height) {
    auto* b = new TOfficeButton;
    b->setObjectName(QString::fromLatin1(Name));
    if (Picture.isNull()) {
        b->SetCaption(Text);
        b->setFixedSize(
            b->fontMetrics().horizontalAdvance(TOfficeButton::StripAccelerators(Text)) + 12,
            Height);
    } else {
        // Set before the caption, so that SetCaption puts the text into the tool tip.
        b->SetOptions(b->Options() | boIconOnly);
        b->SetCaption(Text);
        b->SetBitmap(Picture);
        b->setFixedSize(Height, Height);
    }
    return b;
}

}  // namespace kalvex
