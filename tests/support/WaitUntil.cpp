#include "support/WaitUntil.h"

#include <sys/syscall.h>

#include <chrono>
#include <fstream>
#include <string>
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

bool waitUntilBlocked(pid_t tid, int timeoutMs) {
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
    return waitUntil(
        [&] {
            // The system call the thread sleeps in comes first, by number.
            std::ifstream file(path);
            std::string call;
            return file >> call && call == std::to_string(SYS_futex);
        },
        timeoutMs);
}

}  // namespace vantrell::test
