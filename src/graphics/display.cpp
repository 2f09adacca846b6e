#include "graphics/display.h"

#include <cstdio>

#include "graphics/gl_entry_points.h"
#include "platform/glfw27.h"

namespace {

std::string with_reason(const char* what, const char* reason) {
  std::string line = what;
  if (reason != nullptr && reason[0] != '\0') {
    line += " (";
    line += reason;
    line += ")";
  }
  return line;
}

// The GLSL version of the current context as major * 100 + minor (130 for
// "1.30"); 0 when the context reports none.
int glsl_version() {
  const char* text = reinterpret_cast<const char*>(glGetString(GL_SHADING_LANGUAGE_VERSION));
  int major = 0, minor = 0;
  if (text == nullptr || std::sscanf(text, "%d.%d", &major, &minor) != 2) return 0;
  return major * 100 + minor;
}

const char* gl_string(GLenum name) {
  const char* text = reinterpret_cast<const char*>(glGetString(name));
  return text != nullptr ? text : "";
}

}  // namespace

WindowSystemSession::~WindowSystemSession() { glfw27::glfwTerminate(); }

void Display::fail(const std::string& what) {
  std::printf("%s\n", what.c_str());
  std::fflush(stdout);
  glfw27::glfwTerminate();
  opened = false;
}

Display::Display(const std::string& title, int* width_io, int* height_io, int x, int y,
                 bool fullscreen) {
  using namespace glfw27;
  if (!glfwInit()) {
    fail(with_reason("Could not start the window system", glfwGetErrorText()));
    return;
  }
  glfwOpenWindowHint(GLFW_WINDOW_NO_RESIZE, 1);
  int window_opened = 0;
  if (fullscreen) {
    GLFWvidmode mode;
    glfwGetDesktopMode(&mode);
    width = *width_io = mode.Width;
    height = *height_io = mode.Height;
    window_opened = glfwOpenWindow(width, height, 8, 8, 8, 8, 8, 0, GLFW_FULLSCREEN);
  } else {
    width = *width_io;
    height = *height_io;
    window_opened = glfwOpenWindow(width, height, 8, 8, 8, 8, 8, 0, GLFW_WINDOW);
    if (window_opened) glfwSetWindowPos(x, y);
  }
  if (!window_opened) {
    fail(with_reason("Could not open a window with an OpenGL context", glfwGetErrorText()));
    return;
  }
  glfwSetWindowTitle(title.c_str());
  glfwSetMousePos(static_cast<int>(width * 0.5), static_cast<int>(height * 0.5));
  std::printf("%s\n%s\n", gl_string(GL_VERSION), gl_string(GL_RENDERER));
  glfwDisable(GLFW_KEY_REPEAT);
  glfwEnable(GLFW_MOUSE_CURSOR);

  const GLenum glew = glewInit();
  if (glew != GLEW_OK) {
    fail(with_reason("Could not load the OpenGL entry points",
                     reinterpret_cast<const char*>(glewGetErrorString(glew))));
    return;
  }
  // The renderers need buffers, shaders and programs (OpenGL 2.0) and
  // compile GLSL 1.30 texts; nothing is made before both are known there.
  if (!gl_entry_points_ready()) {
    fail(with_reason("The OpenGL context lacks the entry points of OpenGL 2.0",
                     gl_string(GL_VERSION)));
    return;
  }
  if (glsl_version() < 130) {
    fail(with_reason("The OpenGL context lacks GLSL 1.30", gl_string(GL_SHADING_LANGUAGE_VERSION)));
    return;
  }

  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  scale = static_cast<float>(height) / k_ui_reference_height;

  text.init(width, height, kFontFile);
  rects.init(width, height);
  medallions.init(kMedallionImage, kFixedImage, width, height);
  ropes.init(kRopeImage, width, height);
  logo.init(kLogoImage, width, height);
  dust_back_sprites.init(kDustImage, width, height);
  dust_front_sprites.init(kDustImage, width, height);
  opened = true;
}

// The members go in reverse order of declaration: the dust, logo, rope,
// medallion and flat renderers, then the text renderer, and last the window
// system session, which closes the window and its context.
Display::~Display() = default;
