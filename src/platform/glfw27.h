#pragma once
// The older window/input calls the program is written against, offered over
// GLFW 3. This header never includes GLFW 3's own header: the two share names
// (glfwInit, glfwTerminate, ...), so the calls live in namespace glfw27 and
// only the platform's .cpp files see GLFW 3.
//
// Threads: the window calls are main-thread only. The input calls
// (glfwGetKey, glfwGetMouseButton, glfwGetMousePos, glfwGetMouseWheel,
// glfwSetMousePos) read and write an input snapshot that the main thread
// fills from GLFW 3's events at every glfwSwapBuffers; the audio thread calls
// them without waiting, after glfw27::input::begin_pass() at the start of
// each input pass. The snapshot, and how tests fill it: input_snapshot.h.
//
// Window half: glfw27_window.cpp. Input half and snapshot: glfw27_input.cpp.

namespace glfw27 {

// --- constants of the older interface ---------------------------------------
constexpr int GLFW_RELEASE = 0;
constexpr int GLFW_PRESS = 1;

constexpr int GLFW_KEY_SPECIAL = 256;
constexpr int GLFW_KEY_ESC = GLFW_KEY_SPECIAL + 1;
constexpr int GLFW_KEY_LSHIFT = GLFW_KEY_SPECIAL + 31;  // 287
constexpr int GLFW_KEY_RSHIFT = GLFW_KEY_SPECIAL + 32;  // 288
constexpr int GLFW_KEY_LCTRL = GLFW_KEY_SPECIAL + 33;   // 289
constexpr int GLFW_KEY_RCTRL = GLFW_KEY_SPECIAL + 34;   // 290

constexpr int GLFW_MOUSE_BUTTON_LEFT = 0;
constexpr int GLFW_MOUSE_BUTTON_RIGHT = 1;
constexpr int GLFW_MOUSE_BUTTON_MIDDLE = 2;

constexpr int GLFW_WINDOW = 0x00010001;
constexpr int GLFW_FULLSCREEN = 0x00010002;

constexpr int GLFW_OPENED = 0x00020001;
constexpr int GLFW_WINDOW_NO_RESIZE = 0x0002000C;

constexpr int GLFW_MOUSE_CURSOR = 0x00030001;
constexpr int GLFW_KEY_REPEAT = 0x00030005;

struct GLFWvidmode {
  int Width, Height;
  int RedBits, BlueBits, GreenBits;
};

// --- window half (main thread only) -----------------------------------------
int glfwInit();
void glfwTerminate();
void glfwOpenWindowHint(int target, int hint);
void glfwGetDesktopMode(GLFWvidmode* mode);
int glfwOpenWindow(int width, int height, int redbits, int greenbits, int bluebits,
                   int alphabits, int depthbits, int stencilbits, int mode);
void glfwSetWindowPos(int x, int y);
// The window's size in pixels; 0, 0 when no window is open.
void glfwGetWindowSize(int* width, int* height);
void glfwSetWindowTitle(const char* title);
void glfwEnable(int token);
void glfwDisable(int token);
int glfwGetWindowParam(int param);
// Presents the frame, then processes window events, captures the input
// snapshot and applies pending pointer warps.
void glfwSwapBuffers();

// Not in the older interface: the text of the window system's last error
// (why glfwInit or glfwOpenWindow failed), "" when none was reported.
const char* glfwGetErrorText();

// Not in the older interface: what to do when the connection to the window
// system breaks (the X server went away). `finish` runs on the main thread,
// inside whichever window or drawing call found the break; it must not touch
// the window or OpenGL again, and must end the process (when it returns the
// process ends with status 1). Without a handler the window library ends the
// process at once. Any time, also before glfwInit.
void glfwSetConnectionLostHandler(void (*finish)());

// --- input half (any thread; the audio thread polls these) ------------------
int glfwGetKey(int key);
int glfwGetMouseButton(int button);
void glfwGetMousePos(int* x, int* y);
int glfwGetMouseWheel();
// Moves the snapshot's pointer at once and asks the main thread to move the
// real pointer at its next event pass.
void glfwSetMousePos(int x, int y);

}  // namespace glfw27
