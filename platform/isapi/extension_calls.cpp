// kep-httpd: the server's side of the extension interface.  The functions the extension
// calls back (server variables, writing to and reading from the client, the response head)
// and the response they build, answered whole or streamed.
#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string_view>

#include "platform/isapi/http_server_internal.h"
#include "platform/text/caseless.h"

namespace platform::isapi {

namespace {

constexpr size_t kPreReadBytes = 48 * 1024;
constexpr size_t kMaxCgiHead = 16 * 1024;  // longer undecided output is body
// A call still running this long after deciding its head, or holding this much output,
// streams its response (and the connection closes after it); quicker calls are answered
// whole, with a length, and their connection is kept.
constexpr auto kStreamDelay = std::chrono::milliseconds(200);
constexpr size_t kStreamAt = 1 << 20;
constexpr const char kExtensionFailed[] =
    "<html><head><title>500 Internal Server Error</title></head>"
    "<body><h1>Internal Server Error</h1></body></html>";
Request& requestOf(ExtensionConnectionId connection) {
    return *reinterpret_cast<Request*>(connection);
}

// The CGI name of a header: "HTTP_" + upper case, '-' as '_'.
std::string cgiName(std::string_view header) {
    std::string name = "HTTP_";
    for (char c : header) {
        name += c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return name;
}

std::optional<std::string> headerValue(const Request& r, std::string_view cgi) {
    // An absolute target names the host, whatever the Host header says (RFC 9112 section
    // 3.2.2).
    if (!r.authority.empty() && text::equalsCaseless(cgi, "HTTP_HOST")) return r.authority;
    std::optional<std::string> value;
    for (const auto& [name, v] : r.headers) {
        if (!text::equalsCaseless(cgiName(name), cgi)) continue;
        if (!value) {
            value = v;
        } else {
            *value += text::equalsCaseless(name, "Cookie") ? "; " : ", ";
            *value += v;
        }
    }
    return value;
}

// The address the client reached the server at, as a URI spells a host (an IPv6 address in
// brackets): the name of the server for a request that names none, such as one of HTTP/1.0
// without a Host header.  The listening address stands in when the connection cannot say it,
// but a wildcard address is nobody's name.
std::string localHost(const Request& r) {
    sockaddr_storage local{};
    socklen_t size = sizeof local;
    char text[INET6_ADDRSTRLEN] = "";
    if (r.fd >= 0 && ::getsockname(r.fd, reinterpret_cast<sockaddr*>(&local), &size) == 0) {
        if (local.ss_family == AF_INET) {
            const auto& v4 = reinterpret_cast<const sockaddr_in&>(local);
            if (inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text)) return text;
        } else if (local.ss_family == AF_INET6) {
            const auto& v6 = reinterpret_cast<const sockaddr_in6&>(local);
            if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
                if (inet_ntop(AF_INET, &v6.sin6_addr.s6_addr[12], text, sizeof text)) return text;
            } else if (inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text)) {
                return "[" + std::string(text) + "]";
            }
        }
    }
    const std::string& bound = r.server->Options().bindAddress;
    return bound.find(':') != std::string::npos ? "[" + bound + "]" : bound;
}

std::optional<std::string> serverVariable(const Request& r, std::string_view name) {
    if (text::equalsCaseless(name, "REQUEST_METHOD")) return r.method;
    if (text::equalsCaseless(name, "QUERY_STRING")) return r.query;
    if (text::equalsCaseless(name, "CONTENT_LENGTH")) return std::to_string(r.body.size());
    if (text::equalsCaseless(name, "CONTENT_TYPE")) return r.contentType;
    if (text::equalsCaseless(name, "PATH_INFO")) return r.path;
    if (text::equalsCaseless(name, "SCRIPT_NAME")) return std::string();
    if (text::equalsCaseless(name, "SERVER_PROTOCOL")) return r.version;
    if (text::equalsCaseless(name, "REMOTE_ADDR")) return r.remoteAddr;
    if (text::equalsCaseless(name, "SERVER_PORT")) return std::to_string(r.server->Port());
    if (text::equalsCaseless(name, "GATEWAY_INTERFACE")) return std::string("CGI/1.1");
    if (text::equalsCaseless(name, "SERVER_SOFTWARE")) return std::string("kep-httpd");
    if (text::equalsCaseless(name, "SERVER_NAME")) {
        auto host = headerValue(r, "HTTP_HOST");
        if (!host || host->empty()) return localHost(r);
        if (host->front() == '[') return host->substr(0, host->find(']') + 1);  // IPv6
        return host->substr(0, host->find(':'));
    }
    if (name.size() > 5 && text::equalsCaseless(name.substr(0, 5), "HTTP_"))
        return headerValue(r, name);
    return std::nullopt;
}

void appendChunk(Request& r, const char* data, size_t size) {
    if (size == 0) return;
    if (r.chunked) {
        char length[24];
        std::snprintf(length, sizeof length, "%zx\r\n", size);
        r.out += length;
    }
    r.out.append(data, size);
    if (r.chunked) r.out += "\r\n";
}

// Puts the head before the body held so far and starts streaming.  Called with r.lock held.
void startStreaming(Request& r) {
    std::string text = "HTTP/1.1 " + std::to_string(r.head.status) + " ";
    const char* reason = MHD_get_reason_phrase_for(r.head.status);
    text += reason && *reason ? reason : "Unknown";
    text += "\r\n";
    char date[64];
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    std::strftime(date, sizeof date, "Date: %a, %d %b %Y %H:%M:%S GMT\r\n", &utc);
    text += date;
    for (const auto& [name, value] : r.head.headers) {
        if (text::equalsCaseless(name, "Content-Length") ||
            text::equalsCaseless(name, "Transfer-Encoding") ||
            text::equalsCaseless(name, "Connection") ||
            name.find_first_of("\r\n") != std::string::npos ||
            value.find_first_of("\r\n") != std::string::npos) {
            continue;  // the server frames the response itself
        }
        text += name + ": " + value + "\r\n";
    }
    const bool bodyless = r.method == "HEAD" || r.head.status == 204 || r.head.status == 304;
    r.chunked = !bodyless && r.version == "HTTP/1.1";
    if (r.chunked) text += "Transfer-Encoding: chunked\r\n";
    text += "Connection: close\r\n\r\n";
    std::string body;
    body.swap(r.out);
    r.out = std::move(text);
    if (!bodyless) appendChunk(r, body.data(), body.size());
    r.Become(CallState::Streaming);
    r.bodyless = bodyless;
}

}  // namespace

// Ends the response on the server's side: writes to the connection fail from now on and
// the client sees it close.  Called with r.lock held.
void cutConnection(Request& r) {
    if (!r.Ended()) {
        if (r.fd >= 0) ::shutdown(r.fd, SHUT_RDWR);
        r.Become(CallState::Cut);
    }
}

// Sends r.out on the socket.  Blocking, it waits while the client takes the bytes and
// cuts the connection when it takes nothing for the write time-out; otherwise it sends
// what fits.  False once the connection is cut.  Called with r.lock held.
bool flushOut(Request& r, bool blocking) {
    size_t done = 0;
    while (!r.Ended() && done < r.out.size()) {
        const ssize_t n =
            ::send(r.fd, r.out.data() + done, r.out.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!blocking) break;
            // Waits in short steps, so that shutdown need not wait for the time-out.
            const auto giveUp = Clock::now() + r.server->Options().writeTimeout;
            bool writable = false;
            while (!writable && !r.server->ShuttingDown() && Clock::now() < giveUp) {
                pollfd p{r.fd, POLLOUT, 0};
                writable = ::poll(&p, 1, 100) > 0;  // or failed: the next send tells
            }
            if (writable) continue;
        }
        cutConnection(r);
    }
    r.out.erase(0, done);
    return !r.Ended();
}

// Decides the head from the output so far.  Called with r.lock held.
void decideHead(Request& r, bool final, uint32_t result) {
    if (r.headDecided) return;
    ResponseHead head;
    if (r.pending.empty() && final) {
        if (result == EXTENSION_STATUS_ERROR) {
            head.status = 500;
            r.out = kExtensionFailed;
        }
    } else {
        size_t bodyStart = 0;
        switch (ScanCgiHeaders(r.pending, final, head, bodyStart)) {
            case CgiScan::NeedMore:
                if (r.pending.size() <= kMaxCgiHead) return;
                head = ResponseHead{};
                r.out += r.pending;
                break;
            case CgiScan::Headers:
                r.out += r.pending.substr(bodyStart);
                break;
            case CgiScan::NotHeaders:
                r.out += r.pending;
                break;
        }
        r.pending.clear();
    }
    CompleteHead(head);
    r.head = std::move(head);
    r.ecb.httpStatusCode = r.head.status;
    r.headDecided = true;
}

namespace {

// ---- the extension's server functions ----

int GetServerVariableFn(ExtensionConnectionId connection, const char* name, void* buffer,
                        uint32_t* size) {
    if (!connection || !name || !size) return 0;
    const auto value = serverVariable(requestOf(connection), name);
    char* out = static_cast<char*>(buffer);
    if (!value || !out || value->size() + 1 > *size) {
        if (out && *size > 0) out[0] = '\0';
        *size = value ? static_cast<uint32_t>(value->size() + 1) : 0;
        return 0;
    }
    std::memcpy(out, value->c_str(), value->size() + 1);
    *size = static_cast<uint32_t>(value->size() + 1);
    return 1;
}

int WriteClientFn(ExtensionConnectionId connection, const void* buffer, uint32_t* bytes,
                  uint32_t /*flags*/) {
    if (!connection || !bytes || (!buffer && *bytes)) return 0;
    Request& r = requestOf(connection);
    std::lock_guard<std::mutex> lk(r.lock);
    if (r.Ended()) {
        *bytes = 0;
        return 0;
    }
    const auto* data = static_cast<const char*>(buffer);
    if (!r.headDecided) {
        r.pending.append(data, *bytes);
        decideHead(r, false, 0);
    } else if (r.state == CallState::Streaming) {
        if (!r.bodyless) appendChunk(r, data, *bytes);
    } else {
        r.out.append(data, *bytes);
    }
    if (r.headDecided && r.state == CallState::Waiting && r.out.size() >= kStreamAt)
        startStreaming(r);
    // Streaming, the call returns when the client has taken the bytes; a client that takes
    // nothing for the write time-out loses the connection, and the call fails.
    if (r.state == CallState::Streaming && !flushOut(r, true)) {
        *bytes = 0;
        return 0;
    }
    return 1;
}

int ReadClientFn(ExtensionConnectionId connection, void* buffer, uint32_t* bytes) {
    if (!connection || !bytes || (!buffer && *bytes)) return 0;
    Request& r = requestOf(connection);
    const size_t left = r.body.size() > r.readOffset ? r.body.size() - r.readOffset : 0;
    const size_t n = std::min<size_t>(*bytes, left);
    if (n) std::memcpy(buffer, r.body.data() + r.readOffset, n);
    r.readOffset += n;
    *bytes = static_cast<uint32_t>(n);
    return 1;
}

int ServerSupportFunctionFn(ExtensionConnectionId connection, uint32_t request, void* buffer,
                            uint32_t* /*size*/, void* extra) {
    if (!connection || request != ExtensionRequestSendResponseHeader) return 0;
    Request& r = requestOf(connection);
    std::lock_guard<std::mutex> lk(r.lock);
    if (r.headDecided || r.Ended()) return 0;
    ResponseHead head;
    if (buffer) {
        head.status = ParseStatusText(static_cast<const char*>(buffer));
        head.statusGiven = true;
    }
    if (extra) ParseHeaderText(static_cast<const char*>(extra), head);
    CompleteHead(head);
    r.head = std::move(head);
    r.ecb.httpStatusCode = r.head.status;
    r.out += r.pending;  // bytes written before the header follow it
    r.pending.clear();
    r.headDecided = true;
    return 1;
}

}  // namespace

// A call that runs on after deciding its head starts streaming what it wrote.
void streamIfRunningOn(Request& r, Clock::time_point now) {
    std::unique_lock<std::mutex> call(r.lock, std::try_to_lock);
    if (!call.owns_lock() || r.state != CallState::Waiting) return;
    if (r.headDecided && r.headTime == Clock::time_point{}) {
        r.headTime = now;
    } else if (r.headDecided && now - r.headTime >= kStreamDelay) {
        startStreaming(r);
        flushOut(r, false);
    }
}

void prepareControlBlock(Request& r) {
    for (const auto& [name, value] : r.headers) {
        if (text::equalsCaseless(name, "Content-Type")) r.contentType = value;
    }
    ExtensionControlBlock& ecb = r.ecb;
    ecb.size = sizeof ecb;
    ecb.serverVersion = EXTENSION_INTERFACE_VERSION;
    ecb.connection = reinterpret_cast<ExtensionConnectionId>(&r);
    ecb.httpStatusCode = 200;
    ecb.method = r.method.c_str();
    ecb.queryString = r.query.c_str();
    ecb.pathInfo = r.path.c_str();
    ecb.contentType = r.contentType.c_str();
    ecb.totalBytes = static_cast<uint32_t>(r.body.size());
    ecb.availableBytes = static_cast<uint32_t>(std::min(r.body.size(), kPreReadBytes));
    ecb.data = r.body.data();
    ecb.GetServerVariable = &GetServerVariableFn;
    ecb.WriteClient = &WriteClientFn;
    ecb.ReadClient = &ReadClientFn;
    ecb.ServerSupportFunction = &ServerSupportFunctionFn;
    r.readOffset = ecb.availableBytes;
}

}  // namespace platform::isapi
