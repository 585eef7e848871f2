/*
 * Builds, loads and stores masks whose elements fit the fields of a data source. A stored element
 * begins with a kind number, which ReadElement turns into a class through CreateElementByKind; an
 * element made from a table field goes through CreateField and NewField, which choose by the
 * field's type. BuildDefaultLayout places such fields in pairs on one page, and BuildTabular turns
 * that page into a row page with a header page before it. ReadBody and WriteBody share one order
 * of form data, so a change in one needs the same change in the other.
 */
#include "webext/server/ryn_mask.h"

#include <cstring>

#include "webext/foundation/resource_strings.h"
#include "webext/foundation/string_helpers.h"
#include "webext/foundation/wk_stream.h"
#include "webext/server/browser_format.h"
#include "webext/server/data_source.h"
#include "webext/server/input_field.h"
#include "webext/server/static_elements.h"
#include "webext/server/typed_fields.h"

namespace kep {

using namespace maskio;

// Each thread creates its own context on its first call and keeps it until the thread ends, so the
// reference must not be handed to another thread that may outlive this one.
TDC& MeasuringDC() {
    static thread_local std::unique_ptr<TDC> dc = TDC::createInfo(2100, 2970, 96);
    return *dc;
}

// The kind number has already been read; the chosen constructor reads the rest of the element from
// the stream. The caller owns the result, and null means an unknown kind or an embedded table that
// could not be read.
TMaskElement* CreateElementByKind(int kind, THugeStream& s, uint16_t version) {
    switch (kind) {
        case ekInput:
            return new TInputField(s, version);
        case ekPicture:
            return new TPictureField(s, version);
        case ekYesNo:
            return new TYesNoField(s, version);
        case ekSelectionList:
        case ekSelection:
            return new TSelectionField(s, version);
        case ekLink:
            return new TLinkField(s, version);
        case ekAutoNo:
            return new TAutoNoField(s, version);
        case ekMemo:
            return new TMemoField(s, version);
        case ekRelation:
            return new TRelationField(s, version);
        case ekHTMLCommand:
            return new THTMLCommand(s, version);
        case ekFormattedText:
            return new TFormattedTextElement(s, version);
        case ekReference:
            return new TReferenceElement(s, version);
        case ekLine:
            return new TLineElement(s, version);
        case ekPageBreak:
            return new TFormatElement(s, version);
        case ekSubMask:
            return new TSubReportElement(s, version);
        case ekMacro:
            return new TMacroField(s, version);
        case ekLogo:
            return new TLogoField(s, version);
        case ekExpression:
            return new TExpressionElement(s, version);
        case ekLabel:
            return new TLabelElement(s, version);
        case ekFrame:
            return new TFrameElement(s, version);
        case ekConnection: {
            auto* e = new TConnectionField(s, version);
            // A constructor cannot return a code, so the embedded mask's read result arrives in
            // readError. The half-read element is deleted here and reported as null, like an
            // unknown kind.
            if (e->readError != 0) {
                delete e;
                return nullptr;
            }
            return e;
        }
        default:
            return nullptr;
    }
}

std::string EntryCheckMessage(int code, const std::string& fieldName) {
    // Codes -1 to -6 map to 53400 to 53405, for example 53399 - (-3) = 53402; any other code gets
    // the general text 53406.
    const int id = code >= -6 && code <= -1 ? 53399 - code : 53406;
    char format[256] = {};
    LoadResourceString(id, format, 255);
    const std::string name = fieldName.substr(0, 40);
    std::string text;
    // The format is expanded by hand: %s becomes the name, %% becomes one percent sign, and any
    // other % is copied as it stands. No printf argument is ever fetched for a text that comes
    // from a resource.
    for (const char* p = format; *p; ++p) {
        if (p[0] == '%' && p[1] == 's') {
            text += name;
            ++p;
        } else if (p[0] == '%' && p[1] == '%') {
            text += '%';
            ++p;
        } else {
            text += *p;
        }
    }
    if (text.size() > 255) text.resize(255);
    return text;
}

// ---- engine-bound masks ----

TRynMask::TRynMask(int pageCount, TDataSource* source) : TMask(pageCount, source) {
    // While the base part is under construction this virtual call runs TRynMask's own version,
    // even when the object will become a TMultiMask.
    ResetFormData();
}

TRynMask::TRynMask(TDataSource* source) : TMask(source) {
    ResetFormData();
}

TRynMask::TRynMask(TDataSource* source, bool fieldsOnly) : TMask(source) {
    ResetFormData();
    BuildDefaultLayout(source, fieldsOnly);
}

// Sets the values that stay in force when an older stream lacks them. The three filters are not
// touched here.
void TRynMask::ResetFormData() {
    maskFlag = false;
    maskValue = -1;
    for (std::string& t : maskTexts) t.clear();
}

// The size of the first page stands for the whole mask; a mask without pages has size zero.
void TRynMask::GetMaskSize(TSize& size) {
    if (GetCount() == 0) {
        size = {};
        return;
    }
    GetPageSize(0, size);
}

// The rectangle is only a starting size, which CreateField fits afterwards. Types 0, 2, 3, 4, 6
// and 13 share the class of type 1 and differ from it by the alignment; a type not listed gives
// null, which callers must expect.
TMaskField* TRynMask::NewField(FieldSpec& spec) {
    const TRect r{0, 0, 300, 30};
    switch (spec.Type) {
        case 0:
        case 2:
        case 3:
        case 4:
        case 6:
        case 13: {
            auto* f = new TInputField(nullptr, 1, r, spec);
            f->SetAlign(2);
            return f;
        }
        case 1:
            return new TInputField(nullptr, 1, r, spec);
        case 5:
            return new TYesNoField(nullptr, 5, r, spec);
        case 7:
            return new TMemoField(nullptr, 2, r, spec);
        case 8:
            return new TSelectionField(nullptr, 5, r, spec);
        case 9:
            return new TAutoNoField(nullptr, 1, r, spec);
        case 10:
            return new TLinkField(nullptr, 1, r, spec);
        case 11:
            return new TPictureField(nullptr, 2, r, spec);
        case 12:
            return new TRelationField(nullptr, 1, r, spec);
        default:
            return nullptr;
    }
}

TMaskField* TRynMask::CreateField(FieldSpec& spec, bool plain) {
    // The formula is wiped before NewField sees the spec. As the spec is passed by reference, it
    // stays wiped for the caller too.
    if (plain) std::memset(spec.Formula, 0, sizeof spec.Formula);
    TMaskField* f = NewField(spec);
    if (!f) return nullptr;
    // Fitting needs the mask's formats: the field borrows a page of this mask meanwhile.
    TMaskPage probe(this);
    f->page = &probe;
    TRect r = f->GetRect();
    f->FitHeight(r);
    f->SetRect(r.left, r.top, r.right, r.bottom);
    // The probe page ends with this function, so the field must not keep pointing to it. The
    // caller sets the page on which the field finally stands.
    f->page = nullptr;
    return f;
}

// The caller owns the new list. It holds copies of the names, and fields with a negative kind are
// left out.
TStringList* TRynMask::GetFieldNames() {
    auto* list = new TStringList(10, 10);
    for (int i = 0; i < GetCount(); ++i)
        for (int j = 0; j < PageAt(i)->GetCount(); ++j)
            if (auto* f = dynamic_cast<TMaskField*>(PageAt(i)->ElementAt(j)); f && f->kind >= 0)
                list->Insert(StrDup(f->fieldName.c_str()));
    return list;
}

int16_t TRynMask::ReadBody(THugeStream& s, uint16_t version) {
    const int16_t r = TMask::ReadBody(s, version);
    if (r != 0) return r;
    // Without the reset, a mask read a second time would keep earlier values for the parts that an
    // older version does not contain.
    ResetFormData();
    // The tests follow the order in the stream, not the order of the versions. A version 20 body,
    // for example, holds the value, texts 0 and 1, text 4, text 5 and the filters, but neither the
    // flag (from 21) nor texts 2 and 3 (from 24) nor text 6 (from 26).
    if (version > 20) maskFlag = ReadI16(s) != 0;
    if (version >= 20) maskValue = ReadI16(s);
    if (version >= 16) {
        maskTexts[0] = ReadStr(s);
        maskTexts[1] = ReadStr(s);
    }
    if (version >= 24) {
        maskTexts[2] = ReadStr(s);
        maskTexts[3] = ReadStr(s);
    }
    if (version >= 20) maskTexts[4] = ReadStr(s);
    if (version >= 16) maskTexts[5] = ReadStr(s);
    if (version >= 26) maskTexts[6] = ReadStr(s);
    if (version >= 13) menuFilter.StreamRead(s, version);
    if (version >= 14) toolbarFilter.StreamRead(s, version);
    if (version >= 15) accelFilter.StreamRead(s, version);
    return r;
}

// Every part is written without a condition, so ReadBody consumes the result completely only when
// it is called with version 26 or higher.
void TRynMask::WriteBody(THugeStream& s) {
    TMask::WriteBody(s);
    WriteI16(s, maskFlag ? 1 : 0);
    WriteI16(s, maskValue);
    WriteStr(s, maskTexts[0]);
    WriteStr(s, maskTexts[1]);
    WriteStr(s, maskTexts[2]);
    WriteStr(s, maskTexts[3]);
    WriteStr(s, maskTexts[4]);
    WriteStr(s, maskTexts[5]);
    WriteStr(s, maskTexts[6]);
    menuFilter.StreamWrite(s);
    toolbarFilter.StreamWrite(s);
    accelFilter.StreamWrite(s);
}

TMaskElement* TRynMask::ReadElement(THugeStream& s, uint16_t version) {
    const int kind = ReadI16(s);
    // After a failed read the kind number means nothing, so the status is tested before a class is
    // chosen by it.
    if (s.GetStatus() != 0) return nullptr;
    return CreateElementByKind(kind, s, version);
}

void TRynMask::CompileConditions() {
    // The base class compiles first; then each element gets its Attach call, in which for example
    // a TConnectionField opens its table source.
    TMask::CompileConditions();
    for (int i = 0; i < GetCount(); ++i)
        for (int j = 0; j < PageAt(i)->GetCount(); ++j) PageAt(i)->ElementAt(j)->Attach();
}

bool TRynMask::CheckEntries(const char* (*valueOf)(const std::string&, void*), void* data,
                            std::string& message) {
    message.clear();
    for (int i = 0; i < GetCount(); ++i)
        for (int j = 0; j < PageAt(i)->GetCount(); ++j) {
            auto* f = dynamic_cast<TInputField*>(PageAt(i)->ElementAt(j));
            if (!f || f->kind < 0) continue;
            // Without a valueOf function each input field is checked against an empty text. The
            // walk goes page by page and ends at the first negative code, so the message names one
            // field only.
            const int16_t code = f->CheckEntry(valueOf ? valueOf(f->fieldName, data) : "");
            if (code < 0) {
                message = EntryCheckMessage(code, f->fieldName);
                return false;
            }
        }
    return true;
}

int16_t TRynMask::Tokenize(const char* text) {
    // The tokens are thrown away: the call serves to learn from the result code whether the text
    // compiles against this mask's table.
    char tokens[kTokenSize] = {};
    return Formulas().Tokenize(GetTableHandle(), tokens, text);
}

std::string TRynMask::GetLinkedRelationName(const char* fieldName) {
    const TableHdl table = GetTableHandle();
    if (!table || !fieldName) return "";
    const int16_t n = RynTableGetFieldNo(table, fieldName);
    if (n <= 0) return "";
    FieldSpec spec{};
    if (RynTableGetFieldSpec(table, n, &spec) != 0) return "";
    // These are the two types for which NewField makes a TLinkField or a TRelationField; a field
    // of another type has no linked relation.
    if (spec.Type != 10 && spec.Type != 12) return "";
    // The length is bounded by the array, as a text that fills it completely would have no
    // terminating zero.
    std::string text(spec.TypeText, strnlen(spec.TypeText, sizeof spec.TypeText));
    // A text starting with '@' is replaced by the relation name of the mask's own source; without
    // a source it is returned unchanged.
    if (!text.empty() && text[0] == '@' && source) return source->GetRelationName(false);
    return text;
}

void TRynMask::BuildDefaultLayout(TDataSource* s, bool fieldsOnly) {
    source = s;
    Insert(new TMaskPage(this));
    // CreateField fits each field with the mask's formats, so one format has to exist before the
    // first field is made.
    if (formats.GetCount() == 0) formats.Insert(new TFormat);
    if (!s) return;
    TMaskPage* page = PageAt(0);
    page->width = 1100;
    TRect label{20, 20, 200, 50};
    TRect field{240, 20, 300, 50};
    const int count = s->GetNumFields();
    // Field numbers of the data source start at 1, and odd numbers fall into the left column, even
    // ones into the right.
    for (int i = 1; i <= count; ++i) {
        FieldSpec spec{};
        s->GetFieldSpec(int16_t(i), spec);
        if (!fieldsOnly) {
            auto* l = new TLabelElement(page, label, spec.Name);
            TRect r{label.left, label.top, label.left + 200, label.top + 50};
            l->FitHeight(r);
            l->SetRect(r.left, r.top, r.right, r.bottom);
            page->InsertElement(-1, l);
        }
        TMaskField* f = CreateField(spec, false);
        // A field type without an element class gets no element (and no null in the page).
        if (f) {
            f->page = page;
            TRect r{field.left, field.top, field.left + 300, field.top + 50};
            f->FitHeight(r);
            f->SetRect(r.left, r.top, r.right, r.bottom);
            // The fitted rectangle is kept, because its height decides how far the next pair moves
            // down.
            field = r;
            page->InsertElement(-1, f);
        } else {
            field = {field.left, field.top, field.left + 300, field.top + 50};
        }
        if (i % 2 == 1) {
            label.left += 540;
            label.right += 540;
            field.left += 540;
            field.right += 540;
        } else {
            // With a right-hand field 50 high the step is 50 + 20 = 70, so the first pair at top
            // 20 is followed by one at top 90. Both rectangles also return to the left column.
            const int down = field.bottom - field.top + 20;
            label = {20, label.top + down, 220, label.bottom + down};
            field = {240, field.top + down, 540, field.bottom + down};
        }
    }
    page->height = label.bottom + 20;
}

// ---- tabular masks ----

TMultiMask::TMultiMask() : TRynMask(2, nullptr) {
    // Page 0 holds the column titles and page 1 the row of fields; the other constructors produce
    // the same arrangement.
    PageAt(1)->SetColor(0xFFFFFF);
}

TMultiMask::TMultiMask(TDataSource* s, bool forLoading) : TRynMask(s) {
    // For loading, no field is looked up. The two empty pages are what TConnectionField reads a
    // stored body into, or writes when it has no sub-mask.
    if (forLoading) {
        AddPage();
        AddPage();
        PageAt(1)->SetColor(0xFFFFFF);
        return;
    }
    // Labels are left out, since BuildTabular makes the titles itself. In this constructor body
    // the virtual CreateField already is that of TMultiMask, so memo fields get their special
    // treatment.
    BuildDefaultLayout(s, true);
    BuildTabular();
}

void TMultiMask::BuildTabular() {
    TMaskPage* row = PageAt(0);
    row->SetColor(0xFFFFFF);
    int rowHeight = 0;
    for (int i = 0; i < row->GetCount(); ++i) {
        TMaskElement* e = row->ElementAt(i);
        e->frameStyle = 0;
        TRect r = e->GetRect();
        // The height from the form layout is dropped before fitting, and the largest fitted height
        // becomes the height of the row. A second loop is needed to apply it, because it is known
        // only after all elements are measured.
        r.bottom = r.top;
        e->FitHeight(r);
        rowHeight = std::max(rowHeight, r.bottom - r.top);
    }
    row->SetSize(1900, rowHeight);
    row->SetLayout(1);
    for (int i = 0; i < row->GetCount(); ++i) {
        TMaskElement* e = row->ElementAt(i);
        const TRect r = e->GetRect();
        e->SetRect(r.left, r.top, r.right, r.top + (rowHeight > 0 ? rowHeight : 40));
    }
    auto* header = new TMaskPage(this);
    header->SetSize(row->width, row->height);
    // Inserting at 0 moves the field page to index 1. The row pointer stays in use below, so it
    // must not be fetched again as page 0.
    AtInsert(0, header);
    for (int i = 0; i < row->GetCount(); ++i) {
        TMaskElement* e = row->ElementAt(i);
        auto* f = dynamic_cast<TMaskField*>(e);
        // Each title takes over the rectangle of its element and so stands above its column. An
        // element that is no field, or has a kind below 1, gets an empty title, which keeps both
        // pages in step.
        auto* l =
            new TLabelElement(header, e->GetRect(), f && e->kind >= 1 ? f->fieldName.c_str() : "");
        l->page = header;
        header->Insert(l);
    }
    header->height = header->GetCount() ? header->ElementAt(0)->GetRect().bottom + 20 : 80;
    header->width = 1900;
    header->layout = 1;
}

TMultiMask::TMultiMask(TwkCollection* columns, TDataSource* s) : TRynMask(2, s) {
    int headerHeight = 80, rowHeight = 50;
    TRect r{0, 0, 300, 50};
    int charWidth = 0;
    {
        TDC& dc = MeasuringDC();
        TwkFont& font = formats.At(0)->font;
        std::unique_ptr<TFont> f(font.CreateScaled(dc, 1, 1, 1, 1));
        // The context is shared by the whole thread and the scaled font ends with this block, so
        // the former font is selected again as soon as the metrics are read.
        const platform::gdi::FontSpec old = dc.selectFont(f->spec);
        TEXTMETRIC tm;
        dc.textMetrics(tm);
        dc.selectFont(old);
        charWidth = tm.aveCharWidth;
    }
    for (int i = 0; columns && i < columns->GetCount(); ++i) {
        auto* col = static_cast<TBrowserColumn*>(columns->At(i));
        // The column width counts characters, and one more is added as a margin: width 10 at an
        // average of 8 units gives (10 + 1) * 8 = 88.
        r.right = r.left + (col->width + 1) * charWidth;
        auto* label = new TLabelElement(PageAt(0), r, col->GetTitle().c_str());
        TRect fit = r;
        label->FitHeight(fit);
        r.top += 40;
        headerHeight = std::max(fit.bottom - fit.top, headerHeight);
        r.bottom = r.top + headerHeight;
        label->SetRect(r.left, r.top, r.right, r.bottom);
        PageAt(0)->InsertElement(-1, label);
        const int16_t n = s ? s->GetFieldNo(col->GetExpression().c_str()) : 0;
        TMaskElement* e = nullptr;
        if (n >= 1) {
            FieldSpec spec{};
            s->GetFieldSpec(n, spec);
            e = CreateField(spec, true);
        }
        // A column that names no field, has no data source or has a field type without an element
        // class is shown as a formula instead.
        if (!e) {
            auto* x = new TExpressionElement(PageAt(1), r, col->GetExpression().c_str());
            // SetLines also sets the result type: 1 for a number above 1, otherwise 6.
            x->SetLines(col->decimals);
            e = x;
        }
        e->page = PageAt(1);
        // Each element starts with the row height reached so far and may raise it for the columns
        // that follow.
        TRect er{r.left, 0, r.right, rowHeight};
        e->FitHeight(er);
        e->SetRect(er.left, er.top, er.right, er.bottom);
        rowHeight = std::max(rowHeight, er.bottom - er.top);
        PageAt(1)->InsertElement(-1, e);
        r.left = r.right;
    }
    PageAt(0)->SetSize(10000, headerHeight);
    PageAt(1)->SetSize(10000, rowHeight);
    PageAt(1)->SetColor(0xFFFFFF);
}

TMaskField* TMultiMask::CreateField(FieldSpec& spec, bool plain) {
    TMaskField* f = TRynMask::CreateField(spec, plain);
    if (f && f->kind == ekMemo) {
        // The bit is added to the options, so those set by the base class remain. The fitting has
        // already been done there.
        f->option |= 4;
        f->background = 0x0100FFFF;
    }
    return f;
}

}  // namespace kep
