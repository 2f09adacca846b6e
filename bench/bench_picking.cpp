// The pickers run once per input pass inside the audio callback (every 64
// samples, about 1.45 ms): a full scan of 1024 slots plus two 1024-entry
// highlight copies, and with shift a walk over the connected group.
#include <benchmark/benchmark.h>

#include <memory>

#include "editing/editor.h"
#include "editing/ui.h"
#include "simulation/scene.h"
#include "simulation/scene_build.h"

namespace {

// 32 strings of 32 nodes: every node slot in use, 992 springs.
std::unique_ptr<Scene> full_scene() {
  auto scene = std::make_unique<Scene>(44100, 64);
  for (int row = 0; row < 32; ++row) {
    int prev = -1;
    for (int i = 0; i < 32; ++i) {
      const int n = add_craft_node(*scene, 20.0f + 30.0f * i, 20.0f + 30.0f * row, i == 0 || i == 31);
      if (prev >= 0) add_craft_spring(*scene, prev, n);
      prev = n;
    }
  }
  return scene;
}

// The same rows joined into one instrument: each row's second node to the
// next row's, the last row's to the first row's. A Shift pick walks all
// 1024 nodes and 1024 springs.
std::unique_ptr<Scene> connected_full_scene() {
  auto scene = std::make_unique<Scene>(44100, 64);
  int ids[32][32];
  for (int row = 0; row < 32; ++row) {
    for (int i = 0; i < 32; ++i) ids[row][i] = add_craft_node(*scene, 20.0f + 30.0f * i, 20.0f + 30.0f * row, i == 0 || i == 31);
  }
  for (int row = 0; row < 32; ++row) {
    for (int i = 1; i < 32; ++i) add_craft_spring(*scene, ids[row][i - 1], ids[row][i]);
    add_craft_spring(*scene, ids[row][1], ids[(row + 1) % 32][1]);
  }
  return scene;
}

void run_pick(benchmark::State& state, bool springs, bool shift, bool connected = false) {
  auto scene = connected ? connected_full_scene() : full_scene();
  Ui ui(1920, 1080);
  Editor editor(1920, 1080, 50);
  editor.mouse_x = 500;
  editor.mouse_y = 500;
  editor.shift = shift;
  for (auto _ : state) {
    if (springs) {
      editor.pick_springs(*scene, ui);
    } else {
      editor.pick_nodes(*scene, ui);
    }
    benchmark::DoNotOptimize(editor.selected_nodes.size() + editor.selected_springs.size());
  }
}

void BM_PickNodes(benchmark::State& state) { run_pick(state, false, false); }
void BM_PickNodesShiftGroup(benchmark::State& state) { run_pick(state, false, true); }
void BM_PickSprings(benchmark::State& state) { run_pick(state, true, false); }
void BM_PickSpringsShiftGroup(benchmark::State& state) { run_pick(state, true, true); }

void BM_PickNodesShiftWholeScene(benchmark::State& state) { run_pick(state, false, true, true); }
void BM_PickSpringsShiftWholeScene(benchmark::State& state) { run_pick(state, true, true, true); }

BENCHMARK(BM_PickNodes);
BENCHMARK(BM_PickNodesShiftWholeScene);
BENCHMARK(BM_PickSpringsShiftWholeScene);
BENCHMARK(BM_PickNodesShiftGroup);
BENCHMARK(BM_PickSprings);
BENCHMARK(BM_PickSpringsShiftGroup);

}  // namespace
