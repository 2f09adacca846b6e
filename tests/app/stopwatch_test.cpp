/*
 * Tests the Stopwatch, which turns performance-counter counts into seconds. They cover its zeroed
 * start with the counter's frequency, and how elapsed() converts each count to microseconds before
 * subtracting. A stopped stopwatch keeps its reading, while a running one is read afresh without
 * stopping. The frame loop starts and stops once, then reads and restarts every frame. Timed cases
 * sleep and assert only lower bounds, so a slow machine does not fail them.
 */
#include "app/stopwatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/perf_counter.h"

namespace {

// Sleeps at least ms; callers assert slightly less (0.0019 s for 2 ms) to absorb rounding in the
// conversion.
void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

TEST(StopwatchTest, StartsZeroedWithTheCounterFrequency) {
  const Stopwatch s;
  EXPECT_EQ(s.frequency, platform::query_performance_frequency());
  EXPECT_EQ(s.start_count, 0);
  EXPECT_EQ(s.end_count, 0);
  EXPECT_EQ(s.stopped, 0);
  EXPECT_EQ(s.start_us, 0.0);
  EXPECT_EQ(s.end_us, 0.0);
}

// Each count becomes microseconds on its own before the two are subtracted;
// with large counts and an odd frequency that differs from scaling the
// difference of the counts.
TEST(StopwatchTest, ReadingConvertsEachCountBeforeSubtracting) {
  struct Case {
    int64_t frequency, start, end;
  };
  // Large counts, one frame apart, with odd frequencies: 59659 ticks at 3579545 Hz is about 16.7
  // ms, and at these magnitudes the two orders of conversion round differently.
  const Case cases[] = {
      {3579545, 123456789012345, 123456789012345 + 59659},
      {2533200, 98765432109876, 98765432109876 + 42220},
      {10000000, 987654321098765, 987654321098765 + 166667},
      {1000000000, 4000000000000001, 4000000000000001 + 16666667},
  };
  for (const Case& c : cases) {
    Stopwatch s;
    s.frequency = c.frequency;
    s.start_count = c.start;
    s.end_count = c.end;
    // With stopped set, elapsed() uses end_count as given instead of reading the counter, which is
    // why the exact expectations below can hold.
    s.stopped = 1;
    const double k = 1000000.0 / static_cast<double>(c.frequency);
    const double start_us = static_cast<double>(c.start) * k;
    const double end_us = static_cast<double>(c.end) * k;
    const double expected = (end_us - start_us) * 0.000001;
    const double by_difference = static_cast<double>(c.end - c.start) / static_cast<double>(c.frequency);
    // If both orders happened to give the same double, the case could not show which order
    // elapsed() uses.
    ASSERT_NE(expected, by_difference) << "case does not tell the two orders apart";
    EXPECT_EQ(s.elapsed(), expected);
    EXPECT_EQ(s.start_us, start_us);
    EXPECT_EQ(s.end_us, end_us);
    EXPECT_EQ(s.end_count, c.end) << "a stopped stopwatch keeps its stop count";
  }
}

TEST(StopwatchTest, StoppedStopwatchReadsTheSameUntilStarted) {
  Stopwatch s;
  s.start();
  pause_ms(2);
  s.stop();
  const int64_t stop_count = s.end_count;
  const double first = s.elapsed();
  pause_ms(5);
  EXPECT_EQ(s.elapsed(), first);
  EXPECT_EQ(s.end_count, stop_count);
  EXPECT_EQ(s.stopped, 1);
  EXPECT_GE(first, 0.0019);

  s.start();
  EXPECT_EQ(s.stopped, 0);
  pause_ms(5);
  EXPECT_GE(s.elapsed(), 0.0049);
}

TEST(StopwatchTest, RunningStopwatchIsReadNowWithoutStopping) {
  Stopwatch s;
  s.start();
  const int64_t start_count = s.start_count;
  const double a = s.elapsed();
  const int64_t first_end = s.end_count;
  pause_ms(10);
  const double b = s.elapsed();
  EXPECT_GE(a, 0.0);
  EXPECT_GE(b - a, 0.0099);
  EXPECT_GT(s.end_count, first_end);
  EXPECT_EQ(s.start_count, start_count);
  EXPECT_EQ(s.stopped, 0);
}

// The frame loop's pattern: started and stopped once at start-up, then read
// and restarted every frame.
TEST(StopwatchTest, FrameTimerReadsStartUpIntervalThenTimeSinceRestart) {
  Stopwatch frame_timer;
  frame_timer.start();
  frame_timer.stop();
  // Computed the way elapsed() does it, each count scaled before subtracting, so the comparison
  // below can be exact.
  const double interval = (static_cast<double>(frame_timer.end_count) * (1000000.0 / frame_timer.frequency) -
                           static_cast<double>(frame_timer.start_count) * (1000000.0 / frame_timer.frequency)) *
                          0.000001;
  pause_ms(10);
  EXPECT_EQ(frame_timer.elapsed(), interval) << "the first frame time is the start-up interval";
  frame_timer.start();
  pause_ms(10);
  EXPECT_GE(frame_timer.elapsed(), 0.0099);
  const int64_t read_at = frame_timer.end_count;
  frame_timer.start();
  EXPECT_GE(frame_timer.start_count, read_at) << "each frame measures from its own restart";
  frame_timer.elapsed();
  EXPECT_GE(frame_timer.end_count, frame_timer.start_count);
}

TEST(StopwatchTest, NeverStartedMeasuresFromCounterZero) {
  Stopwatch s;
  const double k = 1000000.0 / static_cast<double>(s.frequency);
  const int64_t before = platform::query_performance_counter();
  const double reading = s.elapsed();
  const int64_t after = platform::query_performance_counter();
  // With start_us at zero the reading is the current counter scaled to seconds, so it lies between
  // the counts taken just before and after.
  EXPECT_GE(reading, static_cast<double>(before) * k * 0.000001);
  EXPECT_LE(reading, static_cast<double>(after) * k * 0.000001);
  EXPECT_EQ(s.start_us, 0.0);
}

}  // namespace
