#include "install/InstallerPortLock.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <memory>

namespace vantrell {
namespace {

// A port of its own per test process: other tests take the lock of port 5000 in this namespace.
uint16_t testPort() {
    return static_cast<uint16_t>(40000 + ::getpid() % 20000);
}

TEST(InstallerPortLock, OneInstallerPerInterfaceAndOneForEveryInterfaceConflictsWithAll) {
    struct Case {
        const char* held;
        const char* wanted;
        InstallerPortLock::Result result;
    };
    using R = InstallerPortLock::Result;
    const Case cases[] = {
        {"", "", R::HeldElsewhere},          {"", "vtlockA", R::HeldElsewhere},
        {"vtlockA", "", R::HeldElsewhere},   {"vtlockA", "vtlockA", R::HeldElsewhere},
        {"vtlockA", "vtlockB", R::Acquired},
    };
    const uint16_t port = testPort();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.held) + " then " + c.wanted);
        auto first = std::make_unique<InstallerPortLock>();
        ASSERT_EQ(first->acquire(port, c.held), R::Acquired) << first->text();
        InstallerPortLock second;
        EXPECT_EQ(second.acquire(port, c.wanted), c.result);
        if (c.result == R::HeldElsewhere) {
            std::string where =
                std::string(" on") + (*c.held == 0 ? "" : std::string(" ") + c.held + " of");
            EXPECT_EQ(second.text(), "Another installer (process " + std::to_string(::getpid()) +
                                         ") already uses port " + std::to_string(port) + where +
                                         " this computer; stop it first, or every router would "
                                         "be offered twice");
        }
        // Another port is another lock; the lock goes with its holder.
        InstallerPortLock otherPort;
        EXPECT_EQ(otherPort.acquire(static_cast<uint16_t>(port + 1), c.wanted), R::Acquired);
        first.reset();
        InstallerPortLock after;
        EXPECT_EQ(after.acquire(port, c.wanted),
                  c.result == R::Acquired ? R::HeldElsewhere : R::Acquired);
    }
}

TEST(InstallerPortLock, ALockThatCannotBeMadeSaysWhy) {
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    int lowest = ::dup(0);
    ASSERT_GE(lowest, 0);
    ::close(lowest);
    rlimit none = saved;
    none.rlim_cur = static_cast<rlim_t>(lowest);  // no descriptor left to open
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    InstallerPortLock lock;
    InstallerPortLock::Result result = lock.acquire(testPort(), "vtlockC");
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(result, InstallerPortLock::Result::Failed);
    EXPECT_EQ(lock.text(),
              "Cannot take the installer port lock: socket() failed: Too many open files (24)");
}

}  // namespace
}  // namespace vantrell
