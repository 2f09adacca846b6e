#pragma once
// The seven renderers of a window, owned by a test under the names the
// frame drawing expects, set up for a given window size. Without an OpenGL
// context they stay inert but keep their factors, so queues can be
// inspected; with one (and the program's images and font) they draw.
#include <string>

#include "app/frame_drawing.h"
#include "graphics/batch_renderers.h"
#include "graphics/rope_renderer.h"
#include "graphics/text_renderer.h"

struct TestRenderers {
  TestRenderers(int width_, int height_, const std::string& resource_dir = "./data/rsc/")
      : width(width_), height(height_), scale(static_cast<float>(height_) / 480.0f) {
    text.init(width, height, (resource_dir + "font.ttf").c_str());
    rects.init(width, height);
    medallions.init(resource_dir + "medallion.png", resource_dir + "fixed.png", width, height);
    ropes.init(resource_dir + "rope.png", width, height);
    logo.init(resource_dir + "logos.png", width, height);
    dust_back_sprites.init(resource_dir + "dust.png", width, height);
    dust_front_sprites.init(resource_dir + "dust.png", width, height);
  }

  FrameTargets targets() { return frame_targets(*this); }

  int width;
  int height;
  float scale;
  TextRenderer text;
  FlatRectRenderer rects;
  MedallionRenderer medallions;
  RopeRenderer ropes;
  SpriteRenderer logo;
  SpriteRenderer dust_back_sprites;
  SpriteRenderer dust_front_sprites;
};
