// The last save, kept at every end: the real program (see e2e_session.h)
// with every rename of its file thread slowed by strace, asked to save and
// then ended in each way a person, a desktop or a system ends it. Each time
// the file on disk is the scene saved last, or one line names the file that
// is not and the status says so. Also: Escape after "[save]" while the
// sound server is held, and an Escape tap shorter than a frame.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "e2e_play.h"
#include "e2e_session.h"

namespace {

using namespace e2e;  // NOLINT: the screen and control helpers

#if defined(HALVORA_E2E_THREAD_SANITIZER) || defined(HALVORA_E2E_ADDRESS_SANITIZER)
constexpr double kSlack = 1.5;
#else
constexpr double kSlack = 0.0;
#endif

bool have_strace() { return access("/usr/bin/strace", X_OK) == 0 || access("/bin/strace", X_OK) == 0; }

// strace holding each rename of the program's threads for `ms` before it
// runs, from the `from`th on: a slow disk where the file thread puts a new
// file in place.
std::vector<std::string> slow_renames(int ms, int from = 1) {
  return {"strace", "-f", "-qq", "--seccomp-bpf", "-o", "/dev/null", "-e", "trace=rename",
          "-e", "inject=rename:delay_enter=" + std::to_string(ms * 1000) + ":when=" + std::to_string(from) + "+"};
}

// Presses `button` once a second until a screenshot shows what `shown`
// looks for: the buttons answer only once the logo is over and input is on.
template <typename Shown>
bool press_until_shown(Session& s, const Layout& at, int button, Shown shown, double timeout_seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
  while (std::chrono::steady_clock::now() < end) {
    at.press_button(s, button);
    if (shown(s.screenshot_when("pressed", shown, 1.0))) return true;
  }
  return false;
}

// Starts the program, waits until input is on (the first undo snapshot is
// on disk), loads the music box and waits until it shows: what "[save]"
// then writes differs from an empty scene.
void start_with_music_box(Session& s, const Layout& at) {
  s.remove_file("data/user_scene.dat");
  s.start();
  ASSERT_TRUE(s.wait_for_file("data/temp.dat", 30)) << s.output() << s.errors();
  Session::pause(500);
  at.press_button(s, kMusicBox);
  ASSERT_TRUE(music_box_shown(s.screenshot_when("music_box", music_box_shown, 10))) << s.output();
}

enum class End {
  kQuit,
  kEscape,
  kCloseWindow,
  kSigterm,
  kSigint,
  kSighup,
  kXServerKilled,
  kSoundHeld,                // the sound server held: the program gives the sound up
  kSoundHeldThenCloseWindow  // ... and the window closed: the sound does not stop in time
};

struct ExitCase {
  const char* what;
  End end;
  int status;         // the program's exit status (128 + signal when ended by one)
  const char* line;   // a line the output must hold, nullptr = none
};

// "[save]", then at once the end the case names; the program must end with
// the music box on disk as data/user_scene.dat. With `rename_ms` 0 the disk
// is not slowed. What the program wrote to its standard error goes to
// `errors`.
void run_exit_case(const ExitCase& c, int rename_ms, const std::string& name, std::string& errors) {
  SCOPED_TRACE(c.what);
  SessionOptions options;
  if (rename_ms > 0) options.wrapper = slow_renames(rename_ms);
  START_SESSION(s, name, options);
  const Layout at{s.width(), s.height()};
  start_with_music_box(s, at);
  ASSERT_FALSE(s.file_exists("data/user_scene.dat"));

  // The click is released over "[save]"; the end follows as soon as a
  // person (or a desktop) can.
  at.press_button(s, kSave);
  switch (c.end) {
    case End::kQuit: at.press_button(s, kQuit); break;
    case End::kEscape: s.press_key("Escape"); break;
    case End::kCloseWindow: ASSERT_TRUE(s.close_window()); break;
    case End::kSigterm: s.signal_program(SIGTERM); break;
    case End::kSigint: s.signal_program(SIGINT); break;
    case End::kSighup: s.signal_program(SIGHUP); break;
    case End::kXServerKilled:
      Session::pause(50);
      s.signal_x_server(SIGKILL);
      break;
    case End::kSoundHeld: s.signal_sound_server(SIGSTOP); break;
    case End::kSoundHeldThenCloseWindow:
      s.signal_sound_server(SIGSTOP);
      ASSERT_TRUE(s.close_window());
      break;
  }
  const int status = s.wait_exit(30);
  errors = s.errors();
  const std::string out = without_frame_rate_lines(s.output());
  std::printf("%s: status %d\n%s", c.what, status, out.c_str());
  EXPECT_EQ(status, c.status) << out << s.errors();
  ASSERT_TRUE(s.file_exists("data/user_scene.dat")) << "the save was lost\n" << out;
  EXPECT_EQ(scene_items(s.read_file("data/user_scene.dat")), scene_items(s.read_file("data/tutorial_scene.dat")))
      << "the file on disk is the scene saved";
  // Each rename takes longer than the half second after which the program
  // says why it waits.
  if (rename_ms > 500) {
    EXPECT_NE(out.find("waiting for the scene to be saved...\n"), std::string::npos) << out;
  }
  if (c.line != nullptr) {
    EXPECT_NE(out.find(c.line), std::string::npos) << out;
  }
  EXPECT_EQ(out.find("was not saved"), std::string::npos) << out;
}

// Every end after "[save]" with each rename slowed by two seconds: "[quit]"
// (status 1), Escape and closing the window (status 0), the three
// termination signals (the program ends as the signal would, after the
// save), the X server killed 50 ms after the click (status 1 and a line
// that says the window system went away), and the sound server held, alone
// or before the window is closed (a line of the sound library's, status 1).
TEST(KeepsTheLastSave, EveryEndWaitsForTheSave) {
  if (!have_strace()) GTEST_SKIP() << "strace is not installed: the disk cannot be slowed (scripts/setup-debian.sh)";
  const ExitCase cases[] = {
      {"[quit]", End::kQuit, 1, nullptr},
      {"Escape", End::kEscape, 0, nullptr},
      {"the window closed", End::kCloseWindow, 0, nullptr},
      {"SIGTERM", End::kSigterm, 128 + SIGTERM, nullptr},
      {"SIGINT", End::kSigint, 128 + SIGINT, nullptr},
      {"SIGHUP", End::kSighup, 128 + SIGHUP, nullptr},
      {"the X server killed", End::kXServerKilled, 1, "The connection to the window system was lost.\n"},
      // Which of the sound's watchdogs speaks first (the stream lost, or
      // one that would not close) is up to timing: the line only says that
      // the sound failed.
      {"the sound server held", End::kSoundHeld, 1, "PortAudio Error: '"},
      {"the sound server held, then the window closed", End::kSoundHeldThenCloseWindow, 1, "PortAudio Error: '"},
  };
  int n = 0;
  std::string errors;
  for (const ExitCase& c : cases) run_exit_case(c, 2000, "exit_save_" + std::to_string(n++), errors);
}

// The ends that wait for the save in the build with ThreadSanitizer: the
// input passes, the file thread, the thread that tells of the wait and a
// signal or a lost X server meet, and nothing shows a race.
TEST(Threads, TheEndsKeepTheSaveWithoutRaces) {
#ifndef HALVORA_E2E_THREAD_SANITIZER
  GTEST_SKIP() << "only in the ThreadSanitizer build";
#endif
  const ExitCase cases[] = {
      {"Escape", End::kEscape, 0, nullptr},
      {"SIGTERM", End::kSigterm, 128 + SIGTERM, nullptr},
      {"the X server killed", End::kXServerKilled, 1, "The connection to the window system was lost.\n"},
  };
  int n = 0;
  for (const ExitCase& c : cases) {
    std::string errors;
    run_exit_case(c, 0, "exit_threads_" + std::to_string(n++), errors);
    EXPECT_EQ(errors.find("ThreadSanitizer"), std::string::npos) << c.what << ":\n" << errors;
  }
}

// A disk that takes longer than the bound: the program does not wait for
// ever, and it does not call the end a success either. One line names the
// file and the status is 1, whether the person pressed Escape (0 otherwise)
// or "[quit]".
//
// With renames held twelve seconds, the music box's undo snapshot is still
// being written when the bound ends, and the player's save waits behind
// it: the line names the save, never the snapshot, whichever end it was.
TEST(KeepsTheLastSave, ASaveTheDiskDoesNotFinishIsNamed) {
  if (!have_strace()) GTEST_SKIP() << "strace is not installed: the disk cannot be slowed (scripts/setup-debian.sh)";
  struct Case {
    const char* what;
    End end;
    int rename_ms;
  };
  const Case cases[] = {
      {"Escape", End::kEscape, 9000},
      {"[quit]", End::kQuit, 9000},
      {"SIGTERM, the snapshot unfinished too", End::kSigterm, 12000},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SessionOptions options;
    // The music box's undo snapshot, then the save: far beyond ten seconds.
    // The first rename (the first undo snapshot, as input starts) goes at
    // once.
    options.wrapper = slow_renames(c.rename_ms, 2);
    START_SESSION(s, "exit_unsaved_" + std::to_string(n++), options);
    const Layout at{s.width(), s.height()};
    s.remove_file("data/user_scene.dat");
    s.start();
    ASSERT_TRUE(s.wait_for_file("data/temp.dat", 30)) << s.output() << s.errors();
    Session::pause(500);
    at.press_button(s, kMusicBox);
    at.press_button(s, kSave);
    const auto asked = std::chrono::steady_clock::now();
    if (c.end == End::kEscape) {
      s.press_key("Escape");
    } else if (c.end == End::kSigterm) {
      s.signal_program(SIGTERM);
    } else {
      at.press_button(s, kQuit);
    }
    // The line comes when the program gives up; the process itself is gone
    // only once strace lets the held rename go.
    const bool named = s.wait_for_output("data/user_scene.dat was not saved", 30);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    const int status = s.wait_exit(40);
    const std::string out = without_frame_rate_lines(s.output());
    std::printf("%s: status %d, the line after %.1f s\n%s", c.what, status, took, out.c_str());
    EXPECT_TRUE(named) << out;
    EXPECT_EQ(status, 1) << out;
    EXPECT_LT(took, 12.0 + kSlack) << "the wait is bounded";
    EXPECT_NE(out.find("waiting for the scene to be saved...\n"), std::string::npos) << out;
    EXPECT_NE(out.find("data/user_scene.dat was not saved"), std::string::npos) << out;
    EXPECT_EQ(out.find("temp.dat"), std::string::npos) << "the undo snapshot is not the player's save\n" << out;
  }
}

// The sound server held for 300 ms (well within the 1.5 s after which the
// program gives the sound up): a "[save]" clicked meanwhile, then Escape,
// reach the input passes in that order once the sound comes back, so the
// save is written and the program ends in order.
TEST(KeepsTheLastSave, EscapeWhileTheSoundIsHeldComesAfterTheSave) {
  START_SESSION(s, "exit_held_sound", SessionOptions{});
  const Layout at{s.width(), s.height()};
  start_with_music_box(s, at);
  s.signal_sound_server(SIGSTOP);
  const auto held = std::chrono::steady_clock::now();
  at.press_button(s, kSave);  // about 350 ms with its pauses
  s.press_key("Escape", 50);
  const double before_escape = std::chrono::duration<double>(std::chrono::steady_clock::now() - held).count();
  Session::pause(50);
  s.signal_sound_server(SIGCONT);
  const int status = s.wait_exit(10);
  std::printf("sound held %.2f s before Escape: status %d\n", before_escape, status);
  EXPECT_EQ(status, 0) << s.output() << s.errors();
  ASSERT_TRUE(s.file_exists("data/user_scene.dat")) << "the save was lost";
  EXPECT_EQ(scene_items(s.read_file("data/user_scene.dat")), scene_items(s.read_file("data/tutorial_scene.dat")));
}

// A press and a release of Escape sent together reach the program in one
// batch of window events: the press still counts, and the program ends in
// order, soon; so it does during the logo, before input starts.
TEST(KeepsTheLastSave, AnEscapeTapShorterThanAFrameEnds) {
  struct Case {
    const char* what;
    bool wait_for_input;
  };
  const Case cases[] = {{"playing", true}, {"during the logo", false}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    START_SESSION(s, "exit_tap_" + std::to_string(n++), SessionOptions{});
    s.start();
    if (c.wait_for_input) {
      ASSERT_TRUE(s.wait_for_file("data/temp.dat", 30)) << s.output() << s.errors();
    } else {
      ASSERT_TRUE(s.wait_for_output("llvmpipe", 30)) << s.output() << s.errors();
    }
    Session::pause(500);
    ASSERT_TRUE(s.running());
    const auto tapped = std::chrono::steady_clock::now();
    s.tap_key("Escape");
    const int status = s.wait_exit(10);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - tapped).count();
    std::printf("%s: status %d, %.2f s after the tap\n", c.what, status, took);
    EXPECT_EQ(status, 0) << s.output() << s.errors();
    EXPECT_LT(took, 2.0 + kSlack);
  }
}

// The undo snapshot is the program's own copy, not the player's work: a
// data/temp.dat that cannot be written (a folder of that name) fails no end
// and is named on no line, with or without a save before Escape.
TEST(KeepsTheLastSave, ASnapshotThatCannotBeWrittenFailsNoEnd) {
  struct Case {
    const char* what;
    bool save;
  };
  const Case cases[] = {{"[save], then Escape", true}, {"Escape alone", false}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    START_SESSION(s, "exit_snapshot_" + std::to_string(n++), SessionOptions{});
    const Layout at{s.width(), s.height()};
    s.remove_file("data/user_scene.dat");
    ASSERT_EQ(mkdir((s.dir() + "/data/temp.dat").c_str(), 0755), 0);
    s.start();
    // Loading the music box takes an undo snapshot, which fails.
    ASSERT_TRUE(press_until_shown(s, at, kMusicBox, music_box_shown, 30)) << s.output() << s.errors();
    if (c.save) at.press_button(s, kSave);
    s.press_key("Escape");
    const int status = s.wait_exit(15);
    const std::string out = without_frame_rate_lines(s.output());
    std::printf("%s: status %d\n%s", c.what, status, out.c_str());
    EXPECT_EQ(status, 0) << out << s.errors();
    EXPECT_EQ(out.find("was not saved"), std::string::npos) << out;
    EXPECT_EQ(s.file_exists("data/user_scene.dat"), c.save) << out;
    if (c.save && s.file_exists("data/user_scene.dat")) {
      EXPECT_EQ(scene_items(s.read_file("data/user_scene.dat")), scene_items(s.read_file("data/tutorial_scene.dat")));
    }
    struct stat st {};
    EXPECT_TRUE(stat((s.dir() + "/data/temp.dat").c_str(), &st) == 0 && S_ISDIR(st.st_mode)) << "left as it was";
  }
}

// A termination signal that the program was started with ignored stays
// ignored, as nohup and a shell's background jobs expect: the program plays
// on through two of them, and the player's save and Escape end it as ever.
TEST(TerminationSignals, OneIgnoredAtTheStartStaysIgnored) {
  struct Case {
    const char* what;
    std::vector<std::string> wrapper;  // becomes the program, with the signal ignored
    int signo;
  };
  const Case cases[] = {
      {"nohup, SIGHUP", {"nohup"}, SIGHUP},
      {"a background job, SIGINT", {"bash", "-c", "trap '' INT; exec \"$0\""}, SIGINT},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SessionOptions options;
    options.wrapper = c.wrapper;
    START_SESSION(s, "exit_ignored_" + std::to_string(n++), options);
    const Layout at{s.width(), s.height()};
    start_with_music_box(s, at);
    s.signal_program(c.signo);
    Session::pause(300);
    s.signal_program(c.signo);
    Session::pause(1000);
    ASSERT_TRUE(s.running()) << "ended by a signal it was started with ignored\n" << s.output() << s.errors();
    at.press_button(s, kSave);
    s.press_key("Escape");
    const int status = s.wait_exit(15);
    EXPECT_EQ(status, 0) << s.output() << s.errors();
    ASSERT_TRUE(s.file_exists("data/user_scene.dat")) << s.output();
    EXPECT_EQ(scene_items(s.read_file("data/user_scene.dat")), scene_items(s.read_file("data/tutorial_scene.dat")));
  }
}

// No termination signal is swallowed, whatever the program waits on. While
// the sound opens, before anything can have been saved, the first one ends
// it at once as by default; with the X server held mid-session the first one
// cannot be acted on, and a second one ends the program at once.
TEST(TerminationSignals, NoneIsSwallowedWhateverTheProgramWaitsOn) {
  enum class Held { kSoundAtTheStart, kXServerMidSession };
  struct Case {
    const char* what;
    Held held;
    std::vector<int> signals;
    int status;
  };
  const Case cases[] = {
      {"the sound server held as the sound opens: SIGTERM", Held::kSoundAtTheStart, {SIGTERM}, 128 + SIGTERM},
      {"the sound server held as the sound opens: SIGINT", Held::kSoundAtTheStart, {SIGINT}, 128 + SIGINT},
      {"the X server held: SIGTERM twice", Held::kXServerMidSession, {SIGTERM, SIGTERM}, 128 + SIGTERM},
      {"the X server held: SIGTERM, then SIGINT", Held::kXServerMidSession, {SIGTERM, SIGINT}, 128 + SIGINT},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SessionOptions options;
    options.record = c.held != Held::kSoundAtTheStart;
    START_SESSION(s, "exit_held_" + std::to_string(n++), options);
    if (c.held == Held::kSoundAtTheStart) {
      s.signal_sound_server(SIGSTOP);
      s.start();
    } else {
      const Layout at{s.width(), s.height()};
      start_with_music_box(s, at);
      s.signal_x_server(SIGSTOP);
    }
    Session::pause(1500);
    ASSERT_TRUE(s.running()) << s.output() << s.errors();
    for (size_t i = 0; i < c.signals.size(); ++i) {
      if (i > 0) {
        // The first one is noted, and cannot be acted on while the window
        // system does not answer.
        Session::pause(1000);
        ASSERT_TRUE(s.running()) << "ended on the first signal: the held server held nothing\n" << s.output();
      }
      s.signal_program(c.signals[i]);
    }
    const auto sent = std::chrono::steady_clock::now();
    const int status = s.wait_exit(5);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    std::printf("%s: status %d, %.2f s after the last signal\n", c.what, status, took);
    EXPECT_EQ(status, c.status) << s.output() << s.errors();
    EXPECT_LT(took, 1.0 + kSlack);
  }
}

}  // namespace
