#include "core/rate_meter.hpp"

#include <gtest/gtest.h>

namespace quelta {
namespace {

using namespace std::chrono_literals;
constexpr int64_t MiB = 1 << 20;
const RateMeter::Clock::time_point t0{};

// Samples once a second from second `from` to second `to`, the count growing by perSecond.
void feed(RateMeter& meter, int from, int to, int64_t start, int64_t perSecond) {
  for (int s = from; s <= to; ++s) meter.sample(start + (s - from) * perSecond, t0 + std::chrono::seconds(s));
}

TEST(RateMeter, ASteadyRateShowsAfterTheWarmUpWithTheTimeLeft) {
  RateMeter meter;
  feed(meter, 0, 2, 0, 2 * MiB);
  EXPECT_LT(meter.perSecond(), 0) << "unknown before 3 s of data";
  EXPECT_LT(meter.secondsLeft(4 * MiB, 10 * MiB), 0);
  feed(meter, 3, 10, 6 * MiB, 2 * MiB);
  EXPECT_DOUBLE_EQ(meter.perSecond(), 2.0 * MiB);
  EXPECT_DOUBLE_EQ(meter.secondsLeft(20 * MiB, 30 * MiB), 5);
  EXPECT_LT(meter.secondsLeft(31 * MiB, 30 * MiB), 0) << "past the total";
}

TEST(RateMeter, AStallBringsTheRateToZeroWithinTheWindowAndTheTimeLeftToUnknown) {
  RateMeter meter;
  feed(meter, 0, 10, 0, MiB);
  feed(meter, 11, 13, 10 * MiB, 0);
  EXPECT_GT(meter.perSecond(), 0) << "the last 5 s still hold some progress";
  EXPECT_LT(meter.perSecond(), 1.0 * MiB);
  feed(meter, 14, 16, 10 * MiB, 0);
  EXPECT_DOUBLE_EQ(meter.perSecond(), 0);
  EXPECT_LT(meter.secondsLeft(10 * MiB, 20 * MiB), 0);
}

TEST(RateMeter, BytesAlreadyThereAtTheStartAreNotSpeed) {
  RateMeter meter;
  feed(meter, 0, 6, 800 * MiB, MiB);  // a resumed download: 800 MiB on disk before the first report
  EXPECT_DOUBLE_EQ(meter.perSecond(), 1.0 * MiB);

  // The run's first report says 0 and the finished parts it finds count in its first moments.
  meter = RateMeter();
  meter.sample(0, t0);
  meter.sample(600 * MiB, t0 + 200ms);
  meter.sample(800 * MiB, t0 + 900ms);
  feed(meter, 1, 3, 800 * MiB, MiB);
  EXPECT_DOUBLE_EQ(meter.perSecond(), 1.0 * MiB);

  // A run that begins with bytes already there after the meter measured another one.
  meter.restart();
  EXPECT_LT(meter.perSecond(), 0);
  feed(meter, 20, 24, 2000 * MiB, MiB);
  EXPECT_DOUBLE_EQ(meter.perSecond(), 1.0 * MiB);
}

TEST(RateMeter, ACountGoingBackStartsAFreshMeasurementAndKeepsTheLastRate) {
  RateMeter meter({.window = 5s, .warmUp = 0s, .settle = 0s});
  meter.sample(0, t0);
  EXPECT_LT(meter.perSecond(), 0) << "one sample measures nothing";
  meter.sample(4 * MiB, t0 + 2s);
  EXPECT_DOUBLE_EQ(meter.perSecond(), 2.0 * MiB) << "no warm-up: the second sample gives the rate";
  meter.sample(0, t0 + 3s);
  EXPECT_DOUBLE_EQ(meter.perSecond(), 2.0 * MiB);
  meter.sample(MiB, t0 + 4s);
  EXPECT_DOUBLE_EQ(meter.perSecond(), 1.0 * MiB) << "measured from the count that went back";
}

}  // namespace
}  // namespace quelta
