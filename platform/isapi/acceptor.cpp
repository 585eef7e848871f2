// kep-httpd: the acceptor.  New connections wait in its thread until their request head is
// in; it makes room for them when the server is full, and hands them over to the HTTP
// library.
#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string_view>
#include <thread>

#include "platform/isapi/http_server_internal.h"

namespace platform::isapi {

namespace {

// A new connection goes to the HTTP library once this much of it is in without the end of
// its head (a head this long is no silent connection's).
constexpr size_t kHeadLook = 4096;
constexpr int kAcceptBurst = 64;  // connections taken before the others' heads are looked at
// Connections handed to the HTTP library that it has not started yet: at most this many,
// unless the oldest ready one has waited this long (the library may close one unstarted).
constexpr size_t kStartingAtOnce = 8;
constexpr auto kStartingStall = std::chrono::milliseconds(200);
constexpr const char kNoRoom[] =
    "<html><head><title>503 Service Unavailable</title></head>"
    "<body><h1>Service Unavailable</h1><p>Too many connections; try again.</p></body></html>";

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

// Wakes the thread that waits for the event `fd`.
void wakeUp(int fd) {
    const uint64_t one = 1;
    if (fd >= 0 && ::write(fd, &one, sizeof one) != sizeof one) {
        // (an event counter that is full wakes its reader all the same)
    }
}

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

}  // namespace platform::isapi
