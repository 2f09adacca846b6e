// SeqLock with its writer and two readers on three threads, as the Ui's tool
// and gauge or the input snapshot's latest state are read while they change.
#include "concurrency/seq_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

// Fields of several sizes and a tail byte that does not fill its word, all
// derived from one number: a value put together from two stores shows.
struct Payload {
  uint64_t serial;
  uint32_t spread[11];
  double half;
  uint8_t low;
};

Payload payload_of(uint64_t serial) {
  Payload p{};
  p.serial = serial;
  for (uint32_t i = 0; i < 11; ++i) p.spread[i] = static_cast<uint32_t>(serial * 3 + i);
  p.half = static_cast<double>(serial) / 2.0;
  p.low = static_cast<uint8_t>(serial);
  return p;
}

bool whole(const Payload& p) {
  const Payload want = payload_of(p.serial);
  for (int i = 0; i < 11; ++i) {
    if (p.spread[i] != want.spread[i]) return false;
  }
  return p.half == want.half && p.low == want.low;
}

// Every value a reader gets is one store's, never older than the one before
// it; and what the writer wrote, without atomics, before a store is there for
// the reader that gets that store's value (ThreadSanitizer reports a race
// when it is not ordered).
TEST(SeqLockThreads, ReadersGetWholeValuesInOrderWithWhatCameBefore) {
  constexpr uint64_t kStores = 100000;
  SeqLock<Payload> lock(payload_of(0));
  std::vector<uint64_t> notes(kStores + 1, 0);  // notes[k]: written once, before store k
  std::atomic<int> readers_in{0};
  std::atomic<bool> done{false};

  auto reader = [&](int& bad) {
    uint64_t last = 0;
    bool first_read = true;
    do {
      const Payload p = lock.load();
      if (first_read) readers_in.fetch_add(1, std::memory_order_relaxed);
      first_read = false;
      if (!whole(p) || p.serial < last || p.serial > kStores) {
        ++bad;
        continue;
      }
      last = p.serial;
      if (p.serial > 0 && notes[p.serial] != p.serial * 7) ++bad;
    } while (!done.load(std::memory_order_acquire));
  };
  int bad[2] = {0, 0};
  std::thread first([&] { reader(bad[0]); });
  std::thread second([&] { reader(bad[1]); });

  // The stores start once both readers are reading.
  while (readers_in.load(std::memory_order_relaxed) < 2) std::this_thread::yield();
  for (uint64_t k = 1; k <= kStores; ++k) {
    notes[k] = k * 7;
    lock.store(payload_of(k));
    if (k % 1024 == 0) std::this_thread::yield();  // let the readers in now and then
  }
  done.store(true, std::memory_order_release);
  first.join();
  second.join();

  for (int r = 0; r < 2; ++r) EXPECT_EQ(bad[r], 0) << "reader " << r << " got a torn, older or unordered value";
  const Payload last = lock.load();
  EXPECT_EQ(last.serial, kStores);
  EXPECT_TRUE(whole(last));
}

}  // namespace
