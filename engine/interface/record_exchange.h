#pragma once
// Moving the records of the current relation to and from text files and relation files.

#include <cstdint>
#include <string>

#include "engine/formula/token_string.h"
#include "engine/storage/engine_hooks.h"

namespace vortelle {

// Text formats 0 (";"), 1 (","), 2 (one value per line), 3 ("," and quoted texts) and 4 (a
// relation file).
inline constexpr uint8_t kExchangeLastFormat = 4;

// Import (direction 0) appends the records of the file to the current relation; export
// (direction 1) writes the records of its access path.  0, or the engine error of the run
// (also the last error; -31 as the last error when the relation is locked by another
// station); 114 for a cancel.
uint16_t ExchangeRecords(uint8_t direction, TokenString& selection, const std::string& fileName,
                         bool withTransaction, ProgressProcType progress, bool header, bool ansi,
                         uint8_t format);

}  // namespace vortelle
