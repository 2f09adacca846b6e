// The text renderer under Mesa: its glyph tables and atlases against
// FreeType's own answers, and whole items drawn and compared, pixel by pixel,
// with the picture that FreeType's bitmaps give when the lines are placed as
// the alignment rules say.
#include <gtest/gtest.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "gl_test_support.h"
#include "graphics/text_renderer.h"

namespace {

// Uses HALVORA_SOURCE_DIR when set, otherwise the current directory, and appends the font's place
// under data/rsc.
std::string font_path() {
  const char* root = std::getenv("HALVORA_SOURCE_DIR");
  return std::string(root ? root : ".") + "/data/rsc/font.ttf";
}

// FreeType opened by the test itself, as the oracle.
class Oracle {
 public:
  Oracle() {
    // The short-circuit opens the face only if the library came up. ok_ is true only when both
    // succeed.
    ok_ = FT_Init_FreeType(&library_) == 0 &&
          FT_New_Face(library_, font_path().c_str(), 0, &face_) == 0;
  }
  ~Oracle() {
    // The face is released before the library, and each only if it was made.
    if (face_) FT_Done_Face(face_);
    if (library_) FT_Done_FreeType(library_);
  }
  bool ok() const { return ok_; }
  void size(int window_height, int s) {
    // A width of 0 tells FreeType to use the height. The pixel height comes from the renderer's
    // own rule, so both render at the same size for a window height and size index.
    FT_Set_Pixel_Sizes(face_, 0,
                       static_cast<FT_UInt>(TextRenderer::pixel_height(window_height, s)));
  }
  // Loads and renders one character; null when FreeType has none.
  FT_GlyphSlot load(int c) {
    // FreeType reuses the face's single glyph slot. The returned pointer's bitmap is overwritten
    // by the next load, so callers read it before loading again.
    return FT_Load_Char(face_, c, FT_LOAD_RENDER) == 0 ? face_->glyph : nullptr;
  }
  int line_height() {
    int tallest = 0;
    // Runs over codes 32 to 127 inclusive and keeps the most bitmap rows.
    for (int c = 32; c < 128; ++c)
      if (FT_GlyphSlot g = load(c)) tallest = std::max(tallest, static_cast<int>(g->bitmap.rows));
    return tallest;
  }

 private:
  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
  bool ok_ = false;
};

// Bitmap coverage at (x, y) of the glyph in the slot.
int coverage(const FT_Bitmap& b, int x, int y) { return b.buffer[y * b.pitch + x]; }

class TextTest : public GlTest {
 protected:
  static constexpr int kW = 256;
  static constexpr int kH = 480;
  int wanted_width() const override { return kW; }
  int wanted_height() const override { return kH; }

  void SetUp() override {
    GlTest::SetUp();
    // Stops if the base setup skipped or failed fatally, so no font is opened without a context.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(oracle_.ok()) << font_path();
    // The renderer gets the same window size and font as the oracle.
    text_.init(kW, kH, font_path().c_str());
    ASSERT_TRUE(text_.program.linked());
  }

  // White coverage composited over black, as the renderer's blending does,
  // for lines placed by the alignment rules in pixels. (x, y) is the anchor.
  std::vector<double> expected_picture(const std::vector<std::string>& lines, int s, double x,
                                       double y, int h_align, int v_align) {
    std::vector<double> picture(kW * kH, 0.0);
    oracle_.size(kH, s);
    const int lh = oracle_.line_height();
    // n is the index of the last line: the line count minus one.
    const int n = static_cast<int>(lines.size()) - 1;
    // For example, with lh = 20: a top anchor puts the first baseline 20 below y. Bottom with
    // three lines gives drop -40, so the last baseline (k = 2) lands on y. Middle with three lines
    // gives drop -10, so the baselines are at y-10, y+10 and y+30. Any other v_align value falls
    // through to the top case.
    const double drop = v_align == kVAlignMiddle ? 0.5 * lh * (1 - n) : v_align == kVAlignBottom ? -n * lh : lh;
    for (int k = 0; k <= n; ++k) {
      double width = 0;
      // Advances are 26.6 fixed point, and the shift keeps whole pixels. Any unknown h_align
      // places the pen at x, as left alignment does.
      for (char c : lines[k]) width += oracle_.load(c)->advance.x >> 6;
      double pen = h_align == kHAlignRight ? x - width : h_align == kHAlignCentre ? x - width / 2 : x;
      const double baseline = y + drop + k * lh;
      for (char c : lines[k]) {
        FT_GlyphSlot g = oracle_.load(c);
        const FT_Bitmap& b = g->bitmap;
        for (unsigned row = 0; row < b.rows; ++row)
          for (unsigned col = 0; col < b.width; ++col) {
            // lround sends halves away from zero. Pens and anchors carrying a .5 therefore land on
            // a definite pixel.
            const int px = static_cast<int>(std::lround(pen + g->bitmap_left + col));
            const int py = static_cast<int>(std::lround(baseline - g->bitmap_top + row));
            // Coverage that falls outside the window is dropped.
            if (px < 0 || px >= kW || py < 0 || py >= kH) continue;
            const double a = coverage(b, col, row) / 255.0;
            double& p = picture[py * kW + px];
            // White is blended over what is there. Coverage 0.5 over black gives 127.5, and a
            // second 0.5 over that gives 191.25.
            p = 255 * a + p * (1 - a);
          }
        pen += g->advance.x >> 6;
      }
    }
    return picture;
  }

  // Queues one item anchored at pixel (x, y).
  void queue(const std::string& text, int size, double x, double y, int h_align, int v_align,
             float wrap_width = 0) {
    TextItem item;
    // Pixel x 0 becomes device x -1. Pixel y grows downward while device y grows upward, hence the
    // subtraction from 1.
    item.x = static_cast<float>(-1 + x * text_.sx);
    item.y = static_cast<float>(1 - y * text_.sy);
    item.text = text;
    item.size = size;
    item.h_align = h_align;
    item.v_align = v_align;
    item.wrap_width = wrap_width;
    text_.queue.push_back(item);
  }

  // The red channel of the picture against the expected coverage.
  void expect_picture(const std::vector<double>& want) {
    read();
    int wrong = 0, ink = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const int got = pixel(x, y)[0];
        if (want[y * kW + x] > 0) ++ink;
        // A tolerance of 1.5 absorbs rounding. Every mismatch is counted, but the short-circuit
        // reports only the first five.
        if (std::fabs(got - want[y * kW + x]) > 1.5 && ++wrong <= 5)
          ADD_FAILURE() << "pixel " << x << ", " << y << ": " << got << " instead of "
                        << want[y * kW + x];
      }
    EXPECT_EQ(wrong, 0);
    // Stops a blank expected picture from passing against a blank screen.
    EXPECT_GT(ink, 20);  // the picture is not blank
  }

  Oracle oracle_;
  TextRenderer text_;
};

TEST_F(TextTest, GlyphTablesAndAtlasesMatchFreeType) {
  for (int s = 0; s < k_font_size_count; ++s) {
    SCOPED_TRACE(::testing::Message() << "size " << s);
    oracle_.size(kH, s);
    // At the default width limit each size fits its atlas in one row.
    EXPECT_EQ(text_.atlas_rows[s], 1);
    int atlas_width = 0, atlas_height = 0;
    for (int c = 32; c < 128; ++c) {
      FT_GlyphSlot g = oracle_.load(c);
      ASSERT_NE(g, nullptr) << c;
      // Each cell is the bitmap's width plus one empty column.
      atlas_width += g->bitmap.width + 1;
      atlas_height = std::max(atlas_height, static_cast<int>(g->bitmap.rows));
    }
    ASSERT_EQ(text_.atlas_height[s], atlas_height);
    EXPECT_EQ(text_.inv_atlas_width[s], 1.0f / atlas_width);

    // The 77 fill stops a byte left unwritten by the readback from passing for a zero.
    std::vector<unsigned char> atlas(static_cast<size_t>(atlas_width) * atlas_height, 77);
    glBindTexture(GL_TEXTURE_2D, text_.atlas[s]);
    // Rows of one-byte alpha have arbitrary widths. The default alignment of 4 would pad them and
    // shift every row after the first.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_ALPHA, GL_UNSIGNED_BYTE, atlas.data());
    GLint w = 0, h = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
    glBindTexture(GL_TEXTURE_2D, 0);
    ASSERT_EQ(w, atlas_width);
    ASSERT_EQ(h, atlas_height);

    int x = 0;
    for (int c = 32; c < 128; ++c) {
      FT_GlyphSlot g = oracle_.load(c);
      const Glyph& glyph = text_.glyphs[s][c];
      EXPECT_EQ(glyph.advance_x, g->advance.x >> 6) << c;
      EXPECT_EQ(glyph.advance_y, g->advance.y >> 6) << c;
      EXPECT_EQ(glyph.width, g->bitmap.width + 1) << c;
      EXPECT_EQ(glyph.rows, g->bitmap.rows) << c;
      EXPECT_EQ(glyph.left, g->bitmap_left) << c;
      EXPECT_EQ(glyph.top, g->bitmap_top) << c;
      // u is the cell's left edge as a fraction of the atlas width.
      EXPECT_EQ(glyph.u, static_cast<float>(x) / atlas_width) << c;
      // The cell: the bitmap hanging from the top row, zero everywhere else,
      // including the empty column after it.
      for (int row = 0; row < atlas_height; ++row)
        for (unsigned col = 0; col <= g->bitmap.width; ++col) {
          const bool in_bitmap = col < g->bitmap.width && row < static_cast<int>(g->bitmap.rows);
          const int want = in_bitmap ? coverage(g->bitmap, col, row) : 0;
          ASSERT_EQ(atlas[static_cast<size_t>(row) * atlas_width + x + col], want)
              << "code " << c << " at " << col << ", " << row;
        }
      x += g->bitmap.width + 1;
    }
    // Codes below 32 are never filled.
    for (int c = 0; c < 32; ++c) EXPECT_EQ(text_.glyphs[s][c].advance_x, 0) << c;
  }
}

TEST_F(TextTest, AlignmentsPlaceEveryLineWhereTheRulesSay) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    int size;
    int h_align, v_align;
  };
  const Case cases[] = {
      {"left, first baseline one line below y", {"Halvora"}, 3, kHAlignLeft, kVAlignTop},
      {"right, last baseline on y", {"Tg", "jump!", "[quit]"}, 1, kHAlignRight, kVAlignBottom},
      {"centred lines, block centred", {"strike", "", "a b"}, 2, kHAlignCentre, kVAlignMiddle},
      {"centred, first baseline below y", {"[musicbox]", "x"}, 0, kHAlignCentre, kVAlignTop},
      {"unknown codes act as left and top", {"#@%&", "ok"}, 4, 7, -3},
      {"largest size, right, centred block", {"Wq", "iy"}, 6, kHAlignRight, kVAlignMiddle},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clear(0, 0, 0);
    // Anchor in the middle of the window; half pixels where a centring
    // would otherwise put edges between pixel centres.
    oracle_.size(kH, c.size);
    const int lh = oracle_.line_height();
    const int n = static_cast<int>(c.lines.size()) - 1;
    // Middle alignment drops by half of lh*(1-n), which ends in .5 when that product is odd.
    // Adding .5 to y puts the baselines on whole pixels. For example, one line with lh = 15 gives
    // drop 7.5, so y = 240.5 and the baseline is 248. The remainder is -1 for negative odd
    // products, which the test still catches.
    double y = 240 + ((c.v_align == kVAlignMiddle && (lh * (1 - n)) % 2 != 0) ? 0.5 : 0);
    double x = 128;
    std::string text;
    for (size_t k = 0; k < c.lines.size(); ++k) text += (k ? "\n" : "") + c.lines[k];
    std::vector<double> want;
    if (c.h_align == kHAlignCentre) {
      // Every line is centred by its own width: give each its own item so
      // that odd widths can be placed on whole pixels.
      want.assign(kW * kH, 0.0);
      for (int k = 0; k <= n; ++k) {
        double width = 0;
        for (char ch : c.lines[k]) width += oracle_.load(ch)->advance.x >> 6;
        // An odd total width would put a centred edge on a half pixel, so the anchor moves half a
        // pixel right.
        const double xk = x + (static_cast<int>(width) % 2 ? 0.5 : 0);
        // Empty strings at the other indices keep line k at its index, so it is placed vertically
        // as it would be in the full block.
        std::vector<std::string> alone(c.lines.size());
        alone[k] = c.lines[k];
        const auto part = expected_picture(alone, c.size, xk, y, kHAlignCentre, c.v_align);
        // The per-line pictures share a black field, so the larger value at each pixel merges
        // them.
        for (size_t i = 0; i < want.size(); ++i) want[i] = std::max(want[i], part[i]);
        std::string masked;
        // The masked text has the same number of lines as the full text, with only line k
        // non-empty.
        for (int j = 0; j <= n; ++j) masked += (j ? "\n" : "") + (j == k ? c.lines[k] : "");
        queue(masked, c.size, xk, y, kHAlignCentre, c.v_align);
      }
    } else {
      want = expected_picture(c.lines, c.size, x, y, c.h_align, c.v_align);
      queue(text, c.size, x, y, c.h_align, c.v_align);
    }
    text_.draw();
    // Drawing consumes every queued item.
    EXPECT_TRUE(text_.queue.empty());
    expect_picture(want);
  }
}

TEST_F(TextTest, WrappedItemDrawsItsLinesOneLineHeightApart) {
  // Wrap at 60.5 pixels: "Use the tools on the right" breaks where the
  // measured width first passes it.
  const std::string text = "Use the tools on the right";
  std::vector<std::string> lines{""};
  oracle_.size(kH, 0);
  double w = 0;
  size_t word_start = 0;
  bool after_space = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // word_start becomes the index in the current line of the first byte after a run of spaces.
    if (c == ' ') after_space = true;
    else if (after_space) word_start = lines.back().size(), after_space = false;
    const double adv = oracle_.load(c)->advance.x >> 6;
    w += adv;
    // A break needs a word that began after the line's start. The word moves to a new line, whose
    // width starts again from this byte alone.
    if (w > 60.5 && word_start > 0) {
      std::string& line = lines.back();
      const std::string moved = line.substr(word_start);
      line.resize(word_start);
      lines.push_back(moved);
      word_start = 0;
      w = adv;
    }
    lines.back() += c;
  }
  // Requires at least two breaks, so the wrapping really happens.
  ASSERT_GE(lines.size(), 3u);
  clear(0, 0, 0);
  // The wrap width is in device units: 60.5 pixels times sx.
  queue(text, 0, 20, 100, 0, 0, static_cast<float>(60.5 * text_.sx));
  text_.draw();
  expect_picture(expected_picture(lines, 0, 20, 100, 0, 0));
}

TEST_F(TextTest, OddSizesAndBytesWithoutGlyphsDrawLikeTheirPlainText) {
  struct Pair {
    const char* name;
    std::string text;
    int size;
    std::string plain_text;
    int plain_size;
  };
  // Sizes 7, 100 and -2 must draw as size 0. Bytes from 128 up and the control codes draw nothing,
  // while 0x7f draws as in the plain text.
  const Pair pairs[] = {
      {"size 7", "Size", 7, "Size", 0},
      {"size 100", "Size", 100, "Size", 0},
      {"negative size", "Size", -2, "Size", 0},
      {"bytes of 128 and above, control codes", "A\x80\x01\xff\tB\x7f", 2, "AB\x7f", 2},
  };
  for (const Pair& p : pairs) {
    SCOPED_TRACE(p.name);
    clear(0, 0, 0);
    queue(p.plain_text, p.plain_size, 30, 200, 0, 0);
    text_.draw();
    read();
    const std::vector<unsigned char> plain = pixels();
    clear(0, 0, 0);
    queue(p.text, p.size, 30, 200, 0, 0);
    text_.draw();
    read();
    EXPECT_TRUE(pixels() == plain);
    // At least one fully covered channel byte, so the comparison is not between blanks.
    EXPECT_NE(std::count(plain.begin(), plain.end(), 255), 0);
  }
}

TEST_F(TextTest, AtlasWrappedIntoRowsDrawsTheSamePixels) {
  const std::string sample = "The quick brown fox\njumps over [the] lazy dog? 0123456789";
  // Each size gets its own band, 60 pixels below the one before it.
  auto draw_all = [&](TextRenderer& renderer) {
    clear(0, 0, 0);
    for (int s = 0; s < k_font_size_count; ++s) {
      TextItem item;
      item.x = -1 + 4 * renderer.sx;
      item.y = 1 - (10 + 60 * s) * renderer.sy;
      item.text = sample;
      item.size = s;
      renderer.queue.push_back(item);
    }
    renderer.draw();
    read();
    return pixels();
  };
  const auto one_row = draw_all(text_);

  TextRenderer narrow;
  // The limit must be set before init to make that init's atlases wrap.
  narrow.atlas_width_limit = 128;
  narrow.init(kW, kH, font_path().c_str());
  for (int s = 0; s < k_font_size_count; ++s) {
    EXPECT_GT(narrow.atlas_rows[s], 1) << s;
    GLint width = 0;
    glBindTexture(GL_TEXTURE_2D, narrow.atlas[s]);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    EXPECT_LE(width, 128) << s;
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  // Both renderers must give identical bytes, so the row splitting moves no glyph by even one
  // pixel.
  EXPECT_TRUE(draw_all(narrow) == one_row);
}

TEST_F(TextTest, EmptyItemsDrawNothingAndLeaveTheQueue) {
  clear(0, 0, 0);
  queue("", 3, 100, 100, 0, 0);
  queue("", 0, 100, 100, 2, 1);
  text_.draw();
  EXPECT_TRUE(text_.queue.empty());
  read();
  EXPECT_EQ(std::count(pixels().begin(), pixels().end(), 0), kW * kH * 3)  // rgb all 0
      << "something was drawn";
}

class MissingFontTest : public GlTest {};

TEST_F(MissingFontTest, PrintsItsErrorAndDrawsNothing) {
  // The test never creates this file in its temporary directory.
  const std::string missing = temp_dir() + "/no-font.ttf";
  ::testing::internal::CaptureStdout();
  {
    TextRenderer text;
    text.init(kWidth, kHeight, missing.c_str());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Error loading font (" + missing + ")...\n");
    // Without a face, every size's atlas height is 0.
    EXPECT_EQ(text.face, nullptr);
    for (int s = 0; s < k_font_size_count; ++s) EXPECT_EQ(text.atlas_height[s], 0);
    TextItem item;
    item.text = "nothing to see\nhere";
    // Wrapping, centring and middle alignment each run here with no font loaded.
    item.wrap_width = 0.1f;
    item.h_align = kHAlignCentre;
    item.v_align = kVAlignMiddle;
    text.queue.push_back(item);
    text.draw();
    // Even with nothing to draw, the queue is emptied.
    EXPECT_TRUE(text.queue.empty());
  }
  read();
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) ASSERT_TRUE(near_rgb(pixel(x, y), {0, 0, 0}, 0));
}

}  // namespace
