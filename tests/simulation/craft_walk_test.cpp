/*
 * Tests the craft tool's walks against plain loops over the same floats. LineWalk visits a
 * string's points from the end x1 back toward x0 and marks the first and last point. GridWalk
 * visits a preview's grid column by column and marks the border. Worked drags are traced point by
 * point. Degenerate inputs (NaN, infinities, zero or wrong-sign steps, steps too small to move x,
 * oversized counts) must yield no points. Random inputs must give bit-identical results to the
 * reference loops wherever those loops end.
 */
#include "simulation/craft_walk.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "scene_test_support.h"

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::nanf("");

// Takes the walk by value and drains the copy, so the caller's walk keeps its state;
// MirroredAndMixedDirections relies on this to call on_border after walking.
std::vector<LinePoint> walk_all(LineWalk walk) {
  std::vector<LinePoint> out;
  LinePoint p;
  while (walk.next(p)) out.push_back(p);
  return out;
}

std::vector<GridPoint> walk_all(GridWalk walk) {
  std::vector<GridPoint> out;
  GridPoint p;
  while (walk.next(p)) out.push_back(p);
  return out;
}

// The string walk written out plainly, as a loop over P with only the x test.
// Gives up (returns false) where that loop would not end.
bool plain_line_walk(float x0, float x1, float y1, float sx, float sy, std::vector<LinePoint>& out) {
  // Starts at the end point and subtracts the step each turn while px is still strictly on the
  // end's side of x0. A point is first when it is the end itself, and last when the next step
  // would reach or pass x0.
  float px = x1, py = y1;
  while (x0 > x1 ? px < x0 : px > x0) {
    // Past 10000 points the loop is treated as endless; the random test then requires LineWalk to
    // yield nothing.
    if (out.size() > 10000) return false;
    const bool first = px == x1;
    const float next = px - sx;
    const bool last = !first && (x0 > x1 ? next >= x0 : next <= x0);
    out.push_back(LinePoint{px, py, static_cast<int>(out.size()), first, last});
    px = px - sx;
    py = py - sy;
  }
  return true;
}

// The craft tool's step, from a press point to a pointer.
LineStep step_for(float sx, float sy, float ex, float ey, int spacing) { return craft_line_step(sx, sy, ex, ey, spacing); }

TEST(LineWalk, DragOnEmptySpaceFromThePartsExample) {
  // Spacing 80, from (100, 100) to (700, 400): eight steps, nine points.
  const LineStep st = step_for(100, 100, 700, 400, 80);
  EXPECT_NEAR(st.step_x, 74.7788f, 5e-4f);
  EXPECT_NEAR(st.step_y, 37.3894f, 5e-4f);
  const auto pts = walk_all(LineWalk(100, 700, 400, st.step_x, st.step_y));
  ASSERT_EQ(pts.size(), 9u);
  EXPECT_EQ(pts[0].x, 700.0f);
  EXPECT_EQ(pts[0].y, 400.0f);
  EXPECT_TRUE(pts[0].first);
  EXPECT_FALSE(pts[0].last);
  for (int i = 1; i < 8; ++i) {
    EXPECT_FALSE(pts[i].first || pts[i].last) << i;
    EXPECT_EQ(pts[i].index, i);
  }
  // Eight steps of 74.7788 take x from 700 to 101.77, still above 100; one more would land near
  // 27, so the ninth point is the last.
  EXPECT_TRUE(pts[8].last);
  EXPECT_NEAR(pts[8].x, 101.77f, 0.01f);
  EXPECT_NEAR(pts[8].y, 100.88f, 0.01f);
}

TEST(LineWalk, OvershootingStepEndsOnePointEarly) {
  // Spacing 80, from (588, 757) to (861, 707): three steps of about 91.0000076
  // in x, whose third passes x0, so only three points.
  const LineStep st = step_for(588, 757, 861, 707, 80);
  EXPECT_GT(st.step_x, 91.0f);
  const auto pts = walk_all(LineWalk(588, 861, 707, st.step_x, st.step_y));
  ASSERT_EQ(pts.size(), 3u);
  EXPECT_EQ(pts[0].x, 861.0f);
  EXPECT_EQ(pts[1].x, 770.0f);
  EXPECT_NEAR(pts[1].y, 723.67f, 0.01f);
  // 861 minus two steps of about 91 is 679; the next step reaches x0 at 588, so 679 is last and no
  // point is placed at the start.
  EXPECT_EQ(pts[2].x, 679.0f);
  EXPECT_NEAR(pts[2].y, 740.33f, 0.01f);
  EXPECT_TRUE(pts[0].first);
  EXPECT_FALSE(pts[1].last);
  EXPECT_TRUE(pts[2].last);
}

TEST(LineWalk, ShortDragIsTheEndPointAlone) {
  // Exactly one spacing measures a hair short: no whole step fits, the step
  // is infinite and only the end is visited; it counts as the first point.
  const LineStep st = step_for(100, 100, 180, 100, 80);
  EXPECT_TRUE(std::isinf(st.step_x));
  const auto pts = walk_all(LineWalk(100, 180, 100, st.step_x, st.step_y));
  ASSERT_EQ(pts.size(), 1u);
  EXPECT_TRUE(pts[0].first);
  // A lone point is first and so never last, since last requires not first.
  EXPECT_FALSE(pts[0].last);
  EXPECT_EQ(pts[0].x, 180.0f);
}

TEST(LineWalk, WalksThatWouldNotEndYieldNothing) {
  struct Case {
    const char* what;
    float x0, x1, y1, sx, sy;
  };
  const Case cases[] = {
      {"same x", 300, 300, 100, 50, 50},
      {"zero step", 100, 300, 100, 0, 10},
      {"step away from the start", 100, 300, 100, -50, 0},
      {"NaN step", 100, 300, 100, kNaN, 0},
      {"NaN y step on a long walk", 100, 300, 100, 50, kNaN},
      {"infinite y step on a long walk", 100, 300, 100, 50, kInf},
      {"NaN end", 100, kNaN, 100, 50, 0},
      {"infinite start", -kInf, 300, 100, 50, 0},
      {"infinite end y", 100, 300, kInf, 50, 0},
      // Ends a hair apart: a step smaller than half an ulp of x never moves x.
      {"x stops changing", 1000.0f, 1000.0001f, 100, 1.0e-5f, 50},
      {"x stops changing further on", 16777218.0f, 16777216.0f, 0, -0.5f, 0},
      {"absurd count", 0, 1.0e6f, 0, 1.0f, 0},
      {"y overflows", 0, 1000, 0, 1, 3.0e38f},
  };
  // Each case must give a zero count and a next that fails at once, not a partial walk.
  for (const Case& c : cases) {
    LineWalk walk(c.x0, c.x1, c.y1, c.sx, c.sy);
    EXPECT_EQ(walk.count(), 0) << c.what;
    LinePoint p;
    EXPECT_FALSE(walk.next(p)) << c.what;
  }
  // An infinite step of the right sign is one point whatever step_y is.
  EXPECT_EQ(LineWalk(100, 300, 100, kInf, kNaN).count(), 1);
  EXPECT_EQ(LineWalk(300, 100, 100, -kInf, kInf).count(), 1);
  // The largest count still walks.
  EXPECT_EQ(LineWalk(0, kMaxWalkPoints, 0, 1.0f, 0).count(), kMaxWalkPoints);
  EXPECT_EQ(LineWalk(0, kMaxWalkPoints + 1, 0, 1.0f, 0).count(), 0);
}

TEST(LineWalk, LengthThatIsNotFiniteGivesNoWalk) {
  // The x span of 6e38 overflows float to infinity, and the step derived from it comes out NaN,
  // which LineWalk treats as no walk.
  const LineStep st = step_for(-3.0e38f, 0, 3.0e38f, 0, 50);
  EXPECT_TRUE(std::isnan(st.step_x));
  EXPECT_EQ(LineWalk(-3.0e38f, 3.0e38f, 0, st.step_x, st.step_y).count(), 0);
}

TEST(LineWalk, SamePointsAsThePlainLoopOnRandomLines) {
  std::mt19937 rng(1234);
  std::uniform_real_distribution<float> coord(0.0f, 1920.0f);
  std::uniform_int_distribution<int> spacing(10, 120);
  int walks_with_points = 0;
  // Half the trials use whole pixels, and every seventh sets the end within 2e-4 of the start in
  // x, where the steps are tiny or the plain loop would not end.
  for (int trial = 0; trial < 4000; ++trial) {
    float sx = coord(rng), sy = coord(rng), ex = coord(rng), ey = coord(rng);
    if (trial % 2 == 0) {  // whole pixels, as the pointer gives
      sx = std::floor(sx), sy = std::floor(sy), ex = std::floor(ex), ey = std::floor(ey);
    }
    if (trial % 7 == 0) ex = sx + (trial % 3) * 1.0e-4f;  // nearly vertical lines
    const LineStep st = step_for(sx, sy, ex, ey, spacing(rng));
    std::vector<LinePoint> expected;
    const bool ends = plain_line_walk(sx, ex, ey, st.step_x, st.step_y, expected);
    const auto got = walk_all(LineWalk(sx, ex, ey, st.step_x, st.step_y));
    // Where the reference gives up, LineWalk must produce nothing at all.
    if (!ends) {
      EXPECT_TRUE(got.empty()) << trial;
      continue;
    }
    ASSERT_EQ(got.size(), expected.size()) << trial;
    for (size_t i = 0; i < got.size(); ++i) {
      // Bits are compared so that a difference in rounding or in the sign of zero still fails.
      ASSERT_EQ(bits(got[i].x), bits(expected[i].x)) << trial << " point " << i;
      ASSERT_EQ(bits(got[i].y), bits(expected[i].y)) << trial << " point " << i;
      ASSERT_EQ(got[i].first, expected[i].first) << trial << " point " << i;
      ASSERT_EQ(got[i].last, expected[i].last) << trial << " point " << i;
    }
    walks_with_points += !got.empty();
  }
  // Keeps the test from passing vacuously: most of the 4000 random lines must yield points.
  EXPECT_GT(walks_with_points, 3000);
}

TEST(GridWalk, FourByFourTowardThePressPoint) {
  // Press (300, 300), pointer (100, 100), spacing 50.
  const auto pts = walk_all(GridWalk(grid_preview(300, 300, 100, 100, 50)));
  // x and y each run 100, 150, 200, 250, with the press value 300 excluded, giving 4 by 4 points
  // listed column by column, with the row changing fastest.
  ASSERT_EQ(pts.size(), 16u);
  int k = 0;
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r, ++k) {
      EXPECT_EQ(pts[k].x, 100.0f + 50 * c);
      EXPECT_EQ(pts[k].y, 100.0f + 50 * r);
      EXPECT_EQ(pts[k].column, c);
      EXPECT_EQ(pts[k].row, r);
      // The border is the outer ring: the first or last column or row.
      const bool inner = (c == 1 || c == 2) && (r == 1 || r == 2);
      EXPECT_EQ(pts[k].border, !inner) << c << "," << r;
    }
  }
}

TEST(GridWalk, MirroredAndMixedDirections) {
  // Press (100, 100), pointer (300, 300): columns from 300 down to 150.
  auto pts = walk_all(GridWalk(grid_preview(100, 100, 300, 300, 50)));
  ASSERT_EQ(pts.size(), 16u);
  EXPECT_EQ(pts[0].x, 300.0f);
  EXPECT_EQ(pts[15].x, 150.0f);
  EXPECT_EQ(pts[15].y, 150.0f);
  // Press (100, 300), pointer (300, 100): columns 300..150, rows 100..250.
  GridWalk mixed(grid_preview(100, 300, 300, 100, 50));
  pts = walk_all(mixed);
  ASSERT_EQ(pts.size(), 16u);
  EXPECT_EQ(pts[1].x, 300.0f);
  EXPECT_EQ(pts[1].y, 150.0f);
  EXPECT_EQ(pts[4].x, 250.0f);
  EXPECT_EQ(pts[4].y, 100.0f);
  // The border rule for the neighbours the preview draws to.
  EXPECT_FALSE(mixed.on_border(250, 150));
  EXPECT_TRUE(mixed.on_border(250, 100));
  EXPECT_TRUE(mixed.on_border(250, 250));
  EXPECT_FALSE(mixed.on_border(200, 200));
  EXPECT_TRUE(mixed.on_border(150, 200));
}

TEST(GridWalk, SmallAndDegenerateGrids) {
  struct Case {
    const char* what;
    CraftPreview p;
    int columns, rows;
  };
  // Each altered preview breaks one field of a valid 4 by 4 grid, so the zero counts come from
  // that field alone.
  CraftPreview zero_step = grid_preview(300, 300, 100, 100, 50);
  zero_step.step_x = 0;
  CraftPreview wrong_sign = grid_preview(300, 300, 100, 100, 50);
  wrong_sign.step_y = 50;
  CraftPreview inf_step = grid_preview(300, 300, 100, 100, 50);
  inf_step.step_x = -kInf;
  CraftPreview nan_step = grid_preview(300, 300, 100, 100, 50);
  nan_step.step_y = kNaN;
  CraftPreview nan_corner = grid_preview(300, 300, 100, 100, 50);
  nan_corner.x1 = kNaN;
  CraftPreview zeroed;  // a preview never written: all fields zero
  // A span shorter than one spacing still holds the pointer's own point, 1 by 1. Equal press and
  // pointer values on one axis empty that axis, and so the whole grid.
  const Case cases[] = {
      {"two by two", grid_preview(100, 100, 200, 200, 50), 2, 2},
      {"less than a spacing apart", grid_preview(100, 100, 120, 130, 50), 1, 1},
      {"one horizontal line", grid_preview(100, 100, 300, 100, 50), 0, 0},
      {"one vertical line", grid_preview(100, 100, 100, 300, 50), 0, 0},
      {"zero step", zero_step, 0, 0},
      {"step of the wrong sign", wrong_sign, 0, 0},
      {"infinite step", inf_step, 0, 0},
      {"NaN step", nan_step, 0, 0},
      {"NaN corner", nan_corner, 0, 0},
      {"zeroed preview", zeroed, 0, 0},
      {"x stops changing", grid_preview(16777218.0f, 100, 16777216.0f, 300, 0.5f), 0, 0},
      {"absurd size", grid_preview(0, 0, 1000, 1000, 1), 0, 0},
  };
  for (const Case& c : cases) {
    GridWalk walk(c.p);
    EXPECT_EQ(walk.columns(), c.columns) << c.what;
    EXPECT_EQ(walk.rows(), c.rows) << c.what;
    // The points delivered must match columns times rows, so a walk cannot report a size it does
    // not give.
    EXPECT_EQ(walk_all(walk).size(), static_cast<size_t>(c.columns * c.rows)) << c.what;
  }
}

TEST(GridWalk, SamePointsAsThePlainNestedLoops) {
  std::mt19937 rng(99);
  std::uniform_int_distribution<int> coord(0, 1000);
  std::uniform_int_distribution<int> spacing(20, 150);
  for (int trial = 0; trial < 500; ++trial) {
    const CraftPreview p =
        grid_preview(coord(rng), coord(rng), coord(rng) + 0.25f * (trial % 4), coord(rng), spacing(rng));
    std::vector<GridPoint> expected;
    int column = 0;
    // The reference grid has columns from x1 toward x0 outside and rows from y1 toward y0 inside.
    // It applies the same strict bound and reach-or-pass border test as plain_line_walk on both
    // axes.
    for (float x = p.x1; p.x0 > p.x1 ? x < p.x0 : x > p.x0; x = x - p.step_x, ++column) {
      int row = 0;
      for (float y = p.y1; p.y0 > p.y1 ? y < p.y0 : y > p.y0; y = y - p.step_y, ++row) {
        const float nx = x - p.step_x, ny = y - p.step_y;
        const bool border = x == p.x1 || (p.x0 > p.x1 ? nx >= p.x0 : nx <= p.x0) || y == p.y1 ||
                            (p.y0 > p.y1 ? ny >= p.y0 : ny <= p.y0);
        expected.push_back(GridPoint{x, y, column, row, border});
      }
    }
    const auto got = walk_all(GridWalk(p));
    ASSERT_EQ(got.size(), expected.size()) << trial;
    for (size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(got[i].x, expected[i].x);
      ASSERT_EQ(got[i].y, expected[i].y);
      ASSERT_EQ(got[i].column, expected[i].column);
      ASSERT_EQ(got[i].row, expected[i].row);
      ASSERT_EQ(got[i].border, expected[i].border) << trial << " point " << i;
    }
  }
}

}  // namespace
