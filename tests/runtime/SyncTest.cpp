/*
 * Checks timed waits on events and mutexes with real threads. waitObject returns true if it got
 * the object within the given milliseconds and false otherwise; a true answer for a mutex also
 * takes it, so the caller then owes an unlock. Misuse ends the process with status 1, so those
 * cases run as death tests.
 */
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
    // Some waiters may not have begun to wait yet. They still get through, because the event stays
    // signalled until reset.
    event.set();
    for (std::thread& waiter : waiters) {
        waiter.join();
    }
    EXPECT_EQ(released, 4);
    EXPECT_TRUE(waitObject(event, 0)) << "a manual-reset event stays signalled";
    event.reset();
    EXPECT_FALSE(waitObject(event, 10));
}

// Holds a mutex on its own thread until told to let go.
class Holder {
public:
    // Returns only once the thread owns the mutex, so a test can rely on it being held. The events
    // are declared before m_thread, so they exist when the thread starts to use them.
    explicit Holder(Mutex& mutex)
        : m_thread([this, &mutex] {
              mutex.lock();
              m_holding.set();
              m_letGo.waitSignalled(kInfinite);
              mutex.unlock();
          }) {
        m_holding.waitSignalled(kInfinite);
    }
    // Signals before joining; the other way round, join would wait forever. A Holder must be
    // destroyed before its mutex.
    ~Holder() {
        m_letGo.set();
        m_thread.join();
    }

private:
    Event m_holding;
    Event m_letGo;
    std::thread m_thread;
};

TEST(MutexTest, OwnerMayLockAgainAndOthersWaitForTheLastUnlock) {
    Mutex mutex;
    // Tries from a fresh thread, since the owner's own attempt would succeed as a repeated lock.
    auto otherThreadGets = [&mutex] {
        bool got = false;
        std::thread other([&] {
            got = waitObject(mutex, 0);
            if (got) {
                mutex.unlock();
            }
        });
        other.join();
        return got;
    };
    {
        ScopedLock outer(mutex);
        {
            ScopedLock inner(mutex);
            EXPECT_FALSE(otherThreadGets());
        }
        EXPECT_FALSE(otherThreadGets()) << "one unlock of two must not release the mutex";
    }
    EXPECT_TRUE(otherThreadGets());
}

TEST(MutexTest, WaitOnAHeldMutexTimesOut) {
    Mutex mutex;
    Holder holder(mutex);
    EXPECT_FALSE(waitObject(mutex, 50));
}

TEST(MutexTest, UnlockWithoutHoldingIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Mutex mutex;
    EXPECT_EXIT(mutex.unlock(), ::testing::ExitedWithCode(1), "Mutex ReleaseMutex");
    Holder holder(mutex);
    EXPECT_EXIT(mutex.unlock(), ::testing::ExitedWithCode(1), "Mutex ReleaseMutex");
}

// Takes the full 10 seconds of the lock limit.
TEST(MutexTest, LockHeldByAnotherThreadPastTheLimitIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Mutex mutex;
    Holder holder(mutex);
    EXPECT_EXIT(ScopedLock lock(mutex), ::testing::ExitedWithCode(1), "Mutex wait timeouted");
}

}  // namespace
}  // namespace vantrell
