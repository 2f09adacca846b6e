// In AddressSanitizer builds the OpenGL driver that a window brings in stays
// mapped after the last window closed (platform/gl_driver_pin.h): what the
// driver leaves allocated keeps its library's name for the leak checker.
// The window opens on an X server of the test's own, so closing it closes
// the process's only X connection, as the program's last window does.
// Whether a driver leaves anything allocated depends on the driver and the
// processor; a stand-in library that always does shows the leak checker's
// side on any machine.
#include "platform/gl_driver_pin.h"
#include "platform/glfw27.h"

#include <GL/gl.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#if defined(HALVORA_PIN_GL_DRIVER)
#include <sanitizer/lsan_interface.h>

// The stand-in's allocation is not ours, as the suppressions in
// scripts/lsan.supp say of the drivers'; it matches only while the frames
// that made it can be named.
extern "C" const char* __lsan_default_suppressions() { return "leak:libhalvora_pin_standin\n"; }
#endif

extern char** environ;

namespace {

// The files mapped into this process, by path.
std::set<std::string> mapped_files() {
  std::set<std::string> files;
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    const size_t path = line.find('/');
    if (path != std::string::npos) files.insert(line.substr(path));
  }
  return files;
}

// Xvfb on a free display it picks itself; DISPLAY points at it while the
// object lives.
class OwnXServer {
 public:
  OwnXServer() {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>("Xvfb"), const_cast<char*>("-displayfd"), const_cast<char*>("3"),
                    const_cast<char*>("-screen"), const_cast<char*>("0"), const_cast<char*>("320x240x24"),
                    const_cast<char*>("-nolisten"), const_cast<char*>("tcp"), nullptr};
    if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    while (pid_ > 0 && poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) return;
    if (const char* old = std::getenv("DISPLAY")) old_display_ = old;
    setenv("DISPLAY", (":" + number).c_str(), 1);
    display_ = ":" + number;
  }
  ~OwnXServer() {
    if (!old_display_.empty()) setenv("DISPLAY", old_display_.c_str(), 1);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  OwnXServer(const OwnXServer&) = delete;
  OwnXServer& operator=(const OwnXServer&) = delete;
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::string old_display_;
};

TEST(GlDriverPin, TheDriverAWindowLoadedIsStillMappedAfterTheLastWindowClosed) {
  if (!platform::kGlDriverPinned) {
    GTEST_SKIP() << "the GL driver is kept loaded in AddressSanitizer builds only";
  }
  OwnXServer x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  const std::set<std::string> before = mapped_files();

  ASSERT_EQ(glfw27::glfwInit(), 1) << glfw27::glfwGetErrorText();
  ASSERT_EQ(glfw27::glfwOpenWindow(160, 120, 8, 8, 8, 8, 0, 0, glfw27::GLFW_WINDOW), 1) << glfw27::glfwGetErrorText();
  // The driver is the library that answers for the context: the vendor
  // string lies in it. Found as the loader found it, not by a name.
  const void* vendor = glGetString(GL_VENDOR);
  ASSERT_NE(vendor, nullptr);
  Dl_info info{};
  ASSERT_NE(dladdr(vendor, &info), 0) << "the vendor string lies in no library";
  char driver[PATH_MAX];
  ASSERT_NE(realpath(info.dli_fname, driver), nullptr) << info.dli_fname;
  std::set<std::string> with_window;
  for (const std::string& f : mapped_files()) {
    if (before.count(f) == 0 && f.find(".so") != std::string::npos) with_window.insert(f);
  }
  ASSERT_EQ(with_window.count(driver), 1u) << driver << " was mapped before the window opened";

  glfw27::glfwTerminate();
  const std::set<std::string> after = mapped_files();
  EXPECT_EQ(after.count(driver), 1u) << "the driver " << driver << " was unmapped when the last window closed";
  for (const std::string& f : with_window) EXPECT_EQ(after.count(f), 1u) << f << " was unmapped";
}

// A library that keeps an allocation and is unloaded after the pin (as the
// GL loader unloads the driver with the last window): it stays mapped, so
// the leak checker names it and the suppression holds; unmapped, its
// allocation would be reported from "<unknown module>".
TEST(GlDriverPin, ALibraryClosedAfterThePinKeepsWhatItLeftAllocatedNamed) {
#if !defined(HALVORA_PIN_GL_DRIVER)
  GTEST_SKIP() << "libraries are pinned in AddressSanitizer builds only";
#else
  char path[PATH_MAX];
  ASSERT_NE(realpath(HALVORA_PIN_STANDIN, path), nullptr) << HALVORA_PIN_STANDIN;
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto keep = reinterpret_cast<void (*)()>(dlsym(library, "standin_keep_allocation"));
  ASSERT_NE(keep, nullptr);
  keep();
  EXPECT_GT(platform::pin_gl_driver(), 0);
  ASSERT_EQ(dlclose(library), 0);
  EXPECT_EQ(mapped_files().count(path), 1u) << path << " was unmapped by dlclose";
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0)
      << "the stand-in's allocation was reported as a leak (see above): its frames could not be named";
#endif
}

}  // namespace
