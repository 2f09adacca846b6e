// The per-sample step: its telling cases, the fault handling for values that
// are not finite, and the block path (which works on a reordered copy, with
// kernels for each instruction set) against the plain step, bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "simulation/block_path.h"
#include "simulation/scene.h"
#include "simulation/scene_builders.h"
#include "simulation/scene_invariants.h"
#include "simulation/step_isa_params.h"
#include "simulation/test_support.h"

namespace {

using namespace scene_builders;

using test_support::bits;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

class SceneStep : public ::testing::Test {
 protected:
  void SetUp() override { scene = std::make_unique<Scene>(44100, 64); }
  // One step as sample 0 of the block.
  void one_step() {
    scene->block_pos = 0;
    scene->step();
  }
  std::unique_ptr<Scene> scene;
};

TEST_F(SceneStep, WithoutActiveNodesEverySampleIsZero) {
  listen_at(*scene, 100.0f, 100.0f);
  scene->nodes[5].vx = 3.0f;  // inactive: neither moved nor heard
  for (uint32_t i = 0; i < scene->block_size; ++i) scene->block[i] = 7.0f;
  scene->step_block();
  for (uint32_t i = 0; i < scene->block_size; ++i) EXPECT_EQ(bits(scene->block[i]), bits(0.0f)) << i;
  EXPECT_EQ(scene->block_pos, scene->block_size);
  EXPECT_EQ(scene->nodes[5].x, 0.0f);
}

TEST_F(SceneStep, DragsRunOneWholeBlockAndMoveEveryListedNode) {
  const int free_node = add_node(*scene, 10.0f, 20.0f, 64.0f);
  const int anchor = add_node(*scene, 30.0f, 40.0f, 0.0f);
  const int held = add_node(*scene, 50.0f, 60.0f, 64.0f);
  scene->nodes[held].free = 0;
  const int inactive = 7;
  // Two drags queued in the same input pass; node `held` is in both.
  scene->excitations.emplace_back(IdList{free_node, anchor, held, inactive}, 32.0f / 64.0f, -32.0f / 64.0f, 0, 64);
  scene->excitations.emplace_back(IdList{held}, 0.25f, 0.0f, 0, 64);
  for (int i = 0; i < 63; ++i) {
    scene->block_pos = static_cast<uint32_t>(i);
    scene->step();
  }
  ASSERT_EQ(scene->excitations.size(), 2u);
  EXPECT_EQ(scene->excitations.front().remaining, 1);
  EXPECT_EQ(scene->excitations.back().remaining, 1);
  EXPECT_EQ(scene->nodes[free_node].x, 10.0f + 31.5f);
  scene->block_pos = 63;
  scene->step();
  EXPECT_TRUE(scene->excitations.empty());
  EXPECT_EQ(scene->nodes[free_node].x, 42.0f);
  EXPECT_EQ(scene->nodes[free_node].y, -12.0f);
  EXPECT_EQ(scene->nodes[anchor].x, 62.0f);
  EXPECT_EQ(scene->nodes[held].x, 50.0f + 32.0f + 16.0f);
  EXPECT_EQ(scene->nodes[held].y, 28.0f);
  EXPECT_EQ(scene->nodes[inactive].x, 32.0f);

  // The same through the block path, which also leaves no drag behind.
  scene->excitations.emplace_back(IdList{free_node}, 0.5f, 0.5f, 0, 64);
  scene->step_block();
  EXPECT_TRUE(scene->excitations.empty());
  EXPECT_EQ(scene->nodes[free_node].x, 74.0f);
}

TEST_F(SceneStep, DragOnHoldMovesNothingButStillRunsOut) {
  const int n = add_node(*scene, 10.0f, 20.0f, 64.0f);
  scene->excitations.emplace_back(IdList{n}, 1.0f, 1.0f, 1, 3);
  scene->step_block();
  EXPECT_TRUE(scene->excitations.empty());
  EXPECT_EQ(scene->nodes[n].x, 10.0f);
}

// The listening point at the origin (a smoother at 0 stays exactly at 0) and
// reach 1024, its inverse exact.
class Listening : public SceneStep {
 protected:
  void SetUp() override {
    SceneStep::SetUp();
    listen_at(*scene, 0.0f, 0.0f);
  }
};

TEST_F(Listening, NodeOnThePointAddsNothingAndForgetsItsState) {
  const int n = add_node(*scene, -2.0f, 0.0f, 64.0f);
  scene->nodes[n].vx = 2.0f;  // lands on the point in this step
  scene->nodes[n].listen_state = 5.0f;
  one_step();
  EXPECT_EQ(scene->nodes[n].x, 0.0f);
  EXPECT_EQ(scene->nodes[n].listen_state, 0.0f);
  EXPECT_EQ(scene->block[0], 0.0f);
}

TEST_F(Listening, CloseNodeCountsAsOneHundredPixelsAway) {
  const int n = add_node(*scene, 48.0f, 0.0f, 64.0f);
  scene->nodes[n].vx = 2.0f;  // 50 pixels from the point after the move
  one_step();
  // q = 0.01 (distance counted as 100), so radial = ((50 * 0.01) * 2) * 0.01;
  // w = ((R - 25) / R)^2 with q * d2 = 2500 / 100 = 25.
  const float radial = ((50.0f * 0.01f) * 2.0f) * 0.01f;
  const float wr = (1.0f / 1024.0f) * (1024.0f - 25.0f);
  const float w = wr * wr;
  EXPECT_EQ(bits(scene->nodes[n].listen_state), bits(w * radial));
  EXPECT_NEAR(scene->nodes[n].listen_state, 0.01 * (999.0 / 1024.0) * (999.0 / 1024.0), 1e-8);
  EXPECT_EQ(bits(scene->block[0]), bits(w * radial));
}

TEST_F(Listening, FarNodeSmoothsItsShareByItsDistance) {
  const int n = add_node(*scene, 300.0f, 400.0f, 64.0f);  // 500 pixels away
  scene->nodes[n].vx = 0.0f;
  scene->nodes[n].vy = 1.0f;
  scene->nodes[n].listen_state = 0.5f;
  one_step();
  // radial = vy * (|dy| / d) / d, w = (1 - d / R)^2, up to the error of the
  // approximate inverse square root (about 0.2%, which moves w by ~0.001).
  const double dist = std::hypot(300.0, 401.0);
  const double w = std::pow(1.0 - dist / 1024.0, 2);
  const double expected = w * (401.0 / dist) / dist + (1.0 - w) * 0.5;
  EXPECT_NEAR(scene->nodes[n].listen_state, expected, 1e-3);
  EXPECT_EQ(bits(scene->block[0]), bits(scene->nodes[n].listen_state));
}

TEST_F(Listening, ManhattanReachDecidesWhoIsHeard) {
  // Euclidean distance 849 < 1024, but |dx| + |dy| = 1200 > 1024.
  const int out = add_node(*scene, 600.0f, 600.0f, 64.0f);
  scene->nodes[out].vx = 1.0f;
  scene->nodes[out].listen_state = 3.0f;
  // |dx| + |dy| = 1024 exactly is still within reach.
  const int edge = add_node(*scene, 511.0f, 512.0f, 64.0f);
  scene->nodes[edge].vx = 1.0f;
  one_step();
  EXPECT_EQ(scene->nodes[out].listen_state, 0.0f);
  EXPECT_GT(scene->nodes[edge].listen_state, 0.0f);
  EXPECT_EQ(bits(scene->block[0]), bits(scene->nodes[edge].listen_state));
}

TEST_F(Listening, HeldNodeIsNeitherMovedNorHeardAndKeepsItsState) {
  const int n = add_node(*scene, 40.0f, 30.0f, 64.0f);
  scene->nodes[n].free = 0;
  scene->nodes[n].vx = 5.0f;
  scene->nodes[n].listen_state = 0.25f;
  scene->step_block();
  EXPECT_EQ(scene->nodes[n].x, 40.0f);
  EXPECT_EQ(scene->nodes[n].vx, 5.0f);
  EXPECT_EQ(scene->nodes[n].listen_state, 0.25f);
  for (uint32_t i = 0; i < scene->block_size; ++i) EXPECT_EQ(scene->block[i], 0.0f);
}

TEST_F(SceneStep, SpringMovesOnlyEndsThatAreFreeMassiveAndActive) {
  struct Case {
    const char* what;
    float mass_a, mass_b;
    uint8_t free_a, free_b;
    bool a_moves, b_moves;
  };
  const Case cases[] = {
      {"both masses", 64, 64, 1, 1, true, true},
      {"A anchor", 0, 64, 1, 1, false, true},
      {"B anchor", 64, 0, 1, 1, true, false},
      {"both anchors", 0, 0, 1, 1, false, false},
      {"A held", 64, 64, 0, 1, false, true},
      {"both held", 64, 64, 0, 0, false, false},
  };
  for (const Case& c : cases) {
    scene->clear();
    const int a = add_node(*scene, 100.0f, 100.0f, c.mass_a);
    const int b = add_node(*scene, 160.0f, 180.0f, c.mass_b);
    scene->nodes[a].free = c.free_a;
    scene->nodes[b].free = c.free_b;
    add_spring(*scene, a, b);  // rest length about half the distance: pulls
    one_step();
    EXPECT_EQ(scene->nodes[a].vx != 0.0f, c.a_moves) << c.what;
    EXPECT_EQ(scene->nodes[b].vx != 0.0f, c.b_moves) << c.what;
    if (c.a_moves) {
      EXPECT_GT(scene->nodes[a].vx, 0.0f) << c.what;  // towards B
    }
    if (c.b_moves) {
      EXPECT_LT(scene->nodes[b].vy, 0.0f) << c.what;  // towards A
    }
  }
}

TEST_F(SceneStep, SpringStepFollowsTheFormulaOnce) {
  // One spring, both ends massive: the velocity change of each end as the
  // step defines it, with the damping acting on the relative velocity.
  const int a = add_node(*scene, 100.0f, 100.0f, 64.0f);
  const int b = add_node(*scene, 130.0f, 140.0f, 64.0f);
  const int s = add_spring(*scene, a, b);
  scene->nodes[a].vx = 0.5f;
  scene->nodes[b].vy = -0.25f;
  const Spring& sp = scene->springs[s];
  const float d2 = 30.0f * 30.0f + 40.0f * 40.0f;
  const float inv = fast_inverse_sqrt(d2);
  const float ext = d2 * inv - sp.rest_length;
  const float ux = -30.0f * inv, uy = -40.0f * inv;
  const float dvx = 0.5f, dvy = 0.25f;
  const float avx = 0.5f + ((sp.coef_stiff_a * ext) * ux + sp.coef_damp_a * dvx);
  const float bvy = -0.25f - (uy * (ext * sp.coef_stiff_b) + sp.coef_damp_b * dvy);
  one_step();
  EXPECT_EQ(bits(scene->nodes[a].vx), bits(avx));
  EXPECT_EQ(bits(scene->nodes[b].vy), bits(bvy));
  EXPECT_NEAR(ext, 50.0f - 50.0f * 0.49645668f, 0.05f);
  EXPECT_EQ(scene->nodes[a].x, 100.0f + avx);
}

TEST_F(SceneStep, SpringsActInPlaceInIdOrder) {
  // A - B - C with spring 0 (A, B) and spring 1 (B, C): spring 1 must see
  // B's velocity as spring 0 left it. Built twice, with the two springs'
  // ids swapped, the step gives different velocities.
  float vx_b[2];
  for (int order = 0; order < 2; ++order) {
    scene->clear();
    const int a = add_node(*scene, 100.0f, 100.0f, 64.0f);
    const int b = add_node(*scene, 150.0f, 100.0f, 64.0f);
    const int c = add_node(*scene, 200.0f, 130.0f, 64.0f);
    scene->nodes[b].vx = 1.0f;
    if (order == 0) {
      add_spring(*scene, a, b);
      add_spring(*scene, b, c);
    } else {
      add_spring(*scene, b, c);
      add_spring(*scene, a, b);
    }
    one_step();
    vx_b[order] = scene->nodes[b].vx;
  }
  EXPECT_NE(bits(vx_b[0]), bits(vx_b[1]));
}

// --- values that are not finite ------------------------------------------

TEST_F(Listening, NonFiniteVelocityKeepsThePositionAndStopsTheNode) {
  const float bad[] = {kNaN, kInf, -kInf};
  for (const float v : bad) {
    scene->clear();
    const int n = add_node(*scene, 30.0f, 40.0f, 64.0f);
    scene->nodes[n].vx = 1.0f;
    scene->nodes[n].vy = v;
    one_step();
    EXPECT_EQ(scene->nodes[n].x, 30.0f) << v;
    EXPECT_EQ(scene->nodes[n].y, 40.0f) << v;
    EXPECT_EQ(bits(scene->nodes[n].vx), bits(0.0f)) << v;
    EXPECT_EQ(bits(scene->nodes[n].vy), bits(0.0f)) << v;
    EXPECT_TRUE(std::isfinite(scene->nodes[n].listen_state)) << v;
    EXPECT_TRUE(std::isfinite(scene->block[0])) << v;
  }
}

TEST_F(SceneStep, ListenStateThatIsNotANumberIsReset) {
  // Before the first input pass the reach is 0 and its inverse +infinity:
  // a node right on the listening point gets the weight (inf * 0)^2 = NaN.
  const int n = add_node(*scene, 0.0f, 0.0f, 64.0f);
  ASSERT_EQ(scene->listen_reach, 0.0f);
  ASSERT_TRUE(std::isinf(scene->listen_reach_inv));
  scene->nodes[n].listen_state = 0.5f;
  scene->step_block();
  EXPECT_EQ(bits(scene->nodes[n].listen_state), bits(0.0f));
  for (uint32_t i = 0; i < scene->block_size; ++i) EXPECT_EQ(bits(scene->block[i]), bits(0.0f)) << i;

  // A state that is already not a number is not carried on either.
  listen_at(*scene, 0.0f, 0.0f);
  scene->nodes[n].x = 200.0f;
  scene->nodes[n].vx = 0.001f;
  scene->nodes[n].listen_state = kNaN;
  one_step();
  EXPECT_EQ(bits(scene->nodes[n].listen_state), bits(0.0f));
}

TEST_F(SceneStep, StiffSpringsOnALightMassBlowUpButNothingStaysNonFinite) {
  // The lightest mass held by eight of the stiffest, least damped springs
  // to anchors around it: the explicit model is unstable; within a few
  // hundred samples the node flies off until the squared spring length
  // overflows and the spring pass yields infinities.
  listen_at(*scene, 300.0f, 300.0f);
  const int m = add_node(*scene, 301.0f, 300.0f, 1.0f);
  for (int i = 0; i < 8; ++i) {
    const float angle = 0.7853982f * static_cast<float>(i);
    const int anchor = add_node(*scene, 300.0f + 40.0f * std::cos(angle), 300.0f + 40.0f * std::sin(angle), 0.0f);
    add_spring(*scene, m, anchor, SpringLevels{127.0f, 0.0f, 127.0f});
  }
  float largest_speed = 0.0f;
  bool stopped_after_blow_up = false;
  for (int block = 0; block < 200; ++block) {
    for (uint32_t i = 0; i < scene->block_size; ++i) {
      scene->block_pos = i;
      const float speed_before = std::fabs(scene->nodes[m].vx);
      scene->step();
      const Node& n = scene->nodes[m];
      ASSERT_TRUE(std::isfinite(n.x) && std::isfinite(n.y)) << block << ":" << i;
      ASSERT_TRUE(std::isfinite(n.listen_state)) << block << ":" << i;
      largest_speed = std::max(largest_speed, std::fabs(n.vx));
      if (speed_before > 1e15f && n.vx == 0.0f) stopped_after_blow_up = true;
    }
  }
  EXPECT_GT(largest_speed, 1e15f);
  EXPECT_TRUE(stopped_after_blow_up);
}

// --- the block path against the plain step --------------------------------

// A random scene with everything the step meets: masses, anchors, held and
// inactive nodes, springs sharing nodes and springs from a node to itself,
// coincident ends, drags that outlast the block, a listening point moving
// towards its target, and a few values that are not finite.
void random_scene(Scene& scene, std::mt19937& rng, bool with_faults) {
  std::uniform_real_distribution<float> pos(0.0f, 800.0f), vel(-3.0f, 3.0f), unit(0.0f, 1.0f);
  std::uniform_int_distribution<int> level(0, 127);
  const int node_count = std::uniform_int_distribution<int>(1, kMaxNodes)(rng);
  for (int i = 0; i < node_count; ++i) {
    const int id = add_node(scene, pos(rng), pos(rng), unit(rng) < 0.1f ? 0.0f : static_cast<float>(level(rng)));
    Node& n = scene.nodes[id];
    n.vx = vel(rng);
    n.vy = vel(rng);
    n.listen_state = vel(rng) * 0.01f;
    if (unit(rng) < 0.05f) n.free = 0;
    if (unit(rng) < 0.03f) n.active = 0;
    if (i > 0 && unit(rng) < 0.02f) {  // coincident with the node before
      n.x = scene.nodes[id - 1].x;
      n.y = scene.nodes[id - 1].y;
    }
    if (with_faults && unit(rng) < 0.02f) (unit(rng) < 0.5f ? n.vx : n.vy) = unit(rng) < 0.5f ? kNaN : -kInf;
    if (with_faults && unit(rng) < 0.01f) n.listen_state = kNaN;
  }
  std::uniform_int_distribution<int> any_node(0, node_count - 1);
  const int spring_count = std::uniform_int_distribution<int>(0, kMaxSprings)(rng);
  int prev_b = 0;
  for (int i = 0; i < spring_count; ++i) {
    // Mostly chains (as strings are built), some random pairs, a few loops.
    const float kind = unit(rng);
    const int a = kind < 0.6f ? std::min(prev_b + 1, node_count - 1) : any_node(rng);
    const int b = kind < 0.6f ? prev_b : (kind < 0.62f ? a : any_node(rng));
    prev_b = a;
    SpringLevels lv{static_cast<float>(level(rng)), static_cast<float>(level(rng)), static_cast<float>(level(rng))};
    add_spring(scene, a, b, lv);
  }
  // Some springs switched off again, with their slot kept as it was.
  for (int s = 0; s < spring_count; ++s) {
    if (unit(rng) < 0.05f) scene.springs[s].active = 0;
  }
  const int drags = std::uniform_int_distribution<int>(0, 3)(rng);
  for (int d = 0; d < drags; ++d) {
    IdList ids;
    const int count = std::uniform_int_distribution<int>(1, 20)(rng);
    for (int k = 0; k < count; ++k) ids.push_back(any_node(rng));
    scene.excitations.emplace_back(ids, vel(rng) / 64.0f, vel(rng) / 64.0f, unit(rng) < 0.2f ? 1 : 0,
                                   std::uniform_int_distribution<int>(1, 150)(rng));
  }
  listen_at(scene, pos(rng), pos(rng), 480.0f + 600.0f * unit(rng));
  scene.listen_x.target = pos(rng);
  scene.listen_y.target = pos(rng);
}

void expect_same_state(const Scene& got, const Scene& want, const std::string& where) {
  for (int n = 0; n < kMaxNodes; ++n) {
    const Node& g = got.nodes[n];
    const Node& w = want.nodes[n];
    ASSERT_TRUE(bits(g.x) == bits(w.x) && bits(g.y) == bits(w.y) && bits(g.vx) == bits(w.vx) &&
                bits(g.vy) == bits(w.vy) && bits(g.listen_state) == bits(w.listen_state))
        << where << " node " << n << ": got (" << g.x << ", " << g.y << ", " << g.vx << ", " << g.vy << ", "
        << g.listen_state << ") want (" << w.x << ", " << w.y << ", " << w.vx << ", " << w.vy << ", "
        << w.listen_state << ")";
  }
  for (uint32_t i = 0; i < want.block_size; ++i) {
    ASSERT_EQ(bits(got.block[i]), bits(want.block[i])) << where << " sample " << i;
  }
  ASSERT_EQ(got.block_pos, want.block_pos) << where;
  ASSERT_EQ(bits(got.listen_x.value), bits(want.listen_x.value)) << where;
  ASSERT_EQ(got.excitations.size(), want.excitations.size()) << where;
  auto g = got.excitations.begin();
  for (const Excitation& w : want.excitations) {
    ASSERT_EQ(g->remaining, w.remaining) << where;
    ++g;
  }
}

// The block path with one instruction set's kernels forced, against the
// plain step on a twin scene built the same way.
class BlockPathAgainstStep : public step_isa::EachSet {
 protected:
  void SetUp() override {
    step_isa::EachSet::SetUp();
    if (IsSkipped()) return;
    fast = std::make_unique<Scene>(44100, 64);
    plain = std::make_unique<Scene>(44100, 64);
    ASSERT_TRUE(use_step_isa(*fast, GetParam()));
  }
  template <typename Build>
  void build_both(Build build) {
    build(*fast);
    build(*plain);
  }
  // One block each way, then every piece of state compared.
  void run_block(const std::string& where) {
    fast->step_block();
    for (plain->block_pos = 0; plain->block_pos < plain->block_size; ++plain->block_pos) plain->step();
    ASSERT_EQ(step_isa_of(*fast), GetParam());
    expect_same_state(*fast, *plain, where);
  }
  std::unique_ptr<Scene> fast, plain;
};

TEST_P(BlockPathAgainstStep, RandomScenes) {
  for (int seed = 1; seed <= 40; ++seed) {
    const bool faults = seed % 4 == 0;
    build_both([&](Scene& s) {
      s.clear();
      std::mt19937 rng(seed);
      random_scene(s, rng, faults);
    });
    for (int block = 0; block < 6; ++block) {
      run_block("seed " + std::to_string(seed) + " block " + std::to_string(block));
      if (HasFatalFailure()) return;
    }
  }
}

TEST_P(BlockPathAgainstStep, StruckPlateAndStrings) {
  build_both([](Scene& s) {
    add_plate(s, 18, 10, 100.0f, 100.0f, 50.0f);
    const int first = add_string(s, 100.0f, 700.0f, 1000.0f, 650.0f, 60);
    add_string(s, 100.0f, 800.0f, 1000.0f, 820.0f, 60, 20.0f, SpringLevels{120.0f, 5.0f, 30.0f});
    s.nodes[first + 20].vy += 7.0f;
    s.nodes[25].vx -= 6.0f;
    listen_at(s, 500.0f, 400.0f, 1080.0f);
  });
  for (int block = 0; block < 50; ++block) {
    run_block("block " + std::to_string(block));
    if (HasFatalFailure()) return;
  }
  EXPECT_NE(fast->block[10], 0.0f);  // it sounds
}

// Closed strings side by side fill whole vectors whose ends are runs of
// slots; one long closed string gives one spring per level (the serial
// kernel). A node switched off after its springs were made keeps their
// coefficients; where a spring slot is free, a spring from a node to itself
// rides along.
TEST_P(BlockPathAgainstStep, ClosedStringsShortAndLong) {
  for (const int loops : {16, 5, 1}) {
    build_both([loops](Scene& s) {
      s.clear();
      const int per_loop = kMaxNodes / loops;
      for (int l = 0; l < loops; ++l) {
        for (int i = 0; i < per_loop; ++i) {
          const float a = 6.2831855f * static_cast<float>(i) / static_cast<float>(per_loop);
          add_node(s, 500.0f + 300.0f * std::cos(a) + 3.0f * l, 400.0f + 300.0f * std::sin(a), 64.0f);
        }
        const int base = l * per_loop;
        for (int i = 0; i < per_loop; ++i) add_spring(s, base + i, base + (i + per_loop - 1) % per_loop);
      }
      add_spring(s, 7, 7);
      s.nodes[3].vx = 5.0f;
      s.nodes[(per_loop + 7) % kMaxNodes].vy = -4.0f;
      s.nodes[kMaxNodes - 1].active = 0;
      listen_at(s, 500.0f, 400.0f, 1080.0f);
    });
    for (int block = 0; block < 8; ++block) {
      run_block(std::to_string(loops) + " loops, block " + std::to_string(block));
      if (HasFatalFailure()) return;
    }
  }
}

// Random pairs among every node, ids shuffled: levels of hundreds of
// springs whose ends are mostly gathered and scattered, and padded groups.
TEST_P(BlockPathAgainstStep, RandomPairsAmongShuffledIds) {
  for (int seed = 1; seed <= 4; ++seed) {
    build_both([seed](Scene& s) {
      s.clear();
      std::mt19937 rng(seed);
      std::uniform_real_distribution<float> pos(100.0f, 900.0f);
      std::vector<int> ids(kMaxNodes);
      for (int i = 0; i < kMaxNodes; ++i) ids[i] = add_node(s, pos(rng), pos(rng), i % 50 == 0 ? 0.0f : 64.0f);
      std::shuffle(ids.begin(), ids.end(), rng);
      std::uniform_int_distribution<int> any(0, kMaxNodes - 1);
      const int springs = seed == 1 ? kMaxSprings : 300 + 150 * seed;
      for (int i = 0; i < springs; ++i) add_spring(s, ids[any(rng)], ids[any(rng)], SpringLevels{20.0f, 30.0f, 60.0f});
      for (int i = 0; i < 40; ++i) s.nodes[ids[i]].vx = 4.0f;
      listen_at(s, 500.0f, 500.0f, 1080.0f);
    });
    for (int block = 0; block < 6; ++block) {
      run_block("seed " + std::to_string(seed) + " block " + std::to_string(block));
      if (HasFatalFailure()) return;
    }
  }
}

// Edits fall between blocks, through the Scene's operations and through
// direct writes of the fields that the plan or the coefficients come from;
// the block path must see every one of them at its next block.
void random_edit(Scene& scene, std::mt19937& rng) {
  std::uniform_int_distribution<int> any_node(0, kMaxNodes - 1), any_spring(0, kMaxSprings - 1);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  const int n = any_node(rng);
  const int s = any_spring(rng);
  Node& node = scene.nodes[n];
  Spring& spring = scene.springs[s];
  switch (std::uniform_int_distribution<int>(0, 13)(rng)) {
    case 0: node.vx += 5.0f * (unit(rng) - 0.5f); break;              // a strike
    case 1: node.free = node.free ? 0 : 1; break;                      // held or let go, coefficients as they were
    case 2: node.active = node.active ? 0 : 1; break;                  // direct
    case 3: spring.active = spring.a != nullptr ? !spring.active : 0; break;
    case 4:
      if (spring.active) spring.b = &scene.nodes[any_node(rng)];  // a new end
      break;
    case 5: spring.end_a_moves = spring.active ? !spring.end_a_moves : 0; break;
    case 6: spring.coef_damp_b *= 1.5f; spring.rest_length += 3.0f; break;
    case 7: scene.grab_nodes(IdList{n, any_node(rng)}, 3.0f, -2.0f); break;
    case 8: scene.release_nodes(IdList{n}); break;
    case 9: scene.delete_springs(IdList{s}); break;
    case 10: scene.delete_nodes(IdList{n}); break;
    case 11: scene.adjust_stiffness_levels(IdList{s, any_spring(rng)}, 0.2f); break;
    case 12: scene.adjust_node_mass(n, unit(rng) < 0.5f ? -1.0f : 0.3f); break;  // may make an anchor
    case 13: {
      const int a = add_node(scene, 300.0f + 100.0f * unit(rng), 300.0f, 64.0f);
      if (a >= 0) add_spring(scene, a, any_node(rng));
      break;
    }
  }
}

TEST_P(BlockPathAgainstStep, EditsBetweenBlocks) {
  // The scenes are random ones and the direct writes go behind the
  // operations' back: the operations run over a model broken on purpose.
  const SceneCheckPause broken_on_purpose;
  for (int seed = 1; seed <= 12; ++seed) {
    build_both([seed](Scene& s) {
      s.clear();
      std::mt19937 rng(seed);
      random_scene(s, rng, false);
      s.excitations.clear();  // drags come from the edits
    });
    std::mt19937 edits_fast(seed * 7), edits_plain(seed * 7);
    for (int block = 0; block < 40; ++block) {
      const int edits = block % 3;
      for (int e = 0; e < edits; ++e) {
        random_edit(*fast, edits_fast);
        random_edit(*plain, edits_plain);
      }
      run_block("seed " + std::to_string(seed) + " block " + std::to_string(block));
      if (HasFatalFailure()) return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EachInstructionSet, BlockPathAgainstStep, step_isa::kAllSets, step_isa::test_name);

// The plan is built again only when what it was built from changed: blocks
// of a ringing scene reuse it; a held node, a new spring or a coefficient
// written in place are each seen.
TEST(BlockPathPlan, KeptAcrossBlocksAndRebuiltOnlyOnChange) {
  auto scene = std::make_unique<Scene>(44100, 64);
  const int first = add_string(*scene, 100.0f, 300.0f, 900.0f, 300.0f, 40);
  listen_at(*scene, 500.0f, 300.0f);
  scene->nodes[first + 5].vy = 3.0f;
  scene->step_block();
  const long built = scene->block_path->plan_builds();
  for (int i = 0; i < 20; ++i) scene->step_block();
  EXPECT_EQ(scene->block_path->plan_builds(), built);

  scene->nodes[first + 3].vx += 2.0f;  // a strike: not the plan's business
  scene->springs[4].coef_stiff_a *= 2.0f;
  scene->step_block();
  EXPECT_EQ(scene->block_path->plan_builds(), built);

  scene->nodes[first + 9].free = 0;
  scene->step_block();
  EXPECT_EQ(scene->block_path->plan_builds(), built + 1);
  add_spring(*scene, first, first + 20);
  scene->step_block();
  scene->step_block();
  EXPECT_EQ(scene->block_path->plan_builds(), built + 2);
}

// The node order packs the ends of a level's springs side by side: for
// closed strings side by side every group's ends are runs of slots.
class BlockPathPlanEachSet : public step_isa::EachSet {};

TEST_P(BlockPathPlanEachSet, StringsSideBySideLoadTheirEndsAsRuns) {
  const StepIsa isa = GetParam();
  auto scene = std::make_unique<Scene>(44100, 64);
  ASSERT_TRUE(use_step_isa(*scene, isa));
  for (int l = 0; l < 16; ++l) {
    for (int i = 0; i < 64; ++i) add_node(*scene, 100.0f + 10.0f * i, 100.0f + 30.0f * l, 64.0f);
    for (int i = 0; i < 64; ++i) add_spring(*scene, l * 64 + i, l * 64 + (i + 63) % 64);
  }
  scene->step_block();
  const BlockPath& path = *scene->block_path;
  EXPECT_EQ(path.serial_count(), 0);
  EXPECT_EQ(path.group_count(), 64 * 16 / step_kernels_for(isa).width);
  EXPECT_EQ(path.contiguous_ends(), 2 * path.group_count());
}

INSTANTIATE_TEST_SUITE_P(EachInstructionSet, BlockPathPlanEachSet, step_isa::kAllSets, step_isa::test_name);

}  // namespace
