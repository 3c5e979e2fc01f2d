/*
 * Drives a stopwatch with a hand-set millisecond tick, so elapsed seconds can be checked exactly
 * and across the wrap of the 32-bit counter. The fixture's watch reads tick_ at each call; one
 * last test uses the default clock, where only bounds and order can be checked.
 */
#include "runtime/stopwatch.h"

#include <gtest/gtest.h>

namespace vt {
namespace {

class StopwatchTest : public ::testing::Test {
 protected:
  uint32_t tick_ = 0;
  TStopwatch watch_{[this] { return tick_; }};
};

TEST_F(StopwatchTest, MeasuresFromStart) {
  tick_ = 1000;
  watch_.Start();
  EXPECT_DOUBLE_EQ(0.0, watch_.ElapsedSeconds());
  tick_ = 3500;
  EXPECT_DOUBLE_EQ(2.5, watch_.ElapsedSeconds());
  // Start again forgets what was measured.
  watch_.Start();
  tick_ = 3750;
  EXPECT_DOUBLE_EQ(0.25, watch_.ElapsedSeconds());
}

TEST_F(StopwatchTest, StartedJustBeforeTheWrapReportsTheTrueTime) {
  tick_ = 0xFFFFFFF0u;  // 16 ms before the wrap
  watch_.Start();
  tick_ = 0xFFFFFFFAu;
  EXPECT_NEAR(0.010, watch_.ElapsedSeconds(), 1e-9);
  // From 0xFFFFFFF0 it is 16 ms to the wrap, and 16 more make 32.
  tick_ = 16;
  EXPECT_NEAR(0.032, watch_.ElapsedSeconds(), 1e-9);
  tick_ = 20016;
  EXPECT_NEAR(20.032, watch_.ElapsedSeconds(), 1e-9);
}

// One step, 1073754169 ms, is under 2^32, so no single gap between polls hides a whole wrap.
TEST_F(StopwatchTest, SpansLongerThanAWrapAreKeptWhenPolled) {
  // Polled every 2^30 + 12345 ms, the tick counter wraps several times.
  const uint32_t step = (1u << 30) + 12345;
  tick_ = 4000000000u;
  watch_.Start();
  double expected = 0;
  for (int i = 0; i < 10; ++i) {
    tick_ += step;  // wraps modulo 2^32
    expected += step * 0.001;
    ASSERT_NEAR(expected, watch_.ElapsedSeconds(), 1e-6) << "poll " << i;
  }
}

TEST(StopwatchRealClockTest, NeverGoesBackwards) {
  TStopwatch watch;
  watch.Start();
  const double first = watch.ElapsedSeconds();
  EXPECT_GE(first, 0.0);
  EXPECT_LT(first, 5.0);
  EXPECT_GE(watch.ElapsedSeconds(), first);
}

}  // namespace
}  // namespace vt
