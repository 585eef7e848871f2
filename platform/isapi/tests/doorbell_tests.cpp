// The doorbell through which threads hand requests to each other.

#include "platform/isapi/doorbell.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace {

using platform::isapi::Doorbell;
using namespace std::chrono_literals;

TEST(Doorbell, ARingBeforeTheWaitIsKept) {
    Doorbell bell;
    ASSERT_TRUE(bell.Valid());
    bell.Ring();
    bell.Ring();
    // (each wait takes one ring: neither sleeps)
    auto waits = std::async(std::launch::async, [&] {
        bell.Wait();
        bell.Wait();
    });
    EXPECT_EQ(waits.wait_for(10s), std::future_status::ready);
}

TEST(Doorbell, EachRingWakesOneOfTheWaiters) {
    Doorbell bell;
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i) {
        waiters.emplace_back([&] {
            bell.Wait();
            ++woken;
        });
    }
    for (int rung = 1; rung <= 4; ++rung) {
        bell.Ring();
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (woken < rung && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(20ms);  // (a second waiter woken by this ring would show)
        EXPECT_EQ(woken.load(), rung);
    }
    for (auto& t : waiters) t.join();
}

}  // namespace
