/*
 * Checks the performance counter: its frequency is positive and the same on every call, and the
 * counter never decreases and keeps pace with a real sleep.
 */
#include "platform/perf_counter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

TEST(PerfCounter, FrequencyIsFixedAndPositive) {
  const int64_t f = platform::query_performance_frequency();
  EXPECT_GT(f, 0);
  EXPECT_EQ(platform::query_performance_frequency(), f);
}

TEST(PerfCounter, NeverGoesBackAndFollowsRealTime) {
  int64_t previous = platform::query_performance_counter();
  for (int i = 0; i < 100000; ++i) {
    const int64_t now = platform::query_performance_counter();
    ASSERT_GE(now, previous);
    previous = now;
  }
  const int64_t before = platform::query_performance_counter();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const int64_t after = platform::query_performance_counter();
  // A 20 ms sleep is a fiftieth of a second, so at least frequency / 50 ticks must pass.
  EXPECT_GE(after - before, platform::query_performance_frequency() / 50);
}

}  // namespace
