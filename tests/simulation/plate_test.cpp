/*
 * Checks that `build_plate` turns a grid `CraftPreview` held in `scene->preview` into anchored
 * nodes and springs. Points lie on the steps from the pointer's corner and stop short of the press
 * corner's row and column. Border points become anchors, inner points get mass level 64, and each
 * point is joined to its neighbour in the row and in the column. The tests cover layout, id order,
 * mirrored and tiny grids, previews that must build nothing, and running out of node or spring
 * ids. Helpers look up nodes by exact coordinates and find springs in either direction.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "scene_test_support.h"
#include "simulation/scene.h"
#include "simulation/scene_build.h"

namespace {

class Plate : public ::testing::Test {
 protected:
  void SetUp() override { scene = std::make_unique<Scene>(44100, 64); }

  // `build_plate` reads its input from `scene->preview`, so the preview is replaced before each
  // build.
  void build(const CraftPreview& p) {
    scene->preview = p;
    scene->build_plate();
  }

  // The active node at (x, y), or -1.
  int node_at(float x, float y) const {
    // Exact float equality works here because grid points are the corner plus whole multiples of
    // the spacing.
    for (const Node& n : scene->nodes) {
      if (n.active && n.x == x && n.y == y) return n.id;
    }
    return -1;
  }

  bool joined(int p, int q) const {
    for (const Spring& s : scene->springs) {
      // The end pointers of active springs are dereferenced, so every active spring must have both
      // ends set.
      if (s.active && ((s.a->id == p && s.b->id == q) || (s.a->id == q && s.b->id == p))) return true;
    }
    return false;
  }

  std::unique_ptr<Scene> scene;
};

// Points lie at 100, 150, 200 and 250 on each axis, giving 16 nodes. Their springs are 4 columns ×
// 3 + 4 rows × 3 = 24. The 12 border points are anchors and the 4 inner points have mass.
TEST_F(Plate, FourByFourGridWithAnchoredRing) {
  build(grid_preview(300, 300, 100, 100, 50));
  EXPECT_EQ(count_active_nodes(*scene), 16);
  EXPECT_EQ(count_active_springs(*scene), 24);
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) {
      const float x = 100.0f + 50 * c, y = 100.0f + 50 * r;
      const int id = node_at(x, y);
      ASSERT_GE(id, 0) << x << "," << y;
      const bool inner = (c == 1 || c == 2) && (r == 1 || r == 2);
      EXPECT_EQ(scene->mass_levels.level[id], inner ? 64.0f : 0.0f);
      EXPECT_EQ(scene->nodes[id].inv_mass, inner ? scene->mass_levels.table[64] : 0.0f);
      if (c > 0) {
        EXPECT_TRUE(joined(id, node_at(x - 50, y)));
      }
      if (r > 0) {
        EXPECT_TRUE(joined(id, node_at(x, y - 50)));
      }
    }
  }
  // The row and column through the press corner at 300 are never built.
  EXPECT_EQ(node_at(300, 300), -1);
  for (const Node& n : scene->nodes) {
    if (n.active) {
      EXPECT_TRUE(n.x != 300.0f && n.y != 300.0f);
    }
  }
  // Every spring starts from the spacing, under tension, with the table's
  // entry 64 for its three levels 63.5.
  for (const Spring& s : scene->springs) {
    if (!s.active) continue;
    EXPECT_EQ(scene->stiffness_levels.level[s.id], 63.5f);
    EXPECT_EQ(s.k, 68764040.0f);
    EXPECT_EQ(s.length_factor, 0.49645668f);
    // With a length near the spacing of 50 and a factor of about 0.496, the rest length is about
    // 24.8.
    EXPECT_NEAR(s.length, 50.0f, 0.1f);
    EXPECT_EQ(s.rest_length, s.length * s.length_factor);
    // Ring springs join anchors: they never move anything.
    if (s.a->inv_mass == 0.0f) {
      EXPECT_EQ(s.end_a_moves, 0);
    }
  }
  EXPECT_SCENE_INVARIANTS(*scene);
}

// Id 0 sits at the pointer's corner (100, 100). Ids then run down each column before moving to the
// next, so (150, 100) is id 4. Springs 0 to 2 run down the first column. The first point of the
// second column has no point before it in that column, so spring 3 is its row spring to node 0.
// Node 0's links therefore list springs 0 and 3.
TEST_F(Plate, IdsRiseColumnByColumnFromThePointersCorner) {
  build(grid_preview(300, 300, 100, 100, 50));
  EXPECT_EQ(node_at(100, 100), 0);
  EXPECT_EQ(node_at(100, 150), 1);
  EXPECT_EQ(node_at(100, 250), 3);
  EXPECT_EQ(node_at(150, 100), 4);
  // The first spring: (0, 1) down its column, A the later point.
  EXPECT_EQ(scene->springs[0].a->id, 1);
  EXPECT_EQ(scene->springs[0].b->id, 0);
  // Point (1, 0) of the second column joins first its row neighbour.
  EXPECT_EQ(scene->springs[3].a->id, 4);
  EXPECT_EQ(scene->springs[3].b->id, 0);
  EXPECT_EQ(scene->spring_links[3].ids, (IdList{4, 0}));
  EXPECT_EQ(scene->node_links[0].ids, (IdList{0, 3}));
}

// With the press and the pointer swapped, (300, 300) becomes id 0 and the corner at (100, 100) is
// left out.
TEST_F(Plate, MirroredGridHasTheSameShape) {
  build(grid_preview(100, 100, 300, 300, 50));
  EXPECT_EQ(count_active_nodes(*scene), 16);
  EXPECT_EQ(count_active_springs(*scene), 24);
  EXPECT_EQ(node_at(300, 300), 0);
  EXPECT_EQ(node_at(100, 100), -1);
  EXPECT_GE(node_at(150, 150), 0);
  EXPECT_SCENE_INVARIANTS(*scene);
}

TEST_F(Plate, SizesOfSmallGrids) {
  struct Case {
    const char* what;
    CraftPreview p;
    int nodes, springs, masses;
  };
  // From a press at (100, 100), points lie away from the press corner. Pointer (200, 200) gives 2
  // × 2 anchors. (130, 140) leaves room for one point. (250, 130) gives a row of three. (250, 250)
  // gives 3 × 3 with one mass in the middle. A grid with zero height or width gives no points.
  const Case cases[] = {
      {"two by two: anchors only", grid_preview(100, 100, 200, 200, 50), 4, 4, 0},
      {"within one spacing: one anchor", grid_preview(100, 100, 130, 140, 50), 1, 0, 0},
      {"one row of three", grid_preview(100, 100, 250, 130, 50), 3, 2, 0},
      {"three by three: one mass", grid_preview(100, 100, 250, 250, 50), 9, 12, 1},
      {"horizontal line", grid_preview(100, 100, 400, 100, 50), 0, 0, 0},
      {"vertical line", grid_preview(100, 100, 100, 400, 50), 0, 0, 0},
  };
  for (const Case& c : cases) {
    // Clearing between cases keeps each case's counts its own.
    scene->clear();
    build(c.p);
    EXPECT_EQ(count_active_nodes(*scene), c.nodes) << c.what;
    EXPECT_EQ(count_active_springs(*scene), c.springs) << c.what;
    int masses = 0;
    for (const Node& n : scene->nodes) masses += n.active && n.inv_mass != 0.0f;
    EXPECT_EQ(masses, c.masses) << c.what;
    EXPECT_SCENE_INVARIANTS(*scene);
  }
}

// Zero steps, steps pointing away from the press, steps that are not finite, and a step too small
// for a sane point count must all leave the scene unchanged. This is compared through a
// fingerprint.
TEST_F(Plate, BrokenPreviewsBuildNothing) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    float step_x, step_y;
  };
  const Case cases[] = {
      {"zero x step", 0, -50},         {"zero y step", -50, 0},         {"x step away", 50, -50},
      {"y step away", -50, 50},        {"infinite step", -inf, -50},    {"NaN step", std::nanf(""), -50},
      {"tiny step, absurd count", -1e-3f, -50},
  };
  // A grid built beforehand shows that a rejected preview leaves what is there untouched, rather
  // than emptying the scene.
  build(grid_preview(900, 900, 700, 700, 50));  // something already there
  const std::string before = scene_fingerprint(*scene);
  for (const Case& c : cases) {
    CraftPreview p = grid_preview(300, 300, 100, 100, 50);
    p.step_x = c.step_x;
    p.step_y = c.step_y;
    build(p);
    EXPECT_EQ(scene_fingerprint(*scene), before) << c.what;
  }
  // A preview that was never written (all fields zero) builds nothing.
  build(CraftPreview{});
  EXPECT_EQ(scene_fingerprint(*scene), before);
}

TEST_F(Plate, RunningOutOfNodeIds) {
  // Leave five free node ids.
  for (int i = 0; i < kMaxNodes - 5; ++i) add_craft_node(*scene, 1000.0f + i, 1000.0f, true);
  build(grid_preview(300, 300, 100, 100, 50));
  // The pointer's column and the first point of the next one, four springs.
  EXPECT_GE(node_at(100, 100), 0);
  EXPECT_GE(node_at(100, 250), 0);
  EXPECT_GE(node_at(150, 100), 0);
  EXPECT_EQ(node_at(150, 150), -1);
  EXPECT_EQ(count_active_springs(*scene), 4);
  EXPECT_TRUE(joined(node_at(150, 100), node_at(100, 100)));
  EXPECT_TRUE(scene->free_node_ids.empty());
  EXPECT_SCENE_INVARIANTS(*scene);
}

TEST_F(Plate, RunningOutOfSpringIds) {
  // Every spring id but the three on top is in use elsewhere, between two
  // anchors out of the way: only those three are handed out.
  const int p = add_craft_node(*scene, 900, 900, true), q = add_craft_node(*scene, 950, 900, true);
  // Each add must succeed for the spring count below to be exact.
  for (int i = 0; i < kMaxSprings - 3; ++i) ASSERT_GE(add_craft_spring(*scene, p, q), 0);
  build(grid_preview(300, 300, 100, 100, 50));
  // Nodes do not need spring ids, so all 16 grid points are still built.
  EXPECT_EQ(count_active_nodes(*scene), 2 + 16);
  EXPECT_EQ(count_active_springs(*scene), (kMaxSprings - 3) + 3);
  EXPECT_TRUE(scene->free_spring_ids.empty());
}

}  // namespace
