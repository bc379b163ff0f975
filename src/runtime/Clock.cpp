/*
 * Turns CLOCK_MONOTONIC into whole milliseconds, so setting the wall clock never moves it, and
 * serves it through one shared Clock.
 */
#include "runtime/Clock.h"

#include <time.h>

namespace vantrell {

uint64_t tickMillis() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Fractions of a millisecond are cut: 2 s and 999999 ns give 2000.
    return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

namespace {
class SystemClock : public Clock {
public:
    uint64_t millis() const override { return tickMillis(); }
};
}  // namespace

Clock& systemClock() {
    static SystemClock clock;
    return clock;
}

}  // namespace vantrell
