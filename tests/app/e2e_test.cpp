// The real program, started, watched, played and stopped like a person
// would: see e2e_session.h for the set-up. Each case is one session.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_play.h"
#include "e2e_session.h"
#include "files/scene_file_io.h"
#include "simulation/scene.h"
#include "simulation/scene_build.h"

namespace {

using namespace e2e;  // NOLINT: the screen and control helpers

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
  EXPECT_GT(intro.count(192, 192, 448, 288, e2e::warm), 1000) << "the logo in the middle";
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
  EXPECT_EQ(controls.count(192, 192, 448, 288, e2e::warm), 0) << "the logo has gone";

  s.press_key("Escape");
  EXPECT_EQ(s.wait_exit(10), 0) << s.errors();
  EXPECT_GE(frame_rate_lines(s.output()), 4);
}

// A whole game: build, play, tune, drag, cut, destroy, save, load, undo, the
// music box, and "[quit]".
//
// The string made from (150, 240) to (450, 240) has five 60-pixel steps (50
// pixels do not fit six times into a length that the fast inverse square
// root makes a hair short of 300): anchors at 450 and about 150, masses at
// 390, 330, 270 and 210, ropes between them.
void play(Session& s) {
  const Layout at{s.width(), s.height()};
  s.start();
  ASSERT_TRUE(s.wait_for_file("data/temp.dat", 20)) << s.output() << s.errors();
  Session::pause(500);

  // No user file yet: "[load]" says so and keeps the (empty) scene.
  at.press_button(s, kLoad);
  EXPECT_GT(status_lit(s.screenshot_when("load_missing", status_shown)), 100) << "[ error loading scene... ]";

  // A string across the middle.
  at.change_tool(s, kStrike, kCraft);
  s.drag(150, 240, 450, 240);
  // Waited for until the rope shows too: on a loaded machine the first
  // frames after the release may still show the preview.
  const Image string = s.screenshot_when("string", [](const Image& img) {
    return medallion_at(330, 240)(img) && around(img, 300, 240, 3, e2e::warm) > 30;
  });
  for (int mx : {210, 270, 330, 390}) EXPECT_TRUE(medallion_at(mx, 240)(string)) << "a medallion at " << mx;
  EXPECT_GT(around(string, 300, 240, 3, e2e::warm), 30) << "a rope between two masses";
  EXPECT_EQ(medallion_light_at(string, 300, 240), 0) << "and no medallion there";
  EXPECT_EQ(string.count(100, 150, 500, 215, e2e::warm), 0) << "nothing above the string";

  // A malformed user file: the same error, and the string stays.
  s.write_file("user/user_scene.dat", {1, 0, 0, 0, 0, 0, 0, 0, 9, 9});
  s.screenshot_when("first_error_gone", [](const Image& img) { return !status_shown(img); });
  at.press_button(s, kLoad);
  const Image malformed = s.screenshot_when("load_malformed", status_shown);
  EXPECT_GT(status_lit(malformed), 100) << "[ error loading scene... ]";
  EXPECT_TRUE(medallion_at(330, 240)(malformed)) << "the scene is kept";

  // Strike a mass and listen: silence before, a ringing after that dies away.
  at.change_tool(s, kCraft, kStrike);
  const Ringing r = strike_and_listen(s, 330, 240, 2.0);
  EXPECT_LT(r.before, 1e-3);
  EXPECT_GT(r.first, 20 * r.before + 1e-4) << "a ringing well above the silence before";
  EXPECT_LT(r.later, r.first / 10) << "the ringing decays";
  EXPECT_LE(r.peak, 1.0) << "the output stays within full scale";

  // The size gauge: pressed on a mass it shows just above right of the
  // pointer; moving right while held grows the medallion.
  at.change_tool(s, kStrike, kSize);
  s.move(270, 240);
  Session::pause(300);
  const Image small = s.screenshot("size_before");
  s.button_down(1);
  Session::pause(200);
  for (int i = 0; i < 16; ++i) {
    s.move(282, 240);  // the program puts the pointer back each time
    Session::pause(60);
  }
  const Image gauge = s.screenshot_when("size_gauge", gauge_at(270, 240));
  s.button_up(1);
  const Image big = s.screenshot_when("size_after", [](const Image& img) { return !gauge_at(270, 240)(img); });
  EXPECT_GT(gauge.count(270 + 4, 240 - 24, 270 + 76, 240 - 4, green), 600) << "the gauge";
  // Its fill (from 8 pixels right of the press, 64 pixels for the whole
  // range) started at the mass level 64 of 127, about half.
  const int fill = gauge.count(270 + 8, 240 - 15, 270 + 76, 240 - 14, gauge_fill);
  EXPECT_GE(fill, 48) << "the level went up by several steps";
  EXPECT_EQ(big.count(270 + 4, 240 - 24, 270 + 76, 240 - 4, green), 0) << "hidden after the release";
  const int before_size = around(small, 270, 240, 30, e2e::medallion_light);
  const int after_size = around(big, 270, 240, 30, e2e::medallion_light);
  EXPECT_GT(after_size, before_size + 100) << "a bigger medallion: " << before_size << " -> " << after_size;

  // A right-button drag pulls a mass down while held.
  s.move(390, 240);
  Session::pause(300);
  s.button_down(3);
  for (int y = 250; y <= 320; y += 10) {
    s.move(390, y);
    Session::pause(40);
  }
  const Image pulled = s.screenshot_when("right_drag", medallion_at(390, 320));
  s.button_up(3);
  EXPECT_TRUE(medallion_at(390, 320)(pulled)) << "the mass follows the pointer";
  EXPECT_EQ(medallion_light_at(pulled, 390, 240), 0);

  // Destroy the mass at 210: its two ropes go with it, and what is left of
  // the string springs back to its anchors, away from there.
  at.change_tool(s, kSize, kDestroy);
  Session::pause(800);  // the pulled mass settles
  s.click(210, 240);
  const Image destroyed = s.screenshot_when("destroy", nothing_at(210, 240, 10));
  EXPECT_EQ(around(destroyed, 210, 240, 10, e2e::warm), 0) << "the mass and its ropes are gone";

  // A second string above, and a cut through its rope between the masses at
  // 210 and 270.
  at.change_tool(s, kDestroy, kCraft);
  s.drag(150, 120, 450, 120);
  EXPECT_GT(around(s.screenshot_when("string_to_cut", medallion_at(330, 120)), 240, 120, 2, e2e::warm), 10);
  at.change_tool(s, kCraft, kCut);
  s.click(240, 120);
  EXPECT_EQ(around(s.screenshot_when("cut", nothing_at(240, 120, 2)), 240, 120, 2, e2e::warm), 0)
      << "the rope is gone";

  // "[save]" writes the scene; put where "[load]" reads, it loads back
  // after "[new]" emptied the scene.
  Session::pause(1000);  // everything comes to rest
  const Image before_save = s.screenshot("before_save");
  at.press_button(s, kSave);
  ASSERT_TRUE(s.wait_for_file("data/user_scene.dat", 5));
  Session::pause(200);
  const std::vector<unsigned char> saved = s.read_file("data/user_scene.dat");
  ASSERT_GE(saved.size(), 8u);
  const int nodes = saved[0] | saved[1] << 8, springs = saved[4] | saved[5] << 8;
  EXPECT_EQ(nodes, 11) << "two strings of six nodes, less the destroyed mass";
  EXPECT_EQ(springs, 7) << "two strings of five ropes, less the destroyed mass's two and the cut one";
  EXPECT_EQ(saved.size(), 8u + 16u * nodes + 32u * springs);
  s.write_file("user/user_scene.dat", saved);
  at.press_button(s, kNew);
  const auto empty = [](const Image& img) { return scene_area(img, e2e::warm) == 0; };
  EXPECT_EQ(scene_area(s.screenshot_when("new", empty), e2e::warm), 0) << "an empty scene";
  at.press_button(s, kLoad);
  // What is drawn moves a little (the short pieces swing on their anchors),
  // so the picture is compared loosely; saving again compares exactly which
  // nodes and springs came back.
  const int gold_saved = scene_area(before_save, e2e::medallion_light);
  EXPECT_GT(gold_saved, 40);
  const auto back = [gold_saved](const Image& img) {
    return scene_area(img, e2e::medallion_light) > gold_saved * 3 / 4;
  };
  EXPECT_TRUE(back(s.screenshot_when("loaded", back))) << "the scene is back";
  s.remove_file("data/user_scene.dat");
  at.press_button(s, kSave);
  ASSERT_TRUE(s.wait_for_file("data/user_scene.dat", 5));
  Session::pause(200);
  EXPECT_EQ(scene_items(s.read_file("data/user_scene.dat")), scene_items(saved)) << "the same nodes and springs";

  // "[undo]" takes back the last release over the scene: a third string.
  at.change_tool(s, kStrike, kCraft);
  s.drag(150, 380, 450, 380);
  EXPECT_TRUE(medallion_at(330, 380)(s.screenshot_when("third_string", medallion_at(330, 380))));
  at.press_button(s, kUndo);
  const Image undone = s.screenshot_when("undo", [](const Image& img) {
    return img.count(100, 360, 500, 400, e2e::warm) == 0;
  });
  EXPECT_EQ(undone.count(100, 360, 500, 400, e2e::warm), 0) << "the third string is gone";
  EXPECT_TRUE(back(undone)) << "the rest stays";

  // The music box: many instruments at once.
  at.press_button(s, kMusicBox);
  EXPECT_TRUE(music_box_shown(s.screenshot_when("musicbox", music_box_shown)));

  at.press_button(s, kQuit);
  EXPECT_EQ(s.wait_exit(10), 1) << "[quit] ends the program with status 1";
}

TEST(EndToEnd, APersonBuildsPlaysTunesEditsSavesLoadsAndQuits) {
  START_SESSION(s, "play", screen_options(640, 480, false));
  play(s);
}

// At 1920 x 1080 (interface scale 2.25): the music box shows its
// instruments and plays when struck; the frame-rate lines come once a
// second; Escape ends the program with status 0.
TEST(EndToEnd, TheMusicBoxShowsAndPlaysAtFullHd) {
  START_SESSION(s, "fullhd", screen_options(1920, 1080, true));
  const Layout at{s.width(), s.height()};
  s.start();
  ASSERT_TRUE(s.wait_for_file("data/temp.dat", 20)) << s.output() << s.errors();
  Session::pause(300);
  at.press_button(s, kMusicBox);
  const Image music = s.screenshot_when("musicbox", [](const Image& img) {
    return music_box_shown(img) && status_shown(img);
  });
  EXPECT_TRUE(music_box_shown(music));
  EXPECT_GT(lit_in(music, 0.3, 0.88, 0.7, 0.93), 300) << "[ musicbox loaded ]";

  // The first mass of the top string of the example scene.
  const Ringing r = strike_and_listen(s, 163, 159, 1.5);
  EXPECT_GT(r.first, 30 * r.before);
  EXPECT_LT(r.later, r.first / 3) << "the ringing decays";

  s.press_key("Escape");
  EXPECT_EQ(s.wait_exit(10), 0) << s.errors();
  EXPECT_GE(frame_rate_lines(s.output()), 4);
}

// The whole game once more, in the build with ThreadSanitizer: it reports
// nothing (with halt_on_error it would also end the program with status 66).
TEST(Threads, APlayedSessionIsFreeOfRaces) {
#ifndef HALVORA_E2E_THREAD_SANITIZER
  GTEST_SKIP() << "only in the ThreadSanitizer build";
#endif
  START_SESSION(s, "threads", screen_options(640, 480, false));
  play(s);
  EXPECT_EQ(s.errors().find("ThreadSanitizer"), std::string::npos) << s.errors();
}

// --- measured runs (not part of the suite) --------------------------------
// Frames per second drawn with the music box and with a full scene (1024
// nodes, 1024 springs), and the time from start to the first frame, at
// 640 x 480 and 1920 x 1080:
//   app_e2e_test --gtest_also_run_disabled_tests --gtest_filter='Measure.*'

// The frames per second of the frame-rate lines printed after `from` (in
// the output), averaged over the lines.
double frames_per_second_after(const std::string& output, size_t from) {
  std::istringstream lines(output.substr(from));
  std::string line;
  double sum = 0;
  int n = 0;
  while (std::getline(lines, line)) {
    int number = 0;
    double per_frame = 0, frames = 0;
    if (std::sscanf(line.c_str(), "[%d] (%lf) %lf", &number, &per_frame, &frames) == 3) {
      sum += frames;
      ++n;
    }
  }
  return n > 0 ? sum / n : 0.0;
}

// 32 rows of 32 nodes with 1024 springs (each row's 31, and one from each
// row down to the next), spread over the screen's scene part.
std::vector<unsigned char> full_scene_file(int width, int height, const std::string& dir) {
  Scene scene(44100, 64);
  int ids[32][32];
  for (int row = 0; row < 32; ++row) {
    for (int i = 0; i < 32; ++i) {
      ids[row][i] = add_craft_node(scene, width * (0.05f + 0.025f * i), height * (0.12f + 0.022f * row),
                                   i == 0 || i == 31);
    }
  }
  for (int row = 0; row < 32; ++row) {
    for (int i = 1; i < 32; ++i) add_craft_spring(scene, ids[row][i - 1], ids[row][i]);
    add_craft_spring(scene, ids[row][1], ids[(row + 1) % 32][1]);
  }
  const std::string path = dir + "/full_scene.dat";
  save_scene_file(scene, path);
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void measure(int width, int height, bool full) {
  const std::string name = std::string(full ? "measure_full_" : "measure_musicbox_") + std::to_string(height);
  START_SESSION(s, name, screen_options(width, height, false));
  if (full) {
    const std::vector<unsigned char> bytes = full_scene_file(width, height, s.dir());
    ASSERT_EQ(bytes.size(), 8u + 16u * 1024 + 32u * 1024);
    s.write_file("user/user_scene.dat", bytes);
  }
  const Layout at{width, height};
  s.start();
  ASSERT_TRUE(s.wait_for_output("[0] (", 20));
  const double first_frame = s.seen_at() - 1.0;
  ASSERT_TRUE(s.wait_for_file("data/temp.dat", 20));
  const double intro_fps = frames_per_second_after(s.output(), 0);
  Session::pause(300);
  at.press_button(s, full ? kLoad : kMusicBox);
  Session::pause(1500);
  const size_t from = s.output().size();
  Session::pause(6000);
  const double fps = frames_per_second_after(s.output(), from);
  s.screenshot("loaded");
  std::printf("%dx%d %s: %.1f frames per second (intro, empty scene: %.1f); start to first frame %.0f ms\n",
              width, height, full ? "full scene" : "music box", fps, intro_fps, 1000.0 * first_frame);
  EXPECT_GT(fps, 0.0);
  s.press_key("Escape");
  EXPECT_EQ(s.wait_exit(20), 0);
}

TEST(Measure, DISABLED_FramesPerSecond) {
  measure(640, 480, false);
  measure(640, 480, true);
  measure(1920, 1080, false);
  measure(1920, 1080, true);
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
