// Exports of the fields of a table cursor's record: field texts in and out, field
// descriptions (`FieldSpec`), and key texts (ID info, linked record, auto number).

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/formula/token_string.h"
#include "engine/formula/tokenizer.h"
#include "engine/interface/export_support.h"
#include "engine/interface/relation_layer.h"
#include "engine/storage/field_lookup.h"
#include "engine/storage/field_values.h"
#include "engine/storage/index_files.h"
#include "engine/storage/index_keys.h"
#include "engine/storage/linked_tables.h"

using namespace vortelle;

namespace {

// Points the relation's record buffer at another image for the life of the object.
class BufferSwap {
public:
    // The old pointer is taken in the initializer list, before the body overwrites it. No bytes
    // are copied, so the image must outlive the object and must not be resized meanwhile.
    BufferSwap(TableDesc& t, uint8_t* image) : t_(t), own_(t.recordBuffer) { t.recordBuffer = image; }
    // Runs on every way out of the scope, early returns included, so the relation gets its own
    // buffer back.
    ~BufferSwap() { t_.recordBuffer = own_; }
    // A copy would put the pointer back a second time, perhaps while another image is in use.
    BufferSwap(const BufferSwap&) = delete;
    BufferSwap& operator=(const BufferSwap&) = delete;

private:
    TableDesc& t_;
    uint8_t* own_;
};

uint16_t fieldOf(const TableCursor& c, const char* name) {
    return CursorFieldNo(c, name);
}

// The text of a field of the cursor's record, or of a field reference of an open relation
// (from the record that relation holds): false when the name is neither.
bool fieldText(TableCursor& c, const char* name, const std::vector<uint8_t>& record,
               std::string& text) {
    TableDesc& t = *CursorRelation(c);
    // Field numbers count from 1 and 0 means the name is no field of this relation, hence the f -
    // 1 wherever the field list is indexed.
    const uint16_t f = fieldOf(c, name);
    if (f != 0) {
        FieldToStr(t, f, record.data(), t.fields.data(), text);
        return true;
    }
    std::string tokens = TextIn(name);
    if (tokens.empty()) return false;
    const uint8_t before = CurrentTable;
    // The name is scanned with the cursor's relation as current table. The former value comes back
    // before the result is judged, so the early returns below leave the global as it was.
    CurrentTable = c.relation;
    uint32_t mask = 0;
    const uint16_t error = Tokenize(tokens, mask);
    CurrentTable = before;
    // A reference to one field is exactly three bytes: the relation at position 1 and the field
    // number as a word at positions 2 and 3. Anything longer is an expression and is refused.
    if (error != 0 || tokens.size() != 3) return false;
    const uint8_t r = TokenAt(tokens, 1);
    const uint16_t field = TokenWordAt(tokens, 2);
    TableDesc* other = r <= kTokLastRelation ? TableOf(r) : nullptr;
    if (other == nullptr || field < 1 || field > other->fields.size()) return false;
    // The value comes from the other relation's buffer and not from the record passed in. Even
    // when a caller asks for the saved record, a reference shows what that relation holds now.
    FieldToStr(*other, field, RelationBuffer(r), other->fields.data(), text);
    return true;
}

// Gives the text of the record that an L field points to. The result is -7 for another kind of
// field, with the text untouched; a field without a link gives 0 and an empty text.
int16_t linkInfo(TableCursor& c, const char* name, const std::vector<uint8_t>& record,
                 std::string& text) {
    TableDesc& t = *CursorRelation(c);
    const uint16_t f = fieldOf(c, name);
    if (f == 0 || t.fields[f - 1].fieldType() != kFieldL) return -7;
    const uint32_t value = FieldWordOf(f, record.data(), t.fields.data());
    text.clear();
    if (value == 0) return 0;
    // Byte 36 of the name array holds the target relation. If that one is not open, LinkTargetOf
    // is asked; if its answer is not open either, the text stays empty and the result is still 0.
    uint8_t target = t.fields[f - 1].name[36];
    if (TableOf(target) == nullptr) target = LinkTargetOf(c.relation, f);
    if (TableOf(target) != nullptr) text = LinkText(target, value);
    return 0;
}

// One byte of room is kept for the terminator. The room must be at least 1, because room - 1 would
// wrap round for 0.
void specText(char* dest, std::size_t room, std::string_view oem) {
    OemStrToPChar(dest, oem.substr(0, room - 1), static_cast<uint16_t>(room - 1));
}

}  // namespace

// Reads the cursor's own record, so a text set with RynTableSetStr shows up here before it is
// written to the table. On -7 the host's buffer is not touched.
RYN_EXPORT int16_t RynTableGetStr(TableHdl table, const char* fieldName, char* buffer,
                                  uint16_t size) {
    return Guarded<int16_t>(-7, [&]() -> int16_t {
        TableCursor* c = CursorOf(table);
        if (c == nullptr || CursorRelation(*c) == nullptr) return kBadTable;
        std::string text;
        if (!fieldText(*c, fieldName, c->record, text)) return -7;
        TextOut(buffer, size, text);
        return 0;
    });
}

// Differs from RynTableGetStr in two ways: an L field gives the text of the linked record, and an
// unknown name gives an empty text with result 0.
RYN_EXPORT int16_t RynTableGetPrevStr(TableHdl table, const char* fieldName, char* buffer,
                                      uint16_t size) {
    return Guarded<int16_t>(-7, [&]() -> int16_t {
        TableCursor* c = CursorOf(table);
        if (c == nullptr || CursorRelation(*c) == nullptr) return kBadTable;
        std::string text;
        const uint16_t f = fieldOf(*c, fieldName);
        if (f != 0 && CursorRelation(*c)->fields[f - 1].fieldType() == kFieldL) {
            linkInfo(*c, fieldName, c->savedRecord, text);
        } else if (!fieldText(*c, fieldName, c->savedRecord, text)) {
            text.clear();
        }
        TextOut(buffer, size, text);
        return 0;
    });
}

// Converts the text into a scratch copy, checks the outcome there, and only then copies it into
// the cursor's record and recomputes the formula fields. Each refusal with -7 comes before that
// copy.
RYN_EXPORT int16_t RynTableSetStr(TableHdl table, const char* fieldName, const char* text) {
    return Guarded<int16_t>(-7, [&]() -> int16_t {
        TableCursor* c = CursorOf(table);
        TableDesc* t = c != nullptr ? CursorRelation(*c) : nullptr;
        if (t == nullptr) return kBadTable;
        const uint16_t f = fieldOf(*c, fieldName);
        if (f == 0 || !t->fields[f - 1].takesBytes()) return -7;
        // Memo and blob references are set by their streams only: a text would drop them.
        const uint8_t type = t->fields[f - 1].fieldType();
        if (type == kFieldM || type == kFieldP || type == kFieldR) return -7;
        std::string value = TextIn(text);
        // The text is tried on a copy: a refused text leaves the field as it was (small
        // records are copied on the stack).
        uint8_t local[512];
        std::vector<uint8_t> large;
        uint8_t* scratch = local;
        // A record of 512 bytes still fits the local array, one of 513 goes to the vector. The
        // vector is declared outside this block so that scratch stays valid afterwards.
        if (c->record.size() > sizeof local) {
            large.resize(c->record.size());
            scratch = large.data();
        }
        std::copy_n(c->record.data(), c->record.size(), scratch);
        if (StrToField(*t, f, scratch, t->fields.data(), value) != 0) return -7;
        const FieldDesc& d = t->fields[f - 1];
        // In an A field the number 0 stands for no choice, so a text that is not empty but still
        // yields 0 is refused. An empty text may yield 0.
        if (!value.empty() && d.fieldType() == kFieldA &&
            FieldWordOf(f, scratch, t->fields.data()) == 0) {
            return -7;
        }
        // Both bounds are allowed values: with a range of 1 to 10, the value 10 passes and 10.5 is
        // refused. An empty text is not held against the range.
        if ((d.type & kFieldRangeBit) != 0 && !value.empty()) {
            double low = 0, high = 0;
            GetFieldRange(*t, f, low, high);
            ValueBuffer v{};
            if (GetFieldValue(f, scratch, t->fields.data(), v) == kValueReal &&
                (ValueReal(v) < low || ValueReal(v) > high)) {
                return -7;
            }
        }
        std::copy_n(scratch, c->record.size(), c->record.data());
        // RecomputeFormulaFields is given a relation number and no record, so the relation has to
        // point at the cursor's record while it runs.
        BufferSwap swap(*t, c->record.data());
        RecomputeFormulaFields(c->relation, c->editDepth > 0);
        return 0;
    });
}

// Here n counts data fields from 1, the same numbering that RynTableGetFieldNo answers.
// NthDataField turns it into the internal field number f.
RYN_EXPORT int16_t RynTableGetFieldSpec(TableHdl table, int16_t n, FieldSpec* spec) {
    return Guarded<int16_t>(-7, [&]() -> int16_t {
        TableCursor* c = CursorOf(table);
        TableDesc* t = c != nullptr ? CursorRelation(*c) : nullptr;
        if (t == nullptr) return kBadTable;
        if (spec == nullptr || n < 1 || n > static_cast<int16_t>(DataFieldCountUpTo(c->relation, static_cast<uint16_t>(t->fields.size()))))
            return -7;
        const uint16_t f = NthDataField(c->relation, static_cast<uint16_t>(n));
        if (f == 0 || f > t->fields.size()) return -7;
        const FieldDesc& d = t->fields[f - 1];
        const uint8_t type = d.fieldType();
        spec->Index = static_cast<uint16_t>(n);
        std::string name = FieldNameOf(*t, f, false);
        if (name.empty()) name = std::to_string(n);
        specText(spec->Name, sizeof spec->Name, name);
        // The upper four bits of the type byte become the attributes: 0x40 gives 4. For an N field
        // that meets the condition below, 8 is added, which makes 12.
        uint8_t attributes = static_cast<uint8_t>(d.type >> 4);
        if (type == kFieldN && t->indexes[1] && (t->uniqueIdIndex != 0 || t->indexes[1]->unique != 0))
            attributes |= 8;
        spec->Attributes = attributes;
        std::string formula;
        if ((d.type & kFieldFormulaBit) != 0) {
            // The loop has no break, so if several nodes name the field the last one counts.
            for (const FormulaNode& node : t->formulas) {
                if (node.field == f) formula = node.text;
            }
        } else if ((d.type & kFieldRangeBit) != 0) {
            // The bounds are formatted in a scratch record: the relation's record buffer
            // holds a record of a cursor.
            double low = 0, high = 0;
            GetFieldRange(*t, f, low, high);
            std::vector<uint8_t> scratch(t->recordSize + 1u, 0);
            ValueBuffer value{};
            std::string lowText, highText;
            // Both bounds go through the same scratch field, so the text of the low one must be
            // taken before the high one is stored.
            SetValueReal(value, low);
            StoreFieldValue(f, scratch.data(), t->fields.data(), value);
            FieldToStr(*t, f, scratch.data(), t->fields.data(), lowText);
            SetValueReal(value, high);
            StoreFieldValue(f, scratch.data(), t->fields.data(), value);
            FieldToStr(*t, f, scratch.data(), t->fields.data(), highText);
            TrimStr(lowText);
            TrimStr(highText);
            // The low bound gets at most 15 characters and the line break takes 2, which leaves at
            // least 15 of the 32 for the high bound. Bounds 1 and 10 give "1", the line break and
            // "10".
            formula = (lowText.substr(0, 15) + "\r\n" + highText).substr(0, 32);
        }
        specText(spec->Formula, sizeof spec->Formula, formula);
        std::string typeText;
        switch (type) {
            case kFieldA:
                for (const ChoiceList& list : t->choiceLists) {
                    if (list.field != f) continue;
                    for (std::size_t k = 0; k < list.items.size(); ++k) {
                        // An item is cut to 20 characters before underscores become blanks and the
                        // ends are trimmed. The items "dark_red" and "blue" give "dark red,blue".
                        std::string item = list.items[k].substr(0, 20);
                        for (char& ch : item) {
                            if (ch == '_') ch = ' ';
                        }
                        TrimStr(item);
                        typeText += (k == 0 ? "" : ",") + item;
                    }
                }
                break;
            case kFieldN:
                if (IndexReady(c->relation, 1, false)) typeText = IndexDescText(c->relation, 1, false, true);
                break;
            case kFieldL:
                typeText = NameInParens(d.nameText());
                break;
            case kFieldR: {
                // The text names the second field of the related relation, hence the test for at
                // least two fields.
                const TableDesc* linked = TableOf(d.name[36]);
                if (linked != nullptr && linked->fields.size() >= 2)
                    typeText = NameInParens(linked->fields[1].nameText());
                break;
            }
            default:
                break;
        }
        specText(spec->TypeText, sizeof spec->TypeText, typeText.substr(0, 255));
        // Hosts see a C field as an S field of length 1. For types not named in the lines below,
        // Size keeps what the caller had in it.
        spec->Type = type == kFieldC ? uint16_t{kFieldS} : uint16_t{type};
        if (type == kFieldS) spec->Size.Length = d.sizeMinus1;
        if (type == kFieldF) spec->Size.Length = d.width & 0x0F;
        if (type == kFieldC) spec->Size.Length = 1;
        if (type == kFieldN) spec->Size.AutoStart = 1;
        return 0;
    });
}

// A relation without an auto number field has no ID info, which is answered with an empty text and
// 0. Otherwise the key text is made from the cursor's record, which the relation's buffer points
// to meanwhile.
RYN_EXPORT int16_t RynTableGetIdInfo(TableHdl table, char* buffer, uint16_t size) {
    return Guarded<int16_t>(-7, [&]() -> int16_t {
        TableCursor* c = CursorOf(table);
        TableDesc* t = c != nullptr ? CursorRelation(*c) : nullptr;
        if (t == nullptr) return kBadTable;
        std::string text;
        if (t->autoNumberField != 0) {
            BufferSwap swap(*t, c->record.data());
            GetKeyText(c->relation, t->idIndex, text);
        }
        TextOut(buffer, size, text);
        return 0;
    });
}

RYN_EXPORT int16_t RynTableGetLinkInfo(TableHdl table, const char* fieldName, char* buffer,
                                       uint16_t size) {
    return Guarded<int16_t>(-7, [&]() -> int16_t {
        TableCursor* c = CursorOf(table);
        if (c == nullptr || CursorRelation(*c) == nullptr) return kBadTable;
        std::string text;
        const int16_t result = linkInfo(*c, fieldName, c->record, text);
        if (result == 0) TextOut(buffer, size, text);
        return result;
    });
}

// Gives 0 for a relation without an auto number field, where RynTableCreateRelTable answers -22.
RYN_EXPORT int32_t RynTableGetAutoNo(TableHdl table) {
    TableCursor* c = CursorOf(table);
    TableDesc* t = c != nullptr ? CursorRelation(*c) : nullptr;
    if (t == nullptr) return kBadTable;
    if (t->autoNumberField == 0) return 0;
    return static_cast<int32_t>(FieldWordOf(t->autoNumberField, c->record.data(), t->fields.data()));
}

// Kept for hosts that call them; they do nothing.
RYN_EXPORT int16_t RynTableGetFormat(TableHdl table, const char*, char*) {
    return TableHdlValid(table) ? 0 : kBadTable;
}
RYN_EXPORT int16_t RynTableSetFormat(TableHdl table, const char*) {
    return TableHdlValid(table) ? 0 : kBadTable;
}
RYN_EXPORT int16_t RynTableGetMaxStrLen(TableHdl table, const char*) {
    return TableHdlValid(table) ? 0 : kBadTable;
}
// The buffer is not written, not even with a terminator, so the host must not read it as a result.
RYN_EXPORT int16_t RynTableGetLine(TableHdl table, char*, uint16_t) {
    return TableHdlValid(table) ? 0 : kBadTable;
}
// Answers 0 whatever the text is. The real test of a text is made in RynTableSetStr.
RYN_EXPORT int16_t RynTableIsInvalidStr(TableHdl table, const char*, const char*) {
    return TableHdlValid(table) ? 0 : kBadTable;
}
RYN_EXPORT int16_t RynTableCalcFileSet(TableHdl table, const char*, const char*, uint8_t) {
    return TableHdlValid(table) ? 0 : kBadTable;
}
