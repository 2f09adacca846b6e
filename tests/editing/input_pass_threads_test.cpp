// A scripted session with both threads at work, as in the running program:
// the audio thread calls the stream callback over and over (the input pass,
// the block, the draw picture), while the test thread plays the frame loop:
// it fills the input snapshot from "window events" once a frame, plays the
// Ui's messages (making dismiss widgets the passes hit-test), takes the draw
// picture and reads the records. Run under ThreadSanitizer in CI.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "session_test_support.h"
#include "simulation/draw_snapshot.h"
#include "simulation/scene_invariants.h"

namespace {

using session::kLeft;
using session::kRight;
using session::kShift;
using session::Point;

namespace fs = std::filesystem;

// The audio library's thread: the stream callback over and over, counted,
// until stopped.
class SoundThread {
 public:
  explicit SoundThread(session::Session& s)
      : thread_([this, &s] {
          float out[2 * 64];
          while (!stop_.load(std::memory_order_acquire)) {
            audio_callback(nullptr, out, 64, nullptr, 0, &s.device);
            callbacks.fetch_add(1, std::memory_order_release);
            std::this_thread::yield();
          }
        }) {}
  ~SoundThread() { stop(); }
  void stop() {
    stop_.store(true, std::memory_order_release);
    if (thread_.joinable()) thread_.join();
  }

  std::atomic<long> callbacks{0};

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class FrameLoop {
 public:
  FrameLoop(session::Session& s, std::atomic<long>& callbacks) : s_(s), callbacks_(callbacks) {}

  // One frame: the window's events, published; the messages played; the
  // draw picture read; then the frame waits until the audio thread has
  // started a callback after the publication, so that every state the
  // script makes reaches a pass.
  void frame(const std::function<void()>& events = [] {}) {
    glfw27::input::begin_batch();
    events();
    glfw27::input::end_batch();
    const long target = callbacks_.load(std::memory_order_acquire) + 2;

    const MessageFrame f = s_.ui->play_messages(0.05f);
    if (f.status.message != nullptr &&
        (statuses_seen.empty() || statuses_seen.back() != f.status.message->text)) {
      statuses_seen.push_back(f.status.message->text);
    }
    s_.scene->acquire_draw_snapshot();
    nodes_.clear();
    springs_.clear();
    s_.scene->collect_node_records(nodes_);
    s_.scene->collect_spring_records(springs_);
    for (const NodeDrawRecord& r : nodes_) {
      ASSERT_TRUE(std::isfinite(r.x) && std::isfinite(r.y));
    }
    for (const SpringDrawRecord& r : springs_) {
      ASSERT_TRUE(std::isfinite(r.x0) && std::isfinite(r.y1));
    }
    const UiState state = s_.ui->read_state();
    ASSERT_GE(state.current_tool, 0);
    ASSERT_LT(state.current_tool, kToolCount);
    glfw27::glfwGetKey(glfw27::GLFW_KEY_ESC);  // the loop's own poll
    ++frames;

    while (callbacks_.load(std::memory_order_acquire) < target) std::this_thread::yield();
  }

  void move(int x, int y) {
    frame([=] { glfw27::input::move_pointer(x, y); });
  }
  void move(Point p) { move(p.x, p.y); }
  void button(int b, bool down) {
    frame([=] { glfw27::input::set_button(b, down); });
  }
  void key(int k, bool down) {
    frame([=] { glfw27::input::set_key(k, down); });
  }
  void scroll(int notches) {
    for (int i = 0; i < std::abs(notches); ++i) frame([=] { glfw27::input::scroll(notches > 0 ? 1.0 : -1.0); });
  }
  void glide(Point from, Point to, int steps) {
    for (int i = 1; i <= steps; ++i) {
      move(from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps);
    }
  }
  void drag(Point from, Point to, int b = kLeft) {
    move(from);
    button(b, true);
    glide(from, to, 8);
    button(b, false);
  }
  void click(Point at) {
    move(at);
    button(kLeft, true);
    button(kLeft, false);
  }
  // Centre of the first live widget of this type; false when there is none.
  bool find_widget(int type, Point& at) const {
    for (const Widget& w : s_.ui->widgets()) {
      if (w.type == type) {
        at = Point{static_cast<int>(w.x * static_cast<float>(s_.ui->screen_width)),
                   static_cast<int>(w.y * static_cast<float>(s_.ui->screen_height))};
        return true;
      }
    }
    return false;
  }
  // A click on a widget; then frames until the file thread has done what
  // the click asked of it and the passes have taken in the result.
  void click_widget(int type) {
    Point at{};
    ASSERT_TRUE(find_widget(type, at)) << type;
    click(at);
    for (int i = 0; i < 2000 && !s_.files->wait_idle(std::chrono::milliseconds(1)); ++i) move(at);
    move(at);
    move(at);
  }
  // A level tool on the group of the spring under `at`, `steps` steps up.
  void raise_group(Point at, int steps) {
    move(at);
    key(kShift, true);
    move(at.x + 1, at.y);
    button(kLeft, true);
    for (int i = 0; i < steps; ++i) move(at.x + 4, at.y);  // the pass puts the pointer back
    button(kLeft, false);
    key(kShift, false);
  }

  std::vector<std::string> statuses_seen;
  int frames = 0;

 private:
  session::Session& s_;
  std::atomic<long>& callbacks_;
  std::deque<NodeDrawRecord> nodes_;
  std::deque<SpringDrawRecord> springs_;
};

TEST(InputPassThreads, AScriptedSessionWhileTheAudioThreadRuns) {
  session::Session s;
  fs::create_directory("data");
  fs::copy_file(session::tutorial_scene_source(), "data/tutorial_scene.dat");
  g_input_pass.store(nullptr);  // main turns input on below, with the audio running

  SoundThread sound(s);
  std::atomic<long>& callbacks = sound.callbacks;

  FrameLoop loop(s, callbacks);
  for (int i = 0; i < 5; ++i) loop.move(320, 400);  // the intro: no passes
  enable_editor_input();
  s.ui->tip_queue.push_back(Message("first tip", kTipSeconds, kTipPauseAt));
  s.ui->tip_queue.push_back(Message("second tip", kTipSeconds, kTipPauseAt));

  // Each tip waits for its "[X]": click it once it is there.
  for (int tip = 0; tip < 2; ++tip) {
    Point x{};
    for (int i = 0; i < 200 && !loop.find_widget(kWidgetDismiss, x); ++i) loop.move(320, 400);
    ASSERT_TRUE(loop.find_widget(kWidgetDismiss, x));
    loop.click(x);
  }

  loop.scroll(-1);  // craft
  loop.drag({100, 240}, {540, 240});
  loop.scroll(1);  // strike
  loop.click({265, 240});
  for (int i = 0; i < 10; ++i) loop.move(300, 260);
  loop.scroll(-3);  // muffle
  loop.raise_group({300, 240}, 3);
  loop.scroll(-2);  // tighten
  loop.raise_group({300, 240}, 3);
  loop.scroll(-3);  // strike
  loop.drag({320, 240}, {320, 200}, kRight);
  loop.scroll(2);  // cut
  loop.click({457, 240});
  loop.scroll(-1);  // destroy
  loop.click({210, 240});
  loop.click_widget(kWidgetSave);
  loop.click_widget(kWidgetNew);
  loop.click_widget(kWidgetUndo);
  loop.click_widget(kWidgetMusicBox);
  loop.click_widget(kWidgetNew);
  loop.scroll(-1);  // craft
  loop.key(kShift, true);
  loop.drag({300, 300}, {100, 100});
  loop.key(kShift, false);
  loop.drag({100, 400}, {540, 400});
  // Let the status lines play out.
  for (int i = 0; i < 400 && !s.ui->status_queue.empty(); ++i) loop.move(560, 440);

  sound.stop();

  EXPECT_GE(callbacks.load(), 2L * loop.frames);
  EXPECT_EQ(check_scene_invariants(*s.scene), "");
  EXPECT_EQ(count_active_nodes(*s.scene), 16 + 9);
  EXPECT_EQ(count_active_springs(*s.scene), 24 + 8);
  EXPECT_EQ(s.ui->current_tool(), kToolCraft);
  EXPECT_TRUE(s.ui->tip_queue.empty());
  EXPECT_EQ(s.ui->dropped_commands(), 0u);
  // The four commands come while the first line is on screen: of the three
  // after it only the newest waits, and shows next.
  EXPECT_EQ(loop.statuses_seen, (std::vector<std::string>{"[ scene saved ]", "[ new scene ]"}));
  EXPECT_TRUE(fs::exists("data/user_scene.dat"));
  EXPECT_TRUE(fs::exists("data/temp.dat"));
  // The last picture is the scene as the audio thread left it.
  const DrawSnapshot& last = s.scene->draw_snapshots->acquire();
  EXPECT_EQ(last.node_count, 25);
  EXPECT_EQ(last.spring_count, 32);
  EXPECT_FALSE(last.preview.on);
}

// The program's order: the sound plays before the Ui and the Editor exist,
// and turning input on is what hands them to the audio thread. What main
// made before the start is there, whole, for the passes (ThreadSanitizer
// reports a race when the start does not order it), the first pass writes
// the first undo snapshot, and the passes act on what the window publishes.
TEST(InputPassThreads, TheInputStartHandsWhatMainMadeToTheRunningSound) {
  session::Session s;
  fs::create_directory("data");
  g_input_pass.store(nullptr);
  g_ui = nullptr;
  g_editor = nullptr;

  SoundThread sound(s);
  std::atomic<long>& callbacks = sound.callbacks;
  while (callbacks.load(std::memory_order_acquire) < 3) std::this_thread::yield();

  // Made while the callbacks run, as main makes them once the stream plays.
  s.ui = std::make_unique<Ui>(640, 480);
  s.editor = std::make_unique<Editor>(640, 480, 50);
  s.editor->files = s.files.get();
  g_ui = s.ui.get();
  g_editor = s.editor.get();
  s.ui->create_buttons();
  enable_editor_input();

  // A wheel notch from the window: a pass steps the tool on.
  glfw27::input::begin_batch();
  glfw27::input::scroll(-1.0);
  glfw27::input::end_batch();
  for (int i = 0; i < 10000 && s.ui->read_state().current_tool != kToolCraft; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  sound.stop();

  EXPECT_EQ(s.ui->read_state().current_tool, kToolCraft);
  EXPECT_EQ(g_input_pass.load(), &editor_input_pass) << "the first pass stayed in place";
  ASSERT_TRUE(s.files->wait_idle(std::chrono::seconds(10)));
  EXPECT_TRUE(fs::exists("data/temp.dat")) << "no first undo snapshot";
}

}  // namespace
