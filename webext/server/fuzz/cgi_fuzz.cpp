// Any query string, Cookie header, posted body and name through the request objects: a
// lookup never writes past its buffer and leaves it alone when the name is absent; what it
// finds is text of the input; through the server (TIsapiCgi, however long the header) the
// answers are those of the parsers; pairs joined into a query or a cookie list come back
// as they went in; the request stream hands out the body exactly, however the server
// delivers it; a classic CGI request reads the announced body.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "webext/foundation/ansi_compare.h"
#include "webext/server/cgi.h"
#include "webext/server/isapi_stream.h"

namespace kep {

namespace {

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "cgi fuzz: %s\n", what);
        std::abort();
    }
}

constexpr char kUntouched = 0x5A;

struct Lookup {
    bool found = false;
    std::string value;
};

// Runs one lookup into a buffer of exactly `size` bytes and checks its bounds.  An absent
// name leaves the buffer alone, or (`clears`) leaves an empty text in it.
template <class Fn>
Lookup lookup(int size, Fn fn, bool clears = false) {
    const size_t n = static_cast<size_t>(std::max(size, 0));
    std::unique_ptr<char[]> buffer(new char[n]);
    std::memset(buffer.get(), kUntouched, n);
    Lookup result;
    result.found = fn(buffer.get(), size);
    if (n == 0) return result;
    if (result.found) {
        check(std::memchr(buffer.get(), '\0', n) != nullptr, "value not terminated in its buffer");
        result.value = buffer.get();
    } else if (clears) {
        check(buffer[0] == '\0', "buffer not emptied");
    } else {
        check(std::all_of(buffer.get(), buffer.get() + n, [](char c) { return c == kUntouched; }),
              "buffer written for an absent name");
    }
    return result;
}

// A server for one request, following the control block's contract.
struct FakeServer {
    std::string cookie;
    bool hasCookie = false;
    std::string body;
    size_t bodyRead = 0;
    size_t chunk = 1;  // ReadClient hands out at most this much at a time
    ExtensionControlBlock ecb{};

    static FakeServer& of(ExtensionConnectionId c) { return *reinterpret_cast<FakeServer*>(c); }

    static int GetVar(ExtensionConnectionId c, const char* name, void* buffer, uint32_t* size) {
        auto& self = of(c);
        if (std::strcmp(name, "HTTP_COOKIE") != 0 || !self.hasCookie) {
            if (*size > 0) static_cast<char*>(buffer)[0] = '\0';
            *size = 0;
            return 0;
        }
        const uint32_t need = static_cast<uint32_t>(self.cookie.size() + 1);
        if (need > *size) {
            *size = need;
            return 0;
        }
        std::memcpy(buffer, self.cookie.c_str(), need);
        *size = need;
        return 1;
    }
    static int Read(ExtensionConnectionId c, void* buffer, uint32_t* bytes) {
        auto& self = of(c);
        const size_t n = std::min<size_t>({*bytes, self.chunk, self.body.size() - self.bodyRead});
        if (n) std::memcpy(buffer, self.body.data() + self.bodyRead, n);
        self.bodyRead += n;
        *bytes = static_cast<uint32_t>(n);
        return 1;
    }
};

// Text from the input without the bytes in `banned` (and without blanks at its ends when
// `trimmed`): a name or value that survives being joined into a list.
std::string piece(FuzzedDataProvider& fdp, const char* banned, bool trimmed) {
    std::string s = fdp.ConsumeRandomLengthString(24);
    std::string out;
    for (char c : s) {
        if (c != '\0' && !std::strchr(banned, c)) out += c;
    }
    if (trimmed) {
        while (!out.empty() && (out.front() == ' ' || out.front() == '\t')) out.erase(0, 1);
        while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
    }
    return out;
}

// Pairs joined as a query (cookie false) or a Cookie header, then every name looked up.
void roundTrip(FuzzedDataProvider& fdp, bool cookie) {
    std::vector<std::pair<std::string, std::string>> pairs;
    const int count = fdp.ConsumeIntegralInRange(1, 8);
    std::string joined;
    for (int i = 0; i < count; ++i) {
        std::string name = piece(fdp, cookie ? ";=" : "&=", cookie);
        std::string value = piece(fdp, cookie ? ";" : "&", cookie);
        if (i > 0) {
            if (cookie) {
                static const char* const separators[] = {";", "; ", " ;\t", ";  "};
                joined += separators[fdp.ConsumeIntegralInRange(0, 3)];
            } else {
                joined += '&';
            }
        }
        joined += name + "=" + value;
        pairs.emplace_back(std::move(name), std::move(value));
    }
    if (cookie && fdp.ConsumeBool()) joined += ';';
    for (const auto& pair : pairs) {
        const std::string& name = pair.first;
        if (name.empty()) continue;
        const auto first = std::find_if(pairs.begin(), pairs.end(), [&](const auto& p) {
            return AnsiCompareCaseless(p.first.c_str(), name.c_str()) == 0;
        });
        const Lookup got = lookup(300, [&](char* b, int n) {
            return cookie ? TCgi::ParseCookie(joined.c_str(), name.c_str(), b, n)
                          : TCgi::ParseParameter(joined.c_str(), name.c_str(), b, n);
        });
        check(got.found && got.value == first->second, "a joined pair did not come back");
    }
}

}  // namespace

}  // namespace kep

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kep;
    FuzzedDataProvider fdp(data, size);
    const int bufferSize = fdp.ConsumeIntegralInRange(0, 300);
    const std::string name = fdp.ConsumeRandomLengthString(40);
    const std::string query = fdp.ConsumeRandomLengthString(2000);
    const std::string cookie = fdp.ConsumeRandomLengthString(2000);

    // The parsers on raw text.
    const Lookup param = lookup(bufferSize, [&](char* b, int n) {
        return TCgi::ParseParameter(query.c_str(), name.c_str(), b, n);
    });
    const Lookup crumb = lookup(bufferSize, [&](char* b, int n) {
        return TCgi::ParseCookie(cookie.c_str(), name.c_str(), b, n);
    });
    for (const auto* found : {&param, &crumb}) {
        const std::string& text = found == &param ? query : cookie;
        if (found->found) {
            check(bufferSize == 0 || static_cast<int>(found->value.size()) < bufferSize,
                  "value longer than its buffer allows");
            check(std::strstr(text.c_str(), found->value.c_str()) != nullptr,
                  "value not taken from the text");
        }
    }

    // The same through a server request.
    FakeServer server;
    server.cookie = cookie.c_str();
    server.hasCookie = fdp.ConsumeBool();
    server.chunk = fdp.ConsumeIntegralInRange<size_t>(1, 5000);
    const size_t preRead = fdp.ConsumeIntegralInRange<size_t>(0, 4000);
    std::vector<int32_t> reads;
    for (int i = fdp.ConsumeIntegralInRange(0, 8); i > 0; --i)
        reads.push_back(fdp.ConsumeIntegralInRange<int32_t>(-2, 3000));
    const long long lengthDelta = fdp.ConsumeIntegralInRange(-100, 100);
    roundTrip(fdp, false);
    roundTrip(fdp, true);
    server.body = fdp.ConsumeRemainingBytesAsString();
    server.bodyRead = std::min(preRead, server.body.size());

    const std::string queryText = query.c_str();
    server.ecb.size = sizeof server.ecb;
    server.ecb.connection = reinterpret_cast<ExtensionConnectionId>(&server);
    server.ecb.queryString = queryText.c_str();
    server.ecb.totalBytes = static_cast<uint32_t>(server.body.size());
    server.ecb.availableBytes = static_cast<uint32_t>(server.bodyRead);
    server.ecb.data = reinterpret_cast<const uint8_t*>(server.body.data());
    server.ecb.GetServerVariable = &FakeServer::GetVar;
    server.ecb.ReadClient = &FakeServer::Read;
    TIsapiCgi cgi(&server.ecb);

    const Lookup viaServer =
        lookup(bufferSize, [&](char* b, int n) { return cgi.GetParameter(name.c_str(), b, n); });
    check(viaServer.found == param.found && viaServer.value == param.value,
          "GetParameter differs from the parser");
    const Lookup cookieViaServer =
        lookup(bufferSize, [&](char* b, int n) { return cgi.GetCookie(name.c_str(), b, n); });
    const Lookup expected =
        server.hasCookie
            ? lookup(bufferSize,
                     [&](char* b, int n) {
                         return TCgi::ParseCookie(server.cookie.c_str(), name.c_str(), b, n);
                     })
            : Lookup{};
    check(cookieViaServer.found == expected.found && cookieViaServer.value == expected.value,
          "GetCookie differs from the parser");
    const Lookup variable = lookup(
        bufferSize, [&](char* b, int n) { return cgi.GetServerVariable("HTTP_COOKIE", b, n); },
        true);
    check(variable.found == (server.hasCookie && server.cookie.size() < size_t(bufferSize)),
          "GetServerVariable result");
    check(!variable.found || variable.value == server.cookie, "GetServerVariable value");

    // The body through the request's stream.
    std::unique_ptr<THugeStream> stream(cgi.CreateStream());
    std::string seen;
    bool past = false;
    for (const int32_t n : reads) {
        std::string part(static_cast<size_t>(std::max(n, 0)), '\x77');
        stream->ReadHuge(part.data(), n);
        const size_t before = seen.size();
        seen += part;
        if (seen.size() > server.body.size()) {
            past = true;
            const size_t valid = server.body.size() > before ? server.body.size() - before : 0;
            check(part.find_first_not_of('\0', valid) == std::string::npos,
                  "bytes beyond the body are not zeros");
            seen.resize(std::max(server.body.size(), before));
        }
    }
    check(server.body.compare(0, seen.size(), seen) == 0, "body read out of order");
    check((stream->GetStatus() == stReadError) == past, "read error status");

    // A classic CGI request with the body on its input.
    const std::string length =
        std::to_string(static_cast<long long>(server.body.size()) + lengthDelta);
    setenv("CONTENT_LENGTH", length.c_str(), 1);
    std::FILE* in = fmemopen(server.body.data(), server.body.size(), "r");
    if (in) {
        TStdCgi classic(in);
        const long long n = std::atoll(length.c_str());
        const std::string posted = n > 0 ? server.body.substr(0, static_cast<size_t>(n)) : "";
        const Lookup got = lookup(
            bufferSize, [&](char* b, int k) { return classic.GetParameter(name.c_str(), b, k); });
        const Lookup want =
            n > 0 ? lookup(bufferSize,
                           [&](char* b, int k) {
                               return TCgi::ParseParameter(posted.c_str(), name.c_str(), b, k);
                           })
                  : Lookup{};
        check(got.found == want.found && got.value == want.value, "TStdCgi body parameter");
        std::fclose(in);
    }
    unsetenv("CONTENT_LENGTH");
    return 0;
}
