// kep-httpd: the limits on connections.  The connections the HTTP library holds and those
// of each client address are counted, request bodies held against a budget, the
// housekeeping thread cuts connections whose request head is late or whose body stops or
// crawls, and the connections that have done least for longest make room for new ones.
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <tuple>

#include "platform/isapi/http_server_internal.h"

namespace platform::isapi {

namespace {

// How often the housekeeping thread looks at connections and calls, and how many late
// ones it cuts on one look at most (a flood whose connections all run late at once is cut
// over a few looks, and comes back as slowly).
constexpr auto kHousekeepingTick = std::chrono::milliseconds(50);
constexpr size_t kCutsAtOnce = 256;
constexpr const char kBodyTimedOut[] =
    "<html><head><title>408 Request Timeout</title></head>"
    "<body><h1>Request Timeout</h1><p>The request body came too slowly.</p></body></html>";

using Seconds = std::chrono::duration<double>;

}  // namespace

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
    std::lock_guard<std::mutex> lk(connectionsLock_);
    {
        std::lock_guard<std::mutex> cl(connection->lock);
        connection->phase = Phase::Head;
        connection->waitingSince = Clock::now();
        const auto intake = intake_.find(connection->fd);
        if (intake != intake_.end()) {
            // It has waited since it was accepted; cut meanwhile, it is counted so.
            connection->serial = intake->second.serial;
            connection->direct = intake->second.direct;
            connection->waitingSince = intake->second.since;
            connection->cut = intake->second.cut;
            // Ranked among those that make room before the library took it: it is that
            // connection still.
            for (Victim& v : victims_) {
                if (!v.connection && v.fd == connection->fd && v.serial == connection->serial)
                    v.connection = connection;
            }
            intake_.erase(intake);
        } else {
            // (one the server did not hand over: counted from here on)
            connection->serial = ++serials_;
            ++handedOver_;
            ++perClient_[connection->address];
        }
        connection->deadline = connection->waitingSince + options_.headTimeout;
    }
    connections_.insert(connection);
}

void HttpServer::ConnectionClosed(Connection* connection) {
    if (kepHttpdConnectionClosed) kepHttpdConnectionClosed();
    {
        std::lock_guard<std::mutex> lk(connectionsLock_);
        connections_.erase(connection);
        if (connection->cut) --cutCount_;  // (set only with connectionsLock_ held)
        if (connection->direct) --directOpen_;
        --handedOver_;
        ForgetClientLocked(connection->address);
    }
    connectionClosed_.notify_all();
}

void HttpServer::CutLocked(Connection& connection) {
    if (connection.cut) return;
    if (connection.fd >= 0) ::shutdown(connection.fd, SHUT_RDWR);
    connection.cut = true;
    ++cutCount_;
}

void HttpServer::AwaitHead(Connection& connection) {
    std::lock_guard<std::mutex> lk(connection.lock);
    // It has waited since its answer was ready, not since the library got round to telling
    // us the answer is gone: that may come later for one connection than for another that
    // was answered after it.
    const auto now = Clock::now();
    connection.waitingSince = connection.phase == Phase::Busy ? connection.since : now;
    connection.phase = Phase::Head;
    connection.answerReady = false;
    connection.deadline = now + options_.keepAliveTimeout;
    ++connection.progress;
    connectionClosed_.notify_all();  // (a new connection may wait to know it)
}

void HttpServer::Closing(Connection& connection) {
    {
        // Its answer is out (or it ends unanswered), and the library lets go of the socket in
        // its own time: a new connection takes its place at once, and no other is closed to
        // make room while it lingers.  Cut, so that it goes even should the library keep it.
        std::lock_guard<std::mutex> lk(connectionsLock_);
        std::lock_guard<std::mutex> cl(connection.lock);
        CutLocked(connection);
    }
    connectionClosed_.notify_all();
}

void HttpServer::HeadArrived(Connection& connection, bool body) {
    std::lock_guard<std::mutex> lk(connection.lock);
    connection.phase = body ? Phase::Body : Phase::Busy;
    connection.answered = false;
    connection.answerReady = false;
    connection.since = connection.lastGrowth = Clock::now();
    connection.bodyBytes = 0;
    ++connection.progress;
}

void HttpServer::BodyArrived(Connection& connection, size_t bytes) {
    std::lock_guard<std::mutex> lk(connection.lock);
    connection.bodyBytes += bytes;
    connection.lastGrowth = Clock::now();
    ++connection.progress;
}

bool HttpServer::BodyDone(Connection& connection) {
    std::lock_guard<std::mutex> lk(connection.lock);
    if (connection.cut) return false;
    if (connection.phase == Phase::Body) {
        connection.phase = Phase::Busy;
        connection.since = Clock::now();
        ++connection.progress;
    }
    return true;
}

void HttpServer::RankLocked() {
    // How long each connection has done nothing of its own: one that awaits a request head
    // since it began to wait; a body since the time its bytes would have taken at the least
    // rate from then (or since it last grew, without one), so that a body that keeps the
    // rate is as young as a new connection.  (From when it began to wait, as the acceptor
    // or a worker saw it, not from when a loop of the library got round to its head: the
    // loops see connections in no set order.)  A request that waits for its turn, or whose
    // answer goes out, comes after all of them; one in the extension is never closed.  But
    // one whose answer is out of the server (nothing of it left unsent or unacknowledged on
    // the socket) has waited since the answer was ready: its loop has only not yet told us
    // that it awaits its next request, and it is ranked so, to be waited for.  One whose
    // connection closes after that answer leaves then: it is waited for before any other is
    // closed.
    const auto now = Clock::now();
    const double minRate = static_cast<double>(options_.bodyMinRate);
    struct Ranked {
        int order;
        Clock::time_point since;
        Victim victim;
    };
    std::vector<Ranked> ranked;
    ranked.reserve(connections_.size());
    for (Connection* c : connections_) {
        std::lock_guard<std::mutex> cl(c->lock);
        if (c->cut || c->running) continue;
        Ranked r{0, c->waitingSince, {c, -1, c->serial, c->progress, false}};
        if (c->phase == Phase::Body) {
            r.since = minRate <= 0
                          ? c->lastGrowth
                          : c->waitingSince + std::chrono::duration_cast<Clock::duration>(
                                           Seconds(static_cast<double>(c->bodyBytes) / minRate));
            r.victim.overtaken = r.since >= now;
            r.since = std::min(r.since, now);
        } else if (c->phase == Phase::Busy) {
            int unsent = -1;
            r.since = c->since;
            r.victim.overtaken = true;
            r.victim.settling = c->answerReady && c->fd >= 0 &&
                                ::ioctl(c->fd, SIOCOUTQ, &unsent) == 0 && unsent == 0;
            r.order = !r.victim.settling ? 1 : c->call && c->call->closes ? -1 : 0;
        }
        ranked.push_back(r);
    }
    // Those the library has not taken yet: the youngest, as they were accepted.
    for (const auto& [fd, intake] : intake_) {
        if (!intake.cut) ranked.push_back({0, intake.since, {nullptr, fd, intake.serial, 0, false}});
    }
    // A few at a time, so that a flood of new connections does not look at all of them for
    // each one.
    const size_t keep = std::min(ranked.size(), std::max<size_t>(16, limit_ / 64));
    std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(keep),
                      ranked.end(), [](const Ranked& a, const Ranked& b) {
                          return std::tie(a.order, a.since) < std::tie(b.order, b.since);
                      });
    victims_.clear();
    for (size_t i = keep; i-- > 0;) victims_.push_back(ranked[i].victim);
}

void HttpServer::HousekeepingLoop() {
    const double minRate = static_cast<double>(options_.bodyMinRate);
    const double bodyTime = Seconds(options_.bodyTimeout).count();
    std::unique_lock<std::mutex> lk(connectionsLock_);
    std::vector<std::shared_ptr<Request>> calls;
    while (!stopHousekeeping_) {
        // A connection that has not sent its request head in time, or whose body has stopped
        // or crawls, is cut (while its lock is held since it was found late: its head or body
        // cannot come in between); the HTTP library sees the connection end and closes it.
        const auto now = Clock::now();
        size_t cuts = 0;
        size_t longCalls = 0;
        for (Connection* c : connections_) {
            std::lock_guard<std::mutex> cl(c->lock);
            if (c->call) calls.push_back(c->call);
            if (c->running && now - c->calledAt >= kHousekeepingTick) ++longCalls;
            if (c->cut || c->fd < 0 || cuts >= kCutsAtOnce) continue;
            if (c->phase == Phase::Head && now >= c->deadline) {
                // Bytes of its head that the server has not read yet came in time: the
                // server is late, not the client (on a busy machine the library's loop may
                // not have run since).  It is looked at again once they are read.
                if (int unread = 0; ::ioctl(c->fd, FIONREAD, &unread) == 0 && unread > 0) continue;
                CutLocked(*c);
                ++cuts;
            } else if (c->phase == Phase::Body) {
                const double elapsed = Seconds(now - c->since).count();
                const double bytes = static_cast<double>(c->bodyBytes);
                if (now - c->lastGrowth >= options_.bodyTimeout ||
                    (minRate > 0 && elapsed >= bodyTime + bytes / minRate)) {
                    answerEarlyLocked(*c, 408, "Request Timeout", kBodyTimedOut);
                    CutLocked(*c);
                    ++cuts;
                }
            }
        }
        lk.unlock();
        // A call that runs on after deciding its head starts streaming what it wrote.
        for (const auto& r : calls) streamIfRunningOn(*r, now);
        calls.clear();
        // Calls that have run a tick or longer wait for something other than the processors:
        // they leave room for more beside them.  (One made on a loop's thread counts too,
        // which lets one worker more run than need be.)
        queue_.SetLongCalls(longCalls);
        lk.lock();
        connectionsChanged_.wait_for(lk, kHousekeepingTick);
    }
}

}  // namespace platform::isapi
