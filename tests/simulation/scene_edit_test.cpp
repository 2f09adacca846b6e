/*
 * Tests the Scene's editing operations: grabbing, dragging and releasing nodes, deleting nodes and
 * springs, stepping mass and spring levels, and walking connected groups. Each test gets a fresh
 * Scene from the fixture and builds nodes and springs through the craft helpers. Most tests check
 * one exact outcome and then the shared invariants through EXPECT_SCENE_INVARIANTS. The walks
 * leave visited flags set in the link tables, and a second walk from a visited node appends
 * nothing, so tests reset the flags with clear_visited before walking again. The closing test runs
 * thousands of random edits between blocks of sound and checks the invariants after each one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "scene_test_support.h"
#include "simulation/craft_walk.h"
#include "simulation/scene.h"
#include "simulation/scene_build.h"

namespace {

class SceneEdit : public ::testing::Test {
 protected:
  // The second argument shows up in the tests as the block length: a grab's excitation runs for 64
  // steps, and the drag is split into 64 equal steps.
  void SetUp() override { scene = std::make_unique<Scene>(44100, 64); }

  // The third craft argument is true exactly when the level is 0. The level and inv_mass are then
  // overwritten, so level 0 gives an anchor with inv_mass 0 (later tests rely on this) and the
  // default 64 gives a movable node.
  int node(float x, float y, float level = 64.0f) {
    const int id = add_craft_node(*scene, x, y, level == 0.0f);
    scene->mass_levels.level[id] = level;
    scene->nodes[id].inv_mass = scene->mass_levels.value_of(level);
    return id;
  }
  // Returns the id the spring took, which may be one freed earlier and reused from the free stack.
  int spring(int a, int b) { return add_craft_spring(*scene, a, b); }

  // Resets the flags in both link tables. A walk skips any id whose flag is still set, so without
  // this reset a later walk from the same group would return nothing.
  void clear_visited() {
    for (IdLinks& l : scene->node_links) l.visited = 0;
    for (IdLinks& l : scene->spring_links) l.visited = 0;
  }

  std::unique_ptr<Scene> scene;
};

// --- holding, dragging, releasing -----------------------------------------

TEST_F(SceneEdit, GrabWithEmptyListChangesNothing) {
  const int a = node(100, 100), b = node(200, 100);
  spring(a, b);
  scene->nodes[a].vx = 3.0f;
  // The velocity is made nonzero before the fingerprint, so the check also shows that an empty
  // grab zeroes nothing.
  const std::string before = scene_fingerprint(*scene);
  scene->grab_nodes(IdList{}, 10.0f, 10.0f);
  EXPECT_EQ(scene_fingerprint(*scene), before);
  EXPECT_TRUE(scene->excitations.empty());
}

TEST_F(SceneEdit, GrabHoldsNodesRefreshesSpringsAndQueuesOneBlock) {
  const int a = node(100, 100), b = node(200, 100), c = node(300, 100);
  const int s0 = spring(a, b), s1 = spring(b, c);
  scene->nodes[b].vx = 2.0f;
  scene->nodes[b].vy = -1.0f;
  // The grab holds b, zeroes its velocity, refreshes the end flags of both springs touching b, and
  // queues one excitation for the drag.
  scene->grab_nodes(IdList{b}, 32.0f, -8.0f);
  EXPECT_EQ(scene->nodes[b].free, 0);
  EXPECT_EQ(scene->nodes[b].vx, 0.0f);
  EXPECT_EQ(scene->nodes[b].vy, 0.0f);
  // The held end gets no force; the far ends still do.
  EXPECT_EQ(scene->springs[s0].end_b_moves, 0);
  EXPECT_EQ(scene->springs[s0].coef_stiff_b, 0.0f);
  EXPECT_EQ(scene->springs[s0].end_a_moves, 1);
  EXPECT_EQ(scene->springs[s1].end_a_moves, 0);
  EXPECT_EQ(scene->springs[s1].end_b_moves, 1);
  ASSERT_EQ(scene->excitations.size(), 1u);
  const Excitation& e = scene->excitations.front();
  EXPECT_EQ(e.node_ids, std::vector<int32_t>{b});
  // The drag is divided over the 64-step block: 32 / 64 = 0.5 per step in x, and -8 / 64 = -0.125
  // in y.
  EXPECT_EQ(e.dx, 32.0f * (1.0f / 64.0f));
  EXPECT_EQ(e.dy, -8.0f * (1.0f / 64.0f));
  EXPECT_EQ(e.hold, 0);
  EXPECT_EQ(e.remaining, 64);
  EXPECT_SCENE_INVARIANTS(*scene);

  // Release restores the free flag and the spring end flags but leaves the queued drag in place.
  scene->release_nodes(IdList{b});
  EXPECT_EQ(scene->nodes[b].free, 1);
  EXPECT_EQ(scene->springs[s0].end_b_moves, 1);
  EXPECT_EQ(scene->springs[s1].end_a_moves, 1);
  EXPECT_EQ(scene->excitations.size(), 1u);  // releasing leaves the drag alone
}

TEST_F(SceneEdit, GrabStillHoldsWithoutMovementAndMovesAnchorsToo) {
  const int anchor = node(100, 100, 0.0f), m = node(150, 100);
  spring(anchor, m);
  // A zero drag still holds both nodes and queues an excitation, and the anchor is listed with the
  // movable node.
  scene->grab_nodes(IdList{anchor, m}, 0.0f, 0.0f);
  EXPECT_EQ(scene->nodes[anchor].free, 0);
  EXPECT_EQ(scene->nodes[m].free, 0);
  ASSERT_EQ(scene->excitations.size(), 1u);
  EXPECT_EQ(scene->excitations.front().dx, 0.0f);
  EXPECT_EQ(scene->excitations.front().node_ids, (std::vector<int32_t>{anchor, m}));
  scene->release_nodes(IdList{anchor, m});
  EXPECT_EQ(scene->nodes[anchor].inv_mass, 0.0f);  // still an anchor
}

TEST_F(SceneEdit, DraggedAnchorMovesOverOneBlockAndStaysWhereLeft) {
  const int anchor = node(100, 100, 0.0f), m = node(150, 100), far = node(200, 100, 0.0f);
  spring(anchor, m);
  spring(m, far);
  // Only the anchor is dragged; m sits between two anchors, so only spring forces can move it.
  scene->grab_nodes(IdList{anchor}, 32.0f, -16.0f);
  scene->step_block();
  EXPECT_TRUE(scene->excitations.empty());
  EXPECT_EQ(scene->nodes[anchor].x, 132.0f);  // 64 steps of 0.5
  // -16 / 64 = -0.25 per step over 64 steps gives 100 - 16 = 84.
  EXPECT_EQ(scene->nodes[anchor].y, 84.0f);
  scene->release_nodes(IdList{anchor});
  // After the release, the anchor keeps inv_mass 0 and stays at 132 through 20 more blocks, while
  // m is pulled by the moved spring.
  for (int i = 0; i < 20; ++i) scene->step_block();
  EXPECT_EQ(scene->nodes[anchor].x, 132.0f);
  EXPECT_EQ(scene->nodes[anchor].inv_mass, 0.0f);
  EXPECT_NE(scene->nodes[m].x, 150.0f);  // the medallion between felt it
  EXPECT_SCENE_INVARIANTS(*scene);
}

TEST_F(SceneEdit, GrabAndReleaseSkipIdsOutOfRangeOrNotActive) {
  const int a = node(100, 100);
  // -1 and 1024 are out of range and 600 is an inactive slot, so only a is held and listed.
  scene->grab_nodes(IdList{-1, a, 1024, 600}, 8.0f, 0.0f);
  EXPECT_EQ(scene->nodes[600].free, 1);
  ASSERT_EQ(scene->excitations.size(), 1u);
  EXPECT_EQ(scene->excitations.front().node_ids, std::vector<int32_t>{a});
  scene->excitations.clear();
  // When no listed id is usable, no excitation is queued at all, not even an empty one.
  scene->grab_nodes(IdList{5000, 600}, 8.0f, 0.0f);
  EXPECT_TRUE(scene->excitations.empty());
  scene->nodes[600].vx = 1.0f;  // not a reset value, to see that release leaves it
  {
    const SceneCheckPause planted;
    scene->release_nodes(IdList{600, -3, 1024});
  }
  EXPECT_EQ(scene->nodes[600].vx, 1.0f);
}

TEST_F(SceneEdit, ReleasingANodeNeverHeldStopsIt) {
  const int a = node(100, 100);
  scene->nodes[a].vx = 4.0f;
  // Release zeroes the velocity even for a node that was never grabbed: vx goes from 4 to 0.
  scene->release_nodes(IdList{a});
  EXPECT_EQ(scene->nodes[a].vx, 0.0f);
  EXPECT_EQ(scene->nodes[a].free, 1);
}

// --- deleting ----------------------------------------------------------------

TEST_F(SceneEdit, DeletingANodeFreesItsSpringsLastAttachedFirst) {
  const int n = node(100, 100), p = node(200, 100), q = node(100, 200), r = node(0, 100), far = node(300, 100);
  const int s1 = spring(n, p), s2 = spring(q, n), s3 = spring(n, r), keep = spring(p, far);
  // n has three springs, attached as s1, s2, s3; keep does not touch n and must survive.
  scene->delete_nodes(IdList{n});
  EXPECT_EQ(scene->nodes[n].active, 0);
  EXPECT_EQ(scene->free_node_ids.back(), n);
  // s3, s2, s1 pushed in that order: s1 on top.
  const auto& fs = scene->free_spring_ids;
  ASSERT_GE(fs.size(), 3u);
  EXPECT_EQ(fs[fs.size() - 1], s1);
  EXPECT_EQ(fs[fs.size() - 2], s2);
  EXPECT_EQ(fs[fs.size() - 3], s3);
  // p keeps only its unrelated spring, q loses its only one, and the freed spring's end pointer is
  // null.
  EXPECT_EQ(scene->node_links[p].ids, IdList{keep});
  EXPECT_TRUE(scene->node_links[q].ids.empty());
  EXPECT_TRUE(scene->springs[keep].active);
  EXPECT_EQ(scene->springs[s1].a, nullptr);
  EXPECT_SCENE_INVARIANTS(*scene);
}

TEST_F(SceneEdit, SpringBetweenTwoDeletedNodesIsFreedOnce) {
  const int a = node(100, 100), b = node(200, 100);
  spring(a, b);
  // The spring is attached to both nodes deleted in the same call, and the invariant check below
  // would catch its id pushed twice.
  scene->delete_nodes(IdList{a, b});
  EXPECT_EQ(count_active_springs(*scene), 0);
  EXPECT_SCENE_INVARIANTS(*scene);  // no id twice on a stack
}

TEST_F(SceneEdit, DeletesSkipIdsThatAreNotActiveOrOutOfRange) {
  const int a = node(100, 100), b = node(200, 100), c = node(300, 100);
  const int s = spring(a, b), t = spring(b, c);
  // s is listed twice, -1 and 1024 are out of range, and 700 is inactive, so only s and t are
  // freed, each once.
  scene->delete_springs(IdList{s, s, -1, 1024, 700, t});
  EXPECT_EQ(count_active_springs(*scene), 0);
  EXPECT_SCENE_INVARIANTS(*scene);
  scene->delete_nodes(IdList{a, a, -5, 4096, 900});
  // Of the three nodes only a is deleted; the repeated a and the bad ids change nothing.
  EXPECT_EQ(count_active_nodes(*scene), 2);
  EXPECT_SCENE_INVARIANTS(*scene);
  // Deleting ids that are already free is a no-op that keeps the stacks consistent.
  scene->delete_springs(IdList{s});
  scene->delete_nodes(IdList{a});
  EXPECT_SCENE_INVARIANTS(*scene);
}

TEST_F(SceneEdit, DeletedSpringKeepsItsLevelsAndItsEndsKeepTheirState) {
  const int a = node(100, 100), b = node(200, 100);
  const int s = spring(a, b);
  scene->delete_springs(IdList{s});
  // 63.5 is the level a crafted spring starts with, and the slot keeps it after deletion.
  EXPECT_EQ(scene->stiffness_levels.level[s], 63.5f);
  EXPECT_TRUE(scene->nodes[a].active);
  EXPECT_TRUE(scene->node_links[a].ids.empty());
  // The freed id is the next one taken.
  EXPECT_EQ(spring(b, a), s);
  EXPECT_SCENE_INVARIANTS(*scene);
}

// A slot that deleting or clearing emptied holds what a new scene's slot
// holds, written out here field by field, and an empty link record.
void expect_empty_node(const Scene& scene, int i, const char* what) {
  const Node& n = scene.nodes[i];
  EXPECT_EQ(n.id, i) << what;
  EXPECT_EQ(n.active, 0) << what;
  EXPECT_EQ(n.free, 1) << what;
  EXPECT_EQ(n.highlight, 0) << what;
  // Floats are compared by their bits, so -0.0 or a NaN left in a slot fails where == would pass
  // or misbehave.
  for (float f : {n.x, n.y, n.vx, n.vy, n.listen_state}) EXPECT_EQ(bits(f), 0u) << what;
  EXPECT_EQ(n.inv_mass, 1.0f) << what;
  EXPECT_EQ(scene.node_links[i].visited, 0) << what;
  EXPECT_TRUE(scene.node_links[i].ids.empty()) << what;
}

void expect_empty_spring(const Scene& scene, int i, const char* what) {
  const Spring& s = scene.springs[i];
  EXPECT_EQ(s.id, i) << what;
  EXPECT_EQ(s.active | s.end_a_moves | s.end_b_moves, 0) << what;
  EXPECT_EQ(s.highlight, 0) << what;
  EXPECT_EQ(s.a, nullptr) << what;
  EXPECT_EQ(s.b, nullptr) << what;
  for (float f : {s.coef_stiff_a, s.coef_stiff_b, s.coef_damp_a, s.coef_damp_b, s.rest_length, s.k, s.c, s.length,
                  s.length_factor}) {
    EXPECT_EQ(bits(f), 0u) << what;
  }
  EXPECT_EQ(scene.spring_links[i].visited, 0) << what;
  EXPECT_TRUE(scene.spring_links[i].ids.empty()) << what;
}

// Node a, moving and marked, with spring s to b: whichever way a slot is
// emptied, nothing of what it held is left, its link record included (the
// walk flags are set here to see them cleared).
TEST_F(SceneEdit, DeletingAndClearingEmptyTheWholeSlot) {
  // node_emptied marks the cases that empty node a's slot as well as the spring's.
  struct Case {
    const char* what;
    void (*empty)(Scene&, int a, int s);
    bool node_emptied;
  };
  const Case cases[] = {
      {"delete the spring", [](Scene& sc, int, int s) { sc.delete_springs(IdList{s}); }, false},
      {"delete the node", [](Scene& sc, int a, int) { sc.delete_nodes(IdList{a}); }, true},
      {"clear", [](Scene& sc, int, int) { sc.clear(); }, true},
  };
  for (const Case& c : cases) {
    // Clearing first lets each case rebuild the same two nodes and spring from an empty scene.
    scene->clear();
    const int a = node(100, 100), b = node(200, 100);
    const int s = spring(a, b);
    Node& n = scene->nodes[a];
    n.vx = 2.0f;
    n.vy = -1.0f;
    n.listen_state = 0.25f;
    n.highlight = kHighlightCut;
    scene->springs[s].highlight = kHighlightPressed;
    scene->spring_links[s].visited = 1;
    // The node's walk flag is set only in cases that check the node's slot afterward.
    if (c.node_emptied) scene->node_links[a].visited = 1;
    c.empty(*scene, a, s);
    expect_empty_spring(*scene, s, c.what);
    if (c.node_emptied) expect_empty_node(*scene, a, c.what);
    EXPECT_SCENE_INVARIANTS(*scene) << c.what;
  }
}

// --- levels ----------------------------------------------------------------

TEST_F(SceneEdit, NodeMassStepMakesAndUnmakesAnchors) {
  const int a = node(100, 100, 3.0f), b = node(200, 100);
  const int s = spring(a, b);
  scene->nodes[a].vx = 1.0f;
  // A delta is a fraction of the 0..127 range: -0.05 * 127 = -6.35 takes level 3 below 0. It
  // clamps to 0, which makes a an anchor with zero velocity, and the spring stops moving end a.
  EXPECT_EQ(scene->adjust_node_mass(a, -0.05f), 0.0f);
  EXPECT_EQ(scene->mass_levels.level[a], 0.0f);
  EXPECT_EQ(scene->nodes[a].inv_mass, 0.0f);
  EXPECT_EQ(scene->nodes[a].vx, 0.0f);
  EXPECT_EQ(scene->springs[s].end_a_moves, 0);

  // From 0, +0.05 gives level 6.35, which reads table entry 6; a can move again, so end a moves
  // again. The return is level * scale, and scale comes out near 1/127.
  const float r = scene->adjust_node_mass(a, 0.05f);
  EXPECT_EQ(scene->mass_levels.level[a], 0.05f * 127.0f + 0.0f);
  EXPECT_EQ(r, scene->mass_levels.level[a] * scene->mass_levels.scale);
  EXPECT_NEAR(r, 6.35f / 127.0f, 1e-6f);
  EXPECT_EQ(scene->nodes[a].inv_mass, scene->mass_levels.table[6]);
  EXPECT_EQ(scene->springs[s].end_a_moves, 1);

  // Large steps clamp to 127 and to 0, and the return follows the clamped level.
  EXPECT_EQ(scene->adjust_node_mass(a, 5.0f), 127.0f * scene->mass_levels.scale);
  EXPECT_EQ(scene->adjust_node_mass(a, -5.0f), 0.0f);
  EXPECT_SCENE_INVARIANTS(*scene);
}

TEST_F(SceneEdit, LevelStepReadsHalfUpAndKeepsLevelOnNaN) {
  const int a = node(100, 100, 63.0f);
  scene->adjust_node_mass(a, 0.5f / 127.0f);  // 63.5 reads entry 64
  EXPECT_EQ(scene->nodes[a].inv_mass, scene->mass_levels.table[64]);
  const float before = scene->mass_levels.level[a];
  // A NaN delta keeps the level and its table entry and still returns level * scale.
  const float r = scene->adjust_node_mass(a, std::nanf(""));
  EXPECT_EQ(scene->mass_levels.level[a], before);
  EXPECT_EQ(r, before * scene->mass_levels.scale);
  EXPECT_EQ(scene->nodes[a].inv_mass, scene->mass_levels.table[64]);
  // Infinite changes clamp.
  scene->adjust_node_mass(a, std::numeric_limits<float>::infinity());
  EXPECT_EQ(scene->mass_levels.level[a], 127.0f);

  const int b = node(200, 100), c = node(300, 100);
  const int s = spring(b, c);
  const IdList one{s};
  const float kept = scene->stiffness_levels.level[s];
  // The NaN rule holds for the stiffness list as well: the crafted level 63.5 stays, and k stays
  // at entry 64.
  scene->adjust_stiffness_levels(one, std::nanf(""));
  EXPECT_EQ(scene->stiffness_levels.level[s], kept);
  EXPECT_EQ(scene->springs[s].k, scene->stiffness_levels.table[64]);
  EXPECT_SCENE_INVARIANTS(*scene);
}

// One rule for a spring's levels whether one spring is adjusted (the level
// tools with a single pick) or a list: a change that is not a number keeps
// the level; a level that is not a number (a damaged model) becomes 0.
TEST_F(SceneEdit, OneSpringAndAListFollowOneNaNRule) {
  using Adjust = float (*)(Scene&, int, SpringLevel, float);
  // Two ways into the same adjustment: the single-spring call and the list calls, here given a
  // list of one.
  struct Path {
    const char* what;
    Adjust adjust;
  };
  const Path paths[] = {
      {"one spring", [](Scene& sc, int id, SpringLevel which, float d) { return sc.adjust_spring_level(id, which, d); }},
      {"a list",
       [](Scene& sc, int id, SpringLevel which, float d) {
         const IdList ids{id};
         switch (which) {
           case kSpringStiffness: return sc.adjust_stiffness_levels(ids, d);
           case kSpringLength: return sc.adjust_length_levels(ids, d);
           default: return sc.adjust_damping_levels(ids, d);
         }
       }},
  };
  // A pointer to the level block and a pointer to the Spring field it drives let one loop check
  // all three kinds.
  struct Kind {
    const char* what;
    SpringLevel which;
    LevelBlock Scene::*block;
    float Spring::*field;
  };
  const Kind kinds[] = {
      {"stiffness", kSpringStiffness, &Scene::stiffness_levels, &Spring::k},
      {"damping", kSpringDamping, &Scene::damping_levels, &Spring::c},
      {"length", kSpringLength, &Scene::length_levels, &Spring::length_factor},
  };
  for (const Path& p : paths) {
    for (const Kind& k : kinds) {
      SCOPED_TRACE(testing::Message() << p.what << ", " << k.what);
      scene->clear();
      const int s = spring(node(100, 100), node(200, 100));
      LevelBlock& block = (*scene).*(k.block);
      const float kept = block.level[s];
      ASSERT_EQ(kept, kCraftSpringLevel);
      // A NaN delta keeps the level bit for bit, returns kept * scale, and leaves the field at the
      // table entry for that level.
      const float r = p.adjust(*scene, s, k.which, std::nanf(""));
      EXPECT_EQ(bits(block.level[s]), bits(kept));
      EXPECT_EQ(bits(r), bits(kept * block.scale));
      EXPECT_EQ(scene->springs[s].*(k.field), block.table[LevelBlock::index_of(kept)]);

      // A NaN stored level with a finite delta becomes +0, both stored and returned, and the field
      // reads table entry 0.
      block.level[s] = std::nanf("");
      EXPECT_EQ(bits(p.adjust(*scene, s, k.which, 0.05f)), 0u);
      EXPECT_EQ(bits(block.level[s]), 0u);
      EXPECT_EQ(scene->springs[s].*(k.field), block.table[0]);
      EXPECT_SCENE_INVARIANTS(*scene);
    }
  }
}

TEST_F(SceneEdit, NodeMassIgnoresIdsItCannotChange) {
  const std::string before = scene_fingerprint(*scene);
  // Out-of-range ids and the inactive id 17 return 0 and leave the scene's fingerprint unchanged.
  EXPECT_EQ(scene->adjust_node_mass(-1, 0.1f), 0.0f);
  EXPECT_EQ(scene->adjust_node_mass(1024, 0.1f), 0.0f);
  EXPECT_EQ(scene->adjust_node_mass(17, 0.1f), 0.0f);  // not active
  EXPECT_EQ(scene_fingerprint(*scene), before);
}

TEST_F(SceneEdit, MassListNeverMakesOrUnmakesAnchors) {
  const int a = node(100, 100, 1.0f), b = node(200, 100, 1.0f);
  // The step would take level 1 below 0, yet both levels stay at 1 and keep table entry 1; the
  // call returns 0.
  EXPECT_EQ(scene->adjust_mass_levels(IdList{a, b}, -0.05f), 0.0f);
  EXPECT_EQ(scene->mass_levels.level[a], 1.0f);
  EXPECT_EQ(scene->nodes[b].inv_mass, scene->mass_levels.table[1]);

  const int anchor = node(300, 100, 0.0f), m = node(400, 100, 64.0f);
  // The return is a mean over the listed ids, with the anchor counting as 0: (0 + 64 * scale) / 2.
  EXPECT_EQ(scene->adjust_mass_levels(IdList{anchor, m}, 0.0f), (64.0f * scene->mass_levels.scale) / 2.0f);
  // +0.5 adds 63.5 levels: m goes 64 + 63.5 = 127.5 and clamps to 127, while the anchor stays at
  // level 0.
  scene->adjust_mass_levels(IdList{anchor, m}, 0.5f);
  EXPECT_EQ(scene->mass_levels.level[anchor], 0.0f);
  EXPECT_EQ(scene->nodes[anchor].inv_mass, 0.0f);
  EXPECT_EQ(scene->mass_levels.level[m], 127.0f);
  // An empty list is left to the callers: 0 / 0.
  EXPECT_TRUE(std::isnan(scene->adjust_mass_levels(IdList{}, 0.1f)));
}

TEST_F(SceneEdit, SpringLevelOperationsSetTheirOwnBlockAndRefresh) {
  const int a = node(100, 100), b = node(200, 100), c = node(300, 100);
  const int s = spring(a, b), t = spring(b, c);
  struct Case {
    const char* what;
    float (Scene::*op)(const IdList&, float);
    LevelBlock Scene::*block;
    float Spring::*field;
  };
  const Case cases[] = {
      {"stiffness", &Scene::adjust_stiffness_levels, &Scene::stiffness_levels, &Spring::k},
      {"damping", &Scene::adjust_damping_levels, &Scene::damping_levels, &Spring::c},
      {"length", &Scene::adjust_length_levels, &Scene::length_levels, &Spring::length_factor},
  };
  for (const Case& c : cases) {
    LevelBlock& block = (*scene).*(c.block);
    // 999 is not active but still counts in the divisor. Each active spring goes to 0.25 * 127 +
    // 63.5 = 95.25, and the return is 2 * 95.25 * scale / 3.
    const float r = ((*scene).*(c.op))(IdList{s, t, 999}, 0.25f);  // 999 is not active
    const float level = 0.25f * 127.0f + 63.5f;
    EXPECT_EQ(block.level[s], level) << c.what;
    EXPECT_EQ(scene->springs[s].*(c.field), block.table[LevelBlock::index_of(level)]) << c.what;
    EXPECT_EQ(r, (level * block.scale + level * block.scale) / 3.0f) << c.what;
    EXPECT_SCENE_INVARIANTS(*scene);
    ((*scene).*(c.op))(IdList{s}, -10.0f);
    EXPECT_EQ(block.level[s], 0.0f) << c.what;
    EXPECT_EQ(scene->springs[s].*(c.field), block.table[0]) << c.what;
  }
  // After the length level drops to 0, rest_length is length times length table entry 0.
  EXPECT_EQ(scene->springs[s].rest_length, scene->springs[s].length * scene->length_levels.table[0]);
  EXPECT_SCENE_INVARIANTS(*scene);
}

// --- connected groups ---------------------------------------------------------

// The walks written as the plain recursion: for nodes own = the node links
// and other = the spring links, for springs the other way round.
void recursive_walk(const IdLinks* own, const IdLinks* other, int id, std::vector<char>& seen, IdList& out) {
  // Depth-first in link order: own[id] lists ids of the other kind, and other[x] lists ids of this
  // kind. On a 1024-node chain the recursion goes 1024 calls deep.
  if (seen[id]) return;
  seen[id] = 1;
  out.push_back(id);
  for (int x : own[id].ids) {
    for (int y : other[x].ids) recursive_walk(own, other, y, seen, out);
  }
}

void recursive_nodes(const Scene& s, int id, std::vector<char>& seen, IdList& out) {
  recursive_walk(s.node_links, s.spring_links, id, seen, out);
}

void recursive_springs(const Scene& s, int id, std::vector<char>& seen, IdList& out) {
  recursive_walk(s.spring_links, s.node_links, id, seen, out);
}

TEST_F(SceneEdit, WalkOfALoneNodeAndOfAVisitedOne) {
  const int a = node(100, 100);
  // Starting from a non-empty list shows that the walk appends to it.
  IdList out{42};
  scene->collect_connected_nodes(a, out);
  EXPECT_EQ(out, (IdList{42, a}));  // appended, not emptied
  EXPECT_EQ(scene->node_links[a].visited, 1);
  // a's flag is still set, so the second walk adds nothing.
  scene->collect_connected_nodes(a, out);
  EXPECT_EQ(out, (IdList{42, a}));
}

TEST_F(SceneEdit, WalkOfATriangle) {
  const int a = node(100, 100), b = node(200, 100), c = node(150, 200);
  const int s0 = spring(a, b), s1 = spring(b, c), s2 = spring(c, a);
  IdList nodes_out, springs_out;
  scene->collect_connected_nodes(b, nodes_out);
  // a is reached through s0, b's first spring, and c through a's spring s2 before the walk gets
  // back to b's s1.
  EXPECT_EQ(nodes_out, (IdList{b, a, c}));
  scene->collect_connected_springs(s1, springs_out);
  EXPECT_EQ(springs_out, (IdList{s1, s0, s2}));
  // Only the walked table's flags are set.
  for (int i = 0; i < kMaxSprings; ++i) {
    const bool walked = i == s0 || i == s1 || i == s2;
    EXPECT_EQ(scene->spring_links[i].visited, walked ? 1 : 0);
  }
  clear_visited();
  EXPECT_SCENE_INVARIANTS(*scene);
}

TEST_F(SceneEdit, WalksMatchTheRecursionOnRandomGraphs) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 60; ++trial) {
    scene->clear();
    // The first 30 trials use at most 40 nodes, giving dense graphs; later trials use up to 1024.
    std::uniform_int_distribution<int> count(1, trial < 30 ? 40 : 1024);
    const int n = count(rng);
    for (int i = 0; i < n; ++i) node(static_cast<float>(i), 0.0f);
    std::uniform_int_distribution<int> pick(0, n - 1);
    // The spring count is capped at 1024 and at twice the node count.
    std::uniform_int_distribution<int> springs(0, std::min(1024, 2 * n));
    const int m = springs(rng);
    for (int i = 0; i < m; ++i) spring(pick(rng), pick(rng));  // self-loops included
    // Holes: delete a few springs so link orders are no longer ascending.
    IdList gone;
    // Random ids include inactive slots and duplicates, which the delete must skip.
    for (int i = 0; i < m / 5; ++i) gone.push_back(static_cast<int>(rng() % 1024));
    scene->delete_springs(gone);
    // New springs take the freed ids off the stack, so a link list can hold a higher id before a
    // lower one.
    for (int i = 0; i < m / 10; ++i) spring(pick(rng), pick(rng));

    const int start = pick(rng);
    IdList got, expected;
    std::vector<char> seen(kMaxNodes, 0);
    scene->collect_connected_nodes(start, got);
    recursive_nodes(*scene, start, seen, expected);
    ASSERT_EQ(got, expected) << "trial " << trial;
    // The visited flags must mark exactly the nodes the recursion saw, no more.
    for (int i = 0; i < kMaxNodes; ++i) ASSERT_EQ(scene->node_links[i].visited, seen[i]) << i;

    int first_spring = -1;
    for (const Spring& s : scene->springs) {
      // Takes the first active spring, then replaces it with a later one with a 1-in-4 chance
      // each, to vary the start.
      if (s.active && (first_spring < 0 || rng() % 4 == 0)) first_spring = s.id;
    }
    if (first_spring >= 0) {
      IdList sgot, sexpected;
      std::vector<char> sseen(kMaxSprings, 0);
      scene->collect_connected_springs(first_spring, sgot);
      recursive_springs(*scene, first_spring, sseen, sexpected);
      ASSERT_EQ(sgot, sexpected) << "trial " << trial;
    }
    clear_visited();
    ASSERT_SCENE_INVARIANTS(*scene);
  }
}

TEST_F(SceneEdit, WalksOverAChainOf1024Nodes) {
  for (int i = 0; i < kMaxNodes; ++i) node(static_cast<float>(i), 0.0f);
  // Each spring is attached as (i + 1, i). The chain is 1024 deep, as deep as the table allows.
  for (int i = 0; i + 1 < kMaxNodes; ++i) spring(i + 1, i);
  IdList got, expected;
  scene->collect_connected_nodes(0, got);
  std::vector<char> seen(kMaxNodes, 0);
  recursive_nodes(*scene, 0, seen, expected);
  EXPECT_EQ(got, expected);
  ASSERT_EQ(got.size(), 1024u);
  int i = 0;
  // From node 0 the walk runs down the chain in id order.
  for (int id : got) EXPECT_EQ(id, i++);
  clear_visited();

  // From the middle: down to the far end first, then the other half.
  got.clear();
  expected.clear();
  std::fill(seen.begin(), seen.end(), 0);
  scene->collect_connected_nodes(512, got);
  recursive_nodes(*scene, 512, seen, expected);
  EXPECT_EQ(got, expected);
  EXPECT_EQ(got.size(), 1024u);
  clear_visited();

  IdList springs_got, springs_expected;
  std::vector<char> sseen(kMaxSprings, 0);
  // Spring 1022 joins nodes 1023 and 1022, the chain's last link; the chain has 1023 springs.
  scene->collect_connected_springs(1022, springs_got);
  recursive_springs(*scene, 1022, sseen, springs_expected);
  EXPECT_EQ(springs_got, springs_expected);
  EXPECT_EQ(springs_got.size(), 1023u);
  clear_visited();
  EXPECT_SCENE_INVARIANTS(*scene);
}

// --- sequences ------------------------------------------------------------------

// Random edits, the way a session of tools would make them between blocks of
// sound, checking every invariant after each one.
TEST_F(SceneEdit, InvariantsHoldThroughRandomSequencesOfOperations) {
  std::mt19937 rng(2024);
  std::uniform_real_distribution<float> coord(0.0f, 1200.0f);
  std::uniform_real_distribution<float> delta(-0.2f, 0.2f);
  // Up to five ids. One pick in 8 is any number from -40 to 1059; the others probe up to 50 slots
  // for an active one and are dropped if none is found. One pick in 10 is listed twice.
  auto random_ids = [&](bool nodes) {
    IdList ids;
    const int n = static_cast<int>(rng() % 6);
    for (int i = 0; i < n; ++i) {
      int id;
      if (rng() % 8 == 0) {
        id = static_cast<int>(rng() % 1100) - 40;  // anything, even out of range
      } else {
        id = -1;
        for (int tries = 0; tries < 50 && id < 0; ++tries) {
          const int c = static_cast<int>(rng() % 1024);
          if (nodes ? scene->nodes[c].active : scene->springs[c].active) id = c;
        }
        if (id < 0) continue;
      }
      ids.push_back(id);
      if (rng() % 10 == 0) ids.push_back(id);  // listed twice
    }
    return ids;
  };
  // Returns -1 when 50 random probes find no active node.
  auto active_node = [&]() {
    for (int tries = 0; tries < 50; ++tries) {
      const int c = static_cast<int>(rng() % 1024);
      if (scene->nodes[c].active) return c;
    }
    return -1;
  };

  for (int step = 0; step < 3000; ++step) {
    // Cases 1 and 2 share the string build, so strings come twice as often; case 10 rarely clears.
    const int op = static_cast<int>(rng() % 11);
    switch (op) {
      case 0: {
        scene->preview = grid_preview(std::floor(coord(rng)), std::floor(coord(rng)), std::floor(coord(rng)),
                                      std::floor(coord(rng)), static_cast<float>(40 + rng() % 80));
        scene->build_plate();
        break;
      }
      case 1:
      case 2: {
        // Each end is an active node or, if none is picked, a random point. The start then passes
        // -2 and the end -1, and equal ends are split so a string cannot start and end on the same
        // node.
        int start = rng() % 2 ? active_node() : -2;
        int end = rng() % 2 ? active_node() : -1;
        if (start == end) end = -1;
        const float sx = Scene::is_node_id(start) ? scene->nodes[start].x : coord(rng);
        const float sy = Scene::is_node_id(start) ? scene->nodes[start].y : coord(rng);
        const float ex = Scene::is_node_id(end) ? scene->nodes[end].x : coord(rng);
        const float ey = Scene::is_node_id(end) ? scene->nodes[end].y : coord(rng);
        // The spacing along the line is 40 to 119.
        const LineStep st = craft_line_step(sx, sy, ex, ey, 40 + static_cast<int>(rng() % 80));
        CraftPreview line;
        line.mode = kPreviewLine;
        line.x0 = sx, line.y0 = sy, line.x1 = ex, line.y1 = ey;
        line.step_x = st.step_x, line.step_y = st.step_y;
        build_craft_string(*scene, line, start, end);
        break;
      }
      case 3:
        scene->delete_springs(random_ids(false));
        break;
      case 4:
        scene->delete_nodes(random_ids(true));
        break;
      case 5: {
        IdList ids = random_ids(true);
        // The drag is up to ±20 in each axis.
        scene->grab_nodes(ids, delta(rng) * 100, delta(rng) * 100);
        scene->step_block();  // the drag runs for one block
        // One block must use up the whole drag.
        ASSERT_TRUE(scene->excitations.empty());
        // Half the time the nodes stay held through later edits.
        if (rng() % 2) scene->release_nodes(ids);
        break;
      }
      case 6:
        // Two times in three an active node, or -1; otherwise any id from -500 to 1499, mostly
        // invalid. One delta in 20 is NaN.
        scene->adjust_node_mass(rng() % 3 ? active_node() : static_cast<int>(rng() % 2000) - 500,
                                rng() % 20 ? delta(rng) : std::nanf(""));
        break;
      case 7:
        scene->adjust_mass_levels(random_ids(true), delta(rng));
        break;
      case 8: {
        const IdList ids = random_ids(false);
        const float d = rng() % 20 ? delta(rng) : std::nanf("");
        switch (rng() % 3) {
          case 0: scene->adjust_stiffness_levels(ids, d); break;
          case 1: scene->adjust_damping_levels(ids, d); break;
          default: scene->adjust_length_levels(ids, d); break;
        }
        break;
      }
      case 9: {
        const int n = active_node();
        if (n >= 0) {
          IdList out;
          scene->collect_connected_nodes(n, out);
          clear_visited();
        }
        break;
      }
      default:
        // Clearing is rare, 1 in 40 of these steps, so scenes grow large.
        if (rng() % 40 == 0) scene->clear();
        break;
    }
    // The invariants are checked after every edit, including the no-ops.
    ASSERT_SCENE_INVARIANTS(*scene) << "after step " << step << ", operation " << op;
    if (rng() % 4 == 0) scene->step_block();  // edits fall between blocks
  }
  // The run is expected to end with at least one active node, so the later edits acted on a
  // non-empty scene.
  EXPECT_GT(count_active_nodes(*scene), 0);
}

}  // namespace
