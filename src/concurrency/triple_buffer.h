#pragma once
// A three-slot hand-over of the newest value from one writer thread to one
// reader thread, neither of which ever waits for the other.
//
// Contract:
// - One writer: it fills write_slot() as it likes, then publish() makes that
//   slot the newest and hands the writer another slot to fill (whose content
//   is whatever an older value left there).
// - One reader: acquire() takes the newest published slot when one was
//   published since its last acquire (true) and otherwise keeps the slot it
//   has (false); read_slot() is that slot, untouched by the writer until
//   the reader's next acquire.
// - Latest wins: a value published and then replaced before the reader
//   acquired it is never seen.
// - publish() and acquire() are one atomic exchange each: wait-free, no
//   lock, no allocation, no system call. The exchange orders the slot's
//   content: the reader sees everything the writer wrote before publish().
// - Either end may move to another thread only through a hand-over that
//   orders the two (a thread start or join, a release store the new owner
//   acquires).
// - The three slots live in the buffer, value-initialised: a large T makes
//   a large object (keep it on the heap).
#include <atomic>

template <typename T>
class TripleBuffer {
 public:
  // --- writer --------------------------------------------------------------
  T& write_slot() { return slots_[write_]; }
  void publish() {
    const int previous = middle_.exchange(write_ | kFresh, std::memory_order_acq_rel);
    write_ = previous & kIndex;
  }

  // --- reader --------------------------------------------------------------
  bool acquire() {
    if ((middle_.load(std::memory_order_relaxed) & kFresh) == 0) return false;
    const int previous = middle_.exchange(read_, std::memory_order_acq_rel);
    read_ = previous & kIndex;
    return true;
  }
  T& read_slot() { return slots_[read_]; }
  const T& read_slot() const { return slots_[read_]; }

 private:
  static constexpr int kIndex = 3;
  static constexpr int kFresh = 4;
  T slots_[3]{};
  int write_ = 0;              // the writer's own slot
  int read_ = 1;               // the reader's own slot
  std::atomic<int> middle_{2};  // the published slot, with kFresh while unread
};
