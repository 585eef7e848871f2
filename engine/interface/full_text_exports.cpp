// Exports that describe the full-text indexes of a relation: a full-text field is a
// relation field whose link table holds the occurrences and whose far relation is the
// word relation.

#include <cstring>

#include "engine/interface/export_support.h"
#include "engine/storage/field_values.h"

using namespace vortelle;

namespace {

// A bound relation field keeps the slot of its link table at byte 38 of the field
// description and the slot of the far relation (the word relation) at byte 39; the name
// starts at byte 2.
constexpr std::size_t kLinkTableByte = 38 - 2;
constexpr std::size_t kFarRelationByte = 39 - 2;

uint8_t wordRelationOf(const FieldDesc& field) {
    return field.type == kFieldR && field.name[kLinkTableByte] != 0 ? field.name[kFarRelationByte]
                                                                    : 0;
}

// Writes names, each followed by a zero byte, as one text cut to size, then a final zero.
void writeNameList(char* buffer, uint16_t size, std::string list) {
    if (buffer == nullptr) return;
    OemToAnsiStr(list);
    const std::size_t n = std::min<std::size_t>(list.size(), size);
    std::memcpy(buffer, list.data(), n);
    buffer[n] = '\0';
}

}  // namespace

RYN_EXPORT int16_t RynRltnFullTextIndexGetIndexNames(uint8_t rltn, char* buffer, uint16_t size) {
    return Guarded<int16_t>(kBadRelation, [&]() -> int16_t {
        const TableDesc* t = TableOf(rltn);
        if (t == nullptr) return kBadRelation;
        std::string list;
        for (const FieldDesc& field : t->fields) {
            const TableDesc* words = TableOf(wordRelationOf(field));
            if (words == nullptr) continue;
            const std::string& name = words->fileName;
            list +=
                name.substr(0, name.size() >= 4 ? std::min<std::size_t>(name.size() - 4, 12) : 0);
            list += '\0';
        }
        writeNameList(buffer, size, std::move(list));
        return 0;
    });
}

RYN_EXPORT int16_t RynRltnFullTextIndexGetRelationNames(uint8_t rltn, uint8_t wordRltn,
                                                        char* buffer, uint16_t size) {
    return Guarded<int16_t>(kBadRelation, [&]() -> int16_t {
        const TableDesc* t = TableOf(rltn);
        if (t == nullptr) return kBadRelation;
        std::string list;
        for (uint16_t f = 1; f <= t->fields.size(); ++f) {
            if (wordRltn == 0 || wordRelationOf(t->fields[f - 1]) != wordRltn) continue;
            list += FieldNameOf(*t, f, false);
            list += '\0';
        }
        writeNameList(buffer, size, std::move(list));
        return 0;
    });
}
