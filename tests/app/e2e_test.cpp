// The real program, started, watched, played and stopped like a person
// would: see e2e_session.h for the set-up. Each case is one session.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_session.h"

namespace {

using e2e::Image;
using e2e::Session;
using e2e::SessionOptions;

#define START_SESSION(var, ...)                  \
  Session var(__VA_ARGS__);                      \
  ASSERT_TRUE(var.ready()) << var.error();

// Lit pixels of a rectangle given in fractions of the screen.
int lit_in(const Image& img, double x0, double y0, double x1, double y1) {
  return img.count(static_cast<int>(x0 * img.width), static_cast<int>(y0 * img.height),
                   static_cast<int>(x1 * img.width), static_cast<int>(y1 * img.height), e2e::lit);
}

// The frame-rate lines printed so far, checked for their form: numbered
// 0, 1, 2, ... with 1000 / N and N.
int frame_rate_lines(const std::string& output) {
  int expected = 0;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    int number = -1;
    double per_frame = 0, frames = 0;
    char end = 0;
    if (line.empty() || line[0] != '[') continue;
    if (std::sscanf(line.c_str(), "[%d] (%lf) %lf%c", &number, &per_frame, &frames, &end) != 3) {
      ADD_FAILURE() << "not a frame-rate line: " << line;
      continue;
    }
    EXPECT_EQ(number, expected);
    EXPECT_NEAR(per_frame * frames, 1000.0, 0.01) << line;
    ++expected;
  }
  return expected;
}

// Start-up to Escape with nothing but watching: the start-up lines, the
// intro logo, then the buttons, the carousel and the first tip waiting with
// its "[X]", the first undo snapshot, the frame-rate lines; Escape ends the
// program with status 0.
TEST(EndToEnd, StartsShowsTheIntroAndTheControlsAndEndsOnEscape) {
  START_SESSION(s, "startup", SessionOptions{});
  s.start();
  ASSERT_TRUE(s.wait_for_output("llvmpipe", 20)) << s.output() << s.errors();
  // The driver step fails here (no driver settings library): one line, then
  // the OpenGL version and renderer.
  EXPECT_TRUE(s.output().rfind("SOP Error...\n", 0) == 0) << s.output();
  const std::string out = s.output();
  const size_t version = out.find('\n') + 1;
  const size_t renderer = out.find('\n', version) + 1;
  EXPECT_NE(out.substr(version, renderer - version).find("Mesa"), std::string::npos) << out;
  ASSERT_TRUE(s.wait_for_output("[0] (", 10)) << s.output();
  // The first line comes a second after the first frame.
  std::printf("start to first frame: %.0f ms\n", 1000.0 * (s.seen_at() - 1.0));

  // The logo, a second or so into its fade.
  const Image intro = s.screenshot("intro");
  ASSERT_EQ(intro.width, 640);
  EXPECT_GT(lit_in(intro, 0.3, 0.4, 0.7, 0.6), 1000) << "the logo in the middle";
  EXPECT_EQ(lit_in(intro, 0.0, 0.0, 0.4, 0.06), 0) << "no buttons yet";
  EXPECT_FALSE(s.file_exists("data/temp.dat"));

  // Input starts at 3.75 s; the first tip waits from a second later.
  ASSERT_TRUE(s.wait_for_file("data/temp.dat", 10));
  EXPECT_EQ(s.read_file("data/temp.dat"), std::vector<unsigned char>(8, 0)) << "an empty scene";
  Session::pause(2500);
  const Image controls = s.screenshot("controls");
  EXPECT_GT(lit_in(controls, 0.02, 0.0, 0.38, 0.06), 100) << "the command buttons";
  EXPECT_GT(lit_in(controls, 0.85, 0.42, 1.0, 0.58), 100) << "the carousel";
  EXPECT_GT(lit_in(controls, 0.0, 0.86, 0.3, 1.0), 200) << "the welcome tip";
  EXPECT_GT(lit_in(controls, 0.29, 0.83, 0.34, 0.89), 10) << "its [X]";
  EXPECT_EQ(lit_in(controls, 0.35, 0.4, 0.65, 0.6), 0) << "the logo has gone";

  s.press_key("Escape");
  EXPECT_EQ(s.wait_exit(10), 0) << s.errors();
  EXPECT_GE(frame_rate_lines(s.output()), 4);
}

// Without a usable window the program says why and ends, cleanly.
TEST(EndToEnd, WithoutAWindowSystemSaysSoAndEnds) {
  START_SESSION(s, "no_display", SessionOptions{});
  s.start({"DISPLAY=:999"});
  const int status = s.wait_exit(20);
  EXPECT_EQ(status, 1) << s.output() << s.errors();
  EXPECT_NE(s.output().find("SOP Error...\n"), std::string::npos);
  EXPECT_EQ(s.output().find("[0]"), std::string::npos) << "no frame was drawn";
}

}  // namespace
