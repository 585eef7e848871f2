/*
 * Plays a Windows metafile onto a white bitmap. playWmf works out the bitmap's size from the
 * header, and wmf::walk then hands the records to a Player, which keeps the drawing state and
 * turns logical coordinates into pixels. Shapes become pixel masks that are filled with the brush
 * and then outlined with the pen, text goes through QPainter, and bitmap records go through
 * StretchBlt. Drawing adds to a running total of work, and a file that passes the limit is refused
 * as a whole, even if part of it is already drawn.
 */
#include "platform/imageio/wmf_player.h"

#include <QtGui/QFontMetricsF>
#include <QtGui/QPainter>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "platform/gdi/wmf_records.h"
#include "platform/imageio/byte_reader.h"
#include "platform/imageio/image_io.h"
#include "platform/picturebox/raster.h"
#include "platform/text/cp1252.h"

namespace platform::imageio {

using platform::picturebox::Brush;
using platform::picturebox::Color;
using platform::picturebox::Dc;
namespace raster = platform::picturebox::raster;

namespace {

constexpr int kMaxGuessedSide = 2048;
constexpr int kMaxPenWidth = 100;
// The most drawing a metafile may ask for, in pixels: the area of every shape's pixel masks,
// a wide pen's reach along its lines, its text and four times the size of every bitmap.  About a
// second of drawing; a file that asks for more (such as thousands of shapes over a large picture)
// is refused.
constexpr long long kMaxDrawingWork = 1LL << 28;

struct Pen {
    bool null = false;
    int width = 0;  // logical units; 0 is one pixel
    Color color = 0;
};

struct Font {
    int height = 0;
    int escapement = 0;
    int weight = 400;
    bool italic = false, underline = false, strikeOut = false;
    QString face = QStringLiteral("Arial");
};

// What saveDc copies and restoreDc puts back as a whole. The window is in logical units, but
// current is already in bitmap pixels, so a later change of window does not move it.
struct State {
    QPointF winOrg{0, 0}, winExt{1, 1};
    Pen pen;
    Brush brush = Brush::solid(0xFFFFFF);
    Font font;
    Color textColor = 0, bkColor = 0xFFFFFF;
    int bkMode = 2, textAlign = 0, polyFill = 1, rop2 = 13;
    QPointF current{0, 0};
};

// Text ends at the first zero byte, if there is one, so whatever follows it in a fixed-size field
// is dropped.
QString decodeAnsi(const QByteArray& bytes) {
    const QByteArray cut =
        bytes.left(bytes.indexOf('\0') >= 0 ? bytes.indexOf('\0') : bytes.size());
    return QString::fromStdString(
        platform::text::cp1252ToUtf8(std::string_view(cut.constData(), cut.size())));
}

namespace wmf = platform::gdi::wmf;

// Draws the records of the walk with the picture surface's raster code.
class Player : public wmf::Sink {
public:
    Player(QImage* image) : image_(image), dc_(image) {}

    State state;
    std::vector<State> saved;

    // Maps the window onto the whole bitmap: with origin 100, extent 2000 and a bitmap 500 wide,
    // 1100 becomes 250. A negative extent mirrors the axis, so mapped corners can come out in
    // reverse order.
    double x(double lx) const { return (lx - state.winOrg.x()) * image_->width() / ext(true); }
    double y(double ly) const { return (ly - state.winOrg.y()) * image_->height() / ext(false); }
    QPoint pt(double lx, double ly) const { return QPoint(rnd(x(lx)), rnd(y(ly))); }

    // The drawing done so far (see kMaxDrawingWork).
    long long work() const { return masks_.area() + work_; }
    // The same test that playWmf makes after the walk, so a walk that is broken off here ends in a
    // refusal and not in a half-drawn picture.
    bool stopped() const override { return work() > kMaxDrawingWork; }

    void setWindowOrg(int lx, int ly) override { state.winOrg = QPointF(lx, ly); }
    void setWindowExt(int lx, int ly) override { state.winExt = QPointF(lx, ly); }
    void saveDc() override {
        // Saves beyond 1000 are ignored, which bounds the memory a file can claim with them.
        if (saved.size() < 1000) saved.push_back(state);
    }
    void restoreDc(int n) override {
        // A negative n goes back that many saves: with three saved, -2 restores the second and
        // leaves one. Zero or a positive n goes back one. Asking for more than there are changes
        // nothing.
        const std::size_t count = n < 0 ? static_cast<std::size_t>(-n) : 1;
        if (count <= saved.size()) {
            state = saved[saved.size() - count];
            saved.resize(saved.size() - count);
        }
    }
    void setBkColor(Color c) override { state.bkColor = c; }
    void setTextColor(Color c) override { state.textColor = c; }
    void setBkMode(int mode) override { state.bkMode = mode; }
    void setTextAlign(int align) override { state.textAlign = align; }
    void setPolyFillMode(int mode) override { state.polyFill = mode; }
    void setRop2(int mode) override {
        if (mode >= 1 && mode <= 16) state.rop2 = mode;
    }
    // Decodes the bitmap once, at creation, into 64 opaque pixels. A smaller bitmap repeats: with
    // a width of 4, column 5 takes column 1. If the bitmap can't be read the pattern stays empty,
    // which selectBrush checks for.
    void createdPatternBrush(wmf::WmfBrush& b) override {
        const LoadResult bitmap = bitmapOf(QByteArray(
            reinterpret_cast<const char*>(b.patternDib.data()), qsizetype(b.patternDib.size())));
        b.patternDib.clear();
        if (bitmap.ok() && !bitmap.image.isNull()) {
            const QImage& img = bitmap.image;
            for (int yy = 0; yy < 8; ++yy)
                for (int xx = 0; xx < 8; ++xx)
                    b.pattern.push_back(0xFF000000u |
                                        img.pixel(xx % img.width(), yy % img.height()));
        }
    }
    void selectPen(const wmf::WmfPen& p) override {
        state.pen.width = p.width;
        state.pen.color = p.color;
        // Style 5 in the low four bits means no pen. The other styles, dashes among them, are
        // drawn as solid lines.
        state.pen.null = (p.style & 0xF) == 5;
    }
    void selectBrush(const wmf::WmfBrush& b) override {
        // Style 3 is a pattern brush, and one without its full 64 pixels falls back to solid
        // black. Style 1 paints nothing; the remaining styles, hatches included, become the plain
        // colour.
        if (b.style == 3) {
            Brush brush = Brush::solid(0);
            if (b.pattern.size() == 64) {
                brush.style = Brush::Style::Pattern;
                std::copy(b.pattern.begin(), b.pattern.end(), brush.pattern.begin());
            }
            state.brush = brush;
        } else {
            state.brush = b.style == 1 ? Brush::null() : Brush::solid(b.color);
        }
    }
    void selectFont(const wmf::WmfFont& w) override {
        Font f;
        f.height = w.height;
        f.escapement = w.escapement;
        f.weight = w.weight;
        f.italic = w.italic;
        f.underline = w.underline;
        f.strikeOut = w.strikeOut;
        const QString face = decodeAnsi(QByteArray::fromStdString(w.face));
        // An empty face name keeps the default face of Font.
        if (!face.isEmpty()) f.face = face;
        state.font = f;
    }
    void moveTo(int lx, int ly) override { state.current = QPointF(x(lx), y(ly)); }
    void lineTo(int lx, int ly) override {
        const QPointF to(x(lx), y(ly));
        polyline({state.current, to}, false);
        state.current = to;
    }
    void polyline(const std::vector<platform::gdi::Point>& pts) override {
        polyline(points(pts), false);
    }
    void polygons(const std::vector<std::vector<platform::gdi::Point>>& polys) override {
        std::vector<std::vector<QPointF>> out;
        for (const auto& poly : polys) out.push_back(points(poly));
        polygons(out);
    }
    void rectangle(int l, int t, int r, int b) override { box(l, t, r, b, false); }
    void ellipse(int l, int t, int r, int b) override { box(l, t, r, b, true); }
    void setPixel(int lx, int ly, Color c) override {
        platform::picturebox::SetPixel(dc_, rnd(x(lx)), rnd(y(ly)), c);
    }
    void textOut(int lx, int ly, const std::string& s, bool opaqueRect) override {
        text(lx, ly, QByteArray::fromStdString(s), opaqueRect);
    }
    void patBlt(int lx, int ly, int w, int h, std::uint32_t rop) override {
        // Both corners are mapped and the size is their difference, so blocks that share a logical
        // edge also share a pixel edge, with no gap from rounding. The size is negative where the
        // window is mirrored.
        const QPoint a = pt(lx, ly), z = pt(lx + w, ly + h);
        const Brush old = dc_.selectBrush(state.brush);
        platform::picturebox::StretchBlt(dc_, a.x(), a.y(), z.x() - a.x(), z.y() - a.y(), nullptr,
                                         0, 0, 1, 1, rop);
        dc_.selectBrush(old);
    }
    void dibBlt(std::uint32_t rop, int dstX, int dstY, int dstW, int dstH, int srcX, int srcY,
                int srcW, int srcH, const std::uint8_t* bits, std::size_t size) override;

private:
    // Counts `pixels` of work; false (and nothing to be done) when it goes past the limit.
    bool afford(long long pixels) {
        // The cost is added even when it is refused, so once the limit is passed the later calls
        // are refused too.
        work_ += pixels;
        return work() <= kMaxDrawingWork;
    }
    // A packed DIB's bitmap, when its stated size is affordable.
    LoadResult bitmapOf(const QByteArray& dib) {
        ByteReader h(dib);
        const std::uint32_t headerSize = h.u32();
        long long w = 0, hgt = 0;
        // A 12-byte header stores its sides in 16 bits, the longer ones in 32. The height may be
        // negative for a top-down bitmap, hence the absolute values below.
        if (headerSize == 12) {
            w = h.u16();
            hgt = h.i16();
        } else {
            w = h.i32();
            hgt = h.i32();
        }
        // A size no reader takes is refused before it is counted; reading a bitmap costs some
        // four times drawing a shape of its size.
        if (!acceptableSize(std::llabs(w), std::llabs(hgt)) ||
            !afford(4 * std::llabs(w) * std::llabs(hgt)))
            return {QImage(), kErrInvalidPicture};
        return loadImageData(dib, ImageFormat::Bmp);
    }
    double ext(bool horizontal) const {
        const double e = horizontal ? state.winExt.x() : state.winExt.y();
        // A zero extent would divide by zero in x() and y(), so it counts as 1.
        return e == 0 ? 1 : e;
    }
    static int rnd(double v) {
        // Limits the value before lround so that the result fits an int. The negated comparisons
        // also catch NaN, which takes the first branch.
        if (!(v > -1e9)) return -1000000000;
        if (!(v < 1e9)) return 1000000000;
        return static_cast<int>(std::lround(v));
    }
    int penWidth() const {
        // Scaled by the horizontal extent alone: 20 units in a window 2000 wide on a bitmap 500
        // wide give 5 pixels. The result is at least 1, so a pen of width 0 still draws.
        const int w = rnd(std::fabs(state.pen.width * image_->width() / ext(true)));
        return std::clamp(w, 1, kMaxPenWidth);
    }
    QRect maskBounds(const QRect& shape, int reach) const {
        // Clipping keeps a shape with far-off coordinates from asking for a huge mask. The margin
        // leaves room for the pen's reach around the shape.
        return shape.adjusted(-reach - 1, -reach - 1, reach + 1, reach + 1)
            .intersected(raster::collectBounds(*image_, penWidth()));
    }
    void stroke(const raster::PixelMask& thin) {
        if (state.pen.null) return;
        const int w = penWidth();
        // A line of 1000 pixels with a pen 10 wide costs 10,000, on top of the area of its masks.
        if (!afford(static_cast<long long>(thin.count()) * w)) return;
        const QRect bounds = thin.bounds().adjusted(-w, -w, w, w).intersected(image_->rect());
        raster::applyPen(*image_, raster::widen(thin, w, bounds), state.pen.color, state.rop2);
    }
    void fill(const raster::PixelMask& inside) {
        raster::applyBrush(*image_, inside, state.brush, state.rop2);
    }
    std::vector<QPointF> points(const std::vector<platform::gdi::Point>& in) const {
        std::vector<QPointF> out;
        for (const auto& q : in) out.emplace_back(x(q.x), y(q.y));
        return out;
    }
    void polyline(const std::vector<QPointF>& pts, bool closed) {
        if (pts.empty()) return;
        QRectF area;
        // Each point counts as a 1 by 1 rectangle, because united() ignores a null rectangle and
        // would lose points of no size.
        for (const QPointF& q : pts) area = area.united(QRectF(q, QSizeF(1, 1)));
        raster::PixelMask thin(maskBounds(area.toAlignedRect(), penWidth()));
        for (std::size_t i = 0; i + 1 < pts.size(); ++i)
            raster::addLine(thin, pts[i].toPoint(), pts[i + 1].toPoint(), closed);
        if (closed && pts.size() > 1)
            raster::addLine(thin, pts.back().toPoint(), pts[0].toPoint(), true);
        stroke(thin);
    }
    void polygons(const std::vector<std::vector<QPointF>>& polys) {
        QRectF area;
        for (const auto& poly : polys)
            for (const QPointF& q : poly) area = area.united(QRectF(q, QSizeF(1, 1)));
        raster::PixelMask inside(maskBounds(area.toAlignedRect(), 0).intersected(image_->rect()));
        // All polygons go into one mask, so the fill mode decides over them together and an inner
        // polygon can leave a hole. Filling them one by one would paint over it.
        raster::addPolygonInterior(inside, polys, state.polyFill == 2);
        fill(inside);
        for (const auto& poly : polys) polyline(poly, true);
    }
    void box(int l, int t, int r, int b, bool ellipse) {
        QPoint a = pt(l, t), z = pt(r, b);
        // The corners are sorted because a mirrored window swaps them. The right and bottom edges
        // are exclusive: 10 to 20 covers pixels 10 to 19, and a box with no pixels left is
        // skipped.
        const int x0 = std::min(a.x(), z.x()), x1 = std::max(a.x(), z.x()) - 1;
        const int y0 = std::min(a.y(), z.y()), y1 = std::max(a.y(), z.y()) - 1;
        if (x1 < x0 || y1 < y0) return;
        const QRect shape(QPoint(x0, y0), QPoint(x1, y1));
        raster::PixelMask inside(shape.intersected(image_->rect()));
        raster::PixelMask outline(maskBounds(shape, penWidth()));
        if (ellipse) {
            const double cx = (x0 + x1) / 2.0, cy = (y0 + y1) / 2.0;
            const double rx = (x1 - x0) / 2.0, ry = (y1 - y0) / 2.0;
            raster::addEllipseInterior(inside, cx, cy, rx, ry);
            raster::addEllipseOutline(outline, cx, cy, rx, ry);
        } else {
            raster::addBoxInterior(inside, {x0, y0}, {x1, y1});
            raster::addBoxOutline(outline, {x0, y0}, {x1, y1});
        }
        // The fill comes first so that the outline lies on top of it.
        fill(inside);
        stroke(outline);
    }
    void text(double lx, double ly, const QByteArray& bytes, bool opaqueRect);

    raster::MaskScope masks_;  // first, so that it outlives the masks of the members below
    long long work_ = 0;
    QImage* image_;
    Dc dc_;
};

void Player::text(double lx, double ly, const QByteArray& bytes, bool opaqueRect) {
    if (bytes.isEmpty()) return;
    const QString s = decodeAnsi(bytes);
    QFont f(state.font.face);
    // The sign of the height is dropped, and a height that scales to 0 becomes 12 pixels below.
    const int h =
        std::clamp(rnd(std::fabs(state.font.height * image_->height() / ext(false))), 0, 2000);
    f.setPixelSize(h > 0 ? h : 12);
    f.setBold(state.font.weight >= 600);
    f.setItalic(state.font.italic);
    f.setUnderline(state.font.underline);
    f.setStrikeOut(state.font.strikeOut);
    f.setStyleStrategy(QFont::NoAntialias);
    const QFontMetricsF fm(f, image_);
    const double width = fm.horizontalAdvance(s);
    // The cost is the text's box: 200 by 15 pixels cost 3000. The width is capped first so that
    // the product fits the integer type.
    if (!afford(static_cast<long long>(std::min(width, 1e9) * fm.height()))) return;
    // With alignment bit 1 the text starts at the current point and the record's own coordinates
    // are ignored.
    QPointF at = (state.textAlign & 1) ? state.current : QPointF(x(lx), y(ly));
    double dx = 0;
    // Centring has both bits of the mask 6 set and right alignment only bit 2, so centring must be
    // tested first. The same holds for 24, the baseline, and 8, the bottom, further down.
    if ((state.textAlign & 6) == 6)
        dx = -width / 2;
    else if (state.textAlign & 2)
        dx = -width;
    double baseline = fm.ascent();  // top alignment
    if ((state.textAlign & 24) == 24)
        baseline = 0;
    else if (state.textAlign & 8)
        baseline = -fm.descent();
    QPainter painter(image_);
    painter.setRenderHint(QPainter::TextAntialiasing, false);
    painter.translate(at);
    // The escapement is in tenths of a degree counter-clockwise while QPainter turns clockwise, so
    // 900 becomes -90. The rotation is about the reference point, as it follows the translation.
    painter.rotate(-state.font.escapement / 10.0);
    const auto qc = [](Color c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); };
    if (state.bkMode == 2 || opaqueRect)
        painter.fillRect(QRectF(dx, baseline - fm.ascent(), width, fm.height()), qc(state.bkColor));
    painter.setFont(f);
    painter.setPen(qc(state.textColor));
    painter.drawText(QPointF(dx, baseline), s);
    // Moves the current point past this text, in pixels, so that the next text using it carries on
    // from there.
    if (state.textAlign & 1) state.current.setX(state.current.x() + width);
}

void Player::dibBlt(std::uint32_t rop, int dstX, int dstY, int dstW, int dstH, int srcX, int srcY,
                    int srcW, int srcH, const std::uint8_t* bits, std::size_t size) {
    const bool hasBitmap = bits != nullptr;
    const QPoint a = pt(dstX, dstY), z = pt(dstX + dstW, dstY + dstH);
    // Without a bitmap the record paints with the brush and the raster operation alone, as patBlt
    // does.
    if (!hasBitmap) {
        const Brush old = dc_.selectBrush(state.brush);
        platform::picturebox::StretchBlt(dc_, a.x(), a.y(), z.x() - a.x(), z.y() - a.y(), nullptr,
                                         0, 0, 1, 1, rop);
        dc_.selectBrush(old);
        return;
    }
    const QByteArray dib(reinterpret_cast<const char*>(bits), qsizetype(size));
    const LoadResult bitmap = bitmapOf(dib);
    // An unreadable bitmap skips this record only; the rest of the picture is still played, unless
    // the work limit has been passed.
    if (!bitmap.ok()) return;
    const Dc src = Dc::memory(bitmap.image);
    // A bottom-up DIB (positive height) counts its source rows from the bottom.
    ByteReader header(dib);
    const std::uint32_t headerSize = header.u32();
    // The height follows the width, which is 2 bytes in a 12-byte header and 4 in the others.
    const int storedHeight =
        headerSize == 12 ? (header.skip(2), header.i16()) : (header.skip(4), header.i32());
    // In a bitmap 100 rows high, 20 rows from row 10 up are rows 70 to 89 from the top, so srcY
    // becomes 70.
    if (storedHeight > 0) srcY = bitmap.image.height() - srcY - srcH;
    const Brush old = dc_.selectBrush(state.brush);
    platform::picturebox::StretchBlt(dc_, a.x(), a.y(), z.x() - a.x(), z.y() - a.y(), &src, srcX,
                                     srcY, srcW, srcH, rop);
    dc_.selectBrush(old);
}

}  // namespace

QImage playWmf(const QByteArray& data, QString* error) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.constData());
    wmf::Header header;
    if (!wmf::parseHeader(bytes, std::size_t(data.size()), header)) return invalidPicture(error);

    int width = 0, height = 0;
    if (header.placeable) {
        const double inch = header.unitsPerInch;
        // A box 2880 units wide at 1440 units per inch is 2 inches, so 192 pixels.
        width = static_cast<int>(std::lround(std::abs(header.right - header.left) * 96.0 / inch));
        height = static_cast<int>(std::lround(std::abs(header.bottom - header.top) * 96.0 / inch));
    } else if (header.firstWindowExt) {
        double w = std::abs(header.firstWindowExt->x), h = std::abs(header.firstWindowExt->y);
        // An extent of 4096 by 1024 is scaled by 0.5 to 2048 by 512, and smaller ones are not
        // enlarged. The 1.0 in the maximum avoids dividing by zero.
        const double scale = std::min(1.0, kMaxGuessedSide / std::max({w, h, 1.0}));
        width = static_cast<int>(std::lround(w * scale));
        height = static_cast<int>(std::lround(h * scale));
    }
    if (!acceptableSize(width, height)) return unacceptableSize(width, height, error);

    QImage image(width, height, QImage::Format_RGB32);
    if (image.isNull()) return invalidPicture(error);  // no memory for it
    image.fill(0xFFFFFFFFu);
    // 3780 dots per metre is 96 per inch, the resolution used for the size above.
    image.setDotsPerMeterX(3780);
    image.setDotsPerMeterY(3780);
    Player player(&image);
    // The box serves as the window until a record sets another; its signed extent keeps a mirrored
    // box mirrored. Without a box the State defaults hold until then.
    if (header.placeable) {
        player.state.winOrg = QPointF(header.left, header.top);
        player.state.winExt =
            QPointF(header.right - header.left, header.bottom - header.top);
    }
    wmf::walk(bytes, std::size_t(data.size()), header, player);
    // Has to come after the walk, since only then is the total known; the partly drawn image is
    // thrown away.
    if (player.work() > kMaxDrawingWork) return invalidPicture(error);
    if (error) error->clear();
    return image;
}

}  // namespace platform::imageio
