/*
 * Forwards drawing to an output context and keeps a second, attribute context in the same state.
 * State changes mostly go through Both, which calls each context once when they are different
 * devices and a single one otherwise; text drawing and clipping go to the output alone. The Select
 * calls remember what they first replaced, per context, until the matching Restore puts it back.
 * Subclasses create a context, keep it in a member and point the base's pointers at it. The
 * metafile subclass breaks text into lines itself, measuring on its reference context when there
 * is one.
 */
#include "webext/foundation/wk_dc.h"

#include <cstring>

#include "webext/foundation/ansi_compare.h"
#include "webext/foundation/wk_stream.h"

namespace kep {

namespace {

// Turns a pointer and count into a view: a negative or too large count means the whole string, and
// null gives an empty view. For "abc", count 2 gives "ab", while -1 and 9 give "abc".
std::string_view TextOf(const char* text, int count) {
    if (!text) return {};
    const std::size_t len = std::strlen(text);
    if (count < 0 || std::size_t(count) > len) return {text, len};
    return {text, std::size_t(count)};
}

}  // namespace

int TwkDC::DrawText(const char* text, int count, const TRect& rect, uint16_t format) {
    if (!outputDC) return 0;
    return outputDC->drawText(TextOf(text, count), {rect.left, rect.top, rect.right, rect.bottom},
                              format);
}

TColor TwkDC::GetTextColor() { return attributeDC ? attributeDC->textColor() : 0; }

bool TwkDC::TextOut(int x, int y, const char* text, int count) {
    return outputDC && outputDC->textOut(x, y, TextOf(text, count));
}

void TwkDC::SelectBrush(const TBrush& brush) {
    Both([&](TDC& dc) {
        Saved& s = SavedOf(dc);
        const auto old = dc.selectBrush(brush.brush);
        // Only the first selection since the last restore is remembered. After selecting A and
        // then B, RestoreBrush brings back what was there before A.
        if (!s.brush) s.oldBrush = old, s.brush = true;
    });
}

void TwkDC::SelectPen(const TPen& pen) {
    Both([&](TDC& dc) {
        Saved& s = SavedOf(dc);
        const auto old = dc.selectPen(pen.pen);
        if (!s.pen) s.oldPen = old, s.pen = true;
    });
}

void TwkDC::SelectFont(const TFont& font) {
    Both([&](TDC& dc) {
        Saved& s = SavedOf(dc);
        const auto old = dc.selectFont(font.spec);
        if (!s.font) s.oldFont = old, s.font = true;
    });
}

void TwkDC::SelectPalette(const TPalette&, bool) {}

void TwkDC::RestoreBrush() {
    Both([&](TDC& dc) {
        Saved& s = SavedOf(dc);
        if (s.brush) dc.selectBrush(s.oldBrush), s.brush = false;
    });
}

void TwkDC::RestorePen() {
    Both([&](TDC& dc) {
        Saved& s = SavedOf(dc);
        if (s.pen) dc.selectPen(s.oldPen), s.pen = false;
    });
}

void TwkDC::RestoreFont() {
    Both([&](TDC& dc) {
        Saved& s = SavedOf(dc);
        if (s.font) dc.selectFont(s.oldFont), s.font = false;
    });
}

// When the two devices differ, Both calls the attribute context last, so its result is the one
// returned. The setters below that use Both work the same way.
int TwkDC::SetMapMode(int mode) {
    int result = 0;
    Both([&](TDC& dc) { result = dc.setMapMode(mode); });
    return result;
}

bool TwkDC::SetWindowOrg(int x, int y) {
    bool r = false;
    Both([&](TDC& dc) { r = dc.setWindowOrg(x, y); });
    return r;
}

bool TwkDC::SetWindowExt(int cx, int cy) {
    bool r = false;
    Both([&](TDC& dc) { r = dc.setWindowExt(cx, cy); });
    return r;
}

bool TwkDC::SetViewportOrg(int x, int y) {
    bool r = false;
    Both([&](TDC& dc) { r = dc.setViewportOrg(x, y); });
    return r;
}

bool TwkDC::SetViewportExt(int cx, int cy) {
    bool r = false;
    Both([&](TDC& dc) { r = dc.setViewportExt(cx, cy); });
    return r;
}

bool TwkDC::OffsetWindowOrg(int dx, int dy) {
    if (!outputDC) return attributeDC && attributeDC->offsetWindowOrg(dx, dy);
    const bool r = outputDC->offsetWindowOrg(dx, dy);
    // An offset adds up, so a context serving both roles must be moved only once. The result is
    // the output's when there is one.
    if (Different()) attributeDC->offsetWindowOrg(dx, dy);
    return r;
}

TColor TwkDC::SetTextColor(TColor color) {
    TColor r = 0;
    Both([&](TDC& dc) { r = dc.setTextColor(color); });
    return r;
}

TColor TwkDC::SetBkColor(TColor color) {
    TColor r = 0;
    Both([&](TDC& dc) { r = dc.setBkColor(color); });
    return r;
}

int TwkDC::SetBkMode(int mode) {
    int r = 0;
    Both([&](TDC& dc) { r = dc.setBkMode(mode); });
    return r;
}

void TwkDC::SetTextAlign(uint16_t flags) {
    // Setting the same alignment twice changes nothing, so this needs no test for a shared
    // context.
    if (outputDC) outputDC->setTextAlign(flags);
    if (attributeDC) attributeDC->setTextAlign(flags);
}

int TwkDC::SelectClipRgn(const TRect* region) {
    if (!outputDC) return 0;
    // A null region is passed on as null, which removes the clipping.
    if (!region) return outputDC->selectClipRect(nullptr);
    const platform::gdi::Rect r{region->left, region->top, region->right, region->bottom};
    return outputDC->selectClipRect(&r);
}

TwkWindowDC::TwkWindowDC(void* w, int width, int height)
    : window(w), own(TDC::createMemory(width, height, 96)) {
    outputDC = attributeDC = own.get();
}

TwkWindowDC::~TwkWindowDC() = default;

TwkCreatedDC::TwkCreatedDC(const char*, const char* device, const char* port, int paperWidth,
                           int paperHeight) {
    if (device && AnsiCompareCaseless(device, "PDF") == 0) {
        // Without a port the device name itself becomes the file name.
        const char* file = (port && *port) ? port : device;
        own = TDC::createPdf(file, paperWidth, paperHeight, 600);
    } else {
        own = TDC::createMemory(1024, 768, 96);
    }
    outputDC = attributeDC = own.get();
}

TwkCreatedDC::~TwkCreatedDC() = default;

TMetaDC::TMetaDC(const char* name, TDC* referenceDC) : own(TDC::createMetafile()), fileName(name ? name : "") {
    outputDC = own.get();
    // With no reference context this stays null, and Both then applies state changes to the
    // metafile alone.
    attributeDC = referenceDC;
}

TMetaDC::~TMetaDC() = default;

std::vector<uint8_t> TMetaDC::Close() {
    std::vector<uint8_t> data = own ? own->closeMetafile() : std::vector<uint8_t>{};
    // A file is created only when there is a name and the recording gave some bytes.
    if (!fileName.empty() && !data.empty()) {
        TFileStream file(fileName.c_str(), TFileStream::omCreate);
        file.WriteHuge(data.data(), int32_t(data.size()));
    }
    return data;
}

// Breaks lines greedily at spaces and hyphens. If five characters fit, "aa bb cc" is found too
// wide at its end, is cut after the last break at 6, and gives "aa bb " and "cc". The result is 1
// even when nothing could be drawn.
int TMetaDC::DrawText(const char* text, int count, const TRect& rect, uint16_t format) {
    TDC* measure = attributeDC ? attributeDC : outputDC;
    if (!outputDC || !measure || !text) return 1;
    const std::string_view all = TextOf(text, count);
    const int saved = outputDC->saveDc();
    TEXTMETRIC tm;
    measure->textMetrics(tm);
    int x = rect.left;
    uint16_t align = 0;
    // Bit 2 is tested first, so right alignment wins when bit 1 is set as well.
    if (format & 2) {
        align = 2;
        x = rect.right;
    } else if (format & 1) {
        align = 6;
        x = (rect.left + rect.right) / 2;
    }
    outputDC->setTextAlign(align);
    if (attributeDC) attributeDC->setTextAlign(align);
    // Clipping is the only bound on the height; the loop itself never compares y with the bottom
    // of rect.
    if (!(format & 0x100)) outputDC->intersectClipRect(rect.left, rect.top, rect.right, rect.bottom);
    const int step = tm.height + tm.internalLeading + ((format & 0x200) ? tm.externalLeading : 0);
    int y = rect.top;
    std::size_t lineStart = 0, lastBreak = 0;
    const int width = rect.right - rect.left;
    for (std::size_t i = 0; i <= all.size();) {
        const bool end = i == all.size();
        const char c = end ? 0 : all[i];
        if (!end && c == '\r') {
            outputDC->textOut(x, y, all.substr(lineStart, i - lineStart));
            y += step;
            // Steps over the carriage return and the character after it, as in a CR LF pair. That
            // may pass the end, so lineStart is held to the text's size to keep substr in range.
            i += 2;
            lineStart = lastBreak = std::min(i, all.size());
            continue;
        }
        if (end || c == ' ' || c == '-') {
            const int w = measure->textExtent(all.substr(lineStart, i - lineStart)).cx;
            if (w > width && i > lineStart) {
                // A single word wider than rect has no earlier break, so it is put out whole
                // together with the character that ended it.
                const std::size_t cut = lastBreak > lineStart ? lastBreak : std::min(i + 1, all.size());
                outputDC->textOut(x, y, all.substr(lineStart, cut - lineStart));
                y += step;
                lineStart = lastBreak = cut;
                i = cut;
                continue;
            }
            if (end) {
                if (lineStart < all.size()) outputDC->textOut(x, y, all.substr(lineStart));
                break;
            }
            // The break lies after the space or hyphen, which therefore stays on the upper line.
            lastBreak = i + 1;
        }
        ++i;
    }
    outputDC->restoreDc(saved);
    return 1;
}

}  // namespace kep
