/*
 * Copies log lines from the LogHistory subscription into a list that tests can query, with one
 * mutex guarding it against lines logged by other threads.
 */
#include "support/LogCapture.h"

#include "runtime/LogHistory.h"

namespace vantrell::test {

LogCapture::LogCapture() {
    m_listener = LogHistory::instance().subscribe([this](std::string_view line) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_lines.emplace_back(line);
    });
}

LogCapture::~LogCapture() {
    // The listener holds this object's address, so it must go before the members do.
    LogHistory::instance().unsubscribe(m_listener);
}

std::vector<std::string> LogCapture::lines() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_lines;
}

bool LogCapture::contains(const std::string& text) const {
    std::lock_guard<std::mutex> guard(m_mutex);
    for (const std::string& line : m_lines) {
        if (line == text) {
            return true;
        }
    }
    return false;
}

bool LogCapture::containsPrefix(const std::string& prefix) const {
    std::lock_guard<std::mutex> guard(m_mutex);
    for (const std::string& line : m_lines) {
        // A line shorter than the prefix compares as different, and an empty prefix matches any
        // line.
        if (line.compare(0, prefix.size(), prefix) == 0) {
            return true;
        }
    }
    return false;
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_lines.clear();
}

}  // namespace vantrell::test
