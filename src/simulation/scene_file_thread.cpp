#include "simulation/scene_file_thread.h"

#include <semaphore.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "concurrency/spsc_queue.h"
#include "concurrency/triple_buffer.h"

// Everything both threads reach. It lives on the heap, apart from the
// object, so that a thread left behind in a hanging write by finish() never
// touches freed memory: in that case it is never freed.
struct SceneFileThread::Shared {
  explicit Shared(Writer w) : writer(w) { sem_init(&doorbell, 0, 0); }
  ~Shared() { sem_destroy(&doorbell); }

  Writer writer;
  sem_t doorbell;  // one post per request, and one to stop

  // Audio thread -> file thread.
  TripleBuffer<SceneFileWrite> writes[kChannels];
  uint32_t write_serial[kChannels] = {};         // audio thread's own count
  std::atomic<uint32_t> writes_sent[kChannels] = {};
  SpscQueue<SceneFileRead, kReadQueue> reads;
  uint32_t read_serial = 0;                      // audio thread's own count
  std::atomic<uint32_t> reads_sent{0};
  std::atomic<bool> stopping{false};

  // File thread -> audio thread.
  TripleBuffer<SceneFileWritten> written[kChannels];
  std::atomic<uint32_t> writes_done[kChannels] = {};
  SceneFileReadDone read_done;
  std::atomic<uint32_t> reads_answered{0};  // read_done holds answer number reads_answered
  std::atomic<uint32_t> reads_taken{0};     // answers the audio thread has let go
  bool read_held = false;                   // audio thread: take_read() without release

  // Threads left behind in a hanging write keep their state here, reachable
  // for good (so that a leak checker does not count it).
  Shared* next_abandoned = nullptr;
  static Shared* abandoned;

  // File thread's end, for the main thread.
  std::mutex end_mutex;
  std::condition_variable end_signal;
  bool ended = false;

  void run();
  void write_channel(int c);
  void answer_read(const SceneFileRead& request);
  bool writes_pending() const {
    for (int c = 0; c < kChannels; ++c) {
      if (writes_done[c].load(std::memory_order_acquire) != writes_sent[c].load(std::memory_order_acquire)) {
        return true;
      }
    }
    return false;
  }
};

SceneFileThread::Shared* SceneFileThread::Shared::abandoned = nullptr;

void SceneFileThread::Shared::write_channel(int c) {
  if (!writes[c].acquire()) return;
  const SceneFileWrite& w = writes[c].read_slot();
  const bool ok = writer(w.path, w.image.bytes, w.image.size);
  SceneFileWritten& done = written[c].write_slot();
  done.serial = w.serial;
  done.path = w.path;
  done.ok = ok;
  written[c].publish();
  writes_done[c].store(w.serial, std::memory_order_release);
}

void SceneFileThread::Shared::answer_read(const SceneFileRead& request) {
  // The slot is free once the audio thread has let the previous answer go.
  // This thread may wait; it polls rather than asks the audio thread to wake
  // it, which that thread could only do by a call that may block.
  const uint32_t answer = reads_answered.load(std::memory_order_relaxed) + 1;
  while (reads_taken.load(std::memory_order_acquire) + 1 != answer) {
    if (stopping.load(std::memory_order_acquire)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  read_done.serial = request.serial;
  read_done.path = request.path;
  read_done.ok = read_scene_file(request.path, read_done.image);
  reads_answered.store(answer, std::memory_order_release);
}

void SceneFileThread::Shared::run() {
  for (;;) {
    while (sem_wait(&doorbell) != 0) {
    }
    for (int c = 0; c < kChannels; ++c) write_channel(c);
    const bool stop = stopping.load(std::memory_order_acquire);
    SceneFileRead request;
    while (!stop && reads.try_pop(request)) answer_read(request);
    if (stop) {
      // Writes sent just before the stop request may still be in flight.
      for (int c = 0; c < kChannels; ++c) write_channel(c);
      break;
    }
  }
  std::lock_guard<std::mutex> lock(end_mutex);
  ended = true;
  end_signal.notify_all();
}

SceneFileThread::SceneFileThread(Writer writer) : shared_(new Shared(writer)) {
  Shared* shared = shared_;
  thread_ = std::thread([shared] { shared->run(); });
}

SceneFileThread::~SceneFileThread() {
  if (!finished_) finish(std::chrono::milliseconds(2000));
  // A thread left behind keeps its state for good.
  if (!thread_.joinable() && !abandoned_) delete shared_;
}

SceneImage& SceneFileThread::image_to_write(int channel) { return shared_->writes[channel].write_slot().image; }

uint32_t SceneFileThread::send_write(int channel, const char* path) {
  Shared& s = *shared_;
  SceneFileWrite& w = s.writes[channel].write_slot();
  w.serial = ++s.write_serial[channel];
  w.path = path;
  s.writes[channel].publish();
  s.writes_sent[channel].store(w.serial, std::memory_order_release);
  sem_post(&s.doorbell);
  return s.write_serial[channel];
}

bool SceneFileThread::take_written(int channel, SceneFileWritten& out) {
  TripleBuffer<SceneFileWritten>& done = shared_->written[channel];
  if (!done.acquire()) return false;
  out = done.read_slot();
  return true;
}

uint32_t SceneFileThread::send_read(const char* path) {
  Shared& s = *shared_;
  const SceneFileRead request{s.read_serial + 1, path};
  if (!s.reads.try_push(request)) return 0;
  s.read_serial = request.serial;
  s.reads_sent.store(request.serial, std::memory_order_release);
  sem_post(&s.doorbell);
  return request.serial;
}

const SceneFileReadDone* SceneFileThread::take_read() {
  Shared& s = *shared_;
  if (s.reads_answered.load(std::memory_order_acquire) == s.reads_taken.load(std::memory_order_relaxed)) {
    return nullptr;
  }
  s.read_held = true;
  return &s.read_done;
}

void SceneFileThread::release_read() {
  Shared& s = *shared_;
  if (!s.read_held) return;
  s.read_held = false;
  s.reads_taken.fetch_add(1, std::memory_order_release);
}

bool SceneFileThread::wait_idle(std::chrono::milliseconds bound) {
  const auto end = std::chrono::steady_clock::now() + bound;
  for (;;) {
    const Shared& s = *shared_;
    const bool reads_pending = s.reads_answered.load(std::memory_order_acquire) !=
                               s.reads_sent.load(std::memory_order_acquire);
    if (!s.writes_pending() && !reads_pending) return true;
    // A read answered but not yet taken holds the next one back.
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool SceneFileThread::finish(std::chrono::milliseconds bound) {
  if (finished_) return true;
  finished_ = true;
  Shared* s = shared_;
  s->stopping.store(true, std::memory_order_release);
  sem_post(&s->doorbell);
  std::unique_lock<std::mutex> lock(s->end_mutex);
  const bool ended = s->end_signal.wait_for(lock, bound, [s] { return s->ended; });
  lock.unlock();
  if (!ended) {
    // The thread and its state are left behind for good.
    thread_.detach();
    abandoned_ = true;
    s->next_abandoned = Shared::abandoned;
    Shared::abandoned = s;
    return false;
  }
  thread_.join();
  // The state stays until the object goes: a process that ends after this
  // (main's ends do, without destructors) may still have a callback handing
  // work over; it lands in a mailbox no one reads.
  return !s->writes_pending();
}
