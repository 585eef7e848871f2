#pragma once
// Text files of the formula language (class 0xCC): a program opens a file into one of two
// text slots, or `RAMTEXT` (slot 255), or uses the console (slot 0: standard output and
// standard input), writes and reads lines or characters, tests for the end and closes the
// slot.  The slots are process-wide; the program loader closes both when it unloads a
// program (`CloseTextSlots`).
//
// Files are written with LF line ends and read with CR LF, LF or CR as line ends, up to the
// Ctrl-Z marks that may end them (text_file_reader.h).  Texts pass unchanged (no code-page
// conversion).  Results are Windows error numbers as platform/fs gives them (0 = done), but
// for a read or write of a file slot or of the console that fails: the engine's error 2 or
// 3, set with the file's name ("CON" for the console; `LastFileResult` keeps the system's
// number).  Reading a slot opened for
// writing gives 104, writing one opened for reading 105.

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/formula/evaluator.h"

namespace vortelle {

inline constexpr uint8_t kTextOpenRead = 1;    // RESET
inline constexpr uint8_t kTextOpenCreate = 2;  // REWRITE
inline constexpr uint8_t kTextOpenAppend = 9;  // TAPPEND
inline constexpr uint16_t kRamTextSlot = 255;

// The I/O results of a file slot used against its mode, beside those of platform/fs.
enum TextIoResult : uint16_t {
    kIoNotOpenForInput = 104,   // reading a slot opened for writing
    kIoNotOpenForOutput = 105,  // writing a slot opened for reading
};

// The slot (1 or 2; 255 for "RAMTEXT"), or 0: error 26 for a name without a name part;
// both slots in use or a failed open leave error as it was (a failed open sets it to 0).
uint16_t OpenTextSlot(std::string_view name, uint8_t mode, uint16_t& error);
// Operations 3 WRITE, 4 WRITELN, 5 READ (count characters, at most 255), 6 READLN, 7 EOT
// (the result is 1 at the end, else 0), 8 CLOSE; other codes do nothing.  The result:
// the EOT flag; for `RAMTEXT` its `RamTextStatus`; for the console and files the I/O
// result; 18 for a slot that is not open or not 0, 1, 2 or 255.
uint16_t TextSlotOperation(uint16_t slot, uint8_t operation, std::string& text, uint16_t count);
// Closes both slots, ignoring I/O errors.
void CloseTextSlots();
// Deletes a file; the I/O result.
uint16_t EraseFile(std::string_view name);

// Class 0xCC.
uint16_t TextFileFunction(Factor& factor, ValueBuffer& value);

}  // namespace vortelle
