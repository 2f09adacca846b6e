/*
 * Checks the draw feeds of `Scene`. `publish_draw_snapshot` stores a picture and
 * `acquire_draw_snapshot` takes it for the reader. `collect_node_records` and
 * `collect_spring_records` then append records from that acquired picture, not from the live
 * model. An active craft preview adds records of its own with kind 1. Grid and line previews are
 * laid out the way the plate and string builders lay them out, with a border or end point at size
 * 0 and a mass at size 0.5. Degenerate previews add no records.
 */
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <set>
#include <utility>

#include "simulation/craft_walk.h"
#include "simulation/draw_snapshot.h"
#include "simulation/scene.h"

namespace {

class DrawFeeds : public ::testing::Test {
 protected:
  void SetUp() override { scene = std::make_unique<Scene>(44100, 64); }

  // What a frame sees: the picture published after the last callback.
  void frame() {
    // The picture is published first and then acquired, so the feeds reflect the scene as it
    // stands at this call.
    scene->publish_draw_snapshot();
    scene->acquire_draw_snapshot();
    // The collect calls append, so the previous frame's records must be removed first.
    nodes.clear();
    springs.clear();
    scene->collect_node_records(nodes);
    scene->collect_spring_records(springs);
  }

  void grid(float x0, float y0, float x1, float y1, float sx, float sy) {
    CraftPreview& p = scene->preview;
    p.on = 1;
    p.mode = kPreviewGrid;
    p.x0 = x0, p.y0 = y0, p.x1 = x1, p.y1 = y1;
    p.step_x = sx, p.step_y = sy;
    // An end node of -1 means the preview is not attached to any existing node.
    p.start_node = p.end_node = -1;
  }

  // A line preview as the craft tool lays it out, at a spacing of 50.
  void line(float x0, float y0, float x1, float y1, int start_node, int end_node) {
    CraftPreview& p = scene->preview;
    p.on = 1;
    p.mode = kPreviewLine;
    p.x0 = x0, p.y0 = y0, p.x1 = x1, p.y1 = y1;
    // The steps come from `craft_line_step`, the same walk the string builder uses.
    const LineStep step = craft_line_step(x0, y0, x1, y1, 50);
    p.step_x = step.step_x;
    p.step_y = step.step_y;
    p.start_node = start_node;
    p.end_node = end_node;
  }

  std::unique_ptr<Scene> scene;
  std::deque<NodeDrawRecord> nodes;
  std::deque<SpringDrawRecord> springs;
};

TEST_F(DrawFeeds, EmptySceneWithPreviewOffGivesNothing) {
  frame();
  EXPECT_TRUE(nodes.empty());
  EXPECT_TRUE(springs.empty());
}

TEST_F(DrawFeeds, FeedsReadThePictureNotTheLiveModel) {
  scene->nodes[4].active = 1;
  scene->nodes[4].x = 12.0f;
  frame();
  ASSERT_EQ(nodes.size(), 1u);
  // An edit after the callback is not seen until the next picture.
  scene->nodes[4].x = 99.0f;
  scene->nodes[5].active = 1;
  std::deque<NodeDrawRecord> again;
  scene->collect_node_records(again);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].x, 12.0f);
  // Records are appended, never emptied first.
  scene->collect_node_records(again);
  EXPECT_EQ(again.size(), 2u);
}

TEST_F(DrawFeeds, GridPreviewFromPointerCornerTowardPress) {
  // The press is at (300, 300) and the pointer at (100, 100), with steps of -50. That gives 16
  // preview points at 100 to 250 on each axis. The four inner points get size 0.5, and the 24
  // springs show 0.5 for each of their three values.
  grid(300, 300, 100, 100, -50, -50);
  frame();
  ASSERT_EQ(nodes.size(), 16u);
  int inner = 0;
  for (const NodeDrawRecord& r : nodes) {
    EXPECT_EQ(r.kind, 1);
    EXPECT_NE(r.x, 300.0f);
    EXPECT_NE(r.y, 300.0f);
    const bool is_inner = (r.x == 150 || r.x == 200) && (r.y == 150 || r.y == 200);
    EXPECT_EQ(r.size, is_inner ? 0.5f : 0.0f) << r.x << "," << r.y;
    inner += is_inner;
  }
  EXPECT_EQ(inner, 4);
  EXPECT_EQ(springs.size(), 24u);
  for (const SpringDrawRecord& s : springs) {
    EXPECT_EQ(s.kind, 1);
    EXPECT_EQ(s.stiffness, 0.5f);
    EXPECT_EQ(s.damping, 0.5f);
    EXPECT_EQ(s.length_factor, 0.5f);
  }
}

TEST_F(DrawFeeds, GridPreviewEndSizesFollowTheBorderOfEachEnd) {
  // Here x steps +50 from 100 and y steps -50 from 300, so points lie at x 150 to 300 and y 100 to
  // 250. Each end size of a spring follows its own point: (250, 150) is inner, so its size is 0.5,
  // while (250, 100) lies on the border, so its size is 0.
  grid(100, 300, 300, 100, 50, -50);
  frame();
  std::set<std::pair<float, float>> columns_rows;
  for (const NodeDrawRecord& r : nodes) columns_rows.insert({r.x, r.y});
  EXPECT_EQ(columns_rows.size(), 16u);
  EXPECT_EQ(columns_rows.count({300, 100}), 1u);
  EXPECT_EQ(columns_rows.count({150, 250}), 1u);
  EXPECT_EQ(columns_rows.count({100, 100}), 0u);
  bool saw_first_row = false, saw_last_row = false;
  for (const SpringDrawRecord& s : springs) {
    if (s.x0 == 250 && s.y0 == 150 && s.x1 == 250 && s.y1 == 100) {
      saw_first_row = true;
      EXPECT_EQ(s.size0, 0.5f);
      EXPECT_EQ(s.size1, 0.0f);
    }
    if (s.x0 == 250 && s.y0 == 250 && s.x1 == 250 && s.y1 == 200) {
      saw_last_row = true;
      EXPECT_EQ(s.size0, 0.0f);
      EXPECT_EQ(s.size1, 0.5f);
    }
  }
  EXPECT_TRUE(saw_first_row);
  EXPECT_TRUE(saw_last_row);
}

TEST_F(DrawFeeds, DegeneratePreviewsGiveNoRecords) {
  struct Case {
    const char* what;
    // Each case changes only the fields it tests, on top of a preview that is on and has no end
    // nodes.
    void (*set)(CraftPreview&);
  };
  const Case cases[] = {
      {"grid on one vertical line", [](CraftPreview& p) { p.mode = kPreviewGrid, p.x0 = p.x1 = 100, p.y0 = 300, p.y1 = 100, p.step_x = -50, p.step_y = -50; }},
      {"grid on one horizontal line", [](CraftPreview& p) { p.mode = kPreviewGrid, p.x0 = 300, p.x1 = 100, p.y0 = p.y1 = 100, p.step_x = -50, p.step_y = -50; }},
      {"line with ends of same x", [](CraftPreview& p) { p.mode = kPreviewLine, p.x0 = p.x1 = 100, p.y0 = 0, p.y1 = 400, p.step_x = 0, p.step_y = 50; }},
      {"unknown mode", [](CraftPreview& p) { p.mode = 7, p.x0 = 300, p.x1 = 100, p.y0 = 300, p.y1 = 100, p.step_x = -50, p.step_y = -50; }},
      {"grid with zero step", [](CraftPreview& p) { p.mode = kPreviewGrid, p.x0 = 300, p.x1 = 100, p.y0 = 300, p.y1 = 100, p.step_x = 0, p.step_y = -50; }},
      {"grid step of the wrong sign", [](CraftPreview& p) { p.mode = kPreviewGrid, p.x0 = 300, p.x1 = 100, p.y0 = 300, p.y1 = 100, p.step_x = 50, p.step_y = -50; }},
      {"line whose step no longer moves x", [](CraftPreview& p) { p.mode = kPreviewLine, p.x0 = 1.0e8f, p.x1 = 1.0e8f + 8.0f, p.y0 = 0, p.y1 = 0, p.step_x = 1.0f, p.step_y = 0; }},
  };
  for (const Case& c : cases) {
    // Resetting to an all-zero preview keeps fields from an earlier case out of the next one.
    scene->preview = CraftPreview{};
    scene->preview.on = 1;
    scene->preview.start_node = scene->preview.end_node = -1;
    c.set(scene->preview);
    frame();
    EXPECT_TRUE(nodes.empty()) << c.what;
    EXPECT_TRUE(springs.empty()) << c.what;
  }
}

TEST_F(DrawFeeds, LinePreviewOnEmptySpaceHasAnchorEndsAndMassesBetween) {
  // 447 pixels: eight spacings, nine points.
  line(100, 100, 500, 300, -1, -1);
  frame();
  ASSERT_EQ(nodes.size(), 9u);
  EXPECT_EQ(nodes.front().size, 0.0f);
  EXPECT_EQ(nodes.front().x, 500.0f);
  EXPECT_EQ(nodes.back().size, 0.0f);
  for (size_t i = 1; i + 1 < nodes.size(); ++i) EXPECT_EQ(nodes[i].size, 0.5f) << i;
  ASSERT_EQ(springs.size(), 8u);
  // Each spring's end 1 is the earlier point and end 0 the later one. So the first spring ends on
  // the pointer's anchor, and the last spring starts at the press anchor.
  EXPECT_EQ(springs.front().size1, 0.0f);  // back to the first point
  EXPECT_EQ(springs.front().size0, 0.5f);
  EXPECT_EQ(springs.back().size0, 0.0f);  // the last point
}

TEST_F(DrawFeeds, LinePreviewBetweenNodesLeavesTheEndsToThoseNodes) {
  // With nodes 4 and 7 at the ends, the nine points lose their two end points, leaving seven. The
  // eight springs still reach the two end nodes.
  line(100, 100, 500, 300, 4, 7);
  frame();
  EXPECT_EQ(nodes.size(), 7u);
  EXPECT_EQ(springs.size(), 8u);
}

}  // namespace
