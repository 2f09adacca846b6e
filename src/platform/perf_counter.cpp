/*
 * Reads the monotonic clock in nanoseconds, so the counter's frequency is a fixed billion ticks
 * per second.
 */
#include "platform/perf_counter.h"

#include <ctime>

namespace platform {

int64_t query_performance_frequency() { return 1000000000; }

int64_t query_performance_counter() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Seconds scaled to nanoseconds plus the nanosecond part: 3 s and 500 ns give 3000000500.
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace platform
