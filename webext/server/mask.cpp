/*
 * Loads, edits, lays out, prints and saves masks: a mask holds pages, a page holds elements, and
 * an element picks its font through an index into the mask's format list. Reading runs from Load
 * through ReadMask to ReadBody, and the write methods produce the same order of fields.
 * SetDataSource then compiles the pages' conditions and relinks the elements, which must happen
 * before conditions or group values mean anything. Because elements refer to formats by position,
 * inserting or deleting a format also renumbers the elements. Pages with layout 1 arrange their
 * elements as table columns, and changes to them end in GetExtent, which packs the columns.
 */
#include "webext/server/mask.h"

#include <cstdio>
#include <cstring>

#include "webext/foundation/clipboard.h"
#include "webext/foundation/resource_strings.h"
#include "webext/foundation/sgml_context.h"
#include "webext/foundation/string_helpers.h"
#include "webext/foundation/wk_stream.h"
#include "webext/server/data_source.h"
#include "webext/server/ryn_mask.h"

namespace kep {

using namespace maskio;

// ---- pages ----

TMaskPage::TMaskPage(TMask* mask, bool forLoading) : TwkCollection(10, 10), mask(mask) {
    // A page about to be loaded needs no defaults, as StreamRead sets these three in each version.
    if (forLoading) {
        color = 0;
        width = 0;
        height = 0;
    }
}

TMaskPage::~TMaskPage() {
    FreeAll();
}

void TMaskPage::Error(int code, int info) {
    char text[80];
    std::snprintf(text, sizeof text, "Mask page error: Code=%d, Info=%d.", code, info);
    throw TXBase(text);
}

// An empty token buffer stands for "no condition". A missing source, an empty text and a condition
// the engine cannot tokenize all end that way, so a faulty condition does not stop the mask from
// being used.
void TMaskPage::CompileCondition(TDataSource* s) {
    conditionTokens[0] = 0;
    if (s && !condition.empty())
        if (Formulas().TokenizeSelection(s->GetTableHandle(), conditionTokens, condition.c_str()) !=
            0)
            conditionTokens[0] = 0;
}

int16_t TMaskPage::EvalCondition() {
    // The answer 0 also covers a page without a compiled condition, so a caller cannot tell the
    // two apart from the result.
    if (conditionTokens[0] == 0) return 0;
    TableHdl table = mask && mask->source ? mask->source->GetTableHandle() : 0;
    return Formulas().EvalSelection(table, conditionTokens);
}

// Older versions lack some fields: the name came with 20, layout and gap with 21, the condition
// with 25. Each must be read under its version test, or the fields after it would be read from the
// wrong place.
int TMaskPage::StreamRead(THugeStream& s, uint16_t version) {
    if (version >= 20) name = ReadStr(s);
    width = ReadI16(s);
    height = ReadI16(s);
    color = TColor(ReadI32(s));
    if (version >= 21) {
        layout = ReadI16(s);
        columnGap = ReadI16(s);
    } else {
        layout = 0;
        columnGap = 50;
    }
    if (version >= 25) condition = ReadStr(s);
    return s.GetStatus();
}

void TMaskPage::StreamWrite(THugeStream& s) {
    // The kind goes first because ReadBody needs it to choose the class in CreatePage; StreamRead
    // therefore does not read it.
    WriteI16(s, pageKind);
    WriteStr(s, name);
    WriteI16(s, width);
    WriteI16(s, height);
    WriteI32(s, int32_t(color));
    WriteI16(s, layout);
    WriteI16(s, columnGap);
    WriteStr(s, condition);
}

// Packs the columns of a layout 1 page from left to right with the gap before, between and after
// them, and sets the page width to match. With a gap of 50, elements 100 and 200 wide get 50 to
// 150 and 200 to 400, and the page becomes 450 wide. Other layouts are left alone and give an
// empty rectangle.
void TMaskPage::GetExtent(TRect* out) {
    if (layout != 1) {
        if (out) *out = {};
        return;
    }
    int x = columnGap;
    for (int i = 0; i < GetCount(); ++i) {
        TMaskElement* e = ElementAt(i);
        const TRect r = e->GetRect();
        e->SetRect(x, r.top, x + (r.right - r.left), r.bottom);
        x += (r.right - r.left) + columnGap;
    }
    width = GetCount() ? ElementAt(GetCount() - 1)->GetRect().right + columnGap : columnGap;
    if (out) *out = {0, 0, width, height};
}

// Moves an element to a rectangle. Free layouts just set it and report in `old` the area covering
// both positions. In layout 1 the left edge decides the column order, and `old` receives the whole
// page, since other columns may shift too.
void TMaskPage::PlaceElement(TMaskElement* e, const TRect& r, TRect* old) {
    if (layout != 1) {
        const TRect before = e->GetRect();
        e->SetRect(r.left, r.top, r.right, r.bottom);
        if (old)
            *old = {std::min(before.left, r.left), std::min(before.top, r.top),
                    std::max(before.right, r.right), std::max(before.bottom, r.bottom)};
        return;
    }
    // The element is taken out first so that it is not compared with itself below. One that is new
    // to the page has no index and is simply inserted.
    const int at = IndexOf(e);
    if (at >= 0) AtDelete(at);
    int index = GetCount();
    for (int i = 0; i < GetCount(); ++i)
        if (ElementAt(i)->GetRect().left >= r.left) {
            index = i;
            break;
        }
    AtInsert(index, e);
    e->SetRect(r.left, r.top, r.right, r.bottom);
    // The left neighbour is resized to end one gap before the new element, so that packing keeps
    // the chosen left edge. With a gap of 50 and columns at 50 to 150 and 200 to 400, an element
    // 100 wide placed at 180 cuts the first to 50 to 130, lands at 180 to 280 and pushes the last
    // to 330 to 530.
    if (index > 0) {
        TMaskElement* prev = ElementAt(index - 1);
        const TRect p = prev->GetRect();
        prev->SetRect(p.left, p.top, r.left - columnGap, p.bottom);
    }
    // Columns share one top edge, that of the element just placed; their heights stay.
    for (int i = 0; i < GetCount(); ++i) {
        TMaskElement* x = ElementAt(i);
        const TRect q = x->GetRect();
        x->SetRect(q.left, r.top, q.right, r.top + (q.bottom - q.top));
    }
    GetExtent(old);
}

// In layout 1 the given index is ignored, since PlaceElement finds the position from the element's
// left edge. Otherwise an index out of range appends.
void TMaskPage::InsertElement(int index, TMaskElement* e) {
    if (index < 0 || index >= GetCount()) index = GetCount();
    e->page = this;
    if (layout == 1) {
        PlaceElement(e, e->GetRect(), nullptr);
        return;
    }
    AtInsert(index, e);
}

// Takes the element out without freeing it and returns it, or null for a bad index. In layout 1
// the following column moves to the freed left edge, and placing it there packs the rest.
TMaskElement* TMaskPage::DeleteElement(int index) {
    if (index < 0 || index >= GetCount()) return nullptr;
    TMaskElement* e = ElementAt(index);
    const TRect r = e->GetRect();
    AtDelete(index);
    if (layout == 1 && index < GetCount()) {
        TMaskElement* next = ElementAt(index);
        const TRect n = next->GetRect();
        PlaceElement(next, {r.left, r.top, r.left + (n.right - n.left), r.top + (n.bottom - n.top)},
                     nullptr);
    }
    return e;
}

void TMaskPage::SetLayout(int mode) {
    if (layout == mode) return;
    layout = int16_t(mode);
    // Placing the first element where it already stands is enough to align the others to its top
    // and pack them. Going back to a free layout keeps the positions the columns had.
    if (mode == 1 && GetCount() > 0) PlaceElement(ElementAt(0), ElementAt(0)->GetRect(), nullptr);
}

void TMaskPage::DrawGrid(TSgmlContext& c, int x, int y, int bottom) {
    c.SelectStockObject(7);
    c.MoveTo(x, y);
    c.LineTo(x, bottom);
    for (int i = 1; i < GetCount(); ++i) {
        // The line runs midway between two columns: with one ending at 150 and the next starting
        // at 200 it is drawn at 175.
        const int mid = (ElementAt(i - 1)->GetRect().right + ElementAt(i)->GetRect().left) / 2;
        c.MoveTo(x + mid, y);
        c.LineTo(x + mid, bottom);
    }
    c.MoveTo(x + width, y);
    c.LineTo(x + width, bottom);
    c.MoveTo(x, y);
    c.LineTo(x + width, y);
    c.MoveTo(x, bottom);
    c.LineTo(x + width, bottom);
}

void TMaskPage::Draw(TSgmlContext& c, int x, int y, TPoint& end, TRect clip, bool contents,
                     bool flag, bool design) {
    if (layout == 1) DrawGrid(c, 0, 0, height);
    if (!contents) return;
    for (int i = 0; i < GetCount(); ++i) {
        TMaskElement* e = ElementAt(i);
        const TRect r = e->GetRect();
        // Elements that merely touch the clip rectangle are skipped. The comparison uses page
        // coordinates, so `clip` must not include the offset x, y.
        if (r.left < clip.right && clip.left < r.right && r.top < clip.bottom &&
            clip.top < r.bottom)
            e->Draw(c, x, y, end, contents, flag, design);
    }
    end = {x + width, y + height};
}

// Prints from `index` on and leaves there the first element not finished, so the caller can go on
// from it on the next sheet. On entry p.end is the limit of the sheet; on return it is the point
// reached.
void TMaskPage::PrintElements(TSgmlContext& c, int16_t& index, TPrintParams& p) {
    // When printing resumes, the origin moves up by the element's top so that it starts where p.y
    // was. With p.y at 100 and a top of 300, the origin becomes -200 and the element prints at
    // 100.
    if (index > 0 && index < GetCount()) p.y -= ElementAt(index)->GetRect().top;
    const int x0 = p.x, y0 = p.y;
    const TPoint limit = p.end;
    if (layout == 1) c.BeginRow();
    while (index < GetCount()) {
        TMaskElement* e = ElementAt(index);
        const TRect r = e->GetRect();
        if (limit.y < p.y + r.bottom) break;
        // Print leaves the point it reached in p.end, so the limit has to be restored for each
        // element.
        p.end = limit;
        // A page of width 0 gives its cells no width instead of dividing by it.
        if (layout == 1) c.BeginCell(width > 0 ? (r.right - r.left) * 100 / width : 0);
        e->Print(c, p);
        if (layout == 1) c.EndCell();
        // An element that printed past its own bottom pushes the following ones down by the
        // excess: with p.y 0, a bottom of 200 and an end at 260, p.y becomes 60.
        if (p.end.y >= p.y + r.bottom) p.y = p.end.y - r.bottom;
        // Leaving before the index advances makes the next call continue this same element.
        if (p.continuation) break;
        ++index;
    }
    if (layout == 1) c.EndRow();
    p.end.x = x0 + width;
    if (!p.continuation) p.end.y = p.y + height;
    if (layout == 1) DrawGrid(c, x0, y0, p.end.y);
}

TGroupPage::TGroupPage(TMask* mask, bool forLoading) : TMaskPage(mask, forLoading) {
    pageKind = 1;
}

void TGroupPage::CompileCondition(TDataSource* s) {
    TMaskPage::CompileCondition(s);
    groupTokens[0] = 0;
    if (s && !groupExpression.empty())
        if (Formulas().Tokenize(s->GetTableHandle(), groupTokens, groupExpression.c_str()) != 0)
            groupTokens[0] = 0;
}

int TGroupPage::StreamRead(THugeStream& s, uint16_t version) {
    TMaskPage::StreamRead(s, version);
    groupExpression = ReadStr(s);
    // Tokens of an earlier expression must not outlive it; CompileCondition makes the new ones
    // once a source is set.
    groupTokens[0] = 0;
    return s.GetStatus();
}

void TGroupPage::StreamWrite(THugeStream& s) {
    TMaskPage::StreamWrite(s);
    WriteStr(s, groupExpression);
}

int16_t TGroupPage::GetGroupValue(char* dst, int size) {
    if (!mask) return -1;
    return mask->Solve(groupTokens, dst, size, 3);
}

// ---- masks ----

TMask::TMask(int pageCount, TDataSource* source) : TwkCollection(10, 10), source(source) {
    for (int i = 0; i < pageCount; ++i) AddPage();
    // One default format makes index 0 valid, the index InsertElement falls back to.
    formats.Insert(new TFormat);
}

TMask::TMask(TDataSource* source) : TwkCollection(10, 10), source(source) {}

TMask::~TMask() {
    FreeFontCache();
    FreeAll();
}

void TMask::Error(int code, int info) {
    char text[80];
    std::snprintf(text, sizeof text, "CollectionError TMask, Code=%d, Info=%d.", code, info);
    throw TXBase(text);
}

void TMask::FreeFontCache() {
    if (!fontCache) return;
    for (TFont* f : *fontCache) delete f;
    delete fontCache;
    fontCache = nullptr;
}

void TMask::AddPage() {
    auto* page = new TMaskPage(this);
    if (GetCount() > 0) page->SetSize(PageAt(0)->width, PageAt(0)->height);
    Insert(page);
}

// An unknown kind gives null, which ReadBody answers with -5.
TMaskPage* TMask::CreatePage(int kind, bool forLoading) {
    if (kind == 0) return new TMaskPage(this, forLoading);
    if (kind == 1) return new TGroupPage(this, forLoading);
    return nullptr;
}

void TMask::GetPageSize(int index, TSize& size) {
    TMaskPage* p = PageAt(index);
    size = {p->width, p->height};
}

void TMask::SetPageSize(int index, const TSize& size) {
    PageAt(index)->SetSize(size.cx, size.cy);
}

void TMask::Relayout() {
    for (int i = 0; i < GetCount(); ++i) PageAt(i)->GetExtent(nullptr);
}

int16_t TMask::Load(const char* path) {
    TFileStream s(path, TFileStream::omRead);
    if (s.GetStatus() != 0) return -1;
    return ReadMask(s);
}

// Answers 0, or -2 for a stream error, -3 for a wrong tag, -4 for a version newer than this code
// writes and -5 for an unknown page kind.
int16_t TMask::ReadMask(THugeStream& s) {
    char tag[6] = {};
    s.ReadHuge(tag, 6);
    if (s.GetStatus() != 0) return -2;
    if (std::memcmp(tag, "WRYNMS", 6) != 0) return -3;
    // Taken as unsigned, a stored -1 becomes 65535 and is refused as too new instead of passing
    // for an old version.
    const uint16_t version = uint16_t(ReadI16(s));
    if (s.GetStatus() != 0) return -2;
    if (version > kMaskVersion) return -4;
    const int16_t r = ReadBody(s, version);
    if (r == 0) return s.GetStatus() != 0 ? -2 : 0;
    return r;
}

int16_t TMask::ReadBody(THugeStream& s, uint16_t version) {
    // The old contents go before anything is read, so a failed read leaves the mask with just the
    // formats and pages completed so far.
    FreeAll();
    while (formats.GetCount() > 0) formats.Items().AtFree(formats.GetCount() - 1);
    formatLevel = version > 18 ? 2 : 1;
    try {
        const int formatCount = uint16_t(ReadI16(s));
        for (int i = 0; i < formatCount && s.GetStatus() == 0; ++i) {
            auto* f = new TFormat;
            if (version >= 18) {
                f->StreamRead(s, version);
            } else {
                // Before version 18 a format was stored as a font alone; its number and name are
                // made from its position.
                f->font.StreamRead(s, version);
                f->number = int16_t(i);
                DefaultFormatName(i, f->name, 40);
            }
            if (s.GetStatus() != 0) {
                delete f;
                return -2;
            }
            formats.Insert(f);
        }
        if (version >= 22)
            for (int16_t& v : designSettings) v = ReadI16(s);
        const int pageCount = uint16_t(ReadI16(s));
        int16_t error = 0;
        for (int i = 0; i < pageCount && error == 0 && s.GetStatus() == 0; ++i) {
            const int kind = version >= 10 ? ReadI16(s) : 0;
            if (s.GetStatus() != 0) break;
            TMaskPage* page = CreatePage(kind, true);
            if (!page) return -5;
            page->StreamRead(s, version);
            int count = uint16_t(ReadI16(s));
            while (count-- > 0 && s.GetStatus() == 0 && error == 0) {
                TMaskElement* e = ReadElement(s, version);
                if (!e || s.GetStatus() != 0) {
                    delete e;
                    error = -2;
                    break;
                }
                e->page = page;
                page->Insert(e);
            }
            if (error != 0 || s.GetStatus() != 0) {
                // A page joins the mask only when complete; deleting a partial one also frees the
                // elements it has already taken in.
                delete page;
                break;
            }
            page->mask = this;
            Insert(page);
        }
        // The loops stop on a bad stream without setting an error, so the stream's state is
        // checked once more here.
        if (error == 0 && s.GetStatus() != 0) error = -2;
        return error;
    } catch (const TXBase&) {
        return -2;
    }
}

int16_t TMask::WriteMask(THugeStream& s) {
    s.WriteHuge("WRYNMS", 6);
    WriteI16(s, kMaskVersion);
    if (s.GetStatus() != 0) return -2;
    WriteBody(s);
    return s.GetStatus() != 0 ? -3 : 0;
}

// The order must stay that of ReadBody, and a field added here needs a higher kMaskVersion and a
// version test there.
void TMask::WriteBody(THugeStream& s) {
    WriteI16(s, formats.GetCount());
    for (int i = 0; i < formats.GetCount(); ++i) formats.At(i)->StreamWrite(s);
    for (int16_t v : designSettings) WriteI16(s, v);
    WriteI16(s, GetCount());
    for (int i = 0; i < GetCount(); ++i) {
        TMaskPage* page = PageAt(i);
        page->StreamWrite(s);
        WriteI16(s, page->GetCount());
        for (int j = 0; j < page->GetCount(); ++j) PutElement(page->ElementAt(j), s);
    }
}

// This implementation knows no element kinds: it consumes nothing from the stream, and its null
// makes ReadBody answer -2 for a page that has elements.
TMaskElement* TMask::ReadElement(THugeStream&, uint16_t) {
    ReportError(1002, "TMask.GetMaskElement");
    return nullptr;
}

int16_t TMask::Solve(const char* tokens, char* result, int size, int decimals) {
    if (!source) return -1;
    const int16_t r = Formulas().Solve(source->GetTableHandle(), result, tokens, size, decimals);
    // A failed formula leaves "ERR: " and the engine's message in place of the value, so the page
    // shows what went wrong. The prefix takes 5 characters; a buffer of 40 leaves 35 for the
    // message and its end.
    if (r != 0 && result && size > 6) {
        std::strcpy(result, "ERR: ");
        Formulas().GetLastError(result + 5, size - 5);
    }
    return r;
}

void TMask::RelinkElements() {
    for (int i = 0; i < GetCount(); ++i)
        for (int j = 0; j < PageAt(i)->GetCount(); ++j) PageAt(i)->ElementAt(j)->Relink();
}

void TMask::CompileConditions() {
    for (int i = 0; i < GetCount(); ++i) PageAt(i)->CompileCondition(source);
}

// Conditions are tokenized against the source's table, so a new source needs them compiled again.
// A null source only clears the pointer.
void TMask::SetDataSource(TDataSource* s) {
    source = s;
    if (s) {
        CompileConditions();
        RelinkElements();
    }
}

int16_t TMask::Save(const char* path) {
    // A save that fails keeps the mask file as it was.
    return SaveFileWhole(path, -3, [this](THugeStream& s) { return WriteMask(s); });
}

// Keeps the formats sorted by number, a new one going after those with an equal number. With
// numbers 0, 2 and 5, a format numbered 3 goes to position 2, and elements using index 2 move to 3
// and so keep their format. Elements at index 0 stay at 0 even when the new format becomes the
// first.
int TMask::InsertFormat(TFormat* f) {
    int pos = formats.GetCount();
    for (int i = 0; i < formats.GetCount(); ++i)
        if (formats.At(i)->number > f->number) {
            pos = i;
            break;
        }
    formats.Items().AtInsert(pos, f);
    for (int i = 0; i < GetCount(); ++i)
        for (int j = 0; j < PageAt(i)->GetCount(); ++j) {
            TMaskElement* e = PageAt(i)->ElementAt(j);
            if (e->formatIndex >= pos && e->formatIndex >= 1) ++e->formatIndex;
        }
    return pos;
}

void TMask::DeleteFormat(int index) {
    if (index < 0 || index >= formats.GetCount()) return;
    formats.Items().AtFree(index);
    for (int i = 0; i < GetCount(); ++i)
        for (int j = 0; j < PageAt(i)->GetCount(); ++j) {
            TMaskElement* e = PageAt(i)->ElementAt(j);
            // Elements of the deleted format fall to the one before it, later ones follow their
            // format: after deleting index 2, 3 becomes 2 and 2 becomes 1. Index 0 stays.
            if (e->formatIndex >= index && e->formatIndex > 0) --e->formatIndex;
        }
    Relayout();
}

void TMask::ReplaceFormat(int index, TFormat* f) {
    if (index >= 0 && index < formats.GetCount()) formats.Items().AtFree(index);
    // The count may already be one lower here, so an index equal to it is valid: replacing the
    // last of three formats frees index 2 and inserts at 2. An index out of range appends.
    // Elements are not renumbered.
    if (index < 0 || index > formats.GetCount()) index = formats.GetCount();
    formats.Items().AtInsert(index, f);
    Relayout();
}

TStringList* TMask::GetFormatDescriptions() {
    auto* list = new TStringList(10, 10);
    for (int i = 0; i < formats.GetCount(); ++i) {
        char name[41], font[81];
        DefaultFormatName(formats.At(i)->number, name, 40);
        formats.At(i)->font.GetDescription(font, 80);
        std::string text = std::string(name) + "(" + font + ")";
        if (text.size() > 80) text.resize(80);
        list->Insert(StrDup(text.c_str()));
    }
    return list;
}

int TMask::GetLineHeight(int formatIndex) {
    if (formatIndex < 0 || formatIndex >= formats.GetCount()) return 0;
    TDC& dc = MeasuringDC();
    dc.setMapMode(8);
    dc.setWindowOrg(0, 0);
    dc.setViewportOrg(0, 0);
    // Pixels per millimetre of the 96-dpi screen, rounded half up: 4.
    const int perMm = int(96 * 0.03937007874015748 + 0.5);
    dc.setViewportExt(perMm, perMm);
    // Ten logical units now cover one millimetre's pixels, so the height returned is in tenths of
    // a millimetre.
    dc.setWindowExt(10, 10);
    TwkFont& font = formats.At(formatIndex)->font;
    // The scaled font is dropped at once; the call is made for the line measures it leaves in
    // `font`, read below.
    delete font.CreateScaled(dc, 1, 1, 1, 1);
    dc.setMapMode(1);
    return font.lineHeight + font.externalLeading;
}

// Entry i belongs to format i, so the cache has to be built again after the format list changes.
void TMask::BuildFontCache(TDC& dc) {
    FreeFontCache();
    fontCache = new std::vector<TFont*>;
    fontCache->reserve(11);
    for (int i = 0; i < formats.GetCount(); ++i)
        fontCache->push_back(formats.At(i)->font.CreateScaled(dc, 1, 1, 1, 1));
}

// A page index out of range means the last page, and a format index out of range becomes 0. A mask
// without pages does not take the element, which then stays with the caller.
void TMask::InsertElement(int pageIndex, int elementIndex, TMaskElement* e) {
    if (GetCount() == 0) return;
    if (pageIndex < 0 || pageIndex >= GetCount()) pageIndex = GetCount() - 1;
    PageAt(pageIndex)->InsertElement(elementIndex, e);
    if (e->formatIndex >= formats.GetCount() || e->formatIndex < 0) e->formatIndex = 0;
    if (source) {
        e->Attach();
        e->Relink();
    }
}

void TMask::DeleteElement(int pageIndex, int elementIndex) {
    if (pageIndex < 0 || pageIndex >= GetCount()) return;
    PageAt(pageIndex)->DeleteElement(elementIndex);
}

// Version 0 stands for the current one. Null elements are reported and left out, so the list can
// be shorter than the stored count; the caller owns it.
TwkCollection* TMask::ReadElementList(THugeStream& s, uint16_t version) {
    if (version == 0) version = kMaskVersion;
    auto* list = new TwkCollection(10, 10);
    int count = uint16_t(ReadI16(s));
    while (count-- > 0 && s.GetStatus() == 0) {
        TMaskElement* e = ReadElement(s, version);
        if (!e) {
            ReportError(1000, "Keine Maskenelement in TMask.GetMaskElementList");
            continue;
        }
        list->Insert(e);
    }
    return list;
}

void TMask::WriteElementList(TwkCollection& list, THugeStream& s) {
    WriteI16(s, list.GetCount());
    for (int i = 0; i < list.GetCount(); ++i) PutElement(static_cast<TMaskElement*>(list.At(i)), s);
}

void TMask::PutElement(TMaskElement* e, THugeStream& s) {
    if (!e || e->kind == 0) {
        ReportError(1000, "Unbekannter Datentyp in PutMaskElement");
        return;
    }
    WriteI16(s, e->kind);
    e->StreamWrite(s);
}

TableHdl TMask::GetTableHandle() const {
    return source ? source->GetTableHandle() : 0;
}

// Without a source the field's own name becomes the text, along with the answer -1, so a mask can
// be shown before data is attached.
int16_t TMask::GetFieldText(const char* field, std::string& dst) {
    if (!source) {
        dst = field ? field : "";
        return -1;
    }
    dst = source->GetStr(field);
    return 0;
}

int16_t TMask::GetFieldRealText(const char* field, std::string& dst, int decimals) {
    const TableHdl table = GetTableHandle();
    if (!table) {
        dst = field ? field : "";
        return -1;
    }
    double v = 0;
    RynTableGetReal(table, field, &v);
    char buf[64] = {};
    RealToStr(v, uint16_t(decimals), buf, sizeof buf - 1);
    dst = buf;
    return 0;
}

int16_t TMask::GetFieldWidth(const char* field) {
    const TableHdl table = GetTableHandle();
    if (!table || !field) return -1;
    const int16_t n = RynTableGetFieldNo(table, field);
    // Valid field numbers start at 1; anything lower means the table has no such field.
    if (n <= 0) return -1;
    FieldSpec spec{};
    if (RynTableGetFieldSpec(table, n, &spec) != 0) return -1;
    switch (spec.Type) {
        case 1:
            return int16_t(spec.Size.Length);
        case 6:
            return 10;
        case 13:
            return 8;
        case 4:
            return 4;
        case 2:
            return 6;
        case 3:
            return 40;
        case 10:
            return 255;
        case 12:
            return 255;
        default:
            return -1;
    }
}

// Only the code of the check is passed on; the message the source writes is dropped.
int16_t TMask::CheckFieldValue(const char* field, const char* text) {
    if (!source) return -1;
    char message[256] = {};
    return int16_t(source->CheckField(field, text, message, 255));
}

int TMask::ForEachPage(ActionProc action, void* arg) {
    for (int i = 0; i < GetCount(); ++i) action(PageAt(i), arg);
    return GetCount();
}

int TMask::ForEachElement(ActionProc action, void* arg) {
    for (int i = 0; i < GetCount(); ++i) PageAt(i)->ForEach(action, arg);
    // The result counts pages, not the elements visited.
    return GetCount();
}

// Case does not matter. A null or unknown name gives TColor(-1), which callers must test for
// before using the color.
TColor TMask::ColorFromName(const char* name) {
    for (int i = 0; i < 16 && name; ++i)
        if (strcasecmp(ColorName(i), name) == 0) return IndexToColor(i);
    return TColor(-1);
}

namespace {
// Registered when the library loads.
const int maskElementFormat = RegisterClipboardFormat("wkMaskElement");
}  // namespace

int TMask::GetClipboardFormat() {
    return maskElementFormat;
}

}  // namespace kep
