#pragma once
// Springs drawn as ropes: one textured quad per segment, possibly wider at
// one end, its cross direction one of eight fixed directions picked from an
// approximate angle of the segment (no trigonometry per segment). Each vertex
// carries a corner code and its end's taper weight; the rope shader turns
// them into texture coordinates and shades the image by the spring's levels.
#include <deque>
#include <string>

#include "graphics/gl_entry_points.h"
#include "graphics/shader_program.h"
#include "graphics/texture.h"

// One rope piece, in normalised device coordinates.
struct RopeSegment {
  float x0, y0;
  float half_x0;  // half width at end 0 as a length along x (pixels * sx)
  float half_y0;  // the same along y (pixels * sy); also end 0's taper weight
  float x1, y1;
  float half_x1;
  float half_y1;
  float color[4];    // g_color: white shows the image, else a silhouette
  float control[3];  // g_control: stiffness, damping, length factor, 0 to 1
};

class RopeRenderer {
 public:
  Texture image;
  GLint control_location = -1;
  GLint texture_location = -1;
  GLint color_location = -1;
  GLuint vertex_buffer = 0;
  std::deque<RopeSegment> queue;
  ShaderProgram program;
  float sx = 0;
  float sy = 0;

  RopeRenderer() = default;
  ~RopeRenderer();
  RopeRenderer(const RopeRenderer&) = delete;
  RopeRenderer& operator=(const RopeRenderer&) = delete;

  void init(const std::string& path, int width, int height);
  void draw();

  // The segment's direction from end 1 towards end 0, snapped to one of the
  // eight directions (axes and diagonals, diagonals as 0.70710677).
  static void direction(const RopeSegment& segment, float& dx, float& dy);
  // The four vertices (x, y, corner, taper) of one segment.
  static void vertices(const RopeSegment& segment, float (&out)[16]);
};
