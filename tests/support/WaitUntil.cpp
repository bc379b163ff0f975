/*
 * Polls a condition against the steady clock, so a change of the system time neither shortens nor
 * stretches a wait.
 */
#include "support/WaitUntil.h"

#include <chrono>
#include <thread>

namespace vantrell::test {

bool waitUntil(const std::function<bool()>& predicate, int timeoutMs,
               const std::function<void()>& betweenPolls) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (predicate()) {
            return true;
        }
        if (betweenPolls) {
            betweenPolls();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // With a timeoutMs of 0 or less the loop is skipped and this is the one ask.
    return predicate();
}

}  // namespace vantrell::test
