// The real program's ways to end, whatever happens around it: the sound
// server taken away or held mid-session, the window closed, and a start
// away from its files. See e2e_session.h for the set-up.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "e2e_play.h"
#include "e2e_session.h"

namespace {

using e2e::Session;
using e2e::SessionOptions;
using e2e::without_frame_rate_lines;

// The program ends "within two seconds"; the sanitizer builds run it
// several times slower, and get some slack.
#if defined(HALVORA_E2E_THREAD_SANITIZER) || defined(HALVORA_E2E_ADDRESS_SANITIZER)
constexpr double kEndWithin = 3.0;
#else
constexpr double kEndWithin = 2.0;
#endif

enum class Then { kNothing, kEscape, kCloseWindow };

struct EndCase {
  const char* what;
  int signal;        // sent to the sound server mid-session; 0 = none
  Then then;         // what the person does next
  int status;        // the program's exit status
  const char* line;  // its last line (before any frame-rate line); nullptr = no error line
};

// Runs the program until input has started, signals the server, does what
// the case says and checks how and how soon the program ended: measured
// from the last thing done to it. What the program wrote to its standard
// error goes to `errors`.
void run_end_case(const EndCase& c, const std::string& session_name, std::string& errors) {
  SCOPED_TRACE(c.what);
  START_SESSION(s, session_name, SessionOptions{});
  s.start();
  ASSERT_TRUE(s.wait_for_file("data/temp.dat", 20)) << s.output() << s.errors();
  Session::pause(800);
  ASSERT_TRUE(s.running());

  double from = s.seconds();
  if (c.signal != 0) s.signal_sound_server(c.signal);
  // What the person does next comes well before the program would end by
  // itself for want of sound (1.5 s).
  Session::pause(100);
  if (c.then == Then::kEscape) {
    from = s.seconds();
    s.press_key("Escape");
  } else if (c.then == Then::kCloseWindow) {
    from = s.seconds();
    ASSERT_TRUE(s.close_window()) << "no window accepts a close";
  }
  const int status = s.wait_exit(20);
  const double took = s.seconds() - from;
  errors = s.errors();
  EXPECT_EQ(status, c.status) << s.output() << s.errors();
  EXPECT_LT(took, kEndWithin) << "ended " << took << " s after";
  std::printf("%s: status %d, %.2f s after\n", c.what, status, took);

  const std::string out = without_frame_rate_lines(s.output());
  EXPECT_NE(out.find("llvmpipe"), std::string::npos) << "the window was open: " << out;
  const size_t error = out.find("PortAudio Error");
  if (c.line == nullptr) {
    EXPECT_EQ(error, std::string::npos) << out;
  } else {
    ASSERT_NE(error, std::string::npos) << out;
    EXPECT_EQ(out.substr(error), std::string(c.line) + "\n") << "one error line, the last";
  }
}

// The sound server goes away mid-session (killed, or shut down): the
// program ends with the library's error line and status 1 by itself, at
// once when the library reports the stream lost, else once no callback has
// come for 1.5 s (the library reaching JACK through ALSA reports nothing).
// Held by SIGSTOP, the server never answers: the program ends the same way
// by itself. Escape meanwhile is input like a click, handled in its turn
// with the sound: the program still ends soon, when it gives the sound up.
// Closing the window with no input waiting ends the loop at once, and the
// sound then does not stop in time. Both end with status 1, as the program
// cannot shut down in order. With the server running, closing the window
// is an ordinary end.
TEST(EndToEndShell, EndsSoonWhateverTheSoundServerDoes) {
  const EndCase cases[] = {
      {"server killed", SIGKILL, Then::kNothing, 1, "PortAudio Error: 'Device unavailable'"},
      {"server shut down", SIGTERM, Then::kNothing, 1, "PortAudio Error: 'Device unavailable'"},
      {"server held", SIGSTOP, Then::kNothing, 1, "PortAudio Error: 'Device unavailable'"},
      {"server held, then Escape", SIGSTOP, Then::kEscape, 1, "PortAudio Error: 'Device unavailable'"},
      {"server held, then the window closed", SIGSTOP, Then::kCloseWindow, 1, "PortAudio Error: 'Wait timed out'"},
      {"server running, the window closed", 0, Then::kCloseWindow, 0, nullptr},
  };
  int n = 0;
  std::string errors;
  for (const EndCase& c : cases) run_end_case(c, "shell_end_" + std::to_string(n++), errors);
}

// The same ends in the build with ThreadSanitizer: the sound is closed on
// a thread of its own while the main thread waits for it, and neither the
// ordered end nor the lost stream shows a race.
TEST(Threads, TheSoundEndsWithoutRaces) {
#ifndef HALVORA_E2E_THREAD_SANITIZER
  GTEST_SKIP() << "only in the ThreadSanitizer build";
#endif
  const EndCase cases[] = {
      {"Escape", 0, Then::kEscape, 0, nullptr},
      {"server killed", SIGKILL, Then::kNothing, 1, "PortAudio Error: 'Device unavailable'"},
      {"server held, then Escape", SIGSTOP, Then::kEscape, 1, "PortAudio Error: 'Device unavailable'"},
  };
  int n = 0;
  for (const EndCase& c : cases) {
    std::string errors;
    run_end_case(c, "shell_threads_" + std::to_string(n++), errors);
    EXPECT_EQ(errors.find("ThreadSanitizer"), std::string::npos) << c.what << ":\n" << errors;
  }
}

// Started from a folder without its files, with a font file that is no
// font, or with a folder or a FIFO where a file should be, the program
// names the file in one line (saying what is wrong with one that is there)
// and ends with status 1, before it opens a window or the sound: nothing
// else is printed, not even the driver step's line.
TEST(EndToEndShell, StartedAwayFromItsFilesSaysSoAndEnds) {
  std::vector<unsigned char> noise(30000);
  uint32_t x = 777;
  for (unsigned char& b : noise) {
    x = x * 1103515245u + 12345u;
    b = static_cast<unsigned char>(x >> 24);
  }
  const char* const bad_font =
      "Cannot load ./data/rsc/font.ttf: it is not a font that can be read; put back the font that came with "
      "Halvora.\n";
  enum class Put { kNothing, kFolder, kFifo };
  struct Case {
    const char* what;
    bool with_data;
    const char* remove;  // under the working directory; nullptr = nothing
    const std::vector<unsigned char>* font;  // written as data/rsc/font.ttf; nullptr = the real one
    Put put;             // made where `remove` was
    const char* line;
  };
  const std::vector<unsigned char> empty;
  const Case cases[] = {
      {"no data/ at all", false, nullptr, nullptr, Put::kNothing,
       "Cannot find ./data/rsc/font.ttf: start Halvora from its own folder, the one that holds data/.\n"},
      {"one image missing", true, "data/rsc/dust.png", nullptr, Put::kNothing,
       "Cannot find ./data/rsc/dust.png: start Halvora from its own folder, the one that holds data/.\n"},
      {"an empty font", true, nullptr, &empty, Put::kNothing, bad_font},
      {"a font of random bytes", true, nullptr, &noise, Put::kNothing, bad_font},
      {"a folder where the font should be", true, "data/rsc/font.ttf", nullptr, Put::kFolder,
       "Cannot read ./data/rsc/font.ttf: it is a folder, not a file; put back the file that came with Halvora.\n"},
      {"a FIFO where an image should be", true, "data/rsc/rope.png", nullptr, Put::kFifo,
       "Cannot read ./data/rsc/rope.png: it is not a regular file; put back the file that came with Halvora.\n"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SessionOptions options;
    options.with_data_dir = c.with_data;
    START_SESSION(s, "shell_files_" + std::to_string(n++), options);
    if (c.remove != nullptr) s.remove_file(c.remove);
    if (c.font != nullptr) s.write_file("data/rsc/font.ttf", *c.font);
    const std::string put_at = c.remove != nullptr ? s.dir() + "/" + c.remove : "";
    if (c.put == Put::kFolder) {
      ASSERT_EQ(mkdir(put_at.c_str(), 0755), 0) << put_at;
    } else if (c.put == Put::kFifo) {
      ASSERT_EQ(mkfifo(put_at.c_str(), 0644), 0) << put_at;
    }
    s.start();
    EXPECT_EQ(s.wait_exit(10), 1) << s.output() << s.errors();
    EXPECT_EQ(s.output(), c.line);
  }
}

}  // namespace
