// The controls model shared by the audio thread (input passes: hit tests,
// hover, clicks, tool changes, status lines, the pickers and level tools)
// and the main thread (buttons, tips, message countdown, dismiss widgets,
// drawing reads). Run under ThreadSanitizer in CI.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "editing_test_support.h"
#include "platform/glfw27.h"
#include "platform/input_snapshot.h"
#include "platform/runtime_rand.h"
#include "simulation/draw_snapshot.h"

namespace {

// The gauge fields always reach the reader from one publication.
TEST(UiThreads, ToolAndGaugeAreReadAsOneConsistentValue) {
  auto ui = std::make_unique<Ui>(640, 480);
  std::atomic<bool> done{false};
  constexpr int kWrites = 200000;
  std::thread audio([&] {
    for (int k = 1; k <= kWrites; ++k) {
      ui->select_tool(k % kToolCount);
      if (k % 3 == 0) {
        ui->hide_gauge();
      } else {
        ui->show_gauge(k, 2 * k, static_cast<float>(k));
      }
      ui->set_gauge_value(static_cast<float>(k));
      if (k % 512 == 0) ui->post_status("[ scene saved ]");
    }
    done.store(true, std::memory_order_release);
  });
  long reads = 0;
  int last_value = 0;
  while (!done.load(std::memory_order_acquire) || reads == 0) {
    const UiState s = ui->read_state();
    ++reads;
    EXPECT_GE(s.current_tool, 0);
    EXPECT_LT(s.current_tool, kToolCount);
    EXPECT_EQ(s.gauge_y, 2 * s.gauge_x);
    const int value = static_cast<int>(s.gauge_value);
    EXPECT_GE(value, s.gauge_x);   // the value is never older than the position
    EXPECT_GE(value, last_value);  // and never goes back
    last_value = value;
    ui->apply_commands();
    if (::testing::Test::HasFailure()) break;
  }
  audio.join();
  const UiState s = ui->read_state();
  EXPECT_EQ(s.current_tool, kWrites % kToolCount);
  EXPECT_EQ(s.gauge_value, static_cast<float>(kWrites));
  EXPECT_EQ(ui->dropped_commands(), 0u);
}

// One thread plays the input passes (polling the input snapshot, warping the
// pointer through the level tools), the other the frame loop's part: it
// fills the snapshot from "window events" and plays the Ui's frame.
TEST(UiThreads, InputPassesAndFrameLoopShareTheUi) {
  constexpr int kWidth = 640, kHeight = 480;
  auto scene = std::make_unique<Scene>(44100, 64);
  auto ui = std::make_unique<Ui>(kWidth, kHeight);
  auto editor = std::make_unique<Editor>(kWidth, kHeight, 50);
  auto snapshots = std::make_unique<DrawSnapshotBuffer>();
  glfw27::input::reset();
  // Two strings of five nodes across the middle of the window.
  for (int row = 0; row < 2; ++row) {
    int prev = -1;
    for (int i = 0; i < 5; ++i) {
      const int n = add_craft_node(*scene, 150.0f + 60.0f * i, 200.0f + 100.0f * row, i == 0);
      if (prev >= 0) add_craft_spring(*scene, prev, n);
      prev = n;
    }
  }
  // Where the pointer goes: buttons, the dismiss widget, nodes, springs,
  // empty space.
  const std::vector<std::pair<int, int>> targets = {
      {32, 12},   {70, 12},   {109, 12},  {147, 12},  {186, 12},  {224, 12},  {608, 211}, {608, 226},
      {608, 240}, {608, 254}, {608, 269}, {200, 413}, {150, 200}, {210, 200}, {240, 200}, {330, 300},
      {390, 300}, {500, 400}, {10, 470},  {270, 300},
  };

  std::atomic<bool> input_on{false};
  std::atomic<bool> done{false};
  std::atomic<int> passes_over_widgets{0};
  std::atomic<int> frames_played{0};
  constexpr int kPasses = 6000;
  constexpr int kFrames = 300;

  std::thread audio([&] {
    while (!input_on.load(std::memory_order_acquire)) std::this_thread::yield();
    bool was_down = false;
    // Enough passes, and enough of them while frames are being played.
    for (int pass = 0; pass < kPasses || frames_played.load(std::memory_order_relaxed) < kFrames; ++pass) {
      glfw27::input::begin_pass();
      int x = 0, y = 0;
      glfw27::glfwGetMousePos(&x, &y);
      editor->delta_x = x - editor->prev_x;
      editor->delta_y = y - editor->prev_y;
      editor->prev_x = editor->mouse_x = x;
      editor->prev_y = editor->mouse_y = y;
      editor->shift = glfw27::glfwGetKey(glfw27::GLFW_KEY_LSHIFT) != 0;
      editor->ctrl = glfw27::glfwGetKey(glfw27::GLFW_KEY_RCTRL) != 0;
      const bool down = glfw27::glfwGetMouseButton(glfw27::GLFW_MOUSE_BUTTON_LEFT) != 0;
      const int action = down ? (was_down ? 2 : 1) : (was_down ? 3 : 0);  // hover, press, held, release
      if (action == 1) {
        editor->press_x = x;
        editor->press_y = y;
      }
      was_down = down;
      if (glfw27::glfwGetMouseWheel() != editor->prev_wheel) {
        editor->prev_wheel = glfw27::glfwGetMouseWheel();
        ui->select_tool(ui->current_tool() + 1);
      }
      const int hit = ui->widget_at(editor->mouse_x, editor->mouse_y);
      if (hit >= 0) {
        passes_over_widgets.fetch_add(1, std::memory_order_relaxed);
        if (action == 0) ui->set_hover(hit);
        if (action == 3) {
          const int type = ui->click_widget(hit);
          if (type >= kWidgetNew && type <= kWidgetMusicBox && type != kWidgetUndo) {
            ui->post_status("[ scene loaded ]");
            if (type != kWidgetSave) {
              ui->select_tool(kToolStrike);
              ui->empty_tips();
            }
          }
        }
      } else {
        ui->set_hover(-1);
        const int tool = ui->current_tool();
        const int kinds[kToolCount] = {-1, -1, kLevelSize, kLevelMuffle, kLevelStretch, kLevelTighten, -1, -1};
        if (kinds[tool] >= 0) {
          if (action == 0) {
            if (tool == kToolSize) {
              editor->pick_nodes(*scene, *ui);
            } else {
              editor->pick_springs(*scene, *ui);
            }
          }
          if (action == 1) editor->show_level_gauge(*scene, *ui, kinds[tool]);
          if (action == 2) editor->adjust_level(*scene, *ui, kinds[tool]);
          if (action == 3) ui->hide_gauge();
        } else {
          if (tool == kToolDestroy || tool == kToolCraft) {
            editor->pick_nodes(*scene, *ui);
          } else if (tool == kToolCut) {
            editor->pick_springs(*scene, *ui);
          } else {
            editor->pick_nodes(*scene, *ui);
            if (editor->selected_nodes.empty()) editor->pick_springs(*scene, *ui);
          }
          if (action == 1) {
            if (tool == kToolStrike) {
              editor->strike(*scene, *ui);
            } else {
              editor->mark_pressed(*scene, *ui);
            }
          }
          if (action == 2 && tool == kToolStrike) editor->strike_drag(*scene, *ui);
        }
      }
      // Keep the struck scene still, so the positions stay where they were.
      for (Node& n : scene->nodes) n.vx = n.vy = 0.0f;
      snapshots->publish(*scene);
    }
    done.store(true, std::memory_order_release);
  });

  // The frame loop: input starts, buttons and tips are made while the
  // passes already run; then every frame counts the messages down, makes
  // dismiss widgets, and reads everything it draws.
  input_on.store(true, std::memory_order_release);
  ui->create_buttons();
  ui->tip_queue.push_back(Message("first tip", kTipSeconds, kTipPauseAt));
  ui->tip_queue.push_back(Message("second tip", kTipSeconds, kTipPauseAt));
  int frames = 0;
  uint32_t lcg = 12345;
  auto next = [&lcg](uint32_t n) {
    lcg = lcg * 1664525u + 1013904223u;
    return (lcg >> 8) % n;
  };
  while (!done.load(std::memory_order_acquire)) {
    // The window's events of this frame: pointer, left button, modifiers,
    // now and then the wheel.
    glfw27::input::begin_batch();
    const auto& t = targets[next(static_cast<uint32_t>(targets.size()))];
    glfw27::input::move_pointer(t.first, t.second);
    glfw27::input::set_button(glfw27::GLFW_MOUSE_BUTTON_LEFT, next(2) == 0);
    glfw27::input::set_key(glfw27::GLFW_KEY_LSHIFT, next(4) == 0);
    glfw27::input::set_key(glfw27::GLFW_KEY_RCTRL, next(4) == 0);
    if (next(8) == 0) glfw27::input::scroll(-1.0);
    glfw27::input::end_batch();

    const MessageFrame f = ui->play_messages(0.25f);
    if (f.status.message) {
      EXPECT_FALSE(f.status.message->text.empty());
    }
    const UiState s = ui->read_state();
    EXPECT_GE(s.current_tool, 0);
    EXPECT_LT(s.current_tool, kToolCount);
    ui->for_each_widget([](const Widget& w) {
      EXPECT_GE(w.type, kWidgetDismiss);
      EXPECT_LE(w.type, kWidgetToolPlus2);
      EXPECT_TRUE(w.hovered == 0 || w.hovered == 1);
    });
    const DrawSnapshot& snap = snapshots->acquire();
    for (int i = 0; i < snap.node_count; ++i) {
      EXPECT_GE(snap.nodes[i].kind, 0);
      EXPECT_LE(snap.nodes[i].kind, 6);
    }
    rt::rand();  // the dust draws from the same generator
    if (++frames % 16 == 0) ui->tip_queue.push_back(Message("another tip", kTipSeconds, kTipPauseAt));
    frames_played.store(frames, std::memory_order_relaxed);
    if (::testing::Test::HasFailure()) break;
  }
  audio.join();
  ui->apply_commands();
  EXPECT_GE(frames, kFrames);
  EXPECT_GT(passes_over_widgets.load(), 0);
  EXPECT_EQ(ui->dropped_commands(), 0u);
  EXPECT_EQ(ui->read_state().current_tool, ui->current_tool());
  EXPECT_LE(ui->widgets().size(), static_cast<size_t>(Ui::kWidgetCapacity));
  EXPECT_EQ(check_scene_invariants(*scene), "");
}

}  // namespace
