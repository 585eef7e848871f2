#pragma once
// Linked tables: L fields hold the record number of a record in another table, R fields
// name a relation table between two tables.

#include <cstdint>
#include <string_view>

namespace vortelle {

// True when the table has an R field whose clean name equals the clean name of name.
bool HasLinkFieldTo(uint8_t slot, std::string_view name);

}  // namespace vortelle
