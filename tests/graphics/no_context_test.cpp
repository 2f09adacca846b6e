// Renderers that never met an OpenGL context (the window could not open, or
// its entry points are missing) make no OpenGL call: init leaves them inert,
// draw only empties the queue, destruction releases nothing. Any call here
// would go through one of GLEW's null pointers and crash the test.
#include <gtest/gtest.h>

#include "graphics/batch_renderers.h"
#include "graphics/rope_renderer.h"
#include "graphics/text_renderer.h"

namespace {

TEST(WithoutContext, RenderersStayInertAndEmptyTheirQueues) {
  ASSERT_FALSE(gl_entry_points_ready());
  TextRenderer text;
  text.init(640, 480);
  FlatRectRenderer rects;
  rects.init(640, 480);
  MedallionRenderer medallions;
  medallions.init("./data/rsc/medallion.png", "./data/rsc/fixed.png", 640, 480);
  RopeRenderer ropes;
  ropes.init("./data/rsc/rope.png", 640, 480);
  SpriteRenderer logo;
  logo.init("./data/rsc/logos.png", 640, 480);

  // The factors are set all the same: the frame loop converts with them.
  EXPECT_FLOAT_EQ(rects.sx, 2.0f / 640);
  EXPECT_FLOAT_EQ(ropes.sy, 2.0f / 480);
  EXPECT_EQ(medallions.medallion_image.id, kNoTexture);
  EXPECT_FALSE(logo.program.linked());

  text.queue.emplace_back();
  text.queue.back().text = "no window";
  rects.queue.push_back({0, 0, 1, 1, {1, 1, 1, 1}});
  medallions.queue.push_back({0, 0, 1, 1, {1, 1, 1, 1}, true});
  ropes.queue.push_back({0, 0, 0.1f, 0.1f, 1, 1, 0.1f, 0.1f, {1, 1, 1, 1}, {0, 0, 0}});
  logo.queue.push_back({0, 0, 1, 1, {1, 1, 1, 1}});
  text.draw();
  rects.draw();
  medallions.draw();
  ropes.draw();
  logo.draw();
  EXPECT_TRUE(text.queue.empty());
  EXPECT_TRUE(rects.queue.empty());
  EXPECT_TRUE(medallions.queue.empty());
  EXPECT_TRUE(ropes.queue.empty());
  EXPECT_TRUE(logo.queue.empty());
}

TEST(TextSizes, PixelHeightsForThreeWindowHeights) {
  struct Case {
    int window_height;
    int heights[7];
  };
  const Case cases[] = {
      {480, {11, 16, 23, 32, 41, 52, 64}},
      {768, {17, 26, 37, 51, 66, 83, 102}},
      {1080, {24, 37, 53, 72, 94, 117, 144}},
  };
  for (const Case& c : cases)
    for (int s = 0; s < 7; ++s)
      EXPECT_EQ(static_cast<int>(TextRenderer::pixel_height(c.window_height, s)), c.heights[s])
          << c.window_height << " size " << s;
  // Size 6 is always two fifteenths of the window height.
  EXPECT_EQ(TextRenderer::pixel_height(720, 6), 96.0f);
}

TEST(TextSizes, IndicesOutsideTheSevenSizesDrawAtSizeZero) {
  EXPECT_EQ(TextRenderer::size_index(0), 0);
  EXPECT_EQ(TextRenderer::size_index(6), 6);
  EXPECT_EQ(TextRenderer::size_index(7), 0);
  EXPECT_EQ(TextRenderer::size_index(-1), 0);
  EXPECT_EQ(TextRenderer::size_index(1 << 30), 0);
}

}  // namespace
