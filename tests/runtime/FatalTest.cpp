/*
 * Checks how a message and an error code become one text, and how fatalError reports that text and
 * ends the process with status 1. Because fatalError does not return, each call runs in the child
 * process of an EXPECT_EXIT, whose standard error is matched against a pattern. The log stream,
 * errno and reporter set there vanish with the child, so no test has to restore them.
 */
#include "runtime/Fatal.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "runtime/Log.h"

namespace vantrell {
namespace {

// The expected texts and numbers are those of Linux. Code 0 and unknown codes still give a full
// text.
TEST(FatalTest, TextIsMessageSystemTextAndCode) {
    struct Case {
        const char* message;
        int code;
        const char* text;
    } cases[] = {
        {"RegCreateKeyEx", ENOENT, "RegCreateKeyEx: No such file or directory (2)"},
        {"bind", EADDRINUSE, "bind: Address already in use (98)"},
        {"thread already started", 0, "thread already started: Success (0)"},
        {"odd", 9999, "odd: Unknown error 9999 (9999)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fatalText(c.message, c.code), c.text);
    }
}

// With no code argument, errno supplies it, so errno is set last before the call. The anchors
// allow just the log line and then the "Error: " line.
TEST(FatalTest, ReportsToLogAndStandardErrorAndExitsWithOne) {
    // The log goes to standard error here so the death test sees both lines.
    EXPECT_EXIT(
        {
            setLogStream(LogStream::StandardError);
            errno = EACCES;
            fatalError("open settings");
        },
        ::testing::ExitedWithCode(1),
        "^open settings: Permission denied \\(13\\)\nError: open settings: Permission denied "
        "\\(13\\)\n$");
}

// errno holds 13 here, yet the text must carry 101.
TEST(FatalTest, ExplicitCodeWinsOverErrno) {
    EXPECT_EXIT(
        {
            errno = EACCES;
            fatalError("sendto", ENETUNREACH);
        },
        ::testing::ExitedWithCode(1), "sendto: Network is unreachable \\(101\\)");
}

TEST(FatalTest, InstalledReporterShowsTheText) {
    EXPECT_EXIT(
        {
            setFatalReporter(
                [](const std::string& text) { fprintf(stderr, "[box] %s\n", text.c_str()); });
            fatalError("Mutex wait timeouted", ETIMEDOUT);
        },
        ::testing::ExitedWithCode(1),
        "\\[box\\] Mutex wait timeouted: Connection timed out \\(110\\)");
}

// The threadsafe style runs the test binary afresh for the child. The exit comes from the worker,
// so join() never returns.
TEST(FatalTest, WorksFromAnotherThread) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::thread worker([] { fatalError("CreateThread", EAGAIN); });
            worker.join();
        },
        ::testing::ExitedWithCode(1), "CreateThread: Resource temporarily unavailable \\(11\\)");
}

TEST(FatalTest, ConcurrentFailuresReportOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The reporter of the first failure is still showing when the others arrive; they wait and
    // the process ends after one report.
    EXPECT_EXIT(
        {
            setFatalReporter([](const std::string& text) {
                // After the first "[box] " the pattern allows no further '[', so a second report
                // would fail the match.
                fprintf(stderr, "[box] %s\n", text.c_str());
                // Holds the first report open long enough for the other thread to fail meanwhile.
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            });
            std::thread first([] { fatalError("first", EIO); });
            std::thread second([] { fatalError("second", EIO); });
            first.join();
            second.join();
        },
        ::testing::ExitedWithCode(1), "^\\[box\\] (first|second)[^[]*$");
}

}  // namespace
}  // namespace vantrell
