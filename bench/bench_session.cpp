// One minute of sound (41,344 stream callbacks of 64 frames) with a person
// at the controls, and the frame loop's reading of the same objects going on
// in a second thread: the worst time a single callback took, which must stay
// well inside the buffer period (64 / 44,100 s, about 1.451 ms), since every
// edit and every block of simulation happen inside it. The files the
// commands read and write do not: a file thread of the program's own does
// that work, as in the program.
//
// The hands repeat a round of edits on the music box: hover and strike,
// drag-strike, pull with the right button, craft a string, tune sizes,
// "[save]", "[undo]", cut, destroy, "[new]", "[musicbox]" again. The same
// round runs once more over a full scene (1024 nodes, 1024 springs).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_device.h"
#include "audio/input_hook.h"
#include "editing/editor.h"
#include "editing/input_pass.h"
#include "editing/ui.h"
#include "files/scene_file_thread.h"
#include "platform/glfw27.h"
#include "platform/input_snapshot.h"
#include "simulation/draw_snapshot.h"
#include "simulation/scene.h"
#include "simulation/scene_build.h"

namespace {

constexpr int kCallbacksPerMinute = 44100 * 60 / 64;
constexpr double kBufferPeriodUs = 64.0 / 44100.0 * 1e6;

namespace fs = std::filesystem;

// The program's objects behind the globals, input on, in a working
// directory of its own with the music box's file.
class Program {
 public:
  Program() : scene(std::make_unique<Scene>(44100, 64)), ui(640, 480), editor(640, 480, 50) {
    std::string pattern = (fs::temp_directory_path() / "halvora-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
    previous_ = fs::current_path();
    fs::create_directories(fs::path(dir_) / "data");
    fs::create_directories(fs::path(dir_) / "user");
    fs::copy_file(fs::path(HALVORA_SOURCE_DIR) / "data" / "tutorial_scene.dat",
                  fs::path(dir_) / "data" / "tutorial_scene.dat");
    fs::current_path(dir_);
    glfw27::input::reset();
    device.frames_per_buffer = 64;
    device.sample_rate = 44100;
    device.limiter = std::make_unique<OutputLimiter>(44100.0f);
    g_scene = scene.get();
    g_ui = &ui;
    g_editor = &editor;
    editor.files = &files;
    ui.create_buttons();
    enable_editor_input();
  }
  ~Program() {
    files.finish(std::chrono::seconds(10));
    g_input_pass.store(nullptr);
    g_editor = nullptr;
    g_ui = nullptr;
    g_scene = nullptr;
    glfw27::input::reset();
    std::error_code ec;
    fs::current_path(previous_, ec);
    fs::remove_all(dir_, ec);
  }

  // One callback, timed.
  void callback() {
    float out[2 * 64];
    const auto t0 = std::chrono::steady_clock::now();
    audio_callback(nullptr, out, 64, nullptr, 0, &device);
    const auto t1 = std::chrono::steady_clock::now();
    times_us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }

  // Hands: one input batch, then `rest` callbacks.
  void move(int x, int y, int rest = 1) {
    glfw27::input::move_pointer(x, y);
    publish(rest);
  }
  void button(int b, bool down, int rest = 1) {
    glfw27::input::set_button(b, down);
    publish(rest);
  }
  void click(int x, int y, int b = glfw27::GLFW_MOUSE_BUTTON_LEFT) {
    move(x, y, 4);
    button(b, true, 4);
    button(b, false, 20);
  }
  void drag(int x0, int y0, int x1, int y1, int b = glfw27::GLFW_MOUSE_BUTTON_LEFT) {
    move(x0, y0, 4);
    button(b, true, 2);
    for (int i = 1; i <= 24; ++i) move(x0 + (x1 - x0) * i / 24, y0 + (y1 - y0) * i / 24, 2);
    button(b, false, 20);
  }
  void click_widget(int type) {
    for (const Widget& w : ui.widgets()) {
      if (w.type == type) {
        click(static_cast<int>(w.x * 640.0f), static_cast<int>(w.y * 480.0f));
        return;
      }
    }
  }
  void choose_tool(int tool) {
    for (int i = 0; i < kToolCount && ui.current_tool() != tool; ++i) {
      glfw27::input::scroll(-1.0);
      publish(2);
    }
  }

  bool done() const { return times_us.size() >= static_cast<size_t>(kCallbacksPerMinute); }

  std::unique_ptr<Scene> scene;
  Ui ui;
  Editor editor;
  SceneFileThread files;
  AudioDevice device;
  std::vector<double> times_us;

 private:
  void publish(int rest) {
    glfw27::input::end_batch();
    for (int i = 0; i < rest && !done(); ++i) callback();
  }
  std::string dir_;
  fs::path previous_;
};

// The round of edits; positions are those of the music box's top strings.
void one_round(Program& p) {
  p.click_widget(kWidgetMusicBox);
  p.choose_tool(kToolStrike);
  for (int x = 163; x < 400; x += 53) p.click(x, 159);
  p.drag(163, 205, 400, 205);  // strikes all along
  p.drag(216, 250, 216, 330, glfw27::GLFW_MOUSE_BUTTON_RIGHT);
  p.choose_tool(kToolCraft);
  p.drag(100, 420, 560, 420);
  p.choose_tool(kToolSize);
  p.move(163, 159, 4);
  p.button(glfw27::GLFW_MOUSE_BUTTON_LEFT, true, 2);
  for (int i = 0; i < 20; ++i) p.move(170 + (i % 2), 159, 2);
  p.button(glfw27::GLFW_MOUSE_BUTTON_LEFT, false, 10);
  p.click_widget(kWidgetSave);
  p.click_widget(kWidgetUndo);
  p.choose_tool(kToolCut);
  p.click(189, 250);
  p.choose_tool(kToolDestroy);
  p.click(163, 295);
  p.click_widget(kWidgetNew);
}

// 32 rows of 32 nodes, every slot in use, with 1024 springs: each row's 31
// neighbours and one spring from each row's first node down to the next
// row's (the last row's to the first row's).
void fill_full_scene(Scene& scene) {
  int ids[32][32];
  for (int row = 0; row < 32; ++row) {
    for (int i = 0; i < 32; ++i) {
      ids[row][i] = add_craft_node(scene, 10.0f + 19.5f * i, 10.0f + 14.5f * row, i == 0 || i == 31);
    }
  }
  for (int row = 0; row < 32; ++row) {
    for (int i = 1; i < 32; ++i) add_craft_spring(scene, ids[row][i - 1], ids[row][i]);
    add_craft_spring(scene, ids[row][1], ids[(row + 1) % 32][1]);
  }
}

// The frame loop's side: take the newest picture, collect its records, play
// the messages and walk the widgets, about every 3 ms.
class FrameReader {
 public:
  explicit FrameReader(Program& p) : program_(p), thread_([this] { run(); }) {}
  ~FrameReader() {
    stop_.store(true);
    thread_.join();
  }

 private:
  void run() {
    std::deque<NodeDrawRecord> nodes;
    std::deque<SpringDrawRecord> springs;
    while (!stop_.load()) {
      program_.scene->acquire_draw_snapshot();
      nodes.clear();
      springs.clear();
      program_.scene->collect_spring_records(springs);
      program_.scene->collect_node_records(nodes);
      program_.ui.play_messages(0.003f);
      program_.ui.read_state();
      int widgets = 0;
      program_.ui.for_each_widget([&widgets](const Widget&) { ++widgets; });
      benchmark::DoNotOptimize(widgets);
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  }
  Program& program_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void report(benchmark::State& state, std::vector<double> times) {
  std::sort(times.begin(), times.end());
  double sum = 0;
  for (double t : times) sum += t;
  state.counters["calls"] = static_cast<double>(times.size());
  state.counters["mean_us"] = sum / static_cast<double>(times.size());
  state.counters["p99_us"] = times[times.size() * 99 / 100];
  state.counters["p99.9_us"] = times[times.size() * 999 / 1000];
  state.counters["worst_us"] = times.back();
  state.counters["worst_share_of_period"] = times.back() / kBufferPeriodUs;
}

void BM_MinuteWithEditsOnTheMusicBox(benchmark::State& state) {
  for (auto _ : state) {
    Program p;
    FrameReader frames(p);
    while (!p.done()) one_round(p);
    report(state, p.times_us);
  }
}
BENCHMARK(BM_MinuteWithEditsOnTheMusicBox)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MinuteWithEditsOnAFullScene(benchmark::State& state) {
  for (auto _ : state) {
    Program p;
    FrameReader frames(p);
    while (!p.done()) {
      p.click_widget(kWidgetNew);
      fill_full_scene(*p.scene);
      p.choose_tool(kToolStrike);
      for (int x = 30; x < 600; x += 40) p.click(x, 10 + 14 * (x % 31));
      p.drag(20, 100, 600, 300);
      p.drag(200, 200, 260, 260, glfw27::GLFW_MOUSE_BUTTON_RIGHT);
      p.click_widget(kWidgetSave);
      p.choose_tool(kToolSize);
      p.move(205, 155, 4);
      p.button(glfw27::GLFW_MOUSE_BUTTON_LEFT, true, 2);
      for (int i = 0; i < 20; ++i) p.move(212 + (i % 2), 155, 2);
      p.button(glfw27::GLFW_MOUSE_BUTTON_LEFT, false, 10);
      p.click_widget(kWidgetUndo);
      p.choose_tool(kToolDestroy);
      p.click(400, 300);
    }
    report(state, p.times_us);
  }
}
BENCHMARK(BM_MinuteWithEditsOnAFullScene)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The full scene struck and played for a minute with no input at all: the
// block's own cost, against which the edits' share above can be told.
void BM_MinuteOfBlocksOnAFullSceneWithoutInput(benchmark::State& state) {
  for (auto _ : state) {
    Program p;
    fill_full_scene(*p.scene);
    g_input_pass.store(nullptr);
    for (int i = 0; i < 1024; i += 37) p.scene->nodes[i].vx += 5.0f;
    while (!p.done()) p.callback();
    report(state, p.times_us);
  }
}
BENCHMARK(BM_MinuteOfBlocksOnAFullSceneWithoutInput)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Crafting, striking and cutting on the full scene with "[save]" after every
// gesture: every release over the scene also takes an undo snapshot, so the
// scene's file image is made twice a gesture on the audio thread, while the
// files themselves are written on the file thread.
void BM_MinuteWithASaveAfterEveryGesture(benchmark::State& state) {
  for (auto _ : state) {
    Program p;
    FrameReader frames(p);
    fill_full_scene(*p.scene);
    int round = 0;
    // The rows from the third down: the first lies under the buttons.
    const auto row_y = [](int row) { return 10 + static_cast<int>(14.5f * static_cast<float>(2 + row % 30)); };
    while (!p.done()) {
      p.choose_tool(kToolStrike);
      p.click(30 + (round * 37) % 560, row_y(round));
      p.click_widget(kWidgetSave);
      p.drag(20, 100 + round % 200, 600, 300);
      p.click_widget(kWidgetSave);
      p.choose_tool(kToolCut);
      p.click(40 + (round * 19) % 540, row_y(round * 7));
      p.click_widget(kWidgetSave);
      ++round;
    }
    report(state, p.times_us);
  }
}
BENCHMARK(BM_MinuteWithASaveAfterEveryGesture)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same number of calls of a fixed piece of arithmetic of about a
// callback's mean length: what the machine itself adds to the worst case
// (another process, a virtual machine's host taking the processor away).
void BM_MinuteOfFixedWorkForComparison(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<double> times;
    times.reserve(kCallbacksPerMinute);
    volatile float x = 0.0f;
    for (int c = 0; c < kCallbacksPerMinute; ++c) {
      const auto t0 = std::chrono::steady_clock::now();
      for (int i = 0; i < 20000; ++i) x = x + 1e-7f;
      times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    report(state, times);
  }
}
BENCHMARK(BM_MinuteOfFixedWorkForComparison)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
