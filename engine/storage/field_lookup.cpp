#include "engine/storage/field_lookup.h"

#include "engine/storage/engine_core.h"
#include "engine/storage/field_values.h"
#include "engine/storage/text_helpers.h"

namespace vortelle {

uint8_t FieldNameHash(std::string_view name) {
    uint16_t sum = 0;
    for (char c : name) sum = static_cast<uint16_t>(sum + static_cast<uint8_t>(c));
    return static_cast<uint8_t>(sum & 127);
}

std::string FieldHashKey(std::string_view storedName) {
    std::string key(storedName.substr(0, kFieldNameMax));
    ReplaceChar(key, ' ', '_');
    key = CleanNameStr(key);
    if (key.size() > kFieldNameMax) key.resize(kFieldNameMax);
    return key;
}

bool IsDataField(const FieldDesc& field) {
    return field.name[0] != 0 && (field.takesBytes() || field.fieldType() == kFieldR);
}

void BuildFieldNameHash(uint8_t slot) {
    TableDesc* table = TableAt(slot);
    if (table == nullptr) return;
    for (auto& bucket : table->nameHash) bucket.clear();
    for (uint16_t n = 1; n <= table->fields.size(); ++n) {
        const FieldDesc& field = table->fields[n - 1];
        if (!IsDataField(field)) continue;
        table->nameHash[FieldNameHash(FieldHashKey(field.nameText()))].push_back(n);
    }
}

void FreeFieldNameHash(uint8_t slot) {
    TableDesc* table = TableAt(slot);
    if (table == nullptr) return;
    for (auto& bucket : table->nameHash) {
        bucket.clear();
        bucket.shrink_to_fit();
    }
}

namespace {

// FieldHashKey of field n's stored name, made once per name.
const std::string& hashKeyOf(TableDesc& table, uint16_t n) {
    if (table.nameKeys.size() < table.fields.size()) table.nameKeys.resize(table.fields.size());
    const FieldDesc& field = table.fields[n - 1];
    const std::string_view stored(reinterpret_cast<const char*>(field.name + 1),
                                  std::min<std::size_t>(field.name[0], kFieldNameMax));
    TableDesc::NameKey& entry = table.nameKeys[n - 1];
    if (!entry.made || entry.from != stored) {
        entry.from.assign(stored);
        entry.key = FieldHashKey(stored);
        entry.made = true;
    }
    return entry.key;
}

}  // namespace

uint16_t FindFieldByName(uint8_t slot, std::string_view name) {
    TableDesc* table = TableAt(slot);
    if (table == nullptr) return 0;
    name = name.substr(0, kFieldNameMax);
    for (uint16_t& node : table->nameHash[FieldNameHash(name)]) {
        if (node == 0 || node > table->fields.size()) continue;
        if (hashKeyOf(*table, node) != name) continue;
        const uint16_t found = node;
        if (FieldOneUseSwitch != 0) node = 0;
        return found;
    }
    return 0;
}

namespace {

// The field a reference names, from the reference, its number (all digits) or else its
// cleaned name.
uint16_t fieldNoOf(uint8_t slot, std::string_view reference, uint16_t number,
                   std::string_view name) {
    if (reference.empty() || slot == 0 || OpenTableCount == 0) return 0;
    TableDesc* table = TableAt(slot);
    if (table == nullptr) return 0;
    if (number != 0) return NthDataField(slot, number);
    uint16_t n = FindFieldByName(slot, name);
    if (n == 0 && FieldLookupSwitch != 0) {
        for (uint16_t i = 1; i <= table->fields.size(); ++i) {
            const FieldDesc& field = table->fields[i - 1];
            if (IsDataField(field) && field.nameText().starts_with(reference)) return i;
        }
    }
    return n;
}

// The number an all-digit reference gives, else 0.
uint16_t referenceNumber(std::string_view reference) {
    int pos = 1;
    uint16_t number = 0;
    ScanNumber(reference, pos, number);
    return static_cast<std::size_t>(pos) > reference.size() ? number : 0;
}

}  // namespace

uint16_t FieldNoOf(uint8_t slot, std::string_view reference) {
    if (reference.empty() || slot == 0 || OpenTableCount == 0) return 0;
    const uint16_t number = referenceNumber(reference);
    if (number != 0) return fieldNoOf(slot, reference, number, {});
    return fieldNoOf(slot, reference, 0, CleanNameStr(reference));
}

FieldReference ReadFieldReference(std::string_view reference) {
    FieldReference r;
    r.text.assign(reference);
    r.number = referenceNumber(reference);
    if (r.number == 0) r.name = CleanNameStr(reference);
    return r;
}

uint16_t FieldNoOf(uint8_t slot, const FieldReference& reference) {
    return fieldNoOf(slot, reference.text, reference.number, reference.name);
}

uint16_t DataFieldCountUpTo(uint8_t slot, uint16_t n) {
    const TableDesc* table = TableAt(slot);
    if (table == nullptr) return 0;
    uint16_t count = 0;
    for (uint16_t i = 1; i <= n && i <= table->fields.size(); ++i) {
        if (IsDataField(table->fields[i - 1])) ++count;
    }
    return count;
}

uint16_t NthDataField(uint8_t slot, uint16_t k) {
    const TableDesc* table = TableAt(slot);
    if (table == nullptr || k == 0) return 0;
    for (uint16_t i = 1; i <= table->fields.size(); ++i) {
        if (IsDataField(table->fields[i - 1]) && --k == 0) return i;
    }
    return 0;
}

}  // namespace vortelle
