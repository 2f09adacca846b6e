#pragma once
// An OpenGL compatibility context in a hidden window (GLFW 3), with GLEW's
// entry points loaded and blending by source alpha on, as the program's
// window sets it. Drawing goes to the back buffer, which read_rgba reads.
#include <string>
#include <vector>

class OffscreenContext {
 public:
  // Opens the window; ok() tells whether a context that compiles GLSL 1.30
  // is current. error() says what was missing otherwise.
  OffscreenContext(int width, int height);
  ~OffscreenContext();
  OffscreenContext(const OffscreenContext&) = delete;
  OffscreenContext& operator=(const OffscreenContext&) = delete;

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  int width() const { return width_; }
  int height() const { return height_; }

  // Clears the back buffer to the colour, viewport over the whole window.
  void clear(float r, float g, float b, float a);
  // The back buffer as RGBA bytes, top row first (as an image is stored).
  std::vector<unsigned char> read_rgba() const;

 private:
  int width_;
  int height_;
  bool ok_ = false;
  std::string error_;
  void* window_ = nullptr;
};
