/*
 * Opens a hidden GLFW window to get an OpenGL context for drawing offscreen, requires OpenGL 2.0
 * entry points and GLSL 1.30, and sets alpha blending and a viewport of the requested size. The
 * constructor stops at the first failing step with a message in error_, and ok_ is set only when
 * every step passes. clear and read_rgba act on the current context's back buffer.
 */
#include "offscreen_context.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include "platform/gl_driver_pin.h"

#include <cstdlib>
#include <cstring>

OffscreenContext::OffscreenContext(int width, int height) : width_(width), height_(height) {
  // Checked before glfwInit so a missing display gets its own message.
  if (std::getenv("DISPLAY") == nullptr) {
    error_ = "no X display (DISPLAY is not set)";
    return;
  }
  if (!glfwInit()) {
    error_ = "the window system did not start";
    return;
  }
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
  glfwWindowHint(GLFW_RED_BITS, 8);
  glfwWindowHint(GLFW_GREEN_BITS, 8);
  glfwWindowHint(GLFW_BLUE_BITS, 8);
  glfwWindowHint(GLFW_ALPHA_BITS, 8);
  GLFWwindow* window = glfwCreateWindow(width, height, "offscreen", nullptr, nullptr);
  if (window == nullptr) {
    error_ = "no window with an OpenGL context could be opened";
    // Only this failure shuts GLFW down; after this point window_ is set, so the destructor
    // destroys the window.
    glfwTerminate();
    return;
  }
  window_ = window;
  glfwMakeContextCurrent(window);
  platform::pin_gl_driver();
  glewExperimental = GL_TRUE;
  if (glewInit() != GLEW_OK || !GLEW_VERSION_2_0) {
    error_ = "the context lacks the OpenGL 2.0 entry points";
    return;
  }
  const char* glsl = reinterpret_cast<const char*>(glGetString(GL_SHADING_LANGUAGE_VERSION));
  // strtod reads just the leading number of the version string, so "4.60 ..." gives 4.60.
  if (glsl == nullptr || std::strtod(glsl, nullptr) < 1.30) {
    error_ = "the context does not compile GLSL 1.30";
    return;
  }
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glViewport(0, 0, width, height);
  glDrawBuffer(GL_BACK);
  glReadBuffer(GL_BACK);
  ok_ = true;
}

OffscreenContext::~OffscreenContext() {
  // The window system itself stays up until the process ends: closing the
  // X connection unloads Mesa's driver, and leak checkers could then no
  // longer tell the driver's own allocations (which it keeps until exit)
  // from ours.
  if (window_ != nullptr) glfwDestroyWindow(static_cast<GLFWwindow*>(window_));
}

void OffscreenContext::clear(float r, float g, float b, float a) {
  glViewport(0, 0, width_, height_);
  glClearColor(r, g, b, a);
  glClear(GL_COLOR_BUFFER_BIT);
}

std::vector<unsigned char> OffscreenContext::read_rgba() const {
  std::vector<unsigned char> bottom_up(static_cast<size_t>(width_) * height_ * 4);
  // Rows are packed with no padding, each exactly width * 4 bytes.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, bottom_up.data());
  std::vector<unsigned char> top_down(bottom_up.size());
  const size_t row = static_cast<size_t>(width_) * 4;
  // glReadPixels gives the bottom row first; with height 720, output row 0 comes from buffer row
  // 719.
  for (int y = 0; y < height_; ++y)
    std::memcpy(&top_down[y * row], &bottom_up[(height_ - 1 - y) * row], row);
  return top_down;
}
