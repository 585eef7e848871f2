#pragma once
// Appending the records of one open relation to another through a field map, and copying
// the fields of one current record into another.  Values convert between field types
// through their text form; memo texts and blobs are copied into the destination's files.

#include <cstdint>
#include <utility>
#include <vector>

#include "engine/formula/token_string.h"
#include "engine/storage/engine_hooks.h"

namespace vortelle {

// Pairs of (source field, destination field); at most 1000.
struct FieldMap {
    std::vector<std::pair<uint16_t, uint16_t>> pairs;
};
inline constexpr std::size_t kMaxFieldPairs = 1000;

// Pairs every data field of the destination (N fields only withIds) with the source field
// of the same clean name when their values can be converted.
void BuildFieldMap(uint8_t source, uint8_t destination, FieldMap& map, bool withIds);
// One copy pass over the record buffers (1 every pair, 2 calculated destinations, 3
// calculated link destinations): 0, or the engine error (set, with the field's name).
uint16_t CopyMappedFields(uint8_t source, uint8_t destination, const FieldMap& map, int pass);
// Appends the records of source (in the order of its access path with keepPath, else
// physically) that the selection accepts to destination: the number appended; error is 0
// or the engine error that stopped the run (114 for a cancel).  Without a map the fields
// are paired by name.  With withTransaction a stopped run leaves the destination as it was.
uint32_t TransferRecords(uint8_t source, uint8_t destination, const FieldMap* map,
                         ProgressProcType progress, uint16_t& error, TokenString* selection,
                         bool keepPath, bool withTransaction);
// The formula language's field copy: the destination's record buffer takes the fields of
// the source's current record that have its names (N fields left out).
void CopyFieldsHook(uint8_t source, uint8_t destination);

}  // namespace vortelle
