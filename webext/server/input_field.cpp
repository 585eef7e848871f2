/*
 * Gives mask fields their stored properties, value checks, choice lists and stream format. A field
 * keeps its formula, default and check in its own members, but once it has a data source the
 * getters for these ask the source, and the setters write to both. Attach pushes the field's own
 * settings into the source, and StreamWrite pulls the live ones back before saving. Typed text
 * runs through CheckEntry, which parses it by data type against the field's limits, and then
 * through the mask. Results are 0 for success and small negative codes for the kind of failure.
 */
#include "webext/server/input_field.h"

#include <algorithm>
#include <cstring>

#include "webext/foundation/sgml_context.h"
#include "webext/foundation/string_helpers.h"
#include "webext/foundation/wk_font.h"
#include "webext/foundation/wk_stream.h"
#include "webext/server/data_source.h"
#include "webext/server/mask.h"
#include "webext/server/picture_validator.h"

namespace kep {

using namespace maskio;

namespace {

// Bound used for real fields in both directions when no narrower check is set; SetCheck also
// measures new limits against it.
constexpr double kMaxReal = 1.7e38;

// Maps a table's field type to the field's data type. Unlisted types become dtText, so type 1 ends
// up there too. GetFieldType goes the other way and must be kept in step.
int16_t DataTypeOf(int engineType) {
    switch (engineType) {
        case 4:
            return dtByte;
        case 2:
            return dtInteger;
        case 3:
            return dtReal;
        case 6:
            return dtDate;
        case 13:
            return dtTime;
        default:
            return dtText;
    }
}

// Gives the inclusive limits of the integer-like types. For other types it returns false and
// leaves min and max as they were, so callers set them to 0 beforehand. An integer field starts at
// -32767, so -32768 counts as out of range.
bool LimitsOf(int dataType, int32_t& min, int32_t& max) {
    switch (dataType) {
        case dtByte:
            min = 0, max = 255;
            return true;
        case dtInteger:
            min = -32767, max = 32767;
            return true;
        case dtDate:
            min = 1, max = 2147483647;
            return true;
        case dtTime:
            min = 0, max = 20864;
            return true;
        default:
            return false;
    }
}

// Takes one line of a two-line range text. The buffer is zeroed and one byte larger than the limit
// passed on, which keeps room for the terminator.
std::string Line(const std::string& text, int index) {
    char buf[40] = {};
    GetLine(text.c_str(), index, buf, 39);
    return buf;
}

std::string RealText(double v, int decimals) {
    char buf[64] = {};
    RealToStr(v, uint16_t(decimals), buf, sizeof buf - 1);
    return buf;
}

}  // namespace

// Decimal commas are accepted in input, while parsing and the data source work with points: "1,5"
// becomes "1.5". It replaces every comma, not just the first.
void CommaToPoint(std::string& text) {
    std::replace(text.begin(), text.end(), ',', '.');
}

// Returns 0 when the text parses and lies within min and max inclusive, -1 when it is null or does
// not parse, and -2 when it is out of range. On -2 the parsed number has already been stored in
// value, so callers must look at the result before relying on it.
int16_t ParseIntValue(int dataType, const char* text, int32_t min, int32_t max, int32_t& value) {
    if (!text) return -1;
    if (dataType == dtDate || dataType == dtTime) {
        uint16_t error = 0;
        value =
            dataType == dtDate ? DateStrToLongInt(text, &error) : TimeStrToLongInt(text, &error);
        if (error != 0) return -1;
    } else {
        long v = 0;
        int errPos = 0;
        StrToNum(text, v, errPos);
        // Empty text is refused here on its own, whatever StrToNum reports for it.
        if (errPos != 0 || !*text) return -1;
        // Clamping comes before the narrowing cast. Where long has 64 bits, 4294967297 would
        // otherwise wrap to 1 and pass the range test; clamped it is 2147483647 and a byte or
        // integer field refuses it with -2.
        value = int32_t(std::clamp<long>(v, INT32_MIN, INT32_MAX));
    }
    return value < min || value > max ? -2 : 0;
}

// Same result codes as ParseIntValue. The text must already use a decimal point, so callers run
// CommaToPoint first.
int16_t ParseRealValue(const char* text, double min, double max, double& value) {
    if (!text || !*text) return -1;
    int errPos = 0;
    StrToNum(text, value, errPos);
    if (errPos != 0) return -1;
    // Written as a negated >= so that a NaN, for which every ordered comparison is false, is
    // reported as out of range instead of slipping through.
    return !(value >= min) || value > max ? -2 : 0;
}

// Counterpart of ParseIntValue: dates and times are written in their text form, other types as a
// plain decimal number.
std::string ValueToText(int dataType, int32_t value) {
    char buf[64] = {};
    if (dataType == dtDate)
        LongIntToDateStr(value, buf, 63);
    else if (dataType == dtTime)
        LongIntToTimeStr(value, buf, 63);
    else
        std::snprintf(buf, sizeof buf, "%ld", long(value));
    return buf;
}

// ---- mask fields ----

TMaskField::TMaskField(TMaskPage* page, int16_t style, const TRect& r, const char* name)
    : TMaskElement(page, style, r.left, r.top, r.right, r.bottom), fieldName(name ? name : "") {
    frameStyle = 1;
}

// Builds the field from a table column. The name in the spec is a fixed-size array that may fill
// its space without a terminator, hence strnlen. Attribute bit 4 sets lockMode 1, which IsEditable
// lets through only in mode 2.
TMaskField::TMaskField(TMaskPage* page, int16_t style, const TRect& r, const FieldSpec& spec)
    : TMaskElement(page, style, r.left, r.top, r.right, r.bottom),
      fieldName(spec.Name, strnlen(spec.Name, sizeof spec.Name)),
      lockMode((spec.Attributes & 4) ? 1 : 0) {
    frameStyle = 1;
}

// Reads members in exactly the order StreamWrite puts them out. Streams below version 19 hold only
// macro2, so the other three macro texts are skipped for them; reading them anyway would shift
// everything that follows.
TMaskField::TMaskField(THugeStream& s, uint16_t version) : TMaskElement(s, version) {
    fieldName = ReadStr(s);
    lockMode = ReadI16(s);
    lockCondition = ReadStr(s);
    if (version >= 19) {
        macro0 = ReadStr(s);
        macro1 = ReadStr(s);
        macroSpare = ReadStr(s);
    }
    macro2 = ReadStr(s);
}

// Writes all four macro texts unconditionally, which is the layout the reading constructor expects
// from version 19 on. A change in order or type here needs the same change there.
void TMaskField::StreamWrite(THugeStream& s) {
    TMaskElement::StreamWrite(s);
    WriteStr(s, fieldName);
    WriteI16(s, lockMode);
    WriteStr(s, lockCondition);
    WriteStr(s, macro0);
    WriteStr(s, macro1);
    WriteStr(s, macroSpare);
    WriteStr(s, macro2);
}

// Analyses the field name as an expression and returns the relation bits found. A name that cannot
// be analysed counts as using none.
uint32_t TMaskField::GetUsedRelations() {
    uint16_t k = 0;
    uint32_t relations = 0;
    if (Formulas().AnalizeExpression(0, fieldName.c_str(), k, relations) != 0) return 0;
    return relations;
}

// Mode 0 and lockMode 2 or more refuse at once; lockMode 1 passes only in mode 2. After that the
// lock condition decides: a non-zero evaluation means editable. An empty condition, or one that
// does not tokenize against the table, leaves the field editable.
bool TMaskField::IsEditable(int mode) {
    if (mode == 0 || lockMode >= 2) return false;
    if (mode != 2 && lockMode == 1) return false;
    if (lockCondition.empty()) return true;
    char tokens[kTokenSize] = {};
    const TableHdl table = GetTableHandle();
    if (Formulas().TokenizeSelection(table, tokens, lockCondition.c_str()) != 0) return true;
    return Formulas().EvalSelection(table, tokens) != 0;
}

// Without a mask the text is emptied and -1 returned, so a caller that ignores the result still
// sees no stale value.
int16_t TMaskField::GetValueText(std::string& dst) {
    TMask* m = GetMask();
    if (!m) {
        dst.clear();
        return -1;
    }
    m->GetFieldText(fieldName.c_str(), dst);
    return 0;
}

// Returns -6 when the field has no name or the table does not know it. Otherwise the column's spec
// goes to CheckFieldSpec, which for input fields answers 0 for a matching type and -2 for a
// mismatch.
int16_t TMaskField::BindToField(TDataSource& s) {
    if (fieldName.empty()) return -6;
    const int16_t n = RynTableGetFieldNo(s.GetTableHandle(), fieldName.c_str());
    if (n <= 0) return -6;
    FieldSpec spec{};
    RynTableGetFieldSpec(s.GetTableHandle(), n, &spec);
    return CheckFieldSpec(spec);
}

// Stores mode and condition before checking them, so they stay in place even when the result
// reports an error. An empty condition returns -99 without being tokenized; otherwise the
// tokenizer's result is passed on.
int16_t TMaskField::SetLockCondition(int mode, const char* condition) {
    lockMode = int16_t(mode);
    lockCondition = condition ? condition : "";
    if (lockCondition.empty()) return -99;
    char tokens[kTokenSize] = {};
    return Formulas().TokenizeSelection(GetTableHandle(), tokens, lockCondition.c_str());
}

// Events 0 to 2 have a macro text, any other gives null. The pointer refers to the member itself,
// so it is valid only as long as the field. macroSpare is carried through the stream but belongs
// to no event.
const std::string* TMaskField::GetMacro(int event) const {
    switch (event) {
        case 0:
            return &macro0;
        case 1:
            return &macro1;
        case 2:
            return &macro2;
        default:
            return nullptr;
    }
}

// A null text clears the macro. An unknown event is ignored and still returns 0.
int16_t TMaskField::SetMacro(int event, const char* text) {
    std::string* target = event == 0   ? &macro0
                          : event == 1 ? &macro1
                          : event == 2 ? &macro2
                                       : nullptr;
    if (target) *target = text ? text : "";
    return 0;
}

// Returns 0 without running anything when there is no table, no macro for the event, a text that
// does not tokenize, or an empty token list. Only an executed macro can give another result, so 0
// alone does not prove that it ran.
int16_t TMaskField::RunMacro(int event) {
    const TableHdl table = GetTableHandle();
    const std::string* text = GetMacro(event);
    if (table <= 0 || !text) return 0;
    char tokens[kTokenSize] = {};
    if (Formulas().Tokenize(table, tokens, text->c_str()) != 0 || tokens[0] == 0) return 0;
    char result[256] = {};
    return Formulas().ExecMacro(table, result, tokens, 255, 0);
}

// ---- input fields ----

TInputField::TInputField(TMaskPage* page, int16_t style, int16_t type, const TRect& r,
                         const char* name)
    : TMaskField(page, style, r, name), dataType(type), lines(type == dtReal ? 2 : 1) {
    kind = ekInput;
}

// Attribute bits 1 and 2 both take their text from spec.Formula: bit 1 as the formula that fills
// the field, bit 2 as a range check with its two limits on separate lines. The data type is set in
// the initializer list because SetCheck parses the limits by it.
TInputField::TInputField(TMaskPage* page, int16_t style, const TRect& r, const FieldSpec& spec)
    : TMaskField(page, style, r, spec), dataType(DataTypeOf(spec.Type)) {
    kind = ekInput;
    if (spec.Attributes & 1) {
        autoEntry.mode = 1;
        autoEntry.expression.assign(spec.Formula, strnlen(spec.Formula, sizeof spec.Formula));
    }
    if (spec.Attributes & 2) SetCheck(1, spec.Formula, "");
    lines = dataType == dtReal ? uint8_t(spec.Size.Length) : 1;
}

// The base class part comes first in the stream. The auto-entry expression is present only for
// mode 1, so the mode has to be read before deciding whether a string follows.
TInputField::TInputField(THugeStream& s, uint16_t version) : TMaskField(s, version) {
    kind = ekInput;
    dataType = ReadI16(s);
    align = ReadU8(s);
    lines = ReadU8(s);
    autoEntry.mode = ReadI16(s);
    if (autoEntry.mode == 1) autoEntry.expression = ReadStr(s);
    defaultExpr = ReadStr(s);
    ReadCheckAndList(s, version);
}

// The check kind and list mode act as tags that determine which values follow: two integers, two
// doubles or texts for the check, then one or three texts for the list. Kind 3 has a message only
// from version 16 on; for earlier streams checkMessage is not read.
void TInputField::ReadCheckAndList(THugeStream& s, uint16_t version) {
    checkKind = ReadI16(s);
    switch (checkKind) {
        case 0:
            break;
        case 1:
            minInt = ReadI32(s);
            maxInt = ReadI32(s);
            break;
        case 2:
            minReal = ReadF64(s);
            maxReal = ReadF64(s);
            break;
        case 3:
            checkText = ReadStr(s);
            if (version >= 16) checkMessage = ReadStr(s);
            break;
        case 4:
            checkText = ReadStr(s);
            checkMessage = ReadStr(s);
            break;
        default:
            ReportError(1000, "Unbekannter EntryCheck in TMaskField.StreamRead");
    }
    listMode = ReadI16(s);
    if (listMode == 1 || listMode == 2) {
        listText = ReadStr(s);
    } else if (listMode == 3 || listMode == 4) {
        listText = ReadStr(s);
        lookupText2 = ReadStr(s);
        lookupText3 = ReadStr(s);
    }
}

// Saves what is in force, not just what the members hold. With a data source, formula and check
// are fetched from it and stored back into the field before being written; the default is written
// directly from the getter's result. The output must match the reading constructor and
// ReadCheckAndList item for item.
void TInputField::StreamWrite(THugeStream& s) {
    TMaskField::StreamWrite(s);
    WriteI16(s, dataType);
    WriteU8(s, align);
    WriteU8(s, lines);
    std::string formula;
    const int16_t mode = GetFormula(formula);
    SetAutoEntry(mode, formula.c_str());
    WriteI16(s, autoEntry.mode);
    if (autoEntry.mode == 1) WriteStr(s, autoEntry.expression);
    std::string def;
    GetDefault(def);
    WriteStr(s, def);
    std::string text, message;
    const int16_t kind = GetCheck(text, message);
    // Only a field with a source needs this refresh. Without one the members are already the
    // truth, and the detour would send real limits through text with a set number of decimals.
    // SetCheck works on local copies here, which matters because it clears the members on the way.
    if (GetSource()) SetCheck(kind, text.c_str(), message.c_str());
    WriteI16(s, checkKind);
    switch (checkKind) {
        case 0:
            break;
        case 1:
            WriteI32(s, minInt);
            WriteI32(s, maxInt);
            break;
        case 2:
            WriteF64(s, minReal);
            WriteF64(s, maxReal);
            break;
        case 3:
        case 4:
            WriteStr(s, checkText);
            WriteStr(s, checkMessage);
            break;
        default:
            ReportError(1000, "Unbekannter EntryCheck in TMaskField.StreamWrite");
    }
    WriteI16(s, listMode);
    if (listMode == 1 || listMode == 2) {
        WriteStr(s, listText);
    } else if (listMode == 3 || listMode == 4) {
        WriteStr(s, listText);
        WriteStr(s, lookupText2);
        WriteStr(s, lookupText3);
    }
}

// The base class draws first, then the content on top of it. A negative frame style suppresses the
// content except in design mode, where the field name stands in for the value. Text is cut to 255
// characters.
void TInputField::Draw(TSgmlContext& c, int x, int y, TPoint& end, bool contents, bool flag,
                       bool design) {
    TMaskElement::Draw(c, x, y, end, contents, flag, design);
    if (!contents || (frameStyle < 0 && !design)) return;
    TRect r = GetInnerRect();
    // The inner rectangle is relative to the drawing origin, so x and y are added to both edges.
    r = {r.left + x, r.top + y, r.right + x, r.bottom + y};
    std::string text;
    if (design) {
        text = fieldName.substr(0, 255);
    } else {
        GetValueText(text);
        if (text.size() > 255) text.resize(255);
        // With flag set, each '^' in the value is shown as a blank; the stored value is unaffected
        // because text is a local copy.
        if (flag) std::replace(text.begin(), text.end(), '^', ' ');
    }
    if (GetLines() <= 1)
        DrawTextLine(c, text.c_str(), r, align);
    else
        DrawWrappedText(c, text, r, align);
}

// Reverse of DataTypeOf, except that the three real types all give 3. Going back through
// DataTypeOf therefore turns dtReal4 and dtReal5 into dtReal.
int16_t TInputField::GetFieldType() {
    switch (dataType) {
        case dtByte:
            return 4;
        case dtInteger:
            return 2;
        case dtReal4:
        case dtReal5:
        case dtReal:
            return 3;
        case dtDate:
            return 6;
        case dtTime:
            return 13;
        default:
            return 1;
    }
}

int16_t TInputField::CheckFieldSpec(const FieldSpec& spec) {
    switch (dataType) {
        case dtText:
            return spec.Type == 1 ? 0 : -2;
        case dtByte:
            return spec.Type == 4 ? 0 : -2;
        case dtInteger:
            return spec.Type == 2 ? 0 : -2;
        case dtReal:
            // Decimals need not be equal, but both sides must have some or both none: 2 against 3
            // is accepted, 0 against 2 gives -2.
            return spec.Type == 3 && ((spec.Size.Length == 0) == (lines == 0)) ? 0 : -2;
        case dtDate:
            return spec.Type == 6 ? 0 : -2;
        case dtTime:
            return spec.Type == 13 ? 0 : -2;
        default:
            return -2;
    }
}

// A field with an automatic entry cannot be edited, whatever its lock settings say.
bool TInputField::IsEditable(int mode) {
    return autoEntry.mode == 0 && TMaskField::IsEditable(mode);
}

// Hands the field's settings to its source. It must use the GetOwn variants: GetFormula,
// GetDefault and GetCheck would ask the very source that is to be filled. Without a source nothing
// happens.
void TInputField::Attach() {
    TDataSource* s = GetSource();
    if (!s) return;
    std::string formula;
    GetOwnFormula(formula);
    s->SetFormula(fieldName.c_str(), formula.c_str(), lockMode == 1);
    std::string def;
    GetOwnDefault(def);
    s->SetDefaultExpr(fieldName.c_str(), def.c_str());
    std::string text, message;
    const int16_t kind = GetOwnCheck(text, message);
    CommaToPoint(text);
    s->SetCheck(fieldName.c_str(), kind, text.c_str(), message.c_str());
}

int16_t TInputField::GetValueText(std::string& dst) {
    TMask* m = GetMask();
    if (!m) {
        dst.clear();
        return -1;
    }
    // For real fields 255 in lines means no set number of decimals, so the value is fetched like
    // ordinary text.
    if (dataType == dtReal && lines != 255)
        return m->GetFieldRealText(fieldName.c_str(), dst, lines);
    return m->GetFieldText(fieldName.c_str(), dst);
}

int16_t TInputField::CheckAutoEntry(int mode, const char* formula) {
    return mode == 1 ? Formulas().CheckExpression(GetTableHandle(), formula) : 0;
}

// The expression is kept only for mode 1; otherwise it is left empty. As the old expression is
// cleared before the new one is copied, formula must not point into it.
int16_t TInputField::SetAutoEntry(int mode, const char* formula) {
    CheckCondition(mode < 2, "Ung\xfcltiges AutoEntry in TMaskField.SetAutoEntry");
    if (TDataSource* s = GetSource()) s->SetFormula(fieldName.c_str(), formula, lockMode == 1);
    autoEntry.expression.clear();
    autoEntry.mode = int16_t(mode);
    if (mode == 1 && formula) autoEntry.expression = formula;
    return 0;
}

int16_t TInputField::GetFieldWidth() {
    TMask* m = GetMask();
    return m ? m->GetFieldWidth(fieldName.c_str()) : 0;
}

// Checks typed text by data type without consulting the mask. Empty input passes. Otherwise -1
// means unparsable, -2 out of range and -5 not matching the picture. A text field is tested only
// for check kind 4.
int16_t TInputField::CheckEntry(const char* input) {
    if (!input || !*input) return 0;
    std::string text = input;
    switch (dataType) {
        case dtText:
            if (checkKind == 4) {
                TPictureValidator validator(checkText.c_str(), false);
                return validator.IsValid(text.c_str()) ? 0 : -5;
            }
            return 0;
        case dtByte:
        case dtInteger:
        case dtDate:
        case dtTime: {
            if (dataType == dtDate) CommaToPoint(text);
            int32_t min = 0, max = 0, value = 0;
            // The field's own limits replace those of the type. The result of LimitsOf can be
            // ignored because the four types in this branch all have limits.
            if (checkKind == 1) {
                min = minInt;
                max = maxInt;
            } else {
                LimitsOf(dataType, min, max);
            }
            return ParseIntValue(dataType, text.c_str(), min, max, value);
        }
        case dtReal: {
            CommaToPoint(text);
            double min = -kMaxReal, max = kMaxReal, value = 0;
            // A real field may carry integer limits from kind 1 as well as real ones from kind 2;
            // with neither, kMaxReal bounds it on both sides.
            if (checkKind == 1) {
                min = minInt;
                max = maxInt;
            } else if (checkKind == 2) {
                min = minReal;
                max = maxReal;
            }
            return ParseRealValue(text.c_str(), min, max, value);
        }
        default:
            return 0;
    }
}

// Without a plain list, or with an empty one, the item is empty and the result is still true.
// Otherwise the result is that of GetLine, with the item held in a 256 byte buffer.
bool TInputField::GetListItem(int index, std::string& dst) {
    dst.clear();
    if ((listMode != 1 && listMode != 2) || listText.empty()) return true;
    char buf[256] = {};
    const bool ok = GetLine(listText.c_str(), index, buf, 255);
    dst = buf;
    return ok;
}

// The button sits at the right edge of the inner rectangle, its width three quarters of the
// height: a field 20 high with its right edge at 200 gets a button from 185 to 200. Without a list
// the rectangle is empty; the return value is 0 either way, so test the rectangle.
int TInputField::GetListButtonRect(TRect& r) {
    if (listMode == 0) {
        r = {};
        return 0;
    }
    GetInnerRect(r);
    r.left = r.right - (r.bottom - r.top) * 3 / 4;
    return 0;
}

// Separator 'A' is a marker that asks for the stored text unchanged, as in SetList. When the field
// has no plain list, false is returned and neither dst nor open is touched. Mode 2 is the open
// list.
bool TInputField::GetList(std::string& dst, char separator, bool& open) {
    if (listMode != 1 && listMode != 2) return false;
    if (separator == 'A') {
        dst = listText;
    } else {
        std::vector<char> buf(listText.size() + 1);
        JoinLines(buf.data(), listText.c_str(), int(listText.size()), separator);
        dst = buf.data();
    }
    open = listMode == 2;
    return true;
}

// The field's own check comes first and its error wins; the mask is asked only about text that
// passed. CheckEntry converts commas in a copy of its own, so the conversion is repeated here for
// the mask.
int16_t TInputField::CheckValue(const char* input) {
    const int16_t r = CheckEntry(input);
    if (r != 0) return r;
    TMask* m = GetMask();
    if (!m) return 0;
    std::string text = input ? input : "";
    if (dataType == dtReal || dataType == dtDate) CommaToPoint(text);
    return m->CheckFieldValue(fieldName.c_str(), text.c_str());
}

// Sets mode 1 for a fixed list and 2 for an open one. The old list is cleared before text is read,
// so text must not point into listText. With separator 'A' the text is taken over as it is.
void TInputField::SetList(const char* text, char separator, bool fixed) {
    ClearList();
    listMode = fixed ? 1 : 2;
    if (separator == 'A') {
        listText = text ? text : "";
    } else {
        // The converted string belongs to this function and is released with StrFree once it has
        // been copied.
        char* converted = SeparatorToCrLf(text, separator);
        listText = converted ? converted : "";
        StrFree(converted);
    }
}

// With a source the result is 1 only if it reports a formula and the text is not empty, otherwise
// 0. Without one, the stored mode itself is returned.
int16_t TInputField::GetFormula(std::string& dst) {
    if (TDataSource* s = GetSource()) {
        dst.clear();
        return s->GetFormula(fieldName.c_str(), dst) && !dst.empty() ? 1 : 0;
    }
    return GetOwnFormula(dst);
}

int16_t TInputField::GetOwnFormula(std::string& dst) const {
    dst = autoEntry.mode != 0 ? autoEntry.expression : "";
    return autoEntry.mode;
}

bool TInputField::GetDefault(std::string& dst) {
    if (TDataSource* s = GetSource()) {
        dst.clear();
        return s->GetDefaultExpr(fieldName.c_str(), dst);
    }
    return GetOwnDefault(dst);
}

bool TInputField::GetOwnDefault(std::string& dst) const {
    dst = defaultExpr;
    return !defaultExpr.empty();
}

void TInputField::SetDefault(const char* text) {
    if (TDataSource* s = GetSource()) s->SetDefaultExpr(fieldName.c_str(), text);
    defaultExpr = text ? text : "";
}

int16_t TInputField::GetCheck(std::string& text, std::string& message) {
    if (TDataSource* s = GetSource()) {
        const int16_t kind = int16_t(s->GetCheck(fieldName.c_str(), text, message));
        // The source keeps decimal points, so real limits get their commas back for display;
        // SetCheck turns them into points again.
        if (dataType == dtReal && (kind == 1 || kind == 2))
            std::replace(text.begin(), text.end(), '.', ',');
        return kind;
    }
    return GetOwnCheck(text, message);
}

// Rebuilds the text form of the check from the members: a range becomes minimum, line break,
// maximum, the same layout SetCheck splits apart. Both outputs are empty when no check is set.
int16_t TInputField::GetOwnCheck(std::string& text, std::string& message) const {
    text.clear();
    message.clear();
    switch (checkKind) {
        case 1:
            text = ValueToText(dataType, minInt) + "\r\n" + ValueToText(dataType, maxInt);
            break;
        case 2:
            text = RealText(minReal, lines) + "\r\n" + RealText(maxReal, lines);
            break;
        case 3:
        case 4:
            text = checkText;
            message = checkMessage;
            break;
        default:
            break;
    }
    return checkKind;
}

// Kinds 1 and 2 both ask for a range, and the data type settles which one is stored: 1 for the
// integer-like types, 2 for dtReal. Text beyond 255 characters is cut off. The text is copied at
// the start, but message is read only after ClearCheck, so it must not point into checkMessage.
int16_t TInputField::SetCheck(int kind, const char* input, const char* message) {
    std::string text = input ? input : "";
    if (text.size() > 255) text.resize(255);
    if (kind == 1 || kind == 2) {
        if (dataType == dtByte || dataType == dtInteger || dataType == dtDate || dataType == dtTime)
            kind = 1;
        else if (dataType == dtReal)
            kind = 2;
        if (kind == 2) CommaToPoint(text);
        // A range needs its two limits on two lines: without a line break no check is kept.
        if (text.find('\n') == std::string::npos) kind = 0;
    }
    if (TDataSource* s = GetSource())
        s->SetCheck(fieldName.c_str(), kind, kind ? text.c_str() : "", message);
    ClearCheck();
    const std::size_t lf = text.find('\n');
    // Splits at the line feed and drops a carriage return before it. For "1\r\n10" the line feed
    // is at 2, so firstEnd is 1, first is "1" and second is "10".
    const std::size_t firstEnd =
        lf == std::string::npos ? text.size() : (lf > 0 && text[lf - 1] == '\r' ? lf - 1 : lf);
    const std::string first = text.substr(0, firstEnd);
    const std::string second = lf == std::string::npos ? "" : text.substr(lf + 1);
    if (kind == 1) {
        ParseIntValue(dataType, first.c_str(), GetMinInt(), GetMaxInt(), minInt);
        ParseIntValue(dataType, second.c_str(), GetMinInt(), GetMaxInt(), maxInt);
    } else if (kind == 2) {
        ParseRealValue(first.c_str(), GetMinDbl(), GetMaxDbl(), minReal);
        ParseRealValue(second.c_str(), GetMinDbl(), GetMaxDbl(), maxReal);
    } else if (kind == 3 || kind == 4) {
        checkText = text;
        checkMessage = message ? message : "";
    }
    checkKind = int16_t(kind);
    return 0;
}

// Resets every kind's values together, so no limits or texts of an earlier check remain beside the
// new kind.
void TInputField::ClearCheck() {
    checkKind = 0;
    minInt = maxInt = 0;
    minReal = maxReal = 0;
    checkText.clear();
    checkMessage.clear();
}

void TInputField::GetRange(std::string& minText, std::string& maxText) {
    minText.clear();
    maxText.clear();
    if (checkKind == 0) {
        if (dataType == dtByte || dataType == dtInteger || dataType == dtDate ||
            dataType == dtTime) {
            minText = ValueToText(dataType, GetMinInt());
            maxText = ValueToText(dataType, GetMaxInt());
        } else if (dataType == dtReal5) {
            minText = RealText(GetMinDbl(), lines);
            maxText = RealText(GetMaxDbl(), lines);
        } else {
            ReportError(1001, "TInputfield.GetRange");
        }
    } else if (checkKind == 1) {
        minText = ValueToText(dataType, minInt);
        maxText = ValueToText(dataType, maxInt);
    } else if (checkKind == 2) {
        minText = RealText(minReal, lines);
        maxText = RealText(maxReal, lines);
    } else {
        ReportError(1000, "Sort > 2 in GetRange");
    }
}

// Tests a single limit against the full span of the data type, not against the field's present
// check. Types without limits give -3; otherwise the codes are those of the two parse functions.
int16_t TInputField::ParseLimit(const char* limit) {
    std::string text = limit ? limit : "";
    if (dataType == dtReal) {
        CommaToPoint(text);
        double v = 0;
        return ParseRealValue(text.c_str(), -kMaxReal, kMaxReal, v);
    }
    int32_t min = 0, max = 0, v = 0;
    if (!LimitsOf(dataType, min, max)) return -3;
    return ParseIntValue(dataType, text.c_str(), min, max, v);
}

int16_t TInputField::CheckRangeTexts(const char* minText, const char* maxText) {
    const int16_t r = ParseLimit(minText);
    return r != 0 ? r : ParseLimit(maxText);
}

// Tests check texts without storing them. Beyond the range codes, -3 also stands for a range
// lacking its line break, -4 for an expression that does not check and -5 for a picture with a
// syntax error.
int16_t TInputField::CheckCheckTexts(int kind, const char* input) {
    const std::string text = input ? input : "";
    switch (kind) {
        case 1:
        case 2:
            // Left open by the original: a range without its line break has no maximum.
            if (text.find('\n') == std::string::npos) return -3;
            return CheckRangeTexts(Line(text, 0).c_str(), Line(text, 1).c_str());
        case 3:
            return Formulas().CheckExpression(GetTableHandle(), text.c_str()) != 0 ? -4 : 0;
        case 4: {
            TPictureValidator validator(text.c_str(), false);
            std::string sample = "Abc123";
            // The sample only gives the picture something to run on. Whether it fits is of no
            // interest, as just prSyntax counts as an error.
            return validator.Picture(sample, false) == prSyntax ? -5 : 0;
        }
        default:
            return 0;
    }
}

int TInputField::CountListItems() const {
    return listMode != 0 ? CountLines(listText.c_str()) : 0;
}

// Only plain lists can be searched; lookup modes 3 and 4 answer -1 although they use listText too.
int TInputField::FindListItem(const char* text) const {
    if (listMode != 1 && listMode != 2) return -1;
    return FindLine(listText.c_str(), text);
}

// Lookups share listText with plain lists, so ClearList runs first and the mode tells what the
// text means. None of the arguments may point into the field's own list texts.
void TInputField::SetLookup(const char* t1, const char* t2, const char* t3, bool flag) {
    ClearList();
    listMode = flag ? 3 : 4;
    listText = t1 ? t1 : "";
    lookupText2 = t2 ? t2 : "";
    lookupText3 = t3 ? t3 : "";
}

// The first and third texts are required, and the code tells which one is empty: -1 or -3. The
// second is optional and not looked at.
int16_t TInputField::CheckLookupTexts(const char* t1, const char*, const char* t3) {
    if (!t1 || !*t1) return -1;
    if (!t3 || !*t3) return -3;
    return 0;
}

// On false the three texts are emptied but open keeps its old value. Mode 4, set by SetLookup with
// flag false, is the open one.
bool TInputField::GetLookup(std::string& d1, std::string& d2, std::string& d3, bool& open) const {
    if (listMode != 3 && listMode != 4) {
        d1.clear();
        d2.clear();
        d3.clear();
        return false;
    }
    d1 = listText;
    d2 = lookupText2;
    d3 = lookupText3;
    open = listMode == 4;
    return true;
}

void TInputField::ClearList() {
    listMode = 0;
    listText.clear();
    lookupText2.clear();
    lookupText3.clear();
}

// Limits of the data type, regardless of any check set on the field. A type without integer limits
// is reported as an error, and the value is then 0.
int32_t TInputField::GetMinInt() const {
    int32_t min = 0, max = 0;
    if (!LimitsOf(dataType, min, max))
        ReportError(1000, "Falscher Datentyp in TInputField.GetMinInt");
    return min;
}

int32_t TInputField::GetMaxInt() const {
    int32_t min = 0, max = 0;
    if (!LimitsOf(dataType, min, max))
        ReportError(1000, "Falscher Datentyp in TInputField.GetMaxInt");
    return max;
}

double TInputField::GetMinDbl() const {
    if (dataType == dtReal) return -kMaxReal;
    ReportError(1000, "Falscher Datentyp in TInputField.GetMinDbl");
    return 0;
}

double TInputField::GetMaxDbl() const {
    if (dataType == dtReal) return kMaxReal;
    ReportError(1000, "Falscher Datentyp in TInputField.GetMaxDbl");
    return 0;
}

}  // namespace kep
