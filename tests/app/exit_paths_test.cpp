// The ends of the program apart from the window and the sound: when the
// frame loop ends, what a termination signal does, and how the end waits
// for the scene files.
#include "app/exit_paths.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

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

// The first of the termination signals is kept (the end is under way; later
// ones change nothing), and end_by_signal ends the process as the signal's
// default would.
TEST(EndSignals, TheFirstSignalIsKeptAndObeyedAtTheEnd) {
  struct sigaction old_term {}, old_int {}, old_hup {};
  sigaction(SIGTERM, nullptr, &old_term);
  sigaction(SIGINT, nullptr, &old_int);
  sigaction(SIGHUP, nullptr, &old_hup);
  reset_end_signal();
  catch_end_signals();
  EXPECT_EQ(end_signal(), 0);
  raise(SIGHUP);
  EXPECT_EQ(end_signal(), SIGHUP) << "the process is still here";
  raise(SIGTERM);
  raise(SIGINT);
  EXPECT_EQ(end_signal(), SIGHUP);
  reset_end_signal();
  sigaction(SIGTERM, &old_term, nullptr);
  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGHUP, &old_hup, nullptr);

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

}  // namespace
