#pragma once
// The head of a response as an extension gives it: a status and header lines, sent
// explicitly or written CGI-style at the start of its output.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::isapi {

struct ResponseHead {
    unsigned status = 200;
    bool statusGiven = false;  // by a Status line or a status text
    std::vector<std::pair<std::string, std::string>> headers;

    bool has(std::string_view name) const;
};

// Whether `c` may stand in a token (RFC 9110 section 5.6.2), as in a header name or a method.
bool IsTokenChar(char c);

// The code of a status text such as "302 Found"; 200 for null, an interim (1xx) code or
// anything not a code.
unsigned ParseStatusText(const char* text);

// Adds the header lines of `text` ("Name: value" lines up to an empty line) to `head`.  A
// "Status" line sets the status; lines that are no header lines are skipped.
void ParseHeaderText(std::string_view text, ResponseHead& head);

enum class CgiScan {
    NeedMore,   // the output so far could still be the start of a header block
    Headers,    // a header block ends at `bodyStart`
    NotHeaders  // the output is all body
};

// Looks for CGI-style header lines at the start of `output`.  With `final` (the extension
// has ended), an unfinished header block counts as body.
CgiScan ScanCgiHeaders(std::string_view output, bool final, ResponseHead& head, size_t& bodyStart);

// Completes a head before it is sent: a Location without a Status redirects (302), and a
// response without Content-Type is Windows-1252 HTML.
void CompleteHead(ResponseHead& head);

}  // namespace platform::isapi
