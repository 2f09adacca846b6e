/*
 * Each segment in the queue becomes one textured quad drawn with the rope program. direction snaps
 * the segment to one of eight directions, vertices widens it along the perpendicular of that
 * direction, and draw sets each segment's control and colour uniforms before drawing its quad.
 * init must have succeeded before draw renders anything; otherwise draw only empties the queue.
 */
#include "graphics/rope_renderer.h"

#include <cmath>

#include "graphics/batch_draw.h"
#include "graphics/shaders/shader_sources.h"

void RopeRenderer::init(const std::string& path, int width, int height) {
  // A false return leaves the program unbuilt, so linked() stays false and draw only clears the
  // queue.
  if (!batch_init(width, height, sx, sy, vertex_buffer)) return;
  image.load(path.c_str());
  program.build(k_rope_vertex_shader, k_rope_fragment_shader);
  if (!program.linked()) return;
  glUseProgram(program.program);
  control_location = glGetUniformLocation(program.program, "g_control");
  // Mid-range values stay in place until draw sets each segment's own.
  glUniform3f(control_location, 0.5f, 0.5f, 0.5f);
  batch_start_uniforms(program, &texture_location, color_location);
}

void RopeRenderer::direction(const RopeSegment& s, float& out_x, float& out_y) {
  constexpr float kQuarterPi = 0.7853982f;
  constexpr float kThreeQuarterPi = 2.3561945f;
  constexpr float kRootHalf = 0.70710677f;

  const float dx = s.x0 - s.x1;
  const float dy = s.y0 - s.y1;
  // The tiny term keeps the divisions finite for a level segment.
  const float ay = static_cast<float>(static_cast<double>(std::fabs(dy)) + 1e-10);
  // a approximates the angle in radians from a ratio rather than calling atan2: for dx=1, dy=1,
  // r=0 gives a=pi/4; for dx=0, r=-1 gives a=pi/2, so a zero-length segment points along +y.
  float a;
  if (dx >= 0) {
    const float r = (dx - ay) / (dx + ay);
    a = kQuarterPi - r * kQuarterPi;
  } else {
    const float r = (dx + ay) / (ay - dx);
    a = kThreeQuarterPi - r * kQuarterPi;
  }
  if (dy < 0) a = -a;

  // Each bin is pi/4 wide, centred on its direction, with edges at odd multiples of pi/8; angles
  // near plus or minus pi fall to the final else, giving (-1, 0).
  const double angle = a;
  if (angle >= -0.39269908169872414 && angle < 0.39269908169872414) {
    out_x = 1, out_y = 0;
  } else if (angle >= 0.39269908169872414 && angle < 1.1780972450961724) {
    out_x = kRootHalf, out_y = kRootHalf;
  } else if (angle >= 1.1780972450961724 && angle < 1.9634954084936207) {
    out_x = 0, out_y = 1;
  } else if (angle >= 1.9634954084936207 && angle < 2.748893571891069) {
    out_x = -kRootHalf, out_y = kRootHalf;
  } else if (angle >= -1.1780972450961724 && angle < -0.39269908169872414) {
    out_x = kRootHalf, out_y = -kRootHalf;
  } else if (angle >= -1.9634954084936207 && angle < -1.1780972450961724) {
    out_x = 0, out_y = -1;
  } else if (angle >= -2.748893571891069 && angle < -1.9634954084936207) {
    out_x = -kRootHalf, out_y = -kRootHalf;
  } else {
    out_x = -1, out_y = 0;
  }
}

void RopeRenderer::vertices(const RopeSegment& s, float (&out)[16]) {
  float dx, dy;
  direction(s, dx, dy);
  // (dy, -dx) is perpendicular to the snapped direction and also unit length, so the half widths
  // alone set the rope's width.
  const float nx = dy, ny = -dx;  // the cross vector
  // x offsets always scale half_x*, y offsets half_y*: the same pixel half
  // width whatever the window's aspect. The weights are the ends' half_y.
  const float v[16] = {s.x0 + nx * s.half_x0, s.y0 + ny * s.half_y0, 0, s.half_y0,  //
                       s.x0 - nx * s.half_x0, s.y0 - ny * s.half_y0, 1, s.half_y0,  //
                       s.x1 + nx * s.half_x1, s.y1 + ny * s.half_y1, 2, s.half_y1,  //
                       s.x1 - nx * s.half_x1, s.y1 - ny * s.half_y1, 3, s.half_y1};
  for (int i = 0; i < 16; ++i) out[i] = v[i];
}

void RopeRenderer::draw() {
  if (!program.linked()) {
    queue.clear();
    return;
  }
  batch_begin(program.program, vertex_buffer);
  batch_bind_image(image.name_to_bind());
  while (!queue.empty()) {
    // This reference into the deque is valid only until pop_front, which therefore stays last in
    // the loop.
    const RopeSegment& segment = queue.front();
    glUniform3f(control_location, segment.control[0], segment.control[1],
                segment.control[2]);
    glUniform4fv(color_location, 1, segment.color);
    float v[16];
    vertices(segment, v);
    batch_draw_quad(v);
    queue.pop_front();
  }
  batch_end();
}

RopeRenderer::~RopeRenderer() {
  // A value of 0 means no buffer was generated.
  if (vertex_buffer != 0) glDeleteBuffers(1, &vertex_buffer);
}
