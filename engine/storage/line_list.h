#pragma once
// `LineList`: a text as a list of lines, each remembering how it ended.  Memo texts,
// program sources and the text functions of the formula language are held in it.  Lists
// are loaded from text files or from `RAMTEXT`, optionally wrapped at a maximum line
// length, and saved back; the lines are OEM text, files and `RAMTEXT` hold ANSI text, and
// each line is converted on the way unless the caller asks for no conversion.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vortelle {

// How a line ended.
inline constexpr uint8_t kLineEndHard = 0;  // CR LF
inline constexpr uint8_t kLineEndSoft = 1;  // wrapped at a blank; written back as one blank
inline constexpr uint8_t kLineEndNone = 2;  // the text goes on without a separator

struct TextLine {
    std::string text;  // at most 255 characters
    uint8_t lineEnd = kLineEndHard;
};

struct LineList {
    std::vector<TextLine> lines;

    bool empty() const { return lines.empty(); }
    void add(std::string text, uint8_t lineEnd) { lines.push_back({std::move(text), lineEnd}); }
};

// Lines of a text file read through its memory image (or of `RAMTEXT`): 0, or 37 with an
// empty list when the file cannot be loaded (missing, no access, 65536 bytes or more), 2
// when it is there but its read failed.
uint16_t LoadLineList(std::string_view name, LineList& list, bool noConversion, uint16_t maxLen);
// Lines of a text file of any length, wrapped at maxLen (or of `RAMTEXT`): 0; the system's
// error when the file cannot be opened (50 for a pipe or device under the name); 1 with an
// empty list when it holds a zero byte.  The Ctrl-Z marks that end a file from DOS are no
// part of its text (text_file_reader.h); so it is for LoadLineList.
uint16_t LoadLineListWrapped(std::string_view name, LineList& list, bool noConversion,
                             uint16_t maxLen);
// The used part of `RAMTEXT` as lines (CR or CR LF a hard end, a bare LF a soft break).
uint16_t RamTextToLineList(LineList& list, bool noConversion, uint16_t maxLen = 255);
// Writes the lines to a text file (or `RAMTEXT`): 0 or the first error (50 for a pipe or
// device under the name).
uint16_t SaveLineList(std::string_view name, const LineList& list, bool noConversion);
// Rewrites `RAMTEXT` with the lines; `RamTextStatus`.
uint16_t LineListToRamText(const LineList& list, bool noConversion);
void FreeLineList(LineList& list);

}  // namespace vortelle
