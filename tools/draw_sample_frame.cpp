// Draws one sample frame with the renderers, as the frame loop fills them,
// into a hidden 1280 x 720 window and writes it as a PNG: medallions of every
// highlight kind and anchors, ropes at different levels, text in the seven
// sizes, the logo, dust in front and behind, the level gauge.
// Usage: draw_sample_frame [OUTPUT.png [SOURCE_DIR]]  (needs an X display)
#include <cmath>
#include <cstdio>
#include <string>

#include "graphics/batch_renderers.h"
#include "graphics/rope_renderer.h"
#include "graphics/text_renderer.h"
#include "offscreen_context.h"
#include "png_writer.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr float kScale = kHeight / 480.0f;

// Highlight colours by kind (2 to 6).
const float kHighlight[7][4] = {{0, 0, 0, 0},       {0, 0, 0, 0},      {1, 1, 0.25f, 1},
                                {0.8f, 0.8f, 0.8f, 1}, {0.25f, 1, 1, 1}, {1, 0.5f, 0.25f, 1},
                                {1, 0, 0, 1}};

struct Node {
  float x, y, size;  // pixels, mass level 0..1 (0 draws the anchor)
  int kind;
};

void queue_node(MedallionRenderer& m, const Node& n) {
  const float r = 8 + 40 * n.size;
  const float cx = n.x * m.sx - 1, cy = 1 - n.y * m.sy;
  if (n.kind >= 2 && n.kind <= 6) {
    const float side = (r + 8) * kScale;
    const float* c = kHighlight[n.kind];
    m.queue.push_back({cx, cy, side * m.sx / 2, side * m.sy / 2, {c[0], c[1], c[2], c[3]}, true});
  }
  const float side = r * kScale;
  m.queue.push_back({cx, cy, side * m.sx / 2, side * m.sy / 2,
                     {1, 1, 1, n.kind == 1 ? 0.5f : 1.0f}, n.size != 0});
}

void queue_spring(RopeRenderer& ropes, const Node& a, const Node& b, int kind, float stiffness,
                  float damping, float length) {
  const float r0 = 8 + 56 * a.size, r1 = 8 + 56 * b.size;
  auto segment = [&](float w0, float w1, const float* color) {
    RopeSegment s = {a.x * ropes.sx - 1, 1 - a.y * ropes.sy, w0 * ropes.sx / 2, w0 * ropes.sy / 2,
                     b.x * ropes.sx - 1, 1 - b.y * ropes.sy, w1 * ropes.sx / 2, w1 * ropes.sy / 2,
                     {color[0], color[1], color[2], color[3]}, {stiffness, damping, length}};
    ropes.queue.push_back(s);
  };
  if (kind >= 2 && kind <= 6) segment((r0 + 8) * kScale, (r1 + 8) * kScale, kHighlight[kind]);
  const float white[4] = {1, 1, 1, kind == 1 ? 0.5f : 1.0f};
  segment(r0 * kScale, r1 * kScale, white);
}

void queue_dust(SpriteRenderer& dust, float x, float y, float scale_x, float scale_y,
                float life) {
  const float w = 1106 * scale_x * 0.5f * kScale, h = 601 * scale_y * 0.5f * kScale;
  dust.queue.push_back({(x + w / 2) * dust.sx - 1, 1 - (y + h / 2) * dust.sy, w / 2 * dust.sx,
                        h / 2 * dust.sy,
                        {0.3f, 0.3f, 0.3f, 0.3f * static_cast<float>(std::sin(3.1415927f * life))}});
}

void queue_text(TextRenderer& text, float x, float y, const std::string& s, int size,
                const float (&color)[4], TextHAlign h_align, TextVAlign v_align, float wrap_pixels = 0) {
  TextItem item;
  item.x = x * text.sx - 1;
  item.y = 1 - y * text.sy;
  item.text = s;
  item.size = size;
  for (int i = 0; i < 4; ++i) item.color[i] = color[i];
  item.h_align = h_align;
  item.v_align = v_align;
  item.wrap_width = wrap_pixels * text.sx;
  text.queue.push_back(item);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string out = argc > 1 ? argv[1] : "sample_frame.png";
  const std::string root = argc > 2 ? argv[2] : ".";
  const std::string rsc = root + "/data/rsc/";
  OffscreenContext context(kWidth, kHeight);
  if (!context.ok()) {
    std::fprintf(stderr, "draw_sample_frame: %s\n", context.error().c_str());
    return 1;
  }
  std::printf("%s\n%s\n", glGetString(GL_VERSION), glGetString(GL_RENDERER));

  TextRenderer text;
  text.init(kWidth, kHeight, (rsc + "font.ttf").c_str());
  FlatRectRenderer rects;
  rects.init(kWidth, kHeight);
  MedallionRenderer medallions;
  medallions.init(rsc + "medallion.png", rsc + "fixed.png", kWidth, kHeight);
  RopeRenderer ropes;
  ropes.init(rsc + "rope.png", kWidth, kHeight);
  SpriteRenderer logo, dust_back, dust_front;
  logo.init(rsc + "logos.png", kWidth, kHeight);
  dust_back.init(rsc + "dust.png", kWidth, kHeight);
  dust_front.init(rsc + "dust.png", kWidth, kHeight);

  context.clear(0, 0, 0, 1);

  // Dust: two layers, a few motes at different points of their lives.
  queue_dust(dust_back, 40, 380, 1.0f, 0.9f, 0.5f);
  queue_dust(dust_back, 700, 60, -1.2f, 1.0f, 0.35f);
  queue_dust(dust_front, 820, 420, 0.8f, -0.8f, 0.6f);

  // A row of eight nodes on a string (anchors at both ends), one spring per
  // pair, each spring with other levels; the highlight kinds run 0 to 6.
  Node row[8];
  for (int i = 0; i < 8; ++i) {
    const float size = (i == 0 || i == 7) ? 0.0f : 0.15f + 0.12f * i;
    row[i] = {120.0f + 140.0f * i, 250.0f + 40.0f * std::sin(i * 0.9f), size, i == 7 ? 1 : i};
  }
  for (int i = 0; i < 7; ++i) {
    const float level = i / 6.0f;
    queue_spring(ropes, row[i], row[i + 1], i, level, 1 - level, 0.5f * level);
  }
  // A second row: the same spring with stiffness, damping and length
  // factor pushed to their ends, one at a time.
  const float levels[6][3] = {{0, 0.5f, 0.5f}, {1, 0.5f, 0.5f}, {0.5f, 0, 0.5f},
                              {0.5f, 1, 0.5f}, {0.5f, 0.5f, 0}, {0.5f, 0.5f, 1}};
  for (int i = 0; i < 6; ++i) {
    const Node a = {130.0f + 180.0f * i, 345, 0.6f, 0}, b = {230.0f + 180.0f * i, 385, 0.3f, 0};
    queue_spring(ropes, a, b, 0, levels[i][0], levels[i][1], levels[i][2]);
    queue_node(medallions, a);
    queue_node(medallions, b);
  }
  for (const Node& n : row) queue_node(medallions, n);

  // The logo at full strength, as at the top of the intro.
  logo.queue.push_back({0, 0.55f, 426.6624f * kScale * logo.sx / 2,
                        159.9984f * kScale * logo.sy / 2, {1, 1, 1, 1}});

  // The level gauge at 60%.
  const float gx = 1000, gy = 600, v = 0.6f;
  auto rect = [&](float x0, float y0, float x1, float y1, float r, float g, float b) {
    rects.queue.push_back(
        {x0 * rects.sx - 1, 1 - y0 * rects.sy, x1 * rects.sx - 1, 1 - y1 * rects.sy, {r, g, b, 1}});
  };
  rect(gx + 4, gy - 24, gx + 76, gy - 4, 0.25f, 0.45f, 0.1f);
  rect(gx + 8, gy - 20, gx + 8 + 64 * v, gy - 8, 0.5f, 0.9f, 0.2f);

  // Text: the seven sizes, a wrapped tip, a status line, carousel labels.
  const float white[4] = {1, 1, 1, 1}, grey[4] = {0.66667f, 0.66667f, 0.66667f, 1};
  float baseline = 415;
  for (int s = 0; s < 7; ++s) {
    // Sizes 0 to 3 in one column, 4 to 6 in the next.
      if (s == 4) baseline = 415;
    baseline += text.atlas_height[s];
    queue_text(text, s < 4 ? 20.0f : 200.0f, baseline, "Size " + std::to_string(s), s, white,
               kHAlignLeft, kVAlignBottom);
  }
  queue_text(text, 0.01f * kWidth + 100, 0.86f * kHeight - 590,
             "Welcome to Halvora v0.1b\n\nUse the tools on the right to craft your instrument "
             "or click [musicbox] to see some examples.",
             0, white, kHAlignLeft, kVAlignTop, 0.29333f * kWidth);
  queue_text(text, 0.5f * kWidth, 0.925f * kHeight, "[ scene saved ]", 1, white, kHAlignCentre,
             kVAlignBottom);
  const char* labels[5] = {"[cut]", "[destroy]", "[strike]", "[craft]", "[size]"};
  const float tool_colors[5][4] = {{0.166667f, 0.166667f, 0.166667f, 1},
                                   {0.333333f, 0.333333f, 0.333333f, 1},
                                   {0.8f, 0.8f, 0.8f, 1},
                                   {0.333333f, 0.333333f, 0.333333f, 1},
                                   {0.166667f, 0.166667f, 0.166667f, 1}};
  for (int i = 0; i < 5; ++i)
    queue_text(text, (0.95f + 0.025f) * kWidth, (0.3f + 0.06f * i) * kHeight, labels[i], 0,
               tool_colors[i], kHAlignRight, kVAlignMiddle);
  queue_text(text, 0.05f * kWidth, 0.05f * kHeight, "[new]", 0, grey, kHAlignCentre, kVAlignMiddle);
  queue_text(text, 0.05f * kWidth, 0.10f * kHeight, "[quit]", 0, white, kHAlignCentre, kVAlignMiddle);

  // The frame loop's order.
  dust_back.draw();
  ropes.draw();
  medallions.draw();
  logo.draw();
  dust_front.draw();
  rects.draw();
  text.draw();
  glFinish();

  // The screen shows colour only: the alpha that blending left in the
  // framebuffer is not part of the picture.
  auto rgba = context.read_rgba();
  for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
  if (!write_png(out, kWidth, kHeight, rgba.data())) {
    std::fprintf(stderr, "draw_sample_frame: cannot write %s\n", out.c_str());
    return 1;
  }
  std::printf("wrote %s\n", out.c_str());
  return 0;
}
