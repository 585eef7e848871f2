#include "platform/imageio/wmf_player.h"

#include <QtGui/QFontMetricsF>
#include <QtGui/QPainter>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <variant>
#include <vector>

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

constexpr std::uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr int kMaxGuessedSide = 2048;
constexpr int kMaxPenWidth = 100;
// The most drawing a metafile may ask for, in pixels: the area of every shape's pixel masks,
// a wide pen's reach along its lines, its text and four times the size of every bitmap.  About a
// second of drawing; a file that asks for more (such as thousands of shapes over a large picture)
// is refused.
constexpr long long kMaxDrawingWork = 1LL << 28;

enum Record : std::uint16_t {
    kEof = 0x0000,
    kSaveDc = 0x001E,
    kRealizePalette = 0x0035,
    kCreatePalette = 0x00F7,
    kSetBkMode = 0x0102,
    kSetRop2 = 0x0104,
    kSetPolyFillMode = 0x0106,
    kRestoreDc = 0x0127,
    kSelectObject = 0x012D,
    kSetTextAlign = 0x012E,
    kDibCreatePatternBrush = 0x0142,
    kDeleteObject = 0x01F0,
    kCreatePatternBrush = 0x01F9,
    kSetBkColor = 0x0201,
    kSetTextColor = 0x0209,
    kSetWindowOrg = 0x020B,
    kSetWindowExt = 0x020C,
    kLineTo = 0x0213,
    kMoveTo = 0x0214,
    kCreatePenIndirect = 0x02FA,
    kCreateFontIndirect = 0x02FB,
    kCreateBrushIndirect = 0x02FC,
    kPolygon = 0x0324,
    kPolyline = 0x0325,
    kEllipse = 0x0418,
    kRectangle = 0x041B,
    kSetPixel = 0x041F,
    kTextOut = 0x0521,
    kPolyPolygon = 0x0538,
    kRoundRect = 0x061C,
    kPatBlt = 0x061D,
    kCreateRegion = 0x06FF,
    kDibBitBlt = 0x0940,
    kExtTextOut = 0x0A32,
    kDibStretchBlt = 0x0B41,
    kStretchDib = 0x0F43,
};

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

struct OtherObject {};  // palettes, regions: kept only for their place in the table

using Object = std::variant<std::monostate, Pen, Brush, Font, OtherObject>;  // monostate: free

struct State {
    QPointF winOrg{0, 0}, winExt{1, 1};
    Pen pen;
    Brush brush = Brush::solid(0xFFFFFF);
    Font font;
    Color textColor = 0, bkColor = 0xFFFFFF;
    int bkMode = 2, textAlign = 0, polyFill = 1, rop2 = 13;
    QPointF current{0, 0};
};

class Player {
public:
    Player(QImage* image) : image_(image), dc_(image) {}

    State state;
    std::vector<State> saved;
    std::vector<Object> objects;

    double x(double lx) const { return (lx - state.winOrg.x()) * image_->width() / ext(true); }
    double y(double ly) const { return (ly - state.winOrg.y()) * image_->height() / ext(false); }
    QPoint pt(double lx, double ly) const { return QPoint(rnd(x(lx)), rnd(y(ly))); }

    void play(std::uint16_t fn, ByteReader& p, qsizetype paramBytes);
    // The drawing done so far (see kMaxDrawingWork).
    long long work() const { return masks_.area() + work_; }

private:
    // Counts `pixels` of work; false (and nothing to be done) when it goes past the limit.
    bool afford(long long pixels) {
        work_ += pixels;
        return work() <= kMaxDrawingWork;
    }
    // A packed DIB's bitmap, when its stated size is affordable.
    LoadResult bitmapOf(const QByteArray& dib) {
        ByteReader h(dib);
        const std::uint32_t headerSize = h.u32();
        long long w = 0, hgt = 0;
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
        return e == 0 ? 1 : e;
    }
    static int rnd(double v) {
        if (!(v > -1e9)) return -1000000000;
        if (!(v < 1e9)) return 1000000000;
        return static_cast<int>(std::lround(v));
    }
    int penWidth() const {
        const int w = rnd(std::fabs(state.pen.width * image_->width() / ext(true)));
        return std::clamp(w, 1, kMaxPenWidth);
    }
    QRect maskBounds(const QRect& shape, int reach) const {
        return shape.adjusted(-reach - 1, -reach - 1, reach + 1, reach + 1)
            .intersected(raster::collectBounds(*image_, penWidth()));
    }
    void stroke(const raster::PixelMask& thin) {
        if (state.pen.null) return;
        const int w = penWidth();
        if (!afford(static_cast<long long>(thin.count()) * w)) return;
        const QRect bounds = thin.bounds().adjusted(-w, -w, w, w).intersected(image_->rect());
        raster::applyPen(*image_, raster::widen(thin, w, bounds), state.pen.color, state.rop2);
    }
    void fill(const raster::PixelMask& inside) {
        raster::applyBrush(*image_, inside, state.brush, state.rop2);
    }
    void addObject(Object o) {
        for (auto& slot : objects) {
            if (std::holds_alternative<std::monostate>(slot)) {
                slot = std::move(o);
                return;
            }
        }
        if (objects.size() < 65535) objects.push_back(std::move(o));
    }
    void deleteObject(std::size_t i) {
        if (i < objects.size()) objects[i] = std::monostate{};
    }
    std::vector<QPointF> points(ByteReader& p, int count) {
        std::vector<QPointF> out;
        for (int i = 0; i < count && p.ok(); ++i) {
            const int lx = p.i16(), ly = p.i16();
            out.emplace_back(x(lx), y(ly));
        }
        return out;
    }
    void polyline(const std::vector<QPointF>& pts, bool closed) {
        if (pts.empty()) return;
        QRectF area;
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
        raster::addPolygonInterior(inside, polys, state.polyFill == 2);
        fill(inside);
        for (const auto& poly : polys) polyline(poly, true);
    }
    void box(ByteReader& p, bool ellipse) {
        const int b = p.i16(), r = p.i16(), t = p.i16(), l = p.i16();
        if (!p.ok()) return;
        QPoint a = pt(l, t), z = pt(r, b);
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
        fill(inside);
        stroke(outline);
    }
    void text(double lx, double ly, const QByteArray& bytes, bool opaqueRect);
    void blit(ByteReader& p, std::uint16_t fn, qsizetype paramBytes);

    raster::MaskScope masks_;  // first, so that it outlives the masks of the members below
    long long work_ = 0;
    QImage* image_;
    Dc dc_;
};

QString decodeAnsi(const QByteArray& bytes) {
    const QByteArray cut =
        bytes.left(bytes.indexOf('\0') >= 0 ? bytes.indexOf('\0') : bytes.size());
    return QString::fromStdString(
        platform::text::cp1252ToUtf8(std::string_view(cut.constData(), cut.size())));
}

void Player::text(double lx, double ly, const QByteArray& bytes, bool opaqueRect) {
    if (bytes.isEmpty()) return;
    const QString s = decodeAnsi(bytes);
    QFont f(state.font.face);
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
    if (!afford(static_cast<long long>(std::min(width, 1e9) * fm.height()))) return;
    QPointF at = (state.textAlign & 1) ? state.current : QPointF(x(lx), y(ly));
    double dx = 0;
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
    painter.rotate(-state.font.escapement / 10.0);
    const auto qc = [](Color c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); };
    if (state.bkMode == 2 || opaqueRect)
        painter.fillRect(QRectF(dx, baseline - fm.ascent(), width, fm.height()), qc(state.bkColor));
    painter.setFont(f);
    painter.setPen(qc(state.textColor));
    painter.drawText(QPointF(dx, baseline), s);
    if (state.textAlign & 1) state.current.setX(state.current.x() + width);
}

void Player::blit(ByteReader& p, std::uint16_t fn, qsizetype paramBytes) {
    const std::uint32_t rop = p.u32();
    int srcW = 0, srcH = 0, srcX = 0, srcY = 0, dstW = 0, dstH = 0, dstX = 0, dstY = 0;
    bool hasBitmap = true;
    if (fn == kDibBitBlt) {
        hasBitmap = paramBytes > 18;
        srcY = p.i16();
        srcX = p.i16();
        if (!hasBitmap) p.i16();
        dstH = srcH = p.i16();
        dstW = srcW = p.i16();
        dstY = p.i16();
        dstX = p.i16();
    } else {
        if (fn == kStretchDib) p.u16();  // colour usage
        hasBitmap = fn == kStretchDib || paramBytes > 22;
        srcH = p.i16();
        srcW = p.i16();
        srcY = p.i16();
        srcX = p.i16();
        if (!hasBitmap) p.i16();
        dstH = p.i16();
        dstW = p.i16();
        dstY = p.i16();
        dstX = p.i16();
    }
    if (!p.ok()) return;
    const QPoint a = pt(dstX, dstY), z = pt(dstX + dstW, dstY + dstH);
    if (!hasBitmap) {
        const Brush old = dc_.selectBrush(state.brush);
        platform::picturebox::StretchBlt(dc_, a.x(), a.y(), z.x() - a.x(), z.y() - a.y(), nullptr,
                                         0, 0, 1, 1, rop);
        dc_.selectBrush(old);
        return;
    }
    const QByteArray dib = p.bytes(p.remaining());
    const LoadResult bitmap = bitmapOf(dib);
    if (!bitmap.ok()) return;
    const Dc src = Dc::memory(bitmap.image);
    // A bottom-up DIB (positive height) counts its source rows from the bottom.
    ByteReader header(dib);
    const std::uint32_t headerSize = header.u32();
    const int storedHeight =
        headerSize == 12 ? (header.skip(2), header.i16()) : (header.skip(4), header.i32());
    if (storedHeight > 0) srcY = bitmap.image.height() - srcY - srcH;
    const Brush old = dc_.selectBrush(state.brush);
    platform::picturebox::StretchBlt(dc_, a.x(), a.y(), z.x() - a.x(), z.y() - a.y(), &src, srcX,
                                     srcY, srcW, srcH, rop);
    dc_.selectBrush(old);
}

void Player::play(std::uint16_t fn, ByteReader& p, qsizetype paramBytes) {
    switch (fn) {
        case kSetWindowOrg: {
            const int ly = p.i16(), lx = p.i16();
            if (p.ok()) state.winOrg = QPointF(lx, ly);
            break;
        }
        case kSetWindowExt: {
            const int ly = p.i16(), lx = p.i16();
            if (p.ok()) state.winExt = QPointF(lx, ly);
            break;
        }
        case kSaveDc:
            if (saved.size() < 1000) saved.push_back(state);
            break;
        case kRestoreDc: {
            const int n = p.i16();
            const std::size_t count = n < 0 ? static_cast<std::size_t>(-n) : 1;
            if (count <= saved.size()) {
                state = saved[saved.size() - count];
                saved.resize(saved.size() - count);
            }
            break;
        }
        case kSetBkColor:
            state.bkColor = p.u32() & 0xFFFFFF;
            break;
        case kSetTextColor:
            state.textColor = p.u32() & 0xFFFFFF;
            break;
        case kSetBkMode:
            state.bkMode = p.u16();
            break;
        case kSetTextAlign:
            state.textAlign = p.u16();
            break;
        case kSetPolyFillMode:
            state.polyFill = p.u16();
            break;
        case kSetRop2: {
            const int mode = p.u16();
            if (mode >= 1 && mode <= 16) state.rop2 = mode;
            break;
        }
        case kCreatePenIndirect: {
            Pen pen;
            const int style = p.u16();
            pen.width = p.i16();
            p.i16();
            pen.color = p.u32() & 0xFFFFFF;
            pen.null = (style & 0xF) == 5;
            addObject(pen);
            break;
        }
        case kCreateBrushIndirect: {
            const int style = p.u16();
            const Color c = p.u32() & 0xFFFFFF;
            addObject(style == 1 ? Brush::null() : Brush::solid(c));
            break;
        }
        case kDibCreatePatternBrush: {
            p.u16();
            p.u16();
            const LoadResult bitmap = bitmapOf(p.bytes(p.remaining()));
            Brush b = Brush::solid(0);
            if (bitmap.ok() && !bitmap.image.isNull()) {
                b.style = Brush::Style::Pattern;
                const QImage& img = bitmap.image;
                for (int yy = 0; yy < 8; ++yy)
                    for (int xx = 0; xx < 8; ++xx)
                        b.pattern[yy * 8 + xx] =
                            0xFF000000u | img.pixel(xx % img.width(), yy % img.height());
            }
            addObject(b);
            break;
        }
        case kCreateFontIndirect: {
            Font f;
            f.height = p.i16();
            p.i16();  // width
            f.escapement = p.i16();
            p.i16();  // orientation
            f.weight = p.i16();
            f.italic = p.u8();
            f.underline = p.u8();
            f.strikeOut = p.u8();
            p.skip(5);
            const QString face = decodeAnsi(p.bytes(std::min<qsizetype>(32, p.remaining())));
            if (!face.isEmpty()) f.face = face;
            addObject(f);
            break;
        }
        case kCreatePalette:
        case kCreatePatternBrush:
        case kCreateRegion:
            addObject(OtherObject{});
            break;
        case kSelectObject: {
            const std::size_t i = p.u16();
            if (!p.ok() || i >= objects.size()) break;
            if (const auto* pen = std::get_if<Pen>(&objects[i])) state.pen = *pen;
            if (const auto* brush = std::get_if<Brush>(&objects[i])) state.brush = *brush;
            if (const auto* font = std::get_if<Font>(&objects[i])) state.font = *font;
            break;
        }
        case kDeleteObject:
            deleteObject(p.u16());
            break;
        case kMoveTo: {
            const int ly = p.i16(), lx = p.i16();
            if (p.ok()) state.current = QPointF(x(lx), y(ly));
            break;
        }
        case kLineTo: {
            const int ly = p.i16(), lx = p.i16();
            if (!p.ok()) break;
            const QPointF to(x(lx), y(ly));
            polyline({state.current, to}, false);
            state.current = to;
            break;
        }
        case kPolyline:
        case kPolygon: {
            const int n = p.i16();
            const auto pts = points(p, std::max(n, 0));
            if (!p.ok()) break;
            if (fn == kPolyline)
                polyline(pts, false);
            else
                polygons({pts});
            break;
        }
        case kPolyPolygon: {
            const int n = p.u16();
            std::vector<int> counts;
            for (int i = 0; i < n && p.ok(); ++i) counts.push_back(p.u16());
            std::vector<std::vector<QPointF>> polys;
            for (int c : counts) polys.push_back(points(p, c));
            if (p.ok()) polygons(polys);
            break;
        }
        case kRectangle:
            box(p, false);
            break;
        case kRoundRect:
            p.skip(4);
            box(p, false);
            break;
        case kEllipse:
            box(p, true);
            break;
        case kSetPixel: {
            const Color c = p.u32() & 0xFFFFFF;
            const int ly = p.i16(), lx = p.i16();
            if (p.ok()) platform::picturebox::SetPixel(dc_, rnd(x(lx)), rnd(y(ly)), c);
            break;
        }
        case kTextOut: {
            const int n = p.i16();
            const QByteArray s = p.bytes(std::max(n, 0));
            if (n & 1) p.skip(1);
            const int ly = p.i16(), lx = p.i16();
            if (p.ok()) text(lx, ly, s, false);
            break;
        }
        case kExtTextOut: {
            const int ly = p.i16(), lx = p.i16();
            const int n = p.i16();
            const int options = p.u16();
            if (options & 6) p.skip(8);
            const QByteArray s = p.bytes(std::max(n, 0));
            if (p.ok()) text(lx, ly, s, options & 2);
            break;
        }
        case kPatBlt: {
            const std::uint32_t rop = p.u32();
            const int h = p.i16(), w = p.i16(), ly = p.i16(), lx = p.i16();
            if (!p.ok()) break;
            const QPoint a = pt(lx, ly), z = pt(lx + w, ly + h);
            const Brush old = dc_.selectBrush(state.brush);
            platform::picturebox::StretchBlt(dc_, a.x(), a.y(), z.x() - a.x(), z.y() - a.y(),
                                             nullptr, 0, 0, 1, 1, rop);
            dc_.selectBrush(old);
            break;
        }
        case kDibBitBlt:
        case kDibStretchBlt:
        case kStretchDib:
            blit(p, fn, paramBytes);
            break;
        default:
            break;
    }
}

}  // namespace

QImage playWmf(const QByteArray& data, QString* error) {
    ByteReader r(data);
    struct Box {
        int left, top, right, bottom;
    };
    std::optional<Box> box;
    double unitsPerInch = 0;
    if (r.u32() == kPlaceableKey) {
        r.u16();
        const int l = r.i16(), t = r.i16(), rt = r.i16(), b = r.i16();
        unitsPerInch = r.u16();
        r.skip(6);
        if (!r.ok() || unitsPerInch == 0 || rt == l || b == t) return invalidPicture(error);
        box = Box{l, t, rt, b};
    } else {
        r.seek(0);
    }
    const qsizetype headerAt = r.pos();
    const int type = r.u16();
    const int headerWords = r.u16();
    r.skip(6);
    const int objectCount = r.u16();
    r.skip(6);
    if (!r.ok() || (type != 1 && type != 2) || headerWords != 9) return invalidPicture(error);
    const qsizetype recordsAt = headerAt + 18;

    // Check every record's length, find the end record and, without a placeable header,
    // the first window extent.
    std::optional<QPoint> firstExt;
    bool ended = false;
    for (qsizetype pos = recordsAt; !ended;) {
        ByteReader rec(data, pos);
        const std::uint32_t words = rec.u32();
        const std::uint16_t fn = rec.u16();
        if (!rec.ok() || words < 3 || words > static_cast<std::uint32_t>((data.size() - pos) / 2))
            return invalidPicture(error);
        if (fn == kEof) ended = true;
        if (fn == kSetWindowExt && !firstExt && words >= 5) {
            const int ey = rec.i16(), ex = rec.i16();
            firstExt = QPoint(ex, ey);
        }
        pos += static_cast<qsizetype>(words) * 2;
    }

    int width = 0, height = 0;
    if (box) {
        width =
            static_cast<int>(std::lround(std::abs(box->right - box->left) * 96.0 / unitsPerInch));
        height =
            static_cast<int>(std::lround(std::abs(box->bottom - box->top) * 96.0 / unitsPerInch));
    } else if (firstExt) {
        double w = std::abs(firstExt->x()), h = std::abs(firstExt->y());
        const double scale = std::min(1.0, kMaxGuessedSide / std::max({w, h, 1.0}));
        width = static_cast<int>(std::lround(w * scale));
        height = static_cast<int>(std::lround(h * scale));
    }
    if (width <= 0 || height <= 0 || !acceptableSize(width, height)) return invalidPicture(error);

    QImage image(width, height, QImage::Format_RGB32);
    if (image.isNull()) return invalidPicture(error);  // no memory for it
    image.fill(0xFFFFFFFFu);
    image.setDotsPerMeterX(3780);
    image.setDotsPerMeterY(3780);
    Player player(&image);
    player.objects.resize(objectCount);
    if (box) {
        player.state.winOrg = QPointF(box->left, box->top);
        player.state.winExt = QPointF(box->right - box->left, box->bottom - box->top);
    }
    for (qsizetype pos = recordsAt;;) {
        ByteReader rec(data, pos);
        const std::uint32_t words = rec.u32();
        const std::uint16_t fn = rec.u16();
        if (fn == kEof) break;
        const qsizetype paramBytes = static_cast<qsizetype>(words) * 2 - 6;
        const QByteArray params = data.mid(pos + 6, paramBytes);
        ByteReader p(params);
        player.play(fn, p, paramBytes);
        if (player.work() > kMaxDrawingWork) return invalidPicture(error);
        pos += static_cast<qsizetype>(words) * 2;
    }
    if (error) error->clear();
    return image;
}

}  // namespace platform::imageio
