/*
 * Answers questions about one web request, either from the server's extension control block or
 * from the environment and input of a CGI program. Both kinds find parameters through the same
 * pair search, which works on the raw text and copies the value into the caller's buffer. They
 * differ in the source: TIsapiCgi asks the control block at each call, while TStdCgi reads the
 * whole body once in its constructor and searches that copy later.
 */
#include "webext/server/cgi.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "webext/foundation/ansi_compare.h"
#include "webext/foundation/string_helpers.h"
#include "webext/foundation/wk_stream.h"
#include "webext/server/isapi_stream.h"

namespace kep {

namespace {

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // The casts keep bytes above 127 from arriving as negative numbers where char is signed.
        if (AnsiLowerByte(static_cast<unsigned char>(a[i])) !=
            AnsiLowerByte(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

void copyValue(std::string_view value, char* buffer, int size) {
    if (!buffer || size <= 0) return;
    // One byte is kept for the terminator, so "hello" in a buffer of 4 becomes "hel". The cut is
    // not reported to the caller.
    const size_t len = std::min(value.size(), static_cast<size_t>(size - 1));
    if (len > 0) std::memcpy(buffer, value.data(), len);
    buffer[len] = '\0';
}

// Finds `name` among pairs separated by `sep`; `trim` drops blanks around names and values.
bool findPair(const char* pairs, const char* name, char sep, bool trim, char* buffer, int size) {
    if (!pairs || IsEmptyStr(name)) return false;
    std::string_view rest(pairs);
    for (;;) {
        const size_t end = rest.find(sep);
        const std::string_view pair = rest.substr(0, end);
        // Only the first "=" separates, so "a=1=2" gives the value "1=2". Without any, substr
        // takes the whole pair as the key.
        const size_t eq = pair.find('=');
        std::string_view key = pair.substr(0, eq);
        std::string_view value =
            eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
        if (trim) {
            key = trimBlanks(key);
            value = trimBlanks(value);
        }
        // The first match wins, and later pairs of the same name are not looked at. Empty pairs,
        // as in "a=1&&b=2", can't match because an empty name was refused above.
        if (sameName(key, name)) {
            copyValue(value, buffer, size);
            return true;
        }
        if (end == std::string_view::npos) return false;
        rest.remove_prefix(end + 1);
    }
}

}  // namespace

// ---- TCgi ----

bool TCgi::GetCookie(const char*, char*, int) {
    return false;
}

bool TCgi::ParseParameter(const char* pairs, const char* name, char* buffer, int size) {
    return findPair(pairs, name, '&', false, buffer, size);
}

bool TCgi::ParseCookie(const char* cookies, const char* name, char* buffer, int size) {
    return findPair(cookies, name, ';', true, buffer, size);
}

// ---- TIsapiCgi ----

bool TIsapiCgi::GetServerVariable(const char* name, char* buffer, int size) {
    if (!buffer || size <= 0 || !name) return false;
    uint32_t room = static_cast<uint32_t>(size);
    if (ecb->GetServerVariable(ecb->connection, name, buffer, &room)) return true;
    buffer[0] = '\0';
    return false;
}

bool TIsapiCgi::GetParameter(const char* name, char* buffer, int size) {
    return ParseParameter(ecb->queryString, name, buffer, size);
}

bool TIsapiCgi::GetCookie(const char* name, char* buffer, int size) {
    std::vector<char> header(256);
    // The first try offers 256 bytes. If the call fails and `room` has grown, to 700 say, the
    // buffer is enlarged to that and the call repeated once; if it has not grown, size was not the
    // problem.
    for (int attempt = 0; attempt < 2; ++attempt) {
        uint32_t room = static_cast<uint32_t>(header.size());
        if (ecb->GetServerVariable(ecb->connection, "HTTP_COOKIE", header.data(), &room)) {
            header.back() = '\0';
            return ParseCookie(header.data(), name, buffer, size);
        }
        if (room <= header.size()) return false;  // no cookie header
        header.resize(room);
    }
    return false;
}

THugeStream* TIsapiCgi::CreateStream() {
    return new TIsapiStream(ecb->connection, ecb->WriteClient, ecb->ReadClient, ecb->data,
                            ecb->availableBytes);
}

// ---- TStdCgi ----

TStdCgi::TStdCgi(std::FILE* input) {
    const char* length = std::getenv("CONTENT_LENGTH");
    if (!length || !input) return;
    char* end = nullptr;
    const long long n = std::strtoll(length, &end, 10);
    // Refuses text without digits, trailing characters as in "12x", and zero or negative lengths.
    // `body` then stays null, and GetParameter finds nothing.
    if (end == length || *end || n <= 0) return;
    std::string text;
    // The text grows with the bytes that really arrive, so memory does not depend on the announced
    // length. An early end of input keeps the shorter body.
    for (long long i = 0; i < n; ++i) {
        const int c = std::fgetc(input);
        if (c == EOF) break;
        text += static_cast<char>(c);
    }
    body = new char[text.size() + 1];
    std::memcpy(body, text.c_str(), text.size() + 1);
}

TStdCgi::~TStdCgi() {
    delete[] body;
}

bool TStdCgi::GetServerVariable(const char* name, char* buffer, int size) {
    const char* value = name ? std::getenv(name) : nullptr;
    // A missing variable empties the buffer, and a null buffer is accepted, so the call can also
    // serve as a test for presence.
    copyValue(value ? value : "", buffer, size);
    return value != nullptr;
}

bool TStdCgi::GetParameter(const char* name, char* buffer, int size) {
    return ParseParameter(body, name, buffer, size);
}

bool TStdCgi::IsAvailable() {
    return std::getenv("GATEWAY_INTERFACE") != nullptr;
}

THugeStream* TStdCgi::CreateStream() {
    return new TStreamStream(stdout);
}

}  // namespace kep
