#pragma once

#include <functional>

namespace vantrell::test {

// Asks predicate until it holds or timeoutMs have passed; true when it held. It is asked once
// more when the time is up, so a wait that ran out still sees the last state. Between two asks,
// betweenPolls runs: by default a sleep of 10 ms; a window test passes one that runs the
// window's events (tests/app/WindowWait.h).
bool waitUntil(const std::function<bool()>& predicate, int timeoutMs,
               const std::function<void()>& betweenPolls = {});

}  // namespace vantrell::test
