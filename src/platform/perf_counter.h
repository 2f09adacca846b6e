#pragma once
// The high-resolution performance counter and its frequency, as the stopwatch
// expects them: a tick count that never goes backwards and the number of
// ticks per second. Here the ticks are nanoseconds of the monotonic clock,
// counted from an unspecified start (usually the machine's boot).
#include <cstdint>

namespace platform {

// Ticks per second of query_performance_counter; constant for the run.
int64_t query_performance_frequency();

// The counter now; never less than an earlier reading.
int64_t query_performance_counter();

}  // namespace platform
