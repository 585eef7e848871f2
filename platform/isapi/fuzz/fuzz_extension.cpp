// The extension behind the request fuzzer: it checks what the server hands it (server
// variables, the body through the control block and ReadClient) and answers in one of
// several ways chosen by the first letter of the path.  It aborts when the server breaks its
// side of the interface.  Everything it echoes is hex, so the fuzzer can find the responses
// in the connection's output.

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/isapi/extension_control_block.h"

namespace {

std::atomic<int> g_calls{0};
std::mutex g_lock;
std::map<std::string, int> g_callsFrom;  // by client address

void fail(const char* what) {
    std::fprintf(stderr, "fuzz extension: %s\n", what);
    std::abort();
}

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

bool write(ExtensionControlBlock* ecb, const std::string& text) {
    uint32_t n = static_cast<uint32_t>(text.size());
    return ecb->WriteClient(ecb->connection, text.data(), &n, EXTENSION_IO_SYNC) != 0;
}

// A variable through the size protocol: too small a buffer gives the room needed.
bool variable(ExtensionControlBlock* ecb, const char* name, std::string& value) {
    char small[4] = {'x', 'x', 'x', 'x'};
    uint32_t size = sizeof small;
    if (ecb->GetServerVariable(ecb->connection, name, small, &size)) {
        if (size == 0 || size > sizeof small || small[size - 1] != '\0') fail("bad small copy");
        value = small;
        return true;
    }
    if (size == 0) return false;  // unknown
    if (size <= sizeof small) fail("too small a buffer reported with room enough");
    std::vector<char> big(size + 1, 'x');
    uint32_t room = size;
    if (!ecb->GetServerVariable(ecb->connection, name, big.data(), &room)) fail("second call");
    if (room != size || big[size - 1] != '\0' || big[size] != 'x') fail("bad copy size");
    value.assign(big.data(), size - 1);
    return true;
}

// The body: the pre-read part, then the rest through ReadClient, exactly totalBytes bytes.
std::string body(ExtensionControlBlock* ecb) {
    if (ecb->availableBytes > ecb->totalBytes) fail("more pre-read than body");
    if (ecb->availableBytes < ecb->totalBytes && ecb->availableBytes != 48 * 1024)
        fail("pre-read part short");
    std::string all(reinterpret_cast<const char*>(ecb->data), ecb->availableBytes);
    char buf[3001];
    for (;;) {
        uint32_t n = sizeof buf;
        if (!ecb->ReadClient(ecb->connection, buf, &n)) fail("ReadClient failed");
        if (n > sizeof buf) fail("ReadClient gave more than asked");
        if (n == 0) break;
        all.append(buf, n);
    }
    if (all.size() != ecb->totalBytes) fail("body length differs from totalBytes");
    return all;
}

}  // namespace

extern "C" {

// The calls for requests from one client address.
__attribute__((visibility("default"))) int FuzzExtensionCalls(const char* remoteAddr) {
    std::lock_guard<std::mutex> lk(g_lock);
    const auto it = g_callsFrom.find(remoteAddr);
    return it == g_callsFrom.end() ? 0 : it->second;
}

__attribute__((visibility("default"))) int GetExtensionVersion(ExtensionVersionInfo* info) {
    info->extensionVersion = 0x00010000;
    std::snprintf(info->extensionDescription, sizeof info->extensionDescription, "Fuzz");
    return 1;
}

__attribute__((visibility("default"))) uint32_t HttpExtensionProc(ExtensionControlBlock* ecb) {
    const int call = ++g_calls;
    if (ecb->size != sizeof *ecb || !ecb->method || !ecb->queryString || !ecb->pathInfo ||
        !ecb->contentType) {
        fail("incomplete control block");
    }
    std::string report;
    for (const char* name :
         {"REQUEST_METHOD", "QUERY_STRING", "CONTENT_LENGTH", "CONTENT_TYPE", "PATH_INFO",
          "SCRIPT_NAME", "SERVER_NAME", "SERVER_PORT", "SERVER_PROTOCOL", "REMOTE_ADDR",
          "HTTP_COOKIE", "HTTP_HOST", "HTTP_X", "HTTP_", "NO_SUCH_VARIABLE"}) {
        std::string value;
        if (variable(ecb, name, value)) report += std::string(name) + "=" + hex(value) + "\n";
    }
    std::string method, query, length;
    if (!variable(ecb, "REQUEST_METHOD", method) || method != ecb->method ||
        !variable(ecb, "QUERY_STRING", query) || query != ecb->queryString ||
        !variable(ecb, "CONTENT_LENGTH", length)) {
        fail("variables differ from the control block");
    }
    std::string remote;
    if (!variable(ecb, "REMOTE_ADDR", remote)) fail("no REMOTE_ADDR");
    {
        std::lock_guard<std::mutex> lk(g_lock);
        ++g_callsFrom[remote];
    }
    const std::string content = body(ecb);
    if (length != std::to_string(content.size())) fail("CONTENT_LENGTH differs from the body");
    report += "body=" + hex(content.substr(0, 64)) + "\n";

    const std::string id = "X-Call: " + std::to_string(call) + "\r\n";
    uint32_t size = 0;
    switch (ecb->pathInfo[0] == '/' ? ecb->pathInfo[1] : ecb->pathInfo[0]) {
        case 'h': {  // an explicit header with a status from the query
            const std::string status = query.substr(0, 12);
            const std::string header = id + "Content-Type: text/plain\r\n\r\n";
            if (!ecb->ServerSupportFunction(ecb->connection, ExtensionRequestSendResponseHeader,
                                            const_cast<char*>(status.c_str()), &size,
                                            const_cast<char*>(header.c_str()))) {
                fail("first header refused");
            }
            if (ecb->ServerSupportFunction(ecb->connection, ExtensionRequestSendResponseHeader,
                                           nullptr, &size, const_cast<char*>(header.c_str()))) {
                fail("second header taken");
            }
            write(ecb, report);
            break;
        }
        case 'c':  // CGI-style header lines, written in pieces
            write(ecb, "Status: 2");
            write(ecb, "01 Made\r\n" + id);
            write(ecb, "Content-Type: text/plain\r\n\r\n" + report);
            break;
        case 'e':
            return EXTENSION_STATUS_ERROR;
        case 'b':  // a long answer, streamed
            write(ecb, id + "\r\n");
            for (size_t i = 0; i < 40; ++i) write(ecb, std::string(7919, 'a' + i % 26));
            break;
        default:
            write(ecb, id + "\r\n" + report);
            break;
    }
    return EXTENSION_STATUS_SUCCESS;
}

__attribute__((visibility("default"))) int TerminateExtension(uint32_t) {
    return 1;
}
}
