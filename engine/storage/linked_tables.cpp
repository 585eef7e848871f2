#include "engine/storage/linked_tables.h"

#include "engine/storage/engine_core.h"
#include "engine/storage/field_values.h"
#include "engine/storage/text_helpers.h"

namespace vortelle {

bool HasLinkFieldTo(uint8_t slot, std::string_view name) {
    const TableDesc* t = TableAt(slot);
    if (t == nullptr) return false;
    const std::string wanted = CleanNameStr(name);
    for (const FieldDesc& field : t->fields) {
        if (field.fieldType() == kFieldR && CleanNameStr(field.nameText()) == wanted) return true;
    }
    return false;
}

}  // namespace vortelle
