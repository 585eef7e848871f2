// kep-httpd: the acceptor.  It takes new connections in a thread of its own, makes room for
// them when the server is full, and hands them to the HTTP library.
#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "platform/isapi/http_server_internal.h"

namespace platform::isapi {

namespace {

constexpr int kAcceptBurst = 64;  // connections taken before the wake-up event is looked at
// How long a new connection waits for one that is about to await its next request.
constexpr auto kSettlingWait = std::chrono::milliseconds(50);
// How long a new connection may wait for cut ones to close when they hold the descriptors
// the server keeps for connections.  They close as soon as the loops that hold them get to
// run, which on a busy machine can take far longer than making room did: the newcomer waits
// for the server to catch up rather than being turned away for the server's own lag.
constexpr auto kClosingWait = std::chrono::seconds(2);
constexpr const char kNoRoom[] =
    "<html><head><title>503 Service Unavailable</title></head>"
    "<body><h1>Service Unavailable</h1><p>Too many connections; try again.</p></body></html>";

// Answers a connection for which there is no room with 503 and closes it.  What it has
// sent is read first, so that closing does not reset the connection before the answer is
// read.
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

// Wakes the thread that waits for the event `fd`.
void wakeUp(int fd) {
    const uint64_t one = 1;
    if (fd >= 0 && ::write(fd, &one, sizeof one) != sizeof one) {
        // (an event counter that is full wakes its reader all the same)
    }
}

void wakeLane(HttpServer::Lane& lane) {
    // (the thread that clears the mark takes the arrivals and runs the library after)
    if (!lane.woken.exchange(true)) wakeUp(lane.wake);
}

void HttpServer::AcceptorLoop() {
    std::vector<epoll_event> events(8);
    while (!stopAcceptor_) {
        if (stopAccepting_ && listening_ >= 0) {
            ::epoll_ctl(epoll_, EPOLL_CTL_DEL, listening_, nullptr);
            ::close(listening_);
            listening_ = -1;
            acceptingStopped_ = true;
        }
        const int n = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), 100);
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            if (fd == wake_) {
                uint64_t count = 0;
                if (::read(wake_, &count, sizeof count) < 0) continue;
            } else if (fd == listening_ && !stopAccepting_) {
                for (int taken = 0; taken < kAcceptBurst; ++taken) {
                    sockaddr_storage address{};
                    socklen_t size = sizeof address;
                    const int c = ::accept4(listening_, reinterpret_cast<sockaddr*>(&address),
                                            &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
                    if (c >= 0) {
                        Admit(c, address, size);
                        continue;
                    }
                    // No descriptor left (the extension holds more than it was left): the
                    // connection waits in the system's queue a moment.
                    if (errno == EMFILE || errno == ENFILE)
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    break;
                }
            }
        }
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
    std::unique_lock<std::mutex> lk(connectionsLock_);
    // A connection that the library never took had this socket before, and is closed.
    DropIntakeLocked(fd);
    const auto mine = perClient_.find(text);
    if (mine != perClient_.end() && mine->second >= std::max(1u, options_.maxPerClient)) {
        lk.unlock();
        ::close(fd);
        return;
    }
    // Room: the connection that has done least for longest makes it.  Connections that have
    // been cut hold their descriptors until the library has closed them (a call still
    // running holds its own): past the descriptors kept for connections, the new one waits
    // for them (kClosingWait at most), and finds no room after that either.
    const auto settleUntil = Clock::now() + kSettlingWait;
    const auto closingUntil = Clock::now() + kClosingWait;
    bool settle = true;
    while (OpenLocked() >= limit_ || handedOver_ >= handOverLimit_) {
        if (handedOver_ < handOverLimit_) {
            const Room room = MakeRoomLocked(settle);
            if (room == Room::Made) continue;
            if (room == Room::Settling) {
                // The one that has waited longest is about to await its next request: it is
                // waited for a moment, and passed over after that.
                victims_.clear();
                if (connectionClosed_.wait_until(lk, settleUntil) == std::cv_status::timeout)
                    settle = false;
                continue;
            }
        }
        if (handedOver_ >= handOverLimit_ && cutCount_ > 0 && !stopAccepting_ &&
            Clock::now() < closingUntil) {
            // (in steps, that a server told to stop does not wait the whole time)
            connectionClosed_.wait_until(lk, std::min(closingUntil, Clock::now() + kSettlingWait));
            continue;
        }
        lk.unlock();
        refuseNewcomer(fd);
        return;
    }
    ++perClient_[text];
    ++handedOver_;
    const uint64_t serial = ++serials_;
    const bool direct = direct_ && directOpen_ < directLimit_;
    directOpen_ += direct;
    intake_.emplace(fd, Intake{serial, Clock::now(), text, false, direct});
    lk.unlock();
    if (direct) {
        // (the library starts the connection's thread)
        if (MHD_add_connection(direct_, fd, reinterpret_cast<const sockaddr*>(&address), size) !=
            MHD_YES) {
            // Refused and closed there.
            std::lock_guard<std::mutex> relock(connectionsLock_);
            const auto intake = intake_.find(fd);
            if (intake != intake_.end() && intake->second.serial == serial) DropIntakeLocked(fd);
        }
        return;
    }
    // The loops take new connections in turn; the thread that runs the loop hands it to the
    // library.
    Lane& lane = *lanes_[nextLane_++ % lanes_.size()];
    {
        std::lock_guard<std::mutex> ll(lane.lock);
        lane.arrivals.push_back({fd, address, size, serial});
    }
    wakeLane(lane);
}

HttpServer::Room HttpServer::MakeRoomLocked(bool settle) {
    for (bool ranked = false;;) {
        if (victims_.empty()) {
            if (ranked) return Room::None;
            RankLocked();
            ranked = true;
            continue;
        }
        const Victim victim = victims_.back();
        if (victim.overtaken && !ranked) {
            // (connections that came since the ranking may have done less)
            victims_.clear();
            continue;
        }
        victims_.pop_back();
        // (one that has closed since, or done something, is passed over)
        if (!victim.connection) {
            const auto intake = intake_.find(victim.fd);
            if (intake == intake_.end() || intake->second.serial != victim.serial ||
                intake->second.cut)
                continue;
            ::shutdown(victim.fd, SHUT_RDWR);  // the library closes it once it takes it
            intake->second.cut = true;
            ++cutCount_;
            return Room::Made;
        }
        if (!connections_.count(victim.connection)) continue;
        // Checked and cut under one hold of its lock: a call that starts after the check
        // finds the connection cut and is not made, and one that has started is never cut.
        Connection& c = *victim.connection;
        std::lock_guard<std::mutex> cl(c.lock);
        if (c.serial != victim.serial || c.cut || c.running || c.progress != victim.progress)
            continue;
        if (victim.settling) {
            if (settle) return Room::Settling;
            continue;
        }
        if (kepHttpdMakingRoom) kepHttpdMakingRoom();
        CutLocked(c);
        return Room::Made;
    }
}

void HttpServer::DropIntakeLocked(int fd) {
    const auto intake = intake_.find(fd);
    if (intake == intake_.end()) return;
    --handedOver_;
    if (intake->second.cut) --cutCount_;
    if (intake->second.direct) --directOpen_;
    ForgetClientLocked(intake->second.client);
    intake_.erase(intake);
}

void HttpServer::ForgetClientLocked(const std::string& client) {
    const auto it = perClient_.find(client);
    if (it != perClient_.end() && --it->second == 0) perClient_.erase(it);
}

}  // namespace platform::isapi
