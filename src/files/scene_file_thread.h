#pragma once
// The threads that read and write scene files, so that the audio thread,
// which owns the Scene and edits it between blocks, never waits on a disk, a
// FIFO or a slow file system. Reads and writes have a thread each: a read
// waiting on a slow or hung file (a FIFO, a dead share) delays only its own
// answer, never a save.
//
// The audio thread turns the Scene into bytes itself (Scene::write_image) and
// hands them over; the write thread writes them (replace_file_contents:
// flushed to the disk before and after the rename). A read is asked for by
// path; the read thread reads and checks the file (read_scene_file) and
// hands the bytes back, and the audio thread applies them at the start of a
// later pass (Scene::load_image).
//
// Hand-offs, all wait-free on the audio thread's side (no lock, no wait, no
// allocation, no system call but one semaphore post, which never blocks):
// - Writes go through write channels, one per file, each a TripleBuffer of
//   whole images: the newest image of a channel wins, an older one that the
//   write thread had not started yet is never written. Each finished write
//   comes back through a TripleBuffer as well (newest wins again).
// - Reads are requests in a small SpscQueue; each result comes back in one
//   slot that the read thread fills only once the audio thread has taken the
//   previous one, so every read is answered once.
//
// Paths are not copied: a path must stay valid until its request is done
// (the program passes string literals).
//
// Shutdown: finish() lets every save sent so far complete, with a bound on
// the wait; a write that hangs (a dead network share) is left behind and the
// thread with it, its state deliberately never freed. The undo snapshot is
// not the player's work: one not begun is dropped, one under way is not
// waited for once no save waits behind it. Reads are not waited for: those
// not begun are dropped, one under way is left behind the same way.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>

#include "files/scene_file_io.h"

struct SceneFileWrite {
  uint32_t serial = 0;
  const char* path = nullptr;
  SceneImage image;
};

struct SceneFileWritten {
  uint32_t serial = 0;  // the write's serial; 0 = none yet
  const char* path = nullptr;
  bool ok = false;
};

struct SceneFileRead {
  uint32_t serial = 0;
  const char* path = nullptr;
};

struct SceneFileReadDone {
  uint32_t serial = 0;
  const char* path = nullptr;
  bool ok = false;  // the file was read and is a valid scene file
  SceneImage image;
};

class SceneFileThread {
 public:
  // How a file is written: replace_file_contents, or a stand-in in tests.
  using Writer = bool (*)(const char* path, const void* data, std::size_t size);
  // How a file is read: read_scene_file, or a stand-in in tests.
  using Reader = bool (*)(const char* path, SceneImage& out);

  // The write channels, one per file. The player's save ("[save]") is what
  // an end waits for and names when it is not on disk. The undo snapshot is
  // the program's own copy, written when there is time: the player's save
  // is written before it, a snapshot not yet begun when the end comes is
  // dropped, and one that fails or does not finish is nobody's loss (the
  // undo itself works from memory), so it never makes an end fail.
  static constexpr int kChannels = 2;
  static constexpr int kSnapshotChannel = 0;
  static constexpr int kSaveChannel = 1;
  static constexpr int kReadQueue = 8;

  // Starts the threads.
  explicit SceneFileThread(Writer writer = replace_file_contents, Reader reader = read_scene_file);
  // finish() with a bound of two seconds, unless it ran already.
  ~SceneFileThread();
  SceneFileThread(const SceneFileThread&) = delete;
  SceneFileThread& operator=(const SceneFileThread&) = delete;

  // --- audio thread: wait-free, no allocation, no file I/O --------------------
  // The image the next write of `channel` will carry; fill it, then send.
  SceneImage& image_to_write(int channel);
  // Sends the filled image of `channel` to be written to `path`; returns the
  // write's serial (1, 2, ...).
  uint32_t send_write(int channel, const char* path);
  // The newest write of `channel` finished since the last call: true and
  // `out` filled, or false when there is none.
  bool take_written(int channel, SceneFileWritten& out);
  // Asks for `path` to be read; its serial, or 0 when too many reads are
  // already waiting (the request is refused, nothing is read).
  uint32_t send_read(const char* path);
  // The next answered read, or nullptr; it stays valid and unchanged until
  // release_read(), which lets the read thread answer the next one.
  const SceneFileReadDone* take_read();
  void release_read();

  // --- main thread ------------------------------------------------------------
  // Waits at most `bound` for everything sent so far to be done (written, or
  // read and answered); true when it is. For tests and tools.
  bool wait_idle(std::chrono::milliseconds bound);
  // Stops the threads once every save sent so far has been done, waiting at
  // most `bound`. A snapshot not yet begun is dropped; one under way is
  // waited for only while a save waits behind it. Reads not yet started are
  // dropped and one under way is not waited for. True when every save was
  // done; false when one is not (a write thread still at work is then left
  // to itself, and so is a read under way). Once is enough; what is sent
  // after it is never written, but sending stays safe until the object goes
  // (a process may end while a callback still runs).
  bool finish(std::chrono::milliseconds bound);
  // After finish() returned false: the path of the newest save sent and not
  // yet on disk, or nullptr when every save sent is done. Safe at any time;
  // before finish() it names a save still under way or waiting. Snapshots
  // are never named.
  const char* unfinished_write() const;
  // The path of the newest save when it failed (the disk refused it: full,
  // protected, gone), or nullptr. Main thread, at the end: a save that
  // failed just before the program ends was never seen on the status line,
  // so the end names it too. A failed snapshot is not named.
  const char* failed_write() const;

 private:
  struct Shared;
  Shared* shared_;
  std::thread write_thread_;
  std::thread read_thread_;
  bool finished_ = false;
  bool abandoned_ = false;
};
