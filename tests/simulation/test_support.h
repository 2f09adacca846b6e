#pragma once
// Small helpers shared by the simulation tests.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace test_support {

// The bit pattern of a float, for comparisons that must be exact (and tell
// -0 from +0 and one NaN from another).
inline uint32_t bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

struct ChildResult {
  bool exited = false;  // ended by exit, not by a signal
  int status = -1;      // its exit status
  std::string printed;  // what it wrote to standard output
};

// Runs `child` in a forked process with its standard output captured. The
// child should end the process itself; if `child` returns, it exits with 127.
template <typename Child>
ChildResult run_in_child(Child child) {
  ChildResult result;
  int fds[2];
  if (pipe(fds) != 0) return result;
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid < 0) return result;
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    child();
    _exit(127);
  }
  close(fds[1]);
  char buf[256];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) result.printed.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return result;
  result.exited = WIFEXITED(status);
  result.status = result.exited ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace test_support
