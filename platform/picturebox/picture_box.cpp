/*
 * Keeps the drawing surface of a picture box in memory and draws on it. Coordinates in the box's
 * scale are converted to pixels and end either in a pixel mask that raster::applyPen combines with
 * image_, or in a block copy or a QPainter call. The context dc_ is built on the address of
 * image_, so both routes reach the same pixels. Size changes meet in resizeOuter, which swaps in a
 * new image and carries the drawing over. The public drawing methods report through changed(),
 * which is how a view learns that it must repaint.
 */
#include "platform/picturebox/picture_box.h"

#include <QtGui/QFontMetricsF>
#include <QtGui/QPainter>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/picturebox/raster.h"
#include "platform/picturebox/vb_numbers.h"

namespace platform::picturebox {

namespace {

// 96 / 0.0254 is about 3779.5; QImage takes whole dots per metre, so it is rounded up.
constexpr int kDotsPerMeter96 = 3780;  // 96 dots per inch

// A side of zero or less gives a null QImage, on which the calls below do nothing. A size that
// cannot be allocated gives a null image too, and resizeOuter tells the two cases apart.
QImage newSurface(int w, int h, Color fill) {
    QImage img(std::max(w, 0), std::max(h, 0), QImage::Format_RGB32);
    img.setDotsPerMeterX(kDotsPerMeter96);
    img.setDotsPerMeterY(kDotsPerMeter96);
    img.fill(toPixel(translateColor(fill)));
    return img;
}

// Text is measured against this one-pixel surface and not image_, so TextWidth and TextHeight work
// while the box has no inner area.
const QImage& metricsDevice() {
    static const QImage device = newSurface(1, 1, 0);
    return device;
}

int clampInt(double v) {
    return toWholeClamped<int>(v);
}

// The corners may come in any order, and fractions go outwards: x from 2.3 to 7.6 with reach 1
// gives columns 1 to 9, both included. The reach is added while the values are still doubles, so
// it cannot overflow an int.
QRect boundsOf(double x0, double y0, double x1, double y1, int reach) {
    auto lo = [reach](double v) { return clampInt(std::floor(v) - reach); };
    auto hi = [reach](double v) { return clampInt(std::ceil(v) + reach); };
    const int l = lo(std::min(x0, x1)), t = lo(std::min(y0, y1));
    const int r = hi(std::max(x0, x1)), b = hi(std::max(y0, y1));
    return QRect(QPoint(l, t), QPoint(r, b));
}

}  // namespace

PictureBox::PictureBox() {
    image_ = newSurface(0, 0, backColor_);
    font_.setFamily(QStringLiteral("Arial"));
    font_.setPointSizeF(8.25);
    font_.setStyleStrategy(QFont::NoAntialias);
    // Matches the initial transparent FillStyle; from here on setFillStyle and setFillColor keep
    // the context's brush in step with the two fields.
    dc_.selectBrush(Brush::null());
}

// --- Picture and image

void PictureBox::setPicture(const QImage& picture) {
    if (picture.isNull()) {
        picture_ = QImage();
    } else if (picture.hasAlphaChannel()) {
        // The alpha channel has to survive the conversion, since drawPictureAt looks at it to
        // choose between blending and a block copy.
        picture_ = picture.convertToFormat(QImage::Format_ARGB32);
    } else {
        picture_ = picture.convertToFormat(QImage::Format_RGB32);
    }
    // A 100 x 50 picture with a single border makes the box 104 x 54. This comes before redraw so
    // that the picture lands on an image of the new size. onResize fires inside the call, so
    // whatever its handler draws is painted over.
    if (autoSize_ && !picture_.isNull()) {
        resizeOuter(picture_.width() + 2 * borderPixels(), picture_.height() + 2 * borderPixels());
    }
    redraw();
    changed();
}

// Does not notify the view; setPicture and Cls do that once redraw is done.
void PictureBox::drawPictureAt(const QImage& picture, int x, int y) {
    if (picture.isNull() || image_.isNull()) return;
    if (picture.hasAlphaChannel()) {
        QPainter p(&image_);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        p.drawImage(x, y, picture);
        return;
    }
    // A context on a shared copy: the block copy only reads it.
    QImage shared = picture;
    const Dc src(&shared);
    BitBlt(dc_, x, y, picture.width(), picture.height(), &src, 0, 0, SRCCOPY);
}

void PictureBox::redraw() {
    // Filling first lets BackColor show through transparent parts and around a picture smaller
    // than the box.
    image_.fill(toPixel(translateColor(backColor_)));
    drawPictureAt(picture_, 0, 0);
}

void PictureBox::Cls() {
    redraw();
    // The current point is kept in the box's scale, so after Scale(10, 20, 110, 220) it goes to
    // (10, 20) and not to 0.
    currentX_ = ScaleLeft();
    currentY_ = ScaleTop();
    changed();
}

// Finished drawing calls have already put their pixels in image_, so only the view has to be told.
void PictureBox::Refresh() {
    changed();
}

// Runs the handler directly, inside the call that made the change. Calling an empty std::function
// would throw, hence the test.
void PictureBox::changed() {
    if (onChange) onChange();
}

// --- Properties

void PictureBox::setBackColor(Color c) {
    backColor_ = c;
    Cls();
}

void PictureBox::setFillColor(Color c) {
    fillColor_ = c;
    // With any other style the null brush stays selected, and setFillStyle picks up the stored
    // colour later.
    if (fillStyle_ == kFillSolid) dc_.selectBrush(Brush::solid(translateColor(c)));
}

void PictureBox::setFillStyle(int style) {
    fillStyle_ = style;
    dc_.selectBrush(style == kFillSolid ? Brush::solid(translateColor(fillColor_)) : Brush::null());
}

bool PictureBox::setDrawWidth(int width) {
    if (width < 1) return false;
    drawWidth_ = width;
    return true;
}

bool PictureBox::setDrawMode(int mode) {
    // The number goes unchanged to applyPen as its raster operation.
    if (mode < 1 || mode > 16) return false;
    drawMode_ = mode;
    return true;
}

// The outer size stays and the image gives way: a box 104 pixels wide keeps 104 without a border
// and 100 with one. As the outer size is the same, resizeOuter sends no notice, so changed() is
// called here.
void PictureBox::setBorderStyle(int style) {
    const int outerW = outerW_, outerH = outerH_;
    borderStyle_ = style == 1 ? 1 : 0;
    resizeOuter(outerW, outerH);
    changed();
}

void PictureBox::setFont(const QFont& font) {
    font_ = font;
    // A caller's font brings its own strategy, and smoothing would leave blended colours at the
    // edges of letters.
    font_.setStyleStrategy(QFont::NoAntialias);
}

void PictureBox::setFont(const QString& name, double points, bool bold, bool italic) {
    QFont f(name);
    // QFont does not accept a size of zero or less, so the constructor's default takes its place.
    f.setPointSizeF(points > 0 ? points : 8.25);
    f.setBold(bold);
    f.setItalic(italic);
    setFont(f);
}

// The image is carried over and not redrawn, so drawings made so far stay.
void PictureBox::setAutoSize(bool on) {
    autoSize_ = on;
    if (on && !picture_.isNull())
        resizeOuter(picture_.width() + 2 * borderPixels(), picture_.height() + 2 * borderPixels());
}

void PictureBox::setVisible(bool on) {
    visible_ = on;
    changed();
}

// --- Place and size

void PictureBox::setLeft(double left) {
    left_ = left;
    changed();
}

void PictureBox::setTop(double top) {
    top_ = top;
    changed();
}

bool PictureBox::setWidth(double width) {
    // Written as a negated test so that NaN is refused along with the negatives.
    if (!(width >= 0)) return false;
    const auto px = toWhole<int>(width / kTwipsPerPixel);
    if (!px) return false;
    return resizeOuter(*px, outerH_);
}

bool PictureBox::setHeight(double height) {
    if (!(height >= 0)) return false;
    const auto px = toWhole<int>(height / kTwipsPerPixel);
    if (!px) return false;
    return resizeOuter(outerW_, *px);
}

void PictureBox::Move(double left, double top, std::optional<double> width,
                      std::optional<double> height) {
    left_ = left;
    top_ = top;
    // The place is stored first, so handlers that run during the resize already see it. Width and
    // height are set one after the other: an onResize handler can run twice, the first time with
    // the old height. A refused size leaves the move in force.
    if (width) setWidth(*width);
    if (height) setHeight(*height);
    changed();
}

void PictureBox::setInnerSize(int width, int height) {
    resizeOuter(std::max(width, 0) + 2 * borderPixels(), std::max(height, 0) + 2 * borderPixels());
}

// Works in two stages: the new image is made and filled first, and the fields are touched only
// once it exists, so a refusal leaves the box unchanged.
bool PictureBox::resizeOuter(int outerW, int outerH) {
    const bool outerChanged = outerW != outerW_ || outerH != outerH_;
    // A box smaller than its border has no inner area: 3 pixels less 4 is held at 0.
    const int w = std::max(outerW - 2 * borderPixels(), 0);
    const int h = std::max(outerH - 2 * borderPixels(), 0);
    // Compares the inner size, because a border change alters it while the outer size stays the
    // same.
    if (w != image_.width() || h != image_.height()) {
        QImage next = newSurface(w, h, backColor_);
        // A size whose image cannot be made (more than memory or the image format holds)
        // leaves the box as it is: the drawing is not given up for an empty one.
        if (next.isNull() && w > 0 && h > 0) return false;
        Dc nextDc(&next);
        Dc old = Dc::memory(0, 0);
        old.bitmap() = image_;
        // Going from 100 x 50 to 80 x 70 brings over 80 columns and 50 rows; the 20 rows below
        // keep BackColor.
        BitBlt(nextDc, 0, 0, image_.width(), image_.height(), &old, 0, 0, SRCCOPY);
        // Assigning to the member keeps its address, so dc_ and references from image() go on to
        // the new pixels.
        image_ = next;
    }
    outerW_ = outerW;
    outerH_ = outerH;
    // The callbacks come last, when image and sizes agree, and the view is told before the resize
    // handler runs.
    if (outerChanged) {
        changed();
        if (onResize) onResize();
    }
    return true;
}

// --- Scale

bool PictureBox::setScaleMode(int mode) {
    if (mode != kScaleUser && mode != kScaleTwips && mode != kScalePixels) return false;
    // Entering the user scale freezes the present one, so coordinates keep their meaning: 200
    // pixels in twips become a user width of 3000. It must run before scaleMode_ changes, as the
    // Scale getters depend on it. A size of 0 becomes 1 because toPixelX and toPixelY divide by a
    // value derived from it.
    if (mode == kScaleUser && scaleMode_ != kScaleUser) {
        userLeft_ = ScaleLeft();
        userTop_ = ScaleTop();
        userWidth_ = ScaleWidth() != 0 ? ScaleWidth() : 1;
        userHeight_ = ScaleHeight() != 0 ? ScaleHeight() : 1;
    }
    scaleMode_ = mode;
    return true;
}

double PictureBox::ScaleLeft() const {
    return scaleMode_ == kScaleUser ? userLeft_ : 0;
}
double PictureBox::ScaleTop() const {
    return scaleMode_ == kScaleUser ? userTop_ : 0;
}

// In twips and pixels this follows the inner size; a user width stays as set when the box is
// resized, and the units per pixel change instead.
double PictureBox::ScaleWidth() const {
    switch (scaleMode_) {
        case kScaleUser:
            return userWidth_;
        case kScalePixels:
            return innerWidth();
        default:
            return double(innerWidth()) * kTwipsPerPixel;
    }
}

double PictureBox::ScaleHeight() const {
    switch (scaleMode_) {
        case kScaleUser:
            return userHeight_;
        case kScalePixels:
            return innerHeight();
        default:
            return double(innerHeight()) * kTwipsPerPixel;
    }
}

void PictureBox::setScaleLeft(double v) {
    // Has to precede the store: entering the user scale copies all the old values and would
    // overwrite v.
    setScaleMode(kScaleUser);
    userLeft_ = v;
}

void PictureBox::setScaleTop(double v) {
    setScaleMode(kScaleUser);
    userTop_ = v;
}

bool PictureBox::setScaleWidth(double v) {
    // Zero would end as a divisor in toPixelX. A negative width is allowed and turns the axis
    // round.
    if (v == 0 || std::isnan(v)) return false;
    setScaleMode(kScaleUser);
    userWidth_ = v;
    return true;
}

bool PictureBox::setScaleHeight(double v) {
    if (v == 0 || std::isnan(v)) return false;
    setScaleMode(kScaleUser);
    userHeight_ = v;
    return true;
}

// The corners may run backwards. Scale(0, 100, 100, 0) on a box 200 pixels high gives a height of
// -100, so -0.5 units per pixel, and y = 25 lies at (25 - 100) / -0.5 = pixel 150. All four user
// values are replaced, so there is nothing to copy from the old scale.
bool PictureBox::Scale(double x1, double y1, double x2, double y2) {
    if (x2 == x1 || y2 == y1) return false;
    scaleMode_ = kScaleUser;
    userLeft_ = x1;
    userTop_ = y1;
    userWidth_ = x2 - x1;
    userHeight_ = y2 - y1;
    return true;
}

double PictureBox::unitsPerPixelX() const {
    if (scaleMode_ == kScalePixels) return 1;
    if (scaleMode_ == kScaleTwips) return kTwipsPerPixel;
    // A user width of 100 over 200 pixels is 0.5 units per pixel. Without an inner area the width
    // itself is used, which avoids dividing by zero.
    return innerWidth() > 0 ? userWidth_ / innerWidth() : userWidth_;
}

double PictureBox::unitsPerPixelY() const {
    if (scaleMode_ == kScalePixels) return 1;
    if (scaleMode_ == kScaleTwips) return kTwipsPerPixel;
    return innerHeight() > 0 ? userHeight_ / innerHeight() : userHeight_;
}

double PictureBox::toPixelX(double x) const {
    return (x - ScaleLeft()) / unitsPerPixelX();
}
double PictureBox::toPixelY(double y) const {
    return (y - ScaleTop()) / unitsPerPixelY();
}
double PictureBox::fromPixelX(double px) const {
    return px * unitsPerPixelX() + ScaleLeft();
}
double PictureBox::fromPixelY(double py) const {
    return py * unitsPerPixelY() + ScaleTop();
}
// In twips, 37.5 is pixel 2.5 and goes to 2, while 52.5 is 3.5 and goes to 4.
int PictureBox::pixelX(double x) const {
    return clampInt(toPixelX(x));
}
int PictureBox::pixelY(double y) const {
    return clampInt(toPixelY(y));
}

// --- Drawing

Color PictureBox::penColor(std::optional<Color> c) const {
    return translateColor(c ? *c : foreColor_);
}

// Returns the colour as stored in the image, so it differs from BackColor() as a number where that
// holds a system colour.
Color PictureBox::Point(double x, double y) const {
    return GetPixel(dc_, pixelX(x), pixelY(y));
}

void PictureBox::PSet(double x, double y, std::optional<Color> color) {
    const int px = pixelX(x), py = pixelY(y);
    // The mask sits on the point even outside the image, because a wide dot can still reach in:
    // with DrawWidth 5 a point at column -1 paints columns 0 and 1.
    raster::PixelMask thin(QRect(px, py, 1, 1));
    thin.set(px, py);
    const QRect bounds = boundsOf(px, py, px, py, drawWidth_).intersected(image_.rect());
    raster::applyPen(image_, raster::widen(thin, drawWidth_, bounds), penColor(color), drawMode_);
    currentX_ = x;
    currentY_ = y;
    changed();
}

void PictureBox::Line(double x1, double y1, double x2, double y2, std::optional<Color> color,
                      LineBox box) {
    const QPoint a(pixelX(x1), pixelY(y1)), b(pixelX(x2), pixelY(y2));
    const int reach = drawWidth_ / 2 + 1;
    // Thin pixels are collected a pen's reach beyond the image, while the widened shape is cut to
    // the image. With DrawWidth 5, a vertical line at x = -2 is kept and its dots reach column 0.
    const QRect collect = boundsOf(a.x(), a.y(), b.x(), b.y(), 0)
                              .intersected(raster::collectBounds(image_, drawWidth_));
    const QRect bounds = boundsOf(a.x(), a.y(), b.x(), b.y(), reach).intersected(image_.rect());
    const Color pen = penColor(color);
    if (box == LineBox::None) {
        raster::PixelMask thin(collect);
        raster::addLine(thin, a, b, false);
        raster::applyPen(image_, raster::widen(thin, drawWidth_, bounds), pen, drawMode_);
    } else {
        raster::PixelMask outline(collect);
        raster::addBoxOutline(outline, a, b);
        raster::PixelMask shape = raster::widen(outline, drawWidth_, bounds);
        // BF adds the interior to the outline's own mask, so the whole box is applied once in the
        // pen colour.
        if (box == LineBox::BF) {
            raster::addBoxInterior(shape, a, b);
        } else if (fillStyle_ == kFillSolid) {
            raster::PixelMask inside(bounds);
            raster::addBoxInterior(inside, a, b);
            raster::PixelMask fill(bounds);
            // The fill leaves out the pixels of the outline. In a mode such as not-xor, a pixel
            // changed by both brush and pen would end up with a mixture of the two.
            inside.forEach([&](int x, int y) {
                if (!shape.test(x, y)) fill.set(x, y);
            });
            raster::applyPen(image_, fill, translateColor(fillColor_), drawMode_);
        }
        raster::applyPen(image_, shape, pen, drawMode_);
    }
    // The next LineTo starts here and draws the end pixel this line left out, so thin chained
    // lines change each joint once.
    currentX_ = x2;
    currentY_ = y2;
    changed();
}

void PictureBox::LineTo(double x2, double y2, std::optional<Color> color, LineBox box) {
    Line(currentX_, currentY_, x2, y2, color, box);
}

void PictureBox::Circle(double x, double y, double radius, std::optional<Color> color,
                        std::optional<double> start, std::optional<double> end,
                        std::optional<double> aspect) {
    const double cx = toPixelX(x), cy = toPixelY(y);
    // The radius is measured in x units for both axes, so the shape stays round in pixels even if
    // the y scale differs. In twips a radius of 150 is 10 pixels; aspect 0.5 then gives half axes
    // 10 and 5, aspect 2 gives 5 and 10.
    const double r = std::fabs(radius) / unitsPerPixelX();
    const double asp = aspect ? std::fabs(*aspect) : 1.0;
    double rx = r, ry = r;
    if (asp < 1)
        ry = r * asp;
    else if (asp > 1)
        rx = r / asp;
    std::optional<raster::Arc> arc;
    bool pieStart = false, pieEnd = false;
    if (start || end) {
        const double s = start ? *start : 0.0;
        const double e = end ? *end : 2 * std::numbers::pi;
        // The sign only asks for the radius line; the angle itself is the absolute value.
        pieStart = s < 0;
        pieEnd = e < 0;
        arc = raster::Arc{std::fabs(s), std::fabs(e)};
        // A full turn is drawn as a plain ellipse. Kept as an arc, 0 and 2 pi would normalise to
        // the same angle and almost nothing would be drawn.
        if (std::fabs(std::fabs(e) - std::fabs(s)) >= 2 * std::numbers::pi) arc.reset();
    }
    // The outline routine may deliver a pixel twice, which does no harm when copying but would
    // count double in other modes. A solid fill needs the mask as well, to keep off the outline.
    if (!arc && drawWidth_ <= 1 && drawMode_ == kDrawCopyPen && fillStyle_ != kFillSolid) {
        // Copying one colour pixel by pixel needs no shape collected first.
        raster::drawEllipseOutline(image_, cx, cy, rx, ry, toPixel(penColor(color)));
        currentX_ = x;
        currentY_ = y;
        changed();
        return;
    }
    const int reach = drawWidth_ / 2 + 1;
    const QRect collect = boundsOf(cx - rx, cy - ry, cx + rx, cy + ry, 1)
                              .intersected(raster::collectBounds(image_, drawWidth_));
    const QRect bounds =
        boundsOf(cx - rx, cy - ry, cx + rx, cy + ry, reach).intersected(image_.rect());
    raster::PixelMask outline(collect);
    raster::addEllipseOutline(outline, cx, cy, rx, ry, arc);
    // Angles run counter-clockwise while rows count downwards, hence the minus: at pi / 2 with cy
    // 50 and ry 10 the point is in row 40.
    auto arcPoint = [&](double angle) {
        return QPoint(clampInt(cx + rx * std::cos(angle)), clampInt(cy - ry * std::sin(angle)));
    };
    const QPoint centre(clampInt(cx), clampInt(cy));
    // The radii join the outline before widening, end pixel included, so arc and lines are one
    // shape and are applied once.
    if (arc && pieStart) raster::addLine(outline, centre, arcPoint(arc->start), true);
    if (arc && pieEnd) raster::addLine(outline, centre, arcPoint(arc->end), true);
    raster::PixelMask shape = raster::widen(outline, drawWidth_, bounds);
    // An open arc encloses nothing and is not filled; one radius is enough to make it a pie.
    if (fillStyle_ == kFillSolid && (!arc || pieStart || pieEnd)) {
        raster::PixelMask inside(bounds);
        raster::addEllipseInterior(inside, cx, cy, rx, ry, arc);
        raster::PixelMask fill(bounds);
        inside.forEach([&](int px, int py) {
            if (!shape.test(px, py)) fill.set(px, py);
        });
        raster::applyPen(image_, fill, translateColor(fillColor_), drawMode_);
    }
    raster::applyPen(image_, shape, penColor(color), drawMode_);
    currentX_ = x;
    currentY_ = y;
    changed();
}

void PictureBox::PaintPicture(const QImage& picture, double x1, double y1, std::optional<double> w1,
                              std::optional<double> h1, std::optional<double> x2,
                              std::optional<double> y2, std::optional<double> w2,
                              std::optional<double> h2, std::uint32_t opcode) {
    if (picture.isNull()) return;
    QImage flat = paintedForm(picture);
    const Dc src(&flat);
    const int dx = pixelX(x1), dy = pixelY(y1);
    // Sizes and source offsets are lengths, so they are only divided by the units, without taking
    // off ScaleLeft or ScaleTop. The source part is in the box's scale too: x2 = 150 twips skips
    // 10 picture pixels.
    const int dw = w1 ? clampInt(*w1 / unitsPerPixelX()) : flat.width();
    const int dh = h1 ? clampInt(*h1 / unitsPerPixelY()) : flat.height();
    const int sx = x2 ? clampInt(*x2 / unitsPerPixelX()) : 0;
    const int sy = y2 ? clampInt(*y2 / unitsPerPixelY()) : 0;
    const int sw = w2 ? clampInt(*w2 / unitsPerPixelX()) : flat.width();
    const int sh = h2 ? clampInt(*h2 / unitsPerPixelY()) : flat.height();
    StretchBlt(dc_, dx, dy, dw, dh, &src, sx, sy, sw, sh, opcode);
    changed();
}

QImage PictureBox::paintedForm(const QImage& picture) const {
    if (picture.isNull()) return QImage();
    if (!picture.hasAlphaChannel()) return toSurfaceFormat(picture);
    // The stretch copies whole pixels without blending, so transparency is settled beforehand
    // against BackColor, not against what the image holds at that place.
    QImage flat = newSurface(picture.width(), picture.height(), backColor_);
    QPainter p(&flat);
    p.drawImage(0, 0, picture);
    return flat;
}

void PictureBox::Print(const QString& text) {
    // The painter lives only in this block, so it has finished with the image before changed()
    // lets a view read it.
    if (!image_.isNull()) {
        QPainter p(&image_);
        p.setRenderHint(QPainter::TextAntialiasing, false);
        p.setFont(font_);
        const Color c = translateColor(foreColor_);
        // Red is the lowest byte of a Color: 0x00FF8000 gives red 0, green 128, blue 255.
        p.setPen(QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF));
        const QFontMetricsF fm(font_, &image_);
        // drawText places the baseline; adding the ascent makes the current point the top of the
        // text.
        p.drawText(QPointF(toPixelX(currentX_), toPixelY(currentY_) + fm.ascent()), text);
    }
    const double h = TextHeight(text);
    currentX_ = ScaleLeft();
    currentY_ += h;
    changed();
}

double PictureBox::TextWidth(const QString& text) const {
    const QFontMetricsF fm(font_, &metricsDevice());
    return fm.horizontalAdvance(text) * unitsPerPixelX();
}

// The text is not looked at: every string counts as one line, so printing an empty one also moves
// down a line.
double PictureBox::TextHeight(const QString&) const {
    const QFontMetricsF fm(font_, &metricsDevice());
    return fm.height() * unitsPerPixelY();
}

void PictureBox::SetFocus() {
    if (onFocus) onFocus();
}

}  // namespace platform::picturebox
