// The ends of the program apart from the window and the sound: when the
// frame loop ends, what a termination signal does, and how the end waits
// for the scene files.
#include "app/exit_paths.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "files/scene_file_thread.h"

namespace {

// One frame's view for LoopEnd::check.
struct Frame {
  bool window_open;
  uint32_t presses;
  bool signalled;
  bool input_on;
  uint64_t captured;
  uint64_t handled;
  bool ends;  // what check() must answer
};

// Frames in order, each checked against what the loop must do.
void run_frames(const char* what, const std::vector<Frame>& frames) {
  SCOPED_TRACE(what);
  LoopEnd end;
  int n = 0;
  for (const Frame& f : frames) {
    EXPECT_EQ(end.check(f.window_open, f.presses, f.signalled, f.input_on, f.captured, f.handled), f.ends)
        << "frame " << n;
    ++n;
  }
}

// An end asked for waits for the passes to handle what was captured when it
// was asked for, not what comes after; with input off nothing is waited for.
TEST(LoopEnd, AnEndWaitsForTheInputCapturedBeforeIt) {
  run_frames("nothing asked", {{true, 0, false, true, 5, 1, false}, {true, 0, false, true, 9, 9, false}});
  run_frames("Escape pressed, its clicks handled two frames later",
             {{true, 0, false, true, 3, 3, false},
              {true, 1, false, true, 6, 3, false},
              {true, 1, false, true, 6, 5, false},
              {true, 1, false, true, 8, 6, true}});
  run_frames("a later press does not move the mark",
             {{true, 1, false, true, 4, 2, false}, {true, 2, false, true, 9, 4, true}});
  run_frames("the window closed", {{false, 0, false, true, 2, 1, false}, {false, 0, false, true, 2, 2, true}});
  run_frames("a signal", {{true, 0, true, true, 7, 5, false}, {true, 0, true, true, 7, 7, true}});
  run_frames("input off: at once", {{true, 1, false, false, 4, 0, true}});
  run_frames("input off: the window closed at once", {{false, 0, false, false, 0, 0, true}});
  run_frames("Escape held from before is no new press", {{true, 0, false, true, 1, 1, false}});
  // The loop takes its first view of the presses when it starts.
  LoopEnd end;
  end.escape_presses = 3;
  EXPECT_FALSE(end.check(true, 3, false, true, 1, 1)) << "presses made before the loop started";
  EXPECT_TRUE(end.check(true, 4, false, true, 1, 1));
}

// What the termination signals do once caught, each case in a process of
// its own: the first one is noted and the process goes on (the ordered end
// follows), a second one ends it at once as that signal does by default,
// and one the process was started with ignored stays ignored; at the end,
// end_by_signal obeys the signal noted.
TEST(EndSignals, TheFirstIsNotedASecondEndsAtOnceAnIgnoredOneStaysIgnored) {
  struct Case {
    const char* what;
    int ignored;               // ignored before catch_end_signals, or 0
    std::vector<int> raised;   // in order
    int noted;                 // end_signal() afterwards, if the process is still there
    int killed_by;             // the signal that ends the process, or 0 when it goes on
  };
  const Case cases[] = {
      {"one SIGHUP", 0, {SIGHUP}, SIGHUP, 0},
      {"SIGTERM twice", 0, {SIGTERM, SIGTERM}, 0, SIGTERM},
      {"SIGHUP, then SIGINT", 0, {SIGHUP, SIGINT}, 0, SIGINT},
      {"SIGINT, then SIGTERM", 0, {SIGINT, SIGTERM}, 0, SIGTERM},
      {"SIGHUP ignored from the start (nohup)", SIGHUP, {SIGHUP, SIGHUP, SIGHUP}, 0, 0},
      {"SIGINT ignored (a background job), then SIGTERM", SIGINT, {SIGINT, SIGINT, SIGTERM}, SIGTERM, 0},
      {"SIGTERM ignored, two of them", SIGTERM, {SIGTERM, SIGTERM}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto run = [&c] {
      if (c.ignored != 0) signal(c.ignored, SIG_IGN);
      reset_end_signal();
      catch_end_signals();
      for (int signo : c.raised) raise(signo);
      if (c.ignored != 0) {
        struct sigaction now {};
        sigaction(c.ignored, nullptr, &now);
        if (now.sa_handler != SIG_IGN) {
          std::fprintf(stderr, "the ignored signal is caught now\n");
          std::_Exit(2);
        }
      }
      if (end_signal() != c.noted) {
        std::fprintf(stderr, "noted %d\n", end_signal());
        std::_Exit(3);
      }
      std::_Exit(0);
    };
    if (c.killed_by != 0) {
      EXPECT_EXIT(run(), ::testing::KilledBySignal(c.killed_by), "");
    } else {
      EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
    }
  }

  for (int signo : {SIGTERM, SIGINT, SIGHUP}) {
    EXPECT_EXIT(
        {
          catch_end_signals();
          end_by_signal(signo);
        },
        ::testing::KilledBySignal(signo), "");
  }
}

// A stand-in for the disk: each write takes the time the test sets, and a
// write held "for ever" waits until the test lets it go.
std::atomic<int> g_write_ms{0};
std::atomic<bool> g_release{false};
std::atomic<bool> g_write_fails{false};
bool slow_write(const char*, const void*, std::size_t) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_write_ms.load());
  while (std::chrono::steady_clock::now() < end && !g_release.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return !g_write_fails.load();
}

std::string contents(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string s;
  char buffer[256];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) s.append(buffer, n);
  return s;
}

// The end waits for the writes, tells why after the notice time, and names
// a write the bound did not see finished or the disk refused; a second call
// answers the same at once.
TEST(FinishSaves, WaitsTellsAndNamesWhatIsNotOnDisk) {
  struct Case {
    const char* what;
    int write_ms;
    int bound_ms;
    bool fails;
    bool saved;
    const char* out;
  };
  const Case cases[] = {
      {"quick", 0, 2000, false, true, ""},
      {"slow", 400, 3000, false, true, "waiting for the scene to be saved...\n"},
      {"refused", 0, 2000, true, false, "data/user_scene.dat was not saved: writing it failed\n"},
      {"too slow", 60000, 300, false,
       false, "waiting for the scene to be saved...\ndata/user_scene.dat was not saved: the disk did not finish "
              "writing it within 0.3 seconds\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_write_ms = c.write_ms;
    g_write_fails = c.fails;
    g_release = false;
    reset_finish_saves();
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    {
      SceneFileThread files(slow_write);
      files.image_to_write(1).size = 8;
      files.send_write(1, "data/user_scene.dat");
      const auto start = std::chrono::steady_clock::now();
      EXPECT_EQ(finish_saves(files, std::chrono::milliseconds(c.bound_ms), std::chrono::milliseconds(100), out),
                c.saved);
      const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      EXPECT_LT(took, c.bound_ms / 1000.0 + 0.5);
      EXPECT_EQ(contents(out), c.out);
      const auto again = std::chrono::steady_clock::now();
      EXPECT_EQ(finish_saves(files, std::chrono::milliseconds(c.bound_ms), std::chrono::milliseconds(100), out),
                c.saved)
          << "the first call's answer";
      EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - again).count(), 0.05);
      EXPECT_EQ(contents(out), c.out) << "told once";
      g_release = true;
    }
    std::fclose(out);
  }
  g_write_fails = false;
  reset_finish_saves();
}

// A disk on which the undo snapshot and the player's save fare differently:
// each path hangs until released, or for good, and may be refused.
struct PathFate {
  std::atomic<bool> hangs{false};
  std::atomic<bool> refused{false};
  std::atomic<int> entered{0};
  std::atomic<int> written{0};
};
PathFate g_snapshot_fate;
PathFate g_save_fate;
std::atomic<bool> g_fates_released{false};
constexpr const char* kSnapshotPath = "data/temp.dat";
constexpr const char* kSavePath = "data/user_scene.dat";

bool fated_write(const char* path, const void*, std::size_t) {
  PathFate& fate = std::string(path) == kSnapshotPath ? g_snapshot_fate : g_save_fate;
  fate.entered.fetch_add(1);
  while (fate.hangs.load() && !g_fates_released.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  fate.written.fetch_add(1);
  return !fate.refused.load();
}

void wait_for(const std::atomic<int>& count, int at_least) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (count.load() < at_least && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The end judges and names only what the player asked to save: the undo
// snapshot the program writes on its own never makes it fail and is never
// the file named, a snapshot that hangs with no save behind it does not hold
// the end, one not yet begun is dropped so that the save goes first, and a
// save stuck behind a hanging snapshot is the file named.
TEST(FinishSaves, JudgesAndNamesOnlyThePlayersSave) {
  enum class Order { kSnapshotOnly, kSaveThenSnapshot, kSnapshotThenSave };
  struct Case {
    const char* what;
    Order order;
    bool snapshot_hangs, snapshot_refused, save_hangs, save_refused;
    bool saved;
    const char* out;
    int snapshots_written;  // by the time finish_saves returns
  };
  const Case cases[] = {
      {"the snapshot refused, the save written", Order::kSnapshotThenSave, false, true, false, false, true, "", 1},
      {"the snapshot refused and nothing saved", Order::kSnapshotOnly, false, true, false, false, true, "", 1},
      {"the snapshot hangs, nothing saved", Order::kSnapshotOnly, true, false, false, false, true, "", 0},
      {"the save waits behind a hanging snapshot", Order::kSnapshotThenSave, true, false, false, false, false,
       "data/user_scene.dat was not saved: the disk did not finish writing it within 0.6 seconds\n", 0},
      {"both refused", Order::kSnapshotThenSave, false, true, false, true, false,
       "data/user_scene.dat was not saved: writing it failed\n", 1},
      {"a snapshot sent while the save is slow is dropped", Order::kSaveThenSnapshot, false, false, true, false,
       true, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (PathFate* f : {&g_snapshot_fate, &g_save_fate}) {
      f->entered = 0;
      f->written = 0;
    }
    g_snapshot_fate.hangs = c.snapshot_hangs;
    g_snapshot_fate.refused = c.snapshot_refused;
    g_save_fate.hangs = c.save_hangs;
    g_save_fate.refused = c.save_refused;
    g_fates_released = false;
    reset_finish_saves();
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    {
      SceneFileThread files(fated_write);
      const auto send = [&files](int channel, const char* path) {
        files.image_to_write(channel).size = 8;
        files.send_write(channel, path);
      };
      std::thread release;
      switch (c.order) {
        case Order::kSnapshotOnly:
          send(SceneFileThread::kSnapshotChannel, kSnapshotPath);
          wait_for(g_snapshot_fate.entered, 1);
          break;
        case Order::kSnapshotThenSave:
          send(SceneFileThread::kSnapshotChannel, kSnapshotPath);
          wait_for(g_snapshot_fate.entered, 1);
          send(SceneFileThread::kSaveChannel, kSavePath);
          break;
        case Order::kSaveThenSnapshot:
          // The save is under way when the snapshot is sent and when the end
          // comes; it finishes within the bound.
          send(SceneFileThread::kSaveChannel, kSavePath);
          wait_for(g_save_fate.entered, 1);
          send(SceneFileThread::kSnapshotChannel, kSnapshotPath);
          release = std::thread([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            g_fates_released = true;
          });
          break;
      }
      const auto start = std::chrono::steady_clock::now();
      EXPECT_EQ(finish_saves(files, std::chrono::milliseconds(600), std::chrono::milliseconds(2000), out), c.saved);
      const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      EXPECT_LT(took, 1.1);
      if (c.order == Order::kSaveThenSnapshot) {
        EXPECT_EQ(g_save_fate.written.load(), 1);
      }
      EXPECT_EQ(g_snapshot_fate.written.load(), c.snapshots_written);
      EXPECT_EQ(contents(out), c.out);
      if (release.joinable()) release.join();
      g_fates_released = true;
      // A thread left behind finishes what it had before the next case.
      wait_for(g_snapshot_fate.written, g_snapshot_fate.entered.load());
      if (c.order == Order::kSnapshotThenSave) wait_for(g_save_fate.written, 1);
      // A dropped snapshot stays unwritten.
      if (c.order == Order::kSaveThenSnapshot) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(g_snapshot_fate.entered.load(), 0);
      }
    }
    std::fclose(out);
  }
  reset_finish_saves();
}

}  // namespace
