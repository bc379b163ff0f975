#include "netboot/CountedLogLine.h"

#include "runtime/Log.h"

namespace vantrell {

void CountedLogLine::count() {
    ++m_pending;
    ++m_total;
    flush();
}

void CountedLogLine::flush() {
    if (m_pending == 0) {
        return;
    }
    uint64_t now = m_clock->millis();
    if (m_logged && now - m_loggedAt < kIntervalMs) {
        return;
    }
    logLine(m_text + std::to_string(m_pending));
    m_pending = 0;
    m_loggedAt = now;
    m_logged = true;
}

}  // namespace vantrell
