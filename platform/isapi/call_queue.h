#pragma once
// The requests that wait for a worker to call the extension, taken in turns by client
// address: every address with waiting requests has its turn, one request a turn, in the
// order the addresses came.  So requests that pour in from a few addresses hold up a request
// of another address by at most one request of each of them, however many they have sent.
//
// Takers are woken for requests while fewer requests than a target are being answered (see
// SetTarget); beyond it a request waits for a taker that comes free, unless calls that run
// long raise the target (see SetLongCalls).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/isapi/doorbell.h"

namespace platform::isapi {

// A moment's rest for a thread that waits on the lookout, spinning.
inline void relaxProcessor() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

template <typename Call>
class CallQueue {
public:
    // Adds a request of `client`, handed over by event loop `lane`; false, taking nothing,
    // once the queue is closed.  A taker asleep that last served the same loop is woken
    // first: the system has learnt to run the two side by side, and waking a thread where
    // the one that rings runs costs far less than waking an idle processor.  A taker on the
    // lookout (see SetLookout) takes it without being woken.
    bool Push(const std::string& client, Call call, int lane = -1) {
        Doorbell* sleeper = nullptr;
        {
            std::lock_guard<std::mutex> lk(lock_);
            if (closed_) return false;
            auto [waiting, added] = byClient_.try_emplace(client);
            if (waiting->second.empty()) turns_.push_back(&*waiting);
            waiting->second.push_back(Entry{std::move(call), lane});
            ++size_;
            waiting_.store(size_, std::memory_order_release);
            if (!RoomLocked()) {
                // (a taker that comes free takes it)
            } else if (claimed_ < spinning_) {
                ++claimed_;  // a taker on the lookout takes it
            } else if (!sleeping_.empty()) {
                auto chosen = std::prev(sleeping_.end());
                for (auto it = sleeping_.rbegin(); lane >= 0 && it != sleeping_.rend(); ++it) {
                    if (it->lane == lane) {
                        chosen = std::prev(it.base());
                        break;
                    }
                }
                sleeper = chosen->bell;
                sleeping_.erase(chosen);
                ++onTheWay_;
            }
        }
        if (sleeper) sleeper->Ring();
        return true;
    }

    // One thread that takes requests from the queue, with what the queue knows of it: the
    // doorbell it sleeps on, the loop whose request it took last, and whether it is answering
    // that request.  Each taker has one of its own, made for the queue it takes from, and
    // passes it to Pop; it is answering until it comes back for the next request, or ends.
    class Taker {
    public:
        explicit Taker(CallQueue& queue) : queue_(queue) {}
        ~Taker() { queue_.Leave(*this); }
        Taker(const Taker&) = delete;
        Taker& operator=(const Taker&) = delete;

    private:
        friend class CallQueue;
        CallQueue& queue_;
        Doorbell bell_;
        int lastLane_ = -1;
        bool answering_ = false;  // the request taken last is being answered
    };

    // The next request for `taker`, a taker of this queue, waiting for one; none once the
    // queue is closed and empty.  The taker that went to sleep last is woken first (of those
    // that last served the loop that hands the request over): it is the likeliest to be
    // running still.
    std::optional<Call> Pop(Taker& taker) {
        if (&taker.queue_ != this) return std::nullopt;  // (another queue's)
        bool spun = false;
        bool lookingOut = false;
        bool woken = false;
        for (;;) {
            {
                std::lock_guard<std::mutex> lk(lock_);
                DoneLocked(taker);
                if (woken && onTheWay_ > 0) --onTheWay_;
                woken = false;
                if (size_ > 0 && (closed_ || active_ < Target())) {
                    Entry taken = TakeLocked();
                    taker.lastLane_ = taken.lane;
                    ++active_;
                    taker.answering_ = true;
                    return std::move(taken.call);
                }
                if (closed_ || !taker.bell_.Valid()) return std::nullopt;
                // (a few on the lookout at once: more would take the processors that
                // the calls and the loops need)
                lookingOut = !spun && lookout_.count() > 0 && spinning_ < maxLookouts_;
                if (lookingOut) {
                    ++spinning_;
                } else {
                    sleeping_.push_back(Sleeper{&taker.bell_, taker.lastLane_});
                }
            }
            if (!lookingOut) {
                taker.bell_.Wait();
                woken = true;
                continue;
            }
            // On the lookout a moment before sleeping: a request that comes meanwhile is
            // taken without a wake-up, which costs more than a quick call.
            spun = true;
            const auto until = std::chrono::steady_clock::now() + lookout_;
            while (waiting_.load(std::memory_order_acquire) == 0 &&
                   !closing_.load(std::memory_order_relaxed) &&
                   std::chrono::steady_clock::now() < until) {
                relaxProcessor();
            }
            std::lock_guard<std::mutex> lk(lock_);
            --spinning_;
            claimed_ = std::min(claimed_, spinning_);
        }
    }

    // Keeps a taker that sleeps asleep, for a request that the caller answers itself in its
    // place: so no more requests are answered at once than there are takers.  False when
    // requests wait (they come first) or no taker sleeps.
    bool Borrow() {
        std::lock_guard<std::mutex> lk(lock_);
        if (size_ > 0 || closed_ || sleeping_.empty()) return false;
        borrowed_.push_back(sleeping_.back());
        sleeping_.pop_back();
        return true;
    }

    // Gives a taker that Borrow kept asleep back, its request answered: it takes the next
    // request that waits, or sleeps on.
    void GiveBack() {
        Doorbell* wake = nullptr;
        {
            std::lock_guard<std::mutex> lk(lock_);
            if (borrowed_.empty()) return;
            const Sleeper taker = borrowed_.back();
            borrowed_.pop_back();
            if (closed_ || (size_ > claimed_ + onTheWay_ && RoomLocked())) {
                wake = taker.bell;
                ++onTheWay_;
            } else {
                sleeping_.push_back(taker);
            }
        }
        if (wake) wake->Ring();
    }

    // How many requests takers answer at once before takers that sleep are woken for more
    // (0: as many as there are takers): more would only wait for the processors, or for
    // the same lock as those answered, and each wake-up costs.  (Requests answered in a
    // borrowed taker's place are not counted: their callers run anyway.)
    void SetTarget(size_t target) {
        std::lock_guard<std::mutex> lk(lock_);
        target_ = target;
    }

    // How many calls have run so long that they wait for something other than the
    // processors (a timer, a peer, each other): they do not count against the target, and
    // takers that sleep are woken for requests that wait beyond it meanwhile.
    void SetLongCalls(size_t count) {
        std::vector<Doorbell*> wake;
        {
            std::lock_guard<std::mutex> lk(lock_);
            longCalls_ = count;
            while (size_ > claimed_ + onTheWay_ && !sleeping_.empty() && RoomLocked()) {
                wake.push_back(sleeping_.back().bell);
                sleeping_.pop_back();
                ++onTheWay_;
            }
        }
        for (Doorbell* bell : wake) bell->Ring();
    }

    // How long a taker that finds nothing looks out for a request before it sleeps.
    // At most `most` of them at once.
    void SetLookout(std::chrono::nanoseconds lookout, size_t most) {
        lookout_ = lookout;
        maxLookouts_ = most;
    }

    // Takes no more requests and wakes the takers: once the queue is empty, Pop answers none.
    void Close() {
        std::vector<Sleeper> sleepers;
        {
            std::lock_guard<std::mutex> lk(lock_);
            closed_ = true;
            closing_ = true;
            sleepers.swap(sleeping_);
        }
        for (const Sleeper& sleeper : sleepers) sleeper.bell->Ring();
    }

    size_t Size() const {
        std::lock_guard<std::mutex> lk(lock_);
        return size_;
    }

private:
    struct Entry {
        Call call;
        int lane;  // the loop that handed it over
    };
    struct Sleeper {
        Doorbell* bell;
        int lane;  // of the request it took last
    };

    // The taker's request is answered: it no longer counts against the target.
    void DoneLocked(Taker& taker) {
        if (!taker.answering_) return;
        taker.answering_ = false;
        --active_;
    }
    void Leave(Taker& taker) {
        std::lock_guard<std::mutex> lk(lock_);
        DoneLocked(taker);
    }

    size_t Target() const { return target_ == 0 ? SIZE_MAX : target_ + longCalls_; }
    // Whether another taker may be woken (or take a request on the lookout).
    bool RoomLocked() const { return active_ + claimed_ + onTheWay_ < Target(); }

    Entry TakeLocked() {
        auto* client = turns_.front();
        turns_.pop_front();
        Entry call = std::move(client->second.front());
        client->second.pop_front();
        --size_;
        waiting_.store(size_, std::memory_order_release);
        if (!client->second.empty())
            turns_.push_back(client);  // its next request waits for its next turn
        else
            byClient_.erase(client->first);
        return call;
    }

    using Waiting = std::pair<const std::string, std::deque<Entry>>;
    mutable std::mutex lock_;
    // (elements of an unordered_map keep their place while others come and go)
    std::unordered_map<std::string, std::deque<Entry>> byClient_;
    std::deque<Waiting*> turns_;  // the addresses with waiting requests, in turn order
    size_t size_ = 0;
    bool closed_ = false;
    // The takers asleep (each with a doorbell of its own), the last to sleep last, and those
    // kept asleep for requests answered in their place.
    std::vector<Sleeper> sleeping_;
    std::vector<Sleeper> borrowed_;
    // Takers on the lookout, and requests that they will take (no sleeper was woken for
    // them).  A taker never sleeps while a request waits, so none is left behind.
    size_t spinning_ = 0;
    size_t claimed_ = 0;
    // Requests being answered by takers (taken, and the taker not yet back), takers woken for
    // requests and not yet at them, the target, and the long calls beyond it.
    size_t active_ = 0;
    size_t onTheWay_ = 0;
    size_t target_ = 0;
    size_t longCalls_ = 0;
    std::chrono::nanoseconds lookout_{0};
    size_t maxLookouts_ = 0;
    std::atomic<size_t> waiting_{0};  // size_, read without the lock
    std::atomic<bool> closing_{false};
};

}  // namespace platform::isapi
