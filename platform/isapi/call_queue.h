#pragma once
// The requests that wait for a worker to call the extension, taken in turns by client
// address: every address with waiting requests has its turn, one request a turn, in the
// order the addresses came.  So requests that pour in from a few addresses hold up a request
// of another address by at most one request of each of them, however many they have sent.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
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
    // lookout (see SetLookout) takes it without being woken.  `atOnce`, if given, tells
    // whether a taker was woken, or one on the lookout takes it, with only this request to
    // take: it starts on it at once.
    bool Push(const std::string& client, Call call, int lane = -1, bool* atOnce = nullptr) {
        if (atOnce) *atOnce = false;
        Doorbell* sleeper = nullptr;
        {
            std::lock_guard<std::mutex> lk(lock_);
            if (closed_) return false;
            auto [waiting, added] = byClient_.try_emplace(client);
            if (waiting->second.empty()) turns_.push_back(&*waiting);
            waiting->second.push_back(Entry{std::move(call), lane});
            ++size_;
            waiting_.store(size_, std::memory_order_release);
            if (claimed_ < spinning_) {
                ++claimed_;  // a taker on the lookout takes it
                if (atOnce) *atOnce = size_ == 1;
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
                if (atOnce) *atOnce = size_ == 1;
            }
        }
        if (sleeper) sleeper->Ring();
        return true;
    }

    // The next request, waiting for one; none once the queue is closed and empty.  The taker
    // that went to sleep last is woken first (of those that last served the loop that hands
    // the request over): it is the likeliest to be running still.
    std::optional<Call> Pop() {
        thread_local Doorbell bell;
        thread_local int lastLane = -1;
        bool spun = false;
        bool lookingOut = false;
        for (;;) {
            {
                std::lock_guard<std::mutex> lk(lock_);
                if (size_ > 0) {
                    Entry taken = TakeLocked();
                    lastLane = taken.lane;
                    return std::move(taken.call);
                }
                if (closed_ || !bell.Valid()) return std::nullopt;
                // (a few on the lookout at once: more would take the processors that
                // the calls and the loops need)
                lookingOut = !spun && lookout_.count() > 0 && spinning_ < maxLookouts_;
                if (lookingOut) {
                    ++spinning_;
                } else {
                    sleeping_.push_back(Sleeper{&bell, lastLane});
                }
            }
            if (!lookingOut) {
                bell.Wait();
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

    // Takers on the lookout now.
    size_t LookingOut() const {
        std::lock_guard<std::mutex> lk(lock_);
        return spinning_;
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
    // The takers asleep (each with a doorbell of its own), the last to sleep last.
    std::vector<Sleeper> sleeping_;
    // Takers on the lookout, and requests that they will take (no sleeper was woken for
    // them).  A taker never sleeps while a request waits, so none is left behind.
    size_t spinning_ = 0;
    size_t claimed_ = 0;
    std::chrono::nanoseconds lookout_{0};
    size_t maxLookouts_ = 0;
    std::atomic<size_t> waiting_{0};  // size_, read without the lock
    std::atomic<bool> closing_{false};


};

}  // namespace platform::isapi
