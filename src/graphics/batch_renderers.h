#pragma once
// Three of the four batch renderers (the rope renderer has its own file):
// flat rectangles, node medallions with their two images, and textured
// sprites with one image each. The frame loop appends elements to `queue`
// (normalised device coordinates, converted with the renderer's sx and sy)
// and calls draw once per frame, which draws them oldest first and empties
// the queue. Main thread only, with the window's context current.
#include <deque>
#include <string>

#include "graphics/gl_entry_points.h"
#include "graphics/shader_program.h"
#include "graphics/texture.h"

// A flat rectangle between two opposite corners, in any order.
struct ColorRect {
  float x0, y0;
  float x1, y1;
  float color[4];
};

// A node sprite. White colour shows the image in its own colours with its
// alpha scaled by color[3]; any other colour shows the image's silhouette.
struct MedallionQuad {
  float cx, cy;
  float half_w, half_h;  // negative mirrors the image
  float color[4];
  bool use_medallion;  // true: the medallion image; false: the anchor image
};

// A textured quad; the image's texels are multiplied by color.
struct SpriteQuad {
  float cx, cy;
  float half_w, half_h;  // negative mirrors the image
  float color[4];
};

class FlatRectRenderer {
 public:
  GLint color_location = -1;
  GLuint vertex_buffer = 0;
  std::deque<ColorRect> queue;
  ShaderProgram program;
  float sx = 0;  // 2 / window width
  float sy = 0;  // 2 / window height

  FlatRectRenderer() = default;
  ~FlatRectRenderer();
  FlatRectRenderer(const FlatRectRenderer&) = delete;
  FlatRectRenderer& operator=(const FlatRectRenderer&) = delete;

  void init(int width, int height);
  void draw();

  static void vertices(const ColorRect& rect, float (&out)[16]);
};

class MedallionRenderer {
 public:
  Texture medallion_image;
  Texture fixed_image;
  GLint texture_location = -1;
  GLint color_location = -1;
  GLuint vertex_buffer = 0;
  std::deque<MedallionQuad> queue;
  ShaderProgram program;
  float sx = 0;
  float sy = 0;

  MedallionRenderer() = default;
  ~MedallionRenderer();
  MedallionRenderer(const MedallionRenderer&) = delete;
  MedallionRenderer& operator=(const MedallionRenderer&) = delete;

  void init(const std::string& medallion_path, const std::string& fixed_path, int width,
            int height);
  // Binds an image only when it differs from the previous element's.
  void draw();
};

class SpriteRenderer {
 public:
  Texture image;
  GLint texture_location = -1;
  GLint color_location = -1;
  GLuint vertex_buffer = 0;
  std::deque<SpriteQuad> queue;
  ShaderProgram program;
  float sx = 0;
  float sy = 0;

  SpriteRenderer() = default;
  ~SpriteRenderer();
  SpriteRenderer(const SpriteRenderer&) = delete;
  SpriteRenderer& operator=(const SpriteRenderer&) = delete;

  void init(const std::string& path, int width, int height);
  void draw();
};
