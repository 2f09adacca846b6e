// The frame's picture as renderer elements, without a window: the renderers
// are set up without an OpenGL context, so they keep their factors and their
// queues can be read back. Positions are checked in window pixels, converted
// back from device coordinates with the receiving renderer's factors.
#include "app/frame_drawing.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/frame_test_support.h"
#include "editing/editor.h"
#include "simulation/scene_builders.h"

namespace {

// Device coordinates back to pixels.
float px(float device_x, float sx) { return (device_x + 1.0f) / sx; }
// Inverse of device_y = 1 - pixel_y * sy: device y grows upward while pixel y grows downward. With
// sy = 2/480, device 0 maps back to pixel 240.
float py(float device_y, float sy) { return (1.0f - device_y) / sy; }

// Only the first four entries of `expected` are read, so every expected colour needs at least four
// values.
void expect_color(const float (&actual)[4], std::vector<float> expected) {
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(actual[i], expected[i]) << "channel " << i;
}

// --- highlight colours ----------------------------------------------------------

TEST(HighlightColors, KindsTwoToSixHaveTheirColourOthersNone) {
  // `color` is checked only when `has` is true.
  struct Case {
    int32_t kind;
    bool has;
    std::vector<float> color;
  };
  // Out-of-range kinds on both sides (-1 and 7) and the kinds below Level (None, Preview) must all
  // report no colour.
  const Case cases[] = {
      {-1, false, {}},
      {kHighlightNone, false, {}},
      {kHighlightPreview, false, {}},
      {kHighlightLevel, true, {1, 1, 0.25f, 1}},
      {kHighlightStrike, true, {0.8f, 0.8f, 0.8f, 1}},
      {kHighlightCraft, true, {0.25f, 1, 1, 1}},
      {kHighlightCut, true, {1, 0.5f, 0.25f, 1}},
      {kHighlightPressed, true, {1, 0, 0, 1}},
      {7, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    // Pre-filled with 9 so the false cases can prove that highlight_color left the output
    // untouched.
    float out[4] = {9, 9, 9, 9};
    EXPECT_EQ(highlight_color(c.kind, out), c.has);
    if (c.has) {
      expect_color(out, c.color);
    } else {
      expect_color(out, {9, 9, 9, 9});
    }
  }
}

// --- dust -------------------------------------------------------------------------

TEST(DustDrawing, LifeIsTheFractionLeftClampedToZeroToOne) {
  struct Case {
    float life_left, inv_lifetime, life;
  };
  // The expected values equal life_left * inv_lifetime limited to [0, 1]: 8 / 16 = 0.5, 20 / 16 =
  // 1.25 gives 1, -1 / 16 gives 0, and 0 * 0 gives 0.
  const Case cases[] = {
      {8.0f, 1.0f / 16.0f, 0.5f},
      {20.0f, 1.0f / 16.0f, 1.0f},   // more left than the lifetime
      {-1.0f, 1.0f / 16.0f, 0.0f},   // retired during the last update
      {0.0f, 0.0f, 0.0f},            // a slot that never held a particle
  };
  for (const Case& c : cases) {
    DustParticle p;
    // Position and scales are odd and negative on purpose, so the item must copy them unchanged
    // rather than derive them.
    p.x = 12.5f;
    p.y = -3.0f;
    p.scale_x = -1.5f;
    p.scale_y = 2.0f;
    p.life_left = c.life_left;
    p.inv_lifetime = c.inv_lifetime;
    const DustDrawItem item = dust_draw_item(p);
    EXPECT_EQ(item.life, c.life) << c.life_left;
    EXPECT_EQ(item.x, 12.5f);
    EXPECT_EQ(item.y, -3.0f);
    EXPECT_EQ(item.scale_x, -1.5f);
    EXPECT_EQ(item.scale_y, 2.0f);
  }
}

TEST(DustDrawing, SpriteSpansFromItsPointByTheScaledImageMirroredByNegativeScales) {
  struct Case {
    int width, height;
    float scale_x, scale_y;
  };
  const Case cases[] = {{640, 480, 2.0f, 1.5f}, {1920, 1080, 2.0f, 1.5f}, {640, 480, -1.0f, 3.0f},
                        {1920, 1080, 1.25f, -2.5f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " " + std::to_string(c.scale_x) + " " + std::to_string(c.scale_y));
    // `s` is the window height relative to 480 pixels; `sx` and `sy` convert pixels to device
    // units (2 units across the window).
    const float s = static_cast<float>(c.height) / 480.0f;
    const float sx = 2.0f / static_cast<float>(c.width), sy = 2.0f / static_cast<float>(c.height);
    const DustDrawItem item{100.0f, 50.0f, 0.5f, c.scale_x, c.scale_y};
    const SpriteQuad q = dust_sprite(item, s, sx, sy);
    // Expected pixel extent. For 1920×1080 and scale_x 2: s = 2.25, w = 1106 * 2 * 0.5 * 2.25 =
    // 2488.5.
    const float w = 1106.0f * c.scale_x * 0.5f * s, h = 601.0f * c.scale_y * 0.5f * s;
    // (x, y) is one corner, (x + w, y + h) the opposite one.
    EXPECT_NEAR(px(q.cx, sx) - q.half_w / sx, 100.0f, 0.01f);
    // Because py grows downward, the corner at y is the upper one and y + h the lower.
    EXPECT_NEAR(py(q.cy, sy) - q.half_h / sy, 50.0f, 0.01f);
    EXPECT_NEAR(px(q.cx, sx) + q.half_w / sx, 100.0f + w, 0.01f);
    EXPECT_NEAR(py(q.cy, sy) + q.half_h / sy, 50.0f + h, 0.01f);
    // A negative scale gives a negative extent, which mirrors the image.
    EXPECT_EQ(q.half_w < 0, c.scale_x < 0);
    EXPECT_EQ(q.half_h < 0, c.scale_y < 0);
    // At life 0.5 the sprite is a flat grey with alpha 0.3.
    expect_color(q.color, {0.3f, 0.3f, 0.3f, 0.3f});
  }
}

TEST(DustDrawing, FaintestAtBirthAndDeathStrongestHalfWay) {
  const float lives[] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f};
  // The expected alphas match 0.3 × sin(π × life): at life 0.25, 0.3 × sin(π/4) ≈ 0.21213.
  const float alphas[] = {0.0f, 0.21213f, 0.3f, 0.21213f, 0.0f};
  for (int i = 0; i < 5; ++i) {
    const SpriteQuad q = dust_sprite(DustDrawItem{0, 0, lives[i], 1, 1}, 1.0f, 2.0f / 640, 2.0f / 480);
    EXPECT_NEAR(q.color[3], alphas[i], 1e-5f) << lives[i];
  }
}

TEST(DustDrawing, AllSixteenSlotsAreQueuedLastSlotFirstFreeOnesInvisible) {
  TestRenderers r(640, 480);
  // The constructor values only provide a pool here; every slot is overwritten in the loop below.
  DustEmitter dust(512, 384, 1, 0, 512, 0, 360, 10.24f, 20.48f, 0, 360, 16, 32, 1, 3);
  for (int i = 0; i < DustEmitter::kPoolSize; ++i) {
    DustParticle& p = dust.particles[i];
    p.x = 10.0f * static_cast<float>(i);
    p.y = 0.0f;
    p.scale_x = p.scale_y = 1.0f;
    // Even slots alive at half their life, odd ones free.
    p.alive = i % 2 == 0;
    p.life_left = p.alive ? 10.0f : 0.0f;
    // Alive slots get 10 × 0.05 = 0.5 of their life, the peak alpha 0.3; free slots get 0 × 0 and
    // so alpha 0.
    p.inv_lifetime = p.alive ? 0.05f : 0.0f;
  }
  // queue_dust fills only the renderer it is given; the front renderer must stay empty.
  queue_dust(dust, r.scale, r.dust_back_sprites);
  ASSERT_EQ(r.dust_back_sprites.queue.size(), 16u);
  const float sx = r.dust_back_sprites.sx;
  for (int k = 0; k < 16; ++k) {
    // Queue entry k holds slot 15 - k: the last slot is queued first.
    const int slot = 15 - k;
    const SpriteQuad& q = r.dust_back_sprites.queue[k];
    EXPECT_NEAR(px(q.cx, sx) - q.half_w / sx, 10.0f * slot, 0.01f) << k;
    EXPECT_NEAR(q.color[3], slot % 2 == 0 ? 0.3f : 0.0f, 1e-6f) << k;
  }
  EXPECT_TRUE(r.dust_front_sprites.queue.empty());
}

// --- springs and nodes ------------------------------------------------------------

SpringDrawRecord spring_record(float x0, float y0, float size0, float x1, float y1, float size1, int32_t kind) {
  // The three control values are passed through to every segment's `control` array unchanged.
  return SpringDrawRecord{x0, y0, size0, x1, y1, size1, kind, 0.25f, 0.5f, 0.75f};
}

TEST(SceneDrawing, SpringsGoLastFirstEachHighlightUnderItsRope) {
  // Two heights, with width at 4:3, check that rope widths follow the renderer's scale.
  for (const int height : {480, 1080}) {
    SCOPED_TRACE(height);
    const int width = height * 4 / 3;
    TestRenderers r(width, height);
    const float s = r.scale;
    const std::deque<SpringDrawRecord> records = {
        spring_record(10, 20, 0.0f, 110, 20, 0.5f, kHighlightNone),
        spring_record(200, 300, 1.0f, 250, 340, 0.25f, kHighlightStrike),
        spring_record(30, 40, 0.5f, 60, 80, 0.5f, kHighlightPreview),
    };
    queue_springs(records, s, r.ropes);
    // Three records give four segments because the strike record adds a highlight segment; None
    // and Preview add none.
    ASSERT_EQ(r.ropes.queue.size(), 4u);
    const float sx = r.ropes.sx, sy = r.ropes.sy;
    struct Expected {
      int record;
      float width0, width1;  // full widths in pixels
      std::vector<float> color;
    };
    // Widths fit 8 + 56 × size pixels times s (size 0.5 gives 36, size 0.25 gives 22), with a
    // highlight 8 wider; the preview record is drawn at alpha 0.5.
    const Expected expected[] = {
        {2, 36 * s, 36 * s, {1, 1, 1, 0.5f}},  // the craft preview: half transparent, no highlight
        {1, 72 * s, 30 * s, {0.8f, 0.8f, 0.8f, 1}},  // strike highlight, 8 pixels wider
        {1, 64 * s, 22 * s, {1, 1, 1, 1}},
        {0, 8 * s, 36 * s, {1, 1, 1, 1}},
    };
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      const RopeSegment& seg = r.ropes.queue[i];
      // A highlight segment shares its record's endpoints, so the same record is checked for both.
      const SpringDrawRecord& rec = records[expected[i].record];
      EXPECT_NEAR(px(seg.x0, sx), rec.x0, 1e-3f);
      EXPECT_NEAR(py(seg.y0, sy), rec.y0, 1e-3f);
      EXPECT_NEAR(px(seg.x1, sx), rec.x1, 1e-3f);
      EXPECT_NEAR(py(seg.y1, sy), rec.y1, 1e-3f);
      // Half widths are kept per axis in device units (pixels × sx / 2 and × sy / 2), so a rope
      // keeps its pixel width on a non-square window.
      EXPECT_NEAR(seg.half_x0, expected[i].width0 * sx / 2, 1e-6f);
      EXPECT_NEAR(seg.half_y0, expected[i].width0 * sy / 2, 1e-6f);
      EXPECT_NEAR(seg.half_x1, expected[i].width1 * sx / 2, 1e-6f);
      EXPECT_NEAR(seg.half_y1, expected[i].width1 * sy / 2, 1e-6f);
      expect_color(seg.color, expected[i].color);
      EXPECT_EQ(seg.control[0], 0.25f);
      EXPECT_EQ(seg.control[1], 0.5f);
      EXPECT_EQ(seg.control[2], 0.75f);
    }
  }
}

TEST(SceneDrawing, NodesGoLastFirstAnchorsShowTheAnchorImageButHighlightAsMedallions) {
  TestRenderers r(1920, 1080);
  const float s = r.scale;
  const std::deque<NodeDrawRecord> records = {
      {100, 200, 0.5f, kHighlightNone},
      {300, 400, 0.0f, kHighlightCut},       // an anchor picked by cut
      {500, 600, 0.0f, kHighlightPreview},   // an anchor of the craft preview
      {700, 800, 1.0f, kHighlightPressed},
  };
  queue_nodes(records, s, r.medallions);
  struct Expected {
    int record;
    float side;  // pixels
    std::vector<float> color;
    bool use_medallion;
  };
  // Sides fit 8 + 40 × size pixels times s, with a highlight 8 larger: size 1 gives 48 and 56,
  // size 0.5 gives 28. Size-0 nodes show the anchor image (use_medallion false), but their cut
  // highlight is a medallion; the preview anchor gets no highlight.
  const Expected expected[] = {
      {3, 56 * s, {1, 0, 0, 1}, true},   {3, 48 * s, {1, 1, 1, 1}, true},
      {2, 8 * s, {1, 1, 1, 0.5f}, false}, {1, 16 * s, {1, 0.5f, 0.25f, 1}, true},
      {1, 8 * s, {1, 1, 1, 1}, false},   {0, 28 * s, {1, 1, 1, 1}, true},
  };
  // Four nodes plus the cut and pressed highlights make six quads.
  ASSERT_EQ(r.medallions.queue.size(), 6u);
  const float sx = r.medallions.sx, sy = r.medallions.sy;
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    const MedallionQuad& q = r.medallions.queue[i];
    const NodeDrawRecord& n = records[expected[i].record];
    EXPECT_NEAR(px(q.cx, sx), n.x, 1e-3f);
    EXPECT_NEAR(py(q.cy, sy), n.y, 1e-3f);
    EXPECT_NEAR(q.half_w, expected[i].side * sx / 2, 1e-6f);
    EXPECT_NEAR(q.half_h, expected[i].side * sy / 2, 1e-6f);
    expect_color(q.color, expected[i].color);
    EXPECT_EQ(q.use_medallion, expected[i].use_medallion);
  }
}

// The whole frame's queues from a real Scene and Ui.
class FrameFill : public ::testing::Test {
 protected:
  // Each test gets a fresh 640×480 renderer set, scene and interface.
  FrameFill()
      : renderers(640, 480),
        scene(std::make_unique<Scene>(44100, 64)),
        ui(640, 480),
        // Emitters that were never advanced: every slot free.
        dust_back(512, 384, 1, 0, 512, 0, 360, 10.24f, 20.48f, 0, 360, 16, 32, 1, 3),
        dust_front(dust_back) {}

  // A zero dt by default, so messages do not advance between fills.
  void fill(float dt = 0.0f) {
    draw_scene_and_interface(renderers.targets(), *scene, ui, dust_back, dust_front, dt);
  }
  // The counts in the tests assume empty queues before each fill, so every queue is cleared
  // between fills.
  void drain() {
    renderers.text.queue.clear();
    renderers.rects.queue.clear();
    renderers.medallions.queue.clear();
    renderers.ropes.queue.clear();
    renderers.logo.queue.clear();
    renderers.dust_back_sprites.queue.clear();
    renderers.dust_front_sprites.queue.clear();
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const TextItem& t : renderers.text.queue) out.push_back(t.text);
    return out;
  }

  TestRenderers renderers;
  std::unique_ptr<Scene> scene;
  Ui ui;
  DustEmitter dust_back;
  DustEmitter dust_front;
};

// Even with nothing to show, each emitter queues all sixteen slots, and every one is transparent.
TEST_F(FrameFill, AnEmptySceneQueuesOnlyTheThirtyTwoInvisibleDustQuads) {
  fill();
  EXPECT_EQ(renderers.dust_back_sprites.queue.size(), 16u);
  EXPECT_EQ(renderers.dust_front_sprites.queue.size(), 16u);
  for (const SpriteQuad& q : renderers.dust_front_sprites.queue) EXPECT_EQ(q.color[3], 0.0f);
  EXPECT_TRUE(renderers.ropes.queue.empty());
  EXPECT_TRUE(renderers.medallions.queue.empty());
  EXPECT_TRUE(renderers.rects.queue.empty());
  EXPECT_TRUE(renderers.text.queue.empty());
  EXPECT_TRUE(renderers.logo.queue.empty());
}

TEST_F(FrameFill, TheSceneIsDrawnAsTheAudioThreadLastPublishedIt) {
  scene_builders::add_string(*scene, 100, 240, 540, 240, 3);  // 5 nodes, 4 springs
  // The nodes exist, but nothing has been published yet, so no node is drawn.
  fill();
  EXPECT_TRUE(renderers.medallions.queue.empty()) << "nothing published yet";
  drain();

  scene->nodes[2].highlight = kHighlightStrike;
  scene->publish_draw_snapshot();
  fill();
  EXPECT_EQ(renderers.ropes.queue.size(), 4u);
  // Five nodes plus the one strike highlight.
  ASSERT_EQ(renderers.medallions.queue.size(), 6u);  // five nodes, one highlight
  // Node 4 (the last) comes first; node 2's highlight just before node 2.
  const float sx = renderers.medallions.sx;
  // The nodes are evenly spaced from 100 to 540 (110 apart); node 4, at 540, is queued first, so
  // node 2 at 320 falls at index 2 behind its highlight.
  EXPECT_NEAR(px(renderers.medallions.queue[0].cx, sx), 540.0f, 1e-3f);
  expect_color(renderers.medallions.queue[2].color, {0.8f, 0.8f, 0.8f, 1});
  EXPECT_NEAR(px(renderers.medallions.queue[2].cx, sx), 320.0f, 1e-3f);
  drain();

  // Edits after the publication are not seen until the next one.
  scene->delete_nodes(IdList{0, 1, 2, 3, 4});
  fill();
  EXPECT_EQ(renderers.medallions.queue.size(), 6u);
  drain();
  scene->publish_draw_snapshot();
  fill();
  EXPECT_TRUE(renderers.medallions.queue.empty());
  EXPECT_TRUE(renderers.ropes.queue.empty());
}

// --- gauge ----------------------------------------------------------------------------

TEST(GaugeDrawing, FrameAndFillAboveRightOfThePressPointAtFixedPixelSizes) {
  struct Case {
    int width, height;
    float value;
  };
  // The value runs over 0, 0.5 and 1 on two window sizes; the expected pixel positions do not
  // change with the window.
  const Case cases[] = {{640, 480, 0.5f}, {1920, 1080, 0.5f}, {640, 480, 0.0f}, {1920, 1080, 1.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.height) + " " + std::to_string(c.value));
    TestRenderers r(c.width, c.height);
    // Press point (300, 200), gauge shown.
    queue_gauge(UiState{kToolSize, 300, 200, true, c.value}, r.rects);
    ASSERT_EQ(r.rects.queue.size(), 2u);
    const float sx = r.rects.sx, sy = r.rects.sy;
    const ColorRect& frame = r.rects.queue[0];
    const ColorRect& fill = r.rects.queue[1];
    // The frame spans 72×20 pixels from 4 right of and 24 above the press point: x 304 to 376, y
    // 176 to 196.
    EXPECT_NEAR(px(frame.x0, sx), 304, 1e-3f);
    EXPECT_NEAR(py(frame.y0, sy), 176, 1e-3f);
    EXPECT_NEAR(px(frame.x1, sx), 376, 1e-3f);
    EXPECT_NEAR(py(frame.y1, sy), 196, 1e-3f);
    expect_color(frame.color, {0.25f, 0.45f, 0.1f, 1});
    EXPECT_NEAR(px(fill.x0, sx), 308, 1e-3f);
    EXPECT_NEAR(py(fill.y0, sy), 180, 1e-3f);
    // The fill sits 4 pixels inside the frame and grows 64 pixels with the value: 0.5 ends it at
    // 340.
    EXPECT_NEAR(px(fill.x1, sx), 308 + 64 * c.value, 1e-3f);
    EXPECT_NEAR(py(fill.y1, sy), 192, 1e-3f);
    expect_color(fill.color, {0.5f, 0.9f, 0.2f, 1});
  }
}

TEST(GaugeDrawing, AHiddenGaugeQueuesNothing) {
  TestRenderers r(640, 480);
  queue_gauge(UiState{kToolSize, 300, 200, false, 0.5f}, r.rects);
  EXPECT_TRUE(r.rects.queue.empty());
}

// --- messages ------------------------------------------------------------------------

TEST(MessageDrawing, AlphaFadesInHoldsAndFadesOut) {
  struct Case {
    float f, hi, lo, alpha;
  };
  // The expected alphas follow (1 - f) / (1 - hi) while f > hi and f / lo while f < lo, with f
  // limited to 1: f 0.875, hi 0.75 gives 0.125 / 0.25 = 0.5; f 0.2, lo 1/3 gives 0.6.
  const Case cases[] = {
      // status line: in over its first quarter, out over its last
      {1.0f, 0.75f, 0.25f, 0.0f},
      {1.5f, 0.75f, 0.25f, 0.0f},  // more than its whole length left: limited to 1
      {0.875f, 0.75f, 0.25f, 0.5f},
      {0.75f, 0.75f, 0.25f, 1.0f},
      {0.5f, 0.75f, 0.25f, 1.0f},
      {0.25f, 0.75f, 0.25f, 1.0f},
      {0.125f, 0.75f, 0.25f, 0.5f},
      {0.0f, 0.75f, 0.25f, 0.0f},
      // tips and help: thirds
      {0.9f, 0.66667f, 0.33333f, 0.3f},
      {0.5f, 0.66667f, 0.33333f, 1.0f},
      {0.2f, 0.66667f, 0.33333f, 0.6f},
  };
  for (const Case& c : cases) EXPECT_NEAR(message_alpha(c.f, c.hi, c.lo), c.alpha, 1e-4f) << c.f << " " << c.hi;
}

TEST(MessageDrawing, StatusTipAndHelpArePlacedAlignedAndWrappedInThatOrder) {
  for (const int height : {480, 1080}) {
    SCOPED_TRACE(height);
    const int width = height == 480 ? 640 : 1920;
    TestRenderers r(width, height);
    const Message status("[ scene saved ]", 3.0f, 0.0f);
    const Message tip("a tip", 2.0f, 0.5f);
    const Message help("some help", 16.0f, 0.0f);
    const Message empty("", 3.0f, 0.0f);
    // Alphas by channel: status at 0.5 holds at 1, the tip at 0.9 gives 0.1 / (1/3) = 0.3, the
    // help at 0.2 gives 0.6.
    queue_messages(MessageFrame{{&status, 0.5f}, {&tip, 0.9f}, {&help, 0.2f}}, width, height, r.text);
    // An empty text and a channel that shows nothing draw nothing.
    queue_messages(MessageFrame{{&empty, 0.5f}, {}, {}}, width, height, r.text);
    ASSERT_EQ(r.text.queue.size(), 3u);
    struct Expected {
      std::string text;
      float x, y;  // fractions of the window
      int size, h_align, v_align;
      float wrap;  // pixels
      float alpha;
    };
    // Only the status line uses size 1 and no wrapping; the tip and help wrap at fractions of the
    // window width.
    const Expected expected[] = {
        {"[ scene saved ]", 0.5f, 0.925f, 1, kHAlignCentre, kVAlignBottom, 0.0f, 1.0f},
        {"a tip", 0.01f, 0.86f, 0, kHAlignLeft, kVAlignTop, 0.29333f * width, 0.3f},
        {"some help", 0.75f, 0.95f, 0, kHAlignLeft, kVAlignBottom, 0.2f * width, 0.6f},
    };
    const float sx = r.text.sx, sy = r.text.sy;
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      const TextItem& t = r.text.queue[i];
      EXPECT_EQ(t.text, expected[i].text);
      EXPECT_NEAR(px(t.x, sx), expected[i].x * width, 1e-2f);
      EXPECT_NEAR(py(t.y, sy), expected[i].y * height, 1e-2f);
      EXPECT_EQ(t.size, expected[i].size);
      EXPECT_EQ(t.h_align, expected[i].h_align);
      EXPECT_EQ(t.v_align, expected[i].v_align);
      // wrap_width is in device units; dividing by sx gives pixels.
      EXPECT_NEAR(t.wrap_width / sx, expected[i].wrap, 1e-2f);
      EXPECT_NEAR(t.color[3], expected[i].alpha, 1e-4f);
      EXPECT_EQ(t.color[0], 1.0f);
    }
  }
}

// A welcome tip through the frames: it fades in, waits fully visible with
// one "[X]", plays out once that is clicked, and the next one starts whole.
TEST_F(FrameFill, AWelcomeTipWaitsForItsDismissWidgetThenPlaysOut) {
  ui.tip_queue.push_back(Message("first", kTipSeconds, kTipPauseAt));
  ui.tip_queue.push_back(Message("second", kTipSeconds, kTipPauseAt));
  auto tip_alpha = [this]() {
    for (const TextItem& t : renderers.text.queue) {
      if (t.text == "first" || t.text == "second") return t.color[3];
    }
    return -1.0f;
  };
  auto dismiss_count = [this]() {
    int n = 0;
    for (const TextItem& t : renderers.text.queue) n += t.text == "[X]";
    return n;
  };

  // Frame times of 0.25 s: fractions 1, 0.875, 0.75, 0.625, 0.5 (then it waits).
  const float alphas[] = {0.0f, 0.375f, 0.75f, 1.0f, 1.0f};
  // The [X] appears only once the tip reaches 0.5 and waits.
  const int dismissals[] = {0, 0, 0, 0, 1};
  for (int i = 0; i < 5; ++i) {
    fill(0.25f);
    EXPECT_NEAR(tip_alpha(), alphas[i], 1e-4f) << i;
    EXPECT_EQ(dismiss_count(), dismissals[i]) << i;
    drain();
  }
  // While it waits the fraction stays put and no second [X] is added in later frames.
  for (int i = 0; i < 3; ++i) {
    fill(0.25f);
    EXPECT_EQ(dismiss_count(), 1) << "one [X] while it waits";
    EXPECT_EQ(tip_alpha(), 1.0f);
    drain();
  }
  // The waiting tip records the widget id of its [X].
  const int dismiss = ui.tip_queue.front().dismiss_widget;
  ASSERT_GE(dismiss, 0);
  const TextItem* x_label = nullptr;
  fill(0.25f);
  for (const TextItem& t : renderers.text.queue) {
    if (t.text == "[X]") x_label = &t;
  }
  ASSERT_NE(x_label, nullptr);
  // The [X] sits 0.01 of the width beyond the tip's wrap area (0.01 + 0.29333), level with the
  // tip's top at 0.86.
  EXPECT_NEAR(px(x_label->x, renderers.text.sx), 0.31333f * 640, 1e-2f);
  EXPECT_NEAR(py(x_label->y, renderers.text.sy), 0.86f * 480, 1e-2f);
  drain();

  // Clicking the widget reports its type; the tip then resumes and its [X] is gone from the next
  // frame.
  EXPECT_EQ(ui.click_widget(dismiss), kWidgetDismiss);
  // Fractions 0.5, 0.375, 0.25, 0.125, then 0: removed, nothing drawn.
  const float out[] = {1.0f, 1.0f, 0.75f, 0.375f};
  for (float alpha : out) {
    fill(0.25f);
    EXPECT_NEAR(tip_alpha(), alpha, 1e-4f);
    EXPECT_EQ(dismiss_count(), 0);
    drain();
  }
  // The fraction reaching 0 removes the tip within this frame, so nothing of it is drawn.
  fill(0.25f);
  EXPECT_EQ(tip_alpha(), -1.0f) << "the fraction reached 0: removed in this frame";
  drain();
  ASSERT_EQ(ui.tip_queue.size(), 1u);
  // The second tip has not been advanced while the first one played.
  EXPECT_EQ(ui.tip_queue.front().time_left, kTipSeconds);
  fill(0.25f);
  EXPECT_EQ(tip_alpha(), 0.0f) << "the second tip starts at full length";
}

// --- widgets and carousel -----------------------------------------------------------

TEST(WidgetDrawing, TheCarouselShowsTwoToolsEitherSideOfTheCurrentOne) {
  struct Case {
    int32_t tool;
    std::vector<std::string> labels;  // types 7 to 11, top to bottom
  };
  // The tools form a cycle of eight that wraps both ways: stretch, tighten, cut, destroy, strike,
  // craft, size, muffle, then stretch again.
  const Case cases[] = {
      {kToolDestroy, {"[tighten]", "[cut]", "[destroy]", "[strike]", "[craft]"}},
      {kToolStrike, {"[cut]", "[destroy]", "[strike]", "[craft]", "[size]"}},
      {kToolCraft, {"[destroy]", "[strike]", "[craft]", "[size]", "[muffle]"}},
      {kToolCut, {"[stretch]", "[tighten]", "[cut]", "[destroy]", "[strike]"}},
      {kToolMuffle, {"[craft]", "[size]", "[muffle]", "[stretch]", "[tighten]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    for (int type = kWidgetToolMinus2; type <= kWidgetToolPlus2; ++type) {
      EXPECT_EQ(tool_label(carousel_tool(type, c.tool)), c.labels[type - kWidgetToolMinus2]);
    }
  }
  // Types outside the five carousel slots give -1.
  EXPECT_EQ(carousel_tool(kWidgetQuit, kToolStrike), -1);
  EXPECT_EQ(carousel_tool(12, kToolStrike), -1);
}

TEST(WidgetDrawing, LabelColoursByTypeHoverAndTool) {
  struct Case {
    int32_t type, hovered, tool;
    std::vector<float> color;
  };
  // Command widgets are about 2/3 grey, the inner carousel neighbours 1/3 and the outer ones 1/6;
  // hovering turns any but the current tool white.
  const float g = 0.66667f, dark = 0.166667f, mid = 0.333333f;
  // The current tool's colour depends on its group: grey for strike, cyan for craft, pale yellow
  // for size, muffle, stretch and tighten, orange for cut and destroy.
  const Case cases[] = {
      {kWidgetDismiss, 0, kToolStrike, {g, g, g, 1}},
      {kWidgetSave, 0, kToolStrike, {g, g, g, 1}},
      {kWidgetQuit, 1, kToolStrike, {1, 1, 1, 1}},
      {kWidgetToolMinus2, 0, kToolStrike, {dark, dark, dark, 1}},
      {kWidgetToolPlus2, 0, kToolStrike, {dark, dark, dark, 1}},
      {kWidgetToolMinus1, 0, kToolStrike, {mid, mid, mid, 1}},
      {kWidgetToolPlus1, 0, kToolStrike, {mid, mid, mid, 1}},
      {kWidgetToolPlus1, 1, kToolStrike, {1, 1, 1, 1}},
      {kWidgetToolMinus2, 1, kToolStrike, {1, 1, 1, 1}},
      // The current tool keeps its colour under the pointer.
      {kWidgetToolCurrent, 0, kToolStrike, {0.8f, 0.8f, 0.8f, 1}},
      {kWidgetToolCurrent, 1, kToolStrike, {0.8f, 0.8f, 0.8f, 1}},
      {kWidgetToolCurrent, 1, kToolCraft, {0.25f, 1, 1, 1}},
      {kWidgetToolCurrent, 0, kToolSize, {1, 1, 0.5f, 1}},
      {kWidgetToolCurrent, 0, kToolMuffle, {1, 1, 0.5f, 1}},
      {kWidgetToolCurrent, 0, kToolStretch, {1, 1, 0.5f, 1}},
      {kWidgetToolCurrent, 1, kToolTighten, {1, 1, 0.5f, 1}},
      {kWidgetToolCurrent, 0, kToolCut, {1, 0.5f, 0.25f, 1}},
      {kWidgetToolCurrent, 0, kToolDestroy, {1, 0.5f, 0.25f, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " hovered " + std::to_string(c.hovered) + " tool " +
                 std::to_string(c.tool));
    float out[4];
    widget_label_color(WidgetSnapshot{c.type, c.hovered, 0.5f, 0.5f}, c.tool, out);
    expect_color(out, c.color);
  }
}

TEST(WidgetDrawing, OneLabelPerWidgetNewestFirstCarouselRightOfItsButtons) {
  TestRenderers r(1920, 1080);
  Ui ui(1920, 1080);
  ui.create_buttons();
  const int dismiss = ui.add_widget(kWidgetDismiss, 0.31333f, 0.86f, 18, 18);
  ASSERT_GE(dismiss, 0);
  // An unknown widget type still counts as a widget but gets no label.
  ui.add_widget(12, 0.5f, 0.5f, 8, 8);  // no such type: draws nothing
  std::deque<WidgetSnapshot> widgets;
  ui.for_each_widget([&widgets](const Widget& w) { widgets.push_back({w.type, w.hovered, w.x, w.y}); });
  // Eleven widgets from create_buttons plus the two added ones.
  ASSERT_EQ(widgets.size(), 13u);
  // Snapshots run oldest first, so index 2 is [load]; labels are queued in the reverse order.
  widgets[2].hovered = 1;  // "[load]"

  // With tighten current, tighten is in the middle of the carousel at 0.5, in its pale yellow (red
  // 1).
  queue_widgets(widgets, kToolTighten, 1920, 1080, r.text);
  // Thirteen widgets but twelve labels: the unknown type is skipped.
  ASSERT_EQ(r.text.queue.size(), 12u);
  struct Expected {
    std::string text;
    float x, y;  // pixels
    int h_align;
    float grey;  // red channel
  };
  // Carousel labels are right-aligned at 0.975 of the width in rows 0.03 apart; command labels are
  // centred at 0.025 of the height, 0.06 apart.
  const Expected expected[] = {
      {"[X]", 0.31333f * 1920, 0.86f * 1080, kHAlignCentre, 0.66667f},
      {"[destroy]", 0.975f * 1920, 0.56f * 1080, kHAlignRight, 0.166667f},
      {"[cut]", 0.975f * 1920, 0.53f * 1080, kHAlignRight, 0.333333f},
      {"[tighten]", 0.975f * 1920, 0.5f * 1080, kHAlignRight, 1.0f},
      {"[stretch]", 0.975f * 1920, 0.47f * 1080, kHAlignRight, 0.333333f},
      {"[muffle]", 0.975f * 1920, 0.44f * 1080, kHAlignRight, 0.166667f},
      {"[quit]", 0.35f * 1920, 0.025f * 1080, kHAlignCentre, 0.66667f},
      {"[musicbox]", 0.29f * 1920, 0.025f * 1080, kHAlignCentre, 0.66667f},
      {"[undo]", 0.23f * 1920, 0.025f * 1080, kHAlignCentre, 0.66667f},
      {"[load]", 0.17f * 1920, 0.025f * 1080, kHAlignCentre, 1.0f},
      {"[save]", 0.11f * 1920, 0.025f * 1080, kHAlignCentre, 0.66667f},
      {"[new]", 0.05f * 1920, 0.025f * 1080, kHAlignCentre, 0.66667f},
  };
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    const TextItem& t = r.text.queue[i];
    EXPECT_EQ(t.text, expected[i].text);
    EXPECT_NEAR(px(t.x, r.text.sx), expected[i].x, 0.01f);
    EXPECT_NEAR(py(t.y, r.text.sy), expected[i].y, 0.01f);
    EXPECT_EQ(t.h_align, expected[i].h_align);
    EXPECT_EQ(t.v_align, kVAlignMiddle);
    EXPECT_EQ(t.size, 0);
    EXPECT_EQ(t.wrap_width, 0.0f);
    // Only the red channel is compared; [load] is 1 because it is hovered.
    EXPECT_FLOAT_EQ(t.color[0], expected[i].grey);
  }
}

}  // namespace
