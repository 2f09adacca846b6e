// TripleBuffer with its writer and its reader on two threads, as the draw
// picture goes from the audio thread to the frame loop and the scene files
// between the audio thread and the file thread.
#include "concurrency/triple_buffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

// Plain (not atomic) fields derived from one number: a slot shared by both
// threads at once is a data race for ThreadSanitizer, and a mixed or
// rewritten slot shows in its fields.
struct Picture {
  uint64_t serial;
  uint32_t spread[30];
};

void paint(Picture& p, uint64_t serial) {
  p.serial = serial;
  for (uint32_t i = 0; i < 30; ++i) p.spread[i] = static_cast<uint32_t>(serial * 31 + i);
}

bool whole(const Picture& p, uint64_t serial) {
  if (p.serial != serial) return false;
  for (uint32_t i = 0; i < 30; ++i) {
    if (p.spread[i] != static_cast<uint32_t>(serial * 31 + i)) return false;
  }
  return true;
}

// The reader gets whole pictures, never an older one, and a new one exactly
// when acquire() says so; the slot it holds stays as it was while the writer
// goes on; it sees what the writer wrote before publishing; and once the
// writer stops, the last picture arrives.
TEST(TripleBufferThreads, ReaderHoldsWholeNewestPicturesWhileTheWriterGoesOn) {
  constexpr uint64_t kPictures = 100000;
  TripleBuffer<Picture> buffer;
  std::vector<uint64_t> notes(kPictures + 1, 0);  // notes[k]: written once, before picture k
  std::atomic<bool> reader_in{false};
  std::atomic<bool> done{false};

  std::thread writer([&] {
    while (!reader_in.load(std::memory_order_acquire)) std::this_thread::yield();
    for (uint64_t k = 1; k <= kPictures; ++k) {
      notes[k] = k * 7;
      paint(buffer.write_slot(), k);
      buffer.publish();
    }
    done.store(true, std::memory_order_release);
  });

  uint64_t held = 0;  // serial of the slot the reader holds; 0: the empty first slot
  uint64_t bad = 0;
  reader_in.store(true, std::memory_order_release);
  for (;;) {
    const bool finished = done.load(std::memory_order_acquire);
    const bool fresh = buffer.acquire();
    const Picture& p = buffer.read_slot();
    if (fresh) {
      if (p.serial <= held || p.serial > kPictures || notes[p.serial] != p.serial * 7) ++bad;
      held = p.serial;
    }
    if (held != 0 && !whole(p, held)) ++bad;
    std::this_thread::yield();  // the writer goes on meanwhile
    if (held != 0 && !whole(p, held)) ++bad;
    if (finished && !fresh) break;
  }
  writer.join();

  EXPECT_EQ(bad, 0u) << "a picture mixed, rewritten, older or without what came before it";
  EXPECT_EQ(held, kPictures) << "the last picture did not arrive";
  EXPECT_FALSE(buffer.acquire()) << "nothing new after the last picture";
}

}  // namespace
