// A small extension for the server's tests: what it answers depends on the query's "mode".

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/isapi/extension_control_block.h"

namespace {

std::atomic<int> g_calls{0};
// Raised by "flood" and read by "floods" in a later request, because a call whose writes fail can
// no longer tell its own client.
std::atomic<int> g_floodsFailed{0};
std::mutex g_barrierLock;
std::condition_variable g_barrierChanged;
// Guarded by g_barrierLock and never reset: arrivals count from load on, so a second barrier with
// the same n is met at once.
int g_arrived = 0;

// Gives the value of the first parameter of that name, undecoded. In "mode=size&n=5", "n" does not
// match at 0, so the search moves to 10 and takes the one character at 12, "5". A null query or a
// missing name gives "".
std::string param(const char* query, const char* name) {
    const std::string q = query ? query : "";
    const std::string key = std::string(name) + "=";
    size_t pos = 0;
    // A position equal to the size is still valid for compare and substr, as with an empty query;
    // the step after the last parameter goes past it and ends the loop.
    while (pos <= q.size()) {
        const size_t end = std::min(q.find('&', pos), q.size());
        if (q.compare(pos, key.size(), key) == 0)
            return q.substr(pos + key.size(), end - pos - key.size());
        pos = end + 1;
    }
    return "";
}

bool write(ExtensionControlBlock* ecb, const std::string& text) {
    uint32_t n = static_cast<uint32_t>(text.size());
    return ecb->WriteClient(ecb->connection, text.data(), &n, EXTENSION_IO_SYNC);
}

std::string variable(ExtensionControlBlock* ecb, const char* name) {
    char small[8];
    uint32_t size = sizeof small;
    if (ecb->GetServerVariable(ecb->connection, name, small, &size)) return small;
    if (size == 0) return "<none>";
    std::vector<char> big(size);
    if (!ecb->GetServerVariable(ecb->connection, name, big.data(), &size)) return "<fail>";
    return big.data();
}

// FNV-1a over the body, to compare with what the client sent.
uint64_t fnv(uint64_t h, const uint8_t* p, size_t n) {
    // Taking h in and giving it back lets a body be hashed piece by piece with the same result as
    // in one go.
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

}  // namespace

extern "C" {

// C linkage and default visibility keep this name findable when the library is loaded at run time.
__attribute__((visibility("default"))) int GetExtensionVersion(ExtensionVersionInfo* info) {
    info->extensionVersion = 0x00010000;
    std::snprintf(info->extensionDescription, sizeof info->extensionDescription, "Echo");
    return 1;
}

// Calls may overlap, as "barrier" needs, so the state they share is atomic or under the lock.
__attribute__((visibility("default"))) uint32_t HttpExtensionProc(ExtensionControlBlock* ecb) {
    // Kept from the increment itself, since g_calls may have moved on by the time "count" answers.
    const int call = ++g_calls;
    const std::string mode = param(ecb->queryString, "mode");
    if (mode == "vars") {
        write(ecb, "Content-Type: text/plain\r\n\r\n");
        for (const char* name :
             {"REQUEST_METHOD", "QUERY_STRING", "CONTENT_LENGTH", "CONTENT_TYPE", "PATH_INFO",
              "SCRIPT_NAME", "SERVER_NAME", "SERVER_PORT", "SERVER_PROTOCOL", "REMOTE_ADDR",
              "HTTP_COOKIE", "HTTP_HOST", "HTTP_X_TEST_HEADER", "NO_SUCH_VARIABLE"}) {
            write(ecb, std::string(name) + "=" + variable(ecb, name) + "\n");
        }
        write(ecb, std::string("ecb.method=") + ecb->method + "\n");
        write(ecb, std::string("ecb.pathInfo=") + ecb->pathInfo + "\n");
        write(ecb, std::string("ecb.contentType=") + ecb->contentType + "\n");
    } else if (mode == "body") {
        // The part of the body already at hand comes first, then what ReadClient gives; the hash
        // depends on that order.
        uint64_t h = fnv(1469598103934665603ull, ecb->data, ecb->availableBytes);
        uint64_t read = 0;
        std::vector<uint8_t> buf(7919);  // an odd size, to cross block boundaries
        for (;;) {
            uint32_t n = static_cast<uint32_t>(buf.size());
            // n goes in as the room and comes back as the bytes read, so it is set anew each
            // round. A failed read ends the loop just as the end of the body does; available plus
            // read then shows how much came.
            if (!ecb->ReadClient(ecb->connection, buf.data(), &n) || n == 0) break;
            h = fnv(h, buf.data(), n);
            read += n;
        }
        char text[160];
        std::snprintf(text, sizeof text, "total=%u available=%u read=%llu hash=%016llx",
                      ecb->totalBytes, ecb->availableBytes, static_cast<unsigned long long>(read),
                      static_cast<unsigned long long>(h));
        write(ecb, text);
    } else if (mode == "header") {
        const char* status = "201 Created";
        const char* header =
            "Content-Type: text/plain\r\nX-Echo: yes\r\nSet-Cookie: SessionId=42\r\n\r\n";
        uint32_t size = 0;
        ecb->ServerSupportFunction(ecb->connection, ExtensionRequestSendResponseHeader,
                                   const_cast<char*>(status), &size, const_cast<char*>(header));
        // A second header is refused.
        const int again =
            ecb->ServerSupportFunction(ecb->connection, ExtensionRequestSendResponseHeader, nullptr,
                                       &size, const_cast<char*>(header));
        write(ecb, again ? "second header taken" : "created");
    } else if (mode == "cgi") {
        // The break falls inside a header name and the second write carries the first body bytes,
        // so the header block can be recognised only across writes.
        write(ecb, "Status: 404 Not Found\r\nContent-Ty");
        write(ecb, "pe: text/plain\r\nX-Cgi: 1\r\n\r\nmiss");
        write(ecb, "ing");
    } else if (mode == "redirect") {
        // No Status line is given, so completing the head has to supply the 302.
        write(ecb, "Location: /elsewhere\r\n\r\n");
    } else if (mode == "size") {
        const long n = std::strtol(param(ecb->queryString, "n").c_str(), nullptr, 10);
        write(ecb, std::string(n > 0 ? static_cast<size_t>(n) : 0, 'x'));
    } else if (mode == "stream") {
        // Writes a line, then waits for "go" to appear as a file before finishing.
        write(ecb, "first\n");
        const std::string entered = param(ecb->queryString, "entered");
        // The file tells the test that the first line has been handed over and the call has
        // reached its wait.
        if (!entered.empty()) {
            if (FILE* f = std::fopen(entered.c_str(), "w")) std::fclose(f);
        }
        const std::string gate = param(ecb->queryString, "gate");
        // Gives up after 1000 looks 10 ms apart, about 10 s, and without a gate does not wait.
        for (int i = 0; i < 1000 && !gate.empty(); ++i) {
            if (FILE* f = std::fopen(gate.c_str(), "r")) {
                std::fclose(f);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        write(ecb, "second\n");
    } else if (mode == "slow") {
        const double ms = std::strtod(param(ecb->queryString, "ms").c_str(), nullptr);
        std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(ms));
        write(ecb, "done " + param(ecb->queryString, "id"));
    } else if (mode == "barrier") {
        // Waits (at most 5 s) until n requests have arrived.
        const long n = std::strtol(param(ecb->queryString, "n").c_str(), nullptr, 10);
        std::unique_lock<std::mutex> lk(g_barrierLock);
        ++g_arrived;
        g_barrierChanged.notify_all();
        // Each waiter checks its own n: with n=2 the first sleeps, the second raises the count to
        // 2 and both are met. A missing n reads as 0 and passes at once.
        const bool met =
            g_barrierChanged.wait_for(lk, std::chrono::seconds(5), [&] { return g_arrived >= n; });
        // The answer is written outside the lock, so a slow write holds up no other arrival.
        lk.unlock();
        write(ecb, (met ? "met " : "timeout ") + param(ecb->queryString, "id"));
    } else if (mode == "flood") {
        // Writes up to 64 MB; counts the floods whose writes failed.
        const std::string block(64 * 1024, 'f');
        for (int i = 0; i < 1024; ++i) {
            if (!write(ecb, block)) {
                ++g_floodsFailed;
                break;
            }
        }
    } else if (mode == "floods") {
        write(ecb, "failed=" + std::to_string(g_floodsFailed.load()));
    } else if (mode == "create") {
        // Creates a file as an extension writing its log would.
        if (FILE* f = std::fopen(param(ecb->queryString, "file").c_str(), "w")) {
            std::fputs("log\n", f);
            std::fclose(f);
        }
        // Answered even when the file could not be opened, so only the file itself shows that it
        // was made.
        write(ecb, "created");
    } else if (mode == "file") {
        // The bytes of a file, as they stand (header lines included), in one write.
        std::string bytes;
        if (FILE* f = std::fopen(param(ecb->queryString, "path").c_str(), "rb")) {
            char buf[65536];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
            std::fclose(f);
            write(ecb, bytes);
        } else {
            write(ecb, "Status: 404 Not Found\r\n\r\nno such file");
        }
    } else if (mode == "error") {
        return EXTENSION_STATUS_ERROR;
    } else if (mode == "count") {
        write(ecb, "calls=" + std::to_string(call));
    } else if (mode == "silent") {
        // Writes nothing.
    } else {
        write(ecb, "<html>hello</html>");
    }
    return EXTENSION_STATUS_SUCCESS;
}

// Leaves a trace outside the process, so a test can see after shutdown that this ran and after how
// many calls. Without the variable nothing is written.
__attribute__((visibility("default"))) int TerminateExtension(uint32_t) {
    if (const char* marker = std::getenv("ECHO_TERMINATE_MARKER")) {
        if (FILE* f = std::fopen(marker, "w")) {
            std::fprintf(f, "terminated after %d calls\n", g_calls.load());
            std::fclose(f);
        }
    }
    return 1;
}
}
