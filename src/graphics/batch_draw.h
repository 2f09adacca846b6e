#pragma once
// The steps that the four batch renderers share. Each renderer keeps a queue
// of elements in normalised device coordinates; its draw makes its program
// current, turns every element, oldest first, into one quad of four vertices
// (x, y, z, w on attribute 0), uploads those 64 bytes into its one buffer,
// draws them as a triangle strip and drops the element.
#include <deque>

#include "graphics/gl_entry_points.h"
#include "graphics/shader_program.h"

// sx and sy from the window size; one buffer name; true when OpenGL can be
// used at all (else the renderer stays inert and makes no call).
bool batch_init(int width, int height, float& sx, float& sy, GLuint& vertex_buffer);

// With the program current: g_texture (when asked for) to texture unit 0,
// then g_color to white; the locations are kept. Nothing for a program that
// did not link.
void batch_start_uniforms(const ShaderProgram& program, GLint* texture_location,
                          GLint& color_location);

// Program current, buffer bound, attribute 0 enabled and pointed at it.
void batch_begin(GLuint program, GLuint vertex_buffer);
// Texturing on, unit 0 active, decal mode, the image bound.
void batch_bind_image(GLuint texture);
// One element: 64 bytes uploaded, one strip of four vertices drawn.
void batch_draw_quad(const float (&vertices)[16]);
// Attribute 0 disabled, buffer 0 bound.
void batch_end();

// The quad of a centred, textured element: (cx -+ half_w, cy +- half_h)
// with the image's top left (s, t) = (0, 0) at the quad's top left.
void textured_quad_vertices(float cx, float cy, float half_w, float half_h,
                            float (&out)[16]);

// Draws and drops every queued centred quad (medallions, sprites), oldest
// first; before_each(quad) runs ahead of each one's uniforms.
template <typename Quad, typename BeforeEach>
void batch_draw_centred_quads(std::deque<Quad>& queue, GLint color_location,
                              BeforeEach before_each) {
  while (!queue.empty()) {
    const Quad& quad = queue.front();
    before_each(quad);
    glUniform4fv(color_location, 1, quad.color);
    float v[16];
    textured_quad_vertices(quad.cx, quad.cy, quad.half_w, quad.half_h, v);
    batch_draw_quad(v);
    queue.pop_front();
  }
}
