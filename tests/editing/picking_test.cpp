/*
 * Checks the editor's picking and strike tools on scenes built node by node. pick_nodes takes the
 * nearest active node, and pick_springs the nearest spring measured to its midpoint, whose
 * distance from the pointer is strictly under a radius that grows with the interface scale. Either
 * picker fills the editor's selection lists and sets highlights by tool, and with Shift held the
 * pick grows over the connected group. strike and strike_drag add a kick built from two runtime
 * random draws to the free, moving, selected nodes, and mark_pressed recolours the selection. The
 * tests reseed the runtime generator so each expected kick can be recomputed bit for bit.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "editing_test_support.h"
#include "platform/runtime_rand.h"

namespace {

using Picking = EditingTest;

struct Offset {
  float dx, dy;
};

// Nodes made in list order (ids 0, 1, ...) at offsets from the pointer at
// (300, 200); the expected pick is an index into that list, -1 for none.
struct NodePickCase {
  const char* what;
  std::vector<Offset> nodes;
  int expected;
  int removed = -1;  // a node deleted again before the pick
};

// Radius 25 at 640 by 480, measured as |dx| + |dy|. {15, 15} is 21.2 in a straight line but 30 by
// this measure, so it is not picked, while {12, -12.5} sums to 24.5 and is. A distance equal to
// the radius misses. A tie at 20, {10, 10} against {-20, 0}, goes to id 0 whichever node was made
// first.
TEST(PickNodes, NearestActiveNodeInsideTheRadiusLowestIdOnTies) {
  const NodePickCase cases[] = {
      {"inside the radius", {{24, 0}}, 0},
      {"exactly at the radius", {{25, 0}}, -1},
      {"exactly at the radius, up", {{0, -25}}, -1},
      {"Manhattan 30, straight line 21", {{15, 15}}, -1},
      {"just inside, both axes", {{12, -12.5f}}, 0},
      {"tie: lower id wins", {{10, 10}, {-20, 0}}, 0},
      {"tie: lower id wins, other order", {{-20, 0}, {10, 10}}, 0},
      {"strictly nearer wins", {{20, 0}, {5, 5}}, 1},
      {"inactive node is ignored", {{1, 0}, {20, 0}}, 1, 0},
      {"under the pointer", {{0, 0}, {1, 0}}, 0},
  };
  for (const NodePickCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh scene, ui and editor for each case, so node ids start at 0 and match the list
    // indices.
    auto scene = std::make_unique<Scene>(44100, 64);
    Ui ui(640, 480);
    Editor editor(640, 480, 50);
    for (const Offset& o : c.nodes) add_craft_node(*scene, 300 + o.dx, 200 + o.dy, false);
    // The deleted node keeps its id, so later nodes keep their list index; here the deleted node
    // is the nearest and must still be skipped.
    if (c.removed >= 0) scene->delete_nodes(IdList{c.removed});
    editor.mouse_x = 300;
    editor.mouse_y = 200;
    editor.pick_nodes(*scene, ui);
    if (c.expected < 0) {
      EXPECT_TRUE(editor.selected_nodes.empty());
    } else {
      EXPECT_EQ(ids_of(editor.selected_nodes), std::vector<int>{c.expected});
    }
    // A node pick leaves both spring lists empty.
    EXPECT_TRUE(editor.selected_springs.empty());
    EXPECT_TRUE(editor.selected_spring_ends.empty());
  }
}

// At 1920 by 1080 each radius is the 640 by 480 one multiplied by the interface scale.
class PickingAtFullHd : public EditingTest {
 protected:
  PickingAtFullHd() : EditingTest(1920, 1080) {}
};

TEST_F(PickingAtFullHd, RadiiGrowWithTheInterfaceScale) {
  // Scale 2.25: node radius 56.25, spring radius 112.5.
  const int near = node(300 + 56, 200);
  // Exactly 56.25 below the pointer, which is at the radius and so is not picked; that leaves
  // `near` as the only candidate.
  node(300, 200 + 56.25f);
  const int a = node(1000, 600, true);
  const int b = node(1000, 700, true);  // midpoint (1000, 650)
  const int s = spring(a, b);
  point_at(300, 200);
  editor->pick_nodes(*scene, *ui);
  EXPECT_EQ(ids_of(editor->selected_nodes), std::vector<int>{near});
  // 112 left of the midpoint, under 112.5, so the spring is picked.
  point_at(1000 - 112, 650);
  editor->pick_springs(*scene, *ui);
  EXPECT_EQ(ids_of(editor->selected_springs), std::vector<int>{s});
  // 113 below the midpoint, beyond 112.5, so the spring list empties again.
  point_at(1000, 650 + 113);
  editor->pick_springs(*scene, *ui);
  EXPECT_TRUE(editor->selected_springs.empty());
}

// At this size the spring radius is 50, twice the node radius, measured to each midpoint; the
// cases probe it from both sides and at ties.
TEST_F(Picking, SpringsArePickedByTheirMidpoint) {
  // Midpoints: s0 (300, 200), s1 (340, 200), s2 (300, 300).
  const int s0 = spring(node(250, 200, true), node(350, 200, true));
  const int s1 = spring(node(320, 180, true), node(360, 220, true));
  const int s2 = spring(node(300, 275, true), node(300, 325, true));
  struct Case {
    int x, y;
    int expected;
  };
  const Case cases[] = {
      {300, 200, s0},
      {320, 200, s0},  // 20 from both s0 and s1: the lower id
      {330, 200, s1},
      {389, 200, s1},  // 49
      {390, 200, -1},  // s1 exactly at 50, s0 at 90
      {300, 250, -1},  // s0 and s2 both exactly at 50
      {300, 251, s2},
  };
  for (const Case& c : cases) {
    point_at(c.x, c.y);
    editor->pick_springs(*scene, *ui);
    if (c.expected < 0) {
      EXPECT_TRUE(editor->selected_springs.empty()) << c.x << "," << c.y;
      EXPECT_TRUE(editor->selected_spring_ends.empty());
    } else {
      EXPECT_EQ(ids_of(editor->selected_springs), std::vector<int>{c.expected}) << c.x << "," << c.y;
    }
    EXPECT_TRUE(editor->selected_nodes.empty());
  }
}

// Each tool picks the same node and then the same spring. The highlight kind each gets is that
// tool's entry in kinds. A spring pick leaves its end nodes unhighlighted, and a node pick leaves
// the spring unhighlighted.
TEST_F(Picking, EachToolHighlightsItsPickWithItsKind) {
  const int n = node(300, 200);
  const int far = node(500, 400);
  const int s = spring(n, far);  // midpoint (400, 300)
  // One highlight kind per tool, indexed by tool number.
  const int kinds[kToolCount] = {3, 4, 2, 2, 2, 2, 5, 5};
  for (int tool = 0; tool < kToolCount; ++tool) {
    SCOPED_TRACE(tool);
    ui->select_tool(tool);
    point_at(300, 200);
    editor->pick_nodes(*scene, *ui);
    EXPECT_EQ(highlighted_nodes(), std::vector<int>{n});
    EXPECT_EQ(scene->nodes[n].highlight, kinds[tool]);
    EXPECT_TRUE(highlighted_springs().empty());
    expect_highlights_copied();
    point_at(400, 300);
    editor->pick_springs(*scene, *ui);
    EXPECT_EQ(highlighted_springs(), std::vector<int>{s});
    EXPECT_EQ(scene->springs[s].highlight, kinds[tool]);
    EXPECT_TRUE(highlighted_nodes().empty());  // the ends get none
    expect_highlights_copied();
  }
}

// The test first leaves both a spring and a node selected. It then points at (600, 20), far from
// every node and midpoint. Whichever picker runs, all three lists and every highlight are cleared,
// not only those of the picker's own kind.
TEST_F(Picking, NothingInReachEmptiesEverythingAndClearsAllHighlights) {
  const int a = node(300, 200);
  const int b = node(380, 200);
  spring(a, b);
  point_at(340, 200);
  editor->pick_springs(*scene, *ui);
  ASSERT_FALSE(editor->selected_springs.empty());
  point_at(300, 200);
  editor->pick_nodes(*scene, *ui);
  ASSERT_FALSE(editor->selected_nodes.empty());
  for (bool nodes_first : {true, false}) {
    point_at(600, 20);
    if (nodes_first) {
      editor->pick_nodes(*scene, *ui);
    } else {
      editor->pick_springs(*scene, *ui);
    }
    EXPECT_TRUE(editor->selected_nodes.empty());
    EXPECT_TRUE(editor->selected_springs.empty());
    EXPECT_TRUE(editor->selected_spring_ends.empty());
    EXPECT_TRUE(highlighted_nodes().empty());
    EXPECT_TRUE(highlighted_springs().empty());
    expect_highlights_copied();
  }
}

// A chain n0 - n1 - n2 (springs s0 = n0 n1, s1 = n1 n2) and a lone n3.
class PickingGroups : public EditingTest {
 protected:
  // Shift is held for every test of this fixture; a test that wants the plain pick clears it.
  void SetUp() override {
    n0 = node(100, 100);
    n1 = node(200, 100);
    n2 = node(300, 100);
    n3 = node(100, 300);
    s0 = spring(n0, n1);
    s1 = spring(n1, n2);
    editor->shift = true;
  }
  // After a group pick every visited flag, across the whole fixed-size link tables, must be back
  // to 0. The ASSERT_EQ returns only from this helper, not from the test.
  void expect_no_visited_flags() const {
    for (int i = 0; i < kMaxNodes; ++i) ASSERT_EQ(scene->node_links[i].visited, 0) << i;
    for (int i = 0; i < kMaxSprings; ++i) ASSERT_EQ(scene->spring_links[i].visited, 0) << i;
  }
  int n0, n1, n2, n3, s0, s1;
};

TEST_F(PickingGroups, ShiftPicksTheConnectedNodesPickedOneFirst) {
  point_at(200, 100);
  editor->pick_nodes(*scene, *ui);
  // The walk's depth-first order from n1: n1, then n0 through s0, then n2.
  EXPECT_EQ(ids_of(editor->selected_nodes), (std::vector<int>{n1, n0, n2}));
  // Selection order follows the walk, but highlighted_nodes comes back in id order here.
  EXPECT_EQ(highlighted_nodes(), (std::vector<int>{n0, n1, n2}));
  expect_no_visited_flags();
  EXPECT_EQ(check_scene_invariants(*scene), "");

  // n3 has no links, so its group is itself; the chain's highlights must be gone.
  point_at(100, 300);
  editor->pick_nodes(*scene, *ui);
  EXPECT_EQ(ids_of(editor->selected_nodes), std::vector<int>{n3});
  EXPECT_EQ(highlighted_nodes(), std::vector<int>{n3});
  expect_no_visited_flags();
}

TEST_F(PickingGroups, ShiftPicksTheConnectedSpringsAndListsTheirEndsOnce) {
  point_at(250, 100);  // midpoint of s1
  editor->pick_springs(*scene, *ui);
  // Springs come in walk order from the picked s1.
  EXPECT_EQ(ids_of(editor->selected_springs), (std::vector<int>{s1, s0}));
  // n1 ends both springs and is listed once; ascending.
  EXPECT_EQ(ids_of(editor->selected_spring_ends), (std::vector<int>{n0, n1, n2}));
  EXPECT_EQ(highlighted_springs(), (std::vector<int>{s0, s1}));
  EXPECT_TRUE(highlighted_nodes().empty());
  expect_no_visited_flags();

  // Without Shift the same pointer gives only s1 and its two ends.
  editor->shift = false;
  editor->pick_springs(*scene, *ui);
  EXPECT_EQ(ids_of(editor->selected_springs), std::vector<int>{s1});
  EXPECT_EQ(ids_of(editor->selected_spring_ends), (std::vector<int>{n1, n2}));
}

// s0 is stored as (n2, n1), so the ascending ends list cannot come from the stored end order.
TEST_F(Picking, SpringEndsAreAscendingWhateverTheEndOrder) {
  const int n0 = node(100, 100);
  const int n1 = node(200, 100);
  const int n2 = node(300, 100);
  spring(n2, n1);  // A = n2, B = n1
  spring(n1, n0);
  editor->shift = true;
  point_at(250, 100);
  editor->pick_springs(*scene, *ui);
  EXPECT_EQ(ids_of(editor->selected_spring_ends), (std::vector<int>{n0, n1, n2}));
}

// The kick of the draws (r1, r2), worked out as the strike does.
struct Kick {
  float ix, iy;
};
// theta is r1 / 32767 of a full turn, multiplied in double and rounded to float. m runs from 5 at
// r2 = 0 to 10 at r2 = 32767. The float and double casts are kept exactly so that results compare
// with EXPECT_EQ.
Kick kick_of(int r1, int r2) {
  const float theta = static_cast<float>(static_cast<double>(static_cast<float>(r1) / 32767.0f) * 6.283185307179586);
  const float m = (static_cast<float>(r2) / 32767.0f) * 5.0f + 5.0f;
  return {static_cast<float>(std::cos(static_cast<double>(theta)) * m),
          static_cast<float>(std::sin(static_cast<double>(theta)) * m)};
}

// Reads the next two draws and then reseeds, so the strike that follows consumes the same two
// draws.
Kick next_kick_after_seed(uint32_t seed) {
  rt::srand(seed);
  const int r1 = rt::rand();
  const int r2 = rt::rand();
  rt::srand(seed);
  return kick_of(r1, r2);
}

TEST(StrikeKick, FirstDrawsOfSeedOneGiveTheKnownKick) {
  // Seed 1 draws 41 and 18467: angle 0.00786 rad, magnitude 7.8179.
  rt::srand(1);
  ASSERT_EQ(rt::rand(), 41);
  ASSERT_EQ(rt::rand(), 18467);
  const Kick k = kick_of(41, 18467);
  // Compared as bit patterns, so any change in rounding shows.
  EXPECT_EQ(bits(k.ix), 0x40fa2a79u);
  EXPECT_EQ(bits(k.iy), 0x3d7bc0b0u);
}

// Of the five selected nodes only mass and other_mass are free, active and not anchors. Both get
// the same kick added to their velocity, so the draws are taken once per strike, not once per
// node. other_mass starts at rest, so its velocity is the seed-1 kick itself.
TEST_F(Picking, StrikeKicksEveryFreeActiveMassByTheSameDraws) {
  const int mass = node(100, 100);
  const int anchor = node(200, 100, true);
  const int held = node(300, 100);
  const int gone = node(400, 100);
  const int other_mass = node(500, 100);
  const int untouched = node(600, 100);
  scene->nodes[held].free = 0;
  remove_node(gone);
  scene->nodes[mass].vx = 1.5f;
  scene->nodes[mass].vy = -0.25f;
  editor->selected_nodes = IdList{mass, anchor, held, gone, other_mass};

  const Kick k = next_kick_after_seed(1);
  editor->strike(*scene, *ui);
  EXPECT_EQ(scene->nodes[mass].vx, 1.5f + k.ix);
  EXPECT_EQ(scene->nodes[mass].vy, -0.25f + k.iy);
  EXPECT_EQ(bits(scene->nodes[other_mass].vx), 0x40fa2a79u);
  EXPECT_EQ(bits(scene->nodes[other_mass].vy), 0x3d7bc0b0u);
  // untouched was never selected; the other three were selected but must be skipped.
  for (int id : {anchor, held, gone, untouched}) {
    EXPECT_EQ(scene->nodes[id].vx, 0.0f) << id;
    EXPECT_EQ(scene->nodes[id].vy, 0.0f) << id;
  }
  // The bounds of m, with slack for float rounding.
  const float magnitude = std::sqrt(k.ix * k.ix + k.iy * k.iy);
  EXPECT_GE(magnitude, 5.0f - 1e-4f);
  EXPECT_LE(magnitude, 10.0f + 1e-4f);
}

// A picked spring's ends are what strike acts on: the free end a is kicked, and the anchor end b
// is not.
TEST_F(Picking, StrikeOnAPickedSpringKicksItsMovingEnds) {
  const int a = node(100, 100);
  const int b = node(200, 100, true);
  spring(a, b);
  point_at(150, 100);
  editor->pick_springs(*scene, *ui);
  const Kick k = next_kick_after_seed(99);
  editor->strike(*scene, *ui);
  EXPECT_EQ(scene->nodes[a].vx, k.ix);
  EXPECT_EQ(scene->nodes[a].vy, k.iy);
  EXPECT_EQ(scene->nodes[b].vx, 0.0f);  // the anchor end
}

// An empty selection still takes two draws, so the generator stays in step. After reseeding and a
// strike, the next draw must be the third.
TEST_F(Picking, StrikeWithNothingSelectedStillTakesTwoDraws) {
  const int n = node(100, 100);
  rt::srand(7);
  rt::rand();
  rt::rand();
  const int third = rt::rand();
  rt::srand(7);
  editor->strike(*scene, *ui);
  EXPECT_EQ(rt::rand(), third);
  EXPECT_EQ(scene->nodes[n].vx, 0.0f);
  EXPECT_EQ(scene->nodes[n].vy, 0.0f);
}

// Each axis gets its delta times 0.05 times its kick component, added to the velocity, so a zero
// delta leaves that axis exactly unchanged. The seed varies with dx so the cases use different
// draws.
TEST_F(Picking, StrikeDragScalesEachAxisByItsOwnMotion) {
  struct Case {
    int dx, dy;
  };
  const Case cases[] = {{0, 0}, {4, 0}, {0, -3}, {2, 5}};
  const int n = node(100, 100);
  editor->selected_nodes = IdList{n};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy);
    scene->nodes[n].vx = 0.5f;
    scene->nodes[n].vy = 0.5f;
    editor->delta_x = c.dx;
    editor->delta_y = c.dy;
    const Kick k = next_kick_after_seed(1234 + c.dx);
    editor->strike_drag(*scene, *ui);
    const float dvx = static_cast<float>(c.dx) * 0.05f * k.ix;
    const float dvy = static_cast<float>(c.dy) * 0.05f * k.iy;
    EXPECT_EQ(scene->nodes[n].vx, 0.5f + dvx);
    EXPECT_EQ(scene->nodes[n].vy, 0.5f + dvy);
    if (c.dx == 0) {
      EXPECT_EQ(scene->nodes[n].vx, 0.5f);
    }
    if (c.dy == 0) {
      EXPECT_EQ(scene->nodes[n].vy, 0.5f);
    }
  }
}

// mark_pressed replaces the tool's highlight with kHighlightPressed on the selected items only;
// the spring's ends stay unhighlighted.
TEST_F(Picking, MarkPressedTurnsTheSelectionRedAndKeepsTheRest) {
  const int a = node(100, 100);
  const int b = node(200, 100);
  const int s = spring(a, b);
  ui->select_tool(kToolCut);
  point_at(150, 100);
  editor->pick_springs(*scene, *ui);
  ASSERT_EQ(scene->springs[s].highlight, kHighlightCut);
  editor->mark_pressed(*scene, *ui);
  EXPECT_EQ(scene->springs[s].highlight, kHighlightPressed);
  EXPECT_TRUE(highlighted_nodes().empty());
  expect_highlights_copied();

  // After a node pick with another tool, only that node turns pressed and no spring highlight is
  // left.
  ui->select_tool(kToolDestroy);
  point_at(100, 100);
  editor->pick_nodes(*scene, *ui);
  editor->mark_pressed(*scene, *ui);
  EXPECT_EQ(highlighted_nodes(), std::vector<int>{a});
  EXPECT_EQ(scene->nodes[a].highlight, kHighlightPressed);
  EXPECT_TRUE(highlighted_springs().empty());
}

// With nothing selected, mark_pressed sets no highlight. The node's earlier highlight was cleared
// by the empty spring pick and stays 0.
TEST_F(Picking, MarkPressedWithNothingSelectedChangesNoHighlight) {
  const int a = node(100, 100);
  point_at(100, 100);
  editor->pick_nodes(*scene, *ui);  // strike: kind 3
  point_at(400, 400);
  editor->pick_springs(*scene, *ui);  // nothing: every highlight 0
  editor->mark_pressed(*scene, *ui);
  EXPECT_TRUE(highlighted_nodes().empty());
  EXPECT_TRUE(highlighted_springs().empty());
  EXPECT_EQ(scene->nodes[a].highlight, 0);
}

// A selection can outlive its items when a scene command runs between the
// pick and the press: nothing may then act on, or through, what is gone.
TEST_F(Picking, StaleSelectionsActOnlyOnItemsThatStillExist) {
  const int a = node(100, 100);
  const int b = node(200, 100);
  const int c = node(300, 100);
  const int s0 = spring(a, b);
  spring(b, c);
  editor->shift = true;
  point_at(150, 100);
  editor->pick_springs(*scene, *ui);
  ASSERT_EQ(editor->selected_springs.size(), 2u);
  ASSERT_EQ(ids_of(editor->selected_spring_ends), (std::vector<int>{a, b, c}));
  // After these removals both springs and c are gone, yet the selection lists still name them.
  remove_spring(s0);
  remove_node(c);  // and with it the other spring

  // Nothing removed gets pressed: s0 and c keep highlight 0.
  editor->mark_pressed(*scene, *ui);
  EXPECT_TRUE(highlighted_springs().empty());
  EXPECT_EQ(scene->springs[s0].highlight, 0);
  EXPECT_EQ(scene->nodes[c].highlight, 0);

  // The kick reaches a and b, which are still active ends, but not the deleted c.
  const Kick k = next_kick_after_seed(3);
  editor->strike(*scene, *ui);
  EXPECT_EQ(scene->nodes[a].vx, k.ix);
  EXPECT_EQ(scene->nodes[b].vx, k.ix);
  EXPECT_EQ(scene->nodes[c].vx, 0.0f);  // deleted: keeps its reset value
  EXPECT_EQ(scene->nodes[c].vy, 0.0f);
}

}  // namespace
