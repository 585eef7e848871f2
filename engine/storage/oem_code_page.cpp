/*
 * Converts single characters through the platform's code page tables and whole texts byte by byte
 * in a copy, so their length stays the same. UTF-8 is reached by way of Windows-1252.
 */
#include "engine/storage/oem_code_page.h"

#include "platform/text/cp1252.h"
#include "platform/text/cp850.h"

namespace vortelle {

uint8_t AnsiToOemChar(uint8_t c) {
    return platform::text::ansiToOem(c);
}

uint8_t OemToAnsiChar(uint8_t c) {
    return platform::text::oemToAnsi(c);
}

std::string AnsiToOemText(std::string_view ansi) {
    std::string out(ansi);
    for (char& c : out) c = static_cast<char>(AnsiToOemChar(static_cast<uint8_t>(c)));
    return out;
}

std::string OemToAnsiText(std::string_view oem) {
    std::string out(oem);
    for (char& c : out) c = static_cast<char>(OemToAnsiChar(static_cast<uint8_t>(c)));
    return out;
}

std::string OemToUtf8(std::string_view oem) {
    return platform::text::cp1252ToUtf8(OemToAnsiText(oem));
}

// A character of several UTF-8 bytes can become one OEM byte, shortening the text.
std::string Utf8ToOem(std::string_view utf8) {
    return AnsiToOemText(platform::text::utf8ToCp1252Lossy(utf8));
}

}  // namespace vortelle
