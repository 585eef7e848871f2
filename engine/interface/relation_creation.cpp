// Creating a relation from field descriptions that the host hands over one by one
// (`FieldSpec` records): stored names and sizes by type, the place of each field on the
// data entry form, choice lists, formulas, ranges and the ID index of an ADL relation.

#include <cstring>
#include <string>
#include <vector>

#include "engine/formula/evaluator.h"
#include "engine/formula/tokenizer.h"
#include "engine/interface/export_support.h"
#include "engine/interface/relation_layer.h"
#include "engine/storage/field_lookup.h"
#include "engine/storage/field_values.h"
#include "engine/storage/index_files.h"
#include "engine/storage/text_helpers.h"

namespace vortelle {

namespace {

// Turns the host's field descriptions into a table description in memory and creates the
// relation's files from it. BuildRelationFromSpecs calls fieldProc once per field in number order,
// checks the answer, works out stored size, width and form place, and adds choice lists, formulas
// and ranges to the TableDesc. The ID index comes last, since its description may name any field.
// CreateRelationFiles runs only after all fields have passed, so a refused field ends the work
// before it. The link names collected on the way are shared state, freed at the start and again
// before the later returns.
constexpr int kFormLines = 18;
constexpr int kFormColumns = 78;
constexpr int kMaxLinkFields = 9;

// A text of a host record: at most room - 1 characters before its zero; false when the
// zero is missing.
bool readSpecText(const char* bytes, std::size_t room, std::string& text) {
    // TextIn gets no length, so the zero must be found within the member first; without one it
    // would read past the text.
    const void* zero = std::memchr(bytes, 0, room);
    if (zero == nullptr) return false;
    text = TextIn(bytes);
    return true;
}

struct FormPlace {
    int line = 0;
    int page = 0;
};

uint8_t placeByte(int line, int page) {
    return static_cast<uint8_t>((line & 0x1F) | ((page & 3) << 6) | ((page & 4) << 3));
}

// Evaluates the two numbers of a range text.
uint16_t parseRange(const std::string& text, FieldRange& range) {
    std::string tokens = text;
    for (char& c : tokens) {
        if (c == '\r' || c == '\n' || c == '\t') c = ' ';
    }
    uint32_t mask = 0;
    if (Tokenize(tokens, mask) != 0 || tokens.empty()) return kErrRangeNotSet;
    uint16_t pos = 1;
    for (int k = 0; k < 2; ++k) {
        // Evaluate moves pos on past the first value, so the second round reads the maximum; a
        // text with one number uses up the tokens early and gives kErrRangeNotSet.
        if (pos > tokens.size()) return kErrRangeNotSet;
        ValueBuffer value{};
        uint16_t type = 0;
        uint16_t depth = 0;
        const int16_t status = Evaluate(tokens, pos, kModeEvaluate, value, type, depth);
        if (status > 0) return static_cast<uint16_t>(status);
        if (type != kValueReal) return kErrOnlyNumberRanges;
        std::memcpy(k == 0 ? range.minimum.data() : range.maximum.data(), value.data(), 6);
    }
    return 0;
}

}  // namespace

int16_t BuildRelationFromSpecs(const std::string& fileName, const std::string& key,
                               uint32_t keyValue, uint16_t fieldCount, RynFieldProc fieldProc,
                               void* user, uint8_t owner) {
    FreeLinkNames();
    if (fieldCount == 0 || fieldCount > 1000 || fieldProc == nullptr || fileName.empty()) {
        SetEngineError(kErrNotDataField, fileName);
        return -14;
    }
    TableDesc d;
    d.fields.resize(fieldCount);
    FormPlace form;
    int linkFields = 0;
    uint16_t idField = 0;
    std::string idDescription;
    uint32_t autoStart = 1;
    for (uint16_t n = 1; n <= fieldCount; ++n) {
        FieldSpec def;
        // Members that the host leaves unset then read as zero or empty text.
        std::memset(&def, 0, sizeof def);
        fieldProc(n, &def, user);
        FieldDesc& f = d.fields[n - 1];
        std::string name, formula, typeText;
        const uint8_t type = static_cast<uint8_t>(def.Type);
        if (!readSpecText(def.Name, sizeof def.Name, name) ||
            !readSpecText(def.Formula, sizeof def.Formula, formula) ||
            !readSpecText(def.TypeText, sizeof def.TypeText, typeText) || def.Type > kFieldZ) {
            SetEngineError(kErrNotDataField, name.empty() ? std::to_string(n) : name);
            FreeLinkNames();
            return -14;
        }
        std::string stored = name.substr(0, 38) + ": ";
        if (type == kFieldL) stored = (stored + "(" + CleanNameStr(typeText) + ")").substr(0, 40);
        f.setName(stored);
        f.column = 1;
        // The low four attribute bits move to the high half of the type byte: attributes 9 give
        // 0x90, where 0x80 is the bit that several cases below clear.
        f.type = static_cast<uint8_t>(((def.Attributes & 0x0F) << 4) | type);
        const int nameLength = static_cast<int>(f.nameText().size());
        uint16_t length = def.Size.Length;
        switch (type) {
            case kFieldC:
                f.sizeMinus1 = 0, f.width = 1, f.type &= 0x7F;
                break;
            case kFieldS:
                if (length == 1) {
                    // A text of one character gets the size and width of a C field; the mask 0x70
                    // drops the type bits along with 0x80.
                    f.sizeMinus1 = 0, f.width = 1, f.type = static_cast<uint8_t>(f.type & 0x70);
                } else if (length >= 2 && length <= 255) {
                    f.sizeMinus1 = static_cast<uint8_t>(length);
                    // The width is what the name leaves of the form line: with a name of 20
                    // characters and a length of 100 it is 78 - 20 = 58 columns.
                    f.width = static_cast<uint8_t>(std::min(static_cast<int>(length), kFormColumns - nameLength));
                    f.type &= 0x7F;
                } else {
                    // Width 0 marks the field as bad; the check after the switch refuses it.
                    f.width = 0;
                }
                break;
            case kFieldI:
                f.sizeMinus1 = 1, f.width = 10;
                break;
            case kFieldF:
                if (length > 15) length = 15;
                f.sizeMinus1 = 5;
                // A nonzero length is held between 2 and 15 in the low half: 0 gives 0xF0, 1 gives
                // 0xF2 and 20 gives 0xFF.
                f.width = static_cast<uint8_t>(0xF0 + (length != 0 ? std::max<uint16_t>(length, 2) : 0));
                break;
            case kFieldB:
                f.sizeMinus1 = 0, f.width = 10;
                break;
            case kFieldJ:
                f.sizeMinus1 = 0, f.width = 4;
                break;
            case kFieldD:
                f.sizeMinus1 = 3, f.width = 10;
                break;
            case kFieldM:
            case kFieldP:
                f.sizeMinus1 = 3, f.width = 4;
                break;
            case kFieldA: {
                ChoiceList list;
                list.field = n;
                std::size_t start = 0;
                while (!typeText.empty() && start <= typeText.size() && list.items.size() < 15) {
                    std::size_t comma = typeText.find(',', start);
                    if (comma == std::string::npos) comma = typeText.size();
                    std::string item = typeText.substr(start, comma - start);
                    TrimStr(item);
                    // An empty item becomes a blank, so later choices keep their place:
                    // "Red,,Blue" gives three items and width 0xF3. Fifteen items are the most
                    // that the low half of the width can count.
                    if (item.empty()) item = " ";
                    list.items.push_back(item.substr(0, 20));
                    start = comma + 1;
                }
                f.sizeMinus1 = 0;
                f.width = list.items.empty() ? 0 : static_cast<uint8_t>(0xF0 + list.items.size());
                if (!list.items.empty()) d.choiceLists.push_back(std::move(list));
                break;
            }
            case kFieldN:
                f.sizeMinus1 = 3, f.width = 10;
                // For an N field 0x80 asks for a unique ID index. The bit is then cleared so that
                // the step after the switch does not add a byte.
                d.uniqueIdIndex = (f.type & 0x80) != 0 ? 1 : 0;
                f.type &= 0x7F;
                idField = n;
                idDescription = typeText;
                autoStart = def.Size.AutoStart;
                break;
            case kFieldL:
                if (++linkFields > kMaxLinkFields) {
                    SetEngineError(kErrTooManyLinkFields, f.nameText());
                    FreeLinkNames();
                    return -14;
                }
                f.sizeMinus1 = 3, f.width = 10;
                break;
            case kFieldR:
                f.sizeMinus1 = 0, f.width = 0;
                AddLinkName(n, typeText);
                break;
            case kFieldZ:
                f.sizeMinus1 = 1, f.width = 5;
                break;
            default:
                break;
        }
        if ((f.type & 0x80) != 0 && type != kFieldL && f.width != 0) ++f.sizeMinus1;
        if (f.width == 0 && f.type != kFieldR) {
            SetEngineError(kErrNotDataField, f.nameText());
            FreeLinkNames();
            return -14;
        }
        // The place on the data entry form.
        if (++form.line > kFormLines) ++form.page, form.line = 1;
        f.rowPage = placeByte(form.line, form.page);
        int further = 0;
        if (type == kFieldS && f.width != 0 && f.width < length) further = (length - 1) / f.width;
        if (type == kFieldR) further = 254 / std::max(1, kFormColumns - nameLength);
        if (further > 0) {
            if (form.line + further > kFormLines) {
                ++form.page;
                f.rowPage = placeByte(1, form.page);
                form.line = further + 1;
            } else {
                form.line += further;
            }
        }
        if ((def.Attributes & 1) != 0) {
            FormulaNode node;
            node.field = n;
            node.text = formula;
            d.formulas.push_back(std::move(node));
        }
        if ((def.Attributes & 2) != 0) {
            FieldRange range;
            range.field = n;
            const uint16_t error = parseRange(formula, range);
            if (error != 0) {
                SetEngineError(error, f.nameText());
                FreeLinkNames();
                return -14;
            }
            d.ranges.push_back(range);
        }
    }
    std::string code = key.substr(0, 10);
    ScrambleStr(code);
    if (idField != 0) {
        d.autoNumberField = idField;
        d.fieldCount = fieldCount;
        d.recordSize = 0;
        for (const FieldDesc& f : d.fields) {
            if (f.takesBytes()) d.recordSize = static_cast<uint16_t>(d.recordSize + f.storedSize());
        }
        bool parsed = false;
        {
            // The name hash and the index parser work by relation number, so the description takes
            // slot 1 for the length of this block; its field count and record size are filled in
            // before that.
            SlotOneStandIn standIn(d);
            BuildFieldNameHash(1);
            parsed = ParseIndexDescription(1, idDescription, d.idKey);
        }
        if (!parsed) {
            FreeLinkNames();
            return -18;
        }
        if (d.uniqueIdIndex != 0) SetUniqueMarker(d.idKey.data());
        d.nextAutoNumber = std::max<uint32_t>(autoStart, 1);
    }
    const uint16_t error = CreateRelationFiles(d, fileName, true, owner, keyValue, code);
    FreeLinkNames();
    return error != 0 ? -14 : 0;
}

}  // namespace vortelle
