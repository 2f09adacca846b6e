#pragma once
// Small helpers shared by the simulation tests.
#include <grp.h>
#include <pwd.h>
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

// Root reads, writes and lists past the permission bits, so what an ordinary
// user meets (a folder it may write but not read, a file it may not read)
// shows only to one. The user such a check runs as: this process's own, or,
// when that is root, "nobody".
struct OrdinaryUser {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string why_not;  // why there is no such user to be; empty when there is
};

inline OrdinaryUser ordinary_user() {
  OrdinaryUser user;
  user.uid = geteuid();
  user.gid = getegid();
  if (user.uid != 0) return user;
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr || nobody->pw_uid == 0) {
    user.why_not = "running as root, and there is no user \"nobody\" to check as an ordinary user";
    return user;
  }
  user.uid = nobody->pw_uid;
  user.gid = nobody->pw_gid;
  return user;
}

// The exit status of a child that could not become the user.
constexpr int kCannotBecomeUser = 125;

// run_in_child, with the child become `user` first (its groups dropped) or
// ended with kCannotBecomeUser where the system does not allow it (a user
// namespace without that user, say).
template <typename Child>
ChildResult run_as(const OrdinaryUser& user, Child child) {
  return run_in_child([&] {
    if (geteuid() != user.uid) {
      if (setgroups(0, nullptr) != 0 || setresgid(user.gid, user.gid, user.gid) != 0 ||
          setresuid(user.uid, user.uid, user.uid) != 0) {
        _exit(kCannotBecomeUser);
      }
    }
    child();
  });
}

}  // namespace test_support
