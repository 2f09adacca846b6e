#pragma once
// The newest value of a small trivially copyable T, written by one thread and
// read whole by any number of others.
//
// Contract:
// - One writer at a time. store() never waits, takes no lock, allocates
//   nothing and makes no system call: it bumps a sequence number to odd,
//   copies the value in, and bumps it to even again. The writer may move to
//   another thread only through a hand-over that orders the two (a thread
//   start or join, a release store the new writer acquires).
// - Readers, any number, on any thread: load() returns the value of one
//   whole store() (or the constructor's value), never parts of two. It may
//   wait: while a store is under way, or when one overtook the copy, it
//   tries again and yields between tries. So a thread that must never wait
//   (the audio thread) only writes, or reads what it alone writes.
// - load() returns the last value stored before it, or a newer one; and a
//   reader that gets a value also sees everything the writer did before
//   storing it.
// - The value travels as 32-bit words, each an atomic stored with release
//   and loaded with acquire: there is no data race under the C++ memory
//   model, so ThreadSanitizer has nothing to report. The release on each
//   word keeps the odd sequence number ahead of it; the acquire on each word
//   keeps the reader's second look at the number behind it. A reader that
//   sees any word of a newer store therefore also sees that store's odd
//   number, and discards its copy.
// - The sequence number has 64 bits: it never comes round to a value a
//   reader saw before.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <thread>
#include <type_traits>

template <typename T>
class SeqLock {
  static_assert(std::is_trivially_copyable<T>::value, "the value is copied word by word");
  static_assert(std::is_default_constructible<T>::value, "load() builds the value it returns");
  static_assert(std::atomic<uint64_t>::is_always_lock_free && std::atomic<uint32_t>::is_always_lock_free,
                "the writer must never wait");

 public:
  SeqLock() : SeqLock(T{}) {}
  explicit SeqLock(const T& initial) { write_words(initial); }
  SeqLock(const SeqLock&) = delete;
  SeqLock& operator=(const SeqLock&) = delete;

  // --- the writer ------------------------------------------------------------
  void store(const T& value) {
    const uint64_t seq = seq_.load(std::memory_order_relaxed);
    seq_.store(seq + 1, std::memory_order_relaxed);
    write_words(value);
    seq_.store(seq + 2, std::memory_order_release);
  }

  // --- readers -----------------------------------------------------------------
  T load() const {
    uint32_t words[kWords];
    for (;;) {
      const uint64_t before = seq_.load(std::memory_order_acquire);
      if ((before & 1u) == 0) {
        for (std::size_t i = 0; i < kWords; ++i) words[i] = words_[i].load(std::memory_order_acquire);
        if (seq_.load(std::memory_order_relaxed) == before) break;
      }
      std::this_thread::yield();
    }
    T value;
    std::memcpy(&value, words, sizeof(T));
    return value;
  }

 private:
  static constexpr std::size_t kWords = (sizeof(T) + sizeof(uint32_t) - 1) / sizeof(uint32_t);

  void write_words(const T& value) {
    uint32_t words[kWords] = {};
    std::memcpy(words, &value, sizeof(T));
    for (std::size_t i = 0; i < kWords; ++i) words_[i].store(words[i], std::memory_order_release);
  }

  std::atomic<uint64_t> seq_{0};  // odd while a store is under way
  std::atomic<uint32_t> words_[kWords]{};
};
