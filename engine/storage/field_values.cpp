#include "engine/storage/field_values.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/storage/byte_order.h"
#include "engine/storage/datum.h"
#include "engine/storage/engine_core.h"
#include "engine/storage/text_helpers.h"

namespace vortelle {

const uint8_t FieldTypeClasses[16] = {1, 1, 3, 3, 3, 3, 3, 7, 3, 3, 3, 11, 12, 3, 14, 15};

uint8_t FieldSetByteFlag = 0;
uint8_t FieldEmptyFlag = 0;

namespace {

constexpr int kSixExponentBias = 129;
constexpr int kSixFractionBits = 39;

// The bytes of one field, zero beyond its stored size; `valueSize` excludes a set byte.
struct FieldBytes {
    std::array<uint8_t, 256> bytes = {};
    uint16_t size = 0;
    uint16_t valueSize = 0;
};

FieldBytes loadField(uint16_t n, const uint8_t* record, const FieldDesc* fields) {
    FieldBytes f;
    const FieldDesc& d = fields[n - 1];
    if (!d.takesBytes()) return f;
    f.size = d.storedSize();
    f.valueSize = static_cast<uint16_t>(d.hasSetByte() && f.size > 1 ? f.size - 1 : f.size);
    GetFieldBytes(n, record, fields, f.bytes.data());
    return f;
}

// Width of the value of the integer and reference types.
unsigned valueWidth(uint8_t type, const FieldBytes& f) {
    switch (type) {
        case kFieldI:
        case kFieldZ:
            return 2;
        case kFieldD:
        case kFieldN:
        case kFieldL:
            return 4;
        case kFieldM:
        case kFieldP:
            return f.valueSize >= 4 ? 4 : 2;
        case kFieldF:
            return 6;
        default:
            return 1;
    }
}

// The signed or unsigned value of an integer type, read in the field's width (and never
// beyond its stored bytes).
int64_t integerOf(uint8_t type, const FieldBytes& f) {
    const unsigned width = valueWidth(type, f);
    const uint32_t raw = GetLeWord(f.bytes.data(), width);
    switch (type) {
        case kFieldI:
        case kFieldZ:
            return static_cast<int16_t>(raw);
        case kFieldD:
        case kFieldN:
        case kFieldL:
            return static_cast<int32_t>(raw);
        default:
            return raw;
    }
}

std::string shortText(const uint8_t* bytes, std::size_t room) {
    if (room == 0) return {};
    const std::size_t length = std::min<std::size_t>(bytes[0], room - 1);
    return std::string(reinterpret_cast<const char*>(bytes + 1), length);
}

std::string decimalText(int64_t v) {
    return std::to_string(v);
}

void storeRounded(uint8_t type, FieldBytes& f, double value) {
    const int32_t v = RealToLongInt(value);
    PutLeWord(f.bytes.data(), std::min<unsigned>(valueWidth(type, f), f.valueSize),
              static_cast<uint32_t>(v));
}


void writeField(uint16_t n, uint8_t* record, const FieldDesc* fields, const FieldBytes& f) {
    PutFieldBytes(n, record, fields, f.bytes.data());
}

std::string shownChoice(std::string_view item) {
    std::string shown;
    for (char c : item) {
        if (c == '^') continue;
        shown.push_back(c == ' ' ? '_' : c);
    }
    while (!shown.empty() && shown.back() == '_') shown.pop_back();
    return shown;
}

const ChoiceList* choicesOf(const TableDesc& table, uint16_t n) {
    for (const ChoiceList& list : table.choiceLists) {
        if (list.field == n) return &list;
    }
    return nullptr;
}

}  // namespace

bool NumberFitsField(uint8_t type, double value) {
    if (type != kFieldI && type != kFieldB && type != kFieldN && type != kFieldL && type != kFieldF)
        return true;
    double low = -2147483647.0, high = 2147483647.0;
    if (type == kFieldI) low = -32768.0, high = 32767.0;
    if (type == kFieldB) low = 0.0, high = 255.0;
    if (type == kFieldF) {
        uint8_t six[6];
        return DoubleToSixByteReal(value, six);
    }
    if (!(value >= low - 0.5 && value <= high + 0.5)) return false;
    const int32_t rounded = RealToLongInt(value);
    return rounded >= low && rounded <= high;
}

// ---- Six-byte reals --------------------------------------------------------------------

double SixByteRealToDouble(const uint8_t* six) {
    if (six[0] == 0) return 0.0;
    uint64_t fraction = 0;
    for (int i = 5; i >= 1; --i) fraction = fraction << 8 | six[i];
    fraction &= (uint64_t{1} << kSixFractionBits) - 1;
    // Every six-byte real is a normal double: its bits are put together directly.
    const uint64_t sign = (six[5] & 0x80) != 0 ? uint64_t{1} << 63 : 0;
    const uint64_t exponent = static_cast<uint64_t>(six[0] - kSixExponentBias + 1023) << 52;
    return std::bit_cast<double>(sign | exponent | fraction << (52 - kSixFractionBits));
}

bool DoubleToSixByteReal(double value, uint8_t* six) {
    std::memset(six, 0, 6);
    const uint64_t bits = std::bit_cast<uint64_t>(value);
    const int exponentField = static_cast<int>(bits >> 52 & 0x7FF);
    if (exponentField == 0x7FF) return false;  // infinite or not a number
    if (exponentField == 0) return true;       // 0 and values far too small
    // Round the 53 significant bits to the 40 of the format, halves to even.
    constexpr int kDropped = 52 - kSixFractionBits;
    uint64_t kept = ((bits & ((uint64_t{1} << 52) - 1)) | uint64_t{1} << 52) >> kDropped;
    const uint64_t rest = bits & ((uint64_t{1} << kDropped) - 1);
    const uint64_t half = uint64_t{1} << (kDropped - 1);
    int exponent = exponentField - 1023;
    if (rest > half || (rest == half && (kept & 1) != 0)) ++kept;
    if (kept == uint64_t{1} << (kSixFractionBits + 1)) {
        kept >>= 1;
        ++exponent;
    }
    const int biased = exponent + kSixExponentBias;
    if (biased < 1) return true;  // below the smallest magnitude: 0
    if (biased > 255) return false;
    const uint64_t fraction = kept & ((uint64_t{1} << kSixFractionBits) - 1);
    six[0] = static_cast<uint8_t>(biased);
    for (int i = 1; i <= 5; ++i) six[i] = static_cast<uint8_t>(fraction >> (8 * (i - 1)));
    if ((bits >> 63) != 0) six[5] |= 0x80;
    return true;
}

SixByteReal MakeSixByteReal(double value) {
    SixByteReal six;
    DoubleToSixByteReal(value, six.data());
    return six;
}

// ---- Values ----------------------------------------------------------------------------

void SetValueText(ValueBuffer& value, std::string_view text) {
    const std::size_t length = std::min<std::size_t>(text.size(), 255);
    value[0] = static_cast<uint8_t>(length);
    // An empty view may hold no storage at all; the text may also lie in the value itself.
    if (length != 0) std::memmove(value.data() + 1, text.data(), length);
}

std::string ValueText(const ValueBuffer& value) {
    return std::string(reinterpret_cast<const char*>(value.data() + 1), value[0]);
}

void SetValueReal(ValueBuffer& value, double number) {
    DoubleToSixByteReal(number, value.data());
}

double ValueReal(const ValueBuffer& value) {
    return SixByteRealToDouble(value.data());
}

uint32_t ValueReference(const ValueBuffer& value) {
    return GetLeWord(value.data(), 4);
}

// ---- Field bytes -----------------------------------------------------------------------

uint32_t FieldOffset(uint16_t n, const FieldDesc* fields) {
    uint32_t offset = 0;
    for (uint16_t i = 1; i < n; ++i) {
        if (fields[i - 1].takesBytes()) offset += fields[i - 1].storedSize();
    }
    return offset;
}

void GetFieldBytes(uint16_t n, const uint8_t* record, const FieldDesc* fields, uint8_t* dest) {
    const FieldDesc& d = fields[n - 1];
    if (!d.takesBytes()) return;
    std::memcpy(dest, record + FieldOffset(n, fields), d.storedSize());
}

void PutFieldBytes(uint16_t n, uint8_t* record, const FieldDesc* fields, const uint8_t* src) {
    const FieldDesc& d = fields[n - 1];
    if (!d.takesBytes()) return;
    std::memcpy(record + FieldOffset(n, fields), src, d.storedSize());
}

// ---- Texts -----------------------------------------------------------------------------

void FieldToStr(const TableDesc& table, uint16_t n, const uint8_t* record, const FieldDesc* fields,
                std::string& text) {
    const FieldDesc& d = fields[n - 1];
    const uint8_t type = d.fieldType();
    const FieldBytes f = loadField(n, record, fields);
    const bool emptySet = d.hasSetByte() && f.size > 1 && f.bytes[f.size - 1] == 0;
    text.clear();
    switch (type) {
        case kFieldC:
            text.assign(1, static_cast<char>(f.bytes[0]));
            break;
        case kFieldS:
            text = shortText(f.bytes.data(), f.valueSize);
            break;
        case kFieldI:
        case kFieldB:
        case kFieldN:
        case kFieldL:
            text = decimalText(integerOf(type, f));
            break;
        case kFieldF: {
            const double v = SixByteRealToDouble(f.bytes.data());
            const uint16_t decimals = d.width & 0x0F;
            if (decimals != 1) {
                text = FormatReal(1, decimals, 0, '.', ' ', v);
            } else {
                text = FormatReal(1, 9, 0, '.', ' ', v);
                while (!text.empty() && text.back() == '0') text.pop_back();
                if (!text.empty() && text.back() == '.') text.push_back('0');
            }
            break;
        }
        case kFieldJ:
            text = f.bytes[0] != 0 ? "JA  " : "NEIN";
            break;
        case kFieldD:
            text = PackedDateToDateStr(static_cast<PackedDate>(integerOf(type, f)));
            break;
        case kFieldM:
            text = integerOf(type, f) != 0 ? "MEMO" : "leer";
            break;
        case kFieldA:
            ChoiceItemText(table, n, f.bytes[0], text);
            break;
        case kFieldP:
            text = integerOf(type, f) != 0 ? "BLOB" : "leer";
            break;
        case kFieldZ: {
            const int64_t minutes = integerOf(type, f);
            if (!(minutes == 0 && emptySet))
                text = MinutesToTimeStr(static_cast<uint16_t>(minutes));
            break;
        }
        default:  // R and the codes without a type
            break;
    }
    if (type != kFieldL && emptySet) {
        for (std::size_t i = 0; i < text.size() && i < 15; ++i) text[i] = ' ';
    }
}

int16_t StrToField(const TableDesc& table, uint16_t n, uint8_t* record, const FieldDesc* fields,
                   std::string& text) {
    const FieldDesc& d = fields[n - 1];
    const uint8_t type = d.fieldType();
    FieldBytes f = loadField(n, record, fields);
    int p = 1;
    SkipBlanks(text, p);
    const std::string_view rest =
        std::string_view(text).substr(std::min<std::size_t>(p - 1, text.size()));
    const bool anyText = !rest.empty();
    int16_t result = 0;
    std::fill(f.bytes.begin(), f.bytes.begin() + f.valueSize, 0);
    switch (type) {
        case kFieldC:
            f.bytes[0] = rest.empty() ? 0 : static_cast<uint8_t>(rest[0]);
            break;
        case kFieldS: {
            const std::size_t room = f.valueSize > 0 ? f.valueSize - 1u : 0u;
            const std::size_t length = std::min(rest.size(), room);
            if (f.valueSize > 0) f.bytes[0] = static_cast<uint8_t>(length);
            std::memcpy(f.bytes.data() + 1, rest.data(), length);
            break;
        }
        case kFieldI:
        case kFieldF:
        case kFieldB:
        case kFieldN:
        case kFieldL: {
            // The caller's text itself is edited: decimal commas become points and
            // trailing units are dropped.
            ReplaceChar(text, ',', '.');
            while (!text.empty() && static_cast<uint8_t>(text.back()) > '9') text.pop_back();
            // Up to 15 characters make the number; digits beyond them are read too, so that
            // a longer number is not stored as its first 15 characters.
            std::string number = SubStr(text, p, 255);
            if (number.find_first_not_of(" \t", 15) == std::string::npos && number.size() > 15)
                number.resize(15);
            double value = 0.0;
            result = static_cast<int16_t>(ParseReal(number, value));
            if (result == 0 && !NumberFitsField(type, value)) {
                // A number the field cannot hold is refused; the field keeps its value.
                SetEngineError(kErrRangeOverflow, FieldNameOf(table, n, false));
                return kFieldValueOutOfRange;
            }
            if (type == kFieldF) {
                if (!DoubleToSixByteReal(value, f.bytes.data())) result = 1;
            } else {
                storeRounded(type, f, value);
            }
            break;
        }
        case kFieldJ:
            if (rest.empty()) {
                result = 1;
            } else {
                f.bytes[0] = (rest[0] == 'J' || rest[0] == 'j') ? 1 : 0;
            }
            break;
        case kFieldD: {
            PackedDate date = 0;
            result = static_cast<int16_t>(DateStrToPackedDate(rest.substr(0, 10), date));
            PutLeWord(f.bytes.data(), 4, result == 0 ? static_cast<uint32_t>(date) : 0u);
            break;
        }
        case kFieldZ: {
            uint16_t minutes = 0;
            result = static_cast<int16_t>(TimeStrToMinutes(rest.substr(0, 5), minutes));
            PutLeWord(f.bytes.data(), 2, result == 0 ? minutes : 0u);
            break;
        }
        case kFieldA: {
            uint16_t k = 0;
            if (rest.size() == 1 &&
                (static_cast<uint8_t>(rest[0]) <= 15 || static_cast<uint8_t>(rest[0]) == 255)) {
                k = static_cast<uint8_t>(rest[0]);
            } else {
                k = ChoiceItemIndex(table, n, rest);
            }
            f.bytes[0] = static_cast<uint8_t>(k);
            break;
        }
        default:  // M, P, R: nothing is parsed, the bytes become 0
            break;
    }
    if (FieldTypeClasses[type] == 3 && type != kFieldL && d.hasSetByte() && f.size > 1) {
        if (anyText && result != 0) return result;  // refused: nothing is stored
        if (!anyText) std::fill(f.bytes.begin(), f.bytes.begin() + f.valueSize, 0);
        f.bytes[f.size - 1] = anyText ? 1 : 0;
        result = 0;
    }
    writeField(n, record, fields, f);
    return result;
}

uint16_t GetFieldValue(uint16_t n, const uint8_t* record, const FieldDesc* fields,
                       ValueBuffer& value) {
    const FieldDesc& d = fields[n - 1];
    const uint8_t type = d.fieldType();
    const FieldBytes f = loadField(n, record, fields);
    FieldSetByteFlag = (type != kFieldL && d.hasSetByte()) ? 1 : 0;
    FieldEmptyFlag = (FieldSetByteFlag != 0 && f.size > 1 && f.bytes[f.size - 1] == 0) ? 1 : 0;
    value.fill(0);
    switch (type) {
        case kFieldC:
            SetValueText(value, std::string(1, static_cast<char>(f.bytes[0])));
            return kValueText;
        case kFieldS:
            SetValueText(value, shortText(f.bytes.data(), f.valueSize));
            return kValueText;
        case kFieldM:
        case kFieldP:
            PutLeWord(value.data(), 4, static_cast<uint32_t>(integerOf(type, f)));
            return type == kFieldM ? kValueMemo : kValueBlob;
        case kFieldF:
            std::memcpy(value.data(), f.bytes.data(), 6);
            return kValueReal;
        case kFieldD:
            SetValueReal(value, PackedDateToDayNumber(static_cast<PackedDate>(integerOf(type, f))));
            return kValueReal;
        case kFieldR:
            return kValueReal;
        default:
            SetValueReal(value, static_cast<double>(integerOf(type, f)));
            return kValueReal;
    }
}

void StoreFieldValue(uint16_t n, uint8_t* record, const FieldDesc* fields,
                     const ValueBuffer& value) {
    const FieldDesc& d = fields[n - 1];
    const uint8_t type = d.fieldType();
    if (type == kFieldN || !d.takesBytes()) return;
    FieldBytes f = loadField(n, record, fields);
    std::fill(f.bytes.begin(), f.bytes.begin() + f.valueSize, 0);
    switch (type) {
        case kFieldC:
            f.bytes[0] = value[0] == 0 ? 0 : value[1];
            break;
        case kFieldS: {
            const std::size_t room = f.valueSize > 0 ? f.valueSize - 1u : 0u;
            const std::size_t length = std::min<std::size_t>(value[0], room);
            f.bytes[0] = static_cast<uint8_t>(length);
            std::memcpy(f.bytes.data() + 1, value.data() + 1, length);
            break;
        }
        case kFieldF:
            std::memcpy(f.bytes.data(), value.data(), std::min<std::size_t>(6, f.valueSize));
            break;
        case kFieldD: {
            const PackedDate date = DayNumberToPackedDate(RealToLongInt(ValueReal(value)));
            PutLeWord(f.bytes.data(), std::min<unsigned>(4, f.valueSize),
                      static_cast<uint32_t>(date));
            break;
        }
        case kFieldR:
            return;
        default:
            storeRounded(type, f, ValueReal(value));
            break;
    }
    if (type != kFieldL && d.hasSetByte() && f.size > 1) {
        f.bytes[f.size - 1] = FieldEmptyFlag != 0 ? 0 : 1;
    }
    writeField(n, record, fields, f);
}

uint32_t FieldWordOf(uint16_t n, const uint8_t* record, const FieldDesc* fields) {
    const FieldDesc& d = fields[n - 1];
    if (!d.takesBytes()) return 0;
    const FieldBytes f = loadField(n, record, fields);
    return GetLeWord(f.bytes.data(), std::min<unsigned>(valueWidth(d.fieldType(), f), f.valueSize));
}

void SetFieldWord(uint16_t n, uint8_t* record, const FieldDesc* fields, uint32_t value) {
    const FieldDesc& d = fields[n - 1];
    if (!d.takesBytes()) return;
    FieldBytes f = loadField(n, record, fields);
    PutLeWord(f.bytes.data(), std::min<unsigned>(valueWidth(d.fieldType(), f), f.valueSize), value);
    if (d.fieldType() != kFieldL && d.hasSetByte() && f.size > 1) f.bytes[f.size - 1] = 1;
    writeField(n, record, fields, f);
}

// ---- Per-field extras ------------------------------------------------------------------

void ChoiceItemText(const TableDesc& table, uint16_t n, uint16_t k, std::string& text) {
    text.clear();
    const ChoiceList* list = choicesOf(table, n);
    if (list == nullptr || k < 1 || k > list->items.size()) return;
    text = shownChoice(list->items[k - 1]);
}

uint16_t ChoiceItemIndex(const TableDesc& table, uint16_t n, std::string_view text) {
    const ChoiceList* list = choicesOf(table, n);
    if (list == nullptr) return 0;
    for (std::size_t k = 0; k < list->items.size(); ++k) {
        if (shownChoice(list->items[k]) == text) return static_cast<uint16_t>(k + 1);
    }
    return 0;
}

void GetFieldRange(const TableDesc& table, uint16_t n, double& minimum, double& maximum) {
    minimum = maximum = 0.0;
    for (const FieldRange& range : table.ranges) {
        if (range.field != n) continue;
        minimum = SixByteRealToDouble(range.minimum.data());
        maximum = SixByteRealToDouble(range.maximum.data());
        return;
    }
}

void FreeChoiceLists(std::vector<ChoiceList>& lists) {
    lists.clear();
}

void FreeFieldRanges(std::vector<FieldRange>& ranges) {
    ranges.clear();
}

void FreeFieldFormulas(std::vector<FormulaNode>& formulas) {
    formulas.clear();
}

std::string FieldNameOf(const TableDesc& table, uint16_t n, bool cutLinkSuffix) {
    if (n < 1 || n > table.fields.size()) return {};
    const FieldDesc& d = table.fields[n - 1];
    std::string name = d.nameText();
    if (cutLinkSuffix && d.fieldType() == kFieldL) {
        name.resize(name.size() >= 2 ? name.size() - 2 : 0);
        return name;
    }
    return CleanNameStr(name);
}

std::string FieldTypeText(const TableDesc& table, uint16_t n, uint16_t width) {
    if (n < 1 || n > table.fields.size()) return {};
    const FieldDesc& d = table.fields[n - 1];
    std::string text(
        1, d.fieldType() < kFieldTypeLetters.size() ? kFieldTypeLetters[d.fieldType()] : '?');
    if (d.fieldType() == kFieldS) text += IntToStrRight(d.sizeMinus1, 3);
    while (text.size() < width) text.push_back(' ');
    return text;
}

// ---- Numbers ---------------------------------------------------------------------------

std::string FormatReal(uint16_t width, uint16_t decimals, char groupChar, char decimalChar,
                       char fillChar, double value) {
    decimals = std::min<uint16_t>(decimals, 11);
    if (!std::isfinite(value)) value = 0.0;
    char buffer[400];
    const auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    std::string text = error == std::errc() ? std::string(buffer, end) : std::string("0");
    std::size_t p = text.find('.');  // 0-based; p is the 1-based position minus 1
    if (p == std::string::npos) p = text.size();
    if (decimals > 0 && p < text.size()) text[p] = decimalChar;
    if (groupChar != 0) {
        while (p > 3) {
            p -= 3;
            if (IsDigitChar(static_cast<uint8_t>(text[p - 1]))) text.insert(p, 1, groupChar);
        }
    }
    width = std::min<uint16_t>(width, 80);
    if (static_cast<uint8_t>(fillChar) >= 32) {
        while (VisibleLength(text) < width) text.insert(text.begin(), fillChar);
    }
    return text;
}

int32_t RealToLongInt(double value) {
    if (std::isnan(value)) return 0;
    const double rounded = std::nearbyint(value);
    if (rounded >= 2147483647.0) return 2147483647;
    if (rounded <= -2147483647.0) return -2147483647;
    return static_cast<int32_t>(rounded);
}

uint16_t ParseReal(std::string_view text, double& value) {
    value = 0.0;
    std::size_t i = 0;
    const auto digitsFrom = [&](std::size_t start) {
        std::size_t j = start;
        while (j < text.size() && IsDigitChar(static_cast<uint8_t>(text[j]))) ++j;
        return j;
    };
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t j = digitsFrom(i);
    bool digits = j > i;
    i = j;
    if (i < text.size() && text[i] == '.') {
        j = digitsFrom(i + 1);
        digits = digits || j > i + 1;
        i = j;
    }
    if (!digits) return static_cast<uint16_t>(i + 1 > text.size() ? text.size() + 1 : i + 1);
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t k = i + 1;
        if (k < text.size() && (text[k] == '+' || text[k] == '-')) ++k;
        j = digitsFrom(k);
        if (j == k) return static_cast<uint16_t>(j + 1);
        i = j;
    }
    if (i < text.size()) return static_cast<uint16_t>(i + 1);
    std::string_view number = text;
    if (!number.empty() && number[0] == '+') number.remove_prefix(1);
    double parsed = 0.0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), parsed);
    if (error != std::errc() || end != number.data() + number.size()) {
        // Out of range for a double: the text is a number, but no value can hold it.
        return 1;
    }
    value = parsed;
    return 0;
}

}  // namespace vortelle
