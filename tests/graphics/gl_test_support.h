#pragma once
// A GoogleTest fixture with a hidden-window OpenGL context (GLFW 3, Mesa
// under the tests' Xvfb), plus helpers to read pixels back and to write small
// test images.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "offscreen_context.h"

using Rgba = std::array<int, 4>;

class GlTest : public ::testing::Test {
 protected:
  static constexpr int kWidth = 64;
  static constexpr int kHeight = 64;

  void SetUp() override;
  void TearDown() override;

  // Clears to the colour (0..1 each).
  void clear(float r, float g, float b, float a = 1.0f) { context_->clear(r, g, b, a); }
  // Reads the back buffer; pixel (x, y) counts from the top left.
  void read() { pixels_ = context_->read_rgba(); }
  Rgba pixel(int x, int y) const;
  int width() const { return context_->width(); }
  int height() const { return context_->height(); }
  const std::vector<unsigned char>& pixels() const { return pixels_; }

  // A fresh folder for this test's files.
  std::string temp_dir();
  // Writes an RGBA image as a PNG into the temp folder; returns its path.
  std::string write_image(const std::string& name, int width, int height,
                          const std::vector<unsigned char>& rgba);

  // Sizes other than 64 x 64: override before SetUp runs.
  virtual int wanted_width() const { return kWidth; }
  virtual int wanted_height() const { return kHeight; }

  std::unique_ptr<OffscreenContext> context_;

 private:
  std::vector<unsigned char> pixels_;
  std::string temp_dir_;
};

// "(r, g, b, a)" for messages.
std::string describe(const Rgba& c);
// Red, green and blue each within `tolerance` of the expected 0..255 value.
::testing::AssertionResult near_rgb(const Rgba& actual, const std::array<double, 3>& expected,
                                    double tolerance);

// Every live OpenGL name of one kind (glIsTexture, glIsBuffer, ...) among
// 1 .. limit; Mesa hands out small names in order, so this sees all of ours.
std::vector<GLuint> live_names(GLboolean (*is_name)(GLuint), GLuint limit = 4096);
