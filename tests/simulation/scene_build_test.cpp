// Strings built along a line preview, as the craft tool's release builds
// them, and the node and spring set-up that strings and plates share.
#include "simulation/scene_build.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "scene_test_support.h"
#include "simulation/craft_walk.h"

namespace {

class StringBuild : public ::testing::Test {
 protected:
  void SetUp() override { scene = std::make_unique<Scene>(44100, 64); }

  // Press at (sx, sy) or on node start, release at (ex, ey) or on node end.
  void craft(float sx, float sy, float ex, float ey, int spacing, int start = -2, int end = -1) {
    if (Scene::is_node_id(start)) sx = scene->nodes[start].x, sy = scene->nodes[start].y;
    if (Scene::is_node_id(end)) ex = scene->nodes[end].x, ey = scene->nodes[end].y;
    const LineStep st = craft_line_step(sx, sy, ex, ey, spacing);
    CraftPreview line;
    line.on = 1;
    line.mode = kPreviewLine;
    line.x0 = sx, line.y0 = sy, line.x1 = ex, line.y1 = ey;
    line.step_x = st.step_x, line.step_y = st.step_y;
    line.start_node = start, line.end_node = end;
    build_craft_string(*scene, line, start, end);
  }

  bool joined(int a, int b) const {
    for (const Spring& s : scene->springs) {
      if (s.active && s.a->id == a && s.b->id == b) return true;
    }
    return false;
  }

  std::unique_ptr<Scene> scene;
};

TEST_F(StringBuild, DragOnEmptySpaceMakesAnchorsMassesAndSprings) {
  craft(100, 100, 700, 400, 80);
  ASSERT_EQ(count_active_nodes(*scene), 9);
  EXPECT_EQ(count_active_springs(*scene), 8);
  // Ids rise from the end (the pointer) toward the start.
  EXPECT_EQ(scene->nodes[0].x, 700.0f);
  EXPECT_EQ(scene->nodes[0].y, 400.0f);
  EXPECT_EQ(scene->nodes[0].inv_mass, 0.0f);
  for (int i = 1; i < 8; ++i) {
    EXPECT_EQ(scene->mass_levels.level[i], 64.0f) << i;
    EXPECT_EQ(scene->nodes[i].inv_mass, scene->mass_levels.table[64]) << i;
  }
  EXPECT_EQ(scene->nodes[8].inv_mass, 0.0f);
  EXPECT_NEAR(scene->nodes[8].x, 101.77f, 0.01f);
  // Spring i joins chain[i + 1] (end A) to chain[i] (end B).
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(scene->springs[i].a->id, i + 1);
    EXPECT_EQ(scene->springs[i].b->id, i);
    EXPECT_EQ(scene->spring_links[i].ids, (IdList{i + 1, i}));
    EXPECT_EQ(scene->springs[i].rest_length, scene->springs[i].length * scene->length_levels.table[64]);
  }
  EXPECT_SCENE_INVARIANTS(*scene);
}

TEST_F(StringBuild, ShortDragAndClicks) {
  // Shorter than a spacing: one anchor at the pointer, no spring.
  craft(100, 100, 180, 100, 80);
  EXPECT_EQ(count_active_nodes(*scene), 1);
  EXPECT_EQ(count_active_springs(*scene), 0);
  EXPECT_EQ(scene->nodes[0].x, 180.0f);
  // A press and release at one point builds nothing.
  craft(300, 300, 300, 300, 80);
  EXPECT_EQ(count_active_nodes(*scene), 1);
  // The same short drag from an existing node: an anchor joined to it.
  craft(0, 0, 250, 130, 80, 0);
  EXPECT_EQ(count_active_nodes(*scene), 2);
  EXPECT_TRUE(joined(1, 0));
  EXPECT_EQ(scene->nodes[1].x, 250.0f);
  EXPECT_SCENE_INVARIANTS(*scene);
}

TEST_F(StringBuild, BetweenExistingNodes) {
  const int p = add_craft_node(*scene, 100, 100, false);
  const int q = add_craft_node(*scene, 150, 120, false);
  const int r = add_craft_node(*scene, 500, 300, false);
  // Close together (n = 0): just the one spring between them.
  craft(0, 0, 0, 0, 80, p, q);
  EXPECT_EQ(count_active_nodes(*scene), 3);
  EXPECT_TRUE(joined(p, q));
  // Far apart: masses between, the chain's last point joined to the start
  // node, its first point to the end node; no anchors.
  craft(0, 0, 0, 0, 80, p, r);
  const int made = count_active_nodes(*scene) - 3;
  EXPECT_GE(made, 3);
  for (const Node& n : scene->nodes) {
    if (n.active) {
      EXPECT_NE(n.inv_mass, 0.0f) << n.id;
    }
  }
  EXPECT_EQ(count_active_springs(*scene), 1 + made + 1);
  EXPECT_TRUE(joined(3, r));            // first chain point to the end node
  EXPECT_TRUE(joined(3 + made - 1, p));  // last chain point to the start node
  EXPECT_SCENE_INVARIANTS(*scene);
  // Same x at both ends: no node, the one spring.
  const int s = add_craft_node(*scene, 500, 600, false);
  const int before = count_active_nodes(*scene);
  craft(0, 0, 0, 0, 80, r, s);
  EXPECT_EQ(count_active_nodes(*scene), before);
  EXPECT_TRUE(joined(r, s));
}

TEST_F(StringBuild, EndsThatNameNoActiveNodeCountAsEmptySpace) {
  // A start id left over from a scene that was replaced: slot 40 is free.
  craft(100, 100, 400, 100, 80, -2, -1);
  const int before = count_active_nodes(*scene);
  CraftPreview line;
  const LineStep st = craft_line_step(100, 200, 400, 200, 80);
  line.x0 = 100, line.y0 = 200, line.x1 = 400, line.y1 = 200, line.step_x = st.step_x, line.step_y = st.step_y;
  build_craft_string(*scene, line, 40, 2000);
  EXPECT_EQ(count_active_nodes(*scene), before * 2);  // the same string again, anchors at both ends
  EXPECT_FALSE(scene->nodes[40].active);
  EXPECT_SCENE_INVARIANTS(*scene);
}

TEST_F(StringBuild, RunningOutOfIdsKeepsThePointsNearestTheEnd) {
  const int end = add_craft_node(*scene, 700, 400, false);
  // Every other id but three is in use, by anchors out of the way.
  while (scene->free_node_ids.size() > 3) ASSERT_GE(add_craft_node(*scene, 1000, 1000, true), 0);
  const int before = count_active_nodes(*scene);
  craft(100, 100, 0, 0, 80, -2, end);
  EXPECT_EQ(count_active_nodes(*scene) - before, 3);
  // Two springs along the chain and one to the end node; none reaches the
  // start.
  EXPECT_EQ(count_active_springs(*scene), 3);
  EXPECT_TRUE(scene->free_node_ids.empty());
}

TEST_F(StringBuild, WalksThatWouldNotEndBuildNothing) {
  // Ends a hair apart far from the origin: no step moves x.
  CraftPreview line;
  line.x0 = 1000.0f, line.x1 = 1000.0001f, line.y1 = 100, line.step_x = 1e-5f, line.step_y = 40;
  build_craft_string(*scene, line, -2, -1);
  EXPECT_EQ(count_active_nodes(*scene), 0);
  // A line too long to measure.
  const LineStep st = craft_line_step(-3e38f, 0, 3e38f, 0, 80);
  line.x0 = -3e38f, line.x1 = 3e38f, line.y1 = 0, line.step_x = st.step_x, line.step_y = st.step_y;
  build_craft_string(*scene, line, -2, -1);
  EXPECT_EQ(count_active_nodes(*scene), 0);
}

}  // namespace
