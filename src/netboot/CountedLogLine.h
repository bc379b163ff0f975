#pragma once

#include <cstdint>
#include <string>

#include "runtime/Clock.h"

namespace vantrell {

// A log line for an event that can come in a flood (a burst of routers, a flood of requests):
// the first one is logged at once, the later ones are counted and logged as one line a second,
// text followed by the count since the last line.
class CountedLogLine {
public:
    static constexpr uint64_t kIntervalMs = 1000;

    explicit CountedLogLine(std::string text, const Clock& clock = systemClock())
        : m_text(std::move(text)), m_clock(&clock) {}

    // One more event; logged now when the last line is a second old.
    void count();
    // Logs the events counted since the last line, once that line is a second old. The owner's
    // loop calls it at least once a second.
    void flush();
    // Events so far, logged or not.
    uint64_t total() const { return m_total; }

private:
    std::string m_text;
    const Clock* m_clock;
    uint64_t m_pending = 0;
    uint64_t m_total = 0;
    uint64_t m_loggedAt = 0;
    bool m_logged = false;
};

}  // namespace vantrell
