/*
 * Carries out the drawing calls of a text context on a pair of device contexts: measurements are
 * asked of the attribute device, lines, shapes and pictures go to the output device. Calls that
 * draw or measure text first pass through SelectFormat, which sends font and colour to the pair
 * only when the requested format differs from the active one. The fonts it picks from are built by
 * BeginPage, one for each format, and dropped by EndPage. The current position is kept here and
 * used by TextOut. Either device may be null.
 */
#include "webext/foundation/graphical_context.h"

#include <cstring>

#include "webext/foundation/picture.h"
#include "webext/foundation/wk_stream.h"

namespace kep {

// Takes ownership of the pair. A null pair is replaced by a new one, so dc can be used without a
// test; only the devices behind it may be missing.
TGraphicalContext::TGraphicalContext(const char* text, TwkDC* pair) : TSgmlContext(text), dc(pair) {
    if (!dc) dc = new TwkDC();
    dc->SetBkMode(1);
}

// Uses one device for both measuring and drawing.
TGraphicalContext::TGraphicalContext(const char* text, TDC* one)
    : TGraphicalContext(text, new TwkDC(one, one)) {}

TGraphicalContext::~TGraphicalContext() {
    // The pair goes first, while the font it may still have selected exists.
    delete dc;
    DeleteFonts();
}

// Deletes the old pair and owns the new one, so the argument must not be the pair already held.
// Null gives a fresh pair, which keeps dc from being null.
void TGraphicalContext::SetDC(TwkDC* newDC) {
    delete dc;
    dc = newDC ? newDC : new TwkDC();
}

void TGraphicalContext::DeleteFonts() {
    while (fonts.GetCount() > 0) fonts.Items().AtFree(fonts.GetCount() - 1);
}

void TGraphicalContext::BeginPage() {
    // Fonts are made anew for each page, in full size (1/1), before the base class starts the
    // page.
    RealizeFonts(1, 1, 1, 1);
    TSgmlContext::BeginPage();
}

void TGraphicalContext::EndPage() {
    // Must come before DeleteFonts, or the devices would be left with a deleted font selected.
    dc->RestoreFont();
    DeleteFonts();
    TSgmlContext::EndPage();
}

void TGraphicalContext::DrawPictureStream(TRect rect, int mode, int type, THugeStream& source,
                                          const char*) {
    TDC* attr = GetAttributeDC();
    TDC* out = GetOutputDC();
    // Read even when a device is missing, so the source is used in the same way in both cases. The
    // picture belongs to this method.
    TPicture* picture = ReadPicture(source, type);
    if (picture && attr && out) picture->Paint(*attr, *out, rect, mode);
    delete picture;
}

void TGraphicalContext::DrawDib(TRect rect, int mode, TwkDib& dib, const char*) {
    TDC* attr = GetAttributeDC();
    TDC* out = GetOutputDC();
    if (attr && out) dib.DrawRect(*attr, *out, rect.left, rect.top, rect.right, rect.bottom,
                                  int16_t(mode));
}

void TGraphicalContext::DrawPictureFile(TRect rect, int mode, const char* path, const char*) {
    TDC* attr = GetAttributeDC();
    TDC* out = GetOutputDC();
    TPicture* picture = PictureFromFile(path);
    if (picture && attr && out) picture->Print(*attr, *out, rect, mode);
    delete picture;
}

// Selects the requested format first, since the metrics are those of the font selected in the
// attribute device. Without that device the height is 0.
int TGraphicalContext::GetLineHeight() {
    SelectFormat(requestedFormat);
    TEXTMETRIC tm;
    TDC* attr = GetAttributeDC();
    if (!attr) return 0;
    attr->textMetrics(tm);
    return tm.height + tm.internalLeading + tm.externalLeading;
}

TSize TGraphicalContext::GetTextExtent(const char* text, int count) {
    SelectFormat(requestedFormat);
    TDC* attr = GetAttributeDC();
    if (!attr || !text) return {};
    // TextCount settles the count, and a negative result means there is nothing to measure. The
    // count is then cut to the text's length, so the view cannot reach past the terminator.
    count = TextCount(text, count, false);
    if (count < 0) return {};
    const auto s = attr->textExtent(std::string_view(text, std::min<std::size_t>(count, std::strlen(text))));
    return {s.cx, s.cy};
}

TSize TGraphicalContext::GetTabbedTextExtent(const char* text, int count, int tabCount,
                                             const int* tabStops) {
    SelectFormat(requestedFormat);
    TDC* attr = GetAttributeDC();
    if (!attr) return {};
    platform::gdi::Size s;
    if (text && count >= 1)
        s = attr->tabbedTextExtent(
            std::string_view(text, std::min<std::size_t>(count, std::strlen(text))), tabCount,
            tabStops);
    // An empty line still needs a height, so it gets width 0 and the height of an "H" in the
    // current font.
    if (!text || count < 1 || s.cy == 0) return {0, attr->textExtent("H").cy};
    return {s.cx, s.cy};
}

void TGraphicalContext::ResetClip() {
    // A rectangle large enough to stand for no clipping replaces whatever clip was set.
    const TRect all{0, 0, 30000, 30000};
    dc->SelectClipRgn(&all);
}

int TGraphicalContext::IntersectClipRect(int left, int top, int right, int bottom) {
    TDC* out = GetOutputDC();
    return out ? out->intersectClipRect(left, top, right, bottom) : 0;
}

namespace {

// Copies the points into the platform's type, lets f convert them and copies them back, even when
// f fails. A null device, null points or a negative count is refused and leaves the points as they
// were.
template <class F>
bool Convert(TDC* dc, TPoint* points, int count, F f) {
    if (!dc || !points || count < 0) return false;
    std::vector<platform::gdi::Point> p(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) p[i] = {points[i].x, points[i].y};
    const bool ok = f(*dc, p.data(), count);
    for (int i = 0; i < count; ++i) points[i] = {p[i].x, p[i].y};
    return ok;
}

}  // namespace

bool TGraphicalContext::DPtoLP(TPoint* points, int count) {
    return Convert(GetAttributeDC(), points, count,
                   [](TDC& d, platform::gdi::Point* p, int n) { return d.dpToLp(p, n); });
}

bool TGraphicalContext::LPtoDP(TPoint* points, int count) {
    return Convert(GetAttributeDC(), points, count,
                   [](TDC& d, platform::gdi::Point* p, int n) { return d.lpToDp(p, n); });
}

int TGraphicalContext::DrawText(const char* text, int count, const TRect& rect, uint16_t format) {
    SelectFormat(requestedFormat);
    return dc->DrawText(text, count, rect, format);
}

int TGraphicalContext::GetDeviceCaps(int index) {
    TDC* attr = GetAttributeDC();
    return attr ? attr->deviceCaps(index) : 0;
}

TColor TGraphicalContext::GetTextColor() { return dc->GetTextColor(); }

bool TGraphicalContext::LineTo(int newX, int newY) {
    // The position is recorded even without an output device, so that later text starts in the
    // right place.
    x = newX;
    y = newY;
    TDC* out = GetOutputDC();
    return out && out->lineTo(newX, newY);
}

bool TGraphicalContext::MoveTo(int newX, int newY) {
    x = newX;
    y = newY;
    if (TDC* out = GetOutputDC()) out->moveTo(newX, newY);
    return false;
}

bool TGraphicalContext::Rectangle(int left, int top, int right, int bottom) {
    // The current position moves to the lower right corner, where the next TextOut begins.
    x = right;
    y = bottom;
    TDC* out = GetOutputDC();
    return out && out->rectangle(left, top, right, bottom);
}

bool TGraphicalContext::RestoreDC(int index) {
    TDC* out = GetOutputDC();
    return out && out->restoreDc(index);
}

int TGraphicalContext::SaveDC() {
    TDC* out = GetOutputDC();
    return out ? out->saveDc() : 0;
}

int TGraphicalContext::SelectClipRgn(const TRect* region) { return dc->SelectClipRgn(region); }

void TGraphicalContext::SelectStockObject(int index) {
    if (TDC* out = GetOutputDC()) out->selectStockObject(index);
}

unsigned TGraphicalContext::SetTextAlign(uint16_t flags) {
    TDC* attr = GetAttributeDC();
    // The old flags must be read before the new ones are set; without an attribute device the
    // answer is 0.
    const unsigned old = attr ? attr->textAlign() : 0;
    dc->SetTextAlign(flags);
    return old;
}

bool TGraphicalContext::GetTextMetrics(TEXTMETRIC& metrics) {
    SelectFormat(requestedFormat);
    TDC* attr = GetAttributeDC();
    return attr && attr->textMetrics(metrics);
}

// Draws at the current position, which is not moved on afterwards. A count of -1 means the text up
// to its terminator. The answer is true when there was nothing to draw and false after drawing.
bool TGraphicalContext::TextOut(const char* text, int count) {
    if (!text) return true;
    if (count == -1) count = static_cast<int>(std::strlen(text));
    if (count == 0) return true;
    SelectFormat(requestedFormat);
    dc->TextOut(x, y, text, count);
    return false;
}

// Fills fonts in the order of formats, so one index serves both lists. Only the vertical ratio is
// used. Without an attribute device the list stays empty.
void TGraphicalContext::RealizeFonts(int, int, int yNum, int yDenom) {
    DeleteFonts();
    TDC* attr = GetAttributeDC();
    if (!attr) return;
    for (int i = 0; i < formats.GetCount(); ++i)
        fonts.Insert(formats.At(i)->font.CreateScaled(*attr, 1, 1, int16_t(yNum), int16_t(yDenom)));
}

void TGraphicalContext::SelectFormat(int number) {
    // An equal number returns at once and sends nothing to the devices.
    if (number == activeFormat) return;
    if (number < 0) {
        dc->RestoreFont();
    } else {
        for (int i = 0; i < formats.GetCount(); ++i) {
            if (formats.At(i)->number != number) continue;
            // Formats may outnumber the fonts, for example before a page has begun; then only the
            // colour changes.
            if (i < fonts.GetCount()) dc->SelectFont(*fonts.At(i));
            dc->SetTextColor(formats.At(i)->font.color);
            break;
        }
    }
    // Recorded even when no format has this number, so the search is not repeated on each call.
    activeFormat = number;
}

}  // namespace kep
