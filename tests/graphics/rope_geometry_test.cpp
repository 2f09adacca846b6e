// Where the rope renderer puts a segment's four corners: the snapped cross
// direction and the taper weights, checked to the bit.
#include <gtest/gtest.h>

#include "graphics/rope_renderer.h"

namespace {

constexpr float kRootHalf = 0.70710677f;

RopeSegment segment(float x0, float y0, float x1, float y1, float h0 = 0.1f, float h1 = 0.1f) {
  return {x0, y0, h0, h0, x1, y1, h1, h1, {1, 1, 1, 1}, {0.5f, 0.5f, 0.5f}};
}

TEST(RopeDirection, SnapsToTheEightDirections) {
  struct Case {
    const char* name;
    float dx, dy;  // end 0 minus end 1
    float want_x, want_y;
  };
  const Case cases[] = {
      {"level, end 0 right", 0.5f, 0, 1, 0},
      {"level, end 0 left", -0.5f, 0, -1, 0},
      {"vertical, end 0 above", 0, 0.5f, 0, 1},
      {"vertical, end 0 below", 0, -0.5f, 0, -1},
      {"diagonal up right", 0.3f, 0.3f, kRootHalf, kRootHalf},
      {"diagonal up left", -0.3f, 0.3f, -kRootHalf, kRootHalf},
      {"diagonal down right", 0.3f, -0.3f, kRootHalf, -kRootHalf},
      {"diagonal down left", -0.3f, -0.3f, -kRootHalf, -kRootHalf},
      // The approximate angle is exactly the single-precision pi/8 here, not
      // below the double bound: the diagonal side, for both signs.
      {"slope one third, up", 0.75f, 0.25f, kRootHalf, kRootHalf},
      {"slope one third, down", 0.75f, -0.25f, kRootHalf, -kRootHalf},
      // Below a slope of one third the axis wins (true angle about 14 deg).
      {"slope one quarter", 0.8f, 0.2f, 1, 0},
      {"steep, end 0 above, slightly left", -0.1f, 0.9f, 0, 1},
      {"zero length", 0, 0, 0, 1},
  };
  for (const Case& c : cases) {
    float x, y;
    RopeRenderer::direction(segment(c.dx, c.dy, 0, 0), x, y);
    EXPECT_EQ(x, c.want_x) << c.name;
    EXPECT_EQ(y, c.want_y) << c.name;
  }
}

TEST(RopeVertices, LevelSegmentCornersAndWeights) {
  // End 0 right of end 1: d = (1, 0), n = (0, -1).
  const RopeSegment s = {0.5f, 0.25f, 0.02f, 0.03f, -0.5f, 0.125f, 0.04f, 0.06f, {}, {}};
  float v[16];
  RopeRenderer::vertices(s, v);
  const float want[16] = {0.5f,  0.25f - 0.03f,  0, 0.03f,  //
                          0.5f,  0.25f + 0.03f,  1, 0.03f,  //
                          -0.5f, 0.125f - 0.06f, 2, 0.06f,  //
                          -0.5f, 0.125f + 0.06f, 3, 0.06f};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(v[i], want[i]) << i;
}

TEST(RopeVertices, ReversedAndVerticalSegmentsOffsetAlongTheOtherAxis) {
  float v[16];
  // End 0 left of end 1: d = (-1, 0), n = (0, 1).
  RopeRenderer::vertices({-0.5f, 0, 0.02f, 0.03f, 0.5f, 0, 0.02f, 0.03f, {}, {}}, v);
  EXPECT_EQ(v[1], 0.03f);
  EXPECT_EQ(v[5], -0.03f);
  EXPECT_EQ(v[0], -0.5f);
  // End 0 above end 1: d = (0, 1), n = (1, 0): x offsets by half_x, y unmoved.
  RopeRenderer::vertices({0, 0.5f, 0.02f, 0.03f, 0, -0.5f, 0.04f, 0.06f, {}, {}}, v);
  const float want[16] = {0.02f,  0.5f,  0, 0.03f, -0.02f, 0.5f,  1, 0.03f,
                          0.04f, -0.5f, 2, 0.06f, -0.04f, -0.5f, 3, 0.06f};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(v[i], want[i]) << i;
}

TEST(RopeVertices, DiagonalOffsetsAreHalfWidthTimesTheRootOfOneHalf) {
  float v[16];
  // d = (kRootHalf, kRootHalf), n = (kRootHalf, -kRootHalf).
  RopeRenderer::vertices({0.3f, 0.3f, 0.02f, 0.03f, 0, 0, 0.04f, 0.06f, {}, {}}, v);
  EXPECT_EQ(v[0], 0.3f + kRootHalf * 0.02f);
  EXPECT_EQ(v[1], 0.3f - kRootHalf * 0.03f);
  EXPECT_EQ(v[12], 0.0f - kRootHalf * 0.04f);
  EXPECT_EQ(v[13], 0.0f + kRootHalf * 0.06f);
  EXPECT_EQ(v[3], 0.03f);  // weights are the half_y values, never scaled
  EXPECT_EQ(v[15], 0.06f);
}

TEST(RopeVertices, ZeroLengthSegmentLiesOnOneHorizontalLine) {
  float v[16];
  RopeRenderer::vertices({0.1f, 0.2f, 0.05f, 0.05f, 0.1f, 0.2f, 0.05f, 0.05f, {}, {}}, v);
  for (int corner = 0; corner < 4; ++corner) EXPECT_EQ(v[corner * 4 + 1], 0.2f) << corner;
}

}  // namespace
