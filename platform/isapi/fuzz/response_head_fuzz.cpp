// Any bytes as an extension's output, its status text or its header text: the CGI-style scan
// decides the same however the output arrives in pieces, found headers are well-formed
// (token names, values without line ends) and a status is a code from 100 to 599.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/isapi/response_head.h"

namespace {

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "response head fuzz: %s\n", what);
        std::abort();
    }
}

void checkHead(const platform::isapi::ResponseHead& head) {
    check(head.status >= 100 && head.status <= 599, "status out of range");
    for (const auto& [name, value] : head.headers) {
        check(!name.empty(), "empty header name");
        for (unsigned char c : name) {
            check(c > 32 && c < 127 && c != ':', "header name not a token");
        }
        check(value.find('\n') == std::string::npos, "line feed in a header value");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace platform::isapi;
    const std::string_view output(reinterpret_cast<const char*>(data), size);

    // The whole output, at the extension's end.
    ResponseHead whole;
    size_t wholeStart = 0;
    const CgiScan final = ScanCgiHeaders(output, true, whole, wholeStart);
    check(final != CgiScan::NeedMore, "undecided at the end");
    if (final == CgiScan::Headers) {
        check(wholeStart <= output.size(), "body start past the output");
        checkHead(whole);
    }

    // Growing prefixes, as WriteClient hands them over: once decided, the decision holds.
    const size_t step = size > 0 ? 1 + data[0] % 7 : 1;
    for (size_t n = 0; n <= size; n += step) {
        ResponseHead head;
        size_t start = 0;
        const CgiScan scan = ScanCgiHeaders(output.substr(0, n), false, head, start);
        if (scan == CgiScan::NeedMore) continue;
        check(scan == final, "a prefix decided otherwise than the whole output");
        if (scan == CgiScan::Headers) {
            check(
                start == wholeStart && head.status == whole.status && head.headers == whole.headers,
                "a prefix found other headers");
        }
        break;
    }

    // The same bytes as an explicit status and header text.
    const std::string text(output);
    const unsigned status = ParseStatusText(text.c_str());
    check(status == 200 || (status >= 100 && status <= 599), "status text out of range");
    ResponseHead explicitHead;
    ParseHeaderText(text, explicitHead);
    CompleteHead(explicitHead);
    checkHead(explicitHead);
    check(explicitHead.has("Content-Type"), "no Content-Type after completion");
    return 0;
}
