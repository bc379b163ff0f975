#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vantrell {

// The speed of a transfer over its last few seconds, from the running count of bytes sent: a
// stall shows as a falling speed within the window, and a fast start is not averaged in for
// ever. Fixed memory; not thread-safe (its owner's lock guards it).
class TransferRate {
public:
    // The window the speed is measured over, and the spacing of the samples kept in it.
    static constexpr uint64_t kWindowMicros = 4'000'000;
    static constexpr uint64_t kSampleMicros = 250'000;

    // The count of bytes sent so far, at a time of a monotonic clock. A count below the last one
    // starts over.
    void record(uint64_t micros, uint64_t bytes);
    // Bytes per second over the window that ends now (or at the last record, if later): 0
    // until two records lie a sample spacing apart, and 0 again once nothing was recorded for a
    // whole window.
    uint32_t bytesPerSecond(uint64_t nowMicros) const;
    void reset() { m_count = 0; }

private:
    struct Sample {
        uint64_t micros;
        uint64_t bytes;
    };
    static constexpr size_t kSamples = kWindowMicros / kSampleMicros + 1;

    const Sample& at(size_t age) const { return m_samples[(m_newest + kSamples - age) % kSamples]; }

    std::array<Sample, kSamples> m_samples{};
    size_t m_newest = 0;
    size_t m_count = 0;
    Sample m_latest{};  // the last record, also between samples
};

// Seconds left for the bytes still to send at a speed; 0 when the speed is 0.
uint64_t secondsLeft(uint64_t remainingBytes, uint32_t bytesPerSecond);

}  // namespace vantrell
