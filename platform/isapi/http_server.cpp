#include "platform/isapi/http_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <optional>
#include <string_view>

#include "platform/isapi/response_head.h"
#include "platform/text/caseless.h"

namespace platform::isapi {

// One request, shared by the libmicrohttpd thread, a worker and the response callback.
struct Request {
    HttpServer* server = nullptr;
    MHD_Connection* connection = nullptr;

    // Set on the libmicrohttpd thread before the request is dispatched; read-only afterwards.
    bool started = false;
    bool dispatched = false;
    bool responseQueued = false;
    bool tooLarge = false;
    std::string method, path, query, version, remoteAddr, contentType;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<uint8_t> body;
    ExtensionControlBlock ecb{};
    size_t readOffset = 0;  // the worker's position in the body

    // The response, guarded by `lock`.
    std::mutex lock;
    std::condition_variable changed;
    bool headDecided = false;
    bool finished = false;   // the extension has returned
    bool closed = false;     // the connection is gone (or being cut at shutdown)
    bool suspended = false;  // the connection waits for the extension
    ResponseHead head;
    std::string pending;  // output written before the head was decided
    std::string out;      // body bytes not yet taken by the connection
    size_t outTaken = 0;
};

namespace {

using Holder = std::shared_ptr<Request>;

constexpr size_t kPreReadBytes = 48 * 1024;
constexpr unsigned kPollingThreads = 4;            // libmicrohttpd threads serving the connections
constexpr size_t kMaxCgiHead = 16 * 1024;          // longer undecided output is body
constexpr size_t kMaxBufferedOutput = 256 * 1024;  // WriteClient waits beyond this
constexpr const char kTooLarge[] =
    "<html><head><title>413 Request Entity Too Large</title></head>"
    "<body><h1>Request Entity Too Large</h1></body></html>";
constexpr const char kBadRequest[] =
    "<html><head><title>400 Bad Request</title></head>"
    "<body><h1>Bad Request</h1></body></html>";
constexpr const char kNotImplemented[] =
    "<html><head><title>501 Not Implemented</title></head>"
    "<body><h1>Not Implemented</h1></body></html>";
constexpr const char kUnavailable[] =
    "<html><head><title>503 Service Unavailable</title></head>"
    "<body><h1>Service Unavailable</h1><p>The server is shutting down.</p></body></html>";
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

// Lets a waiting connection go on.  Called with r.lock held.
void wake(Request& r) {
    if (r.suspended && !r.closed) {
        r.suspended = false;
        MHD_resume_connection(r.connection);
    }
    r.changed.notify_all();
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
    std::unique_lock<std::mutex> lk(r.lock);
    if (r.closed) {
        *bytes = 0;
        return 0;
    }
    const auto* data = static_cast<const char*>(buffer);
    if (!r.headDecided) {
        r.pending.append(data, *bytes);
        decideHead(r, false, 0);
        if (r.headDecided) wake(r);
        return 1;
    }
    r.changed.wait(lk, [&] { return r.closed || r.out.size() - r.outTaken < kMaxBufferedOutput; });
    if (r.closed) {
        *bytes = 0;
        return 0;
    }
    r.out.append(data, *bytes);
    wake(r);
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
    wake(r);
    return 1;
}

// ---- libmicrohttpd callbacks ----

void* uriLogCallback(void* cls, const char* uri, MHD_Connection* connection) {
    auto request = std::make_shared<Request>();
    request->server = static_cast<HttpServer*>(cls);
    request->connection = connection;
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
    // Chunked must come last, and once; codings before it are not known here.
    for (size_t i = 0; i + 1 < codings.size(); ++i) {
        if (text::equalsCaseless(codings[i], "chunked")) return MHD_HTTP_BAD_REQUEST;
    }
    if (!text::equalsCaseless(codings.back(), "chunked")) return MHD_HTTP_BAD_REQUEST;
    if (codings.size() > 1) return MHD_HTTP_NOT_IMPLEMENTED;
    // libmicrohttpd compares the header's whole value.
    return text::equalsCaseless(*firstCoding, "chunked") ? 0 : MHD_HTTP_BAD_REQUEST;
}

MHD_Result queueText(MHD_Connection* connection, unsigned status, const char* text) {
    MHD_Response* response = MHD_create_response_from_buffer(
        std::strlen(text), const_cast<char*>(text), MHD_RESPMEM_PERSISTENT);
    if (!response) return MHD_NO;
    MHD_add_response_header(response, "Content-Type", "text/html; charset=windows-1252");
    const MHD_Result result = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return result;
}

ssize_t readContent(void* cls, uint64_t /*pos*/, char* buf, size_t max) {
    Request& r = **static_cast<Holder*>(cls);
    std::lock_guard<std::mutex> lk(r.lock);
    if (r.outTaken < r.out.size()) {
        const size_t n = std::min(max, r.out.size() - r.outTaken);
        std::memcpy(buf, r.out.data() + r.outTaken, n);
        r.outTaken += n;
        if (r.outTaken == r.out.size()) {
            r.out.clear();
            r.outTaken = 0;
        }
        r.changed.notify_all();
        return static_cast<ssize_t>(n);
    }
    if (r.finished) return MHD_CONTENT_READER_END_OF_STREAM;
    if (r.closed || r.server->ShuttingDown()) return MHD_CONTENT_READER_END_WITH_ERROR;
    r.suspended = true;
    MHD_suspend_connection(r.connection);
    return 0;
}

void freeContent(void* cls) {
    delete static_cast<Holder*>(cls);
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

MHD_Result accessHandler(void* cls, MHD_Connection* connection, const char* url, const char* method,
                         const char* version, const char* uploadData, size_t* uploadSize,
                         void** conCls) {
    auto& server = *static_cast<HttpServer*>(cls);
    if (!*conCls) *conCls = uriLogCallback(cls, url, connection);
    Holder& holder = *static_cast<Holder*>(*conCls);
    Request& r = *holder;

    if (!r.started) {
        r.started = true;
        r.method = method ? method : "";
        r.path = url ? url : "";
        r.version = version ? version : "";
        MHD_get_connection_values(connection, MHD_HEADER_KIND, &collectHeader, &r);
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
        r.remoteAddr = address;
        if (server.ShuttingDown()) return MHD_NO;
        if (server.Draining()) {
            r.responseQueued = true;
            return queueText(connection, MHD_HTTP_SERVICE_UNAVAILABLE, kUnavailable);
        }
        if (const unsigned status = framingStatus(r)) {
            r.responseQueued = true;
            return queueText(connection, status,
                             status == MHD_HTTP_BAD_REQUEST ? kBadRequest : kNotImplemented);
        }
        const char* length =
            MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Content-Length");
        if (length) {
            char* end = nullptr;
            const unsigned long long n = std::strtoull(length, &end, 10);
            if (end != length && n > server.Options().maxBody) {
                r.tooLarge = true;
                r.responseQueued = true;
                return queueText(connection, MHD_HTTP_CONTENT_TOO_LARGE, kTooLarge);
            }
        }
        return MHD_YES;
    }

    if (*uploadSize) {
        if (!r.tooLarge && !r.responseQueued) {
            if (r.body.size() + *uploadSize > server.Options().maxBody) {
                r.tooLarge = true;
                std::vector<uint8_t>().swap(r.body);
            } else {
                r.body.insert(r.body.end(), uploadData, uploadData + *uploadSize);
            }
        }
        *uploadSize = 0;
        return MHD_YES;
    }
    if (r.tooLarge || (r.responseQueued && !r.dispatched)) {
        if (r.responseQueued) return MHD_YES;
        r.responseQueued = true;
        return queueText(connection, MHD_HTTP_CONTENT_TOO_LARGE, kTooLarge);
    }

    if (!r.dispatched) {
        if (server.ShuttingDown()) return MHD_NO;
        r.dispatched = true;
        prepareControlBlock(r);
        {
            std::lock_guard<std::mutex> lk(r.lock);
            r.suspended = true;
            MHD_suspend_connection(connection);
        }
        server.Dispatch(holder);
        return MHD_YES;
    }
    if (r.responseQueued) return MHD_YES;

    std::unique_lock<std::mutex> lk(r.lock);
    if (!r.headDecided) {
        if (r.closed || server.ShuttingDown()) return MHD_NO;
        r.suspended = true;
        MHD_suspend_connection(connection);
        return MHD_YES;
    }
    const ResponseHead head = r.head;
    lk.unlock();

    auto* content = new Holder(holder);
    MHD_Response* response = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 32 * 1024,
                                                               &readContent, content, &freeContent);
    if (!response) {
        delete content;
        return MHD_NO;
    }
    for (const auto& [name, value] : head.headers) {
        if (text::equalsCaseless(name, "Content-Length") ||
            text::equalsCaseless(name, "Transfer-Encoding") ||
            text::equalsCaseless(name, "Connection")) {
            continue;  // the server frames the response itself
        }
        MHD_add_response_header(response, name.c_str(), value.c_str());
    }
    r.responseQueued = true;
    const MHD_Result result = MHD_queue_response(connection, head.status, response);
    MHD_destroy_response(response);
    return result;
}

void requestCompleted(void* cls, MHD_Connection*, void** conCls, MHD_RequestTerminationCode) {
    auto* holder = static_cast<Holder*>(*conCls);
    if (!holder) return;
    Request& r = **holder;
    {
        std::lock_guard<std::mutex> lk(r.lock);
        r.closed = true;
        r.suspended = false;
        r.changed.notify_all();
    }
    if (r.dispatched) static_cast<HttpServer*>(cls)->Completed(r);
    delete holder;
    *conCls = nullptr;
}

}  // namespace

HttpServer::HttpServer(ServerOptions options) : options_(std::move(options)) {}

HttpServer::~HttpServer() {
    Stop();
}

bool HttpServer::Start(std::string& error) {
    if (!extension_.Load(options_.extensionPath, error)) return false;

    sockaddr_storage address{};
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_AUTO | MHD_ALLOW_SUSPEND_RESUME |
                     MHD_USE_ERROR_LOG;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    if (inet_pton(AF_INET, options_.bindAddress.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(options_.port);
    } else if (inet_pton(AF_INET6, options_.bindAddress.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(options_.port);
        flags |= MHD_USE_IPv6;
    } else {
        error = "not an address to listen on: " + options_.bindAddress;
        extension_.Unload();
        return false;
    }

    unsigned threads = options_.threads;
    if (threads == 0) threads = std::max(4u, 2 * std::max(1u, std::thread::hardware_concurrency()));
    for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { WorkerLoop(); });

    daemon_ = MHD_start_daemon(
        flags, options_.port, nullptr, nullptr, &accessHandler, this, MHD_OPTION_SOCK_ADDR,
        reinterpret_cast<sockaddr*>(&address), MHD_OPTION_URI_LOG_CALLBACK, &uriLogCallback, this,
        MHD_OPTION_NOTIFY_COMPLETED, &requestCompleted, this, MHD_OPTION_CONNECTION_TIMEOUT, 60u,
        MHD_OPTION_THREAD_POOL_SIZE, kPollingThreads, MHD_OPTION_END);
    if (!daemon_) {
        error =
            "cannot listen on " + options_.bindAddress + " port " + std::to_string(options_.port);
        Stop();
        return false;
    }
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
    port_ = info ? info->port : options_.port;
    return true;
}

void HttpServer::Dispatch(const std::shared_ptr<Request>& request) {
    {
        std::lock_guard<std::mutex> lk(liveLock_);
        live_[request.get()] = request;
    }
    {
        std::lock_guard<std::mutex> lk(queueLock_);
        queue_.push_back(request);
    }
    queueReady_.notify_one();
}

void HttpServer::Completed(Request& request) {
    std::lock_guard<std::mutex> lk(liveLock_);
    live_.erase(&request);
    liveChanged_.notify_all();
}

void HttpServer::WorkerLoop() {
    for (;;) {
        std::shared_ptr<Request> request;
        {
            std::unique_lock<std::mutex> lk(queueLock_);
            queueReady_.wait(lk, [this] { return stopWorkers_ || !queue_.empty(); });
            if (queue_.empty()) return;
            request = std::move(queue_.front());
            queue_.pop_front();
        }
        Serve(*request);
    }
}

void HttpServer::Serve(Request& r) {
    bool gone = false;
    {
        std::lock_guard<std::mutex> lk(r.lock);
        gone = r.closed;
    }
    const uint32_t result = gone ? EXTENSION_STATUS_ERROR : extension_.HandleRequest(&r.ecb);
    std::lock_guard<std::mutex> lk(r.lock);
    decideHead(r, true, result);
    r.finished = true;
    wake(r);
}

void HttpServer::Stop() {
    if (daemon_) {
        draining_ = true;
        quiescedSocket_ = MHD_quiesce_daemon(daemon_);
        {
            // Running requests may finish.
            std::unique_lock<std::mutex> lk(liveLock_);
            liveChanged_.wait_for(lk, std::chrono::seconds(options_.drainSeconds),
                                  [this] { return live_.empty(); });
        }
        shuttingDown_ = true;
        std::vector<std::shared_ptr<Request>> left;
        {
            std::lock_guard<std::mutex> lk(liveLock_);
            for (const auto& entry : live_) left.push_back(entry.second);
        }
        for (const auto& r : left) {
            std::lock_guard<std::mutex> lk(r->lock);
            if (r->suspended) {
                r->suspended = false;
                MHD_resume_connection(r->connection);
            }
            r->closed = true;  // writers give up, nothing resumes the connection again
            r->changed.notify_all();
        }
        MHD_stop_daemon(daemon_);
        daemon_ = nullptr;
        if (quiescedSocket_ >= 0) ::close(quiescedSocket_);
        quiescedSocket_ = -1;
    }
    {
        std::lock_guard<std::mutex> lk(queueLock_);
        stopWorkers_ = true;
    }
    queueReady_.notify_all();
    for (std::thread& t : workers_) t.join();
    workers_.clear();
    queue_.clear();
    extension_.Unload();
}

}  // namespace platform::isapi
