// Cost of handing one draw picture to the main thread, paid by the audio
// thread after every callback, on a full scene (1024 nodes, 1024 springs).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "simulation/draw_snapshot.h"
#include "simulation/scene.h"
#include "simulation/scene_build.h"

namespace {

constexpr double kPeriodSeconds = 64.0 / 44100.0;

void BM_publish_draw_snapshot_full_scene(benchmark::State& state) {
  auto scene = std::make_unique<Scene>(44100, 64);
  for (int i = 0; i < kMaxNodes; ++i) add_scene_node(*scene, 10.0f + (i % 32) * 30.0f, 10.0f + (i / 32) * 20.0f, 64.0f);
  for (int i = 0; i < kMaxSprings; ++i) add_scene_spring(*scene, i, (i + 1) % kMaxNodes, 63.5f, 63.5f, 63.5f);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    scene->publish_draw_snapshot();
    benchmark::ClobberMemory();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.counters["period_pct"] = seconds / static_cast<double>(state.iterations()) / kPeriodSeconds * 100.0;
}
BENCHMARK(BM_publish_draw_snapshot_full_scene);

}  // namespace
