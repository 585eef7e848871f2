#pragma once
// The requests that wait for a worker to call the extension, taken in turns by client
// address: every address with waiting requests has its turn, one request a turn, in the
// order the addresses came.  So requests that pour in from a few addresses hold up a request
// of another address by at most one request of each of them, however many they have sent.

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/isapi/doorbell.h"

namespace platform::isapi {

template <typename Call>
class CallQueue {
public:
    // Adds a request of `client`; false, taking nothing, once the queue is closed.
    bool Push(const std::string& client, Call call) {
        Doorbell* sleeper = nullptr;
        {
            std::lock_guard<std::mutex> lk(lock_);
            if (closed_) return false;
            auto [waiting, added] = byClient_.try_emplace(client);
            if (waiting->second.empty()) turns_.push_back(&*waiting);
            waiting->second.push_back(std::move(call));
            ++size_;
            if (!sleeping_.empty()) {
                sleeper = sleeping_.back();
                sleeping_.pop_back();
            }
        }
        if (sleeper) sleeper->Ring();
        return true;
    }

    // The next request, waiting for one; none once the queue is closed and empty.  The taker
    // that went to sleep last is woken first: it is the likeliest to be running still.
    std::optional<Call> Pop() {
        thread_local Doorbell bell;
        for (;;) {
            {
                std::lock_guard<std::mutex> lk(lock_);
                if (size_ > 0) return TakeLocked();
                if (closed_ || !bell.Valid()) return std::nullopt;
                sleeping_.push_back(&bell);
            }
            bell.Wait();
        }
    }

    // Takes no more requests and wakes the takers: once the queue is empty, Pop answers none.
    void Close() {
        std::vector<Doorbell*> sleepers;
        {
            std::lock_guard<std::mutex> lk(lock_);
            closed_ = true;
            sleepers.swap(sleeping_);
        }
        for (Doorbell* sleeper : sleepers) sleeper->Ring();
    }

    size_t Size() const {
        std::lock_guard<std::mutex> lk(lock_);
        return size_;
    }

private:
    Call TakeLocked() {
        auto* client = turns_.front();
        turns_.pop_front();
        Call call = std::move(client->second.front());
        client->second.pop_front();
        --size_;
        if (!client->second.empty())
            turns_.push_back(client);  // its next request waits for its next turn
        else
            byClient_.erase(client->first);
        return call;
    }

    using Waiting = std::pair<const std::string, std::deque<Call>>;
    mutable std::mutex lock_;
    // (elements of an unordered_map keep their place while others come and go)
    std::unordered_map<std::string, std::deque<Call>> byClient_;
    std::deque<Waiting*> turns_;  // the addresses with waiting requests, in turn order
    size_t size_ = 0;
    bool closed_ = false;
    // The doorbells of the takers asleep (each its own), the last to sleep last.
    std::vector<Doorbell*> sleeping_;
};

}  // namespace platform::isapi
