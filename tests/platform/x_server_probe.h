#pragma once
// What the test X server itself says, through xdotool: the screen's size and
// the pointer's position; a way to send it input; and a connection held for
// a test's whole run.
#include <dlfcn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <chrono>
#include <string>
#include <thread>
#include <utility>

namespace x_server {

// Runs a shell command; returns its standard output and, when asked, its
// exit status (-1 when it did not exit normally).
inline std::string run(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) out += buf;
  const int s = pclose(p);
  if (status) *status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  return out;
}

// Runs "xdotool <args>"; returns its exit status.
inline int xdotool(const std::string& args) {
  int status = -1;
  run("xdotool " + args + " 2>&1", &status);
  return status;
}

// The pointer in screen pixels.
inline std::pair<int, int> pointer() {
  int x = -1, y = -1;
  std::sscanf(run("xdotool getmouselocation").c_str(), "x:%d y:%d", &x, &y);
  return {x, y};
}

// The pointer once it is at `expected`, or where it is after a second and a
// half: the server may not have carried out a request just sent to it.
inline std::pair<int, int> pointer_reaching(std::pair<int, int> expected) {
  std::pair<int, int> at = pointer();
  for (int i = 0; i < 150 && at != expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    at = pointer();
  }
  return at;
}

inline std::pair<int, int> screen_size() {
  int w = 0, h = 0;
  std::istringstream(run("xdotool getdisplaygeometry")) >> w >> h;
  return {w, h};
}

// Xvfb starts over when its last client leaves, and refuses connections
// while it does. A test that opens and closes windows one after another holds
// a connection of its own for its whole run, so the server never starts over
// under it; the first connection waits out a restart another test caused.
// libX11 is loaded at run time (the window system depends on it), so the
// tests need no X development files.
class Hold {
 public:
  Hold() {
    void* lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return;
    auto open = reinterpret_cast<void* (*)(const char*)>(dlsym(lib, "XOpenDisplay"));
    close_ = reinterpret_cast<int (*)(void*)>(dlsym(lib, "XCloseDisplay"));
    if (!open || !close_) return;
    for (int i = 0; i < 300 && !display_; ++i) {
      display_ = open(nullptr);
      if (!display_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~Hold() {
    if (display_) close_(display_);
  }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  bool held() const { return display_ != nullptr; }

 private:
  void* display_ = nullptr;
  int (*close_)(void*) = nullptr;
};

}  // namespace x_server
