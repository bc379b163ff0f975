/*
 * Keeps a ring of byte counts spaced by kSampleMicros and derives a speed from the latest record
 * and the oldest sample in the window. Records must come first. secondsLeft rounds up the time
 * that speed implies.
 */
#include "runtime/TransferRate.h"

#include <algorithm>

namespace vantrell {

void TransferRate::record(uint64_t micros, uint64_t bytes) {
    // Going backwards drops the history, so the unsigned subtractions in bytesPerSecond cannot
    // wrap.
    if (m_count > 0 && (bytes < m_latest.bytes || micros < m_latest.micros)) {
        m_count = 0;
    }
    m_latest = {micros, bytes};
    if (m_count > 0 && micros < at(0).micros + kSampleMicros) {
        return;
    }
    m_newest = (m_newest + 1) % kSamples;
    m_samples[m_newest] = m_latest;
    if (m_count < kSamples) {
        ++m_count;
    }
}

uint32_t TransferRate::bytesPerSecond(uint64_t nowMicros) const {
    if (m_count == 0) {
        return 0;
    }
    uint64_t end = std::max(nowMicros, m_latest.micros);
    // The oldest sample still inside the window; none when the transfer has stalled.
    const Sample* oldest = nullptr;
    for (size_t age = 0; age < m_count; ++age) {
        const Sample& s = at(age);
        if (s.micros + kWindowMicros < end) {
            break;
        }
        oldest = &s;
    }
    if (oldest == nullptr || end - oldest->micros < kSampleMicros) {
        return 0;
    }
    // Dividing by the time up to now makes a stall lower the rate: 1,000,000 bytes over 2 s give
    // 500,000.
    uint64_t rate = (m_latest.bytes - oldest->bytes) * 1'000'000 / (end - oldest->micros);
    return rate > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(rate);
}

uint64_t secondsLeft(uint64_t remainingBytes, uint32_t bytesPerSecond) {
    if (bytesPerSecond == 0) {
        return 0;
    }
    return (remainingBytes + bytesPerSecond - 1) / bytesPerSecond;
}

}  // namespace vantrell
