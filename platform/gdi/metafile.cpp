/*
 * Plays a metafile into a rectangle of a device context. The header is parsed before the context
 * is touched; then the context is saved, put into a known starting state by the sink's
 * constructor, given the header's window and clipped. The walk over the records calls the sink,
 * which turns each call into operations on the same context. Pens, brushes and pictures are
 * reduced on the way to what the context is asked to draw.
 */
#include "platform/gdi/metafile.h"

#include <algorithm>

#include "platform/gdi/dib.h"
#include "platform/gdi/wmf_records.h"

namespace platform::gdi::wmf {

namespace {

// Plays the records through a device context whose window is the metafile's window and
// whose viewport is the target rectangle.
class DcSink : public Sink {
public:
    // Sets a starting state that does not depend on what the caller had selected. The viewport is
    // at least 1 by 1, so an empty or inverted target gives no zero or negative extent. The 1 by 1
    // window is a placeholder until the header or a record sets another.
    DcSink(Dc& dc, const Rect& target) : dc_(dc) {
        dc_.setMapMode(8);
        dc_.setViewportOrg(target.left, target.top);
        dc_.setViewportExt(std::max(1, target.right - target.left),
                           std::max(1, target.bottom - target.top));
        dc_.setWindowOrg(0, 0);
        dc_.setWindowExt(1, 1);
        dc_.selectPen({psSolid, 0, 0});
        dc_.selectBrush({bsSolid, 0xFFFFFF});
        dc_.setBkColor(0xFFFFFF);
        dc_.setTextColor(0);
        dc_.setBkMode(2);
        dc_.setTextAlign(0);
        FontSpec f;
        f.face = "Arial";
        dc_.selectFont(f);
    }
    void setWindowOrg(int x, int y) override { dc_.setWindowOrg(x, y); }
    void setWindowExt(int cx, int cy) override { dc_.setWindowExt(cx, cy); }
    void saveDc() override {
        if (++depth_ < 1000) dc_.saveDc();
    }
    void restoreDc(int n) override {
        if (depth_ > 0 && dc_.restoreDc(n < 0 ? n : -1)) depth_ -= n < 0 ? -n : 1;
    }
    void setBkColor(Color c) override { dc_.setBkColor(c); }
    void setTextColor(Color c) override { dc_.setTextColor(c); }
    void setBkMode(int m) override { dc_.setBkMode(m); }
    void setTextAlign(int a) override { dc_.setTextAlign(unsigned(a)); }
    void selectPen(const WmfPen& p) override {
        // Only the low four bits of the style choose the line: 5 is the null pen, 0 to 3 pass
        // through, and others fall back to 0, so a style of 4 is drawn as 0.
        dc_.selectPen({(p.style & 0xF) == 5 ? psNull : (p.style & 0xF) <= 3 ? p.style & 0xF : 0,
                       p.width, p.color});
    }
    void selectBrush(const WmfBrush& b) override {
        // Style 1 paints nothing and style 3 becomes an even mid-grey; other styles are reduced to
        // a solid brush of their own colour.
        dc_.selectBrush({b.style == 1 ? bsNull : bsSolid, b.style == 3 ? 0x808080u : b.color});
    }
    void selectFont(const WmfFont& f) override {
        FontSpec s;
        s.height = f.height;
        s.width = f.width;
        s.escapement = f.escapement;
        // A weight of 0 means none was given, so the normal 400 is taken.
        s.weight = f.weight ? f.weight : 400;
        s.italic = f.italic;
        s.underline = f.underline;
        s.strikeOut = f.strikeOut;
        s.face = f.face.empty() ? "Arial" : f.face;
        dc_.selectFont(s);
    }
    void moveTo(int x, int y) override { dc_.moveTo(x, y); }
    void lineTo(int x, int y) override { dc_.lineTo(x, y); }
    void polyline(const std::vector<Point>& pts) override {
        if (pts.empty()) return;
        dc_.moveTo(pts[0].x, pts[0].y);
        for (std::size_t i = 1; i < pts.size(); ++i) dc_.lineTo(pts[i].x, pts[i].y);
    }
    void polygons(const std::vector<std::vector<Point>>& polys) override {
        for (const auto& poly : polys) {
            if (poly.empty()) continue;
            std::vector<Point> closed = poly;
            // The first point is repeated at the end so that polyline also draws the closing edge:
            // three corners become four points and three lines.
            closed.push_back(poly[0]);
            polyline(closed);
        }
    }
    void rectangle(int l, int t, int r, int b) override { dc_.rectangle(l, t, r, b); }
    void ellipse(int l, int t, int r, int b) override { dc_.rectangle(l, t, r, b); }
    void setPixel(int x, int y, Color c) override { dc_.fillRect({x, y, x + 1, y + 1}, c); }
    void textOut(int x, int y, const std::string& s, bool) override {
        // Going through c_str() ends the text at its first NUL, so padding bytes behind it are not
        // drawn: "AB", a NUL and "C" give "AB".
        dc_.textOut(x, y, std::string_view(s.c_str()));
    }
    void patBlt(int x, int y, int w, int h, std::uint32_t rop) override {
        // Two raster operations have a fixed colour, 0x42 black and 0xFF0062 white; other codes
        // fill with the colour of the selected brush.
        const Color c = rop == 0x42 ? 0 : rop == 0xFF0062 ? 0xFFFFFF : brushColor();
        dc_.fillRect({x, y, x + w, y + h}, c);
    }
    void dibBlt(std::uint32_t rop, int dx, int dy, int dw, int dh, int sx, int sy, int sw, int sh,
                const std::uint8_t* dib, std::size_t n) override {
        // A blit without a bitmap is a pattern fill of the destination.
        if (!dib) {
            patBlt(dx, dy, dw, dh, rop);
            return;
        }
        Image img;
        // A bitmap that cannot be decoded is passed over and the playing goes on. Success also
        // means that the block has at least 40 bytes, which the direct reads of dib[8] to dib[11]
        // below rely on.
        if (!dibToImage(dib, n, img)) return;
        // A bottom-up bitmap counts its source rows from the bottom.
        const std::int32_t stored = std::int32_t(dib[8] | (dib[9] << 8) | (dib[10] << 16) |
                                                 (std::uint32_t(dib[11]) << 24));
        // The decoded image has its top row first, so the source band is converted: of 100 rows,
        // sy = 10 with sh = 20 starts at 100 - 10 - 20 = 70.
        if (stored > 0) sy = img.height - sy - sh;
        dc_.stretchImage({dx, dy, dx + dw, dy + dh}, img, sx, sy, sw, sh);
    }

private:
    Color brushColor() {
        // selectBrush returns the brush it replaces, so selecting an empty one and putting the old
        // one back reads the current colour.
        const Brush b = dc_.selectBrush({});
        dc_.selectBrush(b);
        return b.color;
    }
    Dc& dc_;
    int depth_ = 0;
};

}  // namespace

bool playMetafile(Dc& dc, const std::uint8_t* data, std::size_t size, const Rect& deviceRect) {
    Header h;
    if (!parseHeader(data, size, h)) return false;
    const int saved = dc.saveDc();
    {
        // The sink must be built before the window is set below, because its constructor resets
        // the window to 0, 0, 1, 1.
        DcSink sink(dc, deviceRect);
        if (h.placeable) {
            dc.setWindowOrg(h.left, h.top);
            dc.setWindowExt(h.right - h.left, h.bottom - h.top);
        } else if (h.firstWindowExt) {
            dc.setWindowExt(h.firstWindowExt->x, h.firstWindowExt->y);
        }
        Rect clip = deviceRect;
        Rect old;
        if (dc.clipRect(old)) {
            clip.left = std::max(clip.left, old.left);
            clip.top = std::max(clip.top, old.top);
            // The maximum keeps the right edge from falling left of the left one: a target of
            // 0..100 under an old clip of 200..300 gives the empty span 200..200. The bottom edge
            // is held in the same way.
            clip.right = std::max(clip.left, std::min(clip.right, old.right));
            clip.bottom = std::max(clip.top, std::min(clip.bottom, old.bottom));
        }
        dc.selectClipRect(&clip);
        walk(data, size, h, sink);
    }
    // Names the level that saveDc returned instead of the latest one, since the records may leave
    // saves of their own open.
    dc.restoreDc(saved);
    return true;
}

}  // namespace platform::gdi::wmf
