// The flat, sprite, medallion and rope renderers drawn under Mesa: the pixels
// read back are the colours that their shader formulas give.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "gl_test_support.h"
#include "graphics/batch_renderers.h"
#include "graphics/rope_renderer.h"
#include "graphics/text_renderer.h"

namespace {

using Color = std::array<double, 3>;

// An n x n image whose texels all differ: red grows to the right, green
// downwards, blue and alpha vary with both.
std::vector<unsigned char> grid_image(int n, bool vary_alpha) {
  std::vector<unsigned char> rgba(static_cast<size_t>(n) * n * 4);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      unsigned char* p = &rgba[(static_cast<size_t>(y) * n + x) * 4];
      p[0] = static_cast<unsigned char>(30 + 200 * x / (n - 1));
      p[1] = static_cast<unsigned char>(30 + 200 * y / (n - 1));
      p[2] = static_cast<unsigned char>(220 - 90 * ((x + y) % 3));
      p[3] = vary_alpha ? static_cast<unsigned char>(255 - 50 * ((x * 3 + y) % 5)) : 255;
    }
  return rgba;
}

std::vector<unsigned char> solid_image(int n, unsigned char r, unsigned char g, unsigned char b,
                                       unsigned char a) {
  std::vector<unsigned char> rgba;
  for (int i = 0; i < n * n; ++i) rgba.insert(rgba.end(), {r, g, b, a});
  return rgba;
}

struct Texel {
  double r, g, b, a;
};

Texel texel_of(const std::vector<unsigned char>& rgba, int n, int x, int y) {
  const unsigned char* p = &rgba[(static_cast<size_t>(y) * n + x) * 4];
  return {p[0] / 255.0, p[1] / 255.0, p[2] / 255.0, p[3] / 255.0};
}

// Source-alpha blending of a clamped fragment over a background, in 0..255.
Color blend(double r, double g, double b, double a, const Color& background) {
  auto c = [](double v) { return std::min(1.0, std::max(0.0, v)); };
  a = c(a);
  return {255 * (c(r) * a) + background[0] * (1 - a), 255 * (c(g) * a) + background[1] * (1 - a),
          255 * (c(b) * a) + background[2] * (1 - a)};
}

// The medallion and rope colour rule: white shows the texel with its alpha
// scaled, any other colour a silhouette with the texel's alpha.
Color colour_rule(const Texel& t, const float (&color)[4], const Color& background) {
  if (color[0] == 1.0f && color[1] == 1.0f && color[2] == 1.0f)
    return blend(t.r, t.g, t.b, t.a * color[3], background);
  return blend(color[0], color[1], color[2], t.a, background);
}

constexpr Color kBackground = {51, 102, 25.5};  // the clear colour (0.2, 0.4, 0.1)

class RenderersTest : public GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    clear(0.2f, 0.4f, 0.1f);
  }
};

// ---- flat rectangles ----------------------------------------------------------

TEST_F(RenderersTest, FlatRectanglesBlendBySourceAlphaInQueueOrderWithCornersInAnyOrder) {
  FlatRectRenderer rects;
  rects.init(kWidth, kHeight);
  // A: the left half, opaque red, corners reversed. B: the top half, half
  // transparent white, drawn over A.
  rects.queue.push_back({0.0f, 1.0f, -1.0f, -1.0f, {1, 0, 0, 1}});
  rects.queue.push_back({-1.0f, 1.0f, 1.0f, 0.0f, {1, 1, 1, 0.5f}});
  rects.draw();
  EXPECT_TRUE(rects.queue.empty());
  read();
  EXPECT_TRUE(near_rgb(pixel(10, 50), {255, 0, 0}, 1));                       // A only
  EXPECT_TRUE(near_rgb(pixel(10, 10), {255, 127.5, 127.5}, 1.5));             // B over A
  EXPECT_TRUE(near_rgb(pixel(50, 10), blend(1, 1, 1, 0.5, kBackground), 1.5));  // B only
  EXPECT_TRUE(near_rgb(pixel(50, 50), kBackground, 1));                       // neither

  // A second draw in the same frame has nothing left to draw.
  clear(0, 0, 0);
  rects.draw();
  read();
  EXPECT_TRUE(near_rgb(pixel(10, 50), {0, 0, 0}, 0));
}

TEST_F(RenderersTest, ZeroAlphaElementLeavesThePictureUnchanged) {
  FlatRectRenderer rects;
  rects.init(kWidth, kHeight);
  rects.queue.push_back({-1, -1, 1, 1, {1, 1, 1, 0}});
  rects.draw();
  read();
  EXPECT_TRUE(near_rgb(pixel(32, 32), kBackground, 1));
}

// ---- sprites ------------------------------------------------------------------

TEST_F(RenderersTest, SpriteMultipliesTexelsByItsColourAndMirrorsWithNegativeWidth) {
  const int n = 4;  // each texel covers 16 x 16 pixels of the 64 x 64 window
  const auto image = grid_image(n, true);
  SpriteRenderer sprites;
  sprites.init(write_image("grid.png", n, n, image), kWidth, kHeight);
  const float tint[4] = {0.5f, 1.0f, 0.25f, 0.8f};

  for (const bool mirrored : {false, true}) {
    SCOPED_TRACE(mirrored ? "mirrored" : "upright");
    clear(0.2f, 0.4f, 0.1f);
    sprites.queue.push_back(
        {0, 0, mirrored ? -1.0f : 1.0f, 1.0f, {tint[0], tint[1], tint[2], tint[3]}});
    sprites.draw();
    read();
    for (int ty = 0; ty < n; ++ty)
      for (int tx = 0; tx < n; ++tx) {
        const Texel t = texel_of(image, n, mirrored ? n - 1 - tx : tx, ty);
        const Color want =
            blend(t.r * tint[0], t.g * tint[1], t.b * tint[2], t.a * tint[3], kBackground);
        EXPECT_TRUE(near_rgb(pixel(16 * tx + 8, 16 * ty + 8), want, 2))
            << "texel " << tx << ", " << ty;
      }
  }
}

TEST_F(RenderersTest, SpriteQuadSitsWhereItsCentreAndHalfSizesSay) {
  SpriteRenderer sprites;
  sprites.init(write_image("white.png", 2, 2, solid_image(2, 255, 255, 255, 255)), kWidth,
               kHeight);
  // Centre at pixel (40, 16), 16 x 8 pixels.
  sprites.queue.push_back(
      {-1 + 40 * sprites.sx, 1 - 16 * sprites.sy, 8 * sprites.sx, 4 * sprites.sy, {1, 1, 1, 1}});
  sprites.draw();
  read();
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const bool inside = x >= 32 && x < 48 && y >= 12 && y < 20;
      ASSERT_TRUE(near_rgb(pixel(x, y), inside ? Color{255, 255, 255} : kBackground, 1))
          << x << ", " << y;
    }
}

// ---- medallions ---------------------------------------------------------------

TEST_F(RenderersTest, MedallionColourRuleWhiteShowsImageOtherColoursShowSilhouette) {
  const int n = 4;
  const auto image = grid_image(n, true);
  MedallionRenderer medallions;
  medallions.init(write_image("medallion.png", n, n, image),
                  write_image("fixed.png", n, n, solid_image(n, 0, 0, 255, 255)), kWidth,
                  kHeight);
  struct Case {
    const char* name;
    float color[4];
  };
  const Case cases[] = {
      {"white, opaque", {1, 1, 1, 1}},
      {"white, alpha scaled", {1, 1, 1, 0.5f}},
      {"almost white: silhouette", {1, 1, 0.99f, 0.3f}},
      {"orange silhouette, its alpha ignored", {1, 0.5f, 0.25f, 0.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clear(0.2f, 0.4f, 0.1f);
    medallions.queue.push_back(
        {0, 0, 1, 1, {c.color[0], c.color[1], c.color[2], c.color[3]}, true});
    medallions.draw();
    read();
    for (int ty = 0; ty < n; ++ty)
      for (int tx = 0; tx < n; ++tx)
        EXPECT_TRUE(near_rgb(pixel(16 * tx + 8, 16 * ty + 8),
                             colour_rule(texel_of(image, n, tx, ty), c.color, kBackground), 2))
            << "texel " << tx << ", " << ty;
  }
}

TEST_F(RenderersTest, MedallionFlagPicksTheImagePerElement) {
  MedallionRenderer medallions;
  medallions.init(write_image("red.png", 2, 2, solid_image(2, 255, 0, 0, 255)),
                  write_image("blue.png", 2, 2, solid_image(2, 0, 0, 255, 255)), kWidth, kHeight);
  // Four quadrants, flags true, true, false, true.
  const float cx[4] = {-0.5f, 0.5f, -0.5f, 0.5f}, cy[4] = {0.5f, 0.5f, -0.5f, -0.5f};
  const bool flag[4] = {true, true, false, true};
  for (int i = 0; i < 4; ++i)
    medallions.queue.push_back({cx[i], cy[i], 0.5f, 0.5f, {1, 1, 1, 1}, flag[i]});
  medallions.draw();
  EXPECT_TRUE(medallions.queue.empty());
  read();
  const int px[4] = {16, 48, 16, 48}, py[4] = {16, 16, 48, 48};
  for (int i = 0; i < 4; ++i)
    EXPECT_TRUE(near_rgb(pixel(px[i], py[i]), flag[i] ? Color{255, 0, 0} : Color{0, 0, 255}, 1))
        << "element " << i;
}

// ---- missing images -----------------------------------------------------------

TEST_F(RenderersTest, MissingImagePrintsItsErrorAndDrawsPlainWhite) {
  const std::string missing = temp_dir() + "/no-such-image.png";
  ::testing::internal::CaptureStdout();
  SpriteRenderer sprites;
  sprites.init(missing, kWidth, kHeight);
  MedallionRenderer medallions;
  medallions.init(missing, missing, kWidth, kHeight);
  RopeRenderer ropes;
  ropes.init(missing, kWidth, kHeight);
  const std::string out = ::testing::internal::GetCapturedStdout();

  // One line per failed image, with the path and the decoder's reason.
  const std::string prefix = "Texture error (" + missing + "): ";
  size_t lines = 0;
  for (size_t at = 0; (at = out.find(prefix, at)) != std::string::npos; at += prefix.size()) {
    ++lines;
    const size_t end = out.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    EXPECT_GT(end, at + prefix.size()) << "the decoder's reason is missing: " << out;
  }
  EXPECT_EQ(lines, 4u) << out;
  EXPECT_EQ(sprites.image.id, kNoTexture);
  EXPECT_EQ(sprites.image.pixels, nullptr);

  // Each renderer still draws, and what it draws is white.
  const float half_white[4] = {1, 1, 1, 0.5f};
  sprites.queue.push_back({-0.5f, 0.5f, 0.5f, 0.5f, {1, 1, 1, 1}});
  medallions.queue.push_back({0.5f, 0.5f, 0.5f, 0.5f, {1, 1, 1, 1}, true});
  medallions.queue.push_back({-0.5f, -0.5f, 0.5f, 0.5f, {1, 1, 1, 1}, false});
  RopeSegment rope = {1, -0.5f, 0.5f, 0.5f, 0, -0.5f, 0.5f, 0.5f, {1, 1, 1, 1}, {0, 0, 0}};
  ropes.queue.push_back(rope);
  sprites.draw();
  medallions.draw();
  ropes.draw();
  read();
  for (const auto& [x, y] : {std::pair{16, 16}, {48, 16}, {16, 48}, {48, 48}})
    EXPECT_TRUE(near_rgb(pixel(x, y), {255, 255, 255}, 1)) << x << ", " << y;

  // A silhouette of a missing image is the whole quad in its colour.
  clear(0.2f, 0.4f, 0.1f);
  medallions.queue.push_back({0, 0, 1, 1, {0, 1, 0, 1}, true});
  medallions.draw();
  sprites.queue.push_back({0, 0, 0.5f, 0.5f, {half_white[0], half_white[1], half_white[2], half_white[3]}});
  sprites.draw();
  read();
  EXPECT_TRUE(near_rgb(pixel(4, 4), {0, 255, 0}, 1));
  EXPECT_TRUE(near_rgb(pixel(32, 32), {127.5, 255, 127.5}, 1.5));
}

// ---- ropes --------------------------------------------------------------------

// The rope shader's shading curves, from which the expected pictures below
// are computed: every drawn pixel is compared with them, so a shader whose
// curves drift (a fixed point moved, an argument swapped) fails the rope
// cases.
double bias(double x, double b) { return x / ((1 / b - 2) * (1 - x) + 1); }
double gain(double x, double g) {
  return x < 1.0 ? bias(x, g) * 0.5 : bias(x - 1.0, 1.0 - g) * 0.5 + 0.5;
}

// A level rope across the whole window, end 0 at the right edge and end 1 at
// the left, each half width the full half height: along the rope the image
// runs right to left, across it bottom to top, both linear in the pixels.
class RopeTest : public RenderersTest {
 protected:
  static constexpr int kImage = 8;

  void SetUp() override {
    RenderersTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    image_ = grid_image(kImage, true);
    ropes_ = std::make_unique<RopeRenderer>();
    ropes_->init(write_image("rope.png", kImage, kImage, image_), kWidth, kHeight);
  }

  // Draws the rope and checks every pixel whose texel is clearly one texel
  // (not on a boundary, where rounding may pick either neighbour).
  void check(const float (&color)[4], const float (&control)[3]) {
    clear(0.2f, 0.4f, 0.1f);
    RopeSegment s = {1, 0, 1, 1, -1, 0, 1, 1, {}, {}};
    std::copy(color, color + 4, s.color);
    std::copy(control, control + 3, s.control);
    ropes_->queue.push_back(s);
    ropes_->draw();
    EXPECT_TRUE(ropes_->queue.empty());
    read();

    const double st = control[0], damp = control[1], length = control[2];
    const double g = (1.0 - st) * (1.0 - bias(st, 0.4)) * 0.6 + 0.1;
    const double saturation = (1.0 - bias(damp, 0.6)) * 3.0;
    int checked = 0;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const double along = 1.0 - (x + 0.5) / kWidth;
        const double across = 1.0 - (y + 0.5) / kHeight;
        const double tx = along * (1.0 - 0.75 * length) * kImage;
        const double ty = gain(across * 2.0, g) * kImage;
        auto near_edge = [](double v) { return std::fabs(v - std::round(v)) < 0.05; };
        if (near_edge(tx) || near_edge(ty)) continue;
        const int ix = static_cast<int>(std::floor(tx)) % kImage;
        const int iy = std::min(kImage - 1, std::max(0, static_cast<int>(std::floor(ty))));
        Texel t = texel_of(image_, kImage, ix, iy);
        const double p = std::sqrt(0.299 * t.r * t.r + 0.587 * t.g * t.g + 0.114 * t.b * t.b);
        t = {p + (t.r - p) * saturation, p + (t.g - p) * saturation, p + (t.b - p) * saturation,
             t.a};
        ASSERT_TRUE(near_rgb(pixel(x, y), colour_rule(t, color, kBackground), 3))
            << "pixel " << x << ", " << y << " texel " << ix << ", " << iy;
        ++checked;
      }
    EXPECT_GT(checked, kWidth * kHeight / 2);
  }

  std::vector<unsigned char> image_;
  std::unique_ptr<RopeRenderer> ropes_;
};

TEST_F(RopeTest, ShadingFollowsTheLevelsWithWhiteColour) {
  const float white[4] = {1, 1, 1, 1};
  const float controls[][3] = {
      {0.5f, 0.5f, 0.5f},  // start-up values: gain 0.28, saturation 1.2, 0.625 of the length
      {0.0f, 0.0f, 0.0f},  // loosest, most saturated, whole image
      {1.0f, 1.0f, 1.0f},  // stiffest, grey, a quarter of the image
      {0.2f, 0.8f, 0.1f},
      {0.9f, 0.3f, 0.7f},
  };
  for (const auto& control : controls) {
    SCOPED_TRACE(::testing::Message() << "control " << control[0] << ", " << control[1] << ", "
                                      << control[2]);
    check(white, control);
  }
}

TEST_F(RopeTest, ColourRuleScalesAlphaForWhiteAndDrawsSilhouetteOtherwise) {
  const float control[3] = {0.3f, 0.6f, 0.2f};
  const float colors[][4] = {{1, 1, 1, 0.5f}, {1, 1, 0.99f, 0.5f}, {0.25f, 1, 1, 1}};
  for (const auto& color : colors) {
    SCOPED_TRACE(::testing::Message() << "colour " << color[0] << ", " << color[1] << ", "
                                      << color[2] << ", " << color[3]);
    check(color, control);
  }
}

TEST_F(RopeTest, TaperedRopeCoversItsTrapezoid) {
  // End 0 at pixel x 56 with half width 4 px, end 1 at x 8 with 16 px, both
  // on the middle row: the quad's height grows linearly from right to left.
  // Drawn as a green silhouette: every covered pixel turns green.
  clear(0, 0, 0);
  const float sx = ropes_->sx, sy = ropes_->sy;
  ropes_->queue.push_back({-1 + 56 * sx, 0, 4 * sx, 4 * sy, -1 + 8 * sx, 0, 16 * sx, 16 * sy,
                           {0, 1, 0, 1}, {0.5f, 0.5f, 0.5f}});
  ropes_->draw();
  read();
  for (int x = 0; x < kWidth; ++x) {
    const double half = 16 - (x + 0.5 - 8) * 12.0 / 48;  // half height at this column
    for (int y = 0; y < kHeight; ++y) {
      const double centre_y = y + 0.5;
      const bool inside = x >= 8 && x < 56 && std::fabs(centre_y - 32) < half - 0.01;
      const bool outside = x < 8 || x >= 56 || std::fabs(centre_y - 32) > half + 0.01;
      const Rgba p = pixel(x, y);
      if (inside) {
        ASSERT_GT(p[1], 20) << x << ", " << y;
      }
      if (outside) {
        ASSERT_EQ(p[1], 0) << x << ", " << y;
      }
      ASSERT_EQ(p[0], 0);
    }
  }
}

// ---- objects left behind ------------------------------------------------------

TEST_F(RenderersTest, NothingIsLeftAfterTheRenderersAreDestroyed) {
  const char* root = std::getenv("HALVORA_SOURCE_DIR");
  ASSERT_NE(root, nullptr);
  const std::string rsc = std::string(root) + "/data/rsc/";
  const auto textures = live_names(glIsTexture);
  const auto buffers = live_names(glIsBuffer);
  const auto shaders = live_names(glIsShader);
  const auto programs = live_names(glIsProgram);
  {
    // As the window holds them, one of the images missing.
    TextRenderer text;
    text.init(kWidth, kHeight, (rsc + "font.ttf").c_str());
    FlatRectRenderer rects;
    rects.init(kWidth, kHeight);
    MedallionRenderer medallions;
    medallions.init(rsc + "medallion.png", rsc + "no-such.png", kWidth, kHeight);
    RopeRenderer ropes;
    ropes.init(rsc + "rope.png", kWidth, kHeight);
    SpriteRenderer logo, dust;
    logo.init(rsc + "logos.png", kWidth, kHeight);
    dust.init(rsc + "dust.png", kWidth, kHeight);
    ASSERT_TRUE(text.program.linked() && rects.program.linked() &&
                medallions.program.linked() && ropes.program.linked() &&
                logo.program.linked() && dust.program.linked());
    // Draw once so that every buffer and texture has been used.
    text.queue.push_back({});
    text.queue.back().text = "Halvora";
    text.draw();
    rects.draw();
    medallions.queue.push_back({0, 0, 0.5f, 0.5f, {1, 1, 1, 1}, false});
    medallions.draw();
    ropes.draw();
    logo.draw();
    dust.draw();
    // The scan does see them while they live.
    EXPECT_EQ(live_names(glIsTexture).size(), textures.size() + 7 + 2 + 1 + 1 + 1);
    EXPECT_EQ(live_names(glIsBuffer).size(), buffers.size() + 6);
    EXPECT_EQ(live_names(glIsShader).size(), shaders.size() + 12);
    EXPECT_EQ(live_names(glIsProgram).size(), programs.size() + 6);
  }
  EXPECT_EQ(live_names(glIsTexture), textures);
  EXPECT_EQ(live_names(glIsBuffer), buffers);
  EXPECT_EQ(live_names(glIsShader), shaders);
  EXPECT_EQ(live_names(glIsProgram), programs);
}

}  // namespace
