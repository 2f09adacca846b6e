/*
 * Tests the Editor's level tools (size, tighten, stretch, muffle): show_level_gauge acts as the
 * press and adjust_level as each held pass. Each test picks items with pick_springs or pick_nodes,
 * presses, then runs held passes, in that order. It checks the per-kind LevelBlock level, the node
 * or spring field read from the block's table, the Ui gauge state and the pointer position read
 * back through glfw27. The fixture fakes the input pass by writing the editor's press, previous,
 * delta and ctrl fields itself before each call.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "editing_test_support.h"
#include "platform/glfw27.h"

namespace {

// A screen position with equality and printing, so gtest can compare pointer positions and show
// them on failure.
struct Pointer {
  int x, y;
  bool operator==(const Pointer& o) const { return x == o.x && y == o.y; }
};
std::ostream& operator<<(std::ostream& os, const Pointer& p) { return os << "(" << p.x << ", " << p.y << ")"; }

// The tests read this after each pass to check that the tools put the pointer back where the pass
// expects it.
Pointer pointer_now() {
  Pointer p;
  glfw27::glfwGetMousePos(&p.x, &p.y);
  return p;
}

// Any kind other than size, tighten or stretch falls to the damping levels, so muffle and the
// unknown kind 7 used below both land here.
LevelBlock& block_of(Scene& scene, int kind) {
  switch (kind) {
    case kLevelSize: return scene.mass_levels;
    case kLevelTighten: return scene.stiffness_levels;
    case kLevelStretch: return scene.length_levels;
    default: return scene.damping_levels;
  }
}

// Tighten reads k and stretch reads length_factor; every other kind, muffle included, reads c.
// Size has no spring field and is never passed here.
float field_of(const Spring& s, int kind) {
  switch (kind) {
    case kLevelTighten: return s.k;
    case kLevelStretch: return s.length_factor;
    default: return s.c;
  }
}

// The level after one step as the tools define it: 127 x step, clamped.
float stepped(float level, float step) {
  // Example: 63.5 with step 0.05 gives 63.5 + 6.35 = 69.85; 124 + 6.35 clamps to 127, and 3 - 6.35
  // clamps to 0.
  const float v = level + 127.0f * step;
  return v < 0.0f ? 0.0f : (v > 127.0f ? 127.0f : v);
}

// Fixture whose helpers stand in for what the input pass writes into the editor before it calls a
// level tool.
class LevelTools : public EditingTest {
 protected:
  // The press: the input pass has put the press point on the pointer.
  void press_at(int x, int y) {
    // Press and previous point start equal, so the first held pass measures its motion from the
    // press point.
    point_at(x, y);
    editor->press_x = x;
    editor->press_y = y;
    editor->prev_x = x;
    editor->prev_y = y;
  }
  // A held pass whose pointer moved (dx, dy) since the previous pass.
  void held_pass(int kind, int dx, int dy = 0, bool ctrl = false) {
    // The pointer is moved off by (dx, dy) first, so a pass that puts the pointer back is visible
    // in pointer_now() afterwards.
    point_at(editor->prev_x + dx, editor->prev_y + dy);
    editor->delta_x = dx;
    editor->delta_y = dy;
    editor->ctrl = ctrl;
    editor->adjust_level(*scene, *ui, kind);
  }
  // A spring between two masses with its midpoint at (200, 150), picked.
  int picked_spring() {
    // Both masses lie on y = 150, so the pointer at x = 200 sits on the spring's midpoint and the
    // pick selects just this spring.
    const int s = spring(node(150, 150), node(250, 150));
    point_at(200, 150);
    editor->pick_springs(*scene, *ui);
    EXPECT_EQ(ids_of(editor->selected_springs), std::vector<int>{s});
    return s;
  }
  // A level as a scene file brings it: within 0..127 with its table entry
  // and the coefficients that follow; a damaged one (outside, or not a
  // number, which only a damaged file brings) on its own.
  void set_spring_level(int s, int kind, float level) {
    LevelBlock& block = block_of(*scene, kind);
    block.level[s] = level;
    // The negated test is also true for NaN, so a NaN level, like one outside 0..127, is stored
    // without touching the spring field.
    if (!(level >= 0.0f && level <= 127.0f)) return;
    Spring& sp = scene->springs[s];
    (kind == kLevelTighten ? sp.k : kind == kLevelStretch ? sp.length_factor : sp.c) = block.value_of(level);
    sp.update_coefficients();
  }
};

class SpringLevelKinds : public LevelTools, public ::testing::WithParamInterface<int> {};

TEST_P(SpringLevelKinds, EachHeldPassStepsBySignOfSidewaysMotion) {
  const int kind = GetParam();
  const int s = picked_spring();
  LevelBlock& block = block_of(*scene, kind);
  glfw27::glfwSetMousePos(0, 0);
  press_at(200, 150);
  editor->show_level_gauge(*scene, *ui, kind);
  UiState g = ui->read_state();
  EXPECT_TRUE(g.gauge_visible);
  EXPECT_EQ(g.gauge_x, 200);
  EXPECT_EQ(g.gauge_y, 150);
  // A fresh spring starts at level 63.5, and the gauge shows level times the block's scale.
  EXPECT_EQ(g.gauge_value, 63.5f * block.scale);
  EXPECT_EQ(pointer_now(), (Pointer{200, 150}));

  struct Pass {
    int dx;
    bool ctrl;
    float change;  // level change, as the user sees it
  };
  const Pass passes[] = {
      {3, false, 6.35f}, {1, false, 6.35f},   {-1, false, -6.35f}, {2, true, 0.635f},
      {0, false, 0.0f},  {-40, true, -0.635f}, {-1, false, -6.35f},
  };
  float level = 63.5f;
  for (const Pass& p : passes) {
    SCOPED_TRACE(testing::Message() << "dx " << p.dx << (p.ctrl ? " ctrl" : ""));
    // Only the sign of dx counts: dx 3 and dx 1 both step +0.05, that is +6.35 levels; ctrl scales
    // the step by 0.1, so dx -40 with ctrl moves only -0.635.
    float step = p.dx > 0 ? 0.05f : (p.dx < 0 ? -0.05f : 0.0f);
    if (p.ctrl) step *= 0.1f;
    const float expected = stepped(level, step);
    // Checks that the hand-written change column agrees with the step rule before the tool is run.
    EXPECT_NEAR(expected - level, p.change, 1e-4f);
    held_pass(kind, p.dx, 0, p.ctrl);
    // Bit comparison demands exactly the float the rule gives, not just a close one.
    EXPECT_EQ(bits(block.level[s]), bits(expected));
    // The field must follow the table entry of the new level, not the level itself.
    EXPECT_EQ(field_of(scene->springs[s], kind), block.table[LevelBlock::index_of(expected)]);
    EXPECT_EQ(ui->read_state().gauge_value, expected * block.scale);
    EXPECT_EQ(pointer_now(), (Pointer{200, 150}));
    EXPECT_EQ(editor->prev_x, 200);
    EXPECT_EQ(editor->prev_y, 150);
    ASSERT_EQ(check_scene_invariants(*scene), "");  // coefficients refreshed
    level = expected;
  }
}

TEST_P(SpringLevelKinds, LevelsStopAtBothEndsOfTheRange) {
  const int kind = GetParam();
  const int s = picked_spring();
  LevelBlock& block = block_of(*scene, kind);
  press_at(200, 150);
  set_spring_level(s, kind, 124.0f);
  editor->show_level_gauge(*scene, *ui, kind);
  held_pass(kind, 1);
  EXPECT_EQ(block.level[s], 127.0f);
  EXPECT_EQ(field_of(scene->springs[s], kind), block.table[127]);
  // At the top of the range the gauge reads 1.0, so the scale maps 127 to one.
  EXPECT_EQ(ui->read_state().gauge_value, 1.0f);

  set_spring_level(s, kind, 3.0f);
  held_pass(kind, -1);
  EXPECT_EQ(block.level[s], 0.0f);
  EXPECT_EQ(field_of(scene->springs[s], kind), block.table[0]);
  EXPECT_EQ(ui->read_state().gauge_value, 0.0f);
  EXPECT_EQ(check_scene_invariants(*scene), "");
}

// A level outside 0..127 (a damaged file) is clamped by the press, which
// steps by 0.
TEST_P(SpringLevelKinds, ThePressClampsADamagedLevel) {
  const int kind = GetParam();
  const int s = picked_spring();
  LevelBlock& block = block_of(*scene, kind);
  // Pairs of a damaged level and what the press must leave: 200 clamps to 127, -5 to 0, and NaN to
  // 0.
  const float damaged[][2] = {{200.0f, 127.0f}, {-5.0f, 0.0f}, {std::nanf(""), 0.0f}};
  for (const auto& d : damaged) {
    set_spring_level(s, kind, d[0]);
    press_at(200, 150);
    editor->show_level_gauge(*scene, *ui, kind);
    EXPECT_EQ(block.level[s], d[1]) << d[0];
    EXPECT_EQ(field_of(scene->springs[s], kind), block.table[static_cast<int>(d[1])]);
    // A clamped level sits at an end of the range, so the gauge reads 0 or 1.
    EXPECT_EQ(ui->read_state().gauge_value, d[1] == 0.0f ? 0.0f : 1.0f);
  }
}

TEST_P(SpringLevelKinds, AFineStepCrossesATableEntry) {
  const int kind = GetParam();
  const int s = picked_spring();
  LevelBlock& block = block_of(*scene, kind);
  // Level 63.5 falls in table entry 64; a fine step of -0.635 gives 62.865, which falls in entry
  // 63.
  ASSERT_EQ(block.level[s], 63.5f);  // table entry 64
  press_at(200, 150);
  editor->show_level_gauge(*scene, *ui, kind);
  held_pass(kind, -2, 0, true);
  EXPECT_NEAR(block.level[s], 62.865f, 1e-5f);
  EXPECT_EQ(LevelBlock::index_of(block.level[s]), 63);
  EXPECT_EQ(field_of(scene->springs[s], kind), block.table[63]);
}

// A group picked with shift: the press shows the picked spring, the first
// held pass the group's mean, so the gauge can jump.
TEST_P(SpringLevelKinds, AGroupShowsThePickedSpringThenTheGroupMean) {
  const int kind = GetParam();
  const int n0 = node(100, 150);
  const int n1 = node(200, 150);
  const int n2 = node(300, 150);
  const int n3 = node(400, 150);
  const int s0 = spring(n0, n1);
  const int s1 = spring(n1, n2);
  const int s2 = spring(n2, n3);
  // Distinct levels 30, 10 and 20 keep the picked spring's level (10) apart from the group mean
  // (20).
  set_spring_level(s0, kind, 30.0f);
  set_spring_level(s1, kind, 10.0f);
  set_spring_level(s2, kind, 20.0f);
  editor->shift = true;
  point_at(250, 150);
  editor->pick_springs(*scene, *ui);
  ASSERT_EQ(editor->selected_springs.front(), s1);
  ASSERT_EQ(editor->selected_springs.size(), 3u);
  LevelBlock& block = block_of(*scene, kind);
  press_at(250, 150);
  editor->show_level_gauge(*scene, *ui, kind);
  // The press shows only the picked spring s1 at level 10.
  EXPECT_EQ(ui->read_state().gauge_value, 10.0f * block.scale);
  held_pass(kind, 1);
  // Every spring steps by +6.35 (36.35, 16.35, 26.35), and the gauge shows their mean, 20 + 6.35,
  // scaled by 1/127.
  EXPECT_NEAR(ui->read_state().gauge_value, (20.0f + 6.35f) / 127.0f, 1e-6f);
  EXPECT_NEAR(block.level[s0], 36.35f, 1e-5f);
  EXPECT_NEAR(block.level[s1], 16.35f, 1e-5f);
  EXPECT_NEAR(block.level[s2], 26.35f, 1e-5f);
  EXPECT_EQ(pointer_now(), (Pointer{250, 150}));
  EXPECT_EQ(check_scene_invariants(*scene), "");
}

INSTANTIATE_TEST_SUITE_P(TightenStretchMuffle, SpringLevelKinds,
                         ::testing::Values(kLevelTighten, kLevelStretch, kLevelMuffle));

TEST_F(LevelTools, SizeOfOneNodeCanMakeAndUnmakeAnAnchor) {
  const int n = node(200, 150);
  // Level 3 with its table entry for inverse mass; a step of -6.35 then clamps to 0, which makes
  // the node an anchor.
  scene->mass_levels.level[n] = 3.0f;
  scene->nodes[n].inv_mass = scene->mass_levels.table[3];
  scene->nodes[n].vx = 2.0f;
  point_at(200, 150);
  editor->pick_nodes(*scene, *ui);
  press_at(200, 150);
  editor->show_level_gauge(*scene, *ui, kLevelSize);
  EXPECT_EQ(ui->read_state().gauge_value, 3.0f * scene->mass_levels.scale);
  EXPECT_TRUE(ui->read_state().gauge_visible);

  held_pass(kLevelSize, -1);
  EXPECT_EQ(scene->mass_levels.level[n], 0.0f);
  EXPECT_EQ(scene->nodes[n].inv_mass, 0.0f);  // an anchor now
  // The velocity set above is cleared once the node becomes an anchor.
  EXPECT_EQ(scene->nodes[n].vx, 0.0f);
  EXPECT_EQ(ui->read_state().gauge_value, 0.0f);

  held_pass(kLevelSize, 1);
  // Stepping back up from 0 gives 6.35, which falls in table entry 6.
  EXPECT_NEAR(scene->mass_levels.level[n], 6.35f, 1e-6f);
  EXPECT_EQ(scene->nodes[n].inv_mass, scene->mass_levels.table[6]);
  EXPECT_EQ(ui->read_state().gauge_value, scene->mass_levels.level[n] * scene->mass_levels.scale);
  EXPECT_EQ(pointer_now(), (Pointer{200, 150}));
}

TEST_F(LevelTools, SizeOfAGroupLeavesItsAnchorsAlone) {
  const int anchor = node(100, 150, true);
  const int m1 = node(200, 150);
  const int m2 = node(300, 150);
  spring(anchor, m1);
  spring(m1, m2);
  editor->shift = true;
  point_at(200, 150);
  editor->pick_nodes(*scene, *ui);
  ASSERT_EQ(editor->selected_nodes.size(), 3u);
  press_at(200, 150);
  editor->show_level_gauge(*scene, *ui, kLevelSize);
  // The press shows the picked node m1 at the default node level 64.
  EXPECT_EQ(ui->read_state().gauge_value, 64.0f * scene->mass_levels.scale);
  held_pass(kLevelSize, 1);
  EXPECT_EQ(scene->mass_levels.level[anchor], 0.0f);
  EXPECT_EQ(scene->nodes[anchor].inv_mass, 0.0f);
  EXPECT_NEAR(scene->mass_levels.level[m1], 70.35f, 1e-5f);
  EXPECT_NEAR(scene->mass_levels.level[m2], 70.35f, 1e-5f);
  // The anchor counts in the mean but adds nothing.
  EXPECT_NEAR(ui->read_state().gauge_value, 2.0f * 70.35f / 127.0f / 3.0f, 1e-6f);
  EXPECT_EQ(check_scene_invariants(*scene), "");
}

TEST_F(LevelTools, OnlyTheSignOfTheSidewaysMotionCounts) {
  const int s = picked_spring();
  press_at(200, 150);
  editor->show_level_gauge(*scene, *ui, kLevelMuffle);
  // Vertical motion is ignored: dy 7 adds nothing beyond the +6.35 that the sign of dx gives, and
  // dx 0 with dy -30 changes nothing.
  held_pass(kLevelMuffle, 5, 7);
  EXPECT_NEAR(scene->damping_levels.level[s], 63.5f + 6.35f, 1e-5f);
  EXPECT_EQ(pointer_now(), (Pointer{200, 150}));
  EXPECT_EQ(editor->prev_x, 200);
  EXPECT_EQ(editor->prev_y, 150);
  held_pass(kLevelMuffle, 0, -30);
  EXPECT_NEAR(scene->damping_levels.level[s], 63.5f + 6.35f, 1e-5f);
}

// The release and the right button hide the gauge; held passes after that
// go on writing the value only.
TEST_F(LevelTools, HeldPassesWriteOnlyTheGaugeValue) {
  picked_spring();
  press_at(200, 150);
  editor->show_level_gauge(*scene, *ui, kLevelTighten);
  // The gauge is hidden between the press and the held pass, as on a release or a right-button
  // press.
  ui->hide_gauge();
  held_pass(kLevelTighten, 4);
  const UiState g = ui->read_state();
  EXPECT_FALSE(g.gauge_visible);
  EXPECT_EQ(g.gauge_x, 200);
  EXPECT_EQ(g.gauge_y, 150);
  // Position stays at the press point while the value keeps following the level.
  EXPECT_EQ(g.gauge_value, stepped(63.5f, 0.05f) * scene->stiffness_levels.scale);
}

TEST_F(LevelTools, WithNothingSelectedNothingIsShownChangedOrMoved) {
  node(400, 400);
  point_at(50, 50);
  editor->pick_nodes(*scene, *ui);
  ASSERT_TRUE(editor->selected_nodes.empty());
  // A preset value of 0.3 shows that the tools never write the gauge when nothing is selected.
  ui->set_gauge_value(0.3f);
  const std::string before = scene_fingerprint(*scene);
  for (int kind : {kLevelSize, kLevelTighten, kLevelStretch, kLevelMuffle}) {
    glfw27::glfwSetMousePos(11, 22);
    press_at(200, 150);
    // Previous point set apart from the press point, so any write by the tools would show.
    editor->prev_x = 5;
    editor->prev_y = 6;
    editor->show_level_gauge(*scene, *ui, kind);
    held_pass(kind, 3);
    EXPECT_EQ(pointer_now(), (Pointer{11, 22})) << kind;
    EXPECT_EQ(editor->prev_x, 5);
    EXPECT_EQ(editor->prev_y, 6);
    const UiState g = ui->read_state();
    EXPECT_FALSE(g.gauge_visible);
    EXPECT_EQ(g.gauge_value, 0.3f);
  }
  EXPECT_EQ(scene_fingerprint(*scene), before);
}

TEST_F(LevelTools, AnotherKindOnlyReturnsThePointer) {
  const int n = node(200, 150);
  point_at(200, 150);
  editor->pick_nodes(*scene, *ui);
  glfw27::glfwSetMousePos(0, 0);
  press_at(210, 160);
  // Nodes are selected but tighten works on springs, so no gauge is shown; the pointer still goes
  // to the press point.
  editor->show_level_gauge(*scene, *ui, kLevelTighten);  // springs, but nodes are selected
  EXPECT_FALSE(ui->read_state().gauge_visible);
  EXPECT_EQ(pointer_now(), (Pointer{210, 160}));
  glfw27::glfwSetMousePos(0, 0);
  // Kind 7 is no known kind; the pass only puts the pointer back, and the node keeps its default
  // level 64.
  held_pass(7, 3);
  EXPECT_EQ(pointer_now(), (Pointer{210, 160}));
  EXPECT_EQ(scene->mass_levels.level[n], 64.0f);
  EXPECT_FALSE(ui->read_state().gauge_visible);
}

// Items deleted between the pick and the press (a scene command in between)
// are left out: the tools never follow a cleared end reference.
TEST_F(LevelTools, DeletedItemsAreLeftOut) {
  const int s = picked_spring();
  // The spring is removed after the pick, so the press and passes must prune it from the
  // selection.
  remove_spring(s);
  glfw27::glfwSetMousePos(1, 2);
  press_at(200, 150);
  for (int kind : {kLevelTighten, kLevelStretch, kLevelMuffle}) {
    editor->show_level_gauge(*scene, *ui, kind);
    held_pass(kind, 1);
  }
  EXPECT_FALSE(ui->read_state().gauge_visible);
  EXPECT_EQ(pointer_now(), (Pointer{1, 2}));
  EXPECT_TRUE(editor->selected_springs.empty());
  EXPECT_EQ(check_scene_invariants(*scene), "");

  // Of a group of two nodes one is deleted: the other is adjusted alone.
  const int a = node(100, 300);
  const int b = node(200, 300);
  spring(a, b);
  editor->shift = true;
  point_at(100, 300);
  editor->pick_nodes(*scene, *ui);
  ASSERT_EQ(editor->selected_nodes.size(), 2u);
  // One node of the picked pair is removed; the tools adjust the other one alone, from 64 to
  // 70.35.
  remove_node(b);
  press_at(100, 300);
  editor->show_level_gauge(*scene, *ui, kLevelSize);
  held_pass(kLevelSize, 1);
  EXPECT_NEAR(scene->mass_levels.level[a], 70.35f, 1e-5f);
  EXPECT_EQ(ui->read_state().gauge_value, scene->mass_levels.level[a] * scene->mass_levels.scale);
  EXPECT_EQ(ids_of(editor->selected_nodes), std::vector<int>{a});
  EXPECT_EQ(check_scene_invariants(*scene), "");
}

}  // namespace
