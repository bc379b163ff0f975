#include "runtime/TransferRate.h"

#include <gtest/gtest.h>

namespace vantrell {
namespace {

constexpr uint64_t kSecond = 1'000'000;

TEST(TransferRate, MeasuresTheLastSecondsAndFallsToZeroWhenTheTransferStalls) {
    TransferRate rate;
    EXPECT_EQ(rate.bytesPerSecond(0), 0u);
    rate.record(10 * kSecond, 0);
    EXPECT_EQ(rate.bytesPerSecond(10 * kSecond), 0u);  // one record: no speed yet
    // 100 kB/s, recorded every 10 ms (more often than samples are kept).
    uint64_t bytes = 0;
    for (uint64_t t = 10 * kSecond; t <= 20 * kSecond; t += 10'000) {
        bytes = (t - 10 * kSecond) / 10;
        rate.record(t, bytes);
    }
    EXPECT_EQ(rate.bytesPerSecond(20 * kSecond), 100'000u);
    // Then ten times faster: within the window the speed is the new one alone.
    for (uint64_t t = 20 * kSecond; t <= 30 * kSecond; t += 10'000) {
        rate.record(t, bytes + (t - 20 * kSecond));
    }
    EXPECT_EQ(rate.bytesPerSecond(30 * kSecond), 1'000'000u);
    // Nothing more arrives: the speed falls, and is 0 after a whole window.
    EXPECT_EQ(rate.bytesPerSecond(32 * kSecond), 1'000'000u * 2 / 4);
    EXPECT_EQ(rate.bytesPerSecond(35 * kSecond), 0u);
}

TEST(TransferRate, ACountThatGoesBackStartsOver) {
    TransferRate rate;
    rate.record(0, 0);
    rate.record(kSecond, 1'000'000);
    EXPECT_EQ(rate.bytesPerSecond(kSecond), 1'000'000u);
    rate.record(2 * kSecond, 10);  // a failed install counts from 0 again
    EXPECT_EQ(rate.bytesPerSecond(2 * kSecond), 0u);
    rate.record(3 * kSecond, 5010);
    EXPECT_EQ(rate.bytesPerSecond(3 * kSecond), 5000u);
}

TEST(TransferRate, SecondsLeftRoundUpAndNeedASpeed) {
    EXPECT_EQ(secondsLeft(0, 100), 0u);
    EXPECT_EQ(secondsLeft(1, 100), 1u);
    EXPECT_EQ(secondsLeft(1000, 100), 10u);
    EXPECT_EQ(secondsLeft(1000, 0), 0u);
}

}  // namespace
}  // namespace vantrell
