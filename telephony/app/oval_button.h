#pragma once
// The oval push button: an ellipse with a three-dimensional rim, an optional glyph and a
// caption, optionally filled with a gradient.  Only points inside the ellipse are hits; it
// can be flat (rim only while the mouse is over it) and toggle within a group.

#include <QImage>
#include <QWidget>
#include <functional>

namespace kalvex {

enum TLayout { blGlyphLeft, blGlyphRight, blGlyphTop, blGlyphBottom };

class TOvalButton : public QWidget {
public:
    explicit TOvalButton(QWidget* parent = nullptr);

    // Whether a point lies in the ellipse (0, 0, W, H).
    bool Hit(QPoint p) const;
    void SetCaption(const QString& c);
    QString Caption() const { return caption_; }
    void SetDown(bool Down);
    bool Down() const { return down_; }
    void SetFlat(bool Flat);
    bool Flat() const { return flat_; }
    // The glyph strip; in `Designing` the image count follows from its width and height.
    void SetGlyph(const QImage& Glyph, bool Designing = false);
    int NumGlyphs() const { return numGlyphs_; }
    void SetNumGlyphs(int n) { numGlyphs_ = std::clamp(n, 1, 4); update(); }
    QColor TransparentColor() const { return transparentColor_; }
    // 1 raised, 0 flat, -1 pressed.
    int DrawState() const { return state_; }

    int GroupIndex = 0;
    bool Gradient = false;
    bool Transparent = false;
    QColor Color, ColorHighlight, ColorShadow, StartColor = Qt::black, EndColor = Qt::black;
    TLayout Layout = blGlyphLeft;
    int Margin = 0;
    int Spacing = 4;
    std::function<void()> OnClick;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent*) override;
    bool event(QEvent* e) override;

private:
    QString caption_;
    bool down_ = false, flat_ = false, tracking_ = false, inside_ = false, downBefore_ = false;
    int state_ = 1;
    QImage glyph_;
    int numGlyphs_ = 1;
    QColor transparentColor_;
    int shortcut_ = 0;
};

}  // namespace kalvex
