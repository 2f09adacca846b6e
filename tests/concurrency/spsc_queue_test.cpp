// SpscQueue with its producer and its consumer on two threads, as the Ui's
// commands go from the audio thread to the frame loop and the input states
// from the frame loop to the audio thread.
#include "concurrency/spsc_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

// Several words derived from one number: a value copied while it was being
// overwritten shows.
struct Item {
  uint64_t serial;
  uint32_t spread[5];
};

Item item_of(uint64_t serial) {
  Item it{};
  it.serial = serial;
  for (uint32_t i = 0; i < 5; ++i) it.spread[i] = static_cast<uint32_t>(serial * 5 + i);
  return it;
}

// A small queue that is full and empty again and again: the consumer gets
// every value once, whole and in order, with what the producer wrote
// (without atomics) before pushing it; a full queue holds exactly its
// capacity and refuses the next value.
TEST(SpscQueueThreads, EveryValueArrivesOnceInOrderThroughFullAndEmpty) {
  constexpr std::size_t kCapacity = 8;
  constexpr uint64_t kValues = 200000;
  SpscQueue<Item, kCapacity> queue;
  std::vector<uint64_t> notes(kValues, 0);  // notes[k]: written once, before value k is pushed
  std::atomic<bool> filled{false};
  std::atomic<bool> producer_done{false};

  std::size_t pushed_when_first_full = 0;
  std::thread producer([&] {
    uint64_t k = 0;
    while (k < kValues) {
      notes[k] = k * 7;
      if (queue.try_push(item_of(k))) {
        ++k;
        continue;
      }
      if (!filled.load(std::memory_order_relaxed)) {
        pushed_when_first_full = static_cast<std::size_t>(k);
        filled.store(true, std::memory_order_release);
      }
      std::this_thread::yield();
    }
    producer_done.store(true, std::memory_order_release);
  });

  // The consumer starts once the producer has met a full queue (or has
  // pushed everything, which a queue that never fills lets it do), and stops
  // when the producer is done and the queue is empty.
  while (!filled.load(std::memory_order_acquire) && !producer_done.load(std::memory_order_acquire)) {
    std::this_thread::yield();
  }
  uint64_t received = 0;
  uint64_t bad = 0;
  for (;;) {
    Item it;
    if (!queue.try_pop(it)) {
      if (!producer_done.load(std::memory_order_acquire)) {
        std::this_thread::yield();
        continue;
      }
      if (!queue.try_pop(it)) break;
    }
    const Item want = item_of(received);
    bool same = it.serial == want.serial;
    for (int i = 0; i < 5; ++i) same = same && it.spread[i] == want.spread[i];
    if (!same || it.serial >= kValues || notes[it.serial] != it.serial * 7) ++bad;
    ++received;
  }
  producer.join();

  EXPECT_EQ(pushed_when_first_full, kCapacity);
  EXPECT_EQ(received, kValues) << "values lost or repeated";
  EXPECT_EQ(bad, 0u) << "values out of order, torn or without what came before them";
}

}  // namespace
