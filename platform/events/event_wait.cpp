/*
 * Handles the calling thread's events until a condition holds or the time is up, with `WaitFor`
 * using the elapsed time itself as the condition.
 */
#include "platform/events/event_wait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

namespace platform::events {

bool WaitUntil(const std::function<bool()>& done, int ms) {
    QElapsedTimer waited;
    waited.start();
    QTimer tick;  // bounds each sleep below while no event comes
    tick.setTimerType(Qt::PreciseTimer);
    while (!done()) {
        if (waited.elapsed() >= ms) return false;
        // Started only after the condition has failed once, then left repeating.
        if (!tick.isActive()) tick.start(kLookMs);
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void WaitFor(int ms) {
    QElapsedTimer waited;
    waited.start();
    WaitUntil([&] { return waited.elapsed() >= ms; }, ms);
}

}  // namespace platform::events
