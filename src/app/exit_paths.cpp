#include "app/exit_paths.h"

#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "files/scene_file_thread.h"

namespace {

constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};

std::atomic<int> g_end_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler stores without a lock");

extern "C" void note_end_signal(int signo) {
  int none = 0;
  if (g_end_signal.compare_exchange_strong(none, signo, std::memory_order_relaxed)) return;
  // A second one: the end under way may be held up by whatever the main
  // thread is blocked in (a window system or a sound server that stopped
  // answering, a disk), and whoever sent this one wants the program gone.
  // It ends the process as it would have by default: the signal stays
  // blocked until this handler returns, and is then delivered at once.
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  sigaction(signo, &sa, nullptr);
  raise(signo);
}

// The first finish_saves' result: 0 not yet, 1 all written, 2 not.
int g_saves_result = 0;

}  // namespace

void catch_end_signals() {
  struct sigaction sa {};
  sa.sa_handler = note_end_signal;
  sigemptyset(&sa.sa_mask);
  // One at a time: the second one's handler sees the first one noted.
  for (int signo : kEndSignals) sigaddset(&sa.sa_mask, signo);
  // Calls under way (a wait for the sound, a read) go on after the handler.
  sa.sa_flags = SA_RESTART;
  for (int signo : kEndSignals) {
    // A signal the program was started with ignored stays ignored: nohup
    // ignores SIGHUP, a shell ignores SIGINT for its background jobs, and
    // either expects the program to go on.
    struct sigaction old {};
    if (sigaction(signo, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(signo, &sa, nullptr);
  }
}

int end_signal() { return g_end_signal.load(std::memory_order_relaxed); }

void end_by_signal(int signo) {
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  sigaction(signo, &sa, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signo);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(signo);
  // A signal whose default is not to end the process (none of ours).
  std::_Exit(128 + signo);
}

void reset_end_signal() { g_end_signal.store(0, std::memory_order_relaxed); }

bool LoopEnd::check(bool window_open, uint32_t presses, bool signalled, bool input_on, uint64_t captured,
                    uint64_t handled) {
  if (!asked && (!window_open || presses != escape_presses || signalled)) {
    asked = true;
    mark = captured;
  }
  escape_presses = presses;
  return asked && (!input_on || handled >= mark);
}

bool finish_saves(SceneFileThread& files, std::chrono::milliseconds bound, std::chrono::milliseconds notice_after,
                  std::FILE* out) {
  if (g_saves_result != 0) return g_saves_result == 1;
  // The notice comes from a thread of its own while this one waits; it is
  // shared so that it outlives whichever of the two ends first.
  struct Notice {
    std::mutex mutex;
    std::condition_variable done_signal;
    bool done = false;
  };
  auto notice = std::make_shared<Notice>();
  std::thread notifier([notice, notice_after, out] {
    std::unique_lock<std::mutex> lock(notice->mutex);
    if (!notice->done_signal.wait_for(lock, notice_after, [&notice] { return notice->done; })) {
      std::fputs("waiting for the scene to be saved...\n", out);
      std::fflush(out);
    }
  });
  const bool saved = files.finish(bound);
  {
    std::lock_guard<std::mutex> lock(notice->mutex);
    notice->done = true;
  }
  notice->done_signal.notify_one();
  notifier.join();
  bool on_disk = saved;
  if (!saved) {
    const char* path = files.unfinished_write();
    std::fprintf(out, "%s was not saved: the disk did not finish writing it within %g seconds\n",
                 path != nullptr ? path : "a scene file", static_cast<double>(bound.count()) / 1000.0);
  } else if (const char* path = files.failed_write()) {
    // Finished, but refused: the player may never have seen its status line.
    std::fprintf(out, "%s was not saved: writing it failed\n", path);
    on_disk = false;
  }
  std::fflush(out);
  g_saves_result = on_disk ? 1 : 2;
  return on_disk;
}

void reset_finish_saves() { g_saves_result = 0; }
