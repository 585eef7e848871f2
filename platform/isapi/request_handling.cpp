// kep-httpd: the HTTP library's callbacks, which take a request from its head to its answer.
#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "platform/isapi/http_server_internal.h"
#include "platform/text/caseless.h"

namespace platform::isapi {

namespace {
constexpr uint64_t kMaxDropped = 1 << 20;  // body bytes read after refusing a request
constexpr const char kTooLarge[] =
    "<html><head><title>413 Request Entity Too Large</title></head>"
    "<body><h1>Request Entity Too Large</h1></body></html>";
constexpr const char kBadRequest[] =
    "<html><head><title>400 Bad Request</title></head>"
    "<body><h1>Bad Request</h1></body></html>";
constexpr const char kNotAllowed[] =
    "<html><head><title>405 Method Not Allowed</title></head>"
    "<body><h1>Method Not Allowed</h1></body></html>";
constexpr const char kNotImplemented[] =
    "<html><head><title>501 Not Implemented</title></head>"
    "<body><h1>Not Implemented</h1></body></html>";
constexpr const char kUnavailable[] =
    "<html><head><title>503 Service Unavailable</title></head>"
    "<body><h1>Service Unavailable</h1><p>The server is shutting down.</p></body></html>";
constexpr const char kBusy[] =
    "<html><head><title>503 Service Unavailable</title></head>"
    "<body><h1>Service Unavailable</h1><p>Too many uploads at once; try again.</p></body></html>";

MHD_Result collectHeader(void* cls, MHD_ValueKind, const char* key, const char* value) {
    static_cast<Request*>(cls)->headers.emplace_back(key ? key : "", value ? value : "");
    return MHD_YES;
}

}  // namespace

// Called with the request target as sent, in libmicrohttpd's buffer, where the request line
// is split into NUL-terminated parts: a target that does not end at the blank before the
// protocol version held a NUL byte of its own.
void* uriLogCallback(void* cls, const char* uri, MHD_Connection* connection) {
    auto request = std::make_shared<Request>();
    request->server = static_cast<HttpServer*>(cls);
    request->connection = connection;
    request->target = uri ? uri : "";
    request->targetAt = uri;
    if (uri) request->rawNul = std::strncmp(uri + request->target.size() + 1, "HTTP/", 5) != 0;
    if (const char* q = uri ? std::strchr(uri, '?') : nullptr) {
        request->query.assign(q + 1, std::strcspn(q + 1, "#"));
    }
    return new Holder(std::move(request));
}

// A whole answer that closes the connection, for the server to send on the socket itself.
std::string closingAnswer(unsigned status, const char* reason, const char* text,
                          const char* extraHeaders) {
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
namespace {

// Answers the request itself and closes the connection afterwards.
MHD_Result refuse(Request& r, unsigned status) {
    const char* text = kBadRequest;
    switch (status) {
        case MHD_HTTP_CONTENT_TOO_LARGE:
            text = kTooLarge;
            break;
        case MHD_HTTP_METHOD_NOT_ALLOWED:
            text = kNotAllowed;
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
    r.AnswerAs(Answering::ByServer);
    r.closes = true;
    MHD_Response* response = MHD_create_response_from_buffer(
        std::strlen(text), const_cast<char*>(text), MHD_RESPMEM_PERSISTENT);
    if (!response) return MHD_NO;
    MHD_add_response_header(response, "Content-Type", "text/html; charset=windows-1252");
    MHD_add_response_header(response, "Connection", "close");
    // (the methods a browser uses on the extension's pages; the server refuses only CONNECT)
    if (status == MHD_HTTP_METHOD_NOT_ALLOWED)
        MHD_add_response_header(response, "Allow", "GET, HEAD, POST");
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
    r.AnswerAs(Answering::Early);
    r.closes = true;
    std::vector<uint8_t>().swap(r.body);
    if (!r.owner) return MHD_NO;
    std::lock_guard<std::mutex> lk(r.owner->lock);
    return answerEarlyLocked(*r.owner, status, reason, text) ? MHD_YES : MHD_NO;
}
Connection* connectionOf(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? static_cast<Connection*>(info->socket_context) : nullptr;
}
// The head is in: takes what the request says about itself and decides whether it goes on.
MHD_Result startRequest(HttpServer& server, Request& r, MHD_Connection* connection,
                        const char* method, const char* version) {
    r.AnswerAs(Answering::Pending);
    r.method = method ? method : "";
    r.version = version ? version : "";
    r.wholeHead = headerLinesAreWhole(connection, method, version);
    r.wholeMethod = methodIsWhole(method, r.targetAt);
    MHD_get_connection_values(connection, MHD_HEADER_KIND, &collectHeader, &r);
    r.closes = !keepsAlive(r);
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
    try {
        r.body.insert(r.body.end(), data, data + size);
    } catch (const std::bad_alloc&) {
        // No memory for it now (the address space nearly used up): a passing shortage, as a
        // full budget is.
        return refuseMidBody(r, MHD_HTTP_SERVICE_UNAVAILABLE);
    }
    return MHD_YES;
}

// The call is over and the connection resumed: its answer goes out.
MHD_Result deliver(Request& r) {
    std::unique_lock<std::mutex> lk(r.lock);
    if (r.state == CallState::Refused) {
        lk.unlock();
        return refuse(r, MHD_HTTP_SERVICE_UNAVAILABLE);
    }
    // (a streamed response was framed by the connection's end)
    if (r.state != CallState::Finished || !r.response) return MHD_NO;
    MHD_Response* response = std::exchange(r.response, nullptr);
    const unsigned status = r.head.status;
    lk.unlock();
    r.AnswerAs(Answering::Delivered);
    const MHD_Result result = MHD_queue_response(r.connection, status, response);
    MHD_destroy_response(response);
    return result;
}

// The request is whole: the extension is called for it, its connection suspended meanwhile,
// unless the server answers the request itself.
MHD_Result answer(HttpServer& server, const Holder& holder) {
    Request& r = *holder;
    if (server.ShuttingDown()) return MHD_NO;
    if (!r.owner || !server.BodyDone(*r.owner)) return MHD_NO;  // cut while the body came
    if (server.Draining()) return refuse(r, MHD_HTTP_SERVICE_UNAVAILABLE);
    if (MHD_Result result; answerStatic(server, r, result)) return result;
    if (MHD_Result result; answerMissingIcon(r, result)) return result;
    prepareControlBlock(r);
    r.AnswerAs(Answering::Called);
    if (!server.Dispatch(*r.owner, holder)) return MHD_NO;
    // (a connection with a thread of its own has its answer now; the others once resumed)
    return r.owner->direct ? deliver(r) : MHD_YES;
}

// The whole answer of a call that has returned, for the library to send.  With r.lock held.
MHD_Response* wholeAnswer(Request& r) {
    MHD_Response* response =
        MHD_create_response_from_buffer(r.out.size(), r.out.data(), MHD_RESPMEM_MUST_COPY);
    std::string().swap(r.out);
    if (!response) return nullptr;
    for (const auto& [name, value] : r.head.headers) {
        if (text::equalsCaseless(name, "Content-Length") ||
            text::equalsCaseless(name, "Transfer-Encoding") ||
            text::equalsCaseless(name, "Connection")) {
            continue;  // the server frames the response itself
        }
        MHD_add_response_header(response, name.c_str(), value.c_str());
    }
    return response;
}

}  // namespace

MHD_Result accessHandler(void* cls, MHD_Connection* connection, const char* url, const char* method,
                         const char* version, const char* uploadData, size_t* uploadSize,
                         void** conCls) {
    auto& server = *static_cast<HttpServer*>(cls);
    if (!*conCls) *conCls = uriLogCallback(cls, url, connection);
    Holder& holder = *static_cast<Holder*>(*conCls);
    Request& r = *holder;
    if (r.answering == Answering::Head) return startRequest(server, r, connection, method, version);
    if (*uploadSize) {
        const size_t size = *uploadSize;
        *uploadSize = 0;
        if (r.owner) server.BodyArrived(*r.owner, size);
        if (r.answering == Answering::Early) {
            r.dropped += size;
            return r.dropped <= kMaxDropped ? MHD_YES : MHD_NO;  // a client that never stops
        }
        if (r.answering != Answering::Pending) return MHD_YES;  // (answered already)
        return takeBody(server, r, uploadData, size);
    }
    switch (r.answering) {
        case Answering::Head:
        case Answering::Pending:
            return answer(server, holder);
        case Answering::Called:
            return deliver(r);
        case Answering::Early:
            return MHD_NO;  // answered already
        case Answering::ByServer:
        case Answering::Delivered:
            break;
    }
    return MHD_YES;
}

void runCall(HttpServer& server, const Holder& holder) {
    Request& r = *holder;
    Connection& c = *r.owner;
    bool cut = false;
    bool call = false;
    {
        std::lock_guard<std::mutex> lk(c.lock);
        cut = c.cut;
        call = !cut && !server.Draining();
        c.running = call;
        if (call) c.calledAt = Clock::now();
    }
    uint32_t status = 0;
    if (call) {
        status = server.CallExtension(&r.ecb);
        std::lock_guard<std::mutex> lk(c.lock);
        c.running = false;
        c.answerReady = true;
        c.since = Clock::now();  // (its answer goes out)
        ++c.progress;
    }
    // The extension reads the body only while it runs: its room in the budget is free for
    // the next upload before the answer goes out, not only once the library has finished
    // with the request.
    std::vector<uint8_t>().swap(r.body);
    if (r.reserved) server.ReleaseBody(std::exchange(r.reserved, 0));
    // The call is over: from here on the connection may be answered, and closed, at once.
    std::lock_guard<std::mutex> lk(r.lock);
    if (!call) {
        r.Become(cut ? CallState::Closed : CallState::Refused);
        return;
    }
    decideHead(r, true, status);
    if (r.state == CallState::Streaming) {
        if (r.chunked) r.out += "0\r\n\r\n";
        if (flushOut(r, true)) ::shutdown(r.fd, SHUT_WR);
    } else if (r.state == CallState::Waiting) {
        r.response = wholeAnswer(r);
    }
    r.Become(r.state == CallState::Waiting && !r.response ? CallState::Closed
                                                          : CallState::Finished);
}
void requestCompleted(void* cls, MHD_Connection* connection, void** conCls,
                      MHD_RequestTerminationCode code) {
    auto* holder = static_cast<Holder*>(*conCls);
    if (!holder) return;
    Request& r = **holder;
    {
        std::lock_guard<std::mutex> lk(r.lock);
        r.Become(CallState::Cut);
    }
    auto& server = *static_cast<HttpServer*>(cls);
    Connection* c = r.owner ? r.owner : connectionOf(connection);
    if (r.Dispatched() && c) server.Completed(*c);
    // The library closes the connection now when the request asked for it, was refused or
    // did not end well; else the connection awaits its next request.
    const bool closes = r.closes || code != MHD_REQUEST_TERMINATED_COMPLETED_OK;
    delete holder;
    *conCls = nullptr;
    if (!c) return;
    if (closes)
        server.Closing(*c);
    else
        server.AwaitHead(*c);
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

}  // namespace platform::isapi
