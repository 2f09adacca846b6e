/*
 * Implements set-up, drawing and release for the flat, medallion and sprite renderers on top of
 * the shared batch steps. Each init stops before building its program when batch_init fails, so
 * that renderer's program never links. Each draw then only empties its queue. Otherwise draw
 * brackets its quads between batch_begin and batch_end, sets one colour uniform per element, and
 * leaves texture unit 0 unbound afterwards.
 */
#include "graphics/batch_renderers.h"

#include "graphics/batch_draw.h"
#include "graphics/shaders/shader_sources.h"

// ---- flat rectangles --------------------------------------------------------

void FlatRectRenderer::init(int width, int height) {
  // Returning here leaves the program unbuilt, so draw() will only clear the queue.
  if (!batch_init(width, height, sx, sy, vertex_buffer)) return;
  program.build(k_quad_vertex_shader, k_flat_fragment_shader);
  batch_start_uniforms(program, nullptr, color_location);
}

void FlatRectRenderer::vertices(const ColorRect& r, float (&out)[16]) {
  // The strip order x0,y0 / x0,y1 / x1,y0 / x1,y1 covers the rectangle whichever way the corners
  // are ordered.
  const float v[16] = {r.x0, r.y0, 0, 0,  //
                       r.x0, r.y1, 0, 1,  //
                       r.x1, r.y0, 1, 0,  //
                       r.x1, r.y1, 1, 1};
  for (int i = 0; i < 16; ++i) out[i] = v[i];
}

void FlatRectRenderer::draw() {
  if (!program.linked()) {
    // Clearing stops an unlinked renderer's queue from growing frame after frame.
    queue.clear();
    return;
  }
  batch_begin(program.program, vertex_buffer);
  while (!queue.empty()) {
    const ColorRect& rect = queue.front();
    glUniform4fv(color_location, 1, rect.color);
    float v[16];
    vertices(rect, v);
    batch_draw_quad(v);
    queue.pop_front();
  }
  batch_end();
  // Resets the texture binding so that no image stays bound for whatever draws next.
  glBindTexture(GL_TEXTURE_2D, 0);
}

FlatRectRenderer::~FlatRectRenderer() {
  if (vertex_buffer != 0) glDeleteBuffers(1, &vertex_buffer);
}

// ---- medallions -------------------------------------------------------------

void MedallionRenderer::init(const std::string& medallion_path,
                             const std::string& fixed_path, int width, int height) {
  if (!batch_init(width, height, sx, sy, vertex_buffer)) return;
  medallion_image.load(medallion_path.c_str());
  fixed_image.load(fixed_path.c_str());
  program.build(k_texcoord_vertex_shader, k_medallion_fragment_shader);
  batch_start_uniforms(program, &texture_location, color_location);
}

void MedallionRenderer::draw() {
  if (!program.linked()) {
    queue.clear();
    return;
  }
  batch_begin(program.program, vertex_buffer);
  // Starts at nullptr so the first quad always binds. A queue of medallion, medallion, anchor
  // binds twice.
  const Texture* bound = nullptr;
  batch_draw_centred_quads(queue, color_location, [&](const MedallionQuad& quad) {
    const Texture* wanted = quad.use_medallion ? &medallion_image : &fixed_image;
    if (wanted != bound) {
      // This runs before that quad's colour uniform and upload, because before_each comes first in
      // batch_draw_centred_quads.
      batch_bind_image(wanted->name_to_bind());
      bound = wanted;
    }
  });
  batch_end();
  glBindTexture(GL_TEXTURE_2D, 0);
}

MedallionRenderer::~MedallionRenderer() {
  // vertex_buffer stays 0 when batch_init returned early, so no OpenGL call is made then.
  if (vertex_buffer != 0) glDeleteBuffers(1, &vertex_buffer);
  // Members go in reverse order: program, queue, fixed_image, medallion_image.
}

// ---- sprites ----------------------------------------------------------------

void SpriteRenderer::init(const std::string& path, int width, int height) {
  if (!batch_init(width, height, sx, sy, vertex_buffer)) return;
  image.load(path.c_str());
  program.build(k_quad_vertex_shader, k_sprite_fragment_shader);
  batch_start_uniforms(program, &texture_location, color_location);
}

void SpriteRenderer::draw() {
  if (!program.linked()) {
    queue.clear();
    return;
  }
  batch_begin(program.program, vertex_buffer);
  // Every sprite shares one image, so it is bound once here and the per-quad callback is empty.
  batch_bind_image(image.name_to_bind());
  batch_draw_centred_quads(queue, color_location, [](const SpriteQuad&) {});
  batch_end();
  glBindTexture(GL_TEXTURE_2D, 0);
}

SpriteRenderer::~SpriteRenderer() {
  // As with the other renderers, a buffer of 0 means set-up stopped early and nothing is deleted.
  if (vertex_buffer != 0) glDeleteBuffers(1, &vertex_buffer);
}
