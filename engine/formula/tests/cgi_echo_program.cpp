// A CGI program on the engine's default CGI procedures: it decodes the form body from
// standard input and answers with some of its fields as HTML on standard output.

#include <string>

#include "engine/formula/cgi_input.h"
#include "engine/storage/ram_text.h"

using namespace vortelle;

int main() {
    CgiInit();
    CgiWriteText("Content-Type: text/html; charset=windows-1252\r\n");
    CgiWriteLine("");
    for (const char* name : {"tag", "name", "textarea1"}) {
        CgiWriteText("<p>");
        CgiWriteText(name);
        CgiWriteText(": ");
        CgiWriteHtml(CgiGetField(name));
        CgiWriteLine("</p>");
    }
    // CgiGetField of "textarea1" put its whole capture back into RAMTEXT.
    const std::string_view text = RamTextBytes();
    std::size_t lines = 0;
    for (std::size_t i = 0; i + 1 < text.size(); ++i) lines += text.substr(i, 2) == "\r\n";
    CgiWriteLine("<p>RAMTEXT: " + std::to_string(text.size()) + " bytes, " + std::to_string(lines) +
                 " line ends, status " + std::to_string(RamTextStatus) + "</p>");
    CgiWriteText("<p>method: ");
    CgiWriteHtml(CgiGetServerVar("REQUEST_METHOD"));
    CgiWriteLine("</p>");
    return 0;
}
