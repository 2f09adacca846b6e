#include "graphics/text_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "graphics/batch_draw.h"
#include "graphics/shaders/shader_sources.h"

namespace {

const Glyph kBlankGlyph = {};

constexpr int kFirstCode = 32;
constexpr int kLastCode = 127;

// Copies a rendered bitmap into a block of width x rows bytes, one byte of
// coverage per pixel, whatever the bitmap's row padding, flow or bit depth.
void copy_coverage(const FT_Bitmap& bitmap, std::vector<unsigned char>& out) {
  const int width = static_cast<int>(bitmap.width);
  const int rows = static_cast<int>(bitmap.rows);
  out.assign(static_cast<size_t>(width) * rows, 0);
  const int pitch = bitmap.pitch;
  // A negative pitch means the rows run upwards in memory: the top row is
  // the last one stored. Adding the pitch always goes one row down.
  const unsigned char* top =
      pitch >= 0 ? bitmap.buffer : bitmap.buffer + static_cast<ptrdiff_t>(rows - 1) * -pitch;
  for (int r = 0; r < rows; ++r) {
    const unsigned char* src = top + static_cast<ptrdiff_t>(r) * pitch;
    unsigned char* dst = out.data() + static_cast<size_t>(r) * width;
    if (bitmap.pixel_mode == FT_PIXEL_MODE_MONO) {
      for (int x = 0; x < width; ++x) dst[x] = ((src[x >> 3] >> (7 - (x & 7))) & 1) ? 255 : 0;
    } else {
      std::copy(src, src + width, dst);
    }
  }
}

// A device coordinate moved onto the nearest pixel edge. Glyphs are sampled
// texel for texel (nearest filtering); a quad that starts between two pixel
// edges (a centred item of odd width or height) would sample its texels on
// their boundaries and lose or double rows and columns of the glyph.
float snap_to_pixel_edge(float device, float pixels_per_unit_inv) {
  const float pixels = (device + 1.0f) / pixels_per_unit_inv;
  return std::floor(pixels + 0.5f) * pixels_per_unit_inv - 1.0f;
}

}  // namespace

float TextRenderer::pixel_height(int window_height, int size) {
  const float b = (8.0f * static_cast<float>(window_height)) / 480.0f;
  const float q = static_cast<float>(size + 1) / 7.0f;
  const float p = static_cast<float>(std::pow(static_cast<double>(q), 1.5));
  return b + 7.0f * b * p;
}

const Glyph& TextRenderer::glyph(int s, unsigned char c) const {
  return c < kGlyphTableSize ? glyphs[s][c] : kBlankGlyph;
}

bool font_renders(const char* path) {
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) return true;
  FT_Face face = nullptr;
  bool renders = FT_New_Face(library, path, 0, &face) == 0;
  // Any size the atlases use would do: a face that takes none, or whose
  // glyph data is cut short or damaged, fails here.
  if (renders) renders = FT_Set_Pixel_Sizes(face, 0, 16) == 0;
  for (int c = kFirstCode; renders && c < kLastCode; ++c) renders = FT_Load_Char(face, c, FT_LOAD_RENDER) == 0;
  if (face != nullptr) FT_Done_Face(face);
  FT_Done_FreeType(library);
  return renders;
}

void TextRenderer::init(int width, int height, const char* font_path) {
  sx = 2.0f / static_cast<float>(width);
  sy = 2.0f / static_cast<float>(height);
  for (int s = 0; s < k_font_size_count; ++s) pixel_size[s] = pixel_height(height, s);
  if (!gl_entry_points_ready()) return;

  glGenBuffers(1, &vertex_buffer);
  glGenTextures(k_font_size_count, atlas);

  // A library or face that could not be made stays null and is never used:
  // every atlas is then empty and every glyph blank, so text draws nothing.
  if (FT_Init_FreeType(&library) != 0) {
    std::printf("Could not init FreeType library...");
    library = nullptr;
  } else if (FT_New_Face(library, font_path, 0, &face) != 0) {
    std::printf("Error loading font (%s)...\n", font_path);
    face = nullptr;
  }

  program.build(k_texcoord_vertex_shader, k_text_fragment_shader);
  if (program.linked()) {
    glUseProgram(program.program);
    glyphs_location = glGetUniformLocation(program.program, "g_glyphs");
    glUniform1i(glyphs_location, 0);
    color_location = glGetUniformLocation(program.program, "g_color");
    glUniform4f(color_location, 1, 1, 1, 1);
  }

  glActiveTexture(GL_TEXTURE0);
  GLint max_texture = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_texture);
  for (int s = 0; s < k_font_size_count; ++s) build_atlas(s, max_texture);
}

// One size's atlas: every glyph from 32 to 127 that renders gets a cell of
// its bitmap width plus one empty column, left to right in code order, all
// bitmaps hanging from the top of their row. Normally that is one row; only
// when it would be wider than the widest texture allowed does it continue in
// further rows below, each glyph keeping its exact pixels.
void TextRenderer::build_atlas(int s, int max_texture) {
  struct Cell {
    int x = 0;
    int row = 0;
    bool placed = false;
  };
  Cell cells[kGlyphTableSize];
  const int row_limit =
      atlas_width_limit > 0 ? std::min(atlas_width_limit, max_texture) : max_texture;
  int atlas_width = 0, row_height = 0, rows = 0;

  if (face != nullptr) {
    FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixel_size[s]));
    int x = 0, row = 0;
    for (int c = kFirstCode; c <= kLastCode; ++c) {
      if (FT_Load_Char(face, c, FT_LOAD_RENDER) != 0) continue;
      const FT_Bitmap& bitmap = face->glyph->bitmap;
      const int cell = static_cast<int>(bitmap.width) + 1;
      if (cell > row_limit) continue;  // no texture could hold it
      if (x + cell > row_limit) {
        ++row;
        x = 0;
      }
      cells[c] = {x, row, true};
      x += cell;
      atlas_width = std::max(atlas_width, x);
      row_height = std::max(row_height, static_cast<int>(bitmap.rows));
      rows = row + 1;
    }
    // Rows that the tallest texture cannot hold lose their glyphs.
    if (row_height > 0 && rows * row_height > max_texture) {
      rows = std::max(1, max_texture / row_height);
      for (Cell& cell : cells)
        if (cell.row >= rows) cell.placed = false;
    }
  }

  inv_atlas_width[s] = atlas_width > 0 ? 1.0f / static_cast<float>(atlas_width) : 0.0f;
  atlas_height[s] = row_height;
  atlas_rows[s] = rows;
  row_span[s] = rows > 0 ? 1.0f / static_cast<float>(rows) : 1.0f;
  const int texture_height = rows * row_height;

  glBindTexture(GL_TEXTURE_2D, atlas[s]);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  std::vector<unsigned char> block(static_cast<size_t>(atlas_width) * texture_height, 0);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA, atlas_width, texture_height, 0, GL_ALPHA,
               GL_UNSIGNED_BYTE, block.empty() ? nullptr : block.data());

  std::vector<unsigned char> coverage;
  for (int c = kFirstCode; c <= kLastCode && face != nullptr; ++c) {
    if (!cells[c].placed) continue;
    if (FT_Load_Char(face, c, FT_LOAD_RENDER) != 0) continue;
    const FT_GlyphSlot slot = face->glyph;
    const FT_Bitmap& bitmap = slot->bitmap;
    Glyph& g = glyphs[s][c];
    g.advance_x = static_cast<float>(slot->advance.x >> 6);
    g.advance_y = static_cast<float>(slot->advance.y >> 6);
    g.width = static_cast<float>(bitmap.width + 1);
    g.rows = static_cast<float>(bitmap.rows);
    g.left = static_cast<float>(slot->bitmap_left);
    g.top = static_cast<float>(slot->bitmap_top);
    g.u = static_cast<float>(cells[c].x) / static_cast<float>(atlas_width);
    g.v = static_cast<float>(cells[c].row) / static_cast<float>(rows);
    if (bitmap.width == 0 || bitmap.rows == 0) continue;
    copy_coverage(bitmap, coverage);
    glTexSubImage2D(GL_TEXTURE_2D, 0, cells[c].x, cells[c].row * row_height,
                    static_cast<GLsizei>(bitmap.width), static_cast<GLsizei>(bitmap.rows),
                    GL_ALPHA, GL_UNSIGNED_BYTE, coverage.data());
  }

  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  const GLfloat border[4] = {0, 0, 0, 0};
  glTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, border);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glBindTexture(GL_TEXTURE_2D, 0);
}

std::deque<float> TextRenderer::wrap(std::string& text,
                                     const Glyph (&row)[kGlyphTableSize], float sx,
                                     float wrap_width) {
  std::deque<float> widths;
  float w = 0;                // width of the current line so far
  size_t line_start = 0;      // first byte of the current line
  bool word_start_set = false;
  size_t word_start = 0;      // first byte of the current word on this line
  bool after_space = false;
  // text.size() is read anew at every step: an inserted break lengthens it.
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      widths.push_back(w);
      w = 0;
      after_space = false;
      word_start_set = false;
      line_start = i + 1;
      continue;
    }
    if (c == ' ') {
      after_space = true;
    } else if (after_space) {
      word_start = i;
      word_start_set = true;
      after_space = false;
    }
    const float adv = (c < kGlyphTableSize ? row[c].advance_x : 0.0f) * sx;
    w = w + adv;
    if (wrap_width != 0 && w > wrap_width) {
      // The break goes in front of the current word; when the word is the
      // first thing on its line, right before the overflowing byte; when that
      // byte is itself the first on its line, nowhere (it is wider than the
      // wrap width alone, and no break could help). So every break moves
      // something to a new line, and the loop ends.
      const size_t at = word_start_set ? word_start : i;
      if (at > line_start) {
        text.insert(at, 1, '\n');
        widths.push_back(w - adv);
        w = 0;
        line_start = at + 1;
        word_start_set = false;
        // The next step lands on this byte again, one place to the right,
        // and measures it as the first of the new line.
      }
    }
  }
  widths.push_back(w);
  return widths;
}

void TextRenderer::draw() {
  if (!program.linked()) {
    queue.clear();
    return;
  }
  batch_begin(program.program, vertex_buffer);
  std::vector<float> vertices;
  while (!queue.empty()) {
    TextItem& item = queue.front();
    const int s = size_index(item.size);
    glBindTexture(GL_TEXTURE_2D, atlas[s]);
    // Six vertices of four floats for every byte as queued: inserted breaks
    // emit nothing, so this is always enough.
    const size_t queued_length = item.text.size();
    vertices.assign(queued_length * 24, 0.0f);
    glUniform4fv(color_location, 1, item.color);
    const float lh = static_cast<float>(atlas_height[s]) * sy;

    std::deque<float> widths = wrap(item.text, glyphs[s], sx, item.wrap_width);
    const int breaks = static_cast<int>(std::count(item.text.begin(), item.text.end(), '\n'));
    float drop;  // from y down to the first line's baseline
    if (item.v_align == kVAlignMiddle)
      drop = 0.5f * lh * static_cast<float>(1 - breaks);
    else if (item.v_align == kVAlignBottom)
      drop = -static_cast<float>(breaks) * lh;
    else
      drop = lh;

    const float x0 = item.x;
    auto line_x = [&]() {
      if (item.h_align != kHAlignRight && item.h_align != kHAlignCentre) return x0;
      const float line_width = widths.empty() ? 0.0f : widths.front();
      if (!widths.empty()) widths.pop_front();
      return item.h_align == kHAlignRight ? x0 - line_width : x0 - 0.5f * line_width;
    };

    float pen_x = line_x();
    float pen_y = item.y;
    size_t count = 0;  // vertices emitted
    for (const char byte : item.text) {
      const unsigned char c = static_cast<unsigned char>(byte);
      if (c == '\n') {
        drop += lh;
        pen_x = line_x();
        continue;
      }
      const Glyph& g = glyph(s, c);
      const float px = pen_x, py = pen_y;
      pen_x += g.advance_x * sx;
      pen_y += g.advance_y * sy;
      if (g.rows * sy == 0 || g.width * sx == 0) continue;
      const float x1 = snap_to_pixel_edge(px + g.left * sx, sx);
      const float x2 = x1 + g.width * sx;
      const float ytop = -snap_to_pixel_edge(-(py + g.top * sy - drop), sy);
      const float ybot = ytop - lh;
      const float u0 = g.u;
      const float u1 = u0 + g.width * inv_atlas_width[s];
      const float v0 = g.v;
      const float v1 = v0 + row_span[s];
      const float quad[24] = {x1, ytop, u0, v0, x1, ybot, u0, v1, x2, ytop, u1, v0,
                              x2, ytop, u1, v0, x1, ybot, u0, v1, x2, ybot, u1, v1};
      std::copy(quad, quad + 24, vertices.begin() + static_cast<ptrdiff_t>(count * 4));
      count += 6;
    }

    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(queued_length * 96),
                 vertices.empty() ? nullptr : vertices.data(), GL_DYNAMIC_DRAW);
    glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(count));
    queue.pop_front();
  }
  batch_end();
  glBindTexture(GL_TEXTURE_2D, 0);
}

TextRenderer::~TextRenderer() {
  if (vertex_buffer != 0) {
    glDeleteTextures(k_font_size_count, atlas);
    glDeleteBuffers(1, &vertex_buffer);
  }
  // The font stays open for the renderer's whole life, which in the program
  // is the process's; closing it here keeps leak checkers quiet in tests.
  if (face != nullptr) FT_Done_Face(face);
  if (library != nullptr) FT_Done_FreeType(library);
}
