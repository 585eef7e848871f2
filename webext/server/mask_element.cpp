/*
 * Gives mask elements their common behaviour: reading and writing their file record, resolving
 * colours and formats, and drawing background, frame and text. An element reaches its mask, data
 * source and formats through its page, so each lookup has a fallback for an element that has no
 * page yet. The maskio helpers fix the byte layout of the record, and the loading constructor and
 * StreamWrite must go through its fields in the same order. Draw shifts the element's rectangle by
 * the page offset, paints the background, then the frame over it, and reports the bottom right
 * corner; Print uses the same path. The text helpers select the element's format around the output
 * and clear it afterwards.
 */
#include "webext/server/mask_element.h"

#include <algorithm>
#include <cstring>

#include "webext/foundation/formatted_text.h"
#include "webext/foundation/resource_strings.h"
#include "webext/foundation/sgml_context.h"
#include "webext/foundation/wk_font.h"
#include "webext/foundation/wk_stream.h"
#include "webext/server/data_source.h"
#include "webext/server/mask.h"

namespace kep {

namespace {

// Indexed by kind + 12, so kind -12 gives the first entry, kind 0 gives "Zeichen" and kind 10 the
// last. kKindHelp runs parallel to it, and a 0 there means the kind has no help text.
const char* const kKindNames[23] = {
    "HTML-Befehl", "Text",           "Referenz",    "Linie",        "Seitenumbruch", "SubMask",
    "Makro",       "Logo",           "Ausdruck",    "Beschriftung", "Rahmen",        "Tabelle",
    "Zeichen",     "Alphanumerisch", "Bild/Klang",  "Ja/Nein",      "Auswahlliste",  "Auswahlfeld",
    "Kopplung",    "Unbekannt",      "Auto-Nummer", "Memo",         "Relation"};

const int kKindHelp[23] = {10961, 10960, 10959, 10958, 10957, 10956, 10954, 10952,
                           10955, 10951, 10950, 10953, 0,     10970, 10979, 10974,
                           10975, 10975, 10976, 0,     10980, 10978, 10977};

// Indexed by frame style + 1, because style -1 is the invisible frame and 0 is no frame. The
// strings are single-byte text with \xfc for the umlaut; a hex digit directly after such an escape
// would become part of it.
const char* const kFrameNames[13] = {
    "Unsichtbar",         "Keiner",  "Eingelassen", "Hervorgehoben",         "Tief eingelassen",
    "Weit hervorgehoben", "D\xfcnn", "Dick",        "D\xfcnn unterstrichen", "Dick unterstrichen",
    "3-dimensional",      "Rille",   "Grat"};

constexpr TColor kGrey = 0x808080;
constexpr TColor kWhite = 0xFFFFFF;
constexpr TColor kBlack = 0;
constexpr TColor kLightGrey = 0xC0C0C0;

}  // namespace

const char* GetKindName(int kind) {
    return kind >= -12 && kind <= 10 ? kKindNames[kind + 12] : "";
}

bool LoadKindHelp(int kind, char* dst, int size) {
    if (kind < -12 || kind > 10 || kKindHelp[kind + 12] == 0) return false;
    return LoadResourceString(kKindHelp[kind + 12], dst, size - 1);
}

const char* GetFrameStyleName(int style) {
    return style >= -1 && style <= 11 ? kFrameNames[style + 1] : "";
}

namespace maskio {

// Puts the value together from single bytes, low byte first, so the file does not depend on the
// byte order of the machine. The buffer starts at zero, so bytes the stream does not fill count as
// zero.
int16_t ReadI16(THugeStream& s) {
    uint8_t b[2] = {};
    s.ReadHuge(b, 2);
    return int16_t(b[0] | (b[1] << 8));
}

int32_t ReadI32(THugeStream& s) {
    uint8_t b[4] = {};
    s.ReadHuge(b, 4);
    return int32_t(uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) |
                   (uint32_t(b[3]) << 24));
}

uint8_t ReadU8(THugeStream& s) {
    uint8_t b = 0;
    s.ReadHuge(&b, 1);
    return b;
}

// Unlike the integers, a double is copied as it lies in memory, so the file holds the machine's
// own byte order.
double ReadF64(THugeStream& s) {
    double v = 0;
    s.ReadHuge(&v, 8);
    return v;
}

// The stream hands over an allocated buffer that is freed here. A null pointer or a bad stream
// status yields an empty string.
std::string ReadStr(THugeStream& s) {
    char* p = s.ReadString();
    std::string v = p && s.GetStatus() == 0 ? p : "";
    delete[] p;
    return v;
}

// Keeps the low 16 bits: -1 is stored as FF FF and reads back as -1, but 70000 would come back as
// 4464. WriteRect stores coordinates this way, so they must lie between -32768 and 32767.
void WriteI16(THugeStream& s, int v) {
    const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
    s.WriteHuge(b, 2);
}

void WriteI32(THugeStream& s, int32_t v) {
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    s.WriteHuge(b, 4);
}

void WriteU8(THugeStream& s, int v) {
    const uint8_t b = uint8_t(v);
    s.WriteHuge(&b, 1);
}

void WriteF64(THugeStream& s, double v) {
    s.WriteHuge(&v, 8);
}

void WriteStr(THugeStream& s, const std::string& v) {
    s.WriteString(v.c_str());
}

TRect ReadRect(THugeStream& s) {
    TRect r;
    r.left = ReadI16(s);
    r.top = ReadI16(s);
    r.right = ReadI16(s);
    r.bottom = ReadI16(s);
    return r;
}

void WriteRect(THugeStream& s, const TRect& r) {
    WriteI16(s, r.left);
    WriteI16(s, r.top);
    WriteI16(s, r.right);
    WriteI16(s, r.bottom);
}

}  // namespace maskio

// Cuts the text to size - 1 bytes and always terminates it when there is room for anything: "Memo"
// with size 4 becomes "Mem". A null buffer or a size below 1 leaves everything untouched.
char* CopyText(char* dst, const std::string& text, int size) {
    if (!dst || size <= 0) return dst;
    const std::size_t n = std::min<std::size_t>(text.size(), std::size_t(size - 1));
    std::memcpy(dst, text.data(), n);
    dst[n] = 0;
    return dst;
}

using namespace maskio;

TMaskElement::TMaskElement(TMaskPage* page, int16_t style, int left, int top, int right, int bottom)
    : page(page), style(style), rect{left, top, right, bottom}, background(IndexToColor(-1)) {}

TMaskElement::TMaskElement(THugeStream& s, uint16_t version) : background(IndexToColor(-1)) {
    if (version >= 20) name = ReadStr(s);
    if (version >= 23) note = ReadStr(s);
    if (version >= 20) option = ReadI16(s);
    style = ReadI16(s);
    rect = ReadRect(s);
    frameStyle = ReadI16(s);
    // The colour field is present in every version, so it has to be read even when it is ignored;
    // otherwise formatIndex would be taken from the wrong position. Before version 21 the element
    // keeps the default from IndexToColor(-1).
    const TColor stored = TColor(ReadI32(s));
    if (version >= 21) background = stored;
    formatIndex = ReadI16(s);
}

// Writes all fields without looking at a version, which matches what the loading constructor
// expects from version 23 on. A new field needs a version test there.
void TMaskElement::StreamWrite(THugeStream& s) {
    WriteStr(s, name);
    WriteStr(s, note);
    WriteI16(s, option);
    WriteI16(s, style);
    WriteRect(s, rect);
    WriteI16(s, frameStyle);
    WriteI32(s, int32_t(background));
    WriteI16(s, formatIndex);
}

void TMaskElement::GetInnerRect(TRect& r) const {
    GetRect(r);
    // Any style but 0 takes the margin, the invisible -1 included: {0, 0, 100, 40} becomes {5, 5,
    // 95, 35}.
    if (frameStyle != 0) r = {r.left + 5, r.top + 5, r.right - 5, r.bottom - 5};
}

TMask* TMaskElement::GetMask() const {
    return page ? page->mask : nullptr;
}

TDataSource* TMaskElement::GetSource() const {
    TMask* m = GetMask();
    return m ? m->source : nullptr;
}

TableHdl TMaskElement::GetTableHandle() {
    TDataSource* s = GetSource();
    return s ? s->GetTableHandle() : 0;
}

TColor TMaskElement::GetTextColor() const {
    TMask* m = GetMask();
    if (!m || formatIndex < 0 || formatIndex >= m->formats.GetCount()) return 0;
    return m->formats.At(formatIndex)->font.color;
}

TColor TMaskElement::GetBackgroundColor() const {
    // A negative colour index means the element has no background of its own, so the page colour
    // shows.
    if (ColorToIndex(background) >= 0) return background;
    return page ? page->color : TColor(0x0000FF);
}

// Without a mask, or with an index outside its formats, the raw index itself is returned.
int TMaskElement::FormatNumber() const {
    TMask* m = GetMask();
    if (!m || formatIndex < 0 || formatIndex >= m->formats.GetCount()) return formatIndex;
    return m->formats.At(formatIndex)->number;
}

void TMaskElement::GetFrameInfo(int16_t& frame, TColor& back, int16_t& format) const {
    frame = frameStyle;
    back = background;
    format = formatIndex;
}

void TMaskElement::SetFrame(int16_t frame, TColor back, int16_t format) {
    frameStyle = frame;
    SetBackground(back);
    SetFormatIndex(format);
}

// Returns null until the mask has a font cache. The font still belongs to the cache, so the caller
// must not delete it.
TFont* TMaskElement::GetFormatFont() const {
    const TMask* m = GetMask();
    if (!m || !m->fontCache || formatIndex < 0 ||
        static_cast<size_t>(formatIndex) >= m->fontCache->size())
        return nullptr;
    return (*m->fontCache)[static_cast<size_t>(formatIndex)];
}

int16_t TMaskElement::CheckExpression(const char* text) {
    return Formulas().CheckExpression(GetTableHandle(), text);
}

void TMaskElement::Draw(TSgmlContext& c, int x, int y, TPoint& end, bool contents, bool flag,
                        bool design) {
    const TRect r{rect.left + x, rect.top + y, rect.right + x, rect.bottom + y};
    DrawBackground(c, r, contents);
    DrawFrame(c, r, flag, design);
    end = {r.right, r.bottom};
}

void TMaskElement::Print(TSgmlContext& c, TPrintParams& p) {
    Draw(c, p.x, p.y, p.end, true, p.flag, false);
    // The element is drawn in one go, so nothing is left to resume on the next output page.
    p.continuation = nullptr;
}

void TMaskElement::DrawBackground(TSgmlContext& c, const TRect& r, bool contents) {
    if (!contents || ColorToIndex(background) < 0) return;
    c.SelectBrush(TBrush(GetBackgroundColor()));
    c.SelectStockObject(8);
    c.Rectangle(r.left, r.top, r.right, r.bottom);
    c.RestorePen();
    c.RestoreBrush();
}

void TMaskElement::DrawFrame(TSgmlContext& c, const TRect& r, bool flag, bool design) {
    // In design mode even styles 0 and -1 get an outline, which PaintFrame draws dotted, so that
    // the element can be seen.
    if (frameStyle <= 0 && !design) return;
    c.SetBkMode(1);
    PaintFrame(c, r, frameStyle, flag);
    c.SetBkMode(2);
}

// Picks a colour pair: first for the left and top edges, second for the right and bottom ones.
// Grey before white looks sunken, white before grey raised. Styles up to 0 are tested first, so
// they stay dotted even when f is set; for the others f forces solid black.
void PaintFrame(TSgmlContext& c, const TRect& rect, int s, bool f) {
    TColor first = kBlack, second = kBlack;
    int penStyle = platform::gdi::psSolid;
    if (s <= 0) {
        penStyle = platform::gdi::psDot;
    } else if ((s >= 5 && s <= 8) || f) {
    } else if (s == 1 || s == 3 || s == 9 || s == 10) {
        first = kGrey;
        second = kWhite;
    } else {
        first = kWhite;
        second = kGrey;
    }
    auto outline = [&](const TRect& r, TColor a, TColor b) {
        c.SelectPen(TPen(a, 1, penStyle));
        if (s == 7 || s == 8) {
            c.MoveTo(r.left, r.bottom);
            c.LineTo(r.right, r.bottom);
        } else {
            c.MoveTo(r.left, r.bottom);
            c.LineTo(r.left, r.top);
            c.LineTo(r.right, r.top);
            // The pen changes in the top right corner, and the second half continues from the
            // position the first one left. Styles 7 and 8 draw just the bottom line.
            c.RestorePen();
            c.SelectPen(TPen(b, 1, penStyle));
            c.LineTo(r.right, r.bottom);
            c.LineTo(r.left, r.bottom);
        }
        c.RestorePen();
        c.SelectStockObject(8);
    };
    // One device pixel off the right and bottom edges.
    TPoint pts[2] = {{rect.left, rect.top}, {rect.right, rect.bottom}};
    c.LPtoDP(pts, 2);
    pts[1].x -= 1;
    pts[1].y -= 1;
    // DPtoLP overwrites pts, so the device corners are kept for the inner outline. Device corners
    // (10,10) and (110,50) give an outer frame to (109,49) and an inner one from (11,11) to
    // (108,48), one pixel apart at any scale.
    TPoint dev[2] = {pts[0], pts[1]};
    c.DPtoLP(pts, 2);
    const TRect r{pts[0].x, pts[0].y, pts[1].x, pts[1].y};
    outline(r, first, second);
    if (s == 3 || s == 4 || s == 6 || s == 8 || s == 9 || s == 10 || s == 11) {
        TPoint in[2] = {dev[0], dev[1]};
        if (s == 7 || s == 8) {
            // An underline keeps its full width; its second line lies one pixel above the first.
            in[0].y += 1;
            in[1].y -= 1;
        } else {
            in[0].x += 1;
            in[0].y += 1;
            in[1].x -= 1;
            in[1].y -= 1;
        }
        c.DPtoLP(in, 2);
        const TRect inner{in[0].x, in[0].y, in[1].x, in[1].y};
        if (s == 9)
            outline(inner, kBlack, kLightGrey);
        else if (s == 10 || s == 11)
            outline(inner, second, first);
        else
            outline(inner, first, second);
    }
}

void TMaskElement::DrawTextLine(TSgmlContext& c, const char* text, const TRect& r, int align) {
    const int colours = c.GetDeviceCaps(24);
    if (align == 1) {
        c.SetTextAlign(6);
        // TextOut gets no coordinates; the text hangs on the current position, which therefore has
        // to suit the alignment: the middle, the right edge or the left edge.
        c.MoveTo((r.left + r.right) / 2, r.top);
        c.IntersectClipRect(r.left, r.top, r.right, r.bottom);
    } else if (align == 2) {
        c.SetTextAlign(2);
        c.MoveTo(r.right, r.top);
        c.IntersectClipRect(r.left, r.top, r.right + 1, r.bottom);
    } else {
        c.SetTextAlign(0);
        c.MoveTo(r.left, r.top);
        c.IntersectClipRect(r.left, r.top, r.right, r.bottom);
    }
    c.SetFormat(FormatNumber());
    if (colours > 2) c.SetTextColor(GetTextColor());
    c.SetBkMode(1);
    c.TextOut(text, -1);
    c.ResetClip();
    c.ClearFormat();
}

// charPos and r go on to the text's Draw by reference, so the caller sees any change made to them.
void TMaskElement::DrawFormattedText(TSgmlContext& c, TFormattedText& text, int& charPos, TRect& r,
                                     int align) {
    const int colours = c.GetDeviceCaps(24);
    c.SetFormat(FormatNumber());
    if (colours > 2) c.SetTextColor(GetTextColor());
    c.SetBkMode(1);
    c.IntersectClipRect(r.left, r.top, align == 2 ? r.right + 1 : r.right, r.bottom);
    text.Draw(c, r, charPos, align);
    c.ResetClip();
    c.ClearFormat();
}

void TMaskElement::DrawWrappedText(TSgmlContext& c, const std::string& text, const TRect& r,
                                   int align) {
    TFormattedText t(text.c_str(), 80);
    t.wrap = 1;
    // Line breaks depend on the font, so the format must be selected while the text is measured.
    // It is cleared again because DrawFormattedText selects it itself.
    c.SetFormat(FormatNumber());
    t.Format(c, r.right - r.left, true);
    c.ClearFormat();
    int charPos = 0;
    TRect box = r;
    DrawFormattedText(c, t, charPos, box, align);
}

void TMaskElement::FitLines(TRect& r, int lines) const {
    TMask* m = GetMask();
    if (!m) return;
    // The extra 10 is the margin of 5 above and below that GetInnerRect takes off. Three lines of
    // height 20 from top 100 end at 170 with a frame, at 160 without.
    r.bottom = r.top + lines * m->GetLineHeight(formatIndex) + (frameStyle != 0 ? 10 : 0);
}

}  // namespace kep
