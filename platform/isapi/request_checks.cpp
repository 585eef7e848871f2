// kep-httpd: the checks of a request head before it reaches the extension.
#include "platform/isapi/http_server_internal.h"

#include <microhttpd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/caseless.h"

namespace platform::isapi {

namespace {

// The items of a header value that is a comma-separated list, blanks around each dropped
// (RFC 9110 section 5.6.1); empty items stay.
std::vector<std::string_view> listItems(std::string_view value) {
    std::vector<std::string_view> items;
    for (;;) {
        const size_t comma = value.find(',');
        std::string_view item = value.substr(0, comma);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t'))
            item.remove_prefix(1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
        items.push_back(item);
        if (comma == std::string_view::npos) return items;
        value.remove_prefix(comma + 1);
    }
}

// Whether the body's length is clear from the headers: 0 when it is, else the status that
// refuses the request.  libmicrohttpd reads a lone "chunked" coding and takes the first
// Content-Length; any other transfer coding would have it read until the client closes, and
// differing lengths leave the request's end to whoever reads it.
unsigned framingStatus(const Request& r) {
    const std::string* length = nullptr;
    const std::string* firstCoding = nullptr;
    std::vector<std::string_view> codings;
    for (const auto& [name, value] : r.headers) {
        if (text::equalsCaseless(name, "Transfer-Encoding")) {
            if (!firstCoding) firstCoding = &value;
            for (const std::string_view coding : listItems(value)) codings.push_back(coding);
        } else if (text::equalsCaseless(name, "Content-Length")) {
            if (length && *length != value) return MHD_HTTP_BAD_REQUEST;
            length = &value;
        }
    }
    // HTTP/1.0 has no transfer codings: such a body's end is whoever's guess (RFC 9112
    // section 6.1).
    if (firstCoding && r.version == "HTTP/1.0") return MHD_HTTP_BAD_REQUEST;
    if (codings.empty()) return 0;
    // Both: whoever reads the request next may take the other one (RFC 9112 section 6.1).
    if (length) return MHD_HTTP_BAD_REQUEST;
    // Chunked must come last, and once; codings before it are not known here.
    for (size_t i = 0; i + 1 < codings.size(); ++i) {
        if (text::equalsCaseless(codings[i], "chunked")) return MHD_HTTP_BAD_REQUEST;
    }
    if (!text::equalsCaseless(codings.back(), "chunked")) return MHD_HTTP_BAD_REQUEST;
    if (codings.size() > 1) return MHD_HTTP_NOT_IMPLEMENTED;
    // libmicrohttpd compares the header's whole value.
    return text::equalsCaseless(*firstCoding, "chunked") ? 0 : MHD_HTTP_BAD_REQUEST;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The path of the request target, percent-decoded as CGI hands it on; nothing when the
// decoded path holds a NUL, CR or LF.  ".." segments stay: the extension decides about them.
std::optional<std::string> decodedPath(std::string_view target) {
    target = target.substr(0, target.find_first_of("?#"));
    std::string path;
    path.reserve(target.size());
    for (size_t i = 0; i < target.size(); ++i) {
        char c = target[i];
        if (c == '%' && i + 2 < target.size()) {
            const int hi = hexDigit(target[i + 1]);
            const int lo = hexDigit(target[i + 2]);
            if (hi >= 0 && lo >= 0) {
                c = static_cast<char>(hi * 16 + lo);
                i += 2;
            }
        }
        if (c == '\0' || c == '\r' || c == '\n') return std::nullopt;
        path += c;
    }
    if (path.empty()) path = "/";  // (an absolute target without a path: RFC 9112 section 3.2.2)
    return path;
}

// Whether the request target holds only visible characters: no control byte, no blank
// (RFC 9112 section 3.2).  Bytes past 0x7F are let through, as browsers may send them.
bool targetIsVisible(std::string_view target) {
    return std::none_of(target.begin(), target.end(), [](char c) {
        return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F;
    });
}

// Whether a Host value names a host, with a port or not, as the authority of a URI does
// without user information (RFC 9112 section 3.2, RFC 3986 section 3.2.2); it may be empty.
bool isHost(std::string_view host) {
    const auto unreservedOrSubDelim = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               (c != '\0' && std::strchr("-._~!$&'()*+,;=", c) != nullptr);
    };
    size_t i = 0;
    if (!host.empty() && host.front() == '[') {  // an IP literal
        const size_t close = host.find(']');
        if (close == std::string_view::npos || close == 1) return false;
        for (i = 1; i < close; ++i) {
            if (!unreservedOrSubDelim(host[i]) && host[i] != ':') return false;
        }
        i = close + 1;
    } else {
        for (; i < host.size() && host[i] != ':'; ++i) {
            if (host[i] == '%') {
                if (i + 2 >= host.size() || hexDigit(host[i + 1]) < 0 || hexDigit(host[i + 2]) < 0)
                    return false;
                i += 2;
            } else if (!unreservedOrSubDelim(host[i])) {
                return false;
            }
        }
    }
    if (i == host.size()) return true;
    if (host[i] != ':') return false;
    return std::all_of(host.begin() + static_cast<std::ptrdiff_t>(i) + 1, host.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

// The path (with its query) of the request target, in a form that RFC 9112 section 3.2
// allows for the method: the origin-form ("/path?query"), the absolute-form
// ("http://host/path?query"), whose host and port then go to `authority`, and "*" for
// OPTIONS.  Nothing for any other target, such as the authority-form ("host:port") that
// only CONNECT takes, a relative one or a scheme other than http and https.
std::optional<std::string_view> pathOfTarget(std::string_view target, std::string_view method,
                                             std::string& authority) {
    if (!target.empty() && target.front() == '/') return target;
    if (target == "*") return method == "OPTIONS" ? std::optional(target) : std::nullopt;
    const size_t schemeEnd = target.find("://");
    if (schemeEnd == std::string_view::npos) return std::nullopt;
    const std::string_view scheme = target.substr(0, schemeEnd);
    if (!text::equalsCaseless(scheme, "http") && !text::equalsCaseless(scheme, "https"))
        return std::nullopt;
    target.remove_prefix(schemeEnd + 3);
    // An http URI names a host; user information in it is refused (RFC 9110 section 4.2).
    const std::string_view host = target.substr(0, target.find_first_of("/?#"));
    if (host.empty() || host.front() == ':' || !isHost(host)) return std::nullopt;
    authority.assign(host);
    target.remove_prefix(host.size());
    return target;
}

// A header line as libmicrohttpd parsed it: name and value point into its buffer.
struct HeaderSpan {
    const char* name;
    size_t nameSize;
    const char* value;
    size_t valueSize;
};

MHD_Result collectSpan(void* cls, MHD_ValueKind, const char* key, size_t keySize,
                       const char* value, size_t valueSize) {
    static_cast<std::vector<HeaderSpan>*>(cls)->push_back({key, keySize, value, valueSize});
    return MHD_YES;
}

}  // namespace

// Whether the method is a token that the request line holds whole: libmicrohttpd takes any
// byte but a blank into the method, and ends it at a NUL of its own (the blank after it, in
// its buffer, is a NUL too, followed by the target, perhaps after further blanks).
bool methodIsWhole(const char* method, const char* target) {
    if (!method || !target || target <= method) return false;
    const size_t size = std::strlen(method);
    if (size == 0 || method + size >= target) return false;
    return std::all_of(method, method + size, IsTokenChar) &&
           std::all_of(method + size + 1, target, [](char c) { return c == ' '; });
}

// Whether the header lines hold nothing that their parsed names and values leave out.
// libmicrohttpd ends a value at a NUL byte, dropping the rest of its line, and joins a
// folded line (one that starts with a blank) onto the name of the line before.  Both
// are refused (RFC 9110 section 5.5, RFC 9112 section 5.2).  The head stays in the
// library's buffer from the method on (its size is known), with each line end (CR LF or
// LF) and each header's colon turned into NULs, so that every header's name must follow
// the end of the line before it at once, and only a line end may follow its value.
bool headerLinesAreWhole(MHD_Connection* connection, const char* method, const char* version) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE);
    if (!info || !method || !version) return false;
    const auto at = [](const char* p) { return reinterpret_cast<uintptr_t>(p); };
    const uintptr_t end = at(method) + info->header_size;
    if (at(version) < at(method) || at(version) >= end) return false;
    std::vector<HeaderSpan> lines;
    MHD_get_connection_values_n(connection, MHD_HEADER_KIND, &collectSpan, &lines);
    // `from` is the end of a line's text: its line end must reach exactly to `to`.
    const auto lineEnd = [&](const char* from, uintptr_t to, size_t least, size_t most) {
        if (to < at(from) || to - at(from) < least || to - at(from) > most || to > end)
            return false;
        return std::all_of(from, from + (to - at(from)), [](char c) { return c == '\0'; });
    };
    const char* text = version + std::strlen(version);
    for (const HeaderSpan& h : lines) {
        if (!lineEnd(text, at(h.name), 1, 2)) return false;
        const char* blank = h.name + h.nameSize + 1;  // past the colon
        if (at(blank) > at(h.value) || at(h.value) + h.valueSize > end) return false;
        if (!std::all_of(blank, h.value, [](char c) { return c == ' ' || c == '\t'; }))
            return false;
        text = h.value + h.valueSize;
    }
    return lineEnd(text, end, 2, 4);  // the last line's end and the empty line
}

// Whether the request head may reach the extension: 0 when it may, else the status that
// refuses it.
unsigned headStatus(Request& r) {
    int hosts = 0;
    for (const auto& [name, value] : r.headers) {
        // A header name is a token (RFC 9110 section 5.1): no control byte, separator or
        // byte past 0x7F.
        if (name.empty() || !std::all_of(name.begin(), name.end(), IsTokenChar) ||
            value.find('\r') != std::string::npos)
            return MHD_HTTP_BAD_REQUEST;
        if (text::equalsCaseless(name, "Host")) {
            if (!isHost(value)) return MHD_HTTP_BAD_REQUEST;
            ++hosts;
        }
    }
    // One Host, which HTTP/1.1 must send (RFC 9112 section 3.2).
    if (hosts > 1 || (hosts == 0 && r.version == "HTTP/1.1")) return MHD_HTTP_BAD_REQUEST;
    if (r.rawNul || !r.wholeHead || !r.wholeMethod || !targetIsVisible(r.target))
        return MHD_HTTP_BAD_REQUEST;
    if (const unsigned status = framingStatus(r)) return status;
    // CONNECT asks for a tunnel, which only a proxy opens.
    if (r.method == "CONNECT") return MHD_HTTP_METHOD_NOT_ALLOWED;
    const auto target = pathOfTarget(r.target, r.method, r.authority);
    if (!target) return MHD_HTTP_BAD_REQUEST;
    auto path = decodedPath(*target);
    if (!path) return MHD_HTTP_BAD_REQUEST;
    r.path = std::move(*path);
    return 0;
}

// Whether libmicrohttpd keeps the connection open after the request's answer (RFC 9112
// section 9.3): HTTP/1.1 (and later 1.x) unless a Connection header says "close", HTTP/1.0
// only when one says "keep-alive" and none "close".
bool keepsAlive(const Request& r) {
    bool keepAlive = false;
    for (const auto& [name, value] : r.headers) {
        if (!text::equalsCaseless(name, "Connection")) continue;
        for (const std::string_view option : listItems(value)) {
            if (text::equalsCaseless(option, "close")) return false;
            keepAlive = keepAlive || text::equalsCaseless(option, "keep-alive");
        }
    }
    const std::string& v = r.version;
    if (v.size() != 8 || v.compare(0, 7, "HTTP/1.") != 0 || v[7] < '0' || v[7] > '9') return false;
    return v[7] != '0' || keepAlive;
}

}  // namespace platform::isapi
