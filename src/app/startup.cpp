#include "app/startup.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "graphics/display.h"
#include "graphics/text_renderer.h"
#include "platform/executable_path.h"

extern char** environ;

const char* first_missing_display_file() {
  for (const char* path : kDisplayFiles) {
    // A folder of that name, or a file this user cannot read, is as good as
    // none.
    if (!display_file_line(path).empty()) return path;
  }
  return nullptr;
}

std::string missing_file_line(const char* path) {
  return std::string("Cannot find ") + path +
         ": start Halvora from its own folder, the one that holds data/.\n";
}

std::string display_file_line(const char* path) {
  const auto cannot_read = [path](const std::string& why) {
    return std::string("Cannot read ") + path + ": " + why + ".\n";
  };
  struct stat st;
  if (stat(path, &st) != 0) {
    // Only a name that is not there means the program was started
    // elsewhere; a folder on the way that may not be searched, say, is
    // there and says why.
    if (errno == ENOENT || errno == ENOTDIR) return missing_file_line(path);
    return cannot_read(std::strerror(errno));
  }
  if (S_ISDIR(st.st_mode)) return cannot_read("it is a folder, not a file; put back the file that came with Halvora");
  if (!S_ISREG(st.st_mode)) {
    return cannot_read("it is not a regular file; put back the file that came with Halvora");
  }
  // A regular file: only an open tells whether this user may read it.
  // Non-blocking all the same: a FIFO may have taken the name since.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return cannot_read(std::strerror(errno));
  close(fd);
  return std::string();
}

std::string unusable_font_line(const char* path) {
  return std::string("Cannot load ") + path +
         ": it is not a font that can be read; put back the font that came with Halvora.\n";
}

std::string display_files_line() {
  if (const char* path = first_missing_display_file()) return display_file_line(path);
  if (!font_renders(kFontFile)) return unusable_font_line(kFontFile);
  return std::string();
}

ProfileStepOutcome driver_profile_step(const std::string& profile_name, const std::string& executable_name,
                                       const char* library) {
  const int result = ensure_driver_profile(profile_name, executable_name, library);
  if (result == -1) {
    std::printf("SOP Error...\n");
    return ProfileStepOutcome::kContinue;
  }
  if (result == 1 && driver_profile_lists(profile_name, executable_name, library)) {
    return ProfileStepOutcome::kRelaunch;
  }
  return ProfileStepOutcome::kContinue;
}

std::string relaunch_path(const char* first_argument) {
  return choose_relaunch_path(platform::executable_path(), first_argument);
}

std::string choose_relaunch_path(const std::string& executable, const char* first_argument) {
  if (executable.empty() && first_argument != nullptr) return first_argument;
  return executable;
}

bool relaunch(const std::string& path) {
  if (path.empty()) return false;
  // Whatever this process has written so far goes out before the new one
  // writes anything.
  std::fflush(stdout);
  std::vector<char> program(path.begin(), path.end());
  program.push_back('\0');
  char* const argv[] = {program.data(), nullptr};
  pid_t child = 0;
  // A path without a slash is looked up in PATH, as the shell would.
  return posix_spawnp(&child, program.data(), nullptr, nullptr, argv, environ) == 0;
}

DustEmitter make_start_dust() {
  const float w = 1024.0f;
  const float h = 768.0f;
  DustEmitter dust(w * 0.5f, h * 0.5f, 1.0f, w * 0.0f, w * 0.5f, 0.0f, 360.0f, w * 0.01f, w * 0.02f, 0.0f, 360.0f,
                   16.0f, 32.0f, 1.0f, 3.0f);
  dust.update(30.0f);
  return dust;
}
