#include "runtime/LogHistory.h"

#include <algorithm>
#include <chrono>

namespace vantrell {
namespace {

thread_local std::string t_subject;

int64_t wallMillis() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

LogSubject::LogSubject(std::string subject) : m_outer(std::move(t_subject)) {
    t_subject = std::move(subject);
}

LogSubject::~LogSubject() {
    t_subject = std::move(m_outer);
}

const std::string& LogSubject::current() {
    return t_subject;
}

LogHistory& LogHistory::instance() {
    static LogHistory* history = new LogHistory;  // never destroyed: threads may log at exit
    return *history;
}

void LogHistory::add(std::string_view line) {
    Kept kept{std::string(line.substr(0, kMaxLineBytes)), wallMillis(), t_subject};
    std::lock_guard<std::mutex> guard(m_mutex);
    m_bytes += kept.text.size();
    m_lines.push_back(std::move(kept));
    ++m_last;
    while (m_lines.size() > kMaxLines || m_bytes > kMaxBytes) {
        m_bytes -= m_lines.front().text.size();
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
    uint64_t oldest = m_last - m_lines.size() + 1;  // the number of m_lines.front()
    uint64_t first = std::max(after + 1, oldest);
    result.dropped = after + 1 < oldest;
    for (uint64_t n = first; n <= m_last; ++n) {
        const Kept& kept = m_lines[n - oldest];
        result.lines.push_back(kept.text);
        result.arrivedMillis.push_back(kept.arrivedMillis);
        result.subjects.push_back(kept.subject);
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
