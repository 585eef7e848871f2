// kep-httpd: the server's start and stop, and the workers that call the extension.
// http_server_internal.h names the other parts.
#include "platform/isapi/http_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <system_error>

#include "platform/isapi/http_server_internal.h"

namespace platform::isapi {

namespace {

constexpr size_t kWorkerStack = 8 << 20;  // the extension runs on it
// Each connection's memory in the HTTP library, for its request head and the response's:
// heads up to about 8 KiB.
constexpr size_t kConnectionMemory = 16 << 10;
// A loop's thread makes a call itself while calls have taken less than this of late: a
// longer one leaves the loop with one thread for longer, and is as well made by a worker.
constexpr std::chrono::nanoseconds kQuickCall = std::chrono::milliseconds(1);
// How long a worker that finds no request looks out before it sleeps (a wake-up costs more
// than a quick call, several times so on a virtual machine), and how many processors there
// are for each worker on the lookout: more would take the processors that the calls and the
// loops need, and a machine of fewer than four has none to spare.
constexpr std::chrono::nanoseconds kWorkerLookout = std::chrono::microseconds(100);
constexpr unsigned kProcessorsPerLookout = 4;
// The HTTP library's event loops.  A loop's thread makes one call at a time: a request that
// comes to a loop meanwhile is handed to a worker, and its answer back to the loop, two more
// thread wake-ups, each dear on a virtual machine.  So connections are spread over more
// loops than processors, each with its threads asleep while it has nothing to do.
constexpr unsigned kLoopsPerProcessor = 8;
constexpr unsigned kMostLoops = 64;
// Connections for each processor that have a thread of their own by default: a thread that
// waits for its connection's next request costs more than a connection in a loop, but a
// call made on the connection's own thread costs fewer passes of the library and no
// suspension of its connection.  So a few clients that keep their connections are served
// best, and many at once by the loops.
constexpr unsigned kDirectPerProcessor = 8;
// Descriptors kept for the server and the extension beside the connections'.
constexpr rlim_t kOtherFiles = 256;
// Descriptors each loop holds: the library's event set and wake-up event, and the loop's own.
constexpr rlim_t kLoopFiles = 4;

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

// The loop that this thread runs, if it runs one.
thread_local HttpServer::Lane* t_lane = nullptr;

// Starts a thread with room on its stack for the extension; the error number when none can
// start, else 0.
int startCallThread(std::function<void()> run, pthread_t& thread) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kWorkerStack);
    auto* task = new std::function<void()>(std::move(run));
    const int failed = pthread_create(
        &thread, &attributes,
        [](void* p) -> void* {
            const std::unique_ptr<std::function<void()>> task(static_cast<std::function<void()>*>(p));
            (*task)();
            return nullptr;
        },
        task);
    pthread_attr_destroy(&attributes);
    if (failed) delete task;
    return failed;
}

// The start's error when a thread of the server cannot start: the system's limit of
// processes or of address space is reached, which no port changes.
std::string threadsFailed(int error) {
    return std::string("cannot start its threads: ") + std::strerror(error);
}

unsigned secondsAtLeast(std::chrono::milliseconds d) {
    return static_cast<unsigned>(std::max<int64_t>(1, (d.count() + 999) / 1000));
}

// The open files and processes the system allows, and its processors, once the soft limit of
// open files is raised as far as `wantedFiles`, within the hard one.
SystemLimits systemLimits(rlim_t wantedFiles) {
    SystemLimits system;
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
        if (files.rlim_cur < wantedFiles) {
            files.rlim_cur = std::min(wantedFiles, files.rlim_max);
            setrlimit(RLIMIT_NOFILE, &files);
            getrlimit(RLIMIT_NOFILE, &files);
        }
        system.files = files.rlim_cur;
    }
    rlimit tasks{};
    if (getrlimit(RLIMIT_NPROC, &tasks) == 0) system.tasks = tasks.rlim_cur;
    system.processors = std::max(1u, std::thread::hardware_concurrency());
    return system;
}

// Connections the HTTP library takes at most before the open files are looked at: past the
// limit of connections, connections are still accepted while the ones that make room for
// them close, and the library counts the cut ones until it has closed them.
size_t acceptedAtMost(const ServerOptions& options) {
    const size_t connections = std::max(1u, options.maxConnections);
    return connections + std::max<size_t>(64, connections / 4);
}

// Whether a start step succeeded; notes in `filesRanOut` a failure for want of descriptors,
// so that the start says so.
bool succeeded(bool ok, bool& filesRanOut) {
    if (!ok && (errno == EMFILE || errno == ENFILE)) filesRanOut = true;
    return ok;
}

}  // namespace

rlim_t FilesWanted(const ServerOptions& options) {
    return static_cast<rlim_t>(acceptedAtMost(options)) + kOtherFiles;
}

ServerPlan PlanServer(const ServerOptions& options, const SystemLimits& system) {
    ServerPlan plan;
    const unsigned processors = std::max(1u, system.processors);
    // Every connection takes a descriptor; the extension and the server need some more.
    size_t accepted = acceptedAtMost(options);
    unsigned loops = std::clamp(processors * kLoopsPerProcessor, 2u, kMostLoops);
    if (system.files != RLIM_INFINITY) {
        const rlim_t room =
            system.files > 2 * kOtherFiles ? system.files - kOtherFiles : system.files / 2;
        accepted = static_cast<size_t>(std::min<rlim_t>(accepted, std::max<rlim_t>(2, room)));
        // Under a low open-file limit the loops take at most a quarter of the descriptors, so
        // that the server still starts, with room for connections and the extension's files.
        loops = static_cast<unsigned>(
            std::clamp<rlim_t>(system.files / (4 * kLoopFiles), 2, static_cast<rlim_t>(loops)));
    }
    // Threads count against the limit of processes, with every other process of the user:
    // under a low one the loops, and the connections with threads of their own by default,
    // take at most a quarter of it each.
    if (system.tasks != RLIM_INFINITY)
        loops = static_cast<unsigned>(std::clamp<rlim_t>(system.tasks / (4 * HttpServer::Lane::kThreads),
                                                         2, static_cast<rlim_t>(loops)));
    plan.handOver = accepted;
    plan.connections =
        std::min<size_t>(std::max(1u, options.maxConnections), std::max<size_t>(1, accepted - accepted / 5));
    plan.workers = options.threads ? options.threads : std::max(4u, 2 * processors);
    plan.loops = loops;
    plan.connectionThreads =
        options.connectionThreads >= 0
            ? static_cast<size_t>(options.connectionThreads)
            : static_cast<size_t>(std::min<rlim_t>(processors * kDirectPerProcessor, system.tasks / 4));
    // More calls at once than processors only wait for them, or for the same lock in the
    // extension: a call beyond that starts once another ends, or once calls that run long
    // leave room for it (see HousekeepingLoop).
    plan.callTarget = processors;
    plan.lookouts = processors / kProcessorsPerLookout;
    // libmicrohttpd's own time-out: a connection that neither sends nor takes anything.
    plan.idleSeconds = secondsAtLeast(
        std::max({options.headTimeout, options.keepAliveTimeout, options.writeTimeout}));
    return plan;
}

HttpServer::HttpServer(ServerOptions options) : options_(std::move(options)) {}

HttpServer::~HttpServer() {
    Stop();
}

bool HttpServer::Listen(unsigned& flags, std::string& error) {
    sockaddr_storage address{};
    socklen_t addressSize = 0;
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
        return false;
    }

    // The system hands a connection over only once its first bytes have come (or the time
    // for a request head has passed): connections that send nothing wait there and take
    // none of the server's places.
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
        return false;
    }
    listening_ = listening;
    sockaddr_storage bound{};
    socklen_t boundSize = sizeof bound;
    ::getsockname(listening, reinterpret_cast<sockaddr*>(&bound), &boundSize);
    boundPort_ = ntohs(bound.ss_family == AF_INET6
                           ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                           : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    return true;
}

MHD_Daemon* HttpServer::StartLibrary(unsigned flags, std::vector<MHD_OptionItem> extra) {
    extra.push_back(MHD_OptionItem{MHD_OPTION_END, 0, nullptr});
    // The library's own limit is never reached: it would close a connection handed over
    // past it without letting go of its lock of connections, and hang (libmicrohttpd
    // 0.9.75).  Each of its daemons may take all.
    const auto libraryLimit = static_cast<unsigned>(handOverLimit_ + 1);
    return MHD_start_daemon(
        flags | MHD_USE_NO_LISTEN_SOCKET, boundPort_, nullptr, nullptr, &accessHandler, this,
        MHD_OPTION_EXTERNAL_LOGGER, &logMessage, this, MHD_OPTION_URI_LOG_CALLBACK,
        &uriLogCallback, this, MHD_OPTION_NOTIFY_COMPLETED, &requestCompleted, this,
        MHD_OPTION_NOTIFY_CONNECTION, &connectionNotified, this, MHD_OPTION_CONNECTION_TIMEOUT,
        idleSeconds_, MHD_OPTION_CONNECTION_LIMIT, libraryLimit,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory, MHD_OPTION_ARRAY, extra.data(),
        MHD_OPTION_END);
}

bool HttpServer::StartLanes(unsigned loops, unsigned flags, bool& filesRanOut) {
    // The library's loops are run by threads of the server's own (see LaneLoop).
    flags |= MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ITC | MHD_USE_ERROR_LOG;
    bool ready = true;
    for (unsigned i = 0; i < loops && ready; ++i) {
        auto lane = std::make_unique<Lane>();
        lane->index = static_cast<int>(i);
        lane->daemon = StartLibrary(flags, {});
        succeeded(lane->daemon != nullptr, filesRanOut);
        const MHD_DaemonInfo* info =
            lane->daemon ? MHD_get_daemon_info(lane->daemon, MHD_DAEMON_INFO_EPOLL_FD) : nullptr;
        lane->events = ::epoll_create1(EPOLL_CLOEXEC);
        succeeded(lane->events >= 0, filesRanOut);
        lane->wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        succeeded(lane->wake >= 0, filesRanOut);
        // Edge-triggered: an event wakes one of the loop's threads, not both.
        epoll_event e{};
        e.events = EPOLLIN | EPOLLET;
        ready = info && lane->events >= 0 && lane->wake >= 0 &&
                (e.data.fd = info->epoll_fd,
                 ::epoll_ctl(lane->events, EPOLL_CTL_ADD, info->epoll_fd, &e) == 0) &&
                (e.data.fd = lane->wake,
                 ::epoll_ctl(lane->events, EPOLL_CTL_ADD, lane->wake, &e) == 0);
        lanes_.push_back(std::move(lane));
    }
    if (ready && directLimit_ > 0) {
        direct_ = StartLibrary(
            MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_AUTO |
                MHD_USE_ITC | MHD_USE_ERROR_LOG | (flags & MHD_USE_IPv6),
            {MHD_OptionItem{MHD_OPTION_THREAD_STACK_SIZE, static_cast<intptr_t>(kWorkerStack),
                            nullptr}});
        ready = succeeded(direct_ != nullptr, filesRanOut);
    }
    // The acceptor's events: the listening socket, and the event that wakes it.
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    succeeded(epoll_ >= 0, filesRanOut);
    wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    succeeded(wake_ >= 0, filesRanOut);
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.fd = listening_;
    return ready && epoll_ >= 0 && wake_ >= 0 &&
           ::epoll_ctl(epoll_, EPOLL_CTL_ADD, listening_, &e) == 0 &&
           (e.data.fd = wake_, ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &e) == 0);
}

int HttpServer::StartThreads() {
    int threadError = 0;
    for (unsigned i = 0; i < workers_ && !threadError; ++i) {
        pthread_t thread;
        threadError = startCallThread([this] { WorkerLoop(); }, thread);
        if (!threadError) workerThreads_.push_back(thread);
    }
    for (auto& lane : lanes_) {
        for (int t = 0; t < Lane::kThreads && !threadError; ++t) {
            Lane* l = lane.get();
            threadError = startCallThread([this, l] { LaneLoop(*l); }, l->threads[t]);
            l->started += !threadError;
        }
    }
    return threadError;
}

bool HttpServer::Start(std::string& error) {
    unsigned flags = 0;
    if (!Listen(flags, error)) return false;
    // The extension starts only once the server can listen: one that cannot (its port taken,
    // by a server running on it perhaps) leaves the project, its log and their files alone.
    if (!extension_.Load(options_.extensionPath, error)) {
        ::close(listening_);
        listening_ = -1;
        return false;
    }

    const ServerPlan plan = PlanServer(options_, systemLimits(FilesWanted(options_)));
    handOverLimit_ = plan.handOver;
    limit_ = plan.connections;
    workers_ = plan.workers;
    directLimit_ = plan.connectionThreads;
    callTarget_ = plan.callTarget;
    idleSeconds_ = plan.idleSeconds;
    queue_.SetLookout(kWorkerLookout, plan.lookouts);
    queue_.SetTarget(callTarget_);

    // A thread of the server's own: false, and the server stopped, when none can start.
    const auto startOwnThread = [&](std::thread& thread, auto run) {
        try {
            thread = std::thread(run);
            return true;
        } catch (const std::system_error& e) {
            error = threadsFailed(e.code().value());
            Stop();
            return false;
        }
    };
    if (!startOwnThread(housekeeper_, [this] { HousekeepingLoop(); })) return false;
    bool filesRanOut = false;
    const bool ready = StartLanes(plan.loops, flags, filesRanOut);
    const int threadError = ready ? StartThreads() : 0;
    if (!ready || threadError) {
        error = threadError ? threadsFailed(threadError)
                            : "cannot listen on " + options_.bindAddress + " port " +
                                  std::to_string(options_.port);
        if (!threadError && filesRanOut)
            error += ": too few open files (raise the limit, ulimit -n)";
        Stop();
        return false;
    }
    if (!startOwnThread(acceptor_, [this] { AcceptorLoop(); })) return false;
    port_ = boundPort_;
    return true;
}

bool HttpServer::Dispatch(Connection& connection, const std::shared_ptr<Request>& request) {
    ++live_;
    {
        std::lock_guard<std::mutex> lk(connection.lock);
        connection.call = request;
        connection.since = Clock::now();
        ++connection.progress;
    }
    if (shuttingDown_) return false;  // a refused call is completed with its connection
    if (connection.direct) {
        // The connection's own thread makes the call in the place of a worker that sleeps,
        // unless requests wait for one (they come first) or as many calls run as take turns
        // at once: then a worker makes it in turn, and the thread waits for its answer.
        // (Beyond that many, calls only wait for the processors and for each other.)
        if (callsRunning_.load(std::memory_order_relaxed) < static_cast<int>(callTarget_) &&
            queue_.Borrow()) {
            runCall(*this, request);
            queue_.GiveBack();
            return true;
        }
        const bool queued = queue_.Push(connection.address, request);
        std::unique_lock<std::mutex> lk(request->lock);
        if (queued)
            request->callOver.wait(lk, [&] { return request->Over(); });
        else
            request->Become(CallState::Refused);  // (the workers have stopped)
        return true;
    }
    // Suspended before anyone may make the call; resumed once it is over.
    MHD_suspend_connection(request->connection);
    // The thread that runs the loop makes the call itself while calls are quick, the loop's
    // other thread is free to run the loop meanwhile, and a worker is free.
    Lane* lane = t_lane;
    request->lane = lane;
    if (lane && !lane->call && callTime_.load(std::memory_order_relaxed) < kQuickCall.count() &&
        lane->calling == 0 && queue_.Borrow()) {
        lane->call = request;
        lane->calling = 1;
        return true;
    }
    if (!queue_.Push(connection.address, request, lane ? lane->index : -1)) {
        // (the workers have stopped: the server is shutting down)
        {
            std::lock_guard<std::mutex> lk(request->lock);
            request->Become(CallState::Refused);
        }
        Resume(*request);
    }
    return true;
}

void HttpServer::Resume(Request& request) {
    if (!request.lane) {
        // A connection with a thread of its own, which waits for the call to be over (and
        // may be gone once it is: the request's state tells it, not its connection).
        request.callOver.notify_all();
        return;
    }
    MHD_resume_connection(request.connection);
    // (the library looks at resumed connections only when its loop runs)
    if (request.lane) wakeLane(*request.lane);
}

uint32_t HttpServer::CallExtension(ExtensionControlBlock* ecb) {
    ++callsRunning_;
    const auto start = Clock::now();
    const uint32_t status = extension_.HandleRequest(ecb);
    const int64_t took = std::chrono::nanoseconds(Clock::now() - start).count();
    --callsRunning_;
    // (updates that cross lose one now and then: it is an estimate)
    const int64_t was = callTime_.load(std::memory_order_relaxed);
    callTime_.store(was + (took - was) / 8, std::memory_order_relaxed);
    return status;
}

void HttpServer::WorkerLoop() {
    CallQueue<std::shared_ptr<Request>>::Taker taker(queue_);
    while (const auto call = queue_.Pop(taker)) {
        runCall(*this, *call);
        Resume(**call);
    }
}

void HttpServer::LaneLoop(Lane& lane) {
    t_lane = &lane;
    while (!lane.stop) {
        int timeout = -1;
        {
            std::lock_guard<std::mutex> lk(lane.baton);
            MHD_UNSIGNED_LONG_LONG wait = 0;
            if (MHD_get_timeout(lane.daemon, &wait) == MHD_YES)
                timeout = static_cast<int>(std::min<MHD_UNSIGNED_LONG_LONG>(wait, INT_MAX));
        }
        // (while the library has work at once, such as a connection whose answer it has
        // just sent, it runs again without waiting: its events stay for the next wait)
        epoll_event events[2];
        if (timeout != 0) ::epoll_wait(lane.events, events, 2, timeout);
        Holder call;
        {
            std::lock_guard<std::mutex> lk(lane.baton);
            if (lane.stop) break;
            RunLoop(lane);
            call = std::move(lane.call);
            lane.call.reset();
        }
        if (call) MakeLaneCall(lane, std::move(call));
    }
    wakeUp(lane.wake);  // (for the loop's other thread to see the end too)
}

void HttpServer::RunLoop(Lane& lane) {
    // The ring is taken before the mark is cleared.  A thread that rings once the mark is
    // clear rings anew, and that ring stays for the next wait; taken with this one, it would
    // leave the mark set with no ring to wake the loop, and every later ring would be
    // skipped: the loop would take no new connection and resume no answered one until its
    // connections stir.
    if (lane.woken.load()) {
        if (kepHttpdTakingRing) kepHttpdTakingRing(lane);
        uint64_t count = 0;
        if (::read(lane.wake, &count, sizeof count) != sizeof count) {
            // (none yet: the ring of the thread that set the mark is on its way)
        }
        lane.woken.store(false);
        std::vector<Lane::Arrival> arrivals;
        {
            std::lock_guard<std::mutex> lk(lane.lock);
            arrivals.swap(lane.arrivals);
        }
        for (const Lane::Arrival& a : arrivals) {
            if (MHD_add_connection(lane.daemon, a.fd, reinterpret_cast<const sockaddr*>(&a.address),
                                   a.size) == MHD_YES)
                continue;
            // Refused and closed there.
            std::lock_guard<std::mutex> lk(connectionsLock_);
            const auto intake = intake_.find(a.fd);
            if (intake != intake_.end() && intake->second.serial == a.serial) DropIntakeLocked(a.fd);
        }
    }
    MHD_run(lane.daemon);
}

void HttpServer::MakeLaneCall(Lane& lane, Holder call) {
    // The loop's other thread runs the loop meanwhile, and makes no call itself.
    while (call) {
        runCall(*this, call);
        queue_.GiveBack();
        // The answer goes out at once, and the loop may leave this thread its next call.
        std::lock_guard<std::mutex> lk(lane.baton);
        lane.calling = 0;
        MHD_resume_connection(call->connection);
        RunLoop(lane);
        call = std::move(lane.call);
        lane.call.reset();
    }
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

std::vector<std::shared_ptr<Request>> HttpServer::RunningCalls() {
    std::vector<std::shared_ptr<Request>> calls;
    std::lock_guard<std::mutex> lk(connectionsLock_);
    for (Connection* c : connections_) {
        std::lock_guard<std::mutex> cl(c->lock);
        if (c->call) calls.push_back(c->call);
    }
    return calls;
}

bool HttpServer::Stop() {
    if (stopped_) return stoppedCleanly_;
    stopped_ = true;
    bool clean = true;
    if (!lanes_.empty()) {
        // No new connections (the listening socket is closed before requests on open ones
        // get 503, so that a client told 503 finds no server to connect to); requests on open
        // ones get 503, those waiting for their turn too, while running calls finish.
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
        // keeps its worker, and the daemon cannot be stopped under it.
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
    // The workers answer what still waits for them (503) and end, and so do the loops'
    // threads once their calls are over; every suspended connection is resumed then, as the
    // library needs before it stops.
    queue_.Close();
    for (auto& lane : lanes_) {
        lane->stop = true;
        wakeUp(lane->wake);
    }
    const auto end = [clean](pthread_t thread) {
        if (clean)
            pthread_join(thread, nullptr);
        else
            pthread_detach(thread);  // (one is in the extension still)
    };
    for (auto& lane : lanes_) {
        for (int t = 0; t < lane->started; ++t) end(lane->threads[t]);
        lane->started = 0;
    }
    for (const pthread_t worker : workerThreads_) end(worker);
    workerThreads_.clear();
    if (clean) {
        if (direct_) MHD_stop_daemon(direct_);
        direct_ = nullptr;
        for (auto& lane : lanes_) {
            if (lane->daemon) MHD_stop_daemon(lane->daemon);
            for (const int fd : {lane->events, lane->wake}) {
                if (fd >= 0) ::close(fd);
            }
        }
        lanes_.clear();
        extension_.Unload();
    } else {
        extension_.Abandon();
    }
    stoppedCleanly_ = clean;
    return clean;
}

}  // namespace platform::isapi
