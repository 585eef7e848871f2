/*
 * Turns records and typed texts into byte keys, compares such keys and turns them back into text
 * or records. BuildKey follows the parts of an index definition. For field keys, MakeSearchKey
 * writes the typed text into the table's record buffer and then calls BuildKey, so searched and
 * stored keys share one layout. CompareKeys and KeysMatch walk two keys by the same part offsets,
 * and KeyToRecord reverses the layout for the ID index. Link parts search another table on the
 * way, so key buffers, index results and record buffers are saved and put back around such steps.
 */
#include "engine/storage/index_keys.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/storage/byte_order.h"
#include "engine/storage/engine_core.h"
#include "engine/storage/engine_hooks.h"
#include "engine/storage/field_lookup.h"
#include "engine/storage/field_values.h"
#include "engine/storage/index_files.h"
#include "engine/storage/netware.h"
#include "engine/storage/records.h"
#include "engine/storage/text_helpers.h"
#include "engine/storage/uppercas.h"

namespace vortelle {

// Once two keys tie, this stays 0 until it is set to 1 again, because CompareKeys clears it but
// does not set it.
uint8_t KeyDistinct = 1;

namespace {

// True for a plain field value, ascending or descending. The key bytes of formula, expression and
// link parts are not a field's own bytes, so they cannot be copied back into a field.
bool isFieldPart(const KeyPart& part) {
    return part.field != kFormulaKeyField && (part.field & kExpressionBit) == 0 &&
           part.type != kLinkPartType;
}

// Drops the descending and expression bits: 0x8003, field 3 descending, gives 3. For an expression
// part the result is the expression's number, not a field number.
uint16_t fieldOf(const KeyPart& part) {
    return static_cast<uint16_t>(part.field & 0x3FFF);
}

// A text part is a length byte followed by the characters. The length byte is capped at length -
// 1, so a part of 21 bytes yields at most 20 characters, whatever its first byte says.
std::string_view partView(const uint8_t* bytes, uint16_t length) {
    if (length == 0) return {};
    return std::string_view(reinterpret_cast<const char*>(bytes + 1),
                            std::min<std::size_t>(bytes[0], length - 1u));
}

std::string partText(const uint8_t* bytes, uint16_t length) {
    return std::string(partView(bytes, length));
}

// Writes a text as a short string limited to the part's length.
void putPartText(uint8_t* bytes, uint16_t length, std::string_view text) {
    if (length == 0) return;
    // One byte of the part goes to the length, so longer texts are cut. Bytes after the text are
    // left as they are; callers clear the part first to keep equal texts byte for byte equal.
    const std::size_t n = std::min<std::size_t>(text.size(), length - 1u);
    bytes[0] = static_cast<uint8_t>(n);
    std::memcpy(bytes + 1, text.data(), n);
}

// comparePart for the parts other than texts and those that are exactly their number.
int compareOtherPart(const KeyPart& part, const uint8_t* a, const uint8_t* b) {
    // Identical bytes are equal for every type, which spares the decoding. Below this point the
    // two parts differ in at least one byte.
    if (std::memcmp(a, b, part.length) == 0) return 0;
    int64_t va = 0, vb = 0;
    double ra = 0.0, rb = 0.0;
    uint16_t width = 0;
    switch (part.type) {
        case kFieldC:
        case kFieldB:
        case kFieldJ:
        case kFieldA:
            width = 1;
            va = a[0];
            vb = b[0];
            break;
        case kFieldI:
        case kFieldZ:
            width = 2;
            // Stored low byte first and compared as signed, so the bytes FF FF mean -1 and sort
            // before 0. A plain byte comparison would get both the sign and the byte order wrong.
            va = static_cast<int16_t>(a[0] | a[1] << 8);
            vb = static_cast<int16_t>(b[0] | b[1] << 8);
            break;
        case kFieldF:
            width = 6;
            ra = SixByteRealToDouble(a);
            rb = SixByteRealToDouble(b);
            break;
        case kFieldD:
        case kFieldN:
        case kFieldL:
        case kLinkPartType:
            width = 4;
            va = static_cast<int32_t>(GetLe32(a));
            vb = static_cast<int32_t>(GetLe32(b));
            break;
        default: {
            const int c = std::memcmp(a, b, part.length);
            return c < 0 ? -1 : 1;
        }
    }
    // The width is the number of bytes taken up by the value itself; it must not exceed the part,
    // since it is used as an index for the byte that follows.
    if (width > part.length) width = part.length;
    if (part.type == kFieldF ? ra != rb : va != vb) {
        return (part.type == kFieldF ? ra < rb : va < vb) ? -1 : 1;
    }
    // Equal values: the byte after them (the set byte) decides.
    if (width < part.length && a[width] != b[width]) return a[width] < b[width] ? -1 : 1;
    // Value and set byte are equal but the bytes still differ, so byte order settles it. This
    // keeps different parts from comparing as equal and the order definite.
    const int c = std::memcmp(a, b, part.length);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// -1, 0, 1: how part a compares with part b.  Texts and the parts that are exactly their
// number (equal numbers are equal bytes) are compared here at once.
inline int comparePart(const KeyPart& part, const uint8_t* a, const uint8_t* b) {
    if (part.type == kFieldS || part.type == 1) {
        // Only the characters counted by the length byte take part, in collation order. Leftover
        // bytes behind a text therefore have no influence.
        const int c = CollateCompare(partView(a, part.length), partView(b, part.length));
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    // The short way applies only when the part is exactly as long as its number. A longer part
    // also carries a set byte and has to go through compareOtherPart.
    if (part.length == 4 && (part.type == kFieldD || part.type == kFieldN ||
                             part.type == kFieldL || part.type == kLinkPartType)) {
        const auto va = static_cast<int32_t>(GetLe32(a)), vb = static_cast<int32_t>(GetLe32(b));
        return va == vb ? 0 : (va < vb ? -1 : 1);
    }
    if (part.length == 2 && (part.type == kFieldI || part.type == kFieldZ)) {
        const auto va = static_cast<int16_t>(a[0] | a[1] << 8);
        const auto vb = static_cast<int16_t>(b[0] | b[1] << 8);
        return va == vb ? 0 : (va < vb ? -1 : 1);
    }
    return compareOtherPart(part, a, b);
}

// The number of the record of another table whose auto number is value: looked up in that
// table's index 0; that table's record count + 1 when there is none.
uint32_t linkTarget(uint8_t other, uint32_t value) {
    TableDesc* o = TableAt(other);
    if (o == nullptr) return 0;
    // One past the last record, so a link without a target sorts behind links to existing records:
    // with 120 records the answer is 121.
    const uint32_t missing = static_cast<uint32_t>(std::max(o->recordCount, 0)) + 1;
    if (o->recordCount <= 0) return missing;
    // This runs in the middle of building a key, perhaps during another index operation. The
    // search below overwrites the other table's key buffer and the global status and result, so
    // all three are restored before returning.
    const KeyBuffer saved = o->keyBuffer;
    const uint16_t status = IndexStatus;
    const uint8_t result = IndexResult;
    o->keyBuffer.fill(0);
    // The search key has record number 0 and the auto number as its first part. Record number 0
    // sorts before real ones, so the seek lands on the first key with this value, or on a higher
    // one, which the comparison below rejects.
    PutLe32(o->keyBuffer.data() + 4, value);
    uint32_t found = missing;
    if (IndexSeek(other, 0) == 0 && GetLe32(o->keyBuffer.data() + 4) == value) {
        found = GetLe32(o->keyBuffer.data());
    }
    o->keyBuffer = saved;
    IndexStatus = status;
    IndexResult = result;
    return found;
}

// The upper end of a type's range, written as text because MakeSearchKey passes it through the
// same conversion as typed input. Types without an entry give an empty text.
const char* highValue(uint8_t type) {
    switch (type) {
        case kFieldC:
        case kFieldS:
        case kFieldA:
            return "\xFF";
        case kFieldB:
            return "255";
        case kFieldI:
            return "32767";
        case kFieldN:
        case kFieldL:
            return "2147483647";
        case kFieldF:
            return "999999999999";
        case kFieldD:
            return "1.1.3000";
        case kFieldZ:
            return "23:59";
        case kFieldJ:
            return "J";
        default:
            return "";
    }
}

// The part texts of a search text: parts are separated by ","; a part in parentheses may
// hold commas.
std::vector<std::string> splitSearchText(std::string_view text) {
    // An empty text gives one empty part. Commas in a row give empty parts between them, while a
    // single comma at the end adds none: "a,,b" gives three parts and "a," gives one.
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (parts.size() < static_cast<std::size_t>(kMaxKeyParts)) {
        std::string part;
        if (!parts.empty()) {
            while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        }
        if (i < text.size() && text[i] == '(') {
            // The position is counted from 1 and is expected just behind the closing bracket
            // afterwards. For "(a,b),c" it goes from 1 to 6, which gives the part "a,b" and sets i
            // to 5, the comma.
            int pos = static_cast<int>(i) + 1;
            if (CheckBrackets(text, pos) == 0) {
                part.assign(text.substr(i + 1, static_cast<std::size_t>(pos) - i - 3));
                i = static_cast<std::size_t>(pos) - 1;
            }
        }
        if (i < text.size()) {
            const std::size_t comma = std::min(text.find(',', i), text.size());
            part.append(text.substr(i, comma - i));
            i = comma;
        }
        if (i < text.size()) ++i;  // the comma
        TrimRight(part);
        parts.push_back(std::move(part));
        if (i >= text.size()) break;
    }
    return parts;
}

}  // namespace

// Writes the five bytes that KeyPartAt reads, both words low byte first. The definition needs room
// up to byte i * 5 + 4.
void SetKeyPart(uint8_t* definition, int i, const KeyPart& part) {
    uint8_t* p = definition + i * 5;
    p[0] = static_cast<uint8_t>(part.field);
    p[1] = static_cast<uint8_t>(part.field >> 8);
    p[2] = static_cast<uint8_t>(part.length);
    p[3] = static_cast<uint8_t>(part.length >> 8);
    p[4] = part.type;
}

void RotateAtCaret(std::string& text) {
    const std::size_t caret = text.find('^');
    if (caret == std::string::npos) return;
    // A text with a single caret returns to its first form when rotated twice, which KeyToRecord
    // relies on to undo what BuildKey did.
    text = text.substr(caret + 1) + "^" + text.substr(0, caret);
}

void KeyLength(const uint8_t* parts, uint16_t& length) {
    // The 4 bytes are the record number in front of the parts. Parts of 21 and 4 bytes make a key
    // of 29.
    length = 4;
    for (int i = 0; i < kMaxKeyParts; ++i) {
        const KeyPart part = KeyPartAt(parts, i);
        if (part.field == 0) break;
        length = static_cast<uint16_t>(length + part.length);
    }
}

// Goes through the definition part by part: each value is first made in a cleared scratch buffer,
// then copied to the next offset at exactly the part's length. When the table, index, definition
// or record is not available, key keeps its old content, so a caller cannot tell this from the key
// alone.
void BuildKey(uint8_t slot, int16_t index, const uint8_t* record, KeyBuffer& key, uint32_t n,
              const uint8_t* parts) {
    TableDesc* t = TableAt(slot);
    if (t == nullptr) return;
    if (index != -1) {
        if (index < 0 || index >= kMaxIndexes ||
            !IndexReady(slot, static_cast<uint8_t>(index), false)) {
            return;
        }
        parts = IndexKeyDef(*t->indexes[index]);
    }
    if (parts == nullptr || record == nullptr) return;
    key.fill(0);
    PutLe32(key.data(), n);
    uint32_t offset = 4;
    for (int i = 0; i < kMaxKeyParts; ++i) {
        const KeyPart part = KeyPartAt(parts, i);
        // With offset at least 4 and a key of 260 bytes, a part that passes has at most 256 bytes
        // and fits the scratch buffer. A part that does not fit ends the key, and the rest stays
        // zero.
        if (part.field == 0 || offset + part.length > key.size()) break;
        uint8_t bytes[260] = {};
        if (part.type == kLinkPartType) {
            const uint16_t field = fieldOf(part);
            if (field >= 1 && field <= t->fields.size() &&
                static_cast<uint32_t>(field) * 4 <= t->recordSize) {
                // Link fields are read as 4-byte values from the start of the record, found by
                // field number alone: field 3 is at byte 8 and needs a record of at least 12
                // bytes.
                const uint32_t value = GetLe32(record + 4 * (field - 1));
                PutLe32(bytes, linkTarget(t->fields[field - 1].name[36], value));
            }
        } else if (part.field == kFormulaKeyField) {
            // The formula mark 0xFFFF also has the expression and descending bits set, so this
            // case must be tested before the expression case.
            if (StorageHooks.FormulaKeyProc != nullptr) {
                // The formula text lies inside the definition, its length in byte 10 and at most
                // 39 characters from byte 11, over the places of the third to tenth parts. The
                // second part must therefore have field 0, or the text would be read as key parts.
                const std::string formula(reinterpret_cast<const char*>(parts + 11),
                                          std::min<uint8_t>(parts[10], 39));
                // The hook is given only the slot, so the record and its number are lent to it
                // through the table descriptor. Both must be put back, as the record may be a
                // buffer other than the table's own.
                const int32_t savedRecord = t->currentRecord;
                uint8_t* savedBuffer = t->recordBuffer;
                t->currentRecord = static_cast<int32_t>(n);
                t->recordBuffer = const_cast<uint8_t*>(record);
                uint16_t word = 0;
                StorageHooks.FormulaKeyProc(slot, formula, bytes, word, 1);
                t->currentRecord = savedRecord;
                t->recordBuffer = savedBuffer;
            }
        } else if ((part.field & kExpressionBit) != 0) {
            if (FormulaServiceHooks.ExpressionKeyProc != nullptr) {
                uint16_t w1 = 0, w2 = 0;
                // The expression's number without the expression and descending bits.
                FormulaServiceHooks.ExpressionKeyProc(fieldOf(part), 3, bytes, w1, w2);
            }
        } else {
            const uint16_t field = fieldOf(part);
            if (field >= 1 && field <= t->fields.size()) {
                GetFieldBytes(field, record, t->fields.data(), bytes);
            }
        }
        if (part.type == kFieldS) {
            // The text is rotated before it is cut to the part's length, so the part behind the
            // caret keeps its place in a short key: "Anna^Berg" in a part of 6 bytes becomes
            // "Berg^".
            std::string text = partText(bytes, 256);
            RotateAtCaret(text);
            std::memset(bytes, 0, part.length);
            putPartText(bytes, part.length, text);
        }
        std::memcpy(key.data() + offset, bytes, part.length);
        offset += part.length;
    }
}

// The first differing part decides. Equal keys must give false in both directions, as a B-tree
// needs a strict order.
bool CompareKeys(const void* a, const void* b, void* parts) {
    NetHeartbeat();
    const auto* ka = static_cast<const uint8_t*>(a);
    const auto* kb = static_cast<const uint8_t*>(b);
    const auto* definition = static_cast<const uint8_t*>(parts);
    uint32_t offset = 4;
    for (int i = 0; i < kMaxKeyParts; ++i) {
        const KeyPart part = KeyPartAt(definition, i);
        if (part.field == 0 || offset + part.length > 260) break;
        const int c = comparePart(part, ka + offset, kb + offset);
        if (c != 0) {
            // The formula mark has bit 15 set as well; without this exception formula keys would
            // sort in descending order.
            const bool descending =
                part.field != kFormulaKeyField && (part.field & kDescendingBit) != 0;
            return descending ? c > 0 : c < 0;
        }
        offset += part.length;
    }
    // Reached only when no part differs. The record number then orders the keys, as a signed
    // number, so a search key filled with 1 stands before its equals and one filled with
    // 2147483647 behind them.
    KeyDistinct = 0;
    return static_cast<int32_t>(GetLe32(ka)) < static_cast<int32_t>(GetLe32(kb));
}

// Uses the same part comparison as CompareKeys, so parts that tie there match here. The direction
// of a part does not matter for equality.
bool KeysMatch(const uint8_t* a, const uint8_t* b, const uint8_t* parts) {
    uint32_t offset = 4;
    for (int i = 0; i < kMaxKeyParts; ++i) {
        const KeyPart part = KeyPartAt(parts, i);
        if (part.field == 0 || offset + part.length > 260) break;
        if (comparePart(part, a + offset, b + offset) != 0) return false;
        offset += part.length;
    }
    return GetLe32(b) != 0;
}

// Makes the key to seek with. If the index cannot be used, key is all zero and does not even hold
// fill. Field keys need the table's record buffer, whose content is the same after the call as
// before.
void MakeSearchKey(uint8_t slot, uint8_t index, std::string_view text, KeyBuffer& key,
                   uint32_t fill) {
    key.fill(0);
    TableDesc* t = TableAt(slot);
    if (t == nullptr || index >= kMaxIndexes || (index == 0 && t->autoNumberField == 0) ||
        !IndexReady(slot, index, false)) {
        return;
    }
    const uint8_t* parts = IndexKeyDef(*t->indexes[index]);
    const KeyPart first = KeyPartAt(parts, 0);
    // A formula key has a single value, so the text is not split at commas. For a text formula the
    // typed text is the value; otherwise the typed text is itself evaluated as a formula.
    if (first.field == kFormulaKeyField) {
        if (first.type == kFieldS) {
            putPartText(key.data() + 4, first.length, text);
        } else if (StorageHooks.FormulaKeyProc != nullptr) {
            uint8_t bytes[256] = {};
            uint16_t word = 0;
            StorageHooks.FormulaKeyProc(slot, std::string(text), bytes, word, 1);
            std::memcpy(key.data() + 4, bytes, std::min<std::size_t>(first.length, 256));
        }
        PutLe32(key.data(), fill);
        return;
    }
    if (t->recordBuffer == nullptr) return;
    // The record buffer lends its bytes to the key's fields and gets them back (small records
    // are kept on the stack; a link part nests a search of another table).
    uint8_t local[512];
    std::vector<uint8_t> large;
    uint8_t* savedRecord = local;
    if (t->recordSize > sizeof local) {
        large.resize(t->recordSize);
        savedRecord = large.data();
    }
    std::memcpy(savedRecord, t->recordBuffer, t->recordSize);
    // Fields that the text does not name must be zero, or values of the current record would leak
    // into the search key.
    std::memset(t->recordBuffer, 0, t->recordSize);
    const std::vector<std::string> texts = splitSearchText(text);
    for (int i = 0; i < kMaxKeyParts && static_cast<std::size_t>(i) < texts.size(); ++i) {
        const KeyPart part = KeyPartAt(parts, i);
        if (part.field == 0) break;
        if (!isFieldPart(part) && part.type != kLinkPartType) continue;
        const uint16_t field = fieldOf(part);
        if (field < 1 || field > t->fields.size()) continue;
        const FieldDesc& d = t->fields[field - 1];
        std::string partValue = texts[static_cast<std::size_t>(i)];
        // For a high bound, an empty part after the first has to include every value: "Berg,,"
        // leaves the second part empty, and a text field there becomes the byte FF. The first part
        // is left empty.
        if (fill == kHighFill && partValue.empty() && i > 0) partValue = highValue(d.fieldType());
        double number = 0.0;
        if (d.fieldType() == kFieldL && !partValue.empty() && ParseReal(partValue, number) != 0) {
            // A link field named by the text of the linked record's ID key.
            const uint8_t other = d.name[36];
            TableDesc* o = TableOf(other);
            if (o != nullptr) {
                // The nested search uses the other table's key buffer and record buffer, so its
                // position is kept until the auto number has been read.
                SaveTablePosition(other);
                KeyBuffer search;
                // Index 1 is the ID key. With record number 0 the seek stops at the first key not
                // below the text, and that record is taken without a test for equality, so the
                // start of an ID can be enough.
                MakeSearchKey(other, 1, partValue, search, 0);
                o->keyBuffer = search;
                if (IndexSeek(other, 1) == 0 && StorageHooks.RecordReadProc != nullptr) {
                    StorageHooks.RecordReadProc(other, GetLe32(o->keyBuffer.data()));
                    // The typed ID is replaced by the linked record's auto number, the value a
                    // link field stores. Without an auto number field the text stays as typed.
                    if (o->autoNumberField != 0) {
                        FieldToStr(*o, o->autoNumberField, o->recordBuffer, o->fields.data(),
                                   partValue);
                    }
                }
                RestoreTablePosition(other);
            }
        }
        StrToField(*t, field, t->recordBuffer, t->fields.data(), partValue);
    }
    // Index -1 makes BuildKey use the definition already at hand. Carets and link parts are
    // handled there just as for stored keys, and the buffer may be restored only after this call
    // has read it.
    BuildKey(slot, -1, t->recordBuffer, key, fill, parts);
    std::memcpy(t->recordBuffer, savedRecord, t->recordSize);
}

bool ValidKeyParts(uint8_t slot, const uint8_t* parts) {
    const TableDesc* t = TableAt(slot);
    if (t == nullptr || parts == nullptr) return false;
    uint32_t total = 0;
    for (int i = 0; i < kMaxKeyParts; ++i) {
        const KeyPart part = KeyPartAt(parts, i);
        if (part.field == 0) break;
        total += part.length;
        if (part.type == kLinkPartType || part.field == kFormulaKeyField) continue;
        const uint16_t field = static_cast<uint16_t>(part.field & 0x7FFF);
        if (field < 1 || field > t->fields.size()) return false;
        const FieldDesc& d = t->fields[field - 1];
        uint8_t type = d.fieldType();
        if (type == kFieldP && d.sizeMinus1 >= 10) type = kFieldS;
        if ((part.type & kFieldTypeMask) != type) return false;
    }
    // The upper limit leaves room for the 4-byte record number within 260 bytes, beyond which
    // CompareKeys stops reading. A definition without parts has a total of 0 and fails.
    return total >= 1 && total <= 256;
}

// Formats the fields of the record buffer, not the bytes of a stored key, except for a formula
// index, whose value must be computed anew. The text stays empty when the index or the buffer is
// not available.
void GetKeyText(uint8_t slot, uint8_t index, std::string& text) {
    text.clear();
    TableDesc* t = TableAt(slot);
    if (t == nullptr) return;
    if (index == 0) {
        if (t->indexCount == 0) return;
        index = 1;
    }
    if (index >= kMaxIndexes || !IndexReady(slot, index, false) || t->recordBuffer == nullptr)
        return;
    const uint8_t* parts = IndexKeyDef(*t->indexes[index]);
    const KeyPart first = KeyPartAt(parts, 0);
    if (first.field == kFormulaKeyField) {
        KeyBuffer key;
        BuildKey(slot, -1, t->recordBuffer, key, static_cast<uint32_t>(t->currentRecord), parts);
        if ((first.type & kFieldTypeMask) == kFieldS) {
            text = partText(key.data() + 4, first.length);
        } else {
            // A formula value that is not text is read as a six-byte real, whatever the part's
            // type.
            text = FormatReal(1, 4, 0, ',', ' ', SixByteRealToDouble(key.data() + 4));
        }
        return;
    }
    for (int i = 0; i < kMaxKeyParts; ++i) {
        const KeyPart part = KeyPartAt(parts, i);
        if (part.field == 0) break;
        const uint16_t field = fieldOf(part);
        std::string value;
        if (field >= 1 && field <= t->fields.size()) {
            FieldToStr(*t, field, t->recordBuffer, t->fields.data(), value);
        }
        DeleteLeadingChars(value, ' ');
        // Cuts a text to the characters its key part can hold, so a part of 21 bytes shows at most
        // 20.
        if ((part.type & kFieldTypeMask) == kFieldS && part.length > 0 &&
            value.size() > part.length - 1u) {
            value.resize(part.length - 1u);
        }
        if (i > 0) {
            if (text.size() > 235) break;
            AppendStr(text, ", ");
        }
        AppendStr(text, value);
    }
}

// Describes the descriptor in memory and does not open the index, so an index without a descriptor
// gives an empty text.
std::string IndexDescText(uint8_t slot, uint8_t index, bool withLengths, bool withNumbers) {
    std::string text;
    const TableDesc* t = TableAt(slot);
    if (t == nullptr || index >= kMaxIndexes || !t->indexes[index]) return text;
    const uint8_t* parts = IndexKeyDef(*t->indexes[index]);
    const KeyPart first = KeyPartAt(parts, 0);
    if (first.field == kFormulaKeyField) {
        text.push_back('(');
        text.append(reinterpret_cast<const char*>(parts + 11), std::min<uint8_t>(parts[10], 39));
        text.push_back(')');
        if (withLengths) {
            text.push_back(':');
            text += std::to_string(first.length);
        }
        return text;
    }
    for (int i = 0; i < kMaxKeyParts; ++i) {
        const KeyPart part = KeyPartAt(parts, i);
        if (part.field == 0) break;
        if (i > 0) {
            if (text.size() > 253) break;
            AppendStr(text, ", ");
        }
        if ((part.field & kDescendingBit) != 0) AppendChar(text, '-');
        const uint16_t field = fieldOf(part);
        if (withNumbers) {
            AppendChar(text, '$');
            AppendStr(text, std::to_string(DataFieldCountUpTo(slot, field)));
        } else if (field >= 1 && field <= t->fields.size()) {
            AppendStr(text, CleanNameStr(t->fields[field - 1].nameText()));
        }
        if (withLengths) {
            // For texts the length byte is not counted: a descending text part of 21 bytes on a
            // field called Name reads "-Name:20".
            const int length =
                (part.type & kFieldTypeMask) == kFieldS ? part.length - 1 : part.length;
            AppendChar(text, ':');
            AppendStr(text, std::to_string(std::clamp(length, 0, 999)));
        }
    }
    return text;
}

// Reverses BuildKey as far as the key allows. Fields that are not in the ID key stay zero, and
// texts cut for the key come back cut.
void KeyToRecord(uint8_t slot, const KeyBuffer& key, uint8_t* record) {
    TableDesc* t = TableAt(slot);
    if (t == nullptr || record == nullptr) return;
    std::memset(record, 0, t->recordSize);
    const IndexDesc* index = t->idIndex < kMaxIndexes ? t->indexes[t->idIndex].get() : nullptr;
    if (index == nullptr) return;
    const uint8_t* parts = IndexKeyDef(*index);
    uint32_t offset = 4;
    for (int i = 0; i < kMaxKeyParts; ++i) {
        // A formula value cannot be turned back into fields, so the walk ends there.
        const KeyPart part = KeyPartAt(parts, i);
        if (part.field == 0 || part.field == kFormulaKeyField ||
            offset + part.length > key.size()) {
            break;
        }
        const uint16_t field = fieldOf(part);
        if (isFieldPart(part) && field >= 1 && field <= t->fields.size()) {
            uint8_t bytes[260] = {};
            std::memcpy(bytes, key.data() + offset, part.length);
            if (part.type == kFieldS) {
                // The key holds the text rotated, "Berg^Anna"; a second rotation gives the field
                // its "Anna^Berg" again.
                std::string text = partText(bytes, part.length);
                RotateAtCaret(text);
                std::memset(bytes, 0, sizeof bytes);
                putPartText(bytes, part.length, text);
            }
            PutFieldBytes(field, record, t->fields.data(), bytes);
        }
        // Skipped link and expression parts take up room in the key too, so the offset must
        // advance for them as well, or later fields would be read from the wrong bytes.
        offset += part.length;
    }
}

}  // namespace vortelle
