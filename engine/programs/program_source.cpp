#include "engine/programs/program_source.h"

#include <algorithm>
#include <optional>

#include "engine/programs/program_state.h"
#include "engine/storage/engine_core.h"
#include "engine/storage/mem_file.h"
#include "engine/storage/ram_text.h"
#include "engine/storage/uppercas.h"
#include "platform/text/cp1252.h"
#include "platform/text/cp850.h"

namespace vortelle {

namespace {

constexpr uint16_t kSourceLineLength = 256;

// A physical line in Windows-1252; nullopt at the first character it lacks.
std::optional<std::string> toAnsi(std::string_view line, bool utf8, uint16_t& column) {
    if (!utf8) return std::string(line);
    std::string ansi;
    for (std::size_t pos = 0; pos < line.size(); ++column) {
        const std::optional<unsigned char> c = platform::text::codePointToCp1252(platform::text::nextCodePoint(line, pos));
        if (!c) return std::nullopt;
        ansi += static_cast<char>(*c);
    }
    return ansi;
}

// Windows-1252 in the OEM code page; false at the first character the OEM page lacks.
bool toOem(std::string& line, uint16_t& column) {
    for (column = 0; column < line.size(); ++column) {
        const auto c = static_cast<uint8_t>(line[column]);
        const uint8_t oem = platform::text::ansiToOem(c);
        if (platform::text::oemToAnsi(oem) != c) return false;
        line[column] = static_cast<char>(oem);
    }
    return true;
}

// One physical line, wrapped to the line length as the memory image reader wraps.
void addWrapped(LineList& lines, const std::string& line) {
    if (line.empty()) {
        lines.add({}, kLineEndHard);
        return;
    }
    MemFileBuffer image;
    image.image.assign(line.begin(), line.end());
    image.size = static_cast<uint16_t>(line.size());
    image.open = true;
    std::string part;
    while (!MemFileEof(image)) {
        const uint8_t lineEnd = MemFileReadLine(image, part, kSourceLineLength);
        lines.add(part, lineEnd);
    }
}

}  // namespace

bool SourceKeepsCodePage(std::string_view name, bool asked) {
    const std::size_t dot = name.find_last_of('.');
    if (asked || dot == std::string_view::npos || name.find_first_of("/\\", dot) != std::string_view::npos) return asked;
    std::string extension(name.substr(dot));
    UpperCaseOem(extension);
    return extension == ".TXT";
}

uint16_t LoadProgramSource(std::string_view name, LineList& lines, bool keepAnsi, SourcePlace& where) {
    lines.lines.clear();
    if (IsRamTextName(name)) return LoadLineList(name, lines, keepAnsi, kSourceLineLength);
    // Only a file is a source: the image refuses a device or a pipe.
    MemFileBuffer image;
    MemFileLoad(image, name);
    if (MemFileStatus != 0 || !image.open) {
        // A file that is there but could not be read is no missing file.
        const uint16_t error = MemFileLoadError();
        MemFileClose(image);
        return error;
    }
    std::string_view text(reinterpret_cast<const char*>(image.image.data()), image.size);
    // The Ctrl-Z marks that DOS editors left behind the last line are no part of the text;
    // one with text behind it is refused where it stands.
    const auto mark = platform::text::utf16Mark(text);
    text = platform::text::withoutEndOfFileMarks(text, mark);
    // A source saved as Windows "Unicode" text is read as its characters, not its bytes.
    std::optional<std::string> fromUtf16;
    if (mark != platform::text::Utf16Mark::None) {
        fromUtf16 = platform::text::utf16ToUtf8(text.substr(2), mark == platform::text::Utf16Mark::BigEndian);
        if (!fromUtf16) {
            MemFileClose(image);
            where = {1, 0};
            return kErrUnknownCharacter;
        }
        text = *fromUtf16;
    }
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    const bool utf8 = platform::text::isValidUtf8(text);
    uint16_t number = 0;
    std::size_t start = 0;
    uint16_t result = 0;
    while (start < text.size() && result == 0) {
        const std::size_t end = std::min(text.find_first_of("\r\n", start), text.size());
        ++number;
        uint16_t column = 0;
        const std::string_view physical = text.substr(start, end - start);
        // Single-byte text that keeps its code page stands in the engine's own as it is.
        std::optional<std::string> line =
            !utf8 && keepAnsi ? std::optional<std::string>(physical) : toAnsi(physical, utf8, column);
        // A Ctrl-Z that does not end the file (two files joined with "copy /b") is no
        // character of a source: in a printed line it would stand for a change of font.
        const std::size_t mark = line ? line->find('\x1A') : std::string::npos;
        if (mark != std::string::npos) column = static_cast<uint16_t>(mark);
        if (!line || mark != std::string::npos || ((utf8 || !keepAnsi) && !toOem(*line, column))) {
            where = {number, column};
            result = kErrUnknownCharacter;
        } else {
            addWrapped(lines, *line);
        }
        // CR LF, a lone CR or a lone LF ends the line.
        start = end;
        if (start < text.size() && text[start] == '\r') ++start;
        if (start < text.size() && text[start] == '\n') ++start;
    }
    MemFileClose(image);
    if (result != 0) lines.lines.clear();
    return result;
}

void RecordSourceError(const std::string& source, uint16_t error, SourcePlace where) {
    if (CompileError.error != 0) return;
    CompileError.error = error;
    CompileError.source = source.substr(0, 128);
    CompileError.line = where.line;
    CompileError.column = where.column;
}

}  // namespace vortelle
