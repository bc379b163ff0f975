#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vantrell {

// The recent lines of the diagnostic log, kept in memory for a window to show: at most
// kMaxLines lines of kMaxBytes in all, the oldest dropped first. Every line the log writes
// comes here as well (the log still writes it to its stream). Lines carry sequence numbers
// from 1, so a reader asks only for what it has not seen. Safe on any thread.
class LogHistory {
public:
    static constexpr size_t kMaxLines = 5000;
    static constexpr size_t kMaxBytes = 1 << 20;
    // A longer line is kept cut to this length.
    static constexpr size_t kMaxLineBytes = 8192;

    // The one history of the process.
    static LogHistory& instance();

    void add(std::string_view line);

    struct Lines {
        std::vector<std::string> lines;  // oldest first
        // For each line: when it was logged (wall clock, milliseconds since 1970) and the
        // subject it was logged for (a router's hardware address), empty for none.
        std::vector<int64_t> arrivedMillis;
        std::vector<std::string> subjects;
        uint64_t last = 0;     // the number of the newest line returned (or seen)
        bool dropped = false;  // lines after the asked number are gone already
    };
    // The lines kept whose number is above after.
    Lines linesAfter(uint64_t after) const;

    // Called with each new line as it was logged (before any cut), on the thread that logged
    // it, with no lock of the log held. A listener must be quick and must not log. Removing it
    // waits for a call under way.
    using Listener = std::function<void(std::string_view line)>;
    uint64_t subscribe(Listener listener);
    void unsubscribe(uint64_t id);

private:
    struct Kept {
        std::string text;
        int64_t arrivedMillis = 0;
        std::string subject;
    };
    mutable std::mutex m_mutex;
    std::deque<Kept> m_lines;
    size_t m_bytes = 0;
    uint64_t m_last = 0;  // the number of the newest line
    std::map<uint64_t, Listener> m_listeners;
    uint64_t m_nextListener = 1;
};

// While one lives, the lines its thread logs are kept as logged for subject (a router's
// hardware address), so a reader can show one router's lines alone; the log's own text stays
// as it is. Nested subjects restore the outer one.
class LogSubject {
public:
    explicit LogSubject(std::string subject);
    ~LogSubject();
    LogSubject(const LogSubject&) = delete;
    LogSubject& operator=(const LogSubject&) = delete;

    // The subject of the calling thread; empty for none.
    static const std::string& current();

private:
    std::string m_outer;
};

}  // namespace vantrell
