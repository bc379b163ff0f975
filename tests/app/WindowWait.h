#pragma once

#include <QApplication>
#include <functional>

#include "support/WaitUntil.h"

namespace vantrell::test {

// waitUntil with the window's events running between the asks, so what the window does in the
// meantime (timers, posted calls, repaints) happens.
inline bool waitWithEvents(const std::function<bool()>& predicate, int timeoutMs) {
    return waitUntil(predicate, timeoutMs,
                     [] { QApplication::processEvents(QEventLoop::AllEvents, 20); });
}

}  // namespace vantrell::test
