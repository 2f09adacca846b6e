// One input pass runs at the start of every audio callback (every 64
// samples, about 1.45 ms) before the block is stepped: a hover pass with the
// strike tool (two picks over a full scene), a held pass of a craft drag
// (pick and preview), and left presses and releases over the scene: a press
// also takes the undo snapshot of the full scene (its file image, made in
// memory; writing it is the file thread's work, not the pass's).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "editing/editor.h"
#include "editing/input_pass.h"
#include "editing/ui.h"
#include "platform/glfw27.h"
#include "platform/input_snapshot.h"
#include "simulation/scene.h"
#include "simulation/scene_build.h"

namespace {

// 32 strings of 32 nodes: every node slot in use, 992 springs.
void fill(Scene& scene) {
  for (int row = 0; row < 32; ++row) {
    int prev = -1;
    for (int i = 0; i < 32; ++i) {
      const int n = add_craft_node(scene, 20.0f + 30.0f * i, 20.0f + 30.0f * row, i == 0 || i == 31);
      if (prev >= 0) add_craft_spring(scene, prev, n);
      prev = n;
    }
  }
}

struct Program {
  Program() : scene(std::make_unique<Scene>(44100, 64)), ui(1920, 1080), editor(1920, 1080, 50) {
    fill(*scene);
    glfw27::input::reset();
    g_scene = scene.get();
    g_ui = &ui;
    g_editor = &editor;
    ui.create_buttons();
  }
  ~Program() {
    g_editor = nullptr;
    g_ui = nullptr;
    g_scene = nullptr;
    glfw27::input::reset();
  }
  void publish(int x, int y, bool left_down) {
    glfw27::input::move_pointer(x, y);
    glfw27::input::set_button(glfw27::GLFW_MOUSE_BUTTON_LEFT, left_down);
    glfw27::input::end_batch();
  }
  std::unique_ptr<Scene> scene;
  Ui ui;
  Editor editor;
};

void BM_HoverPassStrike(benchmark::State& state) {
  Program p;
  p.publish(505, 505, false);
  for (auto _ : state) benchmark::DoNotOptimize(editor_input_pass());
}

void BM_CraftHeldPass(benchmark::State& state) {
  Program p;
  p.ui.select_tool(kToolCraft);
  p.publish(100, 700, false);
  editor_input_pass();
  p.publish(100, 700, true);
  editor_input_pass();
  p.publish(900, 300, true);
  for (auto _ : state) benchmark::DoNotOptimize(editor_input_pass());
}

// Strike tool: press and release alternate, so every second pass is a left
// press over the scene with its undo snapshot.
void BM_PressReleasePassesWithUndoSnapshot(benchmark::State& state) {
  const std::filesystem::path previous = std::filesystem::current_path();
  std::string dir = (std::filesystem::temp_directory_path() / "halvora-bench-XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) {
    state.SkipWithError("no temporary directory");
    return;
  }
  std::filesystem::current_path(dir);
  std::filesystem::create_directory("data");
  {
    Program p;
    bool down = false;
    for (auto _ : state) {
      state.PauseTiming();
      down = !down;
      p.publish(1700, 1000, down);
      state.ResumeTiming();
      benchmark::DoNotOptimize(editor_input_pass());
    }
  }
  std::filesystem::current_path(previous);
  std::filesystem::remove_all(dir);
}

BENCHMARK(BM_HoverPassStrike);
BENCHMARK(BM_CraftHeldPass);
BENCHMARK(BM_PressReleasePassesWithUndoSnapshot);

}  // namespace
