#pragma once
// Waiting on the main thread while its events are handled: a request that waits for its
// reply, a test that waits for what a program does.
//
// The wait sleeps while nothing happens.  It wakes for every event and at least every
// kLookMs, so what it waits for is seen as soon as an event brings it and a time limit
// ends it at most kLookMs late.  (QCoreApplication::processEvents with a longest time never
// sleeps: a loop of it keeps a processor busy for the whole wait.)

#include <functional>

namespace platform::events {

// The longest sleep between two looks at what a wait waits for.
inline constexpr int kLookMs = 5;

// Handles the thread's events until `done` holds or `ms` have passed.  `done` is looked at
// first, then after every round of events; whether it held.
bool WaitUntil(const std::function<bool()>& done, int ms);

// Handles the thread's events for `ms`.
void WaitFor(int ms);

}  // namespace platform::events
