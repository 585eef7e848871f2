#pragma once
// What the parts of kep-httpd share: the records of a connection and of a request, and the
// functions that one part offers the others.  Internal to the server.
//
// http_server.cpp: the start and the stop, and the workers that call the extension.
// acceptor.cpp: new connections, room made for them, and their handing over to the HTTP
//   library.
// connection_limits.cpp: the connections counted, request bodies held against the budget,
//   the housekeeping thread that cuts late heads and slow bodies, and the ranking of the
//   connections that make room.
// request_handling.cpp: the HTTP library's callbacks, from a request's head to its answer,
//   and a worker's call of the extension.
// request_checks.cpp: the checks of a request head.
// static_files.cpp: files from the static folder.
// extension_calls.cpp: the functions the extension calls back, and its response.

#include <microhttpd.h>
#include <pthread.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/isapi/extension_control_block.h"
#include "platform/isapi/http_server.h"
#include "platform/isapi/response_head.h"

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
    uint64_t serial = 0;  // numbered when handed over, set once the server has counted it
    bool direct = false;  // served by a thread of its own, set once the server has counted it

    std::mutex lock;  // guards the rest
    Phase phase = Phase::Head;
    bool cut = false;
    bool answered = false;  // a response went out on the socket before the body's end
    bool running = false;   // its request is in the extension
    Clock::time_point calledAt;  // since when, while it is
    bool answerReady = false;  // the extension has returned: its answer goes out
    // Counts what the connection has done (heads, body bytes, answers): the ranking of the
    // connections that make room holds only while it stays.
    uint64_t progress = 0;
    Clock::time_point waitingSince;  // when it began to await its (next) request head
    Clock::time_point deadline;      // for that head
    Clock::time_point since;         // when the body began to come, or the answer
    uint64_t bodyBytes = 0;          // of the body, so far
    Clock::time_point lastGrowth;    // when the body last grew
    std::shared_ptr<Request> call;   // handed to the workers, not yet completed
};

// How a request is answered, as its connection's thread of the HTTP library sees it.
enum class Answering {
    Head,       // its head has not come
    Pending,    // the head is in: the body comes, or the answer is yet to be chosen
    ByServer,   // the server has queued an answer of its own (refused, a file, not found)
    Early,      // answered on the socket before the body's end: the rest is read and dropped
    Called,     // handed over for the extension's call: answered once the call is over
    Delivered,  // the call's answer, or 503 in its place, is queued
};

// What has become of a request's call and of its connection.
enum class CallState {
    Waiting,    // for its turn, or in the extension, with its answer held
    Streaming,  // in the extension, its head gone out on the socket: the rest follows it
    Cut,        // its connection is gone or was cut, while the call may still run
    Finished,   // the extension has returned: its answer whole in `response`, or streamed
    Refused,    // not made, as the server drains: answered 503
    Closed,     // its connection is gone or was cut, and the call is over
};

// One request, on the HTTP library's thread of its connection; shared with a worker while
// the extension answers it, and with the housekeeping thread.
struct Request {
    ~Request() {
        if (reserved) server->ReleaseBody(reserved);
        if (response) MHD_destroy_response(response);
    }

    HttpServer* server = nullptr;
    MHD_Connection* connection = nullptr;
    Connection* owner = nullptr;
    // The loop that handed the request over for its call (its threads run the library);
    // none for a connection with a thread of its own.
    HttpServer::Lane* lane = nullptr;
    int fd = -1;

    // Set on the library's thread before the request is dispatched; read-only afterwards.
    Answering answering = Answering::Head;  // changed only by AnswerAs
    bool closes = false;    // the connection ends after the answer, as the request or it says
    bool rawNul = false;    // the target held a NUL byte, which ended the text we were given
    const char* targetAt = nullptr;  // the target in the library's buffer, until the head is in
    bool wholeHead = false;  // the parsed header lines hold all that came
    bool wholeMethod = false;  // the method is a token, as it came
    uint64_t dropped = 0;
    uint64_t reserved = 0;  // body bytes counted against the server's budget
    std::string target;     // the request target as sent
    std::string method, path, query, version, remoteAddr, contentType;
    // An absolute target's host and port: the host the request is for, in place of the
    // Host header's.
    std::string authority;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<uint8_t> body;
    ExtensionControlBlock ecb{};
    size_t readOffset = 0;  // the extension's position in the body

    // The response, guarded by `lock`.  The extension runs on a worker while the connection
    // is suspended; its output is held and answered whole with a length, unless the call
    // runs on after deciding its head or writes much: then the response streams, written to
    // the socket directly, and the connection closes after it.
    std::mutex lock;
    CallState state = CallState::Waiting;  // changed only by Become
    bool headDecided = false;
    Clock::time_point headTime;  // set by the housekeeping thread when it first sees the head
    MHD_Response* response = nullptr;  // the whole answer, for the library to send
    // A connection with a thread of its own waits on it while a worker makes the call.
    std::condition_variable callOver;
    bool chunked = false;        // the streamed body is sent in chunks
    bool bodyless = false;       // HEAD, 204, 304: the streamed response has no body
    ResponseHead head;
    std::string pending;  // output written before the head was decided
    std::string out;      // body held; once streaming, bytes not yet on the socket

    // The answer goes `way`: the server's own answer after the call was handed over is the
    // call's (503 in its place).  On the library's thread.
    void AnswerAs(Answering way) {
        answering = way == Answering::ByServer && answering == Answering::Called
                        ? Answering::Delivered
                        : way;
    }
    bool Dispatched() const {
        return answering == Answering::Called || answering == Answering::Delivered;
    }

    // Moves the call's state on, with `lock` held: to Streaming as the head goes out; to Cut
    // as the connection ends (Closed once the call is over); to Finished as the call returns,
    // to Refused as it is not made, and to Closed as it is over with nothing to answer
    // (either is Closed once the connection has ended).
    void Become(CallState next) {
        const bool running = state == CallState::Waiting || state == CallState::Streaming;
        switch (next) {
            case CallState::Waiting:
                break;
            case CallState::Streaming:
                if (state == CallState::Waiting) state = next;
                break;
            case CallState::Cut:
                state = running ? CallState::Cut : CallState::Closed;
                break;
            case CallState::Finished:
            case CallState::Refused:
                state = running ? next : CallState::Closed;
                break;
            case CallState::Closed:
                state = next;
                break;
        }
    }
    // Nothing more goes out on the connection.
    bool Ended() const { return state == CallState::Cut || state == CallState::Closed; }
    // The call is over, made or not: its connection may be answered.
    bool Over() const {
        return state == CallState::Finished || state == CallState::Refused ||
               state == CallState::Closed;
    }
};

using Holder = std::shared_ptr<Request>;

// One of the HTTP library's event loops, with two threads of its own.  Either thread waits
// for the loop's events and runs the library on them, holding the baton; a call that the
// library's callbacks leave for the loop is made by the thread that ran it, once it has
// given the baton up: the other thread runs the loop meanwhile.
struct HttpServer::Lane {
    int index = 0;
    MHD_Daemon* daemon = nullptr;
    int events = -1;  // epoll: the library's events and `wake`
    int wake = -1;    // eventfd: new connections, a resumed connection, or the end
    // Set when `wake` is rung for new connections or a resumed one, until a thread of the
    // loop takes them: it is rung once for all that come meanwhile, and read only then.
    std::atomic<bool> woken{false};
    static constexpr int kThreads = 2;
    pthread_t threads[kThreads]{};
    int started = 0;  // of the threads
    std::atomic<bool> stop{false};
    std::mutex baton;  // held while the library runs; guards what follows
    Holder call;       // left by the library's callbacks for the thread that runs it to make
    int calling = 0;   // one of the threads makes a call that the loop left it

    std::mutex lock;  // guards `arrivals`
    struct Arrival {
        int fd;
        sockaddr_storage address;
        socklen_t size;
        uint64_t serial;
    };
    std::vector<Arrival> arrivals;  // new connections for the library
};

// ---- request checks (request_checks.cpp) ----

// Whether the header lines as libmicrohttpd keeps them hold nothing that their parsed names
// and values leave out (a NUL byte in a value, a folded line).
bool headerLinesAreWhole(MHD_Connection* connection, const char* method, const char* version);
// Whether the method, in the library's buffer before the request target there, is a token
// and whole (RFC 9110 section 9.1): no NUL, control byte or separator in it.
bool methodIsWhole(const char* method, const char* target);
// Whether the request head may reach the extension: 0 when it may (r.path is then the
// decoded path), else the status that refuses it.
unsigned headStatus(Request& r);
// Whether the HTTP library keeps the connection open after the request's answer, as the
// request asks.
bool keepsAlive(const Request& r);

// ---- the HTTP library's callbacks (request_handling.cpp) ----

void* uriLogCallback(void* cls, const char* uri, MHD_Connection* connection);
// Calls the extension for a request whose turn has come; its connection is to be resumed
// for the answer after.  The call is skipped, and the request answered 503, when the server
// drains, and left unanswered when its connection was cut.
void runCall(HttpServer& server, const Holder& holder);
MHD_Result accessHandler(void* cls, MHD_Connection* connection, const char* url, const char* method,
                         const char* version, const char* uploadData, size_t* uploadSize,
                         void** conCls);
void requestCompleted(void* cls, MHD_Connection* connection, void** conCls,
                      MHD_RequestTerminationCode);
void connectionNotified(void* cls, MHD_Connection* connection, void** socketContext,
                        MHD_ConnectionNotificationCode code);
// A whole answer that closes the connection, for the server to send on the socket itself.
std::string closingAnswer(unsigned status, const char* reason, const char* text,
                          const char* extraHeaders = "");
// Answers on the socket directly, before the HTTP library would, and ends the sending
// side; false when it did not go out whole.  With c.lock held.
bool answerEarlyLocked(Connection& c, unsigned status, const char* reason, const char* text);

// ---- static files (static_files.cpp) ----

// Answers the request from the static folder; false when it is not the folder's to answer.
bool answerStatic(HttpServer& server, Request& r, MHD_Result& result);
// A site's icon that the static folder does not hold is not found; false for other requests.
bool answerMissingIcon(Request& r, MHD_Result& result);

// ---- the extension's side (extension_calls.cpp) ----

// Fills in the request's control block for the extension.
void prepareControlBlock(Request& r);
// Decides the response head from the output so far (`final`: the call has returned
// `result`).  With r.lock held.
void decideHead(Request& r, bool final, uint32_t result);
// Sends r.out on the socket; false once the connection is cut.  With r.lock held.
bool flushOut(Request& r, bool blocking);
// Ends the response on the server's side.  With r.lock held.
void cutConnection(Request& r);
// Streams the response of a call that runs on after deciding its head (unless r.lock is
// taken: the next look tries again).
void streamIfRunningOn(Request& r, Clock::time_point now);

// ---- the acceptor (acceptor.cpp) ----

// Wakes the thread that waits for the event `fd`.
void wakeUp(int fd);
// Wakes a thread of the loop for new connections or a resumed one, unless one is woken
// for them already.
void wakeLane(HttpServer::Lane& lane);

}  // namespace platform::isapi

// Called, when a test build of the server defines it, as a connection is about to be cut to
// make room for a new one: the test widens that moment.
extern "C" __attribute__((weak)) void kepHttpdMakingRoom();
// Called, when a test build of the server defines it, on the thread that tells the server a
// connection has closed, before it is told: the test makes the server late to learn it.
extern "C" __attribute__((weak)) void kepHttpdConnectionClosed();
// Called, when a test build of the server defines it, as a thread of `lane` takes the ring
// that woke it: the test has another thread ring the loop at that moment.
extern "C" __attribute__((weak)) void kepHttpdTakingRing(platform::isapi::HttpServer::Lane& lane);
