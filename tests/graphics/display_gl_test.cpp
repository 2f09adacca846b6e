// The Display on the test X server: the window at the screen's size or at a
// given size, its first output, the pointer at the window's centre, the
// renderers set up, nothing of ours left when the window system closes; and,
// in a child process, the one line and the failing status when the window
// cannot be used.
#include "graphics/display.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "platform/glfw27.h"
#include "platform/input_snapshot.h"
#include "platform/x_server_probe.h"

namespace {

// What the window's real closing found, with the context of the Display
// still current: the OpenGL objects alive at that moment.
int g_closings = 0;
int g_live_objects_at_closing = -1;

int live_objects() {
  // Names are handed out from 1 up; a few thousand cover everything here.
  int live = 0;
  for (GLuint name = 1; name < 4096; ++name) {
    live += glIsTexture(name) + glIsBuffer(name) + glIsShader(name) + glIsProgram(name);
  }
  return live;
}

}  // namespace

// The test program is linked with --wrap=glfwDestroyWindow: the window
// system layer's call to GLFW 3's glfwDestroyWindow, which closes the window
// and its context, comes here first.
struct GLFWwindow;
extern "C" void __real_glfwDestroyWindow(GLFWwindow* window);
extern "C" void __wrap_glfwDestroyWindow(GLFWwindow* window) {
  ++g_closings;
  const bool context_current = glGetString(GL_VERSION) != nullptr;
  g_live_objects_at_closing = context_current && glIsBuffer ? live_objects() : -1;
  __real_glfwDestroyWindow(window);
}

namespace {

std::pair<int, int> snapshot_pointer() {
  int x = -1, y = -1;
  glfw27::glfwGetMousePos(&x, &y);
  return {x, y};
}

std::string gl_string(GLenum name) {
  const char* s = reinterpret_cast<const char*>(glGetString(name));
  return s ? s : "";
}

class DisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x_server_.held()) << "no connection to the test X server";
    // The renderers read their images and font from ./data/rsc.
    const char* root = std::getenv("HALVORA_SOURCE_DIR");
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(chdir(root), 0);
    glfw27::input::reset();
    g_closings = 0;
    g_live_objects_at_closing = -1;
  }
  void TearDown() override { glfw27::input::reset(); }

  x_server::Hold x_server_;
};

}  // namespace

TEST_F(DisplayTest, FullScreenAtTheDesktopSizeAndNothingLeftAfterwards) {
  const auto screen = x_server::screen_size();
  ASSERT_GT(screen.first, 0);
  int width = 1024, height = 768;
  testing::internal::CaptureStdout();
  auto display = std::make_unique<Display>("Halvora", &width, &height, 400, 100, true);
  std::fflush(stdout);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(display->opened) << out;

  // Exactly the version and renderer lines: the font and every image load.
  EXPECT_EQ(out, gl_string(GL_VERSION) + "\n" + gl_string(GL_RENDERER) + "\n");
  EXPECT_EQ(width, screen.first);
  EXPECT_EQ(height, screen.second);
  EXPECT_EQ(display->width, screen.first);
  EXPECT_EQ(display->height, screen.second);
  EXPECT_EQ(display->scale, static_cast<float>(screen.second) / 480.0f);
  int w = 0, h = 0;
  glfw27::glfwGetWindowSize(&w, &h);
  EXPECT_EQ(std::make_pair(w, h), screen);
  EXPECT_EQ(glfw27::glfwGetWindowParam(glfw27::GLFW_OPENED), 1);
  EXPECT_EQ(glfw27::glfwGetWindowParam(glfw27::GLFW_WINDOW_NO_RESIZE), 1);

  // The pointer is at the window's centre at once, and on the screen once
  // the first frame is presented.
  const std::pair<int, int> centre(static_cast<int>(screen.first * 0.5),
                                   static_cast<int>(screen.second * 0.5));
  EXPECT_EQ(snapshot_pointer(), centre);
  glfw27::glfwSwapBuffers();
  EXPECT_EQ(x_server::pointer_reaching(centre), centre);

  // Blending by source alpha, set once.
  EXPECT_TRUE(glIsEnabled(GL_BLEND));
  GLint src = 0, dst = 0;
  glGetIntegerv(GL_BLEND_SRC_RGB, &src);
  glGetIntegerv(GL_BLEND_DST_RGB, &dst);
  EXPECT_EQ(src, GL_SRC_ALPHA);
  EXPECT_EQ(dst, GL_ONE_MINUS_SRC_ALPHA);

  // Every renderer was set up for the final size, with its images.
  const float sx = 2.0f / screen.first, sy = 2.0f / screen.second;
  for (float f : {display->text.sx, display->rects.sx, display->medallions.sx, display->ropes.sx,
                  display->logo.sx, display->dust_back_sprites.sx, display->dust_front_sprites.sx}) {
    EXPECT_EQ(f, sx);
  }
  for (float f : {display->text.sy, display->rects.sy, display->medallions.sy, display->ropes.sy,
                  display->logo.sy, display->dust_back_sprites.sy, display->dust_front_sprites.sy}) {
    EXPECT_EQ(f, sy);
  }
  for (GLuint atlas : display->text.atlas) EXPECT_TRUE(glIsTexture(atlas));
  for (const Texture* t : {&display->medallions.medallion_image, &display->medallions.fixed_image,
                           &display->ropes.image, &display->logo.image,
                           &display->dust_back_sprites.image, &display->dust_front_sprites.image}) {
    EXPECT_TRUE(glIsTexture(t->id));
  }
  // The dust image is decoded and uploaded once for each layer.
  EXPECT_NE(display->dust_back_sprites.image.id, display->dust_front_sprites.image.id);
  for (const ShaderProgram* p :
       {&display->text.program, &display->rects.program, &display->medallions.program,
        &display->ropes.program, &display->logo.program, &display->dust_back_sprites.program,
        &display->dust_front_sprites.program}) {
    EXPECT_TRUE(p->linked());
  }
  // At least seven atlases, six images, seven buffers and seven programs.
  EXPECT_GE(live_objects(), 7 + 6 + 7 + 7);

  display.reset();
  EXPECT_EQ(g_closings, 1);
  EXPECT_EQ(g_live_objects_at_closing, 0)
      << "objects left when the window closed (-1: no context then)";
  EXPECT_EQ(glfw27::glfwGetWindowParam(glfw27::GLFW_OPENED), 0);
}

// Windowed: the given size and position, the scale from the height, the
// pointer at the centre (the products truncated).
TEST_F(DisplayTest, WindowedAtTheGivenSize) {
  struct Case {
    int width, height, x, y;
    float scale;
    int pointer_x, pointer_y;
  };
  const Case cases[] = {
      {640, 480, 40, 30, 1.0f, 320, 240},
      {1365, 768, 0, 0, 1.6f, 682, 384},
      {1920, 1080, 0, 0, 2.25f, 960, 540},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    int width = c.width, height = c.height;
    const std::string title = "halvora-display-" + std::to_string(c.width);
    {
      testing::internal::CaptureStdout();
      Display display(title, &width, &height, c.x, c.y, false);
      const std::string out = testing::internal::GetCapturedStdout();
      ASSERT_TRUE(display.opened) << out;
      EXPECT_EQ(width, c.width);
      EXPECT_EQ(height, c.height);
      EXPECT_EQ(display.width, c.width);
      EXPECT_EQ(display.height, c.height);
      EXPECT_EQ(display.scale, c.scale);
      EXPECT_EQ(snapshot_pointer(), std::make_pair(c.pointer_x, c.pointer_y));
      glfw27::glfwSwapBuffers();
      // The screen's pointer counts from the screen's corner, not the window's.
      const std::pair<int, int> on_screen(c.x + c.pointer_x, c.y + c.pointer_y);
      EXPECT_EQ(x_server::pointer_reaching(on_screen), on_screen);
      std::ostringstream position, size;
      position << "Position: " << c.x << "," << c.y;
      size << "Geometry: " << c.width << "x" << c.height;
      // The server may take a moment to see the window's title and place.
      std::string geometry;
      for (int i = 0; i < 150; ++i) {
        geometry = x_server::run("xdotool search --name '^" + title + "$' getwindowgeometry");
        if (geometry.find(position.str()) != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      EXPECT_NE(geometry.find(position.str()), std::string::npos) << geometry;
      EXPECT_NE(geometry.find(size.str()), std::string::npos) << geometry;
    }
    EXPECT_EQ(g_live_objects_at_closing, 0);
  }
}

// The window cannot be used: a child process opens the Display as the
// program does and ends as the program does. The last line it prints says
// what is missing, and it ends with a failing status.
TEST_F(DisplayTest, UnusableWindowPrintsOneLineAndFails) {
  struct Case {
    const char* name;
    const char* environment;
    const char* line_start;
    const char* mentions;
    int lines;  // the version and renderer lines come first once a context exists
  };
  const Case cases[] = {
      {"no X display", "env -u DISPLAY", "Could not start the window system", "DISPLAY", 1},
      {"OpenGL 1.4", "env MESA_GL_VERSION_OVERRIDE=1.4",
       "The OpenGL context lacks the entry points of OpenGL 2.0", "1.4", 3},
      {"GLSL 1.20", "env MESA_GL_VERSION_OVERRIDE=2.1 MESA_GLSL_VERSION_OVERRIDE=120",
       "The OpenGL context lacks GLSL 1.30", "1.20", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int status = -1;
    const std::string out =
        x_server::run(std::string(c.environment) + " " + HALVORA_DISPLAY_OPEN_PROBE + " 2>/dev/null", &status);
    EXPECT_EQ(status, 1) << out;
    std::istringstream lines(out);
    std::string line, last;
    int count = 0;
    while (std::getline(lines, line)) {
      last = line;
      ++count;
    }
    EXPECT_EQ(count, c.lines) << out;
    EXPECT_EQ(last.rfind(c.line_start, 0), 0u) << last;
    EXPECT_NE(last.find(c.mentions), std::string::npos) << last;
  }
}
