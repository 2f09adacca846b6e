#pragma once
// All text: seven glyph atlases rasterised from one TrueType font at start-up
// and a queue of text items, each word-wrapped, aligned and drawn with one
// upload and one draw call. Main thread only, with the window's context
// current.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <deque>
#include <string>

#include "graphics/gl_entry_points.h"
#include "graphics/shader_program.h"

constexpr int k_font_size_count = 7;
constexpr int kGlyphTableSize = 128;

// Metrics of one character at one size, in pixels (u and v in texture units).
struct Glyph {
  float advance_x;  // whole pixels (26.6 advance >> 6)
  float advance_y;
  float width;  // bitmap width + 1: the cell, with the empty column after it
  float rows;   // bitmap height
  float left;   // bitmap_left
  float top;    // bitmap_top: from the baseline up to the bitmap's top row
  float u;      // the cell's left edge in the atlas
  // The top of the cell's row in the atlas. 0 while the atlas is one row
  // (always, unless it would be wider than the largest texture the context
  // takes; it then wraps into further rows of the same height).
  float v;
};

// Where a text item's lines sit on its x; any other value acts as
// kHAlignLeft.
enum TextHAlign : int {
  kHAlignLeft = 0,    // every line starts at x
  kHAlignRight = 1,   // every line ends at x
  kHAlignCentre = 2,  // every line is centred on x
};

// Where a text item's lines sit on its y; any other value acts as
// kVAlignTop.
enum TextVAlign : int {
  kVAlignTop = 0,     // the first baseline lies one line height below y
  kVAlignMiddle = 1,  // the block, from one line height above the first baseline to the last, centred on y
  kVAlignBottom = 2,  // the last baseline lies on y
};

// A line or block of text; draw may insert line breaks into `text`.
struct TextItem {
  float x = 0;  // pen x, the anchor of the alignment (device coordinates)
  float y = 0;
  std::string text;
  int size = 0;  // 0 (smallest) to 6; any other value draws at size 0
  float color[4] = {1, 1, 1, 1};
  int h_align = kHAlignLeft;  // a TextHAlign
  int v_align = kVAlignTop;   // a TextVAlign
  float wrap_width = 0;  // device units; 0: no wrapping
};

// Whether the file at `path` is a font the text can be drawn with: FreeType
// opens it (face 0), takes a pixel size and renders every printable ASCII
// character from it. Needs no OpenGL context, so start-up can ask before the
// window opens. A FreeType library that cannot be created says nothing about
// the file: true (the renderer reports that itself).
bool font_renders(const char* path);

class TextRenderer {
 public:
  // Entries 32 to 127 are filled when their glyph renders; every other entry
  // stays zero (no advance, no quad).
  Glyph glyphs[k_font_size_count][kGlyphTableSize] = {};
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  float inv_atlas_width[k_font_size_count] = {};
  int atlas_height[k_font_size_count] = {};  // the tallest bitmap: the line height
  float pixel_size[k_font_size_count] = {};
  GLuint atlas[k_font_size_count] = {};
  GLint glyphs_location = -1;
  GLint color_location = -1;
  GLuint vertex_buffer = 0;
  std::deque<TextItem> queue;
  ShaderProgram program;
  float sx = 0;  // 2 / window width
  float sy = 0;  // 2 / window height

  // The widest atlas row, in pixels; 0 (the default): the largest texture the
  // context takes. Set before init only to try the row wrapping.
  int atlas_width_limit = 0;
  // Rows of each atlas (1 unless wrapped) and one row's span in v.
  int atlas_rows[k_font_size_count] = {};
  float row_span[k_font_size_count] = {};

  TextRenderer() = default;
  ~TextRenderer();
  TextRenderer(const TextRenderer&) = delete;
  TextRenderer& operator=(const TextRenderer&) = delete;

  void init(int width, int height, const char* font_path = "./data/rsc/font.ttf");
  void draw();

  // The pixel height asked of FreeType for size s at window height H, before
  // truncation: b + 7b((s + 1) / 7)^1.5 with b = 8H / 480.
  static float pixel_height(int window_height, int size);
  // The size index an item draws at.
  static int size_index(int size) { return size >= 0 && size < k_font_size_count ? size : 0; }
  // The metrics of a byte at size s: a blank glyph for bytes outside the table.
  const Glyph& glyph(int s, unsigned char c) const;

  // Word-wraps `text` in place for the given glyph row and wrap width (0: no
  // wrapping) and returns one width per line, in device units.
  static std::deque<float> wrap(std::string& text, const Glyph (&row)[kGlyphTableSize],
                                float sx, float wrap_width);

 private:
  void build_atlas(int s, int max_texture);
};
