#pragma once
// Elapsed wall-clock time from the high-resolution performance counter.
// Readings go through microseconds in double precision: each count is
// converted on its own and the two are then subtracted.
#include <cstdint>

class Stopwatch {
 public:
  // Takes the counter's frequency; both counts 0, not stopped.
  Stopwatch();

  // Clears the stopped flag, then takes the start count.
  void start();

  // Sets the stopped flag, then takes the end count.
  void stop();

  // Seconds from the start count to the end count. A running stopwatch is
  // read at this moment (its end count taken now); a stopped one keeps the
  // count of its stop, so it reads the same until it is started again.
  // Never starts or stops the stopwatch.
  double elapsed();

  double start_us = 0.0;    // start count in microseconds, as of the last reading
  double end_us = 0.0;      // end count in microseconds, as of the last reading
  int32_t stopped = 0;      // 1 after stop, 0 after start
  int64_t frequency = 0;    // counter ticks per second
  int64_t start_count = 0;  // counter at the last start
  int64_t end_count = 0;    // counter at the last stop, or at the last reading while running
};
