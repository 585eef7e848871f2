/*
 * Turns header text into a ResponseHead: a status and a list of headers. ParseHeaderText takes a
 * block as headers and passes over lines that are none, while ScanCgiHeaders has to decide whether
 * output begins with headers at all and where its body starts. Both move a Status line out of the
 * list into the status. CompleteHead comes last, since its defaults depend on what the head
 * already holds.
 */
#include "platform/isapi/response_head.h"

#include <array>
#include <cctype>
#include <cstring>

#include "platform/text/caseless.h"

namespace platform::isapi {
namespace {

// The characters of a header name, as a table: every response's output is scanned.
constexpr auto kTokenChars = [] {
    std::array<bool, 256> table{};
    for (int c = '0'; c <= '9'; ++c) table[c] = true;
    for (int c = 'a'; c <= 'z'; ++c) table[c] = table[c - 'a' + 'A'] = true;
    // The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
    for (char c : std::string_view("!#$%&'*+-.^_`|~")) table[static_cast<unsigned char>(c)] = true;
    return table;
}();

// Splits one header line ("Name: value", without its line end); false when it is none.
bool splitHeaderLine(std::string_view line, std::string& name, std::string& value) {
    const size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) return false;
    for (size_t i = 0; i < colon; ++i) {
        // A blank before the colon fails here too, so "Name : x" is no header; an empty value is
        // accepted.
        if (!IsTokenChar(line[i])) return false;
    }
    std::string_view v = line.substr(colon + 1);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    name.assign(line.substr(0, colon));
    value.assign(v);
    return true;
}

// Adds one header to the head; true when it was a Status line.
bool addHeader(ResponseHead& head, std::string name, std::string value) {
    if (text::equalsCaseless(name, "Status")) {
        head.status = ParseStatusText(value.c_str());
        // Set even when the text did not parse and gave 200, which keeps CompleteHead from
        // choosing 302.
        head.statusGiven = true;
        return true;
    }
    head.headers.emplace_back(std::move(name), std::move(value));
    return false;
}

}  // namespace

bool IsTokenChar(char c) {
    return kTokenChars[static_cast<unsigned char>(c)];
}

bool ResponseHead::has(std::string_view name) const {
    for (const auto& h : headers) {
        if (text::equalsCaseless(h.first, name)) return true;
    }
    return false;
}

unsigned ParseStatusText(const char* text) {
    if (!text) return 200;
    while (*text == ' ') ++text;
    unsigned code = 0;
    int digits = 0;
    // Reads up to four digits so that "2000" is seen as too long and gives 200, not taken as its
    // first three; "404 Not Found" gives 404.
    for (; std::isdigit(static_cast<unsigned char>(*text)) && digits < 4; ++text, ++digits) {
        code = code * 10 + static_cast<unsigned>(*text - '0');
    }
    // An interim status (1xx) is never an answer: the client would wait on for the one
    // that follows it.
    if (digits != 3 || (*text && *text != ' ') || code < 200 || code > 599) return 200;
    return code;
}

void ParseHeaderText(std::string_view text, ResponseHead& head) {
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) break;
        std::string name, value;
        if (splitHeaderLine(line, name, value)) addHeader(head, std::move(name), std::move(value));
        // Must come before the step below: npos + 1 wraps to 0, and the loop would never end.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

// Each call scans from the start of the output, so after NeedMore the caller passes the earlier
// bytes again with the new ones. Headers are gathered in a local head; the caller's head and
// bodyStart change only on CgiScan::Headers. For "Status: 404\r\n\r\nHi" the blank line's '\n' is
// at 14, so bodyStart is 15.
CgiScan ScanCgiHeaders(std::string_view output, bool final, ResponseHead& head, size_t& bodyStart) {
    ResponseHead found;
    size_t pos = 0;
    bool any = false;
    for (;;) {
        const size_t end = output.find('\n', pos);
        if (end == std::string_view::npos) {
            // An unfinished line: it may still become a header line.
            if (final) return CgiScan::NotHeaders;
            const std::string_view partial = output.substr(pos);
            const size_t colon = partial.find(':');
            const std::string_view namePart = partial.substr(0, colon);
            for (char c : namePart) {
                // A '\r' may be the first half of the blank line; "<html>" fails at its '<'
                // without waiting for a line end.
                if (!IsTokenChar(c) && c != '\r') return CgiScan::NotHeaders;
            }
            return CgiScan::NeedMore;
        }
        std::string_view line = output.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) {
            if (!any) return CgiScan::NotHeaders;
            head.status = found.status;
            head.statusGiven = head.statusGiven || found.statusGiven;
            for (auto& h : found.headers) head.headers.push_back(std::move(h));
            bodyStart = end + 1;
            return CgiScan::Headers;
        }
        std::string name, value;
        if (!splitHeaderLine(line, name, value)) return CgiScan::NotHeaders;
        addHeader(found, std::move(name), std::move(value));
        any = true;
        pos = end + 1;
    }
}

void CompleteHead(ResponseHead& head) {
    // An explicit "Status: 200" beside a Location stays 200.
    if (!head.statusGiven && head.status == 200 && head.has("Location")) head.status = 302;
    if (!head.has("Content-Type")) {
        head.headers.emplace_back("Content-Type", "text/html; charset=windows-1252");
    }
}

}  // namespace platform::isapi
