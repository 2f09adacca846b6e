/*
 * Implements the GlTest fixture. SetUp skips when no X display is set, builds an offscreen context
 * at the size given by the virtual wanted_width and wanted_height, and clears it to opaque black.
 * read() copies the pixels back in one go, and pixel() then indexes that copy. temp_dir creates
 * one folder lazily, write_image fills it, and TearDown removes it after the context is gone.
 */
#include "gl_test_support.h"

#include <GL/glew.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "png_writer.h"

void GlTest::SetUp() {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display: DISPLAY is not set";
  context_ = std::make_unique<OffscreenContext>(wanted_width(), wanted_height());
  ASSERT_TRUE(context_->ok()) << context_->error();
  clear(0, 0, 0, 1);
}

void GlTest::TearDown() {
  context_.reset();
  if (!temp_dir_.empty()) std::system(("rm -rf '" + temp_dir_ + "'").c_str());
}

Rgba GlTest::pixel(int x, int y) const {
  // Pixels are stored row-major, four bytes each: at width 64, pixel (10, 2) starts at (2 * 64 +
  // 10) * 4 = 552. read() must have filled pixels_ first.
  const size_t at = (static_cast<size_t>(y) * width() + x) * 4;
  return {pixels_[at], pixels_[at + 1], pixels_[at + 2], pixels_[at + 3]};
}

std::string GlTest::temp_dir() {
  if (temp_dir_.empty()) {
    std::string pattern = ::testing::TempDir() + "halvora_gl_XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // mkdtemp fills in the XXXXXX in place; if it fails, temp_dir_ stays empty, so the next call
    // tries again.
    if (mkdtemp(buffer.data()) != nullptr) temp_dir_ = buffer.data();
  }
  return temp_dir_;
}

std::string GlTest::write_image(const std::string& name, int width, int height,
                                const std::vector<unsigned char>& rgba) {
  const std::string path = temp_dir() + "/" + name;
  EXPECT_TRUE(write_png(path, width, height, rgba.data())) << path;
  return path;
}

std::string describe(const Rgba& c) {
  std::ostringstream out;
  out << "(" << c[0] << ", " << c[1] << ", " << c[2] << ", " << c[3] << ")";
  return out.str();
}

::testing::AssertionResult near_rgb(const Rgba& actual, const std::array<double, 3>& expected,
                                    double tolerance) {
  for (int i = 0; i < 3; ++i) {
    if (std::fabs(actual[i] - expected[i]) > tolerance) {
      std::ostringstream out;
      out << describe(actual) << " is not within " << tolerance << " of (" << expected[0] << ", "
          << expected[1] << ", " << expected[2] << ", " << expected[3] << ")";
      return ::testing::AssertionFailure() << out.str();
    }
  }
  return ::testing::AssertionSuccess();
}

std::vector<GLuint> live_names(GLboolean (*is_name)(GLuint), GLuint limit) {
  std::vector<GLuint> names;
  // The scan starts at 1 because OpenGL reserves name 0.
  for (GLuint name = 1; name <= limit; ++name)
    if (is_name(name)) names.push_back(name);
  return names;
}
