#pragma once
// Field descriptions for relations that tests and benchmarks create through the creating
// export: one row per field, and the field procedure that hands the rows out.

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/include/vortelle.h"

namespace vortelle::testing {

struct FieldRow {
    const char* name;
    uint16_t type;
    uint16_t length = 0;             // S: length, F: decimals
    const char* typeText = nullptr;  // N: the ID key; L and R: the linked relation
    const char* formula = nullptr;
    uint8_t attributes = 0;
};

// The field procedure of `RynRltnCreate`; user points to a std::vector<FieldRow>.
inline void DescribeFieldRow(uint16_t n, FieldSpec* def, void* user) {
    const FieldRow& f = static_cast<const std::vector<FieldRow>*>(user)->at(n - 1u);
    std::strncpy(def->Name, f.name, sizeof def->Name - 1);
    def->Type = f.type;
    def->Attributes = f.attributes;
    if (f.typeText != nullptr) std::strncpy(def->TypeText, f.typeText, sizeof def->TypeText - 1);
    if (f.formula != nullptr) std::strncpy(def->Formula, f.formula, sizeof def->Formula - 1);
    if (f.type == 9) {
        def->Size.AutoStart = 1;
    } else {
        def->Size.Length = f.length;
    }
}

}  // namespace vortelle::testing
