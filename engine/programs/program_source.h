#pragma once
// Program sources (jobs, reports, modules and the files they include or use) as lines.  A
// source is read as the suite reads its other text files: as UTF-8 when it is valid UTF-8,
// otherwise as Windows-1252; a line ends with CR LF, LF or a lone CR.  So one source gives
// the same program whichever of these forms an editor wrote.  A source that keeps its code
// page (".TXT" sources, modules used with the keep switch) is, unless it is UTF-8, taken in
// the engine's own code page 850 byte for byte, as the DOS editors of old wrote them: the
// program's texts are the engine's, so that they print as they read.
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/storage/engine_core.h"
#include "engine/storage/line_list.h"

namespace vortelle {

// Where in a source a character stands: the line (1 = the first) and the column (0-based).
struct SourcePlace {
    uint16_t line = 0;
    uint16_t column = 0;
};

// Whether a source keeps its code page: a ".TXT" source always (compiled or run), any
// other when its caller asks.
bool SourceKeepsCodePage(std::string_view name, bool asked);

// Loads a source (or `RAMTEXT`) into lines of at most 255 characters, wrapped as text files
// are, in the OEM code page (keepAnsi: see above).  0; 37 when the file cannot be loaded
// (missing, no access, not a file, 65536 bytes or more); `kErrUnknownCharacter` at `where`
// for a character that the OEM code page lacks (nothing is put in its place).
uint16_t LoadProgramSource(std::string_view name, LineList& lines, bool keepAnsi, SourcePlace& where);

// Records an error at a place of a source in the compile-error record, unless one is there.
void RecordSourceError(const std::string& source, uint16_t error, SourcePlace where);

}  // namespace vortelle
