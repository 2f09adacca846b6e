// Whole frames drawn under Mesa with the program's own images and font: one
// pass of the frame loop over a small scene and the controls, read back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "app/frame_loop.h"
#include "app/frame_test_support.h"
#include "editing/editor.h"
#include "graphics/gl_test_support.h"
#include "png_writer.h"
#include "simulation/scene_builders.h"

namespace {

std::string resources() {
  const char* root = std::getenv("HALVORA_SOURCE_DIR");
  return std::string(root != nullptr ? root : ".") + "/data/rsc/";
}

class FrameGl : public GlTest {
 protected:
  int wanted_width() const override { return 640; }
  int wanted_height() const override { return 480; }

  void SetUp() override {
    GlTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    renderers = std::make_unique<TestRenderers>(640, 480, resources());
    scene = std::make_unique<Scene>(44100, 64);
    ui = std::make_unique<Ui>(640, 480);
  }
  void TearDown() override {
    loop.reset();
    renderers.reset();
    GlTest::TearDown();
  }

  // One pass with dust that has never been born (every slot invisible).
  void draw_frame(bool intro_over) {
    loop = std::make_unique<FrameLoop>(renderers->targets(), *scene, *ui, dust, dust);
    if (intro_over) loop->intro_time = k_intro_seconds;
    loop->input_started = true;  // no input start in these frames
    loop->pass();
    read();
  }

  // Keeps the picture next to the test's other output for a look by eye.
  void keep(const std::string& name) {
    std::vector<unsigned char> rgba = pixels();
    for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
    write_png(::testing::TempDir() + "halvora_" + name + ".png", width(), height(), rgba.data());
  }

  int lit(int x0, int y0, int x1, int y1) const {
    int n = 0;
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) {
        const Rgba c = pixel(x, y);
        n += c[0] + c[1] + c[2] > 60 ? 1 : 0;
      }
    }
    return n;
  }

  std::unique_ptr<TestRenderers> renderers;
  std::unique_ptr<Scene> scene;
  std::unique_ptr<Ui> ui;
  DustEmitter dust{512, 384, 1, 0, 512, 0, 360, 10.24f, 20.48f, 0, 360, 16, 32, 1, 3};
  std::unique_ptr<FrameLoop> loop;
};

TEST_F(FrameGl, SceneWithHighlightGaugeAndControls) {
  // Anchors at x = 100 and 500, masses at 200, 300 and 400 (mass level 64).
  scene_builders::add_string(*scene, 100, 300, 500, 300, 3);
  scene->nodes[2].highlight = kHighlightStrike;  // the middle mass, at 300
  scene->publish_draw_snapshot();
  ui->create_buttons();
  ui->show_gauge(300, 120, 0.5f);
  draw_frame(true);
  keep("frame_scene");

  // The gauge, at fixed pixel sizes just above and right of (300, 120): the
  // fill over its first half, the frame colour beyond it.
  EXPECT_TRUE(near_rgb(pixel(320, 106), {127.5, 229.5, 51}, 2)) << describe(pixel(320, 106));
  EXPECT_TRUE(near_rgb(pixel(360, 106), {63.75, 114.75, 25.5}, 2)) << describe(pixel(360, 106));
  EXPECT_TRUE(near_rgb(pixel(305, 98), {63.75, 114.75, 25.5}, 2)) << describe(pixel(305, 98));
  EXPECT_TRUE(near_rgb(pixel(300, 120), {0, 0, 0}, 1)) << "the press point itself is outside";

  // A mass's medallion shows the image's gold; the strike highlight rings the
  // middle one in light grey (its silhouette 8 pixels larger); the other
  // masses have no ring.
  const double r = 8 + 40 * (64.0 / 127.0);  // the medallion's side in pixels
  const int ring = static_cast<int>(300 + r / 2 + 2);
  const Rgba centre = pixel(200, 300);
  EXPECT_GT(centre[0], 90) << describe(centre);
  EXPECT_GT(centre[0], centre[2] + 50) << describe(centre);
  EXPECT_TRUE(near_rgb(pixel(ring, 300 - 1), {204, 204, 204}, 30)) << describe(pixel(ring, 299));
  // Beside the other masses the rope shows through in its own brown.
  const Rgba beside = pixel(ring - 100, 300 - 1);
  EXPECT_GT(beside[0] - beside[2], 50) << describe(beside);

  // A rope between the masses; nothing far above or below them.
  EXPECT_GT(lit(245, 295, 255, 305), 50);
  EXPECT_EQ(lit(100, 200, 500, 260), 0);

  // The command buttons at the top and the carousel at the right.
  EXPECT_GT(lit(10, 0, 240, 24), 100);
  EXPECT_GT(lit(560, 200, 640, 280), 100);
}

TEST_F(FrameGl, TheFirstPassShowsTheLogoAndAnEndedIntroNone) {
  draw_frame(false);
  keep("frame_intro");
  const int logo = lit(200, 200, 440, 280);
  EXPECT_GT(logo, 2000) << "the logo at a third of its strength";
  EXPECT_LT(loop->intro_time, 0.1f);
  draw_frame(true);
  EXPECT_EQ(lit(0, 0, 640, 480), 0) << "an empty scene after the intro: nothing at all";
}

}  // namespace
