#pragma once

#include <sys/types.h>

#include <functional>

namespace vantrell::test {

// Asks predicate until it holds or timeoutMs have passed; true when it held. It is asked once
// more when the time is up, so a wait that ran out still sees the last state. Between two asks,
// betweenPolls runs: by default a sleep of 10 ms; a window test passes one that runs the
// window's events (tests/app/WindowWait.h).
bool waitUntil(const std::function<bool()>& predicate, int timeoutMs,
               const std::function<void()>& betweenPolls = {});

// Waits, at most timeoutMs, until thread tid of this process sleeps in a futex wait (a mutex, a
// condition variable, an Event); true when it does. For a test that must act only once another
// thread has begun to wait, where that thread does nothing else that could block meanwhile.
bool waitUntilBlocked(pid_t tid, int timeoutMs);

}  // namespace vantrell::test
