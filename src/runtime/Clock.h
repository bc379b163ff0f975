#pragma once

#include <atomic>
#include <cstdint>

namespace vantrell {

// Milliseconds of a monotonic clock, the platform's tick count.
uint64_t tickMillis();

// Time as the services see it; tests inject a ManualClock so time-outs fire without waiting.
class Clock {
public:
    virtual ~Clock() = default;
    virtual uint64_t millis() const = 0;
    uint64_t micros() const { return millis() * 1000; }
};

// The monotonic clock of the machine.
Clock& systemClock();

// A clock that moves only when told to.
class ManualClock : public Clock {
public:
    explicit ManualClock(uint64_t startMillis = 1000000) : m_now(startMillis) {}
    uint64_t millis() const override { return m_now.load(); }
    void advance(uint64_t ms) { m_now += ms; }
    void set(uint64_t ms) { m_now = ms; }

private:
    std::atomic<uint64_t> m_now;
};

}  // namespace vantrell
