#pragma once
// Windows-1252 ("ANSI") and UTF-8.  Every byte 0x00-0xFF has a code point: the five bytes
// that Windows-1252 leaves undefined map to the C1 controls U+0081, U+008D, U+008F,
// U+0090 and U+009D, so that any byte string survives a round trip.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform::text {

bool isValidUtf8(std::string_view bytes);
// Valid UTF-8 but for its last character, which the end cuts short (a file broken off):
// how many bytes of that character are there; 0 for any other text.
std::size_t utf8CutAtEnd(std::string_view bytes);

// Code point of a Windows-1252 byte, and the byte of a code point (nullopt if it has none).
char32_t cp1252ToCodePoint(unsigned char byte);
std::optional<unsigned char> codePointToCp1252(char32_t cp);

std::string cp1252ToUtf8(std::string_view bytes);

// nullopt when the input is not valid UTF-8 or holds a character Windows-1252 lacks.
std::optional<std::string> utf8ToCp1252(std::string_view utf8);

// As above, but characters Windows-1252 lacks become `replacement`; invalid UTF-8 bytes
// are taken as Windows-1252 bytes.
std::string utf8ToCp1252Lossy(std::string_view utf8, char replacement = '?');

// Text file contents as UTF-8: a leading UTF-8 byte order mark is dropped; the rest is
// taken as UTF-8 when it is valid UTF-8, or is so but for a last character the end cuts short
// (which becomes U+FFFD), else as Windows-1252.
std::string decodeTextFile(std::string_view bytes);

// UTF-16 text files (as Windows writes "Unicode" text) start with a byte-order mark: FF FE
// for little-endian, FE FF for big-endian.
enum class Utf16Mark { None, LittleEndian, BigEndian };
Utf16Mark utf16Mark(std::string_view bytes);
// UTF-16 code units (without the mark) as UTF-8; nullopt for an odd number of bytes or a
// surrogate without its pair.
std::optional<std::string> utf16ToUtf8(std::string_view bytes, bool bigEndian);

// DOS ended a text file with Ctrl-Z (0x1A), and its tools ("copy" of text files, editors
// of that time) still append one; such marks at the end of a file are no part of its text.
// The file's bytes (with the UTF-16 mark `mark` found at their start) without them: 8-bit
// text loses its last 0x1A bytes; UTF-16 loses its last U+001A characters, and the single
// byte 0x1A appended after its last code unit.
std::string_view withoutEndOfFileMarks(std::string_view bytes, Utf16Mark mark);
// UTF-8 as UTF-16 code units (without a mark); invalid UTF-8 bytes are taken as
// Windows-1252 bytes.
std::string utf8ToUtf16(std::string_view utf8, bool bigEndian);

// Appends the UTF-8 form of a code point.
void appendUtf8(std::string& out, char32_t cp);

// Decodes the code point at `pos` of valid UTF-8 and advances `pos`; on an invalid
// sequence returns the byte itself as a code point and advances by one.
char32_t nextCodePoint(std::string_view utf8, std::size_t& pos);

}  // namespace platform::text
