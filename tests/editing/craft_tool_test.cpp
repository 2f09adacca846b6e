// The craft tool played by hand: the preview that follows the pointer, the
// string's ends chosen among the medallions under it, the release that
// builds exactly the points the preview showed, plates with Shift, the
// right-button cancel, and releases that belong to no craft gesture.
#include <gtest/gtest.h>

#include <vector>

#include "editing_test_support.h"
#include "session_test_support.h"
#include "simulation/craft_walk.h"

namespace {

using session::kLeft;
using session::kRight;
using session::kShift;
using session::Point;
using session::Session;

struct Built {
  float x, y, inv_mass;
};

std::vector<Built> active_nodes_in_id_order(const Scene& scene) {
  std::vector<Built> out;
  for (const Node& n : scene.nodes) {
    if (n.active) out.push_back(Built{n.x, n.y, n.inv_mass});
  }
  return out;
}

// The points a walk over this preview visits, end first.
std::vector<LinePoint> walk_points(const CraftPreview& p) {
  std::vector<LinePoint> out;
  LineWalk walk(p);
  LinePoint pt;
  while (walk.next(pt)) out.push_back(pt);
  return out;
}

bool joined(const Scene& scene, int a, int b) {
  for (const Spring& s : scene.springs) {
    if (!s.active) continue;
    if ((s.a->id == a && s.b->id == b) || (s.a->id == b && s.b->id == a)) return true;
  }
  return false;
}

class CraftTool : public ::testing::Test {
 protected:
  explicit CraftTool(int spacing = 50) : s(640, 480, spacing) { s.choose_tool(kToolCraft); }
  Session s;
};

class CraftToolAt80 : public CraftTool {
 protected:
  CraftToolAt80() : CraftTool(80) {}
};

// The drag of the example: n = 8, nine nodes, the start anchor just short of
// the press point; every node stands exactly where the last preview walked.
TEST_F(CraftToolAt80, TheReleaseBuildsThePointsTheLastPreviewShowed) {
  s.move(100, 100);
  s.press();
  EXPECT_EQ(s.editor->line_start_node, -2);  // empty space
  EXPECT_TRUE(s.scene->preview.on);
  s.glide(700, 400, 5);
  const CraftPreview shown = s.scene->preview;
  EXPECT_TRUE(shown.on);
  EXPECT_EQ(shown.mode, kPreviewLine);
  EXPECT_EQ(shown.x0, 100.0f);
  EXPECT_EQ(shown.y0, 100.0f);
  EXPECT_EQ(shown.x1, 700.0f);
  EXPECT_EQ(shown.y1, 400.0f);
  EXPECT_NEAR(shown.step_x, 74.7788f, 1e-4f);
  EXPECT_NEAR(shown.step_y, 37.3894f, 1e-4f);
  EXPECT_EQ(shown.start_node, -2);
  EXPECT_EQ(shown.end_node, -1);
  EXPECT_EQ(count_active_nodes(*s.scene), 0);

  s.step_blocks = false;  // the nodes as built, before the string moves them
  s.release();
  const std::vector<Built> nodes = active_nodes_in_id_order(*s.scene);
  const std::vector<LinePoint> points = walk_points(shown);
  ASSERT_EQ(nodes.size(), 9u);
  ASSERT_EQ(points.size(), 9u);
  for (size_t i = 0; i < nodes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(bits(nodes[i].x), bits(points[i].x));
    EXPECT_EQ(bits(nodes[i].y), bits(points[i].y));
    const bool anchor = i == 0 || i == 8;
    EXPECT_EQ(nodes[i].inv_mass, anchor ? 0.0f : s.scene->mass_levels.table[64]);
  }
  EXPECT_NEAR(nodes[8].x, 101.77f, 0.01f);
  EXPECT_NEAR(nodes[8].y, 100.88f, 0.01f);
  EXPECT_EQ(count_active_springs(*s.scene), 8);
  EXPECT_FALSE(s.scene->preview.on);
  EXPECT_EQ(s.editor->line_start_node, -1);
  EXPECT_EQ(s.editor->line_end_node, -1);
  EXPECT_EQ(check_scene_invariants(*s.scene), "");
}

// A step that carries point n past the press point ends the walk one point
// early: three nodes, two springs.
TEST_F(CraftToolAt80, AnOvershootingStepEndsTheStringOnePointEarly) {
  s.step_blocks = false;
  s.drag({588, 757}, {861, 707});
  const std::vector<Built> nodes = active_nodes_in_id_order(*s.scene);
  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_EQ(nodes[0].x, 861.0f);
  EXPECT_EQ(nodes[0].y, 707.0f);
  EXPECT_NEAR(nodes[1].x, 770.0f, 1e-3f);
  EXPECT_NEAR(nodes[1].y, 723.67f, 1e-2f);
  EXPECT_NEAR(nodes[2].x, 679.0f, 1e-3f);
  EXPECT_NEAR(nodes[2].y, 740.33f, 1e-2f);
  EXPECT_EQ(nodes[0].inv_mass, 0.0f);
  EXPECT_NE(nodes[1].inv_mass, 0.0f);
  EXPECT_EQ(nodes[2].inv_mass, 0.0f);
  EXPECT_EQ(count_active_springs(*s.scene), 2);
}

// The start is taken once; the end snaps to the first node under the
// pointer, stays there while any node is under it (a nearer one included),
// lets go over empty space and never snaps to the start.
TEST_F(CraftTool, TheStringsEndsSnapToMedallions) {
  const int a = add_craft_node(*s.scene, 100, 300, true);
  const int b = add_craft_node(*s.scene, 400, 300, true);
  const int c = add_craft_node(*s.scene, 420, 300, true);
  struct Step {
    Point pointer;
    int start, end;
    Point preview_end;
  };
  s.move(102, 301);
  s.press();
  EXPECT_EQ(s.editor->line_start_node, a);
  EXPECT_EQ(s.scene->preview.start_node, a);
  EXPECT_EQ(s.scene->preview.x0, 100.0f);  // from the node, not the press point
  const Step steps[] = {
      {{250, 300}, a, -1, {250, 300}},  // empty space: the pointer
      {{401, 299}, a, b, {400, 300}},   // snaps to b
      {{418, 300}, a, b, {400, 300}},   // c is nearer now, the end stays on b
      {{500, 380}, a, -1, {500, 380}},  // empty space lets go
      {{421, 300}, a, c, {420, 300}},   // the first node under the pointer now is c
      {{300, 380}, a, -1, {300, 380}},
      {{101, 300}, a, -1, {101, 300}},  // never the start
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(testing::Message() << st.pointer.x << "," << st.pointer.y);
    s.move(st.pointer);
    EXPECT_EQ(s.editor->line_start_node, st.start);
    EXPECT_EQ(s.editor->line_end_node, st.end);
    EXPECT_EQ(s.scene->preview.end_node, st.end);
    EXPECT_EQ(s.scene->preview.x1, static_cast<float>(st.preview_end.x));
    EXPECT_EQ(s.scene->preview.y1, static_cast<float>(st.preview_end.y));
  }
  // Released on c: masses between a and c, joined to both, no anchor made.
  s.glide(420, 300, 2);
  s.release();
  const int made = count_active_nodes(*s.scene) - 3;
  EXPECT_EQ(made, 5);  // 320 px at spacing 50: n = 6, n - 1 masses
  for (int id = 3; id < 3 + made; ++id) EXPECT_NE(s.scene->nodes[id].inv_mass, 0.0f) << id;
  EXPECT_EQ(count_active_springs(*s.scene), made + 1);
  EXPECT_TRUE(joined(*s.scene, 3, c));
  EXPECT_TRUE(joined(*s.scene, 3 + made - 1, a));
  EXPECT_FALSE(joined(*s.scene, 3, b));
  EXPECT_EQ(check_scene_invariants(*s.scene), "");
}

// With Shift held through the drag and the release a plate is built; the
// preview shows the grid and the release builds it.
TEST_F(CraftTool, ShiftMakesAPlate) {
  s.key(kShift, true);
  s.move(300, 300);
  s.press();
  s.glide(100, 100, 4);
  const CraftPreview& p = s.scene->preview;
  EXPECT_TRUE(p.on);
  EXPECT_EQ(p.mode, kPreviewGrid);
  EXPECT_EQ(p.x0, 300.0f);
  EXPECT_EQ(p.y0, 300.0f);
  EXPECT_EQ(p.x1, 100.0f);
  EXPECT_EQ(p.y1, 100.0f);
  EXPECT_EQ(p.step_x, -50.0f);
  EXPECT_EQ(p.step_y, -50.0f);
  EXPECT_EQ(p.start_node, -1);
  EXPECT_EQ(p.end_node, -1);
  s.release();
  s.key(kShift, false);
  EXPECT_EQ(count_active_nodes(*s.scene), 16);
  EXPECT_EQ(count_active_springs(*s.scene), 24);
  int anchors = 0;
  for (const Node& n : s.scene->nodes) anchors += n.active && n.inv_mass == 0.0f;
  EXPECT_EQ(anchors, 12);
  EXPECT_FALSE(s.scene->preview.on);
  EXPECT_EQ(s.editor->line_start_node, -1);
  EXPECT_EQ(s.editor->line_end_node, -1);
  EXPECT_EQ(check_scene_invariants(*s.scene), "");
}

// The release builds the kind its preview showed: Shift pressed or let go
// in the very pass of the release changes nothing.
TEST_F(CraftTool, AShiftChangeInTheReleasePassBuildsWhatThePreviewShowed) {
  // A line preview, Shift pressed together with the release.
  s.move(100, 200);
  s.press();
  s.glide(300, 200, 3);
  glfw27::input::set_key(kShift, true);
  s.release();
  EXPECT_TRUE(s.editor->shift);
  // A string: 200 pixels measure just under 200, so n = 3.
  EXPECT_EQ(count_active_nodes(*s.scene), 4);
  EXPECT_EQ(count_active_springs(*s.scene), 3);

  // A grid preview, Shift let go together with the release.
  s.scene->clear();
  s.move(100, 300);
  s.press();
  s.glide(300, 400, 3);
  ASSERT_EQ(s.scene->preview.mode, kPreviewGrid);
  glfw27::input::set_key(kShift, false);
  s.release();
  EXPECT_FALSE(s.editor->shift);
  EXPECT_EQ(count_active_nodes(*s.scene), 8);  // 4 columns by 2 rows
  EXPECT_EQ(count_active_springs(*s.scene), 10);
}

// Releases that follow no craft preview of their own gesture build nothing,
// and a finished gesture is never built twice.
TEST_F(CraftTool, AReleaseBuildsOnlyWhatItsOwnGesturePreviewed) {
  s.drag({100, 200}, {300, 200});
  const int built = count_active_nodes(*s.scene);
  ASSERT_EQ(built, 4);

  // The press on a widget and the release over the scene within one pass.
  s.move(s.widget(kWidgetToolCurrent));
  s.press();
  glfw27::input::move_pointer(300, 400);
  s.release();
  EXPECT_EQ(s.editor->input_flags, 17);
  EXPECT_EQ(count_active_nodes(*s.scene), built);

  // The wheel made craft current in the last held pass before the release.
  s.choose_tool(kToolStrike);
  s.move(100, 400);
  s.press();
  s.glide(300, 400, 3);
  s.scroll(-1.0);
  ASSERT_EQ(s.ui->current_tool(), kToolCraft);
  s.release();
  EXPECT_EQ(count_active_nodes(*s.scene), built);

  // A craft drag from a medallion released over a widget builds nothing and
  // ends the gesture: the next one starts afresh at its own press point
  // rather than on that medallion.
  add_craft_node(*s.scene, 100, 300, true);
  s.move(100, 300);
  s.press();
  s.glide(300, 300, 3);
  s.move(s.widget(kWidgetToolCurrent));
  s.release();
  EXPECT_EQ(count_active_nodes(*s.scene), built + 1);
  EXPECT_FALSE(s.scene->preview.on);
  EXPECT_EQ(s.editor->line_start_node, -1);
  s.click({400, 100});  // one point on empty space: nothing
  EXPECT_EQ(count_active_nodes(*s.scene), built + 1);
  EXPECT_EQ(check_scene_invariants(*s.scene), "");
}

// The right button cancels the string; with the left button still down the
// first medallion then under the pointer becomes the start.
TEST_F(CraftTool, TheRightButtonCancelsAndTheLeftDragStartsAgain) {
  const int a = add_craft_node(*s.scene, 300, 300, true);
  s.move(100, 100);
  s.press();
  s.glide(200, 100, 2);
  s.press(kRight);
  EXPECT_FALSE(s.scene->preview.on);
  EXPECT_EQ(s.editor->line_start_node, -1);
  EXPECT_EQ(s.editor->line_end_node, -1);
  EXPECT_EQ(s.editor->press_x, 200);  // the right press moved the press point
  s.release(kRight);
  s.move(250, 150);  // held, no node: from the press point
  EXPECT_EQ(s.editor->line_start_node, -1);
  EXPECT_EQ(s.scene->preview.x0, 200.0f);
  EXPECT_EQ(s.scene->preview.y0, 100.0f);
  s.move(300, 300);  // over a: the start
  EXPECT_EQ(s.editor->line_start_node, a);
  EXPECT_EQ(s.editor->line_end_node, -1);
  s.glide(500, 300, 4);
  s.release();
  // From a to the pointer (n = 3): an anchor at the pointer and two masses,
  // the last joined to a.
  EXPECT_EQ(count_active_nodes(*s.scene), 1 + 3);
  EXPECT_EQ(s.scene->nodes[1].x, 500.0f);
  EXPECT_EQ(s.scene->nodes[1].inv_mass, 0.0f);
  EXPECT_TRUE(joined(*s.scene, 3, a));
  EXPECT_EQ(count_active_springs(*s.scene), 3);
}

// Left down, right down, left up, right up: no string; the nodes the right
// button dragged are let go at its release.
TEST_F(CraftTool, LettingTheLeftButtonGoFirstUnderTheRightOneBuildsNothing) {
  const int n = add_craft_node(*s.scene, 300, 300, false);
  s.move(300, 300);
  s.press();
  s.glide(400, 300, 2);
  s.move(300, 300);
  s.press(kRight);
  EXPECT_EQ(s.scene->nodes[n].free, 0);  // a is under the pointer: held
  s.glide(320, 320, 2);
  s.release(kLeft);
  EXPECT_EQ(s.editor->input_flags, 34);
  s.move(340, 340);
  s.release(kRight);
  EXPECT_EQ(s.scene->nodes[n].free, 1);
  EXPECT_EQ(s.scene->nodes[n].vx, 0.0f);
  EXPECT_EQ(count_active_nodes(*s.scene), 1);
  EXPECT_FALSE(s.scene->preview.on);
  // Follows the pointer: 40 pixels each way over the drag.
  EXPECT_NEAR(s.scene->nodes[n].x, 340.0f, 1e-3f);
  EXPECT_NEAR(s.scene->nodes[n].y, 340.0f, 1e-3f);
}

}  // namespace
