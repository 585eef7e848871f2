#pragma once
// `RAMTEXT`: the one in-memory text of the engine, at most 65535 bytes of ANSI text, always
// followed by a zero byte.  Wherever the engine takes the name of a text file, the name
// "RAMTEXT" selects this text instead.  It is written and read like a text file, moves to
// and from the clipboard and files, and can be kept under up to 20 names for later.
//
// State: the used length, the read position and the current pointer (the write end after a
// write, the read position after a read), and `RamTextStatus`: 0 ok; 1 a write did not fit
// (the text is then full, every later write is dropped until the next rewrite); 2 a read
// went past the end.

#include <cstdint>
#include <string>
#include <string_view>

namespace vortelle {

inline constexpr uint16_t kRamTextSize = 65535;
inline constexpr uint16_t kRamTextCopies = 20;
// The name of the console (standard output, and standard input for the formula language's
// slot 0) where the engine takes a file name.
inline constexpr std::string_view kConsoleName = "CON";

extern uint16_t RamTextStatus;

// Whether a file name names the in-memory text (compared as the engine compares names).
bool IsRamTextName(std::string_view name);

// Empties the text for writing (the buffer is zeroed).
void RamTextRewrite();
// Back to the start for reading; the text stays.
void RamTextReset();
// Appends the bytes; refused whole (status 1, the text marked full) when the text would
// reach 65535 bytes.
void RamTextWrite(std::string_view text);
// The text and CR LF.
void RamTextWriteLn(std::string_view text);
// At most n (at most 255) bytes from the read position; status 2 and nothing at the end.
void RamTextReadBlock(std::string& text, uint16_t n);
// Up to min(maxLen, 255) characters up to the next CR LF (consumed, not stored): 0 when a
// CR LF ended the line, 2 when the end of the text or the length did.
uint8_t RamTextReadLine(std::string& text, uint16_t maxLen);
// A zero byte at the current pointer.
void RamTextFinish();
bool RamTextEof();
uint16_t RamTextLength();
// The used bytes of the text.
std::string_view RamTextBytes();

// The text to the clipboard and back (the window parameter is the host's and unused).
void RamTextToClipboard(uint32_t window = 0);
void ClipboardToRamText(uint32_t window = 0);

// The text from a file (at most 65535 bytes, longer files are cut) and to a file ("CON":
// standard output); 0 or the system's error.
uint16_t RamTextLoadFile(std::string_view name);
uint16_t RamTextSaveFile(std::string_view name);
// A file copy in which either name may be "RAMTEXT"; 0 or the system's error.
uint16_t CopyTextFile(std::string_view source, std::string_view destination);
// Replaces the first occurrence of search (OEM, converted to ANSI) by replacement (ANSI);
// 1 when replaced, 0 when not found or when the text would grow past 65535 bytes.
uint16_t RamTextReplace(std::string_view search, std::string_view replacement);
// Keeps a copy of the text under a name (at most 20 names), and brings it back (false, and
// the text as it was, when no copy has that name).
void RamTextSaveCopy(std::string_view name);
bool RamTextRestoreCopy(std::string_view name);
// Forgets the copy of that name (nothing when there is none).
void RamTextDropCopy(std::string_view name);
// The text up to its zero byte to standard output.
void RamTextToConsole();

// The unit's start: an empty text and no copies.
void InitRamText();

}  // namespace vortelle
