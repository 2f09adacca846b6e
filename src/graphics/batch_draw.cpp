/*
 * Holds the OpenGL steps that the batch renderers share. batch_init and batch_start_uniforms run
 * once at set-up. Each draw then runs batch_begin, uploads and draws one quad per element with
 * batch_draw_quad, and ends with batch_end, so that attribute 0 and the buffer binding are undone
 * before the next renderer.
 */
#include "graphics/batch_draw.h"

bool batch_init(int width, int height, float& sx, float& sy, GLuint& vertex_buffer) {
  // For example, a width of 640 gives sx = 0.003125, so 640 pixels span the two units from -1 to
  // 1.
  sx = 2.0f / static_cast<float>(width);
  sy = 2.0f / static_cast<float>(height);
  // sx and sy are set even when this fails, and vertex_buffer keeps the caller's value.
  if (!gl_entry_points_ready()) return false;
  glGenBuffers(1, &vertex_buffer);
  return true;
}

void batch_start_uniforms(const ShaderProgram& program, GLint* texture_location,
                          GLint& color_location) {
  if (!program.linked()) return;
  glUseProgram(program.program);
  if (texture_location != nullptr) {
    *texture_location = glGetUniformLocation(program.program, "g_texture");
    // glUniform1i applies to the current program, so this call has to come after glUseProgram.
    glUniform1i(*texture_location, 0);
  }
  color_location = glGetUniformLocation(program.program, "g_color");
  glUniform4f(color_location, 1, 1, 1, 1);
}

void batch_begin(GLuint program, GLuint vertex_buffer) {
  glUseProgram(program);
  glBindBuffer(GL_ARRAY_BUFFER, vertex_buffer);
  glEnableVertexAttribArray(0);
  // A stride of 0 and a null offset read four tightly packed floats per vertex from the start of
  // the bound buffer.
  glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 0, nullptr);
}

void batch_bind_image(GLuint texture) {
  glEnable(GL_TEXTURE_2D);
  glActiveTexture(GL_TEXTURE0);
  glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL);
  glBindTexture(GL_TEXTURE_2D, texture);
}

void batch_draw_quad(const float (&vertices)[16]) {
  // The whole buffer is given new contents for every quad, so each draw sees only this element's
  // 64 bytes.
  glBufferData(GL_ARRAY_BUFFER, sizeof vertices, vertices, GL_DYNAMIC_DRAW);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

void batch_end() {
  glDisableVertexAttribArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void textured_quad_vertices(float cx, float cy, float half_w, float half_h,
                            float (&out)[16]) {
  const float left = cx - half_w, right = cx + half_w;
  const float top = cy + half_h, bottom = cy - half_h;
  // Here y grows upward (top = cy + half_h). With cx = cy = 0 and halves of 0.5, the first vertex
  // is (-0.5, 0.5, 0, 0).
  const float v[16] = {left,  top,    0, 0,  //
                       left,  bottom, 0, 1,  //
                       right, top,    1, 0,  //
                       right, bottom, 1, 1};
  for (int i = 0; i < 16; ++i) out[i] = v[i];
}
