#include "runtime/Thread.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "support/LogCapture.h"
#include "support/WaitUntil.h"

namespace vantrell {
namespace {

// What a test body reports back; it lives in the test, so it outlives every thread it waits for.
struct Probe {
    Event constructAllowed;  // the body's constructor waits for it
    Event release;           // a body that ignores its stop event waits for this instead
    Event destroyed;
    std::atomic<uint32_t> threadId{0};
    std::atomic<bool> constructed{false};
    std::atomic<int> runs{0};
};

// A well-behaved body: runs until its stop event is signalled.
class ObedientBody : public ThreadBody {
public:
    explicit ObedientBody(Probe* probe) : m_probe(probe) {
        m_probe->threadId = static_cast<uint32_t>(::syscall(SYS_gettid));
        m_probe->constructAllowed.waitSignalled(kInfinite);
        m_probe->constructed = true;
    }
    ~ObedientBody() override { m_probe->destroyed.set(); }
    void run() override {
        ++m_probe->runs;
        stopEvent().waitSignalled(kInfinite);
    }
    bool stopAsked() { return stopEvent().isSet(); }

private:
    Probe* m_probe;
};

// A body that does not look at its stop event; only the test lets it end.
class DeafBody : public ThreadBody {
public:
    explicit DeafBody(Probe* probe) : m_probe(probe) {}
    ~DeafBody() override { m_probe->destroyed.set(); }
    void run() override { m_probe->release.waitSignalled(kInfinite); }

private:
    Probe* m_probe;
};

// Thread lines reach the log from the thread itself; wait for one, bounded.
bool waitForLine(const test::LogCapture& log, const std::string& line) {
    return test::waitUntil([&] { return log.contains(line); }, 5000);
}

class ThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        m_probe.constructAllowed.set();
    }
    Probe m_probe;
    test::LogCapture m_log;
};

TEST_F(ThreadTest, StartAndStopLogTheThreadAndRunTheBodyOnIt) {
    {
        BodyThread<ObedientBody, Probe*> thread("Router installer", &m_probe);
        thread.start();
        ObedientBody* body = thread.body(5000);
        ASSERT_NE(body, nullptr);
        EXPECT_FALSE(body->stopAsked());
        EXPECT_EQ(thread.id(), m_probe.threadId.load()) << "the body is made on the new thread";
        EXPECT_TRUE(m_log.contains("start thread: " + std::to_string(thread.id()) +
                                   " name=Router installer"));

        thread.stop();
        EXPECT_TRUE(m_probe.destroyed.isSet()) << "the body is deleted before stop returns";
        EXPECT_TRUE(m_log.contains("exit thread: " + std::to_string(thread.id())));
        EXPECT_FALSE(thread.isStarted());
        EXPECT_TRUE(thread.isFinished());
    }
    EXPECT_FALSE(m_log.containsPrefix("ignoring 'terminate': "));
    EXPECT_FALSE(m_log.contains("thread still active, terminating"));
}

TEST_F(ThreadTest, TheSystemShowsEachThreadByItsName) {
    // What ps -L, top -H and a debugger show, in the system's 15 bytes.
    struct Case {
        const char* name;
        const char* shown;
    };
    const Case cases[] = {
        {"PXE Booter", "PXE Booter"},
        {"Router installer", "Router installe"},
        {"local install /dev/sdb", "local install /"},
        // A character the 15 bytes would cut in two is left out whole.
        {"Laufwerk 123 B\xc3\xbcro", "Laufwerk 123 B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BodyThread<ObedientBody, Probe*> thread(c.name, &m_probe);
        thread.start();
        ASSERT_NE(thread.body(5000), nullptr);
        std::ifstream comm("/proc/self/task/" + std::to_string(thread.id()) + "/comm");
        std::string shown;
        std::getline(comm, shown);
        EXPECT_EQ(shown, c.shown);
        thread.stop();
    }
}

TEST_F(ThreadTest, StartingAStartedThreadIsFatal) {
    BodyThread<ObedientBody, Probe*> thread("Router installer", &m_probe);
    thread.start();
    EXPECT_EXIT(thread.start(), ::testing::ExitedWithCode(1), "thread already started");
    thread.stop();
}

TEST_F(ThreadTest, StoppingAStoppedThreadIsFatal) {
    BodyThread<ObedientBody, Probe*> never("PXE Booter", &m_probe);
    EXPECT_EXIT(never.stop(), ::testing::ExitedWithCode(1), "stopping stopped thread");

    BodyThread<ObedientBody, Probe*> once("PXE Booter", &m_probe);
    once.start();
    once.stop();
    EXPECT_EXIT(once.stop(), ::testing::ExitedWithCode(1), "stopping stopped thread");
}

TEST_F(ThreadTest, BodyIgnoringItsStopEventIsLoggedAndLeftRunning) {
    uint32_t id = 0;
    {
        BodyThread<DeafBody, Probe*> thread("PXE Booter", &m_probe);
        thread.setStopTimeout(100);
        thread.start();
        id = thread.id();
        thread.stop();
        EXPECT_TRUE(m_log.contains("ignoring 'terminate': PXE Booter"));
        EXPECT_FALSE(thread.isFinished());
    }
    EXPECT_TRUE(m_log.contains("thread still active, terminating"));

    // The thread outlived its object; it ends cleanly once its body returns.
    m_probe.release.set();
    EXPECT_TRUE(waitForLine(m_log, "exit thread: " + std::to_string(id)));
    EXPECT_TRUE(m_probe.destroyed.isSet());
}

TEST_F(ThreadTest, ZeroStopTimeoutNeverWaits) {
    BodyThread<DeafBody, Probe*> thread("Unnamed", &m_probe);
    thread.setStopTimeout(0);
    thread.start();
    uint32_t id = thread.id();
    // The body is blocked until release, so stop can only return by not waiting.
    thread.stop();
    EXPECT_TRUE(m_log.contains("ignoring 'terminate': Unnamed"));
    m_probe.release.set();
    EXPECT_TRUE(waitForLine(m_log, "exit thread: " + std::to_string(id)));
}

TEST_F(ThreadTest, BodyAccessorWaitsForALateBody) {
    m_probe.constructAllowed.reset();
    BodyThread<ObedientBody, Probe*> thread("Router installer", &m_probe);
    thread.start();
    // The body may be made once the accessor waits for it.
    const pid_t caller = static_cast<pid_t>(::syscall(SYS_gettid));
    std::atomic<bool> waited{false};
    std::thread opener([this, caller, &waited] {
        waited = test::waitUntilBlocked(caller, 30000);
        m_probe.constructAllowed.set();
    });
    auto before = std::chrono::steady_clock::now();
    ObedientBody* body = thread.body(60000);
    auto took = std::chrono::steady_clock::now() - before;
    opener.join();
    EXPECT_TRUE(waited) << "the accessor never waited";
    ASSERT_NE(body, nullptr);
    EXPECT_TRUE(m_probe.constructed) << "only a complete body is handed out";
    // Generous bound: waiting out the whole minute would mean the accessor ignored the body.
    EXPECT_LT(took, std::chrono::seconds(30));
    thread.stop();
}

TEST_F(ThreadTest, BodyAccessorWithoutABodyIsFatal) {
    BodyThread<ObedientBody, Probe*> idle("Router installer", &m_probe);
    EXPECT_EXIT(idle.body(50), ::testing::ExitedWithCode(1), "no code!!!");

    // A body still being made when the wait ends counts as none.
    m_probe.constructAllowed.reset();
    BodyThread<ObedientBody, Probe*> slow("Router installer", &m_probe);
    slow.start();
    EXPECT_EXIT(slow.body(50), ::testing::ExitedWithCode(1), "no code!!!");
    m_probe.constructAllowed.set();
    slow.stop();
}

TEST_F(ThreadTest, StopBeforeTheBodyExistsStillReachesIt) {
    m_probe.constructAllowed.reset();
    BodyThread<ObedientBody, Probe*> thread("Router installer", &m_probe);
    thread.setStopTimeout(0);
    thread.start();
    uint32_t id = thread.id();
    thread.stop();
    m_probe.constructAllowed.set();
    EXPECT_TRUE(waitForLine(m_log, "exit thread: " + std::to_string(id)));
    EXPECT_TRUE(m_probe.destroyed.isSet());
}

TEST_F(ThreadTest, StoppedBodyThreadStartsAFreshBody) {
    BodyThread<ObedientBody, Probe*> thread("Router installer", &m_probe);
    thread.start();
    thread.stop();
    thread.start();
    ObedientBody* body = thread.body(5000);
    ASSERT_NE(body, nullptr);
    EXPECT_FALSE(body->stopAsked()) << "the first life's stop must not reach the second body";
    thread.stop();
    EXPECT_EQ(m_probe.runs, 2);
}

}  // namespace
}  // namespace vantrell
