/*
 * Turns a metafile held in memory into calls on a sink, in two passes over the same bytes.
 * `parseHeader` first follows the record lengths up to the end record without decoding any
 * drawing; `walk` does its arithmetic on those lengths without testing them again, so it needs the
 * same data and the header that a successful parse filled. For each record `walk` makes a `Reader`
 * that ends where the record ends and gives it to `RecordWalk::play`, which changes the object
 * table or calls the sink. Drawing records are read in full before `ok()` is asked, so a record
 * that is too short draws nothing instead of drawing with zeros.
 */
#include "platform/gdi/wmf_records.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <variant>


namespace platform::gdi::wmf {

namespace {

// The function code follows the 32-bit length in a record. The enum is unscoped so that its values
// compare directly with the 16-bit code read; a code not listed here ends in the default case of
// `play` and is ignored.
enum Record : std::uint16_t {
    kEof = 0x0000,
    kSaveDc = 0x001E,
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

// Little-endian values; reading past the end gives zeros and clears ok().
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size, std::size_t pos = 0)
        : data_(data), size_(size), pos_(pos) {}
    bool ok() const { return ok_; }
    std::size_t pos() const { return pos_; }
    std::size_t remaining() const { return pos_ < size_ ? size_ - pos_ : 0; }
    // Moves without a check and leaves `ok()` as it is: a failure before a seek still counts after
    // it.
    void seek(std::size_t p) { pos_ = p; }
    void skip(std::size_t n) {
        if (remaining() < n) ok_ = false;
        pos_ = std::min(size_, pos_ + n);
    }
    std::uint8_t u8() {
        if (remaining() < 1) return fail();
        return data_[pos_++];
    }
    std::uint16_t u16() {
        if (remaining() < 2) return fail();
        const std::uint16_t v = std::uint16_t(data_[pos_] | (data_[pos_ + 1] << 8));
        pos_ += 2;
        return v;
    }
    // The cast brings back the sign: 0xFFFF is read as -1, not 65535.
    int i16() { return static_cast<std::int16_t>(u16()); }
    std::uint32_t u32() {
        const std::uint32_t lo = u16();
        return lo | (std::uint32_t(u16()) << 16);
    }
    // Unlike the number readers, this one gives what is left when fewer than `n` bytes remain, so
    // a caller that needs the whole text must ask `ok()`.
    std::string bytes(std::size_t n) {
        if (remaining() < n) {
            ok_ = false;
            n = remaining();
        }
        std::string s(reinterpret_cast<const char*>(data_ + pos_), n);
        pos_ += n;
        return s;
    }
    const std::uint8_t* here() const { return data_ + std::min(pos_, size_); }

private:
    // Moving to the end makes later reads fail too, so a value cut in half cannot shift the ones
    // after it. That is what lets callers read several fields and test `ok()` once.
    std::uint8_t fail() {
        ok_ = false;
        pos_ = size_;
        return 0;
    }
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_;
    bool ok_ = true;
};

// Stands for a created object that the walk does not model. It must still fill a slot, or the
// objects created after it would get numbers one too low and later selections would pick the wrong
// ones.
struct Other {};
using Object = std::variant<std::monostate, WmfPen, WmfBrush, WmfFont, Other>;

std::string cutAtZero(std::string s) {
    const std::size_t z = s.find('\0');
    if (z != std::string::npos) s.resize(z);
    return s;
}

}  // namespace

bool parseHeader(const std::uint8_t* data, std::size_t size, Header& h) {
    h = Header{};
    if (!data) return false;
    Reader r(data, size);
    if (r.u32() == kPlaceableKey) {
        r.u16();
        h.left = r.i16();
        h.top = r.i16();
        h.right = r.i16();
        h.bottom = r.i16();
        h.unitsPerInch = r.u16();
        r.skip(6);
        if (!r.ok() || h.unitsPerInch == 0 || h.right == h.left || h.bottom == h.top) return false;
        h.placeable = true;
    } else {
        // The four bytes tested for the key already belong to the standard header, so they are
        // read again.
        r.seek(0);
    }
    // The standard header is 9 words, 18 bytes, long. It begins at 0, or at 22 after a placeable
    // header, so the records begin at 18 or 40.
    const std::size_t headerAt = r.pos();
    const int type = r.u16();
    const int words = r.u16();
    r.skip(6);
    h.objectCount = r.u16();
    r.skip(6);
    if (!r.ok() || (type != 1 && type != 2) || words != 9) return false;
    h.recordsAt = headerAt + 18;
    for (std::size_t pos = h.recordsAt;;) {
        Reader rec(data, size, pos);
        const std::uint32_t n = rec.u32();
        const std::uint16_t fn = rec.u16();
        // The length counts 16-bit words and includes the 3 words of length and function. A length
        // of 0 would keep this loop on the same record for ever, and one below 3 would make the
        // parameter size in `walk` wrap around. The subtraction cannot wrap, because `ok()` has
        // shown that six bytes exist at `pos`.
        if (!rec.ok() || n < 3 || n > (size - pos) / 2) return false;
        if (fn == kEof) break;
        // Three words of record head and two of parameters make 5. The test is needed because
        // `rec` runs to the end of the file, so a shorter record would take its extent from the
        // next one.
        if (fn == kSetWindowExt && !h.firstWindowExt && n >= 5) {
            const int ey = rec.i16(), ex = rec.i16();
            h.firstWindowExt = Point{ex, ey};
        }
        pos += std::size_t(n) * 2;
    }
    return true;
}

namespace {

// A point as records store it, y first; nothing when the record is too short.
std::optional<Point> readYX(Reader& p) {
    const int y = p.i16(), x = p.i16();
    if (!p.ok()) return std::nullopt;
    return Point{x, y};
}

// These points are stored x first, unlike those of `readYX`. Reading stops at the first failure,
// so a large count in a short record does not grow the list; the last point may then hold zeros,
// and callers must ask `ok()`.
std::vector<Point> readPoints(Reader& p, int count) {
    std::vector<Point> out;
    for (int i = 0; i < count && p.ok(); ++i) {
        const int x = p.i16(), y = p.i16();
        out.push_back({x, y});
    }
    return out;
}

// The width is stored as a point, of which only x is used; the y is read to reach the colour. A
// record that is too short still gives a pen, with zeros, and so still takes its slot.
WmfPen readPen(Reader& p) {
    WmfPen pen;
    pen.style = p.u16();
    pen.width = p.i16();
    p.i16();
    pen.color = p.u32() & 0xFFFFFF;
    return pen;
}

WmfBrush readBrush(Reader& p) {
    WmfBrush b;
    b.style = p.u16();
    b.color = p.u32() & 0xFFFFFF;
    return b;
}

WmfFont readFont(Reader& p) {
    WmfFont f;
    f.height = p.i16();
    f.width = p.i16();
    f.escapement = p.i16();
    p.i16();
    f.weight = p.i16();
    f.italic = p.u8();
    f.underline = p.u8();
    f.strikeOut = p.u8();
    p.skip(5);
    // The name may be stored in fewer than 32 bytes, so only what the record holds is asked for.
    // What follows the first zero is not part of the name.
    f.face = cutAtZero(p.bytes(std::min<std::size_t>(32, p.remaining())));
    return f;
}

// The walk through the records: the object table they fill, and the sink they go to.
class RecordWalk {
public:
    RecordWalk(const Header& header, Sink& sink)
        : objects_(static_cast<std::size_t>(header.objectCount)), sink_(sink) {}

    // One record: its function and its parameters (`paramBytes` of them).
    void play(std::uint16_t fn, Reader& p, std::size_t paramBytes);

private:
    void add(Object o);
    void createPatternBrush(Reader& p);
    void selectObject(Reader& p);
    void deleteObject(Reader& p);
    void polyline(std::uint16_t fn, Reader& p);
    void polyPolygon(Reader& p);
    void shape(std::uint16_t fn, Reader& p);
    void textOut(Reader& p);
    void extTextOut(Reader& p);
    void patBlt(Reader& p);
    void dibBlt(std::uint16_t fn, Reader& p, std::size_t paramBytes);

    // The index is the number that select and delete records use; `std::monostate` marks a free
    // slot. The table starts with as many free slots as the header announces.
    std::vector<Object> objects_;
    Sink& sink_;
};

void RecordWalk::play(std::uint16_t fn, Reader& p, std::size_t paramBytes) {
    switch (fn) {
        case kSetWindowOrg:
            if (const auto at = readYX(p)) sink_.setWindowOrg(at->x, at->y);
            break;
        case kSetWindowExt:
            if (const auto at = readYX(p)) sink_.setWindowExt(at->x, at->y);
            break;
        case kSaveDc: sink_.saveDc(); break;
        case kRestoreDc: sink_.restoreDc(p.i16()); break;
        case kSetBkColor: sink_.setBkColor(p.u32() & 0xFFFFFF); break;
        case kSetTextColor: sink_.setTextColor(p.u32() & 0xFFFFFF); break;
        case kSetBkMode: sink_.setBkMode(p.u16()); break;
        case kSetTextAlign: sink_.setTextAlign(p.u16()); break;
        case kSetPolyFillMode: sink_.setPolyFillMode(p.u16()); break;
        case kSetRop2: sink_.setRop2(p.u16()); break;
        case kCreatePenIndirect: add(readPen(p)); break;
        case kCreateBrushIndirect: add(readBrush(p)); break;
        case kDibCreatePatternBrush: createPatternBrush(p); break;
        case kCreateFontIndirect: add(readFont(p)); break;
        case kCreatePalette:
        case kCreatePatternBrush:
        case kCreateRegion: add(Other{}); break;
        case kSelectObject: selectObject(p); break;
        case kDeleteObject: deleteObject(p); break;
        case kMoveTo:
            if (const auto at = readYX(p)) sink_.moveTo(at->x, at->y);
            break;
        case kLineTo:
            if (const auto at = readYX(p)) sink_.lineTo(at->x, at->y);
            break;
        case kPolyline:
        case kPolygon: polyline(fn, p); break;
        case kPolyPolygon: polyPolygon(p); break;
        case kRectangle:
        case kRoundRect:
        case kEllipse: shape(fn, p); break;
        case kSetPixel: {
            const Color c = p.u32() & 0xFFFFFF;
            if (const auto at = readYX(p)) sink_.setPixel(at->x, at->y, c);
            break;
        }
        case kTextOut: textOut(p); break;
        case kExtTextOut: extTextOut(p); break;
        case kPatBlt: patBlt(p); break;
        case kDibBitBlt:
        case kDibStretchBlt:
        case kStretchDib: dibBlt(fn, p, paramBytes); break;
        default: break;
    }
}

// A new object takes the first free slot of the table; the table grows when none is free.
void RecordWalk::add(Object o) {
    // With slots 0, 1 and 2 filled and 1 deleted, the next object becomes number 1, and the one
    // after it number 3. Records refer to objects by these numbers alone, so the search must start
    // at the front.
    for (auto& slot : objects_) {
        if (std::holds_alternative<std::monostate>(slot)) {
            slot = std::move(o);
            return;
        }
    }
    // Object numbers are 16 bits wide, which bounds the table; an object that finds it full is
    // dropped.
    if (objects_.size() < 65535) objects_.push_back(std::move(o));
}

void RecordWalk::createPatternBrush(Reader& p) {
    WmfBrush b;
    b.style = 3;
    p.u16();
    p.u16();
    b.patternDib.assign(p.here(), p.here() + p.remaining());
    // The sink must see the brush before it moves into the table: what it stores in `pattern` then
    // travels along and comes back with each selection.
    sink_.createdPatternBrush(b);
    add(std::move(b));
}

void RecordWalk::selectObject(Reader& p) {
    const std::size_t i = p.u16();
    if (!p.ok() || i >= objects_.size()) return;
    // The sink gets a reference into the table, which holds only until the object is deleted or
    // the table grows. A free slot or an `Other` matches none of the three and calls nothing.
    if (const auto* pen = std::get_if<WmfPen>(&objects_[i])) sink_.selectPen(*pen);
    if (const auto* brush = std::get_if<WmfBrush>(&objects_[i])) sink_.selectBrush(*brush);
    if (const auto* font = std::get_if<WmfFont>(&objects_[i])) sink_.selectFont(*font);
}

void RecordWalk::deleteObject(Reader& p) {
    const std::size_t i = p.u16();
    // The slot is emptied, not erased, so the objects behind it keep their numbers.
    if (i < objects_.size()) objects_[i] = std::monostate{};
}

void RecordWalk::polyline(std::uint16_t fn, Reader& p) {
    const int n = p.i16();
    auto pts = readPoints(p, std::max(n, 0));
    if (!p.ok()) return;
    if (fn == kPolyline)
        sink_.polyline(pts);
    else
        sink_.polygons({std::move(pts)});
}

void RecordWalk::polyPolygon(Reader& p) {
    const int n = p.u16();
    std::vector<int> counts;
    // All the counts come before the first point. With counts 3 and 4, the first polygon takes the
    // next 12 bytes and the second the 16 after them.
    for (int i = 0; i < n && p.ok(); ++i) counts.push_back(p.u16());
    std::vector<std::vector<Point>> polys;
    for (int c : counts) polys.push_back(readPoints(p, c));
    if (p.ok()) sink_.polygons(polys);
}

// Rectangles, rounded ones (drawn square) and ellipses.
void RecordWalk::shape(std::uint16_t fn, Reader& p) {
    // A rounded rectangle has four bytes for its corners in front; after them the three shapes
    // share one layout, bottom and right first.
    if (fn == kRoundRect) p.skip(4);
    const int b = p.i16(), r = p.i16(), t = p.i16(), l = p.i16();
    if (!p.ok()) return;
    if (fn == kEllipse)
        sink_.ellipse(l, t, r, b);
    else
        sink_.rectangle(l, t, r, b);
}

void RecordWalk::textOut(Reader& p) {
    const int n = p.i16();
    const std::string s = p.bytes(std::size_t(std::max(n, 0)));
    // Text is padded to a whole word: 5 characters take 6 bytes, and without the skip the position
    // would be read one byte off.
    if (n & 1) p.skip(1);
    const int y = p.i16(), x = p.i16();
    if (p.ok()) sink_.textOut(x, y, s, false);
}

void RecordWalk::extTextOut(Reader& p) {
    const int y = p.i16(), x = p.i16();
    const int n = p.i16();
    const int options = p.u16();
    // Either bit means that eight more bytes stand before the text, which then begins at byte 16
    // of the parameters instead of 8.
    if (options & 6) p.skip(8);
    const std::string s = p.bytes(std::size_t(std::max(n, 0)));
    if (p.ok()) sink_.textOut(x, y, s, options & 2);
}

void RecordWalk::patBlt(Reader& p) {
    const std::uint32_t rop = p.u32();
    const int h = p.i16(), w = p.i16(), y = p.i16(), x = p.i16();
    if (p.ok()) sink_.patBlt(x, y, w, h, rop);
}

// The bitmap transfers; a record without a bitmap uses only the brush.
void RecordWalk::dibBlt(std::uint16_t fn, Reader& p, std::size_t paramBytes) {
    const std::uint32_t rop = p.u32();
    int srcW = 0, srcH = 0, srcX = 0, srcY = 0, dstW = 0, dstH = 0, dstX = 0, dstY = 0;
    bool hasBitmap = true;
    if (fn == kDibBitBlt) {
        // Without a bitmap the parameters are exactly 18 bytes: 4 for the operation, 4 for the
        // source, 2 unused and 8 for the destination. With one, the unused word is absent and the
        // bitmap begins at byte 16.
        hasBitmap = paramBytes > 18;
        srcY = p.i16();
        srcX = p.i16();
        if (!hasBitmap) p.i16();
        // This transfer does not scale, so one stored size serves both source and destination.
        dstH = srcH = p.i16();
        dstW = srcW = p.i16();
        dstY = p.i16();
        dstX = p.i16();
    } else {
        if (fn == kStretchDib) p.u16();  // colour usage
        // The same rule with four more bytes for the source size: 22 without a bitmap.
        // `kStretchDib` has its usage word instead of the unused one and is taken to carry a
        // bitmap whatever its length.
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
    // The bitmap is not copied: the pointer leads into the caller's metafile data, and the size is
    // what remains of this record.
    sink_.dibBlt(rop, dstX, dstY, dstW, dstH, srcX, srcY, srcW, srcH,
                 hasBitmap ? p.here() : nullptr, hasBitmap ? p.remaining() : 0);
}

}  // namespace

void walk(const std::uint8_t* data, std::size_t size, const Header& header, Sink& sink) {
    RecordWalk records(header, sink);
    // The sink is asked before each record, so one that stops during a call gets no further calls.
    for (std::size_t pos = header.recordsAt; !sink.stopped();) {
        Reader rec(data, size, pos);
        const std::uint32_t words = rec.u32();
        const std::uint16_t fn = rec.u16();
        if (fn == kEof || !rec.ok()) break;
        // Length and function take 6 bytes: a record of 5 words has 4 bytes of parameters. The
        // reader made from this size keeps a short record from reading into the next.
        const std::size_t paramBytes = std::size_t(words) * 2 - 6;
        Reader p(data + pos + 6, paramBytes);
        pos += std::size_t(words) * 2;
        records.play(fn, p, paramBytes);
    }
}

}  // namespace platform::gdi::wmf
