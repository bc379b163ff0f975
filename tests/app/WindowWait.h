#pragma once

#include <QApplication>
#include <functional>

#include "support/WaitUntil.h"

namespace vantrell::test {

// Runs the window's events for a moment, so what the window does in the meantime (timers,
// posted calls, repaints) happens: what a window test waits with.
inline void runWindowEvents() {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// waitUntil with the window's events running between the asks.
inline bool waitWithEvents(const std::function<bool()>& predicate, int timeoutMs) {
    return waitUntil(predicate, timeoutMs, runWindowEvents);
}

}  // namespace vantrell::test
