// One block of the per-sample step and the output stage, each as time per
// block and as a share of the buffer period (64 frames at 44,100 Hz) in the
// counter period_pct. The block path's label says which spring kernels it
// ran: "chosen: ..." (timed on its first blocks, the default) or "forced:
// ...". HALVORA_STEP_ISA in the environment forces them, with the node pass
// in the same set: sse2, avx2 or avx512 (a set's gather form where it has
// one), avx2_scalar or avx512_scalar (scalar loads in place of gathers); or,
// with HALVORA_STEP_ISA=each, every step_block benchmark runs once chosen
// (kernel:-1) and once forced to each way the processor has (kernel:N, its
// place in kAllSpringKernels), so that one interleaved run compares them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "audio/output_limiter.h"
#include "files/scene_file_io.h"
#include "simulation/block_path.h"
#include "simulation/scene.h"
#include "simulation/scene_builders.h"

namespace {

// With --benchmark_repetitions, also the fastest repetition: on a shared
// machine the least disturbed run is the one that tells.
double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

constexpr double kPeriodSeconds = 64.0 / 44100.0;

// Every node slot and every spring slot in use: `loops` closed strings of
// masses side by side (scene_builders::add_closed_strings).
std::unique_ptr<Scene> full_scene(int loops) {
  auto scene = std::make_unique<Scene>(44100, 64);
  scene_builders::add_closed_strings(*scene, loops);
  scene_builders::listen_at(*scene, 960.0f, 540.0f, 1080.0f);
  return scene;
}

// Strikes, as the strike tool gives them, to keep the scene ringing: pairs
// of opposite impulses, so that no instrument drifts off as a whole.
void strike(Scene& scene, int first, int count, int stride) {
  for (int i = 0; i < count; ++i) {
    Node& n = scene.nodes[first + i * stride];
    const float sign = i % 2 ? -1.0f : 1.0f;
    n.vx += 6.0f * sign;
    n.vy -= 4.0f * sign;
  }
}

// The share of the buffer period one block took, in percent.
void report_period_share(benchmark::State& state, std::chrono::steady_clock::duration elapsed) {
  const double seconds = std::chrono::duration<double>(elapsed).count();
  const double per_block = seconds / static_cast<double>(state.iterations());
  state.counters["period_pct"] = per_block / kPeriodSeconds * 100.0;
}

bool each_kernel() {
  const char* env = std::getenv("HALVORA_STEP_ISA");
  return env != nullptr && std::string(env) == "each";
}

void kernel_args(benchmark::internal::Benchmark* b) {
  if (!each_kernel()) return;
  b->ArgName("kernel")->Arg(-1);
  for (int k = 0; k < kSpringKernelChoices; ++k) {
    if (spring_kernels_supported(kAllSpringKernels[k])) b->Arg(k);
  }
}

// HALVORA_STEP_ISA's kernels; false (and the benchmark skipped) for a name
// it does not know or kernels this processor lacks.
bool force_kernels(benchmark::State& state, Scene& scene) {
  if (each_kernel()) {
    const auto k = state.range(0);
    return k < 0 || use_spring_kernels(scene, kAllSpringKernels[k]);
  }
  const char* env = std::getenv("HALVORA_STEP_ISA");
  if (env == nullptr || *env == '\0') return true;
  const std::string name = env;
  for (const SpringKernelChoice c : kAllSpringKernels) {
    std::string known = spring_kernels_name(c);
    known[known.find(' ')] = '_';
    const bool gather_form = c.loads == StepLoads::kGather || c.isa == StepIsa::kSse2;
    const std::string set = known.substr(0, known.find('_'));
    if (name == known || (gather_form && name == set)) {
      if (use_spring_kernels(scene, c)) return true;
      state.SkipWithError(("this processor lacks " + name).c_str());
      return false;
    }
  }
  state.SkipWithError(("HALVORA_STEP_ISA=" + name + " names no kernels").c_str());
  return false;
}

void run_blocks(benchmark::State& state, Scene& scene, int first, int count, int stride) {
  if (!force_kernels(state, scene)) return;
  long blocks = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    // Strike again every second or so, so the figures stay those of a
    // sounding scene and not of one decayed to nothing.
    if ((++blocks & 511) == 0) strike(scene, first, count, stride);
    scene.step_block();
    benchmark::DoNotOptimize(scene.block[0]);
    benchmark::ClobberMemory();
  }
  report_period_share(state, std::chrono::steady_clock::now() - start);
  const BlockPath& path = *scene.block_path;
  const SpringKernelChoice ran = path.forced() ? path.springs() : path.chooser().chosen();
  state.SetLabel(std::string(path.forced() ? "forced: " : "chosen: ") + spring_kernels_name(ran));
}

// Sixteen strings of 64 masses.
void BM_step_block_full_scene(benchmark::State& state) {
  auto scene = full_scene(16);
  strike(*scene, 0, 32, 32);
  run_blocks(state, *scene, 0, 32, 32);
}
BENCHMARK(BM_step_block_full_scene)->ComputeStatistics("min", fastest)->Apply(kernel_args);

// One string of all 1024 masses: one chain of 1024 springs.
void BM_step_block_full_scene_one_loop(benchmark::State& state) {
  auto scene = full_scene(1);
  strike(*scene, 0, 16, 64);
  run_blocks(state, *scene, 0, 16, 64);
}
BENCHMARK(BM_step_block_full_scene_one_loop)->ComputeStatistics("min", fastest)->Apply(kernel_args);

void BM_step_block_plate_10x18(benchmark::State& state) {
  auto scene = std::make_unique<Scene>(44100, 64);
  scene_builders::add_plate(*scene, 18, 10, 100.0f, 100.0f, 50.0f);
  scene_builders::listen_at(*scene, 500.0f, 300.0f, 1080.0f);
  // Inner points of the second column.
  strike(*scene, 11, 4, 2);
  run_blocks(state, *scene, 11, 4, 2);
}
BENCHMARK(BM_step_block_plate_10x18)->ComputeStatistics("min", fastest)->Apply(kernel_args);

// A plate of 23 by 23 points, its outer ring anchored: 441 masses, 1,012
// springs (those between two anchors move nothing).
void BM_step_block_plate_23x23(benchmark::State& state) {
  auto scene = std::make_unique<Scene>(44100, 64);
  scene_builders::add_plate(*scene, 23, 23, 500.0f, 200.0f, 30.0f);
  scene_builders::listen_at(*scene, 830.0f, 530.0f, 1080.0f);
  // Inner points of the third column.
  strike(*scene, 2 * 23 + 1, 10, 2);
  run_blocks(state, *scene, 2 * 23 + 1, 10, 2);
}
BENCHMARK(BM_step_block_plate_23x23)->ComputeStatistics("min", fastest)->Apply(kernel_args);

// 1024 masses at random places and 1024 springs between random pairs of
// them, the ids shuffled: no order of the ids says anything about who is
// joined to whom.
void BM_step_block_random_pairs(benchmark::State& state) {
  auto scene = std::make_unique<Scene>(44100, 64);
  scene_builders::add_random_pairs(*scene, 12, kMaxNodes, kMaxSprings);
  scene_builders::listen_at(*scene, 960.0f, 540.0f, 1080.0f);
  strike(*scene, 0, 32, 32);
  run_blocks(state, *scene, 0, 32, 32);
}
BENCHMARK(BM_step_block_random_pairs)->ComputeStatistics("min", fastest)->Apply(kernel_args);

// The music box as "[musicbox]" loads it, struck on its strings.
void BM_step_block_music_box(benchmark::State& state) {
  auto scene = std::make_unique<Scene>(44100, 64);
  if (!load_scene_file(*scene, std::string(HALVORA_SOURCE_DIR) + "/data/tutorial_scene.dat")) {
    state.SkipWithError("the music box's file cannot be read");
    return;
  }
  scene_builders::listen_at(*scene, 320.0f, 240.0f, 480.0f);
  int first = 0;
  while (first < kMaxNodes && !(scene->nodes[first].active && scene->nodes[first].inv_mass > 0.0f)) ++first;
  strike(*scene, first, 8, 3);
  run_blocks(state, *scene, first, 8, 3);
}
BENCHMARK(BM_step_block_music_box)->ComputeStatistics("min", fastest)->Apply(kernel_args);

// Every block on a new plan, as at each change of width while the kernels
// are timed, or after an edit: one spring's A end held and let go in turn,
// so that the plan is built again before each block. The kernels are forced
// (the widest set unless HALVORA_STEP_ISA says otherwise), so that the
// change does not start their timing again. The counter plans_per_block
// shows that every block built one.
void BM_step_block_new_plan(benchmark::State& state, std::unique_ptr<Scene> (*make)()) {
  auto scene = make();
  if (!force_kernels(state, *scene)) return;
  if (!scene->block_path->forced()) use_step_isa(*scene, best_step_isa());
  int toggled = 0;
  while (!(scene->springs[toggled].active && scene->springs[toggled].end_a_moves)) ++toggled;
  const long builds = scene->block_path->plan_builds();
  for (auto _ : state) {
    Spring& spring = scene->springs[toggled];
    spring.end_a_moves = spring.end_a_moves ? 0 : 1;
    scene->step_block();
    benchmark::DoNotOptimize(scene->block[0]);
    benchmark::ClobberMemory();
  }
  state.counters["plans_per_block"] =
      static_cast<double>(scene->block_path->plan_builds() - builds) / static_cast<double>(state.iterations());
  state.SetLabel(std::string("forced: ") + spring_kernels_name(scene->block_path->springs()));
}
BENCHMARK_CAPTURE(BM_step_block_new_plan, full_scene, +[] { return full_scene(16); })
    ->ComputeStatistics("min", fastest)
    ->Apply(kernel_args);
BENCHMARK_CAPTURE(BM_step_block_new_plan, full_scene_one_loop, +[] { return full_scene(1); })
    ->ComputeStatistics("min", fastest)
    ->Apply(kernel_args);
BENCHMARK_CAPTURE(BM_step_block_new_plan, plate_23x23, +[] {
  auto scene = std::make_unique<Scene>(44100, 64);
  scene_builders::add_plate(*scene, 23, 23, 500.0f, 200.0f, 30.0f);
  return scene;
})->ComputeStatistics("min", fastest)->Apply(kernel_args);
BENCHMARK_CAPTURE(BM_step_block_new_plan, random_pairs, +[] {
  auto scene = std::make_unique<Scene>(44100, 64);
  scene_builders::add_random_pairs(*scene, 12, kMaxNodes, kMaxSprings);
  return scene;
})->ComputeStatistics("min", fastest)->Apply(kernel_args);

// What bounds one closed string: within a sample each spring needs the
// velocity the spring before it has just written, and the string's first
// spring (from the first mass to the last) needs the last spring of the
// sample before. So the block is one chain of 64 x 1024 spring updates,
// each of which has sub, mul, add, add on its path from the one before
// (dv = va - vb; damp * dv; pull + that; va + that), rounded one by one.
// This runs just that chain, 65,536 links, nothing else: the floor of the
// one-string block on this machine, whatever the code around it.
void BM_dependent_chain_floor_one_loop(benchmark::State& state) {
  std::vector<float> pull(kMaxSprings), damp(kMaxSprings), old(kMaxSprings);
  for (int s = 0; s < kMaxSprings; ++s) {
    pull[s] = 1e-6f * static_cast<float>(s % 7);
    damp[s] = -0.0004f;
    old[s] = 0.001f * static_cast<float>(s % 5);
  }
  float v = 0.5f;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (int t = 0; t < 64; ++t) {
      for (int s = 0; s < kMaxSprings; ++s) v = old[s] + (pull[s] + damp[s] * (old[s] - v));
    }
    benchmark::DoNotOptimize(v);
  }
  report_period_share(state, std::chrono::steady_clock::now() - start);
}
BENCHMARK(BM_dependent_chain_floor_one_loop)->ComputeStatistics("min", fastest);

void BM_output_stage(benchmark::State& state) {
  OutputLimiter limiter(44100.0f);
  float block[64];
  float out[128];
  for (int i = 0; i < 64; ++i) block[i] = 0.8f * std::sin(0.1f * static_cast<float>(i));
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    limiter.process(block, out, 64);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  report_period_share(state, std::chrono::steady_clock::now() - start);
}
BENCHMARK(BM_output_stage)->ComputeStatistics("min", fastest);

}  // namespace
