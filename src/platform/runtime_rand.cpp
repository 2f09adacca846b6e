#include "platform/runtime_rand.h"

#include <atomic>

namespace rt {
namespace {
std::atomic<uint32_t> g_state{1};

constexpr uint32_t next_state(uint32_t s) { return s * 214013u + 2531011u; }
}  // namespace

void srand(uint32_t seed) { g_state.store(seed, std::memory_order_relaxed); }

int rand() {
  // One compare-exchange loop so two threads never take the same step.
  uint32_t old_state = g_state.load(std::memory_order_relaxed);
  uint32_t new_state = next_state(old_state);
  while (!g_state.compare_exchange_weak(old_state, new_state, std::memory_order_relaxed)) {
    new_state = next_state(old_state);
  }
  return static_cast<int>((new_state >> 16) & 0x7FFFu);
}

}  // namespace rt
