#include "files/scene_file_thread.h"

#include <semaphore.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "concurrency/spsc_queue.h"
#include "concurrency/triple_buffer.h"

// Everything the threads reach. It lives on the heap, apart from the
// object, so that a thread left behind by finish() (in a hanging write, or in
// a read that was abandoned) never touches freed memory: in that case it is
// never freed.
struct SceneFileThread::Shared {
  Shared(Writer w, Reader r) : writer(w), reader(r) {
    sem_init(&write_doorbell, 0, 0);
    sem_init(&read_doorbell, 0, 0);
  }
  ~Shared() {
    sem_destroy(&write_doorbell);
    sem_destroy(&read_doorbell);
  }

  Writer writer;
  Reader reader;
  // One post per request, and one each to stop. Reads and writes have a
  // thread each, so that a read waiting on a slow or hung file (a FIFO, a
  // dead share) never holds back a save.
  sem_t write_doorbell;
  sem_t read_doorbell;

  // Audio thread -> file threads.
  TripleBuffer<SceneFileWrite> writes[kChannels];
  uint32_t write_serial[kChannels] = {};         // audio thread's own count
  std::atomic<uint32_t> writes_sent[kChannels] = {};
  std::atomic<const char*> paths_sent[kChannels] = {};  // path of the newest write sent
  SpscQueue<SceneFileRead, kReadQueue> reads;
  uint32_t read_serial = 0;                      // audio thread's own count
  std::atomic<uint32_t> reads_sent{0};
  std::atomic<bool> stopping{false};

  // File threads -> audio thread.
  TripleBuffer<SceneFileWritten> written[kChannels];
  std::atomic<uint32_t> writes_done[kChannels] = {};
  // The path of each channel's newest finished write when it failed.
  std::atomic<const char*> failed[kChannels] = {};
  SceneFileReadDone read_done;
  std::atomic<uint32_t> reads_answered{0};  // read_done holds answer number reads_answered
  std::atomic<uint32_t> reads_taken{0};     // answers the audio thread has let go
  bool read_held = false;                   // audio thread: take_read() without release
  // The read thread is inside a read, which may hang: finish() does not
  // wait for it then.
  std::atomic<bool> reading{false};

  // Threads left behind keep their state here, reachable for good (so that
  // a leak checker does not count it).
  Shared* next_abandoned = nullptr;
  static Shared* abandoned;

  // The file threads' ends, for the main thread.
  std::mutex end_mutex;
  std::condition_variable end_signal;
  bool writes_ended = false;
  std::atomic<bool> reads_ended{false};

  void run_writes();
  void run_reads();
  void write_channel(int c);
  void answer_read(const SceneFileRead& request);
  bool pending(int c) const {
    return writes_done[c].load(std::memory_order_acquire) != writes_sent[c].load(std::memory_order_acquire);
  }
  bool writes_pending() const { return pending(kSaveChannel) || pending(kSnapshotChannel); }
  // Wakes finish(), which waits for the saves.
  void tell_end() {
    { std::lock_guard<std::mutex> lock(end_mutex); }
    end_signal.notify_all();
  }
};

SceneFileThread::Shared* SceneFileThread::Shared::abandoned = nullptr;

namespace {
// How long the end gives a snapshot under way once every save is written.
constexpr std::chrono::milliseconds kSnapshotGrace{200};
}  // namespace

// The audio thread's side stores these: never a hidden lock.
static_assert(std::atomic<uint32_t>::is_always_lock_free && std::atomic<const char*>::is_always_lock_free,
              "the audio thread's hand-offs are lock-free");

void SceneFileThread::Shared::write_channel(int c) {
  if (!writes[c].acquire()) return;
  const SceneFileWrite& w = writes[c].read_slot();
  const bool ok = writer(w.path, w.image.bytes, w.image.size);
  SceneFileWritten& done = written[c].write_slot();
  done.serial = w.serial;
  done.path = w.path;
  done.ok = ok;
  written[c].publish();
  failed[c].store(ok ? nullptr : w.path, std::memory_order_release);
  writes_done[c].store(w.serial, std::memory_order_release);
  tell_end();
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
  reading.store(true, std::memory_order_release);
  // Stopped meanwhile: the read is not begun (finish() may have stopped
  // waiting for this thread already).
  if (stopping.load(std::memory_order_acquire)) {
    reading.store(false, std::memory_order_release);
    return;
  }
  read_done.serial = request.serial;
  read_done.path = request.path;
  read_done.ok = reader(request.path, read_done.image);
  reads_answered.store(answer, std::memory_order_release);
  reading.store(false, std::memory_order_release);
}

void SceneFileThread::Shared::run_writes() {
  for (;;) {
    while (sem_wait(&write_doorbell) != 0) {
    }
    // The player's save before the snapshot, which the end drops when it
    // has not begun.
    write_channel(kSaveChannel);
    if (!stopping.load(std::memory_order_acquire)) write_channel(kSnapshotChannel);
    if (stopping.load(std::memory_order_acquire)) {
      // A save sent just before the stop request may still be in flight.
      write_channel(kSaveChannel);
      break;
    }
  }
  std::lock_guard<std::mutex> lock(end_mutex);
  writes_ended = true;
  end_signal.notify_all();
}

void SceneFileThread::Shared::run_reads() {
  for (;;) {
    while (sem_wait(&read_doorbell) != 0) {
    }
    SceneFileRead request;
    while (!stopping.load(std::memory_order_acquire) && reads.try_pop(request)) answer_read(request);
    if (stopping.load(std::memory_order_acquire)) break;
  }
  reads_ended.store(true, std::memory_order_release);
}

SceneFileThread::SceneFileThread(Writer writer, Reader reader) : shared_(new Shared(writer, reader)) {
  Shared* shared = shared_;
  write_thread_ = std::thread([shared] { shared->run_writes(); });
  read_thread_ = std::thread([shared] { shared->run_reads(); });
}

SceneFileThread::~SceneFileThread() {
  if (!finished_) finish(std::chrono::milliseconds(2000));
  // A thread left behind keeps its state for good.
  if (!abandoned_) delete shared_;
}

SceneImage& SceneFileThread::image_to_write(int channel) { return shared_->writes[channel].write_slot().image; }

uint32_t SceneFileThread::send_write(int channel, const char* path) {
  Shared& s = *shared_;
  SceneFileWrite& w = s.writes[channel].write_slot();
  w.serial = ++s.write_serial[channel];
  w.path = path;
  s.writes[channel].publish();
  s.paths_sent[channel].store(path, std::memory_order_relaxed);
  s.writes_sent[channel].store(w.serial, std::memory_order_release);
  sem_post(&s.write_doorbell);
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
  sem_post(&s.read_doorbell);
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
  const auto deadline = std::chrono::steady_clock::now() + bound;
  s->stopping.store(true, std::memory_order_release);
  sem_post(&s->write_doorbell);
  sem_post(&s->read_doorbell);
  // The saves first. Then the thread gets the time a working disk needs to
  // end: an idle one ends at once, and a snapshot it is still writing with
  // no save behind it is seldom cut short; a slow one is left to it.
  std::unique_lock<std::mutex> lock(s->end_mutex);
  s->end_signal.wait_until(lock, deadline, [s] { return s->writes_ended || !s->pending(kSaveChannel); });
  if (!s->writes_ended && !s->pending(kSaveChannel)) {
    const auto grace = std::min(deadline, std::chrono::steady_clock::now() + kSnapshotGrace);
    s->end_signal.wait_until(lock, grace, [s] { return s->writes_ended; });
  }
  const bool writes_ended = s->writes_ended;
  lock.unlock();
  // Reads still to come are dropped, and one under way is not waited for:
  // it may hang on a FIFO or a dead share for good. The read thread is
  // waited for only while it is not inside a read (it ends as soon as it
  // wakes).
  while (!s->reads_ended.load(std::memory_order_acquire) && !s->reading.load(std::memory_order_acquire) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const bool reads_ended = s->reads_ended.load(std::memory_order_acquire);
  if (writes_ended) {
    write_thread_.join();
  } else {
    write_thread_.detach();
  }
  if (reads_ended) {
    read_thread_.join();
  } else {
    read_thread_.detach();
  }
  if (!writes_ended || !reads_ended) {
    // A thread left behind keeps the state for good.
    abandoned_ = true;
    s->next_abandoned = Shared::abandoned;
    Shared::abandoned = s;
  }
  // The state stays until the object goes: a process that ends after this
  // (main's ends do, without destructors) may still have a callback handing
  // work over; it lands in a mailbox no one reads.
  return !s->pending(kSaveChannel);
}

const char* SceneFileThread::failed_write() const {
  return shared_->failed[kSaveChannel].load(std::memory_order_acquire);
}

const char* SceneFileThread::unfinished_write() const {
  const Shared& s = *shared_;
  return s.pending(kSaveChannel) ? s.paths_sent[kSaveChannel].load(std::memory_order_relaxed) : nullptr;
}
