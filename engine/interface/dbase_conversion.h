#pragma once
// Converting between relations and dBase tables: a relation written as a ".DBF" table with
// a dBase III memo file (".DBT"), and a new relation made from a ".DBF" table whose memos
// lie in a DBT (dBase III or IV) or FPT file.  Names are OEM texts.

#include <cstdint>
#include <string>

#include "engine/storage/engine_hooks.h"

namespace vortelle {

// 0, -1 (the files could not be created), 114 (cancelled), 3 (the relation could not be
// opened) or a file error.  fieldCount 0 writes every field.
int16_t ConvertToDbase(const std::string& relationFile, const std::string& dbaseFile,
                       ProgressProcType progress, bool convertToAnsi, uint16_t fieldCount);
// 0, -1 (the relation exists, the DBF cannot be read or is malformed, the relation cannot
// be created), 114 (cancelled) or a file error.  A failed import leaves no relation files.
int16_t ConvertFromDbase(const std::string& dbaseFile, const std::string& relationFile,
                         ProgressProcType progress, bool convertToOem);

// Plugs the writer into the formula language's dBase export (a set the caller installs).
void InitDbaseConversion(FormulaHookSet& hooks);

}  // namespace vortelle
