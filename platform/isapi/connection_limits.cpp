// kep-httpd: the limits on connections.  The connections the HTTP library holds and those
// of each client address are counted, request bodies held against a budget, and the
// housekeeping thread cuts connections whose request head is late or whose body stops or
// crawls, and ranks the others for the ones that must make room.
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <tuple>

#include "platform/isapi/http_server_internal.h"

namespace platform::isapi {

namespace {

// How often the housekeeping thread looks at connections and calls, and how many late
// ones it cuts on one look at most (the HTTP library ends their threads one after the
// other before it starts new ones: a flood whose connections all run late at once would
// hold up the clients that come meanwhile).
constexpr auto kHousekeepingTick = std::chrono::milliseconds(50);
constexpr size_t kCutsAtOnce = 32;
constexpr const char kBodyTimedOut[] =
    "<html><head><title>408 Request Timeout</title></head>"
    "<body><h1>Request Timeout</h1><p>The request body came too slowly.</p></body></html>";

// Numbers the request heads that came in, to tell a connection's requests apart.
std::atomic<uint64_t> g_requests{0};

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

void HttpServer::CountClientLocked(const std::string& client) {
    ++perClient_[client];
}

void HttpServer::ForgetClientLocked(const std::string& client) {
    const auto it = perClient_.find(client);
    if (it != perClient_.end() && --it->second == 0) perClient_.erase(it);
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
        for (const auto& r : calls) streamIfRunningOn(*r, now);
        calls.clear();
        lk.lock();
        connectionsChanged_.wait_for(lk, kHousekeepingTick);
    }
}

}  // namespace platform::isapi
