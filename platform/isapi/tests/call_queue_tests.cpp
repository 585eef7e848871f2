// The queue of requests waiting for a worker: turns by client address.

#include "platform/isapi/call_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <string>
#include <vector>

namespace {

using platform::isapi::CallQueue;

std::vector<std::string> drain(CallQueue<std::string>& queue, size_t n) {
    std::vector<std::string> taken;
    for (size_t i = 0; i < n; ++i) taken.push_back(queue.Pop().value_or("(none)"));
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
    auto taken = std::async(std::launch::async, [&] { return queue.Pop(); });
    EXPECT_EQ(taken.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    queue.Push("a", 7);
    ASSERT_EQ(taken.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(taken.get(), 7);

    // Closed: what waits is still taken, nothing more is added, and takers are told so.
    queue.Push("a", 8);
    queue.Close();
    EXPECT_FALSE(queue.Push("b", 9));
    EXPECT_EQ(queue.Pop(), 8);
    EXPECT_EQ(queue.Pop(), std::nullopt);
    auto late = std::async(std::launch::async, [&] { return queue.Pop(); });
    ASSERT_EQ(late.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(late.get(), std::nullopt);
}

TEST(CallQueue, SleepingTakersMissNoRequest) {
    // Requests come now at once, now after the takers have gone to sleep: every one is
    // taken, however the pushes and the takers' looks and sleeps fall.
    CallQueue<int> queue;
    constexpr int kRequests = 2000;
    std::atomic<int> taken{0};
    std::vector<std::thread> takers;
    for (int i = 0; i < 3; ++i) {
        takers.emplace_back([&] {
            while (queue.Pop()) ++taken;
        });
    }
    for (int i = 0; i < kRequests; ++i) {
        queue.Push(std::to_string(i % 7), i);
        if (i % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(i % 250));
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (taken < kRequests && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(taken.load(), kRequests);
    queue.Close();
    for (auto& t : takers) t.join();
}

}  // namespace
