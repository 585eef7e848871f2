// The queue of requests waiting for a worker: turns by client address.

#include "platform/isapi/call_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

namespace {

using platform::isapi::CallQueue;

std::vector<std::string> drain(CallQueue<std::string>& queue, size_t n) {
    CallQueue<std::string>::Taker taker(queue);
    std::vector<std::string> taken;
    for (size_t i = 0; i < n; ++i) taken.push_back(queue.Pop(taker).value_or("(none)"));
    return taken;
}

TEST(CallQueue, AddressesTakeTurnsOneRequestATurn) {
    CallQueue<std::string> queue;
    // Many requests from one address, then one each from two others, then more.
    for (int i = 1; i <= 4; ++i) queue.Push("10.0.0.1", "a" + std::to_string(i));
    queue.Push("10.0.0.2", "b1");
    queue.Push("10.0.0.3", "c1");
    EXPECT_EQ(drain(queue, 3), (std::vector<std::string>{"a1", "b1", "c1"}));
    queue.Push("10.0.0.2", "b2");
    queue.Push("10.0.0.3", "c2");
    queue.Push("10.0.0.3", "c3");
    EXPECT_EQ(queue.Size(), 6u);
    EXPECT_EQ(drain(queue, 6), (std::vector<std::string>{"a2", "b2", "c2", "a3", "c3", "a4"}));
    // An address whose requests were all taken comes at the end of the turns again.
    queue.Push("10.0.0.1", "a5");
    queue.Push("10.0.0.2", "b3");
    EXPECT_EQ(drain(queue, 2), (std::vector<std::string>{"a5", "b3"}));
    EXPECT_EQ(queue.Size(), 0u);
}

TEST(CallQueue, ATakerWaitsForARequestAndEndsOnceClosedAndEmpty) {
    CallQueue<int> queue;
    auto taken = std::async(std::launch::async, [&] {
        CallQueue<int>::Taker taker(queue);
        return queue.Pop(taker);
    });
    EXPECT_EQ(taken.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    queue.Push("a", 7);
    ASSERT_EQ(taken.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(taken.get(), 7);

    // Closed: what waits is still taken, nothing more is added, and takers are told so.
    queue.Push("a", 8);
    queue.Close();
    EXPECT_FALSE(queue.Push("b", 9));
    CallQueue<int>::Taker taker(queue);
    EXPECT_EQ(queue.Pop(taker), 8);
    EXPECT_EQ(queue.Pop(taker), std::nullopt);
    auto late = std::async(std::launch::async, [&] {
        CallQueue<int>::Taker other(queue);
        return queue.Pop(other);
    });
    ASSERT_EQ(late.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(late.get(), std::nullopt);
}

// A thread that has taken a request from one queue and then takes from another finds the
// request that waits there at once: what one queue knows of its takers is no other's.
TEST(CallQueue, ATakerOfOneQueueTakesFromAnotherAtOnce) {
    CallQueue<int> first;
    CallQueue<int> second;
    first.SetTarget(1);
    second.SetTarget(1);
    first.Push("a", 1);
    second.Push("b", 2);
    {
        // (a taker of one queue takes nothing from another)
        CallQueue<int>::Taker stranger(first);
        EXPECT_EQ(second.Pop(stranger), std::nullopt);
        EXPECT_EQ(second.Size(), 1u);
    }
    std::atomic<bool> tookSecond{false};
    auto taken = std::async(std::launch::async, [&] {
        CallQueue<int>::Taker ofFirst(first);
        CallQueue<int>::Taker ofSecond(second);
        EXPECT_EQ(first.Pop(ofFirst), 1);
        const auto call = second.Pop(ofSecond);
        tookSecond = true;
        return call;
    });
    // (bounded only so that a taker that sleeps on its request does not hang the test)
    const bool atOnce = taken.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(atOnce);
    EXPECT_TRUE(tookSecond.load());
    second.Close();
    first.Close();
    EXPECT_EQ(taken.get(), 2);
}

TEST(CallQueue, SleepingTakersMissNoRequest) {
    // Requests come now at once, now after the takers have gone to sleep or to the lookout,
    // from one thread or several: every one is taken, however the pushes and the takers'
    // looks and sleeps fall.
    struct Case {
        std::chrono::nanoseconds lookout;
        size_t lookouts;
        int pushers;
    };
    for (const Case& c : {Case{{}, 0, 1}, Case{std::chrono::microseconds(100), 2, 1},
                          Case{std::chrono::microseconds(100), 2, 4},
                          Case{std::chrono::milliseconds(1), 3, 4}}) {
        SCOPED_TRACE(std::to_string(c.lookout.count()) + " ns, " + std::to_string(c.lookouts) +
                     " on the lookout, " + std::to_string(c.pushers) + " pushing");
        CallQueue<int> queue;
        queue.SetLookout(c.lookout, c.lookouts);
        constexpr int kRequests = 2000;
        std::atomic<int> taken{0};
        std::vector<std::thread> takers;
        for (int i = 0; i < 3; ++i) {
            takers.emplace_back([&] {
                CallQueue<int>::Taker taker(queue);
                while (queue.Pop(taker)) ++taken;
            });
        }
        std::vector<std::thread> pushers;
        for (int p = 0; p < c.pushers; ++p) {
            pushers.emplace_back([&, p] {
                for (int i = p; i < kRequests; i += c.pushers) {
                    queue.Push(std::to_string(i % 7), i, p);
                    if (i % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(i % 250));
                }
            });
        }
        for (auto& t : pushers) t.join();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (taken < kRequests && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(taken.load(), kRequests);
        queue.Close();
        for (auto& t : takers) t.join();
    }
}

TEST(CallQueue, BeyondTheTargetARequestWaitsForATakerThatComesFreeOrForLongCalls) {
    using Clock = std::chrono::steady_clock;
    CallQueue<int> queue;
    queue.SetTarget(2);
    // Each request is answered until its gate opens.
    std::mutex lock;
    std::vector<int> started;
    std::vector<std::promise<void>> gates(6);
    std::vector<std::shared_future<void>> opened;
    for (auto& g : gates) opened.push_back(g.get_future().share());
    std::vector<std::thread> takers;
    for (int i = 0; i < 3; ++i) {
        takers.emplace_back([&] {
            CallQueue<int>::Taker taker(queue);
            while (auto call = queue.Pop(taker)) {
                {
                    std::lock_guard<std::mutex> lk(lock);
                    started.push_back(*call);
                }
                opened[static_cast<size_t>(*call)].wait();
            }
        });
    }
    const auto startedSoFar = [&] {
        std::lock_guard<std::mutex> lk(lock);
        return started.size();
    };
    const auto waitUntil = [&](auto done) {
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        for (;;) {
            if (done()) return true;
            if (Clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    // Two are answered at once; the third waits, though a taker sleeps.
    for (int call : {0, 1, 2}) queue.Push("a", call);
    EXPECT_TRUE(waitUntil([&] { return startedSoFar() == 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(startedSoFar(), 2u);
    EXPECT_EQ(queue.Size(), 1u);
    // One of the two runs long: another taker starts on the third beside them.
    queue.SetLongCalls(1);
    EXPECT_TRUE(waitUntil([&] { return startedSoFar() == 3; }));
    // Once no call runs long, the target holds again: the next request waits for the taker
    // that comes free.
    queue.SetLongCalls(0);
    gates[0].set_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    queue.Push("a", 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(startedSoFar(), 3u);
    gates[1].set_value();
    EXPECT_TRUE(waitUntil([&] { return startedSoFar() == 4; }));
    // Takers that sleep are kept asleep for requests answered in their place: a request finds
    // none to wake, and waits until one is given back, which takes it.
    gates[2].set_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(queue.Borrow());
    EXPECT_TRUE(queue.Borrow());
    EXPECT_FALSE(queue.Borrow());
    queue.Push("a", 4);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(startedSoFar(), 4u);
    queue.GiveBack();
    EXPECT_TRUE(waitUntil([&] { return startedSoFar() == 5; }));
    queue.GiveBack();
    {
        // (0 and 1 are taken at once, by two takers that note them in either order)
        std::lock_guard<std::mutex> lk(lock);
        ASSERT_EQ(started.size(), 5u);
        std::sort(started.begin(), started.begin() + 2);
        EXPECT_EQ(started, (std::vector<int>{0, 1, 2, 3, 4}));
    }
    for (size_t g = 3; g < gates.size(); ++g) gates[g].set_value();
    queue.Close();
    for (auto& t : takers) t.join();
}

}  // namespace
