#pragma once
// Table files written byte by byte from the layout of the table file, independently of the
// code that reads them: header, field descriptors, table code, choice texts, formulas,
// ranges, ID key and auto number, then the records.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/storage/field_values.h"
#include "engine/storage/scrambler.h"
#include "engine/storage/text_helpers.h"

namespace vortelle::testing {

struct FieldLayout {
    FieldLayout(std::string name, uint8_t type, uint8_t size, uint8_t width, uint8_t column = 1)
        : name(std::move(name)), type(type), size(size), width(width), column(column) {}
    FieldLayout& withChoices(std::vector<std::string> texts) {
        choices = std::move(texts);
        return *this;
    }
    FieldLayout& withFormula(std::string text) {
        formula = std::move(text);
        return *this;
    }
    FieldLayout& withRange(double low, double high) {
        minimum = low;
        maximum = high;
        return *this;
    }

    std::string name;
    uint8_t type;  // type byte with its flag bits
    uint8_t size;  // stored size
    uint8_t width;
    uint8_t column;
    uint8_t rowPage = 1;
    std::vector<std::string> choices;
    std::string formula;
    double minimum = 0, maximum = 0;
};

struct TableLayout {
    std::vector<FieldLayout> fields;
    std::vector<std::string> records;  // each record size bytes, plain
    std::vector<std::string> indexNames;
    std::string code;
    uint32_t key = 0;
    std::array<uint8_t, 50> idKey = {};
    uint32_t nextAutoNumber = 0;
    std::optional<int32_t> count;  // the stored record count; none: the number of records

    uint16_t recordSize() const {
        uint16_t size = 0;
        for (const FieldLayout& f : fields)
            size = static_cast<uint16_t>(size + (f.width != 0 ? f.size : 0));
        return size;
    }
};

inline void put16(std::string& out, uint16_t v) {
    out.push_back(static_cast<char>(v));
    out.push_back(static_cast<char>(v >> 8));
}

inline void put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

// A short string in a fixed field of room + 1 bytes.
inline void putShort(std::string& out, const std::string& text, std::size_t room) {
    const std::size_t n = std::min(text.size(), room);
    out.push_back(static_cast<char>(n));
    out.append(text, 0, n);
    out.append(room - n, '\0');
}

inline std::string tableHeader(const TableLayout& layout) {
    std::string out;
    put32(out, static_cast<uint32_t>(
                   layout.count.value_or(static_cast<int32_t>(layout.records.size()))));
    put16(out, layout.recordSize());
    put16(out, static_cast<uint16_t>(layout.fields.size()));
    put16(out, static_cast<uint16_t>(layout.indexNames.size()));
    for (std::size_t i = 0; i < 5; ++i) {
        putShort(out, i < layout.indexNames.size() ? layout.indexNames[i] : std::string(), 12);
    }
    bool hasN = false;
    for (const FieldLayout& f : layout.fields) {
        out.push_back(static_cast<char>(f.column));
        out.push_back(static_cast<char>(f.rowPage));
        putShort(out, f.name, 40);
        out.push_back(static_cast<char>(f.size - 1));
        out.push_back(static_cast<char>(f.width));
        out.push_back(static_cast<char>(f.type));
        hasN = hasN || (f.type & 0x0F) == kFieldN;
    }
    std::string code = layout.code;
    ScrambleStr(code);
    putShort(out, code, 10);
    for (const FieldLayout& f : layout.fields) {
        if ((f.type & 0x0F) != kFieldA) continue;
        for (const std::string& choice : f.choices) putShort(out, choice, 20);
    }
    for (const FieldLayout& f : layout.fields) {
        if ((f.type & 0x10) != 0) putShort(out, f.formula, 255);
    }
    for (const FieldLayout& f : layout.fields) {
        if ((f.type & 0x20) == 0) continue;
        const SixByteReal low = MakeSixByteReal(f.minimum);
        const SixByteReal high = MakeSixByteReal(f.maximum);
        out.append(reinterpret_cast<const char*>(low.data()), 6);
        out.append(reinterpret_cast<const char*>(high.data()), 6);
    }
    if (hasN) {
        out.append(reinterpret_cast<const char*>(layout.idKey.data()), layout.idKey.size());
        put32(out, layout.nextAutoNumber);
    }
    return out;
}

inline std::string tableFile(const TableLayout& layout) {
    std::string out = tableHeader(layout);
    for (std::string record : layout.records) {
        record.resize(layout.recordSize(), '\0');
        if (layout.key != 0) {
            ScrambleBlock(reinterpret_cast<uint8_t*>(record.data()),
                          static_cast<uint16_t>(record.size()), layout.key);
        }
        out += record;
    }
    return out;
}

// Record bytes.
inline std::string i16(int16_t v) {
    std::string out;
    put16(out, static_cast<uint16_t>(v));
    return out;
}
inline std::string i32(int32_t v) {
    std::string out;
    put32(out, static_cast<uint32_t>(v));
    return out;
}
inline std::string shortText(const std::string& text, std::size_t room) {
    std::string out;
    putShort(out, text, room);
    return out;
}
inline std::string real6(double v) {
    const SixByteReal six = MakeSixByteReal(v);
    return std::string(reinterpret_cast<const char*>(six.data()), 6);
}

// A simple table: an N field, an S field of 20 characters and an I field; record n holds
// the number n, the name "Name n" and the value 10 x n.
inline TableLayout numberedTable(int records) {
    TableLayout layout;
    layout.fields = {{"NR", kFieldN, 4, 8}, {"NAME", kFieldS, 21, 20}, {"WERT", kFieldI, 2, 6}};
    layout.idKey[0] = 1;  // ID key: field 1, length 4, type N
    layout.idKey[2] = 4;
    layout.idKey[4] = kFieldN;
    layout.nextAutoNumber = static_cast<uint32_t>(records + 1);
    layout.indexNames = {"T.ID"};
    for (int n = 1; n <= records; ++n) {
        layout.records.push_back(i32(n) + shortText("Name " + std::to_string(n), 20) +
                                 i16(static_cast<int16_t>(10 * n)));
    }
    return layout;
}

}  // namespace vortelle::testing
