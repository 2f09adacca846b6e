/*
 * Tests for the scene model: the four level tables read bit for bit, the half-up rule that turns a
 * level into a table index, the reset state of a new or cleared scene, the id rules, which items
 * count as live, spring coefficients, and the approximate inverse square root. SceneModel builds a
 * fresh Scene at 44100 Hz with blocks of 64 for every test. SpringCoefficients derives from it and
 * joins nodes 0 and 1 with spring 0. Floats are compared through bits(), so a one-ulp drift fails
 * and the failure prints the exact pattern.
 */
#include "simulation/scene.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <memory>

namespace {

// Copies the float's bytes into an integer with memcpy rather than a pointer cast. Comparing the
// results also tells +0 from -0, which float equality would not.
uint32_t bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

class SceneModel : public ::testing::Test {
 protected:
  // Construction also sets the global g_sample_rate, as NewSceneIsEmptyAndReset checks, so each
  // test starts from 44100 Hz.
  void SetUp() override { scene = std::make_unique<Scene>(44100, 64); }
  std::unique_ptr<Scene> scene;
};

// block names one of the four LevelBlock tables by string, and the loop below resolves it.
struct TableRow {
  const char* block;
  int index;
  float expected;
};

TEST_F(SceneModel, TablesMatchTellingRowsBitForBit) {
  // Indices 0, 64 and 127 sample the start, middle and top of each table. The expected values are
  // the float the table must hold exactly, not a rounded figure.
  const TableRow rows[] = {
      {"mass", 0, 0.0f},           {"mass", 1, 20.0f},
      {"mass", 64, 0.61538464f},   {"mass", 127, 0.3125f},
      {"stiffness", 0, 7769783.5f}, {"stiffness", 64, 68764040.0f},
      {"stiffness", 127, 9.0e7f},  {"damping", 0, 0.001f},
      {"damping", 64, 0.02632593f}, {"damping", 127, 0.5f},
      {"length", 0, 0.95f},        {"length", 64, 0.49645668f},
      {"length", 127, 0.050000012f},
  };
  for (const TableRow& r : rows) {
    // Any name that is not mass, stiffness or damping falls through to length_levels, so a
    // misspelt row would silently test the length table.
    const LevelBlock& b = std::string(r.block) == "mass"        ? scene->mass_levels
                          : std::string(r.block) == "stiffness" ? scene->stiffness_levels
                          : std::string(r.block) == "damping"   ? scene->damping_levels
                                                                : scene->length_levels;
    EXPECT_EQ(bits(b.table[r.index]), bits(r.expected)) << r.block << "[" << r.index << "] = " << b.table[r.index];
  }
  for (const LevelBlock* b : {&scene->mass_levels, &scene->stiffness_levels, &scene->damping_levels, &scene->length_levels}) {
    // All four blocks must carry the same scale, checked as one bit pattern.
    EXPECT_EQ(bits(b->scale), 0x3C010204u);
  }
}

// Exactly half rounds up: 63.5 gives 64 and 63.49 gives 63. 0.49999997, the float just below 0.5,
// still gives 0.
TEST_F(SceneModel, ReadingRuleRoundsHalfUp) {
  EXPECT_EQ(LevelBlock::index_of(63.5f), 64);
  EXPECT_EQ(LevelBlock::index_of(63.49f), 63);
  EXPECT_EQ(LevelBlock::index_of(0.5f), 1);
  EXPECT_EQ(LevelBlock::index_of(0.49999997f), 0);
  EXPECT_EQ(LevelBlock::index_of(127.0f), 127);
  // value_of(63.5) must equal table[64] from the rows above, so it reads through index_of.
  EXPECT_EQ(bits(scene->mass_levels.value_of(63.5f)), bits(0.61538464f));
  EXPECT_EQ(bits(scene->stiffness_levels.value_of(63.5f)), bits(68764040.0f));
  EXPECT_EQ(bits(scene->damping_levels.value_of(63.5f)), bits(0.02632593f));
  EXPECT_EQ(bits(scene->length_levels.value_of(63.5f)), bits(0.49645668f));
  // Level 0 of mass reads table[0], which is zero.
  EXPECT_EQ(scene->mass_levels.value_of(0.0f), 0.0f);
}

// Each slot's id equals its index. Springs start with no ends and zero stiffness. listen_reach 0
// pairs with an inverse of +infinity. listen_x.b is 1 - a, so the two weights sum to one.
TEST_F(SceneModel, NewSceneIsEmptyAndReset) {
  EXPECT_EQ(g_sample_rate, 44100.0f);
  for (int i = 0; i < kMaxNodes; ++i) {
    const Node& n = scene->nodes[i];
    ASSERT_EQ(n.id, i);
    ASSERT_EQ(n.active, 0);
    ASSERT_EQ(n.free, 1);
    ASSERT_EQ(n.inv_mass, 1.0f);
    ASSERT_EQ(n.x, 0.0f);
    ASSERT_EQ(scene->mass_levels.level[i], 0.0f);
  }
  for (int i = 0; i < kMaxSprings; ++i) {
    const Spring& s = scene->springs[i];
    ASSERT_EQ(s.id, i);
    ASSERT_EQ(s.active, 0);
    ASSERT_EQ(s.end_a_moves, 0);
    ASSERT_EQ(s.end_b_moves, 0);
    ASSERT_EQ(s.a, nullptr);
    ASSERT_EQ(s.b, nullptr);
    ASSERT_EQ(s.k, 0.0f);
    ASSERT_EQ(s.length_factor, 0.0f);
  }
  EXPECT_EQ(scene->listen_reach, 0.0f);
  EXPECT_TRUE(std::isinf(scene->listen_reach_inv) && scene->listen_reach_inv > 0);
  EXPECT_EQ(scene->preview.on, 0);
  EXPECT_EQ(scene->block_size, 64u);
  for (uint32_t i = 0; i < scene->block_size; ++i) EXPECT_EQ(scene->block[i], 0.0f);
  EXPECT_EQ(bits(scene->listen_x.a), bits(0.99715453f));
  EXPECT_EQ(scene->listen_x.b, 1.0f - scene->listen_x.a);
  // Both id stacks hand out the lowest id first.
  EXPECT_EQ(scene->take_node_id(), 0);
  EXPECT_EQ(scene->take_node_id(), 1);
  EXPECT_EQ(scene->take_spring_id(), 0);
  EXPECT_EQ(scene->take_spring_id(), 1);
}

// Ten nodes are dirtied first, so clear() must reset touched slots, not only untouched ones.
TEST_F(SceneModel, ClearRefillsStacksLowestFirstAndEmptyStackYieldsMinusOne) {
  for (int i = 0; i < 10; ++i) {
    const int id = scene->take_node_id();
    scene->nodes[id].active = 1;
    scene->nodes[id].x = 5.0f;
    scene->mass_levels.level[id] = 40.0f;
  }
  // A planted link checks that clear() also empties link lists.
  scene->node_links[3].ids.push_back(7);
  scene->clear();
  EXPECT_EQ(scene->free_node_ids.size(), 1024u);
  EXPECT_EQ(scene->free_spring_ids.size(), 1024u);
  EXPECT_EQ(scene->nodes[3].active, 0);
  EXPECT_EQ(scene->nodes[3].x, 0.0f);
  EXPECT_EQ(scene->mass_levels.level[3], 0.0f);
  EXPECT_TRUE(scene->node_links[3].ids.empty());
  // After all 1024 ids are taken, each further take returns -1 rather than wrapping or repeating
  // an id.
  for (int i = 0; i < kMaxNodes; ++i) ASSERT_EQ(scene->take_node_id(), i);
  EXPECT_EQ(scene->take_node_id(), -1);
  EXPECT_EQ(scene->take_node_id(), -1);
}

// Each id rule admits exactly the indices of its own array.
TEST(SceneIds, EachRuleAdmitsExactlyTheIndicesOfItsArray) {
  struct Rule {
    const char* what;
    bool (*admits)(int);
    int limit;
  };
  // is_node_id and is_spring_id fit plain function pointers, so they are static members. Each is
  // probed at both ends of its range, one past them, and at the int extremes.
  const Rule rules[] = {{"node", &Scene::is_node_id, kMaxNodes}, {"spring", &Scene::is_spring_id, kMaxSprings}};
  for (const Rule& r : rules) {
    const struct {
      int id;
      bool admitted;
    } ids[] = {{INT_MIN, false}, {-2, false}, {-1, false},          {0, true},         {1, true},
               {r.limit - 1, true}, {r.limit, false}, {r.limit + 1, false}, {INT_MAX, false}};
    for (const auto& c : ids) EXPECT_EQ(r.admits(c.id), c.admitted) << r.what << " id " << c.id;
  }
}

// Node 0 and node 1, active, joined by spring 0; each case then changes one
// thing.
TEST_F(SceneModel, LiveItemsAreActiveAndALiveSpringHasBothEnds) {
  struct Case {
    const char* what;
    void (*change)(Scene&);
    bool node_live, spring_live;
  };
  const Case cases[] = {
      {"both active", [](Scene&) {}, true, true},
      {"node inactive", [](Scene& s) { s.nodes[0].active = 0; }, false, true},
      {"spring inactive", [](Scene& s) { s.springs[0].active = 0; }, true, false},
      {"spring without end A", [](Scene& s) { s.springs[0].a = nullptr; }, true, false},
      {"spring without end B", [](Scene& s) { s.springs[0].b = nullptr; }, true, false},
  };
  // Each case starts from clear(), so no case's change carries into the next. A spring is live
  // only when it is active and holds both end pointers.
  for (const Case& c : cases) {
    scene->clear();
    scene->nodes[0].active = scene->nodes[1].active = 1;
    Spring& sp = scene->springs[0];
    sp.active = 1;
    sp.a = &scene->nodes[0];
    sp.b = &scene->nodes[1];
    c.change(*scene);
    EXPECT_EQ(scene->has_live_node(0), c.node_live) << c.what;
    EXPECT_EQ(scene->has_live_spring(0), c.spring_live) << c.what;
    EXPECT_TRUE(scene->has_live_node(1)) << c.what;
    // Ids outside the arrays name nothing, whatever the slots hold.
    for (int id : {-1, kMaxNodes, INT_MAX}) EXPECT_FALSE(scene->has_live_node(id)) << c.what << " " << id;
    for (int id : {-1, kMaxSprings, INT_MIN}) EXPECT_FALSE(scene->has_live_spring(id)) << c.what << " " << id;
  }
}

// A spring between node 0 (A) and node 1 (B) with the stiffest level.
class SpringCoefficients : public SceneModel {
 protected:
  // The base SetUp runs first so that scene exists. k and c are the top stiffness and damping
  // table values. A length of 100 with a factor of 0.5 gives a rest length of 50.
  void SetUp() override {
    SceneModel::SetUp();
    for (int i = 0; i < 2; ++i) {
      scene->nodes[i].active = 1;
      scene->nodes[i].inv_mass = 1.0f;
    }
    s = &scene->springs[0];
    s->a = &scene->nodes[0];
    s->b = &scene->nodes[1];
    s->k = 9.0e7f;
    s->c = 0.5f;
    s->length = 100.0f;
    s->length_factor = 0.5f;
  }
  Spring* s = nullptr;
};

TEST_F(SpringCoefficients, BothEndsMoveWhenActiveFreeAndMassive) {
  s->update_coefficients();
  const float inv = 1.0f / 44100.0f;
  const float dt2 = inv * inv;
  // The test repeats the exact float operations, with dt² = (1/44100)² ≈ 5.14e-10. So -9e7·dt² ≈
  // -0.046277, times inv_mass 1 on both ends.
  EXPECT_EQ(bits(s->coef_stiff_a), bits((-9.0e7f * dt2) * 1.0f * 1.0f * 1.0f));
  EXPECT_NEAR(s->coef_stiff_a, -0.046277f, 1e-6);
  EXPECT_EQ(bits(s->coef_damp_a), bits(((-0.5f * dt2) * 9.0e7f) * 1.0f));
  EXPECT_EQ(s->coef_stiff_a, s->coef_stiff_b);
  EXPECT_EQ(s->rest_length, 50.0f);
  EXPECT_EQ(s->end_a_moves, 1);
  EXPECT_EQ(s->end_b_moves, 1);
}

TEST_F(SpringCoefficients, AnchorHeldOrInactiveEndGetsNoForce) {
  struct Case {
    const char* what;
    void (*make)(Node&);
  };
  const Case cases[] = {
      {"anchor", [](Node& n) { n.inv_mass = 0.0f; }},
      {"held", [](Node& n) { n.free = 0; }},
      {"inactive", [](Node& n) { n.active = 0; }},
  };
  for (const Case& c : cases) {
    // Node 0 is restored to an active, free node with inverse mass 1 before each case, so only
    // that case's one change applies.
    scene->nodes[0] = Node{0, 1, 1, 0, 0, 0, 0, 0, 1.0f, 0};
    c.make(scene->nodes[0]);
    s->update_coefficients();
    // An anchored (inv_mass 0), held (free 0) or inactive end gets no force, while end B keeps its
    // coefficient.
    EXPECT_EQ(s->coef_stiff_a, 0.0f) << c.what;
    EXPECT_EQ(s->coef_damp_a, 0.0f) << c.what;
    EXPECT_EQ(s->end_a_moves, 0) << c.what;
    EXPECT_NE(s->coef_stiff_b, 0.0f) << c.what;
    EXPECT_EQ(s->end_b_moves, 1) << c.what;
  }
}

// Coincident ends must give a length of exactly 0. Offsets of 3 and 4 then give the 3-4-5 length
// 5, within 0.01.
TEST_F(SpringCoefficients, UpdateLengthOfCoincidentEndsIsZero) {
  scene->nodes[0].x = scene->nodes[1].x = 12.0f;
  scene->nodes[0].y = scene->nodes[1].y = 34.0f;
  s->update_length();
  EXPECT_EQ(s->length, 0.0f);
  scene->nodes[1].x = 15.0f;
  scene->nodes[1].y = 38.0f;
  s->update_length();
  EXPECT_NEAR(s->length, 5.0f, 0.01f);
}

TEST(FastInverseSqrt, OneNewtonStepOfTheMagicGuess) {
  // 1/sqrt(4) with the classic approximation: close, but not exact.
  const float r4 = fast_inverse_sqrt(4.0f);
  EXPECT_NEAR(r4, 0.5f, 0.001f);
  EXPECT_NE(r4, 0.5f);
  EXPECT_EQ(bits(r4), 0x3EFF910Fu);  // worked out independently in float32
  // At zero the result stays finite, so 0 times it is 0 rather than NaN.
  EXPECT_TRUE(std::isfinite(fast_inverse_sqrt(0.0f)));
  EXPECT_EQ(0.0f * fast_inverse_sqrt(0.0f), 0.0f);
  // The relative error stays within 0.002 from 1e-6 to 1e6.
  for (float x : {1e-6f, 0.01f, 1.0f, 2.0f, 100.0f, 1e6f}) {
    EXPECT_NEAR(fast_inverse_sqrt(x) * std::sqrt(x), 1.0f, 0.002f) << x;
  }
}

}  // namespace
