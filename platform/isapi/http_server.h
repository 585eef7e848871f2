#pragma once
// kep-httpd: a web server that hands every request to an extension library.
//
// Connections live on events: event loops of the HTTP library (epoll, a few for each
// processor, so that a loop seldom has two requests at once) read and write all of them, so
// that a connection that waits for its request, sends its body slowly or keeps alive between
// requests costs a descriptor and a little memory, no thread.  A request is taken whole (its
// body up to `maxBody` bytes, all bodies together up to `bodyBudget`) and then handed to the
// extension's HttpExtensionProc, its connection suspended meanwhile, with at most `threads`
// calls at once: a slow call holds a thread, never a loop.  Each loop has two threads of its
// own, either of which runs it.  While calls are quick, the thread that has run the loop makes
// a call itself, in place of a worker that stays asleep, and answers it, while the loop's
// other thread runs the loop (a hand-over to a worker and back costs two wake-ups, each dear
// on a busy machine, and more than a quick call).  Other calls go to `threads` workers, which
// take waiting requests in turns by client address, a loop's requests preferably to the
// workers that served it; as many at once as there are processors, and one more beside each
// call that has run long (it waits for something other than the processors).  The response
// goes out whole when the extension returns, or streams once the call runs on after deciding
// its head.
//
// The server accepts connections in a thread of its own and hands them to the library.  It
// counts every connection it has handed over until the library reports it closed, and
// never hands over more than the library was told to take; one that closes after its
// answer has left the limits' count once the answer is out.
//
// Limits: connections in all (tens of thousands, within the descriptors the system allows)
// and per client address, a time for the request head, for the request body (it must keep
// coming, at a least rate), for an idle kept-alive connection and for a write that makes no
// progress.  A connection past the limit in all makes room: the connection that has done
// least for longest is closed, whatever its address: one waiting for its (next) request head
// the longest, or a body furthest behind the least rate, before a request waiting for its
// turn; a request in the extension is never closed.  A client for which none can make room
// is answered 503.

#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/isapi/call_queue.h"
#include "platform/isapi/extension_host.h"

struct MHD_Daemon;
struct MHD_OptionItem;

namespace platform::isapi {

struct ServerOptions {
    using Duration = std::chrono::milliseconds;
    std::string extensionPath;
    // GET and HEAD of "/NAME" for a regular file directly in this folder are answered with
    // the file, and those of a picture's name (picture_names.h) with 404 while the folder
    // does not hold it; empty: every request goes to the extension.
    std::string staticDir;
    std::string bindAddress = "127.0.0.1";
    uint16_t port = 8080;  // 0: any free port
    unsigned threads = 0;  // extension calls at once; 0: twice the processors, at least 4
    // Connections that have a thread of their own, the first to come; -1: eight for
    // each processor, at most a quarter of the limit of processes.
    int connectionThreads = -1;
    uint64_t maxBody = 64ull << 20;
    uint64_t bodyBudget = 256ull << 20;  // request bodies held at once, all requests together
    unsigned maxConnections = 20000;  // kept within the descriptors the system allows
    unsigned maxPerClient = 64;                            // connections from one address
    Duration headTimeout = std::chrono::seconds(5);        // accepted until the request head is in
    Duration keepAliveTimeout = std::chrono::seconds(15);  // idle between requests
    Duration writeTimeout = std::chrono::seconds(30);      // a send that makes no progress
    // A request body is cut when none of it has come for `bodyTimeout`, or when it has
    // taken longer than `bodyTimeout` plus a second for every `bodyMinRate` bytes of it
    // (0: no least rate).
    Duration bodyTimeout = std::chrono::seconds(10);
    uint64_t bodyMinRate = 500;
    Duration drainTime = std::chrono::seconds(10);  // how long shutdown waits for running calls
};

// What the system allows the server: open files (the soft limit, once raised as far as
// FilesWanted asks, within the hard one) and processes of the user, and its processors.
struct SystemLimits {
    rlim_t files = RLIM_INFINITY;
    rlim_t tasks = RLIM_INFINITY;
    unsigned processors = 1;
};

// How many of each thing the server starts with, planned from its options and the system.
struct ServerPlan {
    size_t connections = 0;  // open connections in all, cut ones not counted
    // Connections handed to the HTTP library and not yet reported closed by it, cut ones too.
    size_t handOver = 0;
    unsigned workers = 0;          // threads that call the extension
    unsigned loops = 0;            // the HTTP library's event loops
    size_t connectionThreads = 0;  // connections with a thread of their own
    unsigned callTarget = 0;       // calls at once before requests wait their turn
    size_t lookouts = 0;           // workers on the lookout for requests at once
    unsigned idleSeconds = 0;      // the HTTP library's own time-out
};

// The open files that the connections of `options` need, with the server's and the
// extension's own.
rlim_t FilesWanted(const ServerOptions& options);
ServerPlan PlanServer(const ServerOptions& options, const SystemLimits& system);

struct Request;
struct Connection;

class HttpServer {
public:
    explicit HttpServer(ServerOptions options);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Loads the extension and starts listening; false with `error` set on failure.
    bool Start(std::string& error);
    // Stops accepting, answers new requests with 503, lets running calls finish (up to the
    // drain time), closes every connection and terminates the extension.  False when calls
    // were still running: the extension is then terminated but stays loaded, and the
    // process must exit without waiting for them.
    bool Stop();

    uint16_t Port() const { return port_; }
    const ExtensionHost& Extension() const { return extension_; }
    const ServerOptions& Options() const { return options_; }
    // Open connections at most, and the workers that call the extension.
    size_t ConnectionLimit() const { return limit_; }
    unsigned Workers() const { return workers_; }
    size_t ConnectionThreads() const { return directLimit_; }

    // One of the HTTP library's event loops with its threads (http_server_internal.h).
    struct Lane;

    // Called from libmicrohttpd's callbacks.
    // Suspends the connection of a whole request and has the extension called for it: by the
    // thread that runs the loop once the library's run is over, when calls have been quick,
    // the loop's other thread makes no call, and a worker is free; else by a worker.  The
    // connection is resumed once the call is over, and the request is completed on it.
    // A connection with a thread of its own is not suspended: the call is over on return.
    // False, touching nothing, when the server is shutting down.
    bool Dispatch(Connection& connection, const std::shared_ptr<Request>& request);
    // Called on the thread that makes the call: the extension's HttpExtensionProc.
    uint32_t CallExtension(ExtensionControlBlock* ecb);
    void Completed(Connection& connection);
    bool Draining() const { return draining_.load(); }
    bool ShuttingDown() const { return shuttingDown_.load(); }
    // Holds `bytes` more of request bodies; false when the budget has no room.
    bool ReserveBody(uint64_t bytes);
    void ReleaseBody(uint64_t bytes);
    void ConnectionOpened(Connection* connection);
    void ConnectionClosed(Connection* connection);
    // The connection waits for its next request head.
    void AwaitHead(Connection& connection);
    // The connection closes after its request: it leaves, and is counted so.
    void Closing(Connection& connection);
    // The request head is in; `body`: a body is to come.
    void HeadArrived(Connection& connection, bool body);
    // `bytes` more of the body are in.
    void BodyArrived(Connection& connection, size_t bytes);
    // The body is whole and the request is answered; false when the connection was cut.
    bool BodyDone(Connection& connection);

private:
    using TimePoint = std::chrono::steady_clock::time_point;
    // The start's steps.  Opens the listening socket (`flags` take the library's flag for
    // its address family); false with `error` set when it cannot.
    bool Listen(unsigned& flags, std::string& error);
    // Starts one of the HTTP library's daemons with the options they all share and `extra`.
    MHD_Daemon* StartLibrary(unsigned flags, std::vector<MHD_OptionItem> extra);
    // Starts the library's event loops, its daemon for connections with threads of their own,
    // and the acceptor's events; false when one cannot start (`filesRanOut`: for want of
    // descriptors).
    bool StartLanes(unsigned loops, unsigned flags, bool& filesRanOut);
    // Starts the workers and each loop's two threads; the error number when one cannot start.
    int StartThreads();
    void HousekeepingLoop();
    void WorkerLoop();
    // One of the loop's two threads, until the lane stops: waits for the loop's events and
    // runs the loop, and makes a call that the loop left it.
    void LaneLoop(Lane& lane);
    // Hands new connections to the library and has it handle what has come.  With the lane's
    // baton held.
    void RunLoop(Lane& lane);
    // Makes the call that the loop left this thread, answers it, and so on while the loop
    // leaves it more.
    void MakeLaneCall(Lane& lane, std::shared_ptr<Request> call);
    // Resumes the connection of a request whose call is over, for its loop to answer it.
    void Resume(Request& request);
    std::vector<std::shared_ptr<Request>> RunningCalls();
    // Ends a connection from the server's side; with connectionsLock_ and the connection's
    // own lock held, under which whatever decided the cut was checked.
    void CutLocked(Connection& connection);

    // The acceptor.
    void AcceptorLoop();
    // Takes a new connection: closes it when its address has too many, answers it 503 when
    // no other can make room for it, else hands it to the HTTP library.
    void Admit(int fd, const sockaddr_storage& address, socklen_t size);
    // Closes the connection that has done least for longest (`Settling` when that is one
    // whose answer has gone out, but whose loop has not yet told us so; passed over unless
    // `settle`); `None` when none may make room.  With the lock held.
    enum class Room { Made, Settling, None };
    Room MakeRoomLocked(bool settle);
    // Lists the connections that have done least for longest, the least last.  With the
    // lock held.
    void RankLocked();
    void ForgetClientLocked(const std::string& client);
    // Forgets the connection on socket `fd` that the library has not taken (and has closed).
    // With the lock held.
    void DropIntakeLocked(int fd);
    size_t OpenLocked() const { return handedOver_ - cutCount_; }

    ServerOptions options_;
    ExtensionHost extension_;
    // The HTTP library's event loops, each with its two threads; new connections go to them
    // in turn.
    std::vector<std::unique_ptr<Lane>> lanes_;
    std::atomic<unsigned> nextLane_{0};
    // The first connections go to a library of a thread for each connection instead, which
    // makes the calls of its connection itself, or waits while a worker makes them: no loop
    // suspends and resumes the connection around its calls.  How many it takes, and holds
    // (guarded by connectionsLock_).
    MHD_Daemon* direct_ = nullptr;
    size_t directLimit_ = 0;
    size_t directOpen_ = 0;
    uint16_t port_ = 0;
    uint16_t boundPort_ = 0;     // the listening socket's, until the server has started
    unsigned idleSeconds_ = 0;   // the library's own time-out
    bool stopped_ = false;
    bool stoppedCleanly_ = true;
    std::atomic<bool> draining_{false};
    std::atomic<bool> shuttingDown_{false};
    std::atomic<uint64_t> bodyBytes_{0};

    // The workers, and the requests that wait for one.
    unsigned workers_ = 0;
    std::vector<pthread_t> workerThreads_;  // (with stacks of a size of their own)
    CallQueue<std::shared_ptr<Request>> queue_;
    std::atomic<int> callsRunning_{0};  // in the extension
    unsigned callTarget_ = 0;  // calls at once before requests wait their turn
    // How long the extension's calls have taken of late, in nanoseconds (a moving average).
    std::atomic<int64_t> callTime_{0};

    std::atomic<int> live_{0};  // requests handed to the workers, not yet completed
    std::mutex liveLock_;
    std::condition_variable liveChanged_;  // the last one completed while draining

    // Connections, cut when their request head or body is late; calls, streamed when they
    // run on.
    std::mutex connectionsLock_;
    std::condition_variable connectionsChanged_;  // wakes the housekeeping to stop
    // The library has closed one, or one awaits its next request head.
    std::condition_variable connectionClosed_;
    std::unordered_set<Connection*> connections_;
    // Connections handed to the HTTP library that it has not taken yet, by their sockets: it
    // takes them in its own time, and a flood of new connections may fill the server's
    // places with them.
    struct Intake {
        uint64_t serial;
        TimePoint since;
        std::string client;
        bool cut = false;
        bool direct = false;  // handed to the library's threads of their own
    };
    std::unordered_map<int, Intake> intake_;
    uint64_t serials_ = 0;  // numbers every connection handed over
    // The connections that have done least for longest, as RankLocked found them (one the
    // library has not taken yet by its socket): each with its count of progress then, the
    // least last.  A connection that was as young as the ranking itself then (a body ahead
    // of the least rate), or one whose request waited for its turn, may have been overtaken
    // by connections that came later.
    struct Victim {
        Connection* connection;
        int fd;
        uint64_t serial;
        uint64_t progress;
        bool overtaken;
        bool settling = false;  // its answer has gone out: it is about to await its next head
    };
    std::vector<Victim> victims_;
    // Of connections_ and intake_, those cut, or closing after their request, and not yet
    // closed: they have left.
    size_t cutCount_ = 0;
    size_t limit_ = 0;     // open connections in all, cut ones not counted
    // Handed to the HTTP library and not yet reported closed by it (cut ones too), and
    // how many may be: never more are handed over.
    size_t handedOver_ = 0;
    size_t handOverLimit_ = 0;
    std::unordered_map<std::string, unsigned> perClient_;  // of handedOver_
    bool stopHousekeeping_ = false;
    std::thread housekeeper_;

    // The acceptor: the listening socket and an event that wakes it to stop accepting or
    // to end.
    int listening_ = -1;
    int epoll_ = -1;
    int wake_ = -1;
    std::atomic<bool> stopAccepting_{false};
    std::atomic<bool> acceptingStopped_{false};  // the listening socket is closed
    std::atomic<bool> stopAcceptor_{false};
    std::thread acceptor_;
};

}  // namespace platform::isapi
