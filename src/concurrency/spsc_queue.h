#pragma once
// A bounded queue of small values from one producer thread to one consumer
// thread, neither of which ever waits for the other.
//
// Contract:
// - One producer calls try_push, one consumer calls try_pop. An end may
//   move to another thread only through a hand-over that orders the two (a
//   thread start or join, a release store the new owner acquires).
// - Values arrive in the order they were pushed, each exactly once, whole.
//   A value popped comes with everything the producer did before pushing it.
// - A full queue refuses the value (try_push returns false and the value is
//   dropped) instead of waiting for room; an empty one returns false from
//   try_pop. Capacity values fit.
// - Both ends are wait-free: a fixed number of steps, no lock, no
//   allocation, no system call; so the audio thread may be either end.
// - T is trivially copyable and Capacity a power of two. The values live in
//   the queue itself: a large T or Capacity makes a large object.
#include <array>
#include <atomic>
#include <cstddef>
#include <type_traits>

template <typename T, std::size_t Capacity>
class SpscQueue {
  static_assert(Capacity >= 2 && (Capacity & (Capacity - 1)) == 0, "capacity must be a power of two");
  static_assert(std::is_trivially_copyable<T>::value, "values are copied by the ends");

 public:
  // Producer only. False when the queue is full; the value is then dropped.
  bool try_push(const T& value) {
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    if (tail - head_cache_ == Capacity) {
      head_cache_ = head_.load(std::memory_order_acquire);
      if (tail - head_cache_ == Capacity) return false;
    }
    slots_[tail & (Capacity - 1)] = value;
    tail_.store(tail + 1, std::memory_order_release);
    return true;
  }

  // Consumer only. False when the queue is empty.
  bool try_pop(T& out) {
    const std::size_t head = head_.load(std::memory_order_relaxed);
    if (head == tail_cache_) {
      tail_cache_ = tail_.load(std::memory_order_acquire);
      if (head == tail_cache_) return false;
    }
    out = slots_[head & (Capacity - 1)];
    head_.store(head + 1, std::memory_order_release);
    return true;
  }

  static constexpr std::size_t capacity() { return Capacity; }

 private:
  // Producer and consumer indices on separate cache lines, each with the
  // owner's cached copy of the other side's index beside it.
  alignas(64) std::atomic<std::size_t> tail_{0};
  std::size_t head_cache_ = 0;
  alignas(64) std::atomic<std::size_t> head_{0};
  std::size_t tail_cache_ = 0;
  alignas(64) std::array<T, Capacity> slots_{};
};
