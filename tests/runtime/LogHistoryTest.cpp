#include "runtime/LogHistory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "runtime/Log.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace vantrell {
namespace {

TEST(LogHistory, KeepsTheNewestLinesWithinItsBoundsInOrder) {
    struct Case {
        const char* name;
        size_t lines;
        size_t lineBytes;
        size_t kept;
    };
    // In the last case each line is three times the limit but counts at its cut length, so as many
    // are kept as in the case before.
    const Case cases[] = {
        {"a few", 3, 10, 3},
        {"too many lines", LogHistory::kMaxLines + 1000, 10, LogHistory::kMaxLines},
        {"too many bytes", 1000, LogHistory::kMaxLineBytes,
         LogHistory::kMaxBytes / LogHistory::kMaxLineBytes},
        {"lines cut to their limit", 200, 3 * LogHistory::kMaxLineBytes,
         LogHistory::kMaxBytes / LogHistory::kMaxLineBytes},
    };
    for (const Case& k : cases) {
        LogHistory history;
        for (size_t i = 1; i <= k.lines; ++i) {
            std::string number = std::to_string(i);
            history.add(number + std::string(k.lineBytes - number.size(), '.'));
        }
        LogHistory::Lines all = history.linesAfter(0);
        ASSERT_EQ(all.lines.size(), k.kept) << k.name;
        EXPECT_EQ(all.last, k.lines) << k.name;
        EXPECT_EQ(all.dropped, k.kept < k.lines) << k.name;
        // Newest last, each cut to the line limit at most.
        EXPECT_EQ(all.lines.back().rfind(std::to_string(k.lines), 0), 0u) << k.name;
        // With 3 lines and 3 kept, the oldest is 3 - 3 + 1 = 1.
        EXPECT_EQ(all.lines.front().rfind(std::to_string(k.lines - k.kept + 1), 0), 0u) << k.name;
        EXPECT_EQ(all.lines.back().size(), std::min(k.lineBytes, LogHistory::kMaxLineBytes));
        // A reader that has seen all but the last two gets those two.
        LogHistory::Lines news = history.linesAfter(k.lines - 2);
        ASSERT_EQ(news.lines.size(), 2u) << k.name;
        // Older lines may be gone, but none that this reader had yet to see.
        EXPECT_FALSE(news.dropped);
        EXPECT_TRUE(history.linesAfter(k.lines).lines.empty());
    }
}

TEST(LogHistory, ListenersHearEachLineWholeUntilTheyLeave) {
    LogHistory history;
    std::vector<std::string> heard;
    // Each view is copied into a string, since it need not outlive the call.
    uint64_t id = history.subscribe([&](std::string_view line) { heard.emplace_back(line); });
    std::string longLine(LogHistory::kMaxLineBytes + 10, 'x');
    history.add("one");
    history.add(longLine);
    history.unsubscribe(id);
    history.add("three");
    EXPECT_EQ(heard, (std::vector<std::string>{"one", longLine}));
}

// A capture listens beside the stream: the lines still reach standard output, and an inner
// capture ending leaves the outer one listening.
TEST(LogHistory, TheLogWritesEachLineToItsStreamAndToTheHistory) {
    test::TempDir dir;
    std::string path = dir.file("stdout");
    fflush(stdout);
    // Keeps the original standard output open, as freopen closes the stream's own descriptor.
    int saved = dup(STDOUT_FILENO);
    ASSERT_NE(freopen(path.c_str(), "w", stdout), nullptr);
    // The instance is shared by the whole process, so lines logged earlier are left out by number.
    uint64_t before = LogHistory::instance().linesAfter(0).last;
    test::LogCapture outer;
    {
        test::LogCapture inner;
        logLine("a line for both\n");
        EXPECT_EQ(inner.lines(), (std::vector<std::string>{"a line for both"}));
    }
    // No newline is given here, yet the file gets one; the history and captures hold both lines
    // without it.
    logFormat("and %d more", 1);
    // Must come before dup2, or lines still buffered would go to the restored output instead of
    // the file.
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::ifstream written(path);
    std::stringstream text;
    text << written.rdbuf();
    EXPECT_EQ(text.str(), "a line for both\nand 1 more\n");
    LogHistory::Lines lines = LogHistory::instance().linesAfter(before);
    EXPECT_EQ(lines.lines, (std::vector<std::string>{"a line for both", "and 1 more"}));
    EXPECT_EQ(outer.lines(), lines.lines);
}

TEST(LogHistory, EachLineKeepsWhenItArrivedAndTheSubjectItWasLoggedFor) {
    using namespace std::chrono;
    LogHistory history;
    auto now = [] {
        return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    };
    int64_t before = now();
    history.add("nobody's");
    {
        LogSubject router("02:52:53:00:00:01");
        history.add("the router's");
        {
            LogSubject other("02:52:53:00:00:02");
            history.add("the other's");
        }
        history.add("the router's again");
        // Another thread logs for its own subject, none here.
        std::thread([&] { history.add("another thread's"); }).join();
    }
    history.add("nobody's again");
    int64_t after = now();
    LogHistory::Lines lines = history.linesAfter(0);
    ASSERT_EQ(lines.lines.size(), 6u);
    EXPECT_EQ(lines.subjects,
              (std::vector<std::string>{"", "02:52:53:00:00:01", "02:52:53:00:00:02",
                                        "02:52:53:00:00:01", "", ""}));
    ASSERT_EQ(lines.arrivedMillis.size(), 6u);
    for (int64_t arrived : lines.arrivedMillis) {
        EXPECT_GE(arrived, before);
        EXPECT_LE(arrived, after);
    }
}

}  // namespace
}  // namespace vantrell
