// The tools answering the hands: what hovering picks, what the left button
// does, how the right button drags and lets go, and that the middle button
// only picks with the craft tool; deletes leave nothing behind that names
// the deleted items.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>

#include "editing_test_support.h"
#include "platform/runtime_rand.h"
#include "session_test_support.h"

namespace {

using session::kLeft;
using session::kMiddle;
using session::kRight;
using session::kShift;
using session::Point;
using session::Session;

Point pointer_now() {
  Point p;
  glfw27::glfwGetMousePos(&p.x, &p.y);
  return p;
}

bool nothing_named(const Editor& e) {
  return e.selected_nodes.empty() && e.selected_springs.empty() && e.selected_spring_ends.empty() &&
         std::count(std::begin(e.node_highlight), std::end(e.node_highlight), 0) == kMaxNodes &&
         std::count(std::begin(e.spring_highlight), std::end(e.spring_highlight), 0) == kMaxSprings &&
         e.line_start_node == -1 && e.line_end_node == -1;
}

// --- strike -------------------------------------------------------------------------

TEST(StrikeTool, ARightDragHoldsThePickedNodeFromThePressAndLetsItGoAtRest) {
  Session s;
  const int n = add_craft_node(*s.scene, 300, 300, false);
  s.move(300, 300);
  EXPECT_EQ(s.scene->nodes[n].highlight, kHighlightStrike);
  s.press(kRight);
  EXPECT_EQ(s.scene->nodes[n].free, 0);
  const Point path[] = {{310, 295}, {325, 290}, {340, 280}, {350, 260}};
  for (const Point& p : path) {
    s.move(p);
    // Each pass's motion is spread over the block that follows it.
    EXPECT_NEAR(s.scene->nodes[n].x, static_cast<float>(p.x), 1e-3f);
    EXPECT_NEAR(s.scene->nodes[n].y, static_cast<float>(p.y), 1e-3f);
    EXPECT_EQ(s.scene->nodes[n].free, 0);
  }
  s.release(kRight);
  EXPECT_EQ(s.scene->nodes[n].free, 1);
  EXPECT_EQ(s.scene->nodes[n].vx, 0.0f);
  EXPECT_EQ(s.scene->nodes[n].vy, 0.0f);
  s.listen(20);
  EXPECT_NEAR(s.scene->nodes[n].x, 350.0f, 1e-3f);
  EXPECT_NEAR(s.scene->nodes[n].y, 260.0f, 1e-3f);
}

TEST(StrikeTool, WithNoNodeInReachTheSpringsEndsAreDragged) {
  Session s;
  const int a = add_craft_node(*s.scene, 250, 300, false);
  const int b = add_craft_node(*s.scene, 350, 300, false);
  add_craft_spring(*s.scene, a, b);
  s.move(300, 300);  // the midpoint; both ends are 50 pixels away
  EXPECT_TRUE(s.editor->selected_nodes.empty());
  ASSERT_EQ(ids_of(s.editor->selected_spring_ends), (std::vector<int>{a, b}));
  const float ax = s.scene->nodes[a].x, bx = s.scene->nodes[b].x;
  s.press(kRight);
  s.glide(300, 340, 4);
  // Both held, so the spring between them moves neither.
  EXPECT_NEAR(s.scene->nodes[a].y, 340.0f, 1e-3f);
  EXPECT_NEAR(s.scene->nodes[b].y, 340.0f, 1e-3f);
  EXPECT_EQ(s.scene->nodes[a].x, ax);
  EXPECT_EQ(s.scene->nodes[b].x, bx);
  s.release(kRight);
  EXPECT_EQ(s.scene->nodes[a].free, 1);
  EXPECT_EQ(s.scene->nodes[b].free, 1);
}

TEST(StrikeTool, ALeftPressKicksWhatIsUnderThePointerAndNothingElse) {
  Session s;
  s.step_blocks = false;  // velocities as the pass left them
  const int far = add_craft_node(*s.scene, 500, 100, false);
  rt::srand(11);
  s.click({200, 300});  // nothing in reach: only the picks
  EXPECT_EQ(s.scene->nodes[far].vx, 0.0f);
  EXPECT_EQ(s.scene->nodes[far].vy, 0.0f);
  s.move(505, 95);
  s.press();
  const float speed = std::hypot(s.scene->nodes[far].vx, s.scene->nodes[far].vy);
  EXPECT_GE(speed, 5.0f - 1e-4f);
  EXPECT_LE(speed, 10.0f + 1e-4f);
  EXPECT_EQ(s.scene->nodes[far].highlight, kHighlightStrike);
  s.release();
}

// --- cut and destroy -------------------------------------------------------------------

TEST(DestroyTool, PressMarksTheHoverPickAndTheReleaseDeletesItWhereverThePointerWent) {
  Session s;
  const int a = add_craft_node(*s.scene, 200, 300, true);
  const int b = add_craft_node(*s.scene, 400, 300, true);
  const int ab = add_craft_spring(*s.scene, a, b);
  s.choose_tool(kToolDestroy);
  s.move(200, 300);
  EXPECT_EQ(s.scene->nodes[a].highlight, kHighlightCut);
  s.press();
  EXPECT_EQ(s.scene->nodes[a].highlight, kHighlightPressed);
  s.glide(400, 300, 3);  // over b: the held passes change nothing
  EXPECT_EQ(s.scene->nodes[a].highlight, kHighlightPressed);
  EXPECT_EQ(s.scene->nodes[b].highlight, 0);
  EXPECT_EQ(ids_of(s.editor->selected_nodes), std::vector<int>{a});
  s.release();
  EXPECT_FALSE(s.scene->nodes[a].active);
  EXPECT_FALSE(s.scene->springs[ab].active);
  EXPECT_TRUE(s.scene->nodes[b].active);
  EXPECT_TRUE(nothing_named(*s.editor));
  EXPECT_EQ(check_scene_invariants(*s.scene), "");
  // The next hover picks again.
  s.move(401, 300);
  EXPECT_EQ(ids_of(s.editor->selected_nodes), std::vector<int>{b});
}

TEST(DestroyTool, ARightPressLetsTheNodeGoAtOnceAndTheDragStartsInTheNextPass) {
  Session s;
  const int n = add_craft_node(*s.scene, 300, 300, false);
  s.choose_tool(kToolDestroy);
  s.move(300, 300);
  s.scene->nodes[n].vx = 0.5f;
  s.step_blocks = false;
  s.press(kRight);
  EXPECT_EQ(s.scene->nodes[n].vx, 0.0f);
  EXPECT_EQ(s.scene->nodes[n].free, 1);
  EXPECT_TRUE(s.scene->excitations.empty());
  s.move(310, 300);
  EXPECT_EQ(s.scene->nodes[n].free, 0);
  EXPECT_EQ(s.scene->excitations.size(), 1u);
  s.step_blocks = true;
  s.pass();
  s.release(kRight);
  EXPECT_EQ(s.scene->nodes[n].free, 1);
  EXPECT_NEAR(s.scene->nodes[n].x, 310.0f, 1e-3f);
}

TEST(CutTool, ARightPressPicksTheSpringUnderThePointerAndDragsItsEnds) {
  Session s;
  const int a = add_craft_node(*s.scene, 100, 300, true);
  const int b = add_craft_node(*s.scene, 200, 300, true);
  const int c = add_craft_node(*s.scene, 400, 300, true);
  const int d = add_craft_node(*s.scene, 500, 300, true);
  add_craft_spring(*s.scene, a, b);
  const int cd = add_craft_spring(*s.scene, c, d);
  s.choose_tool(kToolCut);
  s.move(150, 300);  // hover: the first spring
  // Onto the second spring and the right press in the same pass.
  glfw27::input::move_pointer(450, 300);
  s.press(kRight);
  EXPECT_EQ(ids_of(s.editor->selected_springs), std::vector<int>{cd});
  EXPECT_EQ(ids_of(s.editor->selected_spring_ends), (std::vector<int>{c, d}));
  s.glide(450, 350, 5);
  EXPECT_NEAR(s.scene->nodes[c].y, 350.0f, 1e-3f);
  EXPECT_NEAR(s.scene->nodes[d].y, 350.0f, 1e-3f);
  EXPECT_EQ(s.scene->nodes[a].y, 300.0f);
  s.release(kRight);
  EXPECT_EQ(s.scene->nodes[c].free, 1);
  EXPECT_EQ(s.scene->nodes[c].inv_mass, 0.0f);  // still an anchor
}

TEST(CutTool, CuttingASpringOrWithShiftItsWholeGroup) {
  Session s;
  int prev = add_craft_node(*s.scene, 100, 300, true);
  for (int i = 1; i <= 4; ++i) {
    const int n = add_craft_node(*s.scene, 100.0f + 100.0f * i, 300, i == 4);
    add_craft_spring(*s.scene, prev, n);
    prev = n;
  }
  const int lone_a = add_craft_node(*s.scene, 100, 400, true);
  const int lone = add_craft_spring(*s.scene, lone_a, add_craft_node(*s.scene, 200, 400, true));
  s.choose_tool(kToolCut);
  s.click({250, 300});  // the second spring
  EXPECT_FALSE(s.scene->springs[1].active);
  EXPECT_EQ(count_active_springs(*s.scene), 4);
  EXPECT_TRUE(nothing_named(*s.editor));
  s.key(kShift, true);
  s.click({350, 300});  // the group of the two springs right of the cut
  s.key(kShift, false);
  EXPECT_EQ(count_active_springs(*s.scene), 2);
  EXPECT_TRUE(s.scene->springs[0].active);
  EXPECT_TRUE(s.scene->springs[lone].active);
  EXPECT_EQ(count_active_nodes(*s.scene), 7);  // cutting keeps the nodes
  EXPECT_EQ(check_scene_invariants(*s.scene), "");
}

// A delete in the middle of a craft drag (the wheel moved to destroy while
// the left button was down) ends the string being drawn.
TEST(DestroyTool, ADeleteEndsTheStringBeingDrawn) {
  Session s;
  const int a = add_craft_node(*s.scene, 100, 300, true);
  const int b = add_craft_node(*s.scene, 400, 300, true);
  s.choose_tool(kToolCraft);
  s.move(100, 300);
  s.press();
  s.glide(400, 300, 3);
  ASSERT_EQ(s.editor->line_start_node, a);
  ASSERT_EQ(s.editor->line_end_node, b);
  s.scroll(1.0);  // strike
  s.scroll(1.0);  // destroy
  ASSERT_EQ(s.ui->current_tool(), kToolDestroy);
  s.release();
  EXPECT_FALSE(s.scene->nodes[b].active);
  EXPECT_TRUE(nothing_named(*s.editor));
  EXPECT_FALSE(s.scene->preview.on);
  EXPECT_EQ(check_scene_invariants(*s.scene), "");
}

// --- the middle button -------------------------------------------------------------------

TEST(MiddleButton, OnlyTheCraftToolPicksWithIt) {
  for (int tool = 0; tool < kToolCount; ++tool) {
    SCOPED_TRACE(tool_label(tool));
    Session s;
    const int a = add_craft_node(*s.scene, 200, 300, true);
    const int b = add_craft_node(*s.scene, 300, 300, true);
    add_craft_spring(*s.scene, a, b);
    s.choose_tool(tool);
    s.move(210, 300);  // hover: the tool's own pick
    const std::string before = scene_fingerprint(*s.scene);
    const IdList nodes = s.editor->selected_nodes, springs = s.editor->selected_springs;
    s.press(kMiddle);
    s.move(290, 300);  // a middle held pass
    if (tool == kToolCraft) {
      EXPECT_EQ(ids_of(s.editor->selected_nodes), std::vector<int>{b});
    } else {
      EXPECT_EQ(s.editor->selected_nodes, nodes);
      EXPECT_EQ(s.editor->selected_springs, springs);
      EXPECT_EQ(scene_fingerprint(*s.scene), before);
    }
    s.release(kMiddle);
  }
}

// --- the right button over a widget ---------------------------------------------------

TEST(RightButton, AReleaseOverAWidgetLeavesTheNodesHeld) {
  Session s;
  const int n = add_craft_node(*s.scene, 300, 100, false);
  const int m = add_craft_node(*s.scene, 300, 300, false);
  s.move(300, 100);
  s.press(kRight);
  s.move(s.widget(kWidgetUndo));  // no tool over a widget: no drag either
  s.release(kRight);
  EXPECT_EQ(s.scene->nodes[n].free, 0);
  s.move(300, 300);  // hover picks m
  s.click({300, 300}, kRight);
  EXPECT_EQ(s.scene->nodes[n].free, 0);  // still held
  EXPECT_EQ(s.scene->nodes[m].free, 1);
  s.move(300, 100);
  s.click({300, 100}, kRight);
  EXPECT_EQ(s.scene->nodes[n].free, 1);
}

// --- level tools -------------------------------------------------------------------------

TEST(LevelTool, TheReleaseHidesTheGaugeAndPutsThePressPointOnIt) {
  Session s;
  const int n = add_craft_node(*s.scene, 300, 300, false);
  s.choose_tool(kToolSize);
  s.move(300, 300);
  s.press();
  UiState g = s.ui->read_state();
  EXPECT_TRUE(g.gauge_visible);
  EXPECT_EQ(g.gauge_x, 300);
  EXPECT_EQ(g.gauge_value, 64.0f / 127.0f);
  for (int i = 0; i < 3; ++i) s.move(pointer_now().x + 4, 300);  // three steps up
  EXPECT_EQ(pointer_now().x, 300);  // back on the press point after each
  EXPECT_NEAR(s.scene->mass_levels.level[n], 64.0f + 3 * 6.35f, 1e-4f);
  s.move(305, 310);
  s.release();
  g = s.ui->read_state();
  EXPECT_FALSE(g.gauge_visible);
  EXPECT_EQ(s.editor->press_x, 300);
  EXPECT_EQ(s.editor->press_y, 300);
  EXPECT_NEAR(s.scene->mass_levels.level[n], 64.0f + 4 * 6.35f, 1e-4f);
}

// A right press while a level tool's left button is down hides the gauge and
// drags the picked springs' ends; once the right button is up the left
// button's held passes adjust again and bring the pointer back to the gauge.
TEST(LevelTool, ARightDragInTheMiddleOfAnAdjustment) {
  Session s;
  const int a = add_craft_node(*s.scene, 200, 300, false);
  const int b = add_craft_node(*s.scene, 300, 300, false);
  const int ab = add_craft_spring(*s.scene, a, b);
  s.choose_tool(kToolTighten);
  s.move(250, 300);
  s.press();
  s.move(255, 300);
  const float once = 63.5f + 6.35f;
  EXPECT_NEAR(s.scene->stiffness_levels.level[ab], once, 1e-4f);
  s.press(kRight);
  EXPECT_FALSE(s.ui->read_state().gauge_visible);
  EXPECT_EQ(s.editor->press_x, 250);  // back on the gauge
  s.glide(250, 340, 4);
  EXPECT_NEAR(s.scene->nodes[a].y, 340.0f, 1e-3f);
  EXPECT_NEAR(s.scene->nodes[b].y, 340.0f, 1e-3f);
  EXPECT_NEAR(s.scene->stiffness_levels.level[ab], once, 1e-4f);  // the right button does not adjust
  s.release(kRight);
  s.move(240, 340);  // left held again: one step down, pointer to the gauge
  EXPECT_NEAR(s.scene->stiffness_levels.level[ab], once - 6.35f, 1e-4f);
  EXPECT_EQ(pointer_now().x, 250);
  EXPECT_EQ(pointer_now().y, 300);
  EXPECT_FALSE(s.ui->read_state().gauge_visible);
  s.release();
}

}  // namespace
