// The window half of the older interface over GLFW 3: one window with its
// OpenGL context, events processed when a frame is presented, and the input
// snapshot captured from them. Main thread only.
#include "platform/glfw27.h"
#include "platform/gl_driver_pin.h"
#include "platform/input_snapshot.h"

#include <GLFW/glfw3.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <string>

namespace glfw27 {
namespace {

GLFWwindow* g_window = nullptr;
bool g_initialised = false;
bool g_no_resize = false;      // hint for the next window only, as before
bool g_cursor_shown = true;    // GLFW_MOUSE_CURSOR
std::string g_error_text;
// Pointer events read after a warp may have been queued before the real
// pointer moved: the next event pass ignores them and asks for the pointer.
bool g_query_pointer = false;
// GLFW 3 reports a pointer position only when it differs from the last one
// it reported, and its own warp does not count as a report: after a warp, a
// move back to the position reported before it would go unreported (a level
// tool's drag that moves the same few pixels after every warp would stall).
// So from a warp until GLFW reports a move again, every event pass also
// reads the pointer itself.
bool g_report_stale = false;
// GLFW 3 on X11 also takes any motion onto the pixel it last warped the
// pointer to for that warp's own echo and drops it, and keeps doing so until
// the next warp: a pointer that leaves that pixel and later comes back to it
// exactly goes unreported for good. This is that pixel, in window
// coordinates as GLFW truncates them (its record starts at the window's
// origin). Whenever the pointer is read, a pointer found there is taken.
int g_dropped_x = 0, g_dropped_y = 0;

// Reads the pointer from the window system and takes it when GLFW may not
// have reported it: always when `stale`, else when it is on the dropped
// pixel. Nothing when it has not moved.
void take_unreported_pointer(bool stale) {
  double x = 0.0, y = 0.0;
  ::glfwGetCursorPos(g_window, &x, &y);
  if (stale || (static_cast<int>(x) == g_dropped_x && static_cast<int>(y) == g_dropped_y)) {
    input::move_pointer(x, y);
  }
}

void (*g_connection_lost)() = nullptr;

// Xlib's default ends the process with exit(1) when this returns.
int on_connection_lost(::Display*) {
  if (g_connection_lost != nullptr) g_connection_lost();
  std::_Exit(1);
}

void on_error(int, const char* description) { g_error_text = description ? description : ""; }

void on_key(GLFWwindow*, int key, int, int action, int) {
  if (action == GLFW_REPEAT) return;
  input::set_key_glfw3(key, action == GLFW_PRESS);
}

void on_button(GLFWwindow*, int button, int action, int) {
  // GLFW gives a button event no position: the press or release happens
  // where the last reported motion left the pointer. Where that report may
  // be missing (a motion onto the dropped pixel, or none yet after a warp),
  // the pointer is asked for, so that a click acts on what is under it.
  take_unreported_pointer(g_query_pointer || g_report_stale);
  input::set_button(button, action == GLFW_PRESS);
}

void on_cursor(GLFWwindow*, double x, double y) {
  if (g_query_pointer) return;
  g_report_stale = false;
  input::move_pointer(x, y);
}

void on_scroll(GLFWwindow*, double, double notches) { input::scroll(notches); }

void apply_cursor_mode() {
  ::glfwSetInputMode(g_window, GLFW_CURSOR, g_cursor_shown ? GLFW_CURSOR_NORMAL : GLFW_CURSOR_DISABLED);
}

// Closes the batch of events gathered so far and opens the next one, moving
// the real pointer when a warp was asked for meanwhile.
void capture_input() {
  // Also a pointer resting on the dropped pixel without a click: the hover
  // and the listening point follow it.
  take_unreported_pointer(g_query_pointer || g_report_stale);
  g_query_pointer = false;
  input::end_batch();
  const input::Warp warp = input::begin_batch();
  if (warp.pending) {
    ::glfwSetCursorPos(g_window, warp.x, warp.y);
    g_dropped_x = static_cast<int>(warp.x);
    g_dropped_y = static_cast<int>(warp.y);
    g_query_pointer = true;
    g_report_stale = true;
  }
}

}  // namespace

int glfwInit() {
  if (g_initialised) return 1;
  g_error_text.clear();
  ::glfwSetErrorCallback(on_error);
  g_initialised = ::glfwInit() == GLFW_TRUE;
  return g_initialised ? 1 : 0;
}

void glfwTerminate() {
  if (g_window) {
    ::glfwDestroyWindow(g_window);
    g_window = nullptr;
    // The window takes its keys and buttons with it.
    input::restart();
    input::end_batch();
  }
  g_query_pointer = false;
  if (g_initialised) {
    ::glfwTerminate();
    g_initialised = false;
  }
}

void glfwOpenWindowHint(int target, int hint) {
  if (target == GLFW_WINDOW_NO_RESIZE) g_no_resize = hint != 0;
}

void glfwGetDesktopMode(GLFWvidmode* mode) {
  if (!mode) return;
  *mode = GLFWvidmode{0, 0, 0, 0, 0};
  if (!g_initialised) return;
  GLFWmonitor* monitor = ::glfwGetPrimaryMonitor();
  const ::GLFWvidmode* vm = monitor ? ::glfwGetVideoMode(monitor) : nullptr;
  if (!vm) return;
  mode->Width = vm->width;
  mode->Height = vm->height;
  mode->RedBits = vm->redBits;
  mode->GreenBits = vm->greenBits;
  mode->BlueBits = vm->blueBits;
}

int glfwOpenWindow(int width, int height, int redbits, int greenbits, int bluebits,
                   int alphabits, int depthbits, int stencilbits, int mode) {
  if (!g_initialised || g_window) return 0;
  if (mode != GLFW_WINDOW && mode != GLFW_FULLSCREEN) return 0;

  ::glfwDefaultWindowHints();
  GLFWmonitor* monitor = nullptr;
  if (mode == GLFW_FULLSCREEN) {
    // Full screen on the primary monitor, at its current mode unless the
    // caller asks for another size.
    monitor = ::glfwGetPrimaryMonitor();
    const ::GLFWvidmode* vm = monitor ? ::glfwGetVideoMode(monitor) : nullptr;
    if (!vm) {
      if (g_error_text.empty()) g_error_text = "no monitor for a full-screen window";
      return 0;
    }
    if (width <= 0 && height <= 0) {
      width = vm->width;
      height = vm->height;
    }
    ::glfwWindowHint(GLFW_REFRESH_RATE, vm->refreshRate);
  }
  // Missing sizes as the older interface filled them in: 4:3, else 640 x 480.
  if (width <= 0 && height > 0) width = height * 4 / 3;
  if (height <= 0 && width > 0) height = width * 3 / 4;
  if (width <= 0 || height <= 0) {
    width = 640;
    height = 480;
  }

  ::glfwWindowHint(GLFW_CLIENT_API, GLFW_OPENGL_API);
  // No version asked for: the newest compatibility context the driver has,
  // which compiles "#version 130" wherever OpenGL 3.0 is there.
  ::glfwWindowHint(GLFW_RESIZABLE, g_no_resize ? GLFW_FALSE : GLFW_TRUE);
  ::glfwWindowHint(GLFW_CENTER_CURSOR, GLFW_FALSE);
  ::glfwWindowHint(GLFW_RED_BITS, redbits > 0 ? redbits : GLFW_DONT_CARE);
  ::glfwWindowHint(GLFW_GREEN_BITS, greenbits > 0 ? greenbits : GLFW_DONT_CARE);
  ::glfwWindowHint(GLFW_BLUE_BITS, bluebits > 0 ? bluebits : GLFW_DONT_CARE);
  ::glfwWindowHint(GLFW_ALPHA_BITS, alphabits > 0 ? alphabits : 0);
  ::glfwWindowHint(GLFW_DEPTH_BITS, depthbits > 0 ? depthbits : 0);
  ::glfwWindowHint(GLFW_STENCIL_BITS, stencilbits > 0 ? stencilbits : 0);

  g_window = ::glfwCreateWindow(width, height, "", monitor, nullptr);
  ::glfwDefaultWindowHints();
  g_no_resize = false;
  if (!g_window) return 0;

  ::glfwMakeContextCurrent(g_window);
  platform::pin_gl_driver();
  ::glfwSetKeyCallback(g_window, on_key);
  ::glfwSetMouseButtonCallback(g_window, on_button);
  ::glfwSetCursorPosCallback(g_window, on_cursor);
  ::glfwSetScrollCallback(g_window, on_scroll);
  apply_cursor_mode();
  // GLFW 3 moves the pointer only for a focused window, and with no window
  // manager (a bare X server) nothing else ever gives it the focus.
  ::glfwFocusWindow(g_window);

  // The input starts over with the window: nothing held, wheel at 0.
  g_query_pointer = false;
  g_report_stale = false;
  g_dropped_x = g_dropped_y = 0;
  input::restart();
  double x = 0.0, y = 0.0;
  ::glfwGetCursorPos(g_window, &x, &y);
  input::move_pointer(x, y);
  capture_input();
  return 1;
}

void glfwSetWindowPos(int x, int y) {
  if (g_window && !::glfwGetWindowMonitor(g_window)) ::glfwSetWindowPos(g_window, x, y);
}

void glfwGetWindowSize(int* width, int* height) {
  int w = 0, h = 0;
  if (g_window) ::glfwGetWindowSize(g_window, &w, &h);
  if (width) *width = w;
  if (height) *height = h;
}

void glfwSetWindowTitle(const char* title) {
  if (g_window) ::glfwSetWindowTitle(g_window, title ? title : "");
}

void glfwEnable(int token) {
  if (token != GLFW_MOUSE_CURSOR) return;  // key repeat never shows in polled keys
  g_cursor_shown = true;
  if (g_window) apply_cursor_mode();
}

void glfwDisable(int token) {
  if (token != GLFW_MOUSE_CURSOR) return;
  g_cursor_shown = false;
  if (g_window) apply_cursor_mode();
}

int glfwGetWindowParam(int param) {
  if (!g_window) return 0;
  switch (param) {
    case GLFW_OPENED:
      return ::glfwWindowShouldClose(g_window) ? 0 : 1;
    case GLFW_WINDOW_NO_RESIZE:
      return ::glfwGetWindowAttrib(g_window, GLFW_RESIZABLE) ? 0 : 1;
    default:
      return 0;
  }
}

void glfwSwapBuffers() {
  if (!g_window) return;
  ::glfwSwapBuffers(g_window);
  // GLFW 3 no longer processes events when it presents a frame.
  ::glfwPollEvents();
  capture_input();
}

const char* glfwGetErrorText() { return g_error_text.c_str(); }

void glfwSetConnectionLostHandler(void (*finish)()) {
  g_connection_lost = finish;
  // One handler for every connection of the process; the window library
  // installs none of its own.
  XSetIOErrorHandler(finish != nullptr ? on_connection_lost : nullptr);
}

}  // namespace glfw27
