// Waits that handle the thread's events: what ends them, and what they hand on meanwhile.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <thread>

#include "platform/events/event_wait.h"

namespace platform::events {
namespace {

using namespace std::chrono_literals;

// What another thread brings ends the wait long before its limit, whether it comes as an
// event (as the line provider's replies do) or is only set without one.
TEST(EventWait, EndsWithWhatAnotherThreadBrings) {
    for (const bool posted : {true, false}) {
        bool arrived = false;
        std::atomic<bool> set{false};
        std::thread other([&] {
            std::this_thread::sleep_for(20ms);
            if (posted)
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(), [&] { arrived = true; }, Qt::QueuedConnection);
            else
                set = true;
        });
        QElapsedTimer t;
        t.start();
        const bool done = WaitUntil([&] { return posted ? arrived : set.load(); }, 60000);
        other.join();
        EXPECT_TRUE(done) << posted;
        EXPECT_LT(t.elapsed(), 30000) << posted;
    }
}

TEST(EventWait, EndsAtItsLimitWhenNothingComes) {
    int looks = 0;
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(WaitUntil([&] { return ++looks, false; }, 40));
    EXPECT_GE(t.elapsed(), 40);
    EXPECT_GT(looks, 1) << "looked at again while waiting";
    // A limit already reached: one look, nothing handled.
    bool handled = false;
    QTimer::singleShot(0, [&] { handled = true; });
    looks = 0;
    EXPECT_FALSE(WaitUntil([&] { return ++looks, false; }, 0));
    EXPECT_EQ(looks, 1);
    EXPECT_FALSE(handled);
    // What holds at the first look ends the wait at once as well.
    EXPECT_TRUE(WaitUntil([] { return true; }, 60000));
    EXPECT_FALSE(handled);
    WaitFor(10);
    EXPECT_TRUE(handled) << "events are handled while a wait lasts";
}

}  // namespace
}  // namespace platform::events
