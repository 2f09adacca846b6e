// The frame loop without a window: the intro's curve and the logo's place,
// the frame-rate line, the input start, and whole passes over inert
// renderers (no window is open, so every pass is also the last).
#include "app/frame_loop.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/frame_test_support.h"
#include "audio/input_hook.h"
#include "editing/editor.h"
#include "editing/input_pass.h"
#include "files/scene_file_thread.h"

namespace {

TEST(Intro, LogoAlphaRisesToOneThenFallsToZeroAtFiveSeconds) {
  struct Case {
    float time, alpha;
  };
  const Case cases[] = {
      {0.0f, 0.33333f},      // the first pass shows the logo at a third
      {0.5f, 0.37179f},      // g = 0.3: 0.33333 + 0.66667 * 0.3 / 5.2
      {1.66665f, 1.0f},      // f = 0.33333: the top of the curve
      {3.0f, 0.6f},
      {3.75f, 0.375f},       // input starts while the logo fades
      {5.0f, 0.0f},
  };
  for (const Case& c : cases) EXPECT_NEAR(intro_alpha(c.time), c.alpha, 2e-5f) << c.time;
  // Rising before the top, falling after it.
  for (float t = 0.05f; t < 5.0f; t += 0.05f) {
    if (t + 0.05f < 1.66665f) {
      EXPECT_LT(intro_alpha(t), intro_alpha(t + 0.05f)) << t;
    } else if (t > 1.66665f) {
      EXPECT_GT(intro_alpha(t), intro_alpha(t + 0.05f)) << t;
    }
  }
  EXPECT_LT(intro_alpha(5.01f), 0.0f) << "just past the end: draws nothing";
}

TEST(Intro, LogoIsCentredAtItsSizeTimesTheInterfaceScale) {
  for (const int height : {480, 1080}) {
    const int width = height == 480 ? 640 : 1920;
    TestRenderers r(width, height);
    const SpriteQuad q = logo_quad(0.5f, r.targets());
    EXPECT_NEAR(q.cx, 0.0f, 1e-6f);
    EXPECT_NEAR(q.cy, 0.0f, 1e-6f);
    // Back to pixels: the full width and height.
    EXPECT_NEAR(q.half_w * 2 / r.logo.sx, 426.6624f * r.scale, 1e-2f) << height;
    EXPECT_NEAR(q.half_h * 2 / r.logo.sy, 159.9984f * r.scale, 1e-2f) << height;
    EXPECT_EQ(q.color[0], 1.0f);
    EXPECT_EQ(q.color[3], 0.5f);
  }
}

TEST(FrameRate, OneLineASecondNumberedFromZeroWithTheFramesCounted) {
  FrameRateCounter counter;
  std::string line;
  for (int i = 0; i < 99; ++i) EXPECT_FALSE(counter.count(0.99, line));
  EXPECT_TRUE(counter.count(1.0, line));
  EXPECT_EQ(line, "[0] (10.000000) 100.000000\n");
  EXPECT_EQ(counter.frames, 0);
  // Three passes over the next 1.5 s; the first field counts lines.
  EXPECT_FALSE(counter.count(0.5, line));
  EXPECT_FALSE(counter.count(0.9, line));
  EXPECT_TRUE(counter.count(1.5, line));
  EXPECT_EQ(line, "[1] (333.333333) 3.000000\n");
  EXPECT_TRUE(counter.count(7.0, line));
  EXPECT_EQ(line, "[2] (1000.000000) 1.000000\n");
  EXPECT_EQ(counter.lines, 3);
}

// A fresh working directory with data/ for the undo snapshot, and the input
// globals back to their start-up values around each case.
class WithWorkingDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "halvora_frame_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    old_cwd_ = cwd;
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    ASSERT_EQ(mkdir("data", 0755), 0);
    g_input_pass.store(nullptr);
  }
  void TearDown() override {
    g_input_pass.store(nullptr);
    ASSERT_EQ(chdir(old_cwd_.c_str()), 0);
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  static std::vector<char> file_bytes(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static bool file_exists(const char* path) { return access(path, F_OK) == 0; }

  std::string dir_;
  std::string old_cwd_;
};

// The program's objects as main makes them, reached through the globals the
// input pass uses.
struct ProgramObjects {
  ProgramObjects() : scene(44100, 64), ui(640, 480), editor(640, 480, 50) {
    g_scene = &scene;
    g_ui = &ui;
    g_editor = &editor;
    editor.files = &files;
  }
  ~ProgramObjects() {
    g_scene = nullptr;
    g_ui = nullptr;
    g_editor = nullptr;
  }
  Scene scene;
  Ui ui;
  Editor editor;
  SceneFileThread files;
};

TEST_F(WithWorkingDirectory, InputStartTurnsTheInputPassOnWhichWritesTheEmptySnapshotAndGreets) {
  ProgramObjects p;
  Ui& ui = p.ui;
  start_input(ui);

  ASSERT_NE(g_input_pass.load(), nullptr) << "input is on";
  EXPECT_EQ(ui.widgets().size(), 11u);
  ASSERT_EQ(ui.tip_queue.size(), 2u);
  EXPECT_EQ(ui.tip_queue[0].text,
            "Welcome to Halvora v0.1b\n\nUse the tools on the right to craft your instrument or click [musicbox] "
            "to see some examples.");
  EXPECT_EQ(ui.tip_queue[1].text,
            "At any time, you can right click to pull/pluck. Right click + shift to move an instrument around the "
            "scene.");
  for (const Message& m : ui.tip_queue) {
    EXPECT_EQ(m.time_left, 2.0f);
    EXPECT_EQ(m.inv_duration, 0.5f);
    EXPECT_EQ(m.pause_at, 0.5f);
    EXPECT_EQ(m.dismiss_widget, -1);
  }
  // The callback's first pass writes the first undo snapshot, once: then
  // the editor's ordinary pass takes its place.
  EXPECT_FALSE(file_exists("data/temp.dat"));
  EXPECT_TRUE(g_input_pass.load()());
  ASSERT_TRUE(p.files.wait_idle(std::chrono::seconds(10)));
  EXPECT_EQ(file_bytes("data/temp.dat"), std::vector<char>(8, 0)) << "two zero counts";
  ASSERT_EQ(unlink("data/temp.dat"), 0);
  ASSERT_EQ(g_input_pass.load(), &editor_input_pass);
  EXPECT_TRUE(g_input_pass.load()());
  ASSERT_TRUE(p.files.wait_idle(std::chrono::seconds(10)));
  EXPECT_FALSE(file_exists("data/temp.dat"));
}

// Whole passes over inert renderers.
class PassWithoutWindow : public WithWorkingDirectory {
 protected:
  PassWithoutWindow()
      : renderers(640, 480),
        scene(44100, 64),
        ui(640, 480),
        dust_back(512, 384, 1, 0, 512, 0, 360, 10.24f, 20.48f, 0, 360, 16, 32, 1, 3),
        dust_front(dust_back) {}

  void SetUp() override {
    WithWorkingDirectory::SetUp();
    loop = std::make_unique<FrameLoop>(renderers.targets(), scene, ui, dust_back, dust_front);
  }
  void TearDown() override {
    loop.reset();
    WithWorkingDirectory::TearDown();
  }

  // Makes the frame stopwatch read `seconds` more at the next pass.
  void lengthen_frame(double seconds) {
    loop->frame_timer.start_count -= static_cast<int64_t>(seconds * static_cast<double>(loop->frame_timer.frequency));
  }

  TestRenderers renderers;
  Scene scene;
  Ui ui;
  DustEmitter dust_back;
  DustEmitter dust_front;
  std::unique_ptr<FrameLoop> loop;
};

TEST_F(PassWithoutWindow, TheFirstPassIsShortPlaysTheIntroAndEndsTheLoopWithoutAWindow) {
  testing::internal::CaptureStdout();
  EXPECT_FALSE(loop->pass()) << "no window is open";
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "no frame-rate line before a second";
  EXPECT_EQ(loop->passes(), 1);
  EXPECT_GT(loop->intro_time, 0.0f);
  EXPECT_LT(loop->intro_time, 0.05f);
  EXPECT_FALSE(loop->input_started);
  EXPECT_EQ(g_input_pass.load(), nullptr);
  EXPECT_TRUE(ui.widgets().empty());
  // Every queue was flushed.
  EXPECT_TRUE(renderers.logo.queue.empty());
  EXPECT_TRUE(renderers.dust_back_sprites.queue.empty());
}

TEST_F(PassWithoutWindow, AFirstFrameLongerThanTheIntroEndsItAndStartsInputAtOnce) {
  lengthen_frame(6.0);
  loop->pass();
  EXPECT_GE(loop->intro_time, 6.0f);
  EXPECT_TRUE(loop->input_started);
  EXPECT_NE(g_input_pass.load(), nullptr);
  EXPECT_EQ(ui.widgets().size(), 11u);
  const float intro = loop->intro_time;
  loop->pass();
  EXPECT_EQ(loop->intro_time, intro) << "the intro time stops once it has reached 5 s";
}

TEST_F(PassWithoutWindow, InputStartsOnceAfterThreePointSevenFiveSeconds) {
  lengthen_frame(3.7);
  loop->pass();
  EXPECT_EQ(g_input_pass.load(), nullptr) << loop->intro_time;
  lengthen_frame(0.1);
  loop->pass();
  EXPECT_NE(g_input_pass.load(), nullptr) << loop->intro_time;
  EXPECT_EQ(ui.widgets().size(), 11u);
  ASSERT_EQ(ui.tip_queue.size(), 2u);
  // The loop goes by its own record of the start, whatever the audio side
  // holds meanwhile.
  g_input_pass.store(nullptr);
  for (int i = 0; i < 5; ++i) loop->pass();
  EXPECT_EQ(g_input_pass.load(), nullptr);
  EXPECT_EQ(ui.widgets().size(), 11u);
  EXPECT_EQ(ui.tip_queue.size(), 2u);
}

TEST_F(PassWithoutWindow, TheFrameRateLineComesOnceASecondHasPassed) {
  for (int i = 0; i < 3; ++i) loop->pass();
  loop->fps_timer.start_count -= loop->fps_timer.frequency;  // a second ago
  testing::internal::CaptureStdout();
  loop->pass();
  loop->pass();
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed, "[0] (250.000000) 4.000000\n") << "four passes counted, the line's own included";
}

}  // namespace
