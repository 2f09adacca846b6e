// The files around a save, with the real program (see e2e_session.h): a
// save removes nothing but its own abandoned temporaries (a user's file
// named like an old temporary stays, and so does a temporary that another
// copy of the program holds locked), a "[load]" whose file is slow to open
// does not hold back a "[save]" clicked after it, a save into a folder that
// may be written but not read stands, and a save through a link to a FIFO
// leaves the FIFO and says the scene was not saved.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "e2e_play.h"
#include "e2e_session.h"

namespace {

using namespace e2e;  // NOLINT: the screen and control helpers
using Clock = std::chrono::steady_clock;

bool have_strace() { return access("/usr/bin/strace", X_OK) == 0 || access("/bin/strace", X_OK) == 0; }

bool have_setpriv() { return access("/usr/bin/setpriv", X_OK) == 0 || access("/bin/setpriv", X_OK) == 0; }

void start_playing(Session& s) {
  s.start();
  ASSERT_TRUE(s.wait_for_file("data/temp.dat", 30)) << s.output() << s.errors();
  Session::pause(500);
}

// Makes a file look an hour old: a temporary left long ago, which only its
// lock (or its form) may keep.
void make_old(const std::string& path) {
  struct timespec times[2];
  clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= 3600;
  times[1] = times[0];
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Another process holding a file locked, as another copy of the program
// (in a container of its own, say) does while it writes its temporary.
class LockHolder {
 public:
  explicit LockHolder(const std::string& path) {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
      const char ok = fd >= 0 && flock(fd, LOCK_EX) == 0 ? 1 : 0;
      if (write(ready[1], &ok, 1) != 1) _exit(1);
      for (;;) pause();
    }
    close(ready[1]);
    char ok = 0;
    locked_ = pid_ > 0 && read(ready[0], &ok, 1) == 1 && ok == 1;
    close(ready[0]);
  }
  ~LockHolder() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  bool locked() const { return locked_; }

 private:
  pid_t pid_ = -1;
  bool locked_ = false;
};

// Beside data/user_scene.dat before a "[save]": a user's backup named like
// an old temporary, an old-style temporary of a process that is gone, a
// temporary of the program's own form that another process holds locked,
// and one that no one holds (left by a save cut short an hour ago). After
// the save only the last is gone.
TEST(SaveFiles, ASaveRemovesOnlyItsOwnAbandonedTemporaries) {
  START_SESSION(s, "save_leaves_files", SessionOptions{});
  const Layout at{s.width(), s.height()};
  const std::vector<unsigned char> mine = {'m', 'i', 'n', 'e'};
  const std::vector<std::string> kept = {"data/user_scene.dat.tmp2024-06", "data/user_scene.dat.tmp999999999-0",
                                         "data/.user_scene.dat.halvora-HeldByUs"};
  for (const std::string& f : kept) {
    s.write_file(f, mine);
    make_old(s.dir() + "/" + f);
  }
  const std::string abandoned = "data/.user_scene.dat.halvora-Left0000";
  s.write_file(abandoned, mine);
  make_old(s.dir() + "/" + abandoned);
  const LockHolder holder(s.dir() + "/data/.user_scene.dat.halvora-HeldByUs");
  ASSERT_TRUE(holder.locked());

  start_playing(s);
  s.remove_file("data/user_scene.dat");
  at.press_button(s, kSave);
  ASSERT_TRUE(s.wait_for_file("data/user_scene.dat", 10)) << s.output();
  // The clean-up follows the rename; give it the moment it takes.
  const auto end = Clock::now() + std::chrono::seconds(5);
  while (s.file_exists(abandoned) && Clock::now() < end) Session::pause(50);
  EXPECT_FALSE(s.file_exists(abandoned)) << "a temporary no one holds, left an hour ago, is removed";
  for (const std::string& f : kept) {
    ASSERT_TRUE(s.file_exists(f)) << f << " was removed";
    EXPECT_EQ(s.read_file(f), mine) << f;
  }
}

// The open of user/user_scene.dat held six seconds (a slow share): "[load]",
// then "[save]" a moment later. The save reaches the disk long before the
// load's open returns.
TEST(SaveFiles, ASlowLoadDoesNotHoldBackASave) {
  if (!have_strace()) GTEST_SKIP() << "strace is not installed: the open cannot be slowed (scripts/setup-debian.sh)";
  SessionOptions options;
  options.wrapper = {"strace", "-f", "-qq", "--seccomp-bpf", "-o", "/dev/null", "-P", "user/user_scene.dat",
                     "-e", "trace=openat", "-e", "inject=openat:delay_enter=6000000"};
  START_SESSION(s, "slow_load_then_save", options);
  const Layout at{s.width(), s.height()};
  start_playing(s);
  s.remove_file("data/user_scene.dat");
  at.press_button(s, kLoad);
  const auto load_clicked = Clock::now();
  Session::pause(300);
  at.press_button(s, kSave);
  ASSERT_TRUE(s.wait_for_file("data/user_scene.dat", 10)) << s.output();
  const double seconds = std::chrono::duration<double>(Clock::now() - load_clicked).count();
  std::printf("the save reached the disk %.2f s after \"[load]\" was clicked\n", seconds);
  EXPECT_LT(seconds, 3.0) << "the save waited for the load's open";
}

// data/ may be written but not read (mode 0300), the program run as an
// ordinary user (root writes and lists past the bits): it still opens its
// files there by name (data/rsc/ stays readable) and writes data/temp.dat.
// "[save]" cannot open the folder to flush the rename and flushes the file
// system instead, so the save stands: Escape ends the program in order,
// status 0, no line about an unsaved scene, and the file holds the scene.
TEST(SaveFiles, ASaveIntoAFolderThatCannotBeReadStands) {
  SessionOptions options;
  if (geteuid() == 0) {
    if (!have_setpriv()) GTEST_SKIP() << "setpriv (util-linux) is not installed: the program cannot run as nobody";
    options.user = "nobody";
  }
  START_SESSION(s, "save_write_only_folder", options);
  const Layout at{s.width(), s.height()};
  ASSERT_EQ(chmod((s.dir() + "/data").c_str(), 0300), 0);
  start_playing(s);
  at.press_button(s, kMusicBox);
  ASSERT_TRUE(music_box_shown(s.screenshot_when("music_box", music_box_shown, 10))) << s.output();
  at.press_button(s, kSave);
  ASSERT_TRUE(s.wait_for_file("data/user_scene.dat", 10)) << s.output();
  s.press_key("Escape");
  const int status = s.wait_exit(20);
  const std::string out = without_frame_rate_lines(s.output());
  EXPECT_EQ(status, 0) << out << s.errors();
  EXPECT_EQ(out.find("was not saved"), std::string::npos) << out;
  EXPECT_EQ(scene_items(s.read_file("data/user_scene.dat")), scene_items(s.read_file("data/tutorial_scene.dat")))
      << "the file on disk is the scene saved";
  struct stat st;
  ASSERT_EQ(stat((s.dir() + "/data/user_scene.dat").c_str(), &st), 0);
  EXPECT_NE(st.st_uid, 0u) << "the program ran as root, past the folder's bits";
}

// data/user_scene.dat a link to a FIFO (a pipe into another program, say):
// "[save]" writes over no FIFO, opens none (nothing waits for a reader) and
// is refused; its status line says so, and Escape ends the program at once
// with the line that names the file unsaved, status 1. The FIFO stays.
TEST(SaveFiles, ASaveThroughALinkToAFifoLeavesTheFifo) {
  START_SESSION(s, "save_link_to_fifo", SessionOptions{});
  const Layout at{s.width(), s.height()};
  const std::string fifo = s.dir() + "/data/pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  s.remove_file("data/user_scene.dat");
  ASSERT_EQ(symlink("pipe", (s.dir() + "/data/user_scene.dat").c_str()), 0);
  start_playing(s);
  at.press_button(s, kSave);
  EXPECT_TRUE(status_shown(s.screenshot_when("save_refused", status_shown))) << "[ error saving scene... ]";
  s.press_key("Escape");
  const int status = s.wait_exit(10);
  const std::string out = without_frame_rate_lines(s.output());
  EXPECT_EQ(status, 1) << "-1: the program hung\n" << out << s.errors();
  EXPECT_NE(out.find("data/user_scene.dat was not saved: writing it failed\n"), std::string::npos) << out;
  struct stat st;
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO was replaced";
  ASSERT_EQ(lstat((s.dir() + "/data/user_scene.dat").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  // No temporary of the refused save beside the FIFO.
  if (DIR* d = opendir((s.dir() + "/data").c_str())) {
    while (const dirent* e = readdir(d)) {
      EXPECT_EQ(std::string(e->d_name).find(".pipe."), std::string::npos) << e->d_name;
    }
    closedir(d);
  }
}

}  // namespace
