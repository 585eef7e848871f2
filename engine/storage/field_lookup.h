#pragma once
// Fields by name and by number.  Formulas, selections, imports and the interface name
// fields by text: the field's name, a number (the n-th data field) or, while the prefix
// switch `FieldLookupSwitch` is on, the beginning of a name.  Each open table keeps a
// 128-bucket hash of its data-field names for this.  Data fields are the named fields that
// hold bytes in the record, and the relation fields (type R), which have a name but no
// bytes.

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/storage/table_desc.h"

namespace vortelle {

// The sum of the character codes (16-bit), and 127.
uint8_t FieldNameHash(std::string_view name);
// The hash key of a stored name: cut to 40, blanks as "_", cleaned, cut to 40.
std::string FieldHashKey(std::string_view storedName);

void BuildFieldNameHash(uint8_t slot);
void FreeFieldNameHash(uint8_t slot);
// The field whose hash key equals name (cut to 40, expected in hash-key form), 0 if
// unknown.  While `FieldOneUseSwitch` is on, a found field is consumed and matches no more
// until the hash is built again.
uint16_t FindFieldByName(uint8_t slot, std::string_view name);
// By number (all digits: the n-th data field), by name, or by name prefix; 0 if none.
uint16_t FieldNoOf(uint8_t slot, std::string_view reference);

// A reference read once for many lookups: whether it is a number, and its cleaned name.
struct FieldReference {
    std::string text;     // the reference as given
    uint16_t number = 0;  // the n-th data field when the text is all digits, else 0
    std::string name;     // the cleaned name when it is not a number
};
FieldReference ReadFieldReference(std::string_view reference);
// As FieldNoOf(slot, reference.text).
uint16_t FieldNoOf(uint8_t slot, const FieldReference& reference);
bool IsDataField(const FieldDesc& field);
uint16_t DataFieldCountUpTo(uint8_t slot, uint16_t n);
uint16_t NthDataField(uint8_t slot, uint16_t k);

}  // namespace vortelle
