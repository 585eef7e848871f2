#pragma once
// kep-httpd: a web server that hands every request to an extension library.
//
// Every connection has a thread of its own.  A request is taken whole (its body up to
// `maxBody` bytes, all bodies together up to `bodyBudget`) and then handed to the
// extension's HttpExtensionProc on that thread, once (at most `threads` calls at once).
// The response goes out whole when the extension returns, or streams once the call runs on
// after deciding its head.
//
// A new connection waits in one thread of the server's own until its request head is in;
// only then does the HTTP library take it (and a thread for it), so that connections that
// send nothing, or never finish their head, cost no thread.  The server counts every
// connection it has handed to the library until the library reports it closed, and never
// hands over more than the library was told to take.
//
// Limits: connections in all and per client address, a time for the request head, for the
// request body (it must keep coming, at a least rate), for an idle kept-alive connection
// and for a write that makes no progress.  A connection past the limit in all makes room,
// in this order: the connection that has waited longest for its request head (a new one,
// or a kept-alive one between requests); for a client that has sent its head, a connection
// in any phase of the address that holds the most, when that is at least twice what the
// client's address would hold.  A client that none of them can make room for is answered
// 503 (one that has not sent its head yet waits beyond the limit, a few at a time, until it
// has).  So under a flood of connections that never ask, or that send their bodies a byte at
// a time from other addresses, a client that asks at once is served.

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <list>
#include <semaphore>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/isapi/extension_host.h"

struct MHD_Daemon;

namespace platform::isapi {

struct ServerOptions {
    using Duration = std::chrono::milliseconds;
    std::string extensionPath;
    // GET and HEAD of "/NAME" for a regular file directly in this folder are answered with
    // the file; empty: every request goes to the extension.
    std::string staticDir;
    std::string bindAddress = "127.0.0.1";
    uint16_t port = 8080;  // 0: any free port
    unsigned threads = 0;  // extension calls at once; 0: twice the processors, at least 4
    uint64_t maxBody = 64ull << 20;
    uint64_t bodyBudget = 256ull << 20;  // request bodies held at once, all requests together
    unsigned maxConnections = 512;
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

    // Called from libmicrohttpd's callbacks.
    // A request goes to the extension (false: shutting down); its call has returned; the
    // request is completed on its connection.
    bool BeginCall(Connection& connection, const std::shared_ptr<Request>& request);
    void EndCall();
    void Completed(Connection& connection);
    bool Draining() const { return draining_.load(); }
    bool ShuttingDown() const { return shuttingDown_.load(); }
    // Holds `bytes` more of request bodies; false when the budget has no room.
    bool ReserveBody(uint64_t bytes);
    void ReleaseBody(uint64_t bytes);
    void ConnectionOpened(Connection* connection);
    void ConnectionClosed(Connection* connection);
    // The connection waits for a request head (again); `first`: just accepted.
    void AwaitHead(Connection& connection, bool first);
    // The request head is in; `body`: a body is to come.
    void HeadArrived(Connection& connection, bool body);
    // `bytes` more of the body are in.
    void BodyArrived(Connection& connection, size_t bytes);
    // The body is whole and the request is answered; false when the connection was cut.
    bool BodyDone(Connection& connection);

private:
    using TimePoint = std::chrono::steady_clock::time_point;
    void HousekeepingLoop();
    std::vector<std::shared_ptr<Request>> RunningCalls();
    // Ends a connection from the server's side; with connectionsLock_ held, not its own lock.
    void CutLocked(Connection* connection);
    // The connection of the library's that has waited longest for its next request head,
    // and since when, as the last look of the housekeeping found it (a connection that has
    // begun to wait since is younger than those); none: null.  With connectionsLock_ held.
    using IdleConnection = std::pair<TimePoint, Connection*>;
    IdleConnection LongestIdleLocked();
    // For a new client at `client`: a connection of the address that has the most requests
    // under way, when that is at least twice what `client` has (at least one), as the last
    // look found them.  With the lock held.
    struct Offer {
        uint64_t request = 0;
        Connection* connection = nullptr;
    };
    Connection* FromBusiestAddressLocked(const std::string& client);

    // New connections until their request head is in (on the acceptor's thread).
    struct Newcomer {
        int fd = -1;
        sockaddr_storage address{};
        socklen_t addressSize = 0;
        std::string client;  // the address as text
        TimePoint since;
        std::list<int>::iterator place;  // in newcomerOrder_
    };
    void AcceptorLoop();
    // Takes a new connection: closes it when its address has too many, or when no other
    // can make room for it, else keeps it until its head is in, or hands it over at once.
    void Admit(int fd, const sockaddr_storage& address, socklen_t size);
    // Closes room for one more connection from `client` (`asking`: its request head is in);
    // false when none of the others can make room.  With the lock held.
    bool MakeRoomLocked(const std::string& client, bool asking);
    void Examine(int fd);
    // Hands a connection whose head is in to the HTTP library, or keeps it ready until the
    // library has room.  With the lock held; unlocks it to hand over.
    void HandOver(Newcomer newcomer, std::unique_lock<std::mutex>& lk);
    void AddToLibrary(Newcomer newcomer, std::unique_lock<std::mutex>& lk);
    // Hands over the ready connections while the library has room, those of the least busy
    // addresses first; answers 503 to those that have waited for the head time-out.
    void HandOverReady();
    // Forgets a newcomer; closes it unless it goes to the HTTP library.  With the lock held.
    void DropNewcomerLocked(int fd, bool close);
    void CountClientLocked(const std::string& client);
    void ForgetClientLocked(const std::string& client);
    size_t OpenLocked() const {
        return newcomers_.size() + ready_.size() + handedOver_ - cutCount_;
    }

    ServerOptions options_;
    ExtensionHost extension_;
    MHD_Daemon* daemon_ = nullptr;
    uint16_t port_ = 0;
    bool stopped_ = false;
    bool stoppedCleanly_ = true;
    std::atomic<bool> draining_{false};
    std::atomic<bool> shuttingDown_{false};
    std::atomic<uint64_t> bodyBytes_{0};

    std::unique_ptr<std::counting_semaphore<>> calls_;
    std::atomic<int> callsRunning_{0};

    std::atomic<int> live_{0};  // requests handed to the extension, not yet completed
    std::mutex liveLock_;
    std::condition_variable liveChanged_;  // the last one completed while draining

    // Connections, cut when their request head or body is late; calls, streamed when they
    // run on.
    std::mutex connectionsLock_;
    std::condition_variable connectionsChanged_;
    std::set<Connection*> connections_;
    std::deque<IdleConnection> idle_;  // awaiting a request head, the longest waiting first
    // The requests under way (connections neither cut nor idle) of each address, the most
    // of one address, and the connections that may make room for a client of a less busy
    // address: those of the busiest addresses first, and of each address the one that gives
    // way first.
    std::unordered_map<std::string, unsigned> busy_;
    unsigned mostBusy_ = 0;
    std::deque<Offer> offers_;
    size_t cutCount_ = 0;             // of connections_, those cut and not yet closed
    size_t limit_ = 0;                // open connections in all, cut ones not counted
    // Handed to the HTTP library and not yet reported closed by it (cut ones too), and
    // how many the library takes: never more are handed over.
    size_t handedOver_ = 0;
    size_t handOverLimit_ = 0;
    // Handed over and not yet started by the library (which starts them one by one, in
    // order): a few at a time, so that the ready ones wait with the server, the ones of the
    // least busy addresses first.
    size_t starting_ = 0;
    bool stopHousekeeping_ = false;
    std::thread housekeeper_;

    // The acceptor: the listening socket, the newcomers (guarded by connectionsLock_, changed
    // on the acceptor's thread only) and the connections of every client address.
    int listening_ = -1;
    int epoll_ = -1;
    int wake_ = -1;  // an event that wakes the acceptor to stop accepting or to end
    std::atomic<bool> stopAccepting_{false};
    std::atomic<bool> acceptingStopped_{false};  // the listening socket is closed
    std::atomic<bool> stopAcceptor_{false};
    std::unordered_map<int, Newcomer> newcomers_;
    std::list<int> newcomerOrder_;  // the longest waiting first
    std::deque<Newcomer> ready_;    // head in, waiting for the HTTP library to have room
    std::unordered_map<std::string, unsigned> perClient_;
    std::thread acceptor_;
};

}  // namespace platform::isapi
