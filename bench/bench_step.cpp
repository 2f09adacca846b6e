// One block of the per-sample step and the output stage, each as time per
// block and as a share of the buffer period (64 frames at 44,100 Hz) in the
// counter period_pct.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "../tests/simulation/scene_builders.h"
#include "simulation/output_limiter.h"
#include "simulation/scene.h"

namespace {

constexpr double kPeriodSeconds = 64.0 / 44100.0;

// period_pct = seconds per block / period * 100: the counter machinery turns
// value * iterations / seconds into its inverse.
benchmark::Counter period_pct() {
  return benchmark::Counter(kPeriodSeconds / 100.0,
                            benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Every node slot and every spring slot in use: one closed loop of 1024
// masses, each spring joining a node to the one before it, so that in the
// in-place spring pass every spring waits on the one before (the slowest
// order there is).
std::unique_ptr<Scene> full_scene() {
  auto scene = std::make_unique<Scene>(44100, 64);
  const float cx = 960.0f, cy = 540.0f, radius = 400.0f;
  for (int i = 0; i < kMaxNodes; ++i) {
    const float a = 6.2831855f * static_cast<float>(i) / kMaxNodes;
    scene_builders::add_node(*scene, cx + radius * std::cos(a), cy + radius * std::sin(a), 64.0f);
  }
  for (int i = 0; i < kMaxSprings; ++i) scene_builders::add_spring(*scene, i, (i + kMaxNodes - 1) % kMaxNodes);
  scene_builders::listen_at(*scene, cx + 100.0f, cy, 1080.0f);
  return scene;
}

// A few strikes, as the strike tool gives them, to keep the scene ringing.
void strike(Scene& scene, int first, int count, int stride) {
  for (int i = 0; i < count; ++i) {
    Node& n = scene.nodes[first + i * stride];
    n.vx += 6.0f;
    n.vy -= 4.0f;
  }
}

void run_blocks(benchmark::State& state, Scene& scene, int first, int count, int stride) {
  long blocks = 0;
  for (auto _ : state) {
    // Strike again every second or so, so the figures stay those of a
    // sounding scene and not of one decayed to nothing.
    if ((++blocks & 511) == 0) strike(scene, first, count, stride);
    scene.step_block();
    benchmark::DoNotOptimize(scene.block[0]);
    benchmark::ClobberMemory();
  }
  state.counters["period_pct"] = period_pct();
}

void BM_step_block_full_scene(benchmark::State& state) {
  auto scene = full_scene();
  strike(*scene, 0, 16, 64);
  run_blocks(state, *scene, 0, 16, 64);
}
BENCHMARK(BM_step_block_full_scene);

void BM_step_block_plate_10x18(benchmark::State& state) {
  auto scene = std::make_unique<Scene>(44100, 64);
  scene_builders::add_plate(*scene, 18, 10, 100.0f, 100.0f, 50.0f);
  scene_builders::listen_at(*scene, 500.0f, 300.0f, 1080.0f);
  // Inner points of the second column.
  strike(*scene, 11, 4, 2);
  run_blocks(state, *scene, 11, 4, 2);
}
BENCHMARK(BM_step_block_plate_10x18);

void BM_output_stage(benchmark::State& state) {
  OutputLimiter limiter(44100.0f);
  float block[64];
  float out[128];
  for (int i = 0; i < 64; ++i) block[i] = 0.8f * std::sin(0.1f * static_cast<float>(i));
  for (auto _ : state) {
    limiter.process(block, out, 64);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  state.counters["period_pct"] = period_pct();
}
BENCHMARK(BM_output_stage);

}  // namespace
