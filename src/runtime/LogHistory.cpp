/*
 * Keeps a bounded queue of recent log lines and hands each new one to the subscribed listeners. A
 * single counter numbers the lines, so a line's number follows from its place in the queue. One
 * mutex guards all of this and stays held while listeners run, so a listener must not call back
 * into this class.
 */
#include "runtime/LogHistory.h"

#include <algorithm>

namespace vantrell {

LogHistory& LogHistory::instance() {
    static LogHistory* history = new LogHistory;  // never destroyed: threads may log at exit
    return *history;
}

void LogHistory::add(std::string_view line) {
    std::lock_guard<std::mutex> guard(m_mutex);
    std::string kept(line.substr(0, kMaxLineBytes));
    m_bytes += kept.size();
    m_lines.push_back(std::move(kept));
    ++m_last;
    // A kept line has at most 8192 bytes, far below kMaxBytes, so the newest line always stays.
    while (m_lines.size() > kMaxLines || m_bytes > kMaxBytes) {
        m_bytes -= m_lines.front().size();
        m_lines.pop_front();
    }
    // Under the lock, so that a listener removed is never called afterwards.
    for (const auto& [id, listener] : m_listeners) {
        listener(line);
    }
}

LogHistory::Lines LogHistory::linesAfter(uint64_t after) const {
    std::lock_guard<std::mutex> guard(m_mutex);
    Lines result;
    result.last = m_last;
    // With m_last 7 and 3 lines kept, the oldest is 7 - 3 + 1 = 5; asking after 2 then reports a
    // loss, since 3 < 5.
    uint64_t oldest = m_last - m_lines.size() + 1;  // the number of m_lines.front()
    uint64_t first = std::max(after + 1, oldest);
    result.dropped = after + 1 < oldest;
    for (uint64_t n = first; n <= m_last; ++n) {
        result.lines.push_back(m_lines[n - oldest]);
    }
    return result;
}

uint64_t LogHistory::subscribe(Listener listener) {
    std::lock_guard<std::mutex> guard(m_mutex);
    uint64_t id = m_nextListener++;
    m_listeners.emplace(id, std::move(listener));
    return id;
}

void LogHistory::unsubscribe(uint64_t id) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_listeners.erase(id);
}

}  // namespace vantrell
