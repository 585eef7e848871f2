#pragma once
// The engine keeps its texts in the OEM code page 850 and speaks Windows-1252 ("ANSI") to
// its host.  These are the two conversion tables between them.
//
// Both tables are total.  Bytes below 0x80 are the same in both code pages.  Every
// character the two code pages share converts both ways unchanged (all Latin-1 letters
// and signs, and the florin sign ƒ).  The rest converts to the nearest plain character:
// typographic quotes and dashes to ASCII quotes and hyphens, Š/š, Ž/ž, Œ/œ and Ÿ to their
// base letters, € to E, ™ to T, the bullet to OEM 0x07, and the five undefined ANSI bytes
// to '?'; in the other direction the box-drawing characters of code page 850 become '¦',
// '-' and '+', its shades and blocks '#', the dotless i 'i' and the double low line '_'.

#include <cstdint>
#include <string>
#include <string_view>

namespace vortelle {

uint8_t AnsiToOemChar(uint8_t c);
uint8_t OemToAnsiChar(uint8_t c);

std::string AnsiToOemText(std::string_view ansi);
std::string OemToAnsiText(std::string_view oem);

// Names of the operating system (UTF-8) and engine texts (OEM), through Windows-1252.
// Characters that Windows-1252 lacks become '?'.
std::string OemToUtf8(std::string_view oem);
std::string Utf8ToOem(std::string_view utf8);

}  // namespace vortelle
