// Word wrapping of text items: where breaks go, the width recorded per line,
// and that the loop ends whatever the text and wrap width.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "graphics/text_renderer.h"

namespace {

// Every printable byte advances 8 pixels, 'W' 48; with sx = 1/64 that is
// 0.125 and 0.75 device units, exact in binary.
constexpr float kSx = 1.0f / 64;

struct Row {
  Glyph glyphs[kGlyphTableSize] = {};
  Row() {
    for (int c = 32; c < 128; ++c) glyphs[c].advance_x = 8;
    glyphs[static_cast<int>('W')].advance_x = 48;
  }
};

struct Wrapped {
  std::string text;
  std::vector<float> widths;
};

Wrapped wrap(std::string text, float wrap_width) {
  static const Row row;
  const std::deque<float> widths = TextRenderer::wrap(text, row.glyphs, kSx, wrap_width);
  return {text, {widths.begin(), widths.end()}};
}

TEST(TextWrap, Cases) {
  struct Case {
    const char* name;
    const char* text;
    float wrap_width;
    const char* want_text;
    std::vector<float> want_widths;
  };
  const Case cases[] = {
      {"no wrapping leaves the text alone; breaks add no width", "ab\n\ncd\n", 0,
       "ab\n\ncd\n", {0.25f, 0, 0.25f, 0}},
      {"a line that fits", "hello", 1.0f, "hello", {0.625f}},
      // Overflow inside the second word, at 'r': the break goes in front of
      // "world", the space stays on the first line, whose width counts "wo";
      // the new line is measured from 'r' on.
      {"break in front of the word that overflows", "hello world", 1.0f, "hello \nworld",
       {1.0f, 0.375f}},
      {"overflow inside a second word", "ab cdefg hij", 0.875f, "ab \ncdefg hij",
       {0.875f, 0.625f}},
      // Overflow in the space right after a word: the word moves, the space
      // that overflowed starts the new line.
      {"overflow in the space after a word", "ab cde fg", 0.75f, "ab \ncde fg",
       {0.75f, 0.375f}},
      // A first word too wide for the line is broken right before the byte
      // that overflows: no empty first line.
      {"overflow inside the first word", "abcdefg hij", 0.75f, "abcdef\ng hij",
       {0.75f, 0.625f}},
      {"a word wider than the wrap width is cut into pieces", "abcdefghijklmnopqrst", 0.5f,
       "abcd\nefgh\nijkl\nmnop\nqrst", {0.5f, 0.5f, 0.5f, 0.5f, 0.5f}},
      {"a long word after a short one", "ab cdefghij", 0.5f, "ab \ncdefg\nhij",
       {0.5f, 0.5f, 0.375f}},
      {"each byte wider than the wrap width gets its own line", "WWW", 0.5f, "W\nW\nW",
       {0.75f, 0.75f, 0.75f}},
      {"a break of the text starts a fresh line", "abc\nabcdef", 0.5f, "abc\nabcd\nef",
       {0.375f, 0.5f, 0.25f}},
      {"bytes without a glyph add no width", "a\x80\xff\x01" "b", 0.25f, "a\x80\xff\x01" "b",
       {0.25f}},
      {"empty text: one empty line", "", 1.0f, "", {0}},
  };
  for (const Case& c : cases) {
    const Wrapped got = wrap(c.text, c.wrap_width);
    EXPECT_EQ(got.text, c.want_text) << c.name;
    EXPECT_EQ(got.widths, c.want_widths) << c.name;
  }
}

// Over many generated texts and wrap widths: the loop ends, there is one
// width per line, and only line breaks were inserted.
TEST(TextWrap, EndsWithOneWidthPerLineAndOnlyInsertsBreaks) {
  uint32_t state = 12345;
  auto next = [&state](uint32_t n) {
    state = state * 1103515245u + 12345u;
    return (state >> 16) % n;
  };
  const char alphabet[] = "aW  \n\x90";
  for (int trial = 0; trial < 2000; ++trial) {
    std::string text;
    const uint32_t length = next(40);
    for (uint32_t i = 0; i < length; ++i) text += alphabet[next(sizeof alphabet - 1)];
    const float wrap_width = 0.0625f * static_cast<float>(next(20));
    const Wrapped got = wrap(text, wrap_width);
    const auto breaks = std::count(got.text.begin(), got.text.end(), '\n');
    ASSERT_EQ(got.widths.size(), static_cast<size_t>(breaks) + 1) << text;
    std::string without_breaks = got.text, original = text;
    without_breaks.erase(std::remove(without_breaks.begin(), without_breaks.end(), '\n'),
                         without_breaks.end());
    original.erase(std::remove(original.begin(), original.end(), '\n'), original.end());
    ASSERT_EQ(without_breaks, original);
    ASSERT_LE(got.text.size(), 2 * text.size());
  }
}

}  // namespace
