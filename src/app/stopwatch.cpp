/*
 * Reads the performance counter at start and at stop, or at each reading while running, and turns
 * the two counts into seconds.
 */
#include "app/stopwatch.h"

#include "platform/perf_counter.h"

Stopwatch::Stopwatch() : frequency(platform::query_performance_frequency()) {}

void Stopwatch::start() {
  stopped = 0;
  start_count = platform::query_performance_counter();
}

void Stopwatch::stop() {
  stopped = 1;
  end_count = platform::query_performance_counter();
}

double Stopwatch::elapsed() {
  if (stopped == 0) end_count = platform::query_performance_counter();
  // k is microseconds per tick: at 10,000,000 ticks a second k is 0.1, so counts 5,000,000 apart
  // read 0.5 seconds.
  const double k = 1000000.0 / static_cast<double>(frequency);
  start_us = static_cast<double>(start_count) * k;
  end_us = static_cast<double>(end_count) * k;
  return (end_us - start_us) * 0.000001;
}
