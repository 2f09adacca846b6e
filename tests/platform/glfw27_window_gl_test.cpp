// The older window calls over GLFW 3 on the test X server: the window and
// its context, the real pointer following warps, and real key, button and
// wheel events (sent with xdotool) reaching the input snapshot.
#include "platform/glfw27.h"
#include "platform/input_snapshot.h"
#include "platform/x_server_probe.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace in = glfw27::input;
using namespace glfw27;
using x_server::run;
using x_server::screen_size;

namespace {

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Presents frames until cond holds or a second and a half went by.
bool swap_until(const std::function<bool()>& cond) {
  for (int i = 0; i < 150; ++i) {
    glfwSwapBuffers();
    if (cond()) return true;
    sleep_ms(10);
  }
  return false;
}

// A thread that runs input passes on request, as the audio callback does.
class PassThread {
 public:
  PassThread() : thread_([this] { loop(); }) {}
  ~PassThread() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  // Runs fn on the pass thread and waits for it.
  void run(std::function<void()> fn) {
    std::unique_lock<std::mutex> lock(mutex_);
    job_ = std::move(fn);
    cv_.notify_all();
    cv_.wait(lock, [this] { return !job_; });
  }

 private:
  void loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      cv_.wait(lock, [this] { return quit_ || job_; });
      if (job_) {
        job_();
        job_ = nullptr;
        cv_.notify_all();
      } else {
        return;
      }
    }
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::function<void()> job_;
  bool quit_ = false;
  std::thread thread_;
};

class Glfw27Window : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x_server_.held()) << "no connection to the test X server";
    in::reset();
  }
  void TearDown() override {
    glfwTerminate();
    in::reset();
  }

  // Opens the full-screen window as the program does.
  void open_full_screen() {
    ASSERT_EQ(glfwInit(), 1) << glfwGetErrorText();
    GLFWvidmode mode;
    glfwGetDesktopMode(&mode);
    glfwOpenWindowHint(GLFW_WINDOW_NO_RESIZE, 1);
    ASSERT_EQ(glfwOpenWindow(mode.Width, mode.Height, 8, 8, 8, 8, 8, 0, GLFW_FULLSCREEN), 1)
        << glfwGetErrorText();
    glfwSetWindowTitle("halvora-adapter-test");
  }

  x_server::Hold x_server_;
};

GLuint compile(GLenum type, const char* source) {
  GLuint s = glCreateShader(type);
  glShaderSource(s, 1, &source, nullptr);
  glCompileShader(s);
  return s;
}

}  // namespace

TEST_F(Glfw27Window, FullScreenWindowAtTheDesktopModeWithAGlsl130Context) {
  ASSERT_EQ(glfwInit(), 1) << glfwGetErrorText();
  GLFWvidmode mode;
  glfwGetDesktopMode(&mode);
  const auto screen = screen_size();
  EXPECT_EQ(mode.Width, screen.first);
  EXPECT_EQ(mode.Height, screen.second);
  EXPECT_EQ(mode.RedBits, 8);
  EXPECT_EQ(mode.GreenBits, 8);
  EXPECT_EQ(mode.BlueBits, 8);

  EXPECT_EQ(glfwGetWindowParam(GLFW_OPENED), 0);
  glfwOpenWindowHint(GLFW_WINDOW_NO_RESIZE, 1);
  ASSERT_EQ(glfwOpenWindow(mode.Width, mode.Height, 8, 8, 8, 8, 8, 0, GLFW_FULLSCREEN), 1)
      << glfwGetErrorText();
  EXPECT_EQ(glfwGetWindowParam(GLFW_OPENED), 1);
  EXPECT_EQ(glfwGetWindowParam(GLFW_WINDOW_NO_RESIZE), 1);
  int w = 0, h = 0;
  glfwGetWindowSize(&w, &h);
  EXPECT_EQ(w, mode.Width);
  EXPECT_EQ(h, mode.Height);
  // One window at a time.
  EXPECT_EQ(glfwOpenWindow(100, 100, 8, 8, 8, 8, 8, 0, GLFW_WINDOW), 0);

  // The context compiles and links the shading language version the
  // program's shaders are written in.
  ASSERT_EQ(glewInit(), static_cast<GLenum>(GLEW_OK));
  ASSERT_TRUE(GLEW_VERSION_2_0);
  GLint depth_bits = 0, alpha_bits = 0;
  glGetIntegerv(GL_DEPTH_BITS, &depth_bits);
  glGetIntegerv(GL_ALPHA_BITS, &alpha_bits);
  EXPECT_GE(depth_bits, 8);
  EXPECT_GE(alpha_bits, 8);
  const GLuint vs = compile(GL_VERTEX_SHADER,
                            "#version 130\nin vec4 v;\nout vec2 t;\n"
                            "void main() { t = v.zw; gl_Position = vec4(v.xy, 0.0, 1.0); }\n");
  const GLuint fs = compile(GL_FRAGMENT_SHADER,
                            "#version 130\nin vec2 t;\nout vec4 c;\n"
                            "void main() { c = vec4(t, 0.0, 1.0); }\n");
  GLint ok = 0;
  glGetShaderiv(vs, GL_COMPILE_STATUS, &ok);
  EXPECT_EQ(ok, GL_TRUE);
  glGetShaderiv(fs, GL_COMPILE_STATUS, &ok);
  EXPECT_EQ(ok, GL_TRUE);
  const GLuint prog = glCreateProgram();
  glAttachShader(prog, vs);
  glAttachShader(prog, fs);
  glBindAttribLocation(prog, 0, "v");
  glLinkProgram(prog);
  glGetProgramiv(prog, GL_LINK_STATUS, &ok);
  EXPECT_EQ(ok, GL_TRUE);
  glDeleteProgram(prog);
  glDeleteShader(vs);
  glDeleteShader(fs);

  glfwSwapBuffers();
  EXPECT_EQ(glfwGetWindowParam(GLFW_OPENED), 1);
  glfwTerminate();
  EXPECT_EQ(glfwGetWindowParam(GLFW_OPENED), 0);
  glfwGetWindowSize(&w, &h);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
}

TEST_F(Glfw27Window, WindowedWindowHasItsSizePositionAndTitle) {
  ASSERT_EQ(glfwInit(), 1) << glfwGetErrorText();
  ASSERT_EQ(glfwOpenWindow(320, 240, 8, 8, 8, 8, 8, 0, GLFW_WINDOW), 1) << glfwGetErrorText();
  glfwSetWindowPos(40, 30);
  glfwSetWindowTitle("halvora-windowed-test");
  glfwSwapBuffers();
  EXPECT_EQ(glfwGetWindowParam(GLFW_WINDOW_NO_RESIZE), 0);
  int w = 0, h = 0;
  glfwGetWindowSize(&w, &h);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 240);
  std::string geometry;
  ASSERT_TRUE(swap_until([&] {
    geometry = run("xdotool search --name '^halvora-windowed-test$' getwindowgeometry");
    return geometry.find("Position: 40,30") != std::string::npos;
  })) << geometry;
  EXPECT_NE(geometry.find("Geometry: 320x240"), std::string::npos) << geometry;
}

// A warp from the pass thread moves the snapshot's pointer at once and the
// real pointer at the next frame; the frame loop's own warp (the pointer
// put at the centre) is exact; real motion comes back into the snapshot.
TEST_F(Glfw27Window, WarpsReachTheRealPointer) {
  open_full_screen();
  PassThread passes;

  glfwSetMousePos(640, 360);
  glfwSwapBuffers();
  const std::pair<int, int> centre(640, 360);
  EXPECT_EQ(x_server::pointer_reaching(centre), centre);

  std::pair<int, int> seen;
  passes.run([&] {
    in::begin_pass();
    glfwSetMousePos(123, 234);
    glfwGetMousePos(&seen.first, &seen.second);
  });
  EXPECT_EQ(seen, std::make_pair(123, 234));
  glfwSwapBuffers();
  EXPECT_EQ(x_server::pointer_reaching(seen), seen);

  ASSERT_EQ(x_server::xdotool("mousemove 300 310"), 0);
  EXPECT_TRUE(swap_until([&] {
    passes.run([&] {
      in::begin_pass();
      glfwGetMousePos(&seen.first, &seen.second);
    });
    return seen == std::make_pair(300, 310);
  })) << seen.first << "," << seen.second;
  int x = 0, y = 0;
  glfwGetMousePos(&x, &y);
  EXPECT_EQ(std::make_pair(x, y), std::make_pair(300, 310));
}

// After a warp the pointer may come straight back to where it was before:
// the window system does not report that move (it equals its last report),
// yet the passes see it.
TEST_F(Glfw27Window, AMoveBackToWhereThePointerWasBeforeAWarpIsSeen) {
  open_full_screen();
  PassThread passes;
  auto pass_sees = [&](std::pair<int, int> expected) {
    std::pair<int, int> seen;
    const bool reached = swap_until([&] {
      passes.run([&] {
        in::begin_pass();
        glfwGetMousePos(&seen.first, &seen.second);
      });
      return seen == expected;
    });
    return reached ? ::testing::AssertionSuccess()
                   : ::testing::AssertionFailure() << seen.first << "," << seen.second;
  };
  const std::pair<int, int> moved(300, 310), press(200, 200);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(x_server::xdotool("mousemove 300 310"), 0);
    ASSERT_TRUE(pass_sees(moved));
    passes.run([&] {
      in::begin_pass();
      glfwSetMousePos(press.first, press.second);
    });
    glfwSwapBuffers();
    ASSERT_EQ(x_server::pointer_reaching(press), press);
    ASSERT_TRUE(pass_sees(press));
  }
}

// The window system drops every motion onto the pixel of its last warp,
// long after the warp: a pointer that leaves that pixel and comes back goes
// unreported. Yet a pointer resting there is seen, and a press and a
// release made there are taken there, whether the pointer came back within
// the same frame as the click or long before it.
TEST_F(Glfw27Window, APressOnThePixelOfAnOldWarpIsTakenThere) {
  open_full_screen();
  PassThread passes;
  auto pass_sees = [&](std::pair<int, int> expected) {
    std::pair<int, int> seen;
    const bool reached = swap_until([&] {
      passes.run([&] {
        in::begin_pass();
        glfwGetMousePos(&seen.first, &seen.second);
      });
      return seen == expected;
    });
    return reached ? ::testing::AssertionSuccess()
                   : ::testing::AssertionFailure() << seen.first << "," << seen.second;
  };
  const std::pair<int, int> warped(200, 200), away(400, 150);
  struct Case {
    const char* what;
    bool rests_first;  // the pointer is seen back on the pixel before the click
  };
  for (const Case c : {Case{"back and click in one frame", false}, Case{"back, resting, then a click", true}}) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(x_server::xdotool("mousemove 300 310"), 0);
    ASSERT_TRUE(pass_sees({300, 310}));
    passes.run([&] {
      in::begin_pass();
      glfwSetMousePos(warped.first, warped.second);
    });
    glfwSwapBuffers();
    ASSERT_EQ(x_server::pointer_reaching(warped), warped);
    ASSERT_TRUE(pass_sees(warped));
    ASSERT_EQ(x_server::xdotool("mousemove 400 150"), 0);
    ASSERT_TRUE(pass_sees(away));

    if (c.rests_first) {
      ASSERT_EQ(x_server::xdotool("mousemove 200 200"), 0);
      EXPECT_TRUE(pass_sees(warped)) << "the pointer resting on the pixel";
      ASSERT_EQ(x_server::xdotool("click 1"), 0);
    } else {
      ASSERT_EQ(x_server::xdotool("mousemove 200 200 click 1"), 0);
    }
    sleep_ms(100);  // every event is waiting when the frame processes them
    glfwSwapBuffers();
    std::string seen;
    passes.run([&] {
      for (int i = 0; i < 2; ++i) {
        in::begin_pass();
        int x = 0, y = 0;
        glfwGetMousePos(&x, &y);
        seen += (glfwGetMouseButton(GLFW_MOUSE_BUTTON_LEFT) == GLFW_PRESS ? "D@" : "u@") + std::to_string(x) +
                "," + std::to_string(y) + " ";
      }
    });
    EXPECT_EQ(seen, "D@200,200 u@200,200 ");
  }
}

TEST_F(Glfw27Window, KeysFromTheServerReachTheSnapshotUnderTheOlderCodes) {
  open_full_screen();
  struct Key {
    const char* keysym;
    int code;
    // xdotool holds the left modifier along with a right one, so only the
    // others are checked to come alone.
    bool alone;
  };
  const Key keys[] = {{"Shift_L", GLFW_KEY_LSHIFT, true},  {"Shift_R", GLFW_KEY_RSHIFT, false},
                      {"Control_L", GLFW_KEY_LCTRL, true}, {"Control_R", GLFW_KEY_RCTRL, false},
                      {"Escape", GLFW_KEY_ESC, true},      {"a", 'A', true}};
  for (const Key& k : keys) {
    SCOPED_TRACE(k.keysym);
    ASSERT_EQ(x_server::xdotool(std::string("keydown ") + k.keysym), 0);
    EXPECT_TRUE(swap_until([&] { return glfwGetKey(k.code) == GLFW_PRESS; }));
    for (const Key& other : keys) {
      if (k.alone && other.code != k.code) {
        EXPECT_EQ(glfwGetKey(other.code), GLFW_RELEASE) << other.keysym;
      }
    }
    ASSERT_EQ(x_server::xdotool(std::string("keyup ") + k.keysym), 0);
    EXPECT_TRUE(swap_until([&] { return glfwGetKey(k.code) == GLFW_RELEASE; }));
  }
}

// A click made within one frame reaches two passes: the press, then the
// release. The wheel counts notches.
TEST_F(Glfw27Window, ClicksAndWheelFromTheServerReachThePasses) {
  open_full_screen();
  PassThread passes;
  ASSERT_EQ(x_server::xdotool("mousemove 200 100"), 0);
  ASSERT_TRUE(swap_until([] {
    int x = 0, y = 0;
    glfwGetMousePos(&x, &y);
    return x == 200 && y == 100;
  }));
  struct Button {
    int xbutton;
    int code;
  };
  for (const Button b : {Button{1, GLFW_MOUSE_BUTTON_LEFT}, Button{3, GLFW_MOUSE_BUTTON_RIGHT},
                         Button{2, GLFW_MOUSE_BUTTON_MIDDLE}}) {
    SCOPED_TRACE(b.xbutton);
    ASSERT_EQ(x_server::xdotool("click " + std::to_string(b.xbutton)), 0);
    sleep_ms(100);  // both events are waiting when the frame processes them
    glfwSwapBuffers();
    std::string seen;
    passes.run([&] {
      for (int i = 0; i < 3; ++i) {
        in::begin_pass();
        seen += glfwGetMouseButton(b.code) == GLFW_PRESS ? 'D' : 'u';
      }
    });
    EXPECT_EQ(seen, "Duu");
  }

  ASSERT_EQ(x_server::xdotool("click --repeat 3 4"), 0);
  EXPECT_TRUE(swap_until([] { return glfwGetMouseWheel() == 3; })) << glfwGetMouseWheel();
  ASSERT_EQ(x_server::xdotool("click 5"), 0);
  EXPECT_TRUE(swap_until([] { return glfwGetMouseWheel() == 2; })) << glfwGetMouseWheel();
  int wheel = 0;
  passes.run([&] {
    in::begin_pass();
    wheel = glfwGetMouseWheel();
  });
  EXPECT_EQ(wheel, 2);
}
