#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace vantrell::test {

// Collects every diagnostic log line while it lives, as the Log pane does: it listens to the
// log's history. The lines still go to the log's stream as well. Captures may nest.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const;
    // True when some line equals text.
    bool contains(const std::string& text) const;
    // True when some line starts with prefix.
    bool containsPrefix(const std::string& prefix) const;
    void clear();

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
    uint64_t m_listener = 0;
};

}  // namespace vantrell::test
