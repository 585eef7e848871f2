#pragma once
// Directory listings line by line and key files (ini-like files of sections and
// key=value lines), for the built-in functions of the formula language.
//
// A listing line has fixed columns: 1-14 the file name (cut), 15-24 the size right-aligned,
// 27-45 the date and time "dd.mm.yyyy hh:mm:ss" (local time), 46-51 the attribute letters
// R H S V D A of the bits that are set, from 54 the directory of the listing with its
// trailing "/".  Entries come in the order of their names, case folded; "." and ".." are
// not listed.  The listing state is process-wide: one search at a time.

#include <cstdint>
#include <string>
#include <string_view>

namespace vortelle {

// 'R' 1, 'H' 2, 'S' 4, 'V' 8, 'D' 16, 'A' 32; other characters are ignored.
uint8_t AttrLettersToMask(std::string_view letters);
// Starts a search for the path (a "*" and "?" pattern in its name part): the line of the
// first match.  Attributes "X": the expanded path, nothing is searched.  Directories are
// listed only when the attributes ask for 'D'.
std::string DirFirst(std::string_view path, std::string_view attributes, uint16_t& status);
// The line of the next match.
std::string DirNext(uint16_t& status);
// The line of the current match: empty at the end (status 0); empty with status 2 when the
// directory could not be read.
std::string DirEntryLine(uint16_t& status);

// Reads a key file (or "RAMTEXT") into the key table: "[section]" lines open a section,
// "key=value" lines give the key "section.key" (just "key" before any section); blanks and
// tabs around lines, keys and values are dropped; a later line of the same key wins; other
// lines and the rest of lines longer than 255 characters are ignored.
void LoadKeyFile(std::string_view name);
// The value of a key of the file, empty when absent; the file is read again only when
// another file name is asked for.
std::string KeyFileValue(std::string_view fileName, std::string_view key);

// The unit's start: no search, no key file.
void InitListings();

}  // namespace vortelle
