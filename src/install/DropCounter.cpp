/*
 * Keeps a running total and a count of unreported drops; drop itself goes through flush, so both
 * callers share one rate limit.
 */
#include "install/DropCounter.h"

#include "runtime/Log.h"

namespace vantrell {

namespace {
constexpr uint64_t kReportIntervalMicros = 1'000'000;
}

void DropCounter::drop(uint64_t nowMicros) {
    ++m_total;
    ++m_unreported;
    flush(nowMicros);
}

void DropCounter::flush(uint64_t nowMicros) {
    // After a line at 5,000,000, drops at 5,200,000 and 5,900,000 wait, and a flush at 6,000,000
    // reports 2.
    if (m_unreported == 0 || (m_logged && nowMicros < m_lastLogMicros + kReportIntervalMicros)) {
        return;
    }
    logLine(m_before + std::to_string(m_unreported) + m_after);
    m_unreported = 0;
    m_lastLogMicros = nowMicros;
    m_logged = true;
}

}  // namespace vantrell
