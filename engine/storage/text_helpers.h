#pragma once
// The engine's text tools.  Engine texts are short strings (at most 255 characters) in the
// OEM code page, held in std::string; texts from and for the host are zero-terminated ANSI.
// Positions are 1-based, 0 meaning "not found", as throughout the engine.
//
// File names take the Linux form: "/" separates (a "\" of a stored Windows name is read as
// a separator too), there are no drive letters, directories keep their case, and names
// are never cut: only names the engine forms for new files are shortened where it says so.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace vortelle {

inline constexpr std::size_t kShortStrMax = 255;

// Code-page boundary.
void PCharToOemStr(const char* src, std::string& dest);  // at most 255 characters
// Copies at most maxLength characters of src converted to ANSI and a terminating zero;
// dest holds maxLength + 1 bytes.
void OemStrToPChar(char* dest, std::string_view src, uint16_t maxLength);
void AnsiToOemStr(std::string& s);
void OemToAnsiStr(std::string& s);

// Positions and pieces.
int CharPos(char c, std::string_view s);
int CharPosOrEnd(char c, std::string_view s);  // length + 1 when absent
int DotPos(std::string_view s);
int StrPos(std::string_view sub, std::string_view s);
int PosFrom(std::string_view s, std::string_view sub, int start);
std::string SubStr(std::string_view s, int start, int count);
std::string LeftStr(std::string_view s, int n);
void ReplaceChar(std::string& s, char from, char to);
void ReplaceAll(std::string& s, std::string_view find, std::string_view replacement);
void AppendChar(std::string& s, char c);  // the appends cut at 255
void AppendStr(std::string& s, std::string_view t);
void PrependChar(std::string& s, char c);

// Blanks and width.
void SkipBlanks(std::string_view s, int& pos);  // over blanks and tabs
void TrimRight(std::string& s);
void DeleteLeadingChars(std::string& s, char c);
void TrimStr(std::string& s);
int VisibleLength(std::string_view s);  // characters of code 32 and above
// Cut s from the end until its visible length is at most width, then fill it up to width.
void PadRight(std::string& s, int width, char fill);
void PadLeft(std::string& s, int width, char fill);
std::string IntToStrRight(int32_t value, int width);
std::string IntToStrLeft(int32_t value, int width);
uint16_t MinWord(uint16_t a, uint16_t b);
uint16_t MaxWord(uint16_t a, uint16_t b);
bool IsDigitChar(uint8_t c);
// The digits at pos; a digit counts only while the value is below 6500, the rest are
// passed over.
void ScanNumber(std::string_view s, int& pos, uint16_t& value);
// The digits of |n| as German words joined by "*" (amounts written out in words).
std::string DigitsToWords(int32_t n);

// Names.
bool IsNameChar(uint8_t c);
std::string PathToken(std::string_view s);  // leading run of name and path characters
void CleanName(std::string_view s, std::string& name);
std::string CleanNameStr(std::string_view s);
void ScanName(std::string_view s, int& pos, std::string& name);
std::string NameInParens(std::string_view s);

// File names.
// directory (with its trailing "/"), name, and extension from the first "." of the name.
void SplitFileName(std::string_view path, std::string& directory, std::string& name,
                   std::string& extension);
std::string FileBaseNameUpper(std::string_view s);
void MakeFileName(std::string_view directory, std::string_view name, std::string_view extension,
                  std::string& path);
// The same with the name cut to 8 and the extension to 4 characters.
void MakeShortFileName(std::string_view directory, std::string_view name,
                       std::string_view extension, std::string& path);
void RelFileName(std::string_view directory, std::string_view name, std::string& path);
bool HasFileExt(std::string_view name, std::string_view extension);
bool FileExistsOem(std::string_view name);
void ExpandFileNameOem(std::string_view name, std::string& full);
// Clears the attributes and deletes the file; the result code (Windows numbering).
uint16_t EraseFileOem(std::string_view name);

// The file an OEM name names: the name in UTF-8, a stored Windows form mapped to the
// Linux form relative to the working directory, and an existing file or folder found
// regardless of case when its exact name is missing.  Empty for a name the system cannot
// hold (a zero byte).
std::filesystem::path OemNameToPath(std::string_view oem);

// Brackets: 0 and pos past the closing bracket that matches the one at pos, or 56 with
// the expected character noted for the message.
uint16_t CheckBrackets(std::string_view s, int& pos);

// The short-text scrambler of table codes: cut to 10 characters, reversed, every
// character combined with `kScrambleStrMask` by exclusive-or.  It is its own inverse.
// The mask is part of the table file format: codes written under another mask cannot be
// read back.
inline constexpr uint8_t kScrambleStrMask = 0xA5;
void ScrambleStr(std::string& s);

}  // namespace vortelle
