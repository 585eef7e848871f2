#include "platform/isapi/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string_view>
#include <tuple>

#include "platform/isapi/response_head.h"
#include "platform/text/caseless.h"

namespace platform::isapi {

using Clock = std::chrono::steady_clock;

// One accepted connection: its socket, where it is in its request, and the request it is
// answering.
enum class Phase {
    Head,  // awaits a request head
    Body,  // the head is in, the body comes
    Busy,  // the request is answered
};

struct Connection {
    int fd = -1;
    std::string address;  // the client's address as text

    std::mutex lock;  // guards the rest
    Phase phase = Phase::Head;
    bool cut = false;
    bool answered = false;  // a response went out on the socket before the body's end
    bool asked = false;     // handed over with its first head in: it awaits no head
    uint64_t request = 0;   // counts the requests whose heads came in
    // The housekeeping thread dates what is left unset: the head's deadline (then the
    // keep-alive time) and the start of the body or of the answer.
    Clock::time_point deadline;
    Clock::time_point since;  // when the body began to come, or the answer
    uint64_t bodyBytes = 0;   // of the body, so far
    // When the housekeeping last saw the body grow, and to how much.
    Clock::time_point lastGrowth;
    uint64_t bodyBytesSeen = 0;
    std::shared_ptr<Request> call;  // handed to the extension, not yet completed

    Clock::time_point waitingSince;  // when it began to await its (next) request head
};

// One request, on its connection's thread; shared with the housekeeping thread while it runs.
struct Request {
    ~Request() {
        if (reserved) server->ReleaseBody(reserved);
    }

    HttpServer* server = nullptr;
    MHD_Connection* connection = nullptr;
    Connection* owner = nullptr;
    int fd = -1;

    // Set on the connection's thread before the request is dispatched; read-only afterwards.
    bool started = false;
    bool dispatched = false;
    bool responseQueued = false;
    bool dropBody = false;  // answered before the body's end: the rest is read and dropped
    bool rawNul = false;    // the target held a NUL byte, which ended the text we were given
    bool wholeHead = false;  // the parsed header lines hold all that came
    uint64_t dropped = 0;
    uint64_t reserved = 0;  // body bytes counted against the server's budget
    std::string target;     // the request target as sent
    std::string method, path, query, version, remoteAddr, contentType;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<uint8_t> body;
    ExtensionControlBlock ecb{};
    size_t readOffset = 0;  // the extension's position in the body

    // The response, guarded by `lock`.  The extension runs on the connection's thread; its
    // output is held and answered whole with a length, unless the call runs on after
    // deciding its head or writes much: then the response streams, written to the socket
    // directly, and the connection closes after it.
    std::mutex lock;
    bool headDecided = false;
    Clock::time_point headTime;  // set by the housekeeping thread when it first sees the head
    bool finished = false;       // the extension has returned
    bool closed = false;         // the connection is gone, or was cut
    bool streaming = false;      // the head has gone out on the socket
    bool chunked = false;        // the streamed body is sent in chunks
    bool bodyless = false;       // HEAD, 204, 304: the streamed response has no body
    ResponseHead head;
    std::string pending;  // output written before the head was decided
    std::string out;      // body held; once streaming, bytes not yet on the socket
};

namespace {

using Holder = std::shared_ptr<Request>;

constexpr size_t kPreReadBytes = 48 * 1024;
constexpr size_t kMaxCgiHead = 16 * 1024;  // longer undecided output is body
// A call still running this long after deciding its head, or holding this much output,
// streams its response (and the connection closes after it); quicker calls are answered
// whole, with a length, and their connection is kept.
constexpr auto kStreamDelay = std::chrono::milliseconds(200);
constexpr size_t kStreamAt = 1 << 20;
// How often the housekeeping thread looks at connections and calls, and how many late
// ones it cuts on one look at most (the HTTP library ends their threads one after the
// other before it starts new ones: a flood whose connections all run late at once would
// hold up the clients that come meanwhile).
constexpr auto kHousekeepingTick = std::chrono::milliseconds(50);
constexpr size_t kCutsAtOnce = 32;
constexpr size_t kConnectionStack = 8 << 20;  // the extension runs on it
constexpr uint64_t kMaxDropped = 1 << 20;     // body bytes read after refusing a request
// A new connection goes to the HTTP library once this much of it is in without the end of
// its head (a head this long is no silent connection's).
constexpr size_t kHeadLook = 4096;
constexpr int kAcceptBurst = 64;  // connections taken before the others' heads are looked at
// Connections handed to the HTTP library that it has not started yet: at most this many,
// unless the oldest ready one has waited this long (the library may close one unstarted).
constexpr size_t kStartingAtOnce = 8;
constexpr auto kStartingStall = std::chrono::milliseconds(200);
constexpr const char kTooLarge[] =
    "<html><head><title>413 Request Entity Too Large</title></head>"
    "<body><h1>Request Entity Too Large</h1></body></html>";
constexpr const char kBadRequest[] =
    "<html><head><title>400 Bad Request</title></head>"
    "<body><h1>Bad Request</h1></body></html>";
constexpr const char kNotFound[] =
    "<html><head><title>404 Not Found</title></head>"
    "<body><h1>Not Found</h1></body></html>";
constexpr const char kNotImplemented[] =
    "<html><head><title>501 Not Implemented</title></head>"
    "<body><h1>Not Implemented</h1></body></html>";
constexpr const char kUnavailable[] =
    "<html><head><title>503 Service Unavailable</title></head>"
    "<body><h1>Service Unavailable</h1><p>The server is shutting down.</p></body></html>";
constexpr const char kBusy[] =
    "<html><head><title>503 Service Unavailable</title></head>"
    "<body><h1>Service Unavailable</h1><p>Too many uploads at once; try again.</p></body></html>";
constexpr const char kNoRoom[] =
    "<html><head><title>503 Service Unavailable</title></head>"
    "<body><h1>Service Unavailable</h1><p>Too many connections; try again.</p></body></html>";
constexpr const char kBodyTimedOut[] =
    "<html><head><title>408 Request Timeout</title></head>"
    "<body><h1>Request Timeout</h1><p>The request body came too slowly.</p></body></html>";
constexpr const char kExtensionFailed[] =
    "<html><head><title>500 Internal Server Error</title></head>"
    "<body><h1>Internal Server Error</h1></body></html>";

// Numbers the request heads that came in, to tell a connection's requests apart.
std::atomic<uint64_t> g_requests{0};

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
        if (!host || host->empty()) return r.server->Options().bindAddress;
        if (host->front() == '[') return host->substr(0, host->find(']') + 1);  // IPv6
        return host->substr(0, host->find(':'));
    }
    if (name.size() > 5 && text::equalsCaseless(name.substr(0, 5), "HTTP_"))
        return headerValue(r, name);
    return std::nullopt;
}

// Ends the response on the server's side: writes to the connection fail from now on and
// the client sees it close.  Called with r.lock held.
void cutConnection(Request& r) {
    if (!r.closed) {
        if (r.fd >= 0) ::shutdown(r.fd, SHUT_RDWR);
        r.closed = true;
    }
}

// Sends r.out on the socket.  Blocking, it waits while the client takes the bytes and
// cuts the connection when it takes nothing for the write time-out; otherwise it sends
// what fits.  False once the connection is cut.  Called with r.lock held.
bool flushOut(Request& r, bool blocking) {
    size_t done = 0;
    while (!r.closed && done < r.out.size()) {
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
    return !r.closed;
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
    r.streaming = true;
    r.bodyless = bodyless;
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
    if (r.closed) {
        *bytes = 0;
        return 0;
    }
    const auto* data = static_cast<const char*>(buffer);
    if (!r.headDecided) {
        r.pending.append(data, *bytes);
        decideHead(r, false, 0);
    } else if (r.streaming) {
        if (!r.bodyless) appendChunk(r, data, *bytes);
    } else {
        r.out.append(data, *bytes);
    }
    if (r.headDecided && !r.streaming && r.out.size() >= kStreamAt) startStreaming(r);
    // Streaming, the call returns when the client has taken the bytes; a client that takes
    // nothing for the write time-out loses the connection, and the call fails.
    if (r.streaming && !flushOut(r, true)) {
        *bytes = 0;
        return 0;
    }
    return 1;
}

int ReadClientFn(ExtensionConnectionId connection, void* buffer, uint32_t* bytes) {
    if (!connection || !bytes || (!buffer && *bytes)) return 0;
    Request& r = requestOf(connection);
    const size_t n = std::min<size_t>(*bytes, r.body.size() - r.readOffset);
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
    if (r.headDecided || r.closed) return 0;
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

// ---- libmicrohttpd callbacks ----

// Called with the request target as sent, in libmicrohttpd's buffer, where the request line
// is split into NUL-terminated parts: a target that does not end at the blank before the
// protocol version held a NUL byte of its own.
void* uriLogCallback(void* cls, const char* uri, MHD_Connection* connection) {
    auto request = std::make_shared<Request>();
    request->server = static_cast<HttpServer*>(cls);
    request->connection = connection;
    request->target = uri ? uri : "";
    if (uri) request->rawNul = std::strncmp(uri + request->target.size() + 1, "HTTP/", 5) != 0;
    if (const char* q = uri ? std::strchr(uri, '?') : nullptr) {
        request->query.assign(q + 1, std::strcspn(q + 1, "#"));
    }
    return new Holder(std::move(request));
}

MHD_Result collectHeader(void* cls, MHD_ValueKind, const char* key, const char* value) {
    static_cast<Request*>(cls)->headers.emplace_back(key ? key : "", value ? value : "");
    return MHD_YES;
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
            std::string_view rest(value);
            for (;;) {
                const size_t comma = rest.find(',');
                std::string_view coding = rest.substr(0, comma);
                while (!coding.empty() && (coding.front() == ' ' || coding.front() == '\t'))
                    coding.remove_prefix(1);
                while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t'))
                    coding.remove_suffix(1);
                codings.push_back(coding);
                if (comma == std::string_view::npos) break;
                rest.remove_prefix(comma + 1);
            }
        } else if (text::equalsCaseless(name, "Content-Length")) {
            if (length && *length != value) return MHD_HTTP_BAD_REQUEST;
            length = &value;
        }
    }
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
    return path;
}

// Whether the request target holds only visible characters: no control byte, no blank
// (RFC 9112 section 3.2).  Bytes past 0x7F are let through, as browsers may send them.
bool targetIsVisible(std::string_view target) {
    return std::none_of(target.begin(), target.end(), [](char c) {
        return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F;
    });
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
        if (name.empty() || name.find_first_of(" \t\r") != std::string::npos ||
            value.find('\r') != std::string::npos)
            return MHD_HTTP_BAD_REQUEST;
        if (text::equalsCaseless(name, "Host")) ++hosts;
    }
    // One Host, which HTTP/1.1 must send (RFC 9112 section 3.2).
    if (hosts > 1 || (hosts == 0 && r.version == "HTTP/1.1")) return MHD_HTTP_BAD_REQUEST;
    if (r.rawNul || !r.wholeHead || !targetIsVisible(r.target)) return MHD_HTTP_BAD_REQUEST;
    if (const unsigned status = framingStatus(r)) return status;
    auto path = decodedPath(r.target);
    if (!path) return MHD_HTTP_BAD_REQUEST;
    r.path = std::move(*path);
    return 0;
}

// A whole answer that closes the connection, for the server to send on the socket itself.
std::string closingAnswer(unsigned status, const char* reason, const char* text,
                          const char* extraHeaders = "") {
    char head[320];
    std::snprintf(head, sizeof head,
                  "HTTP/1.1 %u %s\r\nContent-Type: text/html; charset=windows-1252\r\n"
                  "Content-Length: %zu\r\n%sConnection: close\r\n\r\n",
                  status, reason, std::strlen(text), extraHeaders);
    return head + std::string(text);
}

// Answers on the socket directly, before libmicrohttpd would (once a request), and ends
// the sending side.  False when the connection was cut or the answer did not go out whole.
// Called with c.lock held.
bool answerEarlyLocked(Connection& c, unsigned status, const char* reason, const char* text) {
    if (c.cut || c.answered || c.fd < 0) return false;
    c.answered = true;
    const std::string answer = closingAnswer(status, reason, text);
    if (::send(c.fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT) !=
        static_cast<ssize_t>(answer.size())) {
        return false;
    }
    ::shutdown(c.fd, SHUT_WR);
    return true;
}

// Answers the request itself and closes the connection afterwards.
MHD_Result refuse(Request& r, unsigned status) {
    const char* text = kBadRequest;
    switch (status) {
        case MHD_HTTP_CONTENT_TOO_LARGE:
            text = kTooLarge;
            break;
        case MHD_HTTP_NOT_IMPLEMENTED:
            text = kNotImplemented;
            break;
        case MHD_HTTP_SERVICE_UNAVAILABLE:
            text = r.server->Draining() ? kUnavailable : kBusy;
            break;
        default:
            break;
    }
    r.responseQueued = true;
    MHD_Response* response = MHD_create_response_from_buffer(
        std::strlen(text), const_cast<char*>(text), MHD_RESPMEM_PERSISTENT);
    if (!response) return MHD_NO;
    MHD_add_response_header(response, "Content-Type", "text/html; charset=windows-1252");
    MHD_add_response_header(response, "Connection", "close");
    const MHD_Result result = MHD_queue_response(r.connection, status, response);
    MHD_destroy_response(response);
    return result;
}

// Refuses a request whose body is partly in: libmicrohttpd queues no response before the
// body's end, so the answer goes out on the socket at once and the rest of the body is read
// and dropped until the client gives up (closing a socket with unread data would reset
// the connection and could lose the answer).
MHD_Result refuseMidBody(Request& r, unsigned status) {
    const char* text = status == MHD_HTTP_CONTENT_TOO_LARGE ? kTooLarge : kBusy;
    const char* reason =
        status == MHD_HTTP_CONTENT_TOO_LARGE ? "Request Entity Too Large" : "Service Unavailable";
    r.responseQueued = true;
    r.dropBody = true;
    std::vector<uint8_t>().swap(r.body);
    if (!r.owner) return MHD_NO;
    std::lock_guard<std::mutex> lk(r.owner->lock);
    return answerEarlyLocked(*r.owner, status, reason, text) ? MHD_YES : MHD_NO;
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

Connection* connectionOf(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? static_cast<Connection*>(info->socket_context) : nullptr;
}

// The head is in: takes what the request says about itself and decides whether it goes on.
MHD_Result startRequest(HttpServer& server, Request& r, MHD_Connection* connection,
                        const char* method, const char* version) {
    r.started = true;
    r.method = method ? method : "";
    r.version = version ? version : "";
    r.wholeHead = headerLinesAreWhole(connection, method, version);
    MHD_get_connection_values(connection, MHD_HEADER_KIND, &collectHeader, &r);
    if (Connection* c = connectionOf(connection)) {
        r.owner = c;
        r.fd = c->fd;
        r.remoteAddr = c->address;
    }
    // Refused, or answered without a body: the connection is busy with the answer.
    const auto refused = [&](unsigned status) {
        if (r.owner) server.HeadArrived(*r.owner, false);
        return refuse(r, status);
    };
    if (server.ShuttingDown()) return MHD_NO;
    if (server.Draining()) return refused(MHD_HTTP_SERVICE_UNAVAILABLE);
    if (const unsigned status = headStatus(r)) return refused(status);
    bool body = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Transfer-Encoding");
    if (const char* length =
            MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Content-Length")) {
        // libmicrohttpd has checked that it is a number.
        const unsigned long long n = std::strtoull(length, nullptr, 10);
        if (n > server.Options().maxBody) return refused(MHD_HTTP_CONTENT_TOO_LARGE);
        if (n > 0) {
            if (!server.ReserveBody(n)) return refused(MHD_HTTP_SERVICE_UNAVAILABLE);
            r.reserved = n;
            r.body.reserve(n);
            body = true;
        }
    }
    if (r.owner) server.HeadArrived(*r.owner, body);
    return MHD_YES;
}

// A piece of the body.
MHD_Result takeBody(HttpServer& server, Request& r, const char* data, size_t size) {
    const uint64_t need = r.body.size() + size;
    if (need > server.Options().maxBody) return refuseMidBody(r, MHD_HTTP_CONTENT_TOO_LARGE);
    if (need > r.reserved) {
        // A body of unknown length: holds room in steps.
        const uint64_t grant =
            std::min<uint64_t>(server.Options().maxBody, std::max<uint64_t>(need, 2 * r.reserved));
        if (!server.ReserveBody(grant - r.reserved)) {
            return refuseMidBody(r, MHD_HTTP_SERVICE_UNAVAILABLE);
        }
        r.reserved = grant;
    }
    r.body.insert(r.body.end(), data, data + size);
    return MHD_YES;
}

// ---- files from the static folder ----

const char* contentTypeOf(std::string_view name) {
    static const struct {
        const char* suffix;
        const char* type;
    } kTypes[] = {
        {".html", "text/html"},      {".htm", "text/html"},    {".css", "text/css"},
        {".js", "text/javascript"},  {".txt", "text/plain"},   {".png", "image/png"},
        {".jpg", "image/jpeg"},      {".jpeg", "image/jpeg"},  {".gif", "image/gif"},
        {".bmp", "image/bmp"},       {".ico", "image/x-icon"}, {".svg", "image/svg+xml"},
        {".pdf", "application/pdf"},
    };
    for (const auto& t : kTypes) {
        const size_t n = std::strlen(t.suffix);
        if (name.size() > n && text::equalsCaseless(name.substr(name.size() - n), t.suffix))
            return t.type;
    }
    return "application/octet-stream";
}

// The open regular file that "/NAME" names directly in `dir`, or -1.  The name holds no
// further slash (a "%2F" decodes to one), is no "." or "..", and a symbolic link counts only
// when it leads to a file directly in the folder itself.
int openStaticFile(const std::string& dir, const std::string& path) {
    if (path.size() < 2 || path[0] != '/') return -1;
    const std::string name = path.substr(1);
    if (name.find_first_of("/\\") != std::string::npos || name == "." || name == "..") return -1;
    const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return -1;
    int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0 && errno == ELOOP) {
        std::error_code ec;
        const auto folder = std::filesystem::canonical(dir, ec);
        const auto target = ec ? folder : std::filesystem::canonical(dir + "/" + name, ec);
        if (!ec && target.parent_path() == folder)
            fd = ::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    }
    ::close(dirFd);
    struct stat st {};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        fd = -1;
    }
    return fd;
}

// Answers the request from the static folder; false when it is not the folder's to answer.
bool answerStatic(HttpServer& server, Request& r, MHD_Result& result) {
    const std::string& dir = server.Options().staticDir;
    if (dir.empty() || (r.method != "GET" && r.method != "HEAD")) return false;
    const int fd = openStaticFile(dir, r.path);
    if (fd < 0) return false;
    struct stat st {};
    ::fstat(fd, &st);
    // The response owns the descriptor from here on.
    MHD_Response* response = MHD_create_response_from_fd(static_cast<uint64_t>(st.st_size), fd);
    if (!response) {
        ::close(fd);
        result = MHD_NO;
        return true;
    }
    MHD_add_response_header(response, "Content-Type", contentTypeOf(r.path));
    r.responseQueued = true;
    result = MHD_queue_response(r.connection, MHD_HTTP_OK, response);
    MHD_destroy_response(response);
    return true;
}

// Browsers ask for a site's icon by themselves: without one in the static folder it is not
// found, rather than answered by the extension.
bool answerMissingIcon(Request& r, MHD_Result& result) {
    if ((r.method != "GET" && r.method != "HEAD") || r.path != "/favicon.ico") return false;
    MHD_Response* response = MHD_create_response_from_buffer(
        std::strlen(kNotFound), const_cast<char*>(kNotFound), MHD_RESPMEM_PERSISTENT);
    if (!response) {
        result = MHD_NO;
        return true;
    }
    MHD_add_response_header(response, "Content-Type", "text/html; charset=windows-1252");
    r.responseQueued = true;
    result = MHD_queue_response(r.connection, MHD_HTTP_NOT_FOUND, response);
    MHD_destroy_response(response);
    return true;
}

// The request is whole: the extension takes it on this thread.
MHD_Result answer(HttpServer& server, const Holder& holder) {
    Request& r = *holder;
    if (server.ShuttingDown()) return MHD_NO;
    if (!r.owner || !server.BodyDone(*r.owner)) return MHD_NO;  // cut while the body came
    if (server.Draining()) return refuse(r, MHD_HTTP_SERVICE_UNAVAILABLE);
    if (MHD_Result result; answerStatic(server, r, result)) return result;
    if (MHD_Result result; answerMissingIcon(r, result)) return result;
    prepareControlBlock(r);
    r.dispatched = true;
    if (!server.BeginCall(*r.owner, holder)) return MHD_NO;
    const uint32_t status = server.Extension().HandleRequest(&r.ecb);
    server.EndCall();

    std::unique_lock<std::mutex> lk(r.lock);
    decideHead(r, true, status);
    r.finished = true;
    if (r.closed) return MHD_NO;
    if (r.streaming) {
        if (r.chunked) r.out += "0\r\n\r\n";
        if (flushOut(r, true)) ::shutdown(r.fd, SHUT_WR);
        return MHD_NO;  // the response was framed by the connection's end
    }
    MHD_Response* response =
        MHD_create_response_from_buffer(r.out.size(), r.out.data(), MHD_RESPMEM_MUST_COPY);
    std::string().swap(r.out);
    const ResponseHead head = r.head;
    lk.unlock();
    if (!response) return MHD_NO;
    for (const auto& [name, value] : head.headers) {
        if (text::equalsCaseless(name, "Content-Length") ||
            text::equalsCaseless(name, "Transfer-Encoding") ||
            text::equalsCaseless(name, "Connection")) {
            continue;  // the server frames the response itself
        }
        MHD_add_response_header(response, name.c_str(), value.c_str());
    }
    r.responseQueued = true;
    const MHD_Result result = MHD_queue_response(r.connection, head.status, response);
    MHD_destroy_response(response);
    return result;
}

MHD_Result accessHandler(void* cls, MHD_Connection* connection, const char* url, const char* method,
                         const char* version, const char* uploadData, size_t* uploadSize,
                         void** conCls) {
    auto& server = *static_cast<HttpServer*>(cls);
    if (!*conCls) *conCls = uriLogCallback(cls, url, connection);
    Holder& holder = *static_cast<Holder*>(*conCls);
    Request& r = *holder;

    if (!r.started) return startRequest(server, r, connection, method, version);
    if (*uploadSize) {
        const size_t size = *uploadSize;
        *uploadSize = 0;
        if (r.owner) server.BodyArrived(*r.owner, size);
        if (r.dropBody) {
            r.dropped += size;
            return r.dropped <= kMaxDropped ? MHD_YES : MHD_NO;  // a client that never stops
        }
        if (r.responseQueued) return MHD_YES;
        return takeBody(server, r, uploadData, size);
    }
    if (r.dropBody) return MHD_NO;  // answered already
    if (r.responseQueued) return MHD_YES;
    if (!r.dispatched) return answer(server, holder);
    return MHD_NO;
}

void requestCompleted(void* cls, MHD_Connection* connection, void** conCls,
                      MHD_RequestTerminationCode) {
    auto* holder = static_cast<Holder*>(*conCls);
    if (!holder) return;
    Request& r = **holder;
    {
        std::lock_guard<std::mutex> lk(r.lock);
        r.closed = true;
    }
    auto& server = *static_cast<HttpServer*>(cls);
    Connection* c = r.owner ? r.owner : connectionOf(connection);
    if (r.dispatched && c) server.Completed(*c);
    delete holder;
    *conCls = nullptr;
    if (c) server.AwaitHead(*c, false);
}

void connectionNotified(void* cls, MHD_Connection* connection, void** socketContext,
                        MHD_ConnectionNotificationCode code) {
    auto& server = *static_cast<HttpServer*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        auto* c = new Connection;
        if (const MHD_ConnectionInfo* info =
                MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD)) {
            c->fd = info->connect_fd;
        }
        const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
        char address[INET6_ADDRSTRLEN] = "";
        if (info && info->client_addr) {
            const sockaddr* sa = info->client_addr;
            if (sa->sa_family == AF_INET) {
                inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, address,
                          sizeof address);
            } else if (sa->sa_family == AF_INET6) {
                inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, address,
                          sizeof address);
            }
        }
        c->address = address;
        *socketContext = c;
        server.ConnectionOpened(c);
    } else if (auto* c = static_cast<Connection*>(*socketContext)) {
        server.ConnectionClosed(c);
        delete c;
        *socketContext = nullptr;
    }
}

// libmicrohttpd's messages, at most one a second: a flood of refused connections would
// otherwise fill the log.
void logMessage(void*, const char* format, va_list args) {
    static std::atomic<int64_t> last{0};
    static std::atomic<unsigned> dropped{0};
    const int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch()).count();
    int64_t was = last.load();
    if (was == now || !last.compare_exchange_strong(was, now)) {
        ++dropped;
        return;
    }
    if (const unsigned n = dropped.exchange(0)) {
        std::fprintf(stderr, "kep-httpd: (%u messages left out)\n", n);
    }
    std::fputs("kep-httpd: ", stderr);
    std::vfprintf(stderr, format, args);
}

// Wakes the thread that waits for the event `fd`.
void wakeUp(int fd) {
    const uint64_t one = 1;
    if (fd >= 0 && ::write(fd, &one, sizeof one) != sizeof one) {
        // (an event counter that is full wakes its reader all the same)
    }
}

unsigned secondsAtLeast(std::chrono::milliseconds d) {
    return static_cast<unsigned>(std::max<int64_t>(1, (d.count() + 999) / 1000));
}

}  // namespace

HttpServer::HttpServer(ServerOptions options) : options_(std::move(options)) {}

HttpServer::~HttpServer() {
    Stop();
}

bool HttpServer::Start(std::string& error) {
    if (!extension_.Load(options_.extensionPath, error)) return false;

    sockaddr_storage address{};
    socklen_t addressSize = 0;
    unsigned flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD |
                     MHD_USE_AUTO | MHD_USE_ITC | MHD_USE_ERROR_LOG;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    if (inet_pton(AF_INET, options_.bindAddress.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(options_.port);
        addressSize = sizeof *v4;
    } else if (inet_pton(AF_INET6, options_.bindAddress.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(options_.port);
        addressSize = sizeof *v6;
        flags |= MHD_USE_IPv6;
    } else {
        error = "not an address to listen on: " + options_.bindAddress;
        extension_.Unload();
        return false;
    }

    // The listening socket.  The system hands a connection over only once its first bytes
    // have come (or the time for a request head has passed): connections that send nothing
    // wait there and take none of the server's places.
    const int listening =
        ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int one = 1;
    const int defer = static_cast<int>(secondsAtLeast(options_.headTimeout));
    if (listening < 0 ||
        ::setsockopt(listening, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        (address.ss_family == AF_INET6 &&
         ::setsockopt(listening, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one) != 0) ||
        ::bind(listening, reinterpret_cast<sockaddr*>(&address), addressSize) != 0 ||
        ::listen(listening, SOMAXCONN) != 0 ||
        ::setsockopt(listening, IPPROTO_TCP, TCP_DEFER_ACCEPT, &defer, sizeof defer) != 0) {
        error = "cannot listen on " + options_.bindAddress + " port " +
                std::to_string(options_.port) + ": " + std::strerror(errno);
        if (listening >= 0) ::close(listening);
        extension_.Unload();
        return false;
    }
    flags |= MHD_USE_NO_LISTEN_SOCKET;
    listening_ = listening;
    sockaddr_storage bound{};
    socklen_t boundSize = sizeof bound;
    ::getsockname(listening, reinterpret_cast<sockaddr*>(&bound), &boundSize);
    const uint16_t boundPort = ntohs(bound.ss_family == AF_INET6
                                         ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                         : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);

    // Every connection takes a descriptor; the extension and the server need some more.
    // Past the limit, connections are still accepted while the ones that make room for them
    // close: the HTTP library takes that many more, counting the cut ones until their
    // threads have ended.
    unsigned connections = std::max(1u, options_.maxConnections);
    unsigned accepted = connections + std::max(64u, connections / 4);
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
        // (newcomers take one each, the HTTP library's connections two)
        const rlim_t wanted = 2 * static_cast<rlim_t>(accepted) + connections + 256;
        if (files.rlim_cur < wanted) {
            files.rlim_cur = std::min(wanted, files.rlim_max);
            setrlimit(RLIMIT_NOFILE, &files);
            getrlimit(RLIMIT_NOFILE, &files);
        }
        const rlim_t room = files.rlim_cur > 512 ? (files.rlim_cur - 256) / 2 : files.rlim_cur / 4;
        accepted = static_cast<unsigned>(std::min<rlim_t>(accepted, std::max<rlim_t>(1, room)));
        connections = std::min(connections, accepted);
    }
    limit_ = connections;
    handOverLimit_ = accepted;

    unsigned threads = options_.threads;
    if (threads == 0) threads = std::max(4u, 2 * std::max(1u, std::thread::hardware_concurrency()));
    calls_ = std::make_unique<std::counting_semaphore<>>(static_cast<std::ptrdiff_t>(threads));
    housekeeper_ = std::thread([this] { HousekeepingLoop(); });

    // libmicrohttpd's own time-out: a connection that neither sends nor takes anything.
    const unsigned idle = secondsAtLeast(
        std::max({options_.headTimeout, options_.keepAliveTimeout, options_.writeTimeout}));
    daemon_ = MHD_start_daemon(
        flags, boundPort, nullptr, nullptr, &accessHandler, this, MHD_OPTION_EXTERNAL_LOGGER,
        &logMessage, this,
        MHD_OPTION_URI_LOG_CALLBACK, &uriLogCallback, this, MHD_OPTION_NOTIFY_COMPLETED,
        &requestCompleted, this, MHD_OPTION_NOTIFY_CONNECTION, &connectionNotified, this,
        // The library's own limit is never reached: it would close a connection handed over
        // past it without letting go of its lock of connections, and hang (libmicrohttpd
        // 0.9.75).  The server hands over at most `accepted`, counting each until the
        // library reports it closed, and limits the connections per address itself.
        MHD_OPTION_CONNECTION_TIMEOUT, idle, MHD_OPTION_CONNECTION_LIMIT, accepted + 1,
        MHD_OPTION_THREAD_STACK_SIZE, kConnectionStack, MHD_OPTION_END);
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.fd = listening_;
    const bool polled = epoll_ >= 0 && wake_ >= 0 &&
                        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, listening_, &e) == 0 &&
                        (e.data.fd = wake_, ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &e) == 0);
    if (!daemon_ || !polled) {
        error =
            "cannot listen on " + options_.bindAddress + " port " + std::to_string(options_.port);
        Stop();
        return false;
    }
    acceptor_ = std::thread([this] { AcceptorLoop(); });
    port_ = boundPort;
    return true;
}

bool HttpServer::BeginCall(Connection& connection, const std::shared_ptr<Request>& request) {
    ++live_;
    {
        std::lock_guard<std::mutex> lk(connection.lock);
        connection.call = request;
    }
    // Shutdown sets the flag, then cuts the calls it finds: one of the two sees the other.
    bool admitted = !shuttingDown_;
    if (admitted) {
        ++callsRunning_;
        while (admitted && !calls_->try_acquire() &&
               !calls_->try_acquire_for(std::chrono::milliseconds(50))) {
            admitted = !shuttingDown_;
        }
        if (!admitted) --callsRunning_;
    }
    return admitted;  // a refused call is completed with its connection
}

void HttpServer::EndCall() {
    --callsRunning_;
    calls_->release();
}

void HttpServer::Completed(Connection& connection) {
    {
        std::lock_guard<std::mutex> lk(connection.lock);
        connection.call.reset();
    }
    if (--live_ == 0 && draining_) {
        std::lock_guard<std::mutex> lk(liveLock_);
        liveChanged_.notify_all();
    }
}

bool HttpServer::ReserveBody(uint64_t bytes) {
    uint64_t held = bodyBytes_.load();
    do {
        if (bytes > options_.bodyBudget || held > options_.bodyBudget - bytes) return false;
    } while (!bodyBytes_.compare_exchange_weak(held, held + bytes));
    return true;
}

void HttpServer::ReleaseBody(uint64_t bytes) {
    bodyBytes_ -= bytes;
}

void HttpServer::ConnectionOpened(Connection* connection) {
    {
        std::lock_guard<std::mutex> lk(connection->lock);
        // (its head has come, and the library reads it at once)
        connection->phase = Phase::Head;
        connection->asked = true;
        connection->waitingSince = Clock::now();
        connection->deadline = connection->waitingSince + options_.headTimeout;
    }
    std::lock_guard<std::mutex> lk(connectionsLock_);
    connections_.insert(connection);
    if (starting_ > 0) --starting_;
    if (!ready_.empty()) wakeUp(wake_);
}

void HttpServer::ConnectionClosed(Connection* connection) {
    std::lock_guard<std::mutex> lk(connectionsLock_);
    connections_.erase(connection);
    if (connection->cut) --cutCount_;
    --handedOver_;
    ForgetClientLocked(connection->address);
    // (the acceptor ends only after it has let go of the ready ones)
    if (!ready_.empty()) wakeUp(wake_);
}

void HttpServer::CutLocked(Connection* connection) {
    std::lock_guard<std::mutex> cl(connection->lock);
    if (connection->cut) return;
    if (connection->fd >= 0) ::shutdown(connection->fd, SHUT_RDWR);
    connection->cut = true;
    ++cutCount_;
}

void HttpServer::AwaitHead(Connection& connection, bool first) {
    std::lock_guard<std::mutex> lk(connection.lock);
    connection.phase = Phase::Head;
    connection.asked = false;
    connection.waitingSince = Clock::now();
    connection.deadline = first ? connection.waitingSince + options_.headTimeout : Clock::time_point{};
}

void HttpServer::HeadArrived(Connection& connection, bool body) {
    const uint64_t request = ++g_requests;
    std::lock_guard<std::mutex> lk(connection.lock);
    connection.phase = body ? Phase::Body : Phase::Busy;
    connection.request = request;
    connection.answered = false;
    connection.since = Clock::time_point{};
    connection.bodyBytes = connection.bodyBytesSeen = 0;
}

void HttpServer::BodyArrived(Connection& connection, size_t bytes) {
    std::lock_guard<std::mutex> lk(connection.lock);
    connection.bodyBytes += bytes;
}

bool HttpServer::BodyDone(Connection& connection) {
    std::lock_guard<std::mutex> lk(connection.lock);
    if (connection.cut) return false;
    if (connection.phase == Phase::Body) {
        connection.phase = Phase::Busy;
        connection.since = Clock::time_point{};
    }
    return true;
}

HttpServer::IdleConnection HttpServer::LongestIdleLocked() {
    while (!idle_.empty()) {
        const auto [since, c] = idle_.front();
        // (a connection of the list that has closed since is no longer among them)
        if (connections_.count(c)) {
            std::lock_guard<std::mutex> cl(c->lock);
            if (c->phase == Phase::Head && !c->asked && !c->cut && c->waitingSince == since)
                return idle_.front();
        }
        idle_.pop_front();
    }
    return {Clock::time_point{}, nullptr};
}

Connection* HttpServer::FromBusiestAddressLocked(const std::string& client) {
    // (The last look may still count a request of the client's own that has ended since:
    // the new one is taken to be in its place.)
    const auto mine = busy_.find(client);
    const unsigned wouldHave = std::max(1u, mine == busy_.end() ? 0 : mine->second);
    while (mostBusy_ >= 2 * wouldHave && !offers_.empty()) {
        const Offer offer = offers_.front();
        if (!connections_.count(offer.connection)) {
            offers_.pop_front();
            continue;
        }
        const auto theirs = busy_.find(offer.connection->address);
        if (theirs == busy_.end() || theirs->second < 2 * wouldHave) break;
        offers_.pop_front();
        std::lock_guard<std::mutex> cl(offer.connection->lock);
        if (!offer.connection->cut && offer.connection->request == offer.request) {
            --theirs->second;
            return offer.connection;
        }
    }
    if (wouldHave > 1) return nullptr;
    // A client that holds nothing, while the last look is older than the connections (a
    // flood that has just come): the connections as they are now, the oldest answer of the
    // busiest address.
    std::unordered_map<std::string_view, unsigned> held;
    for (Connection* c : connections_) {
        std::lock_guard<std::mutex> cl(c->lock);
        if (!c->cut && (c->phase != Phase::Head || c->asked)) ++held[c->address];
    }
    Connection* victim = nullptr;
    unsigned most = 1;
    for (Connection* c : connections_) {
        const unsigned n = held[c->address];
        std::lock_guard<std::mutex> cl(c->lock);
        if (!c->cut && n > most) {
            most = n;
            victim = c;
        }
    }
    if (victim) --busy_[victim->address];
    return victim;
}

// ---- the acceptor ----

namespace {

enum class HeadSeen { NothingYet, Part, Whole, Gone };

// What of a new connection's request head is in, looked at without taking it.
HeadSeen peekHead(int fd) {
    char head[kHeadLook];
    const ssize_t n = ::recv(fd, head, sizeof head, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return HeadSeen::NothingYet;
    if (n <= 0) return HeadSeen::Gone;
    const std::string_view seen(head, static_cast<size_t>(n));
    if (seen.find("\r\n\r\n") == std::string_view::npos &&
        seen.find("\n\n") == std::string_view::npos && seen.size() < sizeof head)
        return HeadSeen::Part;
    return HeadSeen::Whole;
}

// Answers a connection that has asked, but for which there is no room, with 503 and
// closes it.  What it has sent is read first, so that closing does not reset the connection
// before the answer is read.
void refuseNewcomer(int fd) {
    char sink[4096];
    for (int i = 0; i < 16 && ::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0; ++i) {
    }
    const std::string answer =
        closingAnswer(503, "Service Unavailable", kNoRoom, "Retry-After: 1\r\n");
    if (::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT) > 0)
        ::shutdown(fd, SHUT_WR);
    ::close(fd);
}

}  // namespace

void HttpServer::AcceptorLoop() {
    std::vector<epoll_event> events(256);
    while (!stopAcceptor_) {
        int timeout = 100;
        {
            // A newcomer that has not sent its head in time is closed.
            std::lock_guard<std::mutex> lk(connectionsLock_);
            const auto now = Clock::now();
            while (!newcomerOrder_.empty()) {
                const Newcomer& n = newcomers_.at(newcomerOrder_.front());
                if (now - n.since < options_.headTimeout) {
                    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        n.since + options_.headTimeout - now);
                    timeout = static_cast<int>(std::clamp<int64_t>(left.count() + 1, 1, timeout));
                    break;
                }
                DropNewcomerLocked(newcomerOrder_.front(), true);
            }
            if (!ready_.empty()) timeout = std::min(timeout, 10);
        }
        HandOverReady();
        if (stopAccepting_ && listening_ >= 0) {
            ::epoll_ctl(epoll_, EPOLL_CTL_DEL, listening_, nullptr);
            ::close(listening_);
            listening_ = -1;
            acceptingStopped_ = true;
        }
        const int n = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), timeout);
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            if (fd == wake_) {
                uint64_t count = 0;
                if (::read(wake_, &count, sizeof count) < 0) continue;
            } else if (fd == listening_) {
                // A few at a time, so that the heads of the ones taken are looked at before
                // later ones make room by closing them.
                for (int taken = 0; taken < kAcceptBurst; ++taken) {
                    sockaddr_storage address{};
                    socklen_t size = sizeof address;
                    const int c = ::accept4(listening_, reinterpret_cast<sockaddr*>(&address),
                                            &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
                    if (c >= 0) {
                        Admit(c, address, size);
                        continue;
                    }
                    if (errno == EMFILE || errno == ENFILE) {
                        // No descriptor left: the longest waiting newcomer gives its own.
                        std::lock_guard<std::mutex> lk(connectionsLock_);
                        if (!newcomerOrder_.empty())
                            DropNewcomerLocked(newcomerOrder_.front(), true);
                        else
                            std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    }
                    break;
                }
            } else {
                Examine(fd);
            }
        }
    }
    std::unique_lock<std::mutex> lk(connectionsLock_);
    while (!newcomerOrder_.empty()) DropNewcomerLocked(newcomerOrder_.front(), true);
    while (!ready_.empty()) {
        ForgetClientLocked(ready_.front().client);
        ::close(ready_.front().fd);
        ready_.pop_front();
    }
}

void HttpServer::Admit(int fd, const sockaddr_storage& address, socklen_t size) {
    char text[INET6_ADDRSTRLEN] = "";
    if (address.ss_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&address)->sin_addr, text,
                  sizeof text);
    } else if (address.ss_family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&address)->sin6_addr, text,
                  sizeof text);
    }
    // A client that asked at once has its head in already.
    const HeadSeen head = peekHead(fd);
    std::unique_lock<std::mutex> lk(connectionsLock_);
    const auto mine = perClient_.find(text);
    if (head == HeadSeen::Gone ||
        (mine != perClient_.end() && mine->second >= std::max(1u, options_.maxPerClient))) {
        ::close(fd);
        return;
    }
    while (OpenLocked() >= limit_) {
        if (MakeRoomLocked(text, head == HeadSeen::Whole)) continue;
        // No room: a client that has asked is answered 503.  One that has not sent its head
        // yet may wait beyond the limit, a few at a time, and asks for room once it has.
        if (head != HeadSeen::Whole && OpenLocked() < limit_ + std::max<size_t>(16, limit_ / 8))
            break;
        lk.unlock();
        if (head == HeadSeen::Whole)
            refuseNewcomer(fd);
        else
            ::close(fd);
        return;
    }
    CountClientLocked(text);
    Newcomer n;
    n.fd = fd;
    n.address = address;
    n.addressSize = size;
    n.client = text;
    n.since = Clock::now();
    if (head == HeadSeen::Whole) {
        HandOver(std::move(n), lk);
        return;
    }
    n.place = newcomerOrder_.insert(newcomerOrder_.end(), fd);
    newcomers_.emplace(fd, std::move(n));
    epoll_event e{};
    e.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
    e.data.fd = fd;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &e) != 0) DropNewcomerLocked(fd, true);
}

bool HttpServer::MakeRoomLocked(const std::string& client, bool asking) {
    // The connection that has waited longest for its request head.
    const IdleConnection idle = LongestIdleLocked();
    if (!newcomerOrder_.empty() &&
        (!idle.second || newcomers_.at(newcomerOrder_.front()).since <= idle.first)) {
        DropNewcomerLocked(newcomerOrder_.front(), true);
        return true;
    }
    if (idle.second) {
        idle_.pop_front();
        CutLocked(idle.second);
        return true;
    }
    // None: for a client that asks, a connection of the address that has the most requests
    // under way, or one that waits with the server to be handed over, of the address that
    // holds the most.
    if (!asking) return false;
    if (Connection* victim = FromBusiestAddressLocked(client)) {
        CutLocked(victim);
        return true;
    }
    const auto mine = perClient_.find(client);
    const unsigned wouldHold = std::max(1u, mine == perClient_.end() ? 0 : mine->second);
    auto victim = ready_.end();
    unsigned most = 2 * wouldHold - 1;
    for (auto it = ready_.begin(); it != ready_.end(); ++it) {
        const unsigned held = perClient_[it->client];
        if (held > most) {
            most = held;
            victim = it;
        }
    }
    if (victim == ready_.end()) return false;
    const int fd = victim->fd;
    ForgetClientLocked(victim->client);
    ready_.erase(victim);
    refuseNewcomer(fd);
    return true;
}

void HttpServer::Examine(int fd) {
    const HeadSeen head = peekHead(fd);
    if (head == HeadSeen::NothingYet) return;
    std::unique_lock<std::mutex> lk(connectionsLock_);
    const auto it = newcomers_.find(fd);
    if (it == newcomers_.end() || head == HeadSeen::Part) return;
    if (head == HeadSeen::Gone) {
        DropNewcomerLocked(fd, true);  // gone before it asked
        return;
    }
    // The head is in: the HTTP library reads it from the socket, in a thread of its own.
    // One that waited beyond the limit needs room first.
    Newcomer taken = std::move(it->second);
    DropNewcomerLocked(fd, false);
    while (OpenLocked() >= limit_) {
        if (MakeRoomLocked(taken.client, true)) continue;
        ForgetClientLocked(taken.client);
        lk.unlock();
        refuseNewcomer(fd);
        return;
    }
    HandOver(std::move(taken), lk);
}

void HttpServer::HandOver(Newcomer newcomer, std::unique_lock<std::mutex>& lk) {
    if (handedOver_ >= handOverLimit_ || starting_ >= kStartingAtOnce || !ready_.empty()) {
        // The library is busy starting others, or cut connections whose threads have not
        // ended yet fill its places.
        newcomer.since = Clock::now();
        ready_.push_back(std::move(newcomer));
        lk.unlock();
        return;
    }
    AddToLibrary(std::move(newcomer), lk);
}

void HttpServer::AddToLibrary(Newcomer newcomer, std::unique_lock<std::mutex>& lk) {
    ++handedOver_;
    ++starting_;
    lk.unlock();
    if (MHD_add_connection(daemon_, newcomer.fd, reinterpret_cast<const sockaddr*>(&newcomer.address),
                           newcomer.addressSize) != MHD_YES) {
        // Refused and closed there: it was never counted as a connection.
        lk.lock();
        --handedOver_;
        if (starting_ > 0) --starting_;
        ForgetClientLocked(newcomer.client);
        lk.unlock();
    }
}

void HttpServer::HandOverReady() {
    std::unique_lock<std::mutex> lk(connectionsLock_);
    while (!ready_.empty()) {
        const auto now = Clock::now();
        if (now - ready_.front().since >= options_.headTimeout) {
            Newcomer n = std::move(ready_.front());
            ready_.pop_front();
            ForgetClientLocked(n.client);
            lk.unlock();
            refuseNewcomer(n.fd);
            lk.lock();
            continue;
        }
        if (handedOver_ >= handOverLimit_ ||
            (starting_ >= kStartingAtOnce && now - ready_.front().since < kStartingStall))
            return;
        // The one of the address with the fewest requests under way, the longest waiting
        // of those.
        auto next = ready_.begin();
        unsigned fewest = UINT_MAX;
        for (auto it = ready_.begin(); it != ready_.end() && fewest > 0; ++it) {
            const auto busy = busy_.find(it->client);
            const unsigned n = busy == busy_.end() ? 0 : busy->second;
            if (n < fewest) {
                fewest = n;
                next = it;
            }
        }
        Newcomer n = std::move(*next);
        ready_.erase(next);
        ++busy_[n.client];
        AddToLibrary(std::move(n), lk);
        lk.lock();
    }
}

void HttpServer::DropNewcomerLocked(int fd, bool close) {
    const auto it = newcomers_.find(fd);
    if (it == newcomers_.end()) return;
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    newcomerOrder_.erase(it->second.place);
    if (close) {
        ::close(fd);
        ForgetClientLocked(it->second.client);
    }
    newcomers_.erase(it);
}

void HttpServer::CountClientLocked(const std::string& client) {
    ++perClient_[client];
}

void HttpServer::ForgetClientLocked(const std::string& client) {
    const auto it = perClient_.find(client);
    if (it != perClient_.end() && --it->second == 0) perClient_.erase(it);
}

std::vector<std::shared_ptr<Request>> HttpServer::RunningCalls() {
    std::vector<std::shared_ptr<Request>> calls;
    std::lock_guard<std::mutex> lk(connectionsLock_);
    for (Connection* c : connections_) {
        std::lock_guard<std::mutex> cl(c->lock);
        if (c->call) calls.push_back(c->call);
    }
    return calls;
}

void HttpServer::HousekeepingLoop() {
    using Seconds = std::chrono::duration<double>;
    const double minRate = static_cast<double>(options_.bodyMinRate);
    const double bodyTime = Seconds(options_.bodyTimeout).count();
    std::unique_lock<std::mutex> lk(connectionsLock_);
    std::vector<std::shared_ptr<Request>> calls;
    std::vector<Connection*> late;
    std::vector<IdleConnection> idle;
    // The connections that may make room for a client of a less busy address: of each
    // address, one that awaits its next head first, the longest waiting; then bodies, the
    // furthest behind the least rate first; then answers, the oldest first.
    using Order = std::tuple<int, double, Clock::time_point>;
    struct Ranked {
        unsigned busy;  // of its address
        Order order;
        Offer offer;
    };
    std::vector<Ranked> offers;
    while (!stopHousekeeping_) {
        // A connection that has not sent its request head in time, or whose body has stopped
        // or crawls, is cut; its thread sees the connection end and closes it.  The others
        // are listed for the connections that must make room: those that await a head, the
        // longest waiting first, and all, those of the busiest addresses first.
        const auto now = Clock::now();
        busy_.clear();
        for (Connection* c : connections_) {
            std::lock_guard<std::mutex> cl(c->lock);
            if (c->call) calls.push_back(c->call);
            if (c->cut || c->fd < 0) continue;
            Order order{2, 0.0, now};
            switch (c->phase) {
                case Phase::Head:
                    if (c->deadline == Clock::time_point{})
                        c->deadline = now + options_.keepAliveTimeout;
                    if (now >= c->deadline && late.size() < kCutsAtOnce) {
                        late.push_back(c);
                        continue;
                    }
                    if (!c->asked) {  // (else its head is being read)
                        idle.emplace_back(c->waitingSince, c);
                        order = {0, 0.0, c->waitingSince};
                    }
                    break;
                case Phase::Body: {
                    if (c->since == Clock::time_point{}) c->since = c->lastGrowth = now;
                    if (c->bodyBytes != c->bodyBytesSeen) {
                        c->bodyBytesSeen = c->bodyBytes;
                        c->lastGrowth = now;
                    }
                    const double elapsed = Seconds(now - c->since).count();
                    const double bytes = static_cast<double>(c->bodyBytes);
                    if (late.size() < kCutsAtOnce &&
                        (now - c->lastGrowth >= options_.bodyTimeout ||
                         (minRate > 0 && elapsed >= bodyTime + bytes / minRate))) {
                        answerEarlyLocked(*c, 408, "Request Timeout", kBodyTimedOut);
                        late.push_back(c);
                        continue;
                    }
                    order = {1, bytes - std::max(minRate, 1.0) * elapsed, now};
                    break;
                }
                case Phase::Busy:
                    if (c->since == Clock::time_point{}) c->since = now;
                    order = {2, 0.0, c->since};
                    break;
            }
            if (std::get<0>(order) > 0) ++busy_[c->address];
            offers.push_back({0, order, {c->request, c}});
        }
        mostBusy_ = 0;
        for (const auto& [address, n] : busy_) mostBusy_ = std::max(mostBusy_, n);
        for (Ranked& r : offers) r.busy = busy_[r.offer.connection->address];
        std::erase_if(offers, [](const Ranked& r) { return r.busy < 2; });
        std::sort(offers.begin(), offers.end(), [](const Ranked& a, const Ranked& b) {
            return a.busy != b.busy ? a.busy > b.busy : a.order < b.order;
        });
        offers_.clear();
        for (const Ranked& r : offers) offers_.push_back(r.offer);
        offers.clear();
        for (Connection* c : late) CutLocked(c);
        late.clear();
        std::sort(idle.begin(), idle.end(),
                  [](const IdleConnection& a, const IdleConnection& b) { return a.first < b.first; });
        idle_.assign(idle.begin(), idle.end());
        idle.clear();
        lk.unlock();
        // A call that runs on after deciding its head starts streaming what it wrote.
        for (const auto& r : calls) {
            std::unique_lock<std::mutex> call(r->lock, std::try_to_lock);
            if (!call.owns_lock() || r->finished || r->closed || r->streaming) continue;
            if (r->headDecided && r->headTime == Clock::time_point{}) {
                r->headTime = now;
            } else if (r->headDecided && now - r->headTime >= kStreamDelay) {
                startStreaming(*r);
                flushOut(*r, false);
            }
        }
        calls.clear();
        lk.lock();
        connectionsChanged_.wait_for(lk, kHousekeepingTick);
    }
}

bool HttpServer::Stop() {
    if (stopped_) return stoppedCleanly_;
    stopped_ = true;
    bool clean = true;
    if (daemon_) {
        // No new connections (the listening socket is closed before requests on open ones
        // get 503, so that a client told 503 finds no server to connect to); requests on open
        // ones get 503 while running calls finish.
        stopAccepting_ = true;
        wakeUp(wake_);
        for (int i = 0; i < 1000 && acceptor_.joinable() && !acceptingStopped_; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        draining_ = true;
        {
            std::unique_lock<std::mutex> lk(liveLock_);
            liveChanged_.wait_for(lk, options_.drainTime, [this] { return live_.load() == 0; });
        }
        shuttingDown_ = true;
        for (const auto& r : RunningCalls()) {
            std::lock_guard<std::mutex> lk(r->lock);
            cutConnection(*r);
        }
        // A call that has seen its connection cut may still return; one that does not
        // keeps its thread, and the daemon cannot be stopped under it.
        const auto deadline = Clock::now() + std::chrono::milliseconds(100);
        while (callsRunning_.load() > 0 && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        clean = callsRunning_.load() == 0;
    }
    if (acceptor_.joinable()) {
        stopAcceptor_ = true;
        wakeUp(wake_);
        acceptor_.join();
    }
    if (listening_ >= 0) ::close(listening_);
    listening_ = -1;
    if (epoll_ >= 0) ::close(epoll_);
    if (wake_ >= 0) ::close(wake_);
    epoll_ = wake_ = -1;
    if (housekeeper_.joinable()) {
        {
            std::lock_guard<std::mutex> lk(connectionsLock_);
            stopHousekeeping_ = true;
        }
        connectionsChanged_.notify_all();
        housekeeper_.join();
    }
    if (clean) {
        if (daemon_) MHD_stop_daemon(daemon_);
        daemon_ = nullptr;
        extension_.Unload();
    } else {
        extension_.Abandon();
    }
    stoppedCleanly_ = clean;
    return clean;
}

}  // namespace platform::isapi
