/*
 * Builds, stores, attaches and draws the mask fields whose engine type needs special handling. A
 * field is made by name, from an engine field spec or from a stream; the stream constructors read
 * their own values after the base part, in the order StreamWrite puts them, so both sides must
 * change together. Attach then adjusts a field to the table it is bound to, and Relink opens the
 * related records that the relation field draws from. Memo and picture contents are fetched from
 * the data source when they are output, and an XDataSource error there leaves the contents out
 * instead of stopping the page.
 */
#include "webext/server/typed_fields.h"

#include <cstdlib>
#include <cstring>

#include "webext/foundation/resource_strings.h"
#include "webext/foundation/sgml_context.h"
#include "webext/foundation/string_helpers.h"
#include "webext/foundation/wk_font.h"
#include "webext/foundation/wk_stream.h"
#include "webext/server/data_source.h"
#include "webext/server/mask.h"

namespace kep {

using namespace maskio;

namespace {
// The length is bounded by the array itself, so a type text that fills the whole array without a
// closing zero is still read correctly.
std::string TypeText(const FieldSpec& spec) {
    return std::string(spec.TypeText, strnlen(spec.TypeText, sizeof spec.TypeText));
}
}  // namespace

// ---- choice fields ----

TSelectionField::TSelectionField(TMaskPage* page, int16_t style, const TRect& r, const char* name,
                                 const char* list, char separator, int n)
    : TInputField(page, style, dtText, r, name) {
    kind = ekSelectionList;
    SetList(list, separator, false);
    // Assigned after SetList, so the count given by the caller holds whatever SetList does to it.
    // It is narrowed to a byte, so n should stay within 0 to 255.
    lines = uint8_t(n);
}

TSelectionField::TSelectionField(TMaskPage* page, int16_t style, const TRect& r,
                                 const FieldSpec& spec)
    : TInputField(page, style, r, spec) {
    kind = ekSelectionList;
    // The base constructor has already seen the spec; setting the type afterwards makes the value
    // a text whatever was derived there.
    dataType = dtText;
    SetList(TypeText(spec).c_str(), ',', false);
    lines = 1;
}

TSelectionField::TSelectionField(THugeStream& s, uint16_t version) : TInputField(s, version) {
    kind = ekSelectionList;  // the old kind 5 is read as 4
}

// Replaces the list stored with the mask by the one in the table's current definition. Without a
// table, or when the table lacks the field or gives no spec, the stored list stays in use.
void TSelectionField::Attach() {
    TInputField::Attach();
    const TableHdl table = GetTableHandle();
    const int16_t n = table ? RynTableGetFieldNo(table, fieldName.c_str()) : 0;
    if (n <= 0) return;
    FieldSpec spec{};
    if (RynTableGetFieldSpec(table, n, &spec) != 0) return;
    // The line count belongs to the mask, not to the table, so it is carried over the SetList
    // call.
    const int keep = lines;
    SetList(TypeText(spec).c_str(), ',', listMode == 1);
    lines = uint8_t(keep);
}

// ---- yes/no fields ----

TYesNoField::TYesNoField(TMaskPage* page, int16_t style, const TRect& r, const char* name)
    : TInputField(page, style, dtText, r, name) {
    Init();
}

TYesNoField::TYesNoField(TMaskPage* page, int16_t style, const TRect& r, const FieldSpec& spec)
    : TInputField(page, style, r, spec) {
    dataType = dtText;
    Init();
}

void TYesNoField::Init() {
    kind = ekYesNo;
    // The order of the two items matters: GetValueText and CheckValue both take item 1 as yes and
    // item 0 as no. Other styles get no list here and show the field name as caption.
    if (style == 5) {
        caption.clear();
        SetList("Nein\r\nJa", 'A', false);
    } else {
        caption = fieldName;
    }
}

TYesNoField::TYesNoField(THugeStream& s, uint16_t version) : TInputField(s, version) {
    kind = ekYesNo;
    // Init is not run for a stored field, since it would set a default caption; the stored one
    // follows the base part.
    caption = ReadStr(s);
}

void TYesNoField::StreamWrite(THugeStream& s) {
    TInputField::StreamWrite(s);
    WriteStr(s, caption);
}

// With a list, the engine's text is replaced by the list's own wording: a value starting with J
// gives item 1, and everything else, an empty value included, gives item 0. The return code is
// still that of the base call.
int16_t TYesNoField::GetValueText(std::string& dst) {
    const int16_t r = TInputField::GetValueText(dst);
    if (listMode == 1 || listMode == 2) {
        const bool yes = !dst.empty() && dst[0] == 'J';
        GetListItem(yes ? 1 : 0, dst);
    }
    return r;
}

bool TYesNoField::GetList(std::string& dst, char separator, bool& open) {
    if (listMode == 1 || listMode == 2) return TInputField::GetList(dst, separator, open);
    char buf[256] = {};
    const bool loaded = LoadResourceString(52700, buf, 255);
    dst = buf;
    // The fourth character becomes the separator the caller asked for, so the resource text must
    // have a first item of exactly three characters. Texts of five characters or fewer are left as
    // they are.
    if (dst.size() > 5) dst[3] = separator;
    open = false;
    return loaded;
}

// Reverses GetValueText: the list may use other words, but the base check gets Ja or Nein. Only a
// match with item 1 gives Ja; any other result of FindListItem counts as Nein.
int16_t TYesNoField::CheckValue(const char* text) {
    if (listMode == 1 || listMode == 2)
        return TInputField::CheckValue(FindListItem(text) == 1 ? "Ja" : "Nein");
    return TInputField::CheckValue(text);
}

// ---- automatic numbers ----

TAutoNoField::TAutoNoField(TMaskPage* page, const TRect& r, const char* name)
    : TInputField(page, 1, dtText, r, name) {
    kind = ekAutoNo;
    lockMode = 3;
}

TAutoNoField::TAutoNoField(TMaskPage* page, int16_t style, const TRect& r, const FieldSpec& spec)
    : TInputField(page, style, r, spec) {
    kind = ekAutoNo;
    dataType = dtText;
    lockMode = 3;
}

// ---- link and relation fields ----

TAdlField::TAdlField(TMaskPage* page, int16_t style, const TRect& r, const char* name)
    : TInputField(page, style, dtText, r, name) {
    kind = ekLink;
}

TAdlField::TAdlField(TMaskPage* page, int16_t style, const TRect& r, const FieldSpec& spec)
    : TInputField(page, style, r, spec) {
    kind = ekLink;
    dataType = dtText;
}

TAdlField::TAdlField(THugeStream& s, uint16_t version) : TInputField(s, version) {
    // TRelationField's stream constructor runs after this one and puts its own kind over it;
    // TLinkField keeps ekLink.
    kind = ekLink;
    adlText = ReadStr(s);
    adlValue = ReadI16(s);
}

void TAdlField::StreamWrite(THugeStream& s) {
    TInputField::StreamWrite(s);
    WriteStr(s, adlText);
    WriteI16(s, adlValue);
}

// Gives the link text the engine supplies, not the stored number, which GetLinkNumber reads.
// Without a table the field name stands in and the result is 0. With one, dst is set even if the
// engine returns an error code.
int16_t TLinkField::GetValueText(std::string& dst) {
    const TableHdl table = GetTableHandle();
    if (!table) {
        dst = fieldName;
        return 0;
    }
    char buf[256] = {};
    const int16_t r = RynTableGetLinkInfo(table, fieldName.c_str(), buf, 255);
    dst = buf;
    return r;
}

int TLinkField::GetListButtonRect(TRect& r) {
    GetInnerRect(r);
    // The button sits at the right end and is three quarters as wide as it is high: with a height
    // of 20 and a right edge of 200 it starts at 185.
    r.left = r.right - (r.bottom - r.top) * 3 / 4;
    return 0;
}

long TLinkField::GetLinkNumber() {
    std::string text;
    // The base version is named explicitly, because this class's own GetValueText would give the
    // link text instead of the number.
    TInputField::GetValueText(text);
    // Only the first ten characters count, and strtol stops at the first character that is no
    // digit: "42 x" gives 42. An empty or non-numeric text gives 0, so 0 does not prove that a
    // number was stored.
    return std::strtol(text.substr(0, 10).c_str(), nullptr, 10);
}

TRelationField::TRelationField(TMaskPage* page, int16_t style, const TRect& r, const char* name)
    : TAdlField(page, style, r, name) {
    kind = ekRelation;
    lines = 3;
}

TRelationField::TRelationField(TMaskPage* page, int16_t style, const TRect& r,
                               const FieldSpec& spec)
    : TAdlField(page, style, r, spec) {
    kind = ekRelation;
    lines = 3;
}

TRelationField::~TRelationField() {
    delete related;
}

// A field that the table does not know gets an empty display field. SetDisplayField is virtual, so
// a derived class can choose another one.
void TRelationField::Attach() {
    TInputField::Attach();
    const TableHdl table = GetTableHandle();
    if (!table || RynTableGetFieldNo(table, fieldName.c_str()) <= 0) {
        SetDisplayField(false);
        return;
    }
    SetDisplayField(true);
}

void TRelationField::Relink() {
    delete related;
    // Cleared at once, so that an exception further down cannot leave a deleted pointer for the
    // destructor to delete again.
    related = nullptr;
    const TableHdl table = GetTableHandle();
    if (table) {
        const TableHdl rel = RynTableCreateRelTable(table, fieldName.c_str());
        if (rel > 0) {
            try {
                related = new TRynDataSource(rel, false);
            } catch (const XDataSource&) {
                related = nullptr;
            }
        }
    }
    // Having no table, no relation handle or a data source that fails to open all leave related
    // null, and so end in this one check.
    CheckCondition(related != nullptr, "Fehler im ADL-System bei TRelationField.EnterRecord");
}

// Tells only whether related records exist; their texts come from RelatedLines.
int16_t TRelationField::GetValueText(std::string& dst) {
    if (GetTableHandle() && related) {
        dst = related->RecordCount() > 0 ? "RELATION" : "";
        return 0;
    }
    dst = fieldName;
    return 0;
}

std::vector<std::string> TRelationField::RelatedLines() {
    std::vector<std::string> out;
    if (!related) {
        out.push_back(fieldName);
        return out;
    }
    try {
        // Starts at the first record on each call and moves the cursor of related. The loop ends
        // on a negative position or when enough lines are collected: with five records and lines
        // at 3 it takes three and leaves the cursor on the fourth.
        for (int r = related->MoveTo(mtFirst); r >= 0 && int(out.size()) < lines;
             r = related->MoveBy(1)) {
            std::string text = related->GetStr(displayField.c_str());
            if (text.size() > 255) text.resize(255);
            char buf[256] = {};
            // If the display field has link info of its own, that text replaces the plain value;
            // an error or an empty result keeps the value.
            if (RynTableGetLinkInfo(related->GetTableHandle(), displayField.c_str(), buf, 255) ==
                    0 &&
                buf[0])
                text = buf;
            out.push_back(text);
        }
    } catch (const XDataSource&) {
    }
    return out;
}

void TRelationField::Draw(TSgmlContext& c, int x, int y, TPoint& end, bool contents, bool flag,
                          bool design) {
    TMaskElement::Draw(c, x, y, end, contents, flag, design);
    if (!contents || (frameStyle < 0 && !design)) return;
    // The alignment goes into the low bits: align 1 gives 0xA01, align 2 gives 0xA02 and anything
    // else 0xA00.
    const uint16_t format = uint16_t((align == 1 ? 1 : align == 2 ? 2 : 0) | 0xA00);
    c.SetFormat(FormatNumber());
    TColor old = 0;
    // With flag set the colour in the context is kept, so it is restored below only under the same
    // condition.
    if (!flag) old = c.SetTextColor(GetTextColor());
    c.SetBkMode(1);
    c.SetTextAlign(0);
    TRect r = Moved(GetInnerRect(), x, y);
    if (design) {
        c.DrawText(fieldName.c_str(), int(fieldName.size()), r, format);
    } else {
        TMask* m = GetMask();
        const int h = m ? m->GetLineHeight(formatIndex) : 0;
        for (const std::string& line : RelatedLines()) {
            c.DrawText(line.c_str(), int(line.size()), r, format);
            r.top += h;
            r.bottom += h;
        }
    }
    // The mode is set to 2, not to a saved value, so whatever is drawn next must expect 2.
    c.SetBkMode(2);
    if (!flag) c.SetTextColor(old);
    c.ClearFormat();
}

// ---- memos ----

TMemoField::TMemoField(TMaskPage* page, const TRect& r, const char* name)
    : TMaskField(page, 2, r, name), caption(name ? name : "") {
    kind = ekMemo;
    frameStyle = 0;
    background = IndexToColor(8);
}

// The caption can be taken from fieldName because the base constructor has filled it before this
// member is initialised.
TMemoField::TMemoField(TMaskPage* page, int16_t style, const TRect& r, const FieldSpec& spec)
    : TMaskField(page, style, r, spec), caption(fieldName) {
    kind = ekMemo;
    frameStyle = 0;
    background = IndexToColor(8);
}

TMemoField::TMemoField(THugeStream& s, uint16_t version) : TMaskField(s, version) {
    kind = ekMemo;
    caption = ReadStr(s);
    // Streams before version 27 hold no option byte; reading one would shift everything after it.
    // StreamWrite always writes the byte, so its output must carry version 27 or later.
    memoOption = version >= 27 ? ReadU8(s) : 1;
}

void TMemoField::StreamWrite(THugeStream& s) {
    TMaskField::StreamWrite(s);
    WriteStr(s, caption);
    WriteU8(s, memoOption);
}

void TMemoField::Draw(TSgmlContext& c, int x, int y, TPoint& end, bool contents, bool flag,
                      bool design) {
    TMaskElement::Draw(c, x, y, end, contents, flag, design);
    // Outside design mode no text is drawn here; Print puts out the memo itself.
    if (design) DrawTextLine(c, fieldName.substr(0, 40).c_str(), Moved(GetInnerRect(), x, y), 0);
}

// Prints as much of the memo as fits above p.end.y and remembers in p.continuation where to go on,
// so the caller must pass the same p again for the next page. A finished, missing or unreadable
// memo clears the continuation and sets p.end.y to the field's lower edge.
void TMemoField::Print(TSgmlContext& c, TPrintParams& p) {
    const TRect outer = GetRect();
    TRect inner = GetInnerRect();
    const int bottomMargin = outer.bottom - inner.bottom;
    inner = Moved(inner, p.x, p.y);
    TDataSource* s = GetSource();
    std::unique_ptr<TFormattedText> text;
    if (s) {
        try {
            text.reset(s->GetMemo(fieldName.c_str()));
        } catch (const XDataSource&) {
        }
    }
    if (text) {
        text->wrap = 1;
        c.SetFormat(FormatNumber());
        text->Format(c, inner.right - inner.left, true);
        c.ClearFormat();
        // The text may run down to the limit given by the caller, less the field's lower margin:
        // with an outer bottom of 200, an inner bottom of 196 and a limit of 800 it ends at 796.
        inner.bottom = p.end.y - bottomMargin;
        // The cast gives null both without a continuation and with one of another type; printing
        // then starts at character 0.
        auto* pos = dynamic_cast<TMemoPos*>(p.continuation);
        int charPos = pos ? pos->charPos : 0;
        DrawFormattedText(c, *text, charPos, inner, 0);
        // DrawFormattedText updates charPos; -1 means the text is complete, any other value is
        // where the next page begins. In that case p.end.y stays at the caller's limit.
        if (charPos != -1) {
            if (!pos) {
                p.ClearContinuation();
                pos = new TMemoPos;
                p.continuation = pos;
            }
            pos->charPos = charPos;
            return;
        }
    }
    p.ClearContinuation();
    p.end.y = inner.bottom + bottomMargin;
}

// ---- pictures ----

TPictureField::TPictureField(TMaskPage* page, int16_t style, const TRect& r, const char* name)
    : TMaskField(page, style, r, name), caption(name ? name : "") {
    kind = ekPicture;
    if (style == 2) background = IndexToColor(8);
}

TPictureField::TPictureField(TMaskPage* page, int16_t style, const TRect& r, const FieldSpec& spec)
    : TMaskField(page, style, r, spec), caption(fieldName) {
    kind = ekPicture;
    if (style == 2) background = IndexToColor(8);
}

TPictureField::TPictureField(THugeStream& s, uint16_t version) : TMaskField(s, version) {
    kind = ekPicture;
    caption = ReadStr(s);
    drawMode = ReadI16(s);
    // As with memos, the option byte exists only from version 27 on.
    pictureOption = version >= 27 ? ReadU8(s) : 1;
}

void TPictureField::StreamWrite(THugeStream& s) {
    TMaskField::StreamWrite(s);
    WriteStr(s, caption);
    WriteI16(s, drawMode);
    WriteU8(s, pictureOption);
}

void TPictureField::Draw(TSgmlContext& c, int x, int y, TPoint& end, bool contents, bool flag,
                         bool design) {
    TMaskElement::Draw(c, x, y, end, contents, flag, design);
    const TRect r = Moved(GetInnerRect(), x, y);
    if (design) {
        DrawTextLine(c, fieldName.substr(0, 255).c_str(),
                     {r.left + 10, r.top + 10, r.right - 10, r.bottom - 10}, 0);
        return;
    }
    // The frame is already drawn by now, so each early return from here on leaves an empty frame.
    if (!contents || style != 6 || frameStyle < 0) return;
    TDataSource* s = GetSource();
    if (!s) return;
    int32_t type = 0;
    // The picture goes to the context from memory: the engine's blob stream reads forward
    // only, and the context may rewind what it copies.
    TMemStream picture(0, 4096);
    try {
        std::unique_ptr<THugeStream> stream(s->GetBlobStream(fieldName.c_str(), type));
        if (!stream) return;
        // Counts from the current position, not from the start: a stream of 5000 bytes standing at
        // 78 gives 4922.
        const int32_t size = stream->GetSize() - stream->GetPos();
        if (size <= 0) return;
        // Room for the whole picture at once: grown by each piece copied, the stream would
        // copy all it holds again every time, and a picture of some megabytes would keep the
        // service busy for minutes.
        picture.SetSize(size, 1);
        if (picture.GetSize() < size) return;
        picture.CopyFrom(*stream, size);
        // A copy that broke off is dropped, so half a picture is never passed on.
        if (stream->GetStatus() != 0 || picture.GetStatus() != 0) return;
    } catch (const XDataSource&) {
        return;
    } catch (const TXBase&) {
        return;
    }
    // Copying left the position behind the data, while the context has to read from the start.
    picture.Seek(0);
    c.DrawPictureStream(r, drawMode, type, picture, nullptr);
}

}  // namespace kep
