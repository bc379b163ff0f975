#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "runtime/Sync.h"

namespace vantrell {
namespace {

TEST(EventTest, ManualResetStaysSignalledAndReleasesEveryWaiter) {
    Event event;
    EXPECT_FALSE(waitObject(event, 0));
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i) {
        waiters.emplace_back([&] {
            if (waitObject(event, 5000)) {
                ++released;
            }
        });
    }
    event.set();
    for (std::thread& waiter : waiters) {
        waiter.join();
    }
    EXPECT_EQ(released, 4);
    EXPECT_TRUE(waitObject(event, 0)) << "a manual-reset event stays signalled";
    event.reset();
    EXPECT_FALSE(waitObject(event, 10));
}

}  // namespace
}  // namespace vantrell
