#pragma once
// Code page 850 ("OEM"), the code page of the engine's stored texts and of text files written
// for OEM consumers, against Windows-1252 ("ANSI").
//
// Both tables are total.  Bytes below 0x80 are the same in both code pages.  Every
// character the two code pages share converts both ways unchanged (all Latin-1 letters
// and signs, and the florin sign).  The rest converts to the nearest plain character:
// typographic quotes and dashes to ASCII quotes and hyphens, S/s, Z/z, OE/oe and Y with
// caron or diaeresis to their base letters, the euro sign to E, the trade mark to T, the
// bullet to OEM 0x07, and the five undefined ANSI bytes to '?'; in the other direction the
// box-drawing characters become the broken bar, '-' and '+', shades and blocks '#', the dotless i 'i'
// and the double low line '_'.

#include <cstdint>
#include <optional>

namespace platform::text {

std::uint8_t ansiToOem(std::uint8_t c);
std::uint8_t oemToAnsi(std::uint8_t c);

// The Unicode character of an OEM byte, and the OEM byte of a Unicode character (none when
// code page 850 lacks it).  Exact both ways for all 256 bytes.
char32_t oemToCodePoint(std::uint8_t c);
std::optional<std::uint8_t> codePointToOem(char32_t cp);

}  // namespace platform::text
