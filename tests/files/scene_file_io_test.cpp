// The scene file on the disk: what a save leaves behind and what it never
// touches, the order of its flushes, the modes, and reads that never wait.
#include "files/scene_file_io.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "simulation/scene.h"
#include "simulation/scene_file_test_support.h"
#include "simulation/scene_test_support.h"
#include "simulation/test_support.h"

namespace {

TEST_F(SceneFile, MissingFileLeavesTheSceneAsItWas) {
  build_something(*scene);
  const std::string before = scene_fingerprint(*scene);
  EXPECT_FALSE(load_scene_file(*scene, path("nothing-here.dat")));
  EXPECT_FALSE(load_scene_file(*scene, dir));  // a directory opens but cannot be read
  EXPECT_EQ(scene_fingerprint(*scene), before);
}

TEST_F(SceneFile, SaveReplacesTheOldFileWhole) {
  const std::string p = path("scene.dat");
  write_file(p, Bytes(500, 0xAB));
  ASSERT_EQ(chmod(p.c_str(), 0640), 0);
  build_something(*scene);
  ASSERT_TRUE(save_scene_file(*scene, p));
  const Bytes saved = read_file(p);
  Scene loaded(44100, 64);
  ASSERT_TRUE(load_scene_file(loaded, p));
  EXPECT_EQ(saved.size(), 8 + 16u * count_active_nodes(*scene) + 32u * count_active_springs(*scene));
  EXPECT_EQ(list_dir(dir), std::vector<std::string>{"scene.dat"});  // no temporary left
  struct stat st;
  ASSERT_EQ(stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(SceneFile, SaveThatCannotCreateOrRenameReportsFailure) {
  build_something(*scene);
  EXPECT_FALSE(save_scene_file(*scene, dir + "/no-such-dir/scene.dat"));
  EXPECT_TRUE(list_dir(dir).empty());
  // A directory stands where the file should go: the rename fails.
  const std::string target = path("occupied");
  ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((target + "/inside").c_str(), 0755), 0);
  EXPECT_FALSE(save_scene_file(*scene, target));
  EXPECT_EQ(list_dir(dir), std::vector<std::string>{"occupied"});
  EXPECT_EQ(list_dir(target), std::vector<std::string>{"inside"});
}

TEST_F(SceneFile, SaveWhoseWriteFailsKeepsTheOldFile) {
  const std::string p = path("keep.dat");
  write_file(p, small_image().bytes());
  build_something(*scene);  // far more than 100 bytes
  // A child process may write no file beyond 100 bytes: its write fails.
  const auto child = test_support::run_in_child([&] {
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = {100, 100};
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(3);
    _exit(save_scene_file(*scene, p) ? 1 : 0);
  });
  ASSERT_TRUE(child.exited);
  EXPECT_EQ(child.status, 0) << "the save must report the failed write";
  EXPECT_EQ(read_file(p), small_image().bytes());
  EXPECT_EQ(list_dir(dir), std::vector<std::string>{"keep.dat"});
}

// A save lands where the player keeps the file: through a symbolic link into
// the link's target (the link stays a link), and never over a file that is
// protected against writing (it is refused and stays as it was).
TEST_F(SceneFile, SaveGoesThroughLinksAndRefusesProtectedFiles) {
  struct Case {
    const char* what;
    std::function<void(const std::string& dir)> prepare;  // makes dir/scene.dat
    const char* lands_in;  // the file that must hold the new scene; nullptr: refused
    const char* old;       // a file that must still hold the old content
  };
  const Bytes old_bytes = small_image().bytes();
  const auto old_file = [&old_bytes](const std::string& p) { write_file(p, old_bytes); };
  const Case cases[] = {
      {"a link to a file", [&](const std::string& d) {
         old_file(d + "/target.dat");
         ASSERT_EQ(symlink("target.dat", (d + "/scene.dat").c_str()), 0);
       }, "target.dat", nullptr},
      {"a link into a folder, by a full path", [&](const std::string& d) {
         ASSERT_EQ(mkdir((d + "/keep").c_str(), 0755), 0);
         old_file(d + "/keep/target.dat");
         ASSERT_EQ(symlink((d + "/keep/target.dat").c_str(), (d + "/scene.dat").c_str()), 0);
       }, "keep/target.dat", nullptr},
      {"a link to a link", [&](const std::string& d) {
         old_file(d + "/target.dat");
         ASSERT_EQ(symlink("target.dat", (d + "/middle.dat").c_str()), 0);
         ASSERT_EQ(symlink("middle.dat", (d + "/scene.dat").c_str()), 0);
       }, "target.dat", nullptr},
      {"a link to nothing yet", [&](const std::string& d) {
         ASSERT_EQ(symlink("new.dat", (d + "/scene.dat").c_str()), 0);
       }, "new.dat", nullptr},
      {"a write-protected file", [&](const std::string& d) {
         old_file(d + "/scene.dat");
         ASSERT_EQ(chmod((d + "/scene.dat").c_str(), 0444), 0);
       }, nullptr, "scene.dat"},
      {"a link to a write-protected file", [&](const std::string& d) {
         old_file(d + "/target.dat");
         ASSERT_EQ(chmod((d + "/target.dat").c_str(), 0444), 0);
         ASSERT_EQ(symlink("target.dat", (d + "/scene.dat").c_str()), 0);
       }, nullptr, "target.dat"},
      {"links in a circle", [&](const std::string& d) {
         ASSERT_EQ(symlink("scene.dat", (d + "/other.dat").c_str()), 0);
         ASSERT_EQ(symlink("other.dat", (d + "/scene.dat").c_str()), 0);
       }, nullptr, nullptr},
  };
  build_something(*scene);
  ASSERT_TRUE(save_scene_file(*scene, path("reference.dat")));
  const Bytes expected = read_file(path("reference.dat"));
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case in a folder of its own.
    const std::string d = dir + "/case" + std::to_string(n++);
    ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
    c.prepare(d);
    const std::string file = d + "/scene.dat";
    const bool was_link = std::filesystem::is_symlink(file);
    std::vector<std::string> names = list_dir(d);

    EXPECT_EQ(save_scene_file(*scene, file), c.lands_in != nullptr);
    if (c.lands_in != nullptr) {
      EXPECT_EQ(read_file(d + "/" + c.lands_in), expected);
      if (std::string(c.lands_in) == "new.dat") names.push_back("new.dat");
    }
    if (c.old != nullptr) {
      EXPECT_EQ(read_file(d + "/" + c.old), old_bytes);
    }
    EXPECT_EQ(std::filesystem::is_symlink(file), was_link);
    // No temporary file left anywhere, nothing else made.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(list_dir(d), names);
    if (std::filesystem::exists(d + "/keep")) {
      EXPECT_EQ(list_dir(d + "/keep"), std::vector<std::string>{"target.dat"});
    }
  }
}

// What a file is on the disk, enough to tell it was left alone: the same
// file (device and inode) of the same type; "" when there is none.
std::string identity(const std::string& p) {
  struct stat st;
  if (lstat(p.c_str(), &st) != 0) return "";
  const char* type = S_ISREG(st.st_mode)    ? "file"
                     : S_ISDIR(st.st_mode)  ? "folder"
                     : S_ISFIFO(st.st_mode) ? "FIFO"
                     : S_ISSOCK(st.st_mode) ? "socket"
                     : S_ISLNK(st.st_mode)  ? "link"
                     : S_ISCHR(st.st_mode)  ? "character device"
                                            : "other";
  return std::string(type) + " " + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev)) +
         ", inode " + std::to_string(st.st_ino) + " on " + std::to_string(st.st_dev);
}

void make_socket(const std::string& p) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(p.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0) << p;
  close(fd);  // the socket's name stays
}

// The temporaries of a save of `name` in `folder`.
std::vector<std::string> temporaries_of(const std::string& folder, const char* name) {
  std::vector<std::string> found;
  for (const std::string& n : list_dir(folder)) {
    if (is_temporary_name(n.c_str(), name)) found.push_back(n);
  }
  return found;
}

// A save writes over a regular file only. A FIFO, a folder, a socket or a
// device where the file should be, or where its link leads, belongs to the
// player (or to the system: as root a save would put a plain file in place
// of /dev/null): the save is refused, leaves it the very same file, opens
// nothing (a FIFO would hold it) and leaves no temporary.
TEST_F(SceneFile, ASaveWritesOverNothingButARegularFile) {
  struct Kind {
    const char* what;
    std::function<void(const std::string& at)> make;
  };
  const Kind kinds[] = {
      {"a FIFO", [](const std::string& at) { ASSERT_EQ(mkfifo(at.c_str(), 0666), 0); }},
      {"a folder", [](const std::string& at) {
         ASSERT_EQ(mkdir(at.c_str(), 0777), 0);
         write_file(at + "/inside", Bytes(3, 1));
       }},
      {"a unix socket", make_socket},
  };
  struct Case {
    std::string what;
    std::string folder;  // holds scene.dat
    std::string target;  // what the save must leave alone
  };
  std::vector<Case> cases;
  int n = 0;
  for (const Kind& k : kinds) {
    for (const bool linked : {false, true}) {
      const std::string d = dir + "/case" + std::to_string(n++);
      ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
      const std::string target = d + (linked ? "/thing" : "/scene.dat");
      k.make(target);
      if (linked) {
        ASSERT_EQ(symlink("thing", (d + "/scene.dat").c_str()), 0);
      }
      cases.push_back({std::string(k.what) + (linked ? ", through a link" : ""), d, target});
    }
  }
  // A device only through a link: the save must not even try the real one.
  const std::string d = dir + "/case" + std::to_string(n++);
  ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
  ASSERT_EQ(symlink("/dev/null", (d + "/scene.dat").c_str()), 0);
  cases.push_back({"/dev/null, through a link", d, "/dev/null"});

  build_something(*scene);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = c.folder + "/scene.dat";
    const std::string before = identity(c.target);
    ASSERT_NE(before, "");
    const std::string link_before = identity(file);
    const std::vector<std::string> names = list_dir(c.folder);
    // In a child with an alarm: a save that waits ends it by the signal.
    const auto child = test_support::run_in_child([&] {
      alarm(5);
      _exit(save_scene_file(*scene, file) ? 1 : 0);
    });
    EXPECT_TRUE(child.exited) << "the save waited";
    EXPECT_EQ(child.status, 0) << "the save must be refused";
    EXPECT_EQ(identity(c.target), before) << "not the same file any more";
    EXPECT_EQ(identity(file), link_before);
    EXPECT_EQ(list_dir(c.folder), names);
    EXPECT_EQ(temporaries_of("/dev", "null"), std::vector<std::string>{});
    // Should /dev/null have been replaced after all, the machine gets its
    // device back: every other program writes into it.
    struct stat null_st;
    if (c.target == "/dev/null" && lstat("/dev/null", &null_st) == 0 && !S_ISCHR(null_st.st_mode) &&
        geteuid() == 0) {
      unlink("/dev/null");
      EXPECT_EQ(mknod("/dev/null", S_IFCHR | 0666, makedev(1, 3)), 0);
    }
  }
  struct stat null_st;
  ASSERT_EQ(stat("/dev/null", &null_st), 0);
  EXPECT_TRUE(S_ISCHR(null_st.st_mode));
}

// Makes a file look `seconds` old, as a temporary left by a save long ago.
void age(const std::string& p, int seconds) {
  struct timespec times[2];
  clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= seconds;
  times[1] = times[0];
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// A save that was cut short (its process killed midway) leaves its temporary
// file; the next save of the same file removes it once it is surely
// abandoned, and never touches anything else: not a user's file that looks
// like an old-style temporary, not a temporary another writer holds locked,
// not a fresh one, not one of another file, not a link, a folder or a file
// of another user with the right name.
TEST_F(SceneFile, TheNextSaveRemovesOnlyTemporariesSurelyAbandoned) {
  build_something(*scene);
  const std::string p = path("scene.dat");
  // A real one: a child killed by the file-size limit in the middle of its
  // write (the default action of SIGXFSZ ends the process at once).
  const auto killed = test_support::run_in_child([&] {
    std::signal(SIGXFSZ, SIG_DFL);
    struct rlimit lim = {100, 100};
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(3);
    _exit(save_scene_file(*scene, p) ? 1 : 2);
  });
  ASSERT_FALSE(killed.exited) << "the child should have been killed midway";
  std::vector<std::string> left = list_dir(dir);
  ASSERT_EQ(left.size(), 1u);
  ASSERT_TRUE(is_temporary_name(left[0].c_str(), "scene.dat")) << left[0];
  // Left by a save long ago.
  age(path(left[0].c_str()), 3600);
  write_file(path(".scene.dat.halvora-Abandon9"), Bytes(3, 1));
  age(path(".scene.dat.halvora-Abandon9"), 3600);

  const std::string dead_pid = "999999999";
  const std::vector<std::string> kept_files = {
      "scene.dat.tmp2024-06",                   // a user's backup
      "scene.dat.tmp" + dead_pid + "-1",        // old-style temporary: no longer ours to judge
      ".scene.dat.halvora-Locked00",            // another writer holds it
      ".scene.dat.halvora-Fresh000",            // written a moment ago
      ".other.dat.halvora-Abandon9",            // another file's
      "scene.dat.halvora-Abandon9",             // not hidden
      ".scene.dat.halvora-Abandon",             // too short
      ".scene.dat.halvora-Abandon99",           // too long
      ".scene.dat.halvora-Aband_n9",            // not letters and digits
      ".scene.dat.tmp-Abandon9",                // another tag
  };
  for (const std::string& name : kept_files) {
    write_file(path(name.c_str()), Bytes(3, 1));
    if (name.find("Fresh") == std::string::npos) age(path(name.c_str()), 3600);
  }
  // Right name, but a link (to a file that must stay too) and a folder.
  write_file(path("linked.dat"), Bytes(3, 2));
  ASSERT_EQ(symlink("linked.dat", path(".scene.dat.halvora-Symlink0").c_str()), 0);
  age(path(".scene.dat.halvora-Symlink0"), 3600);
  ASSERT_EQ(mkdir(path(".scene.dat.halvora-Folder00").c_str(), 0755), 0);
  age(path(".scene.dat.halvora-Folder00"), 3600);
  std::vector<std::string> want = kept_files;
  want.insert(want.end(), {"scene.dat", "linked.dat", ".scene.dat.halvora-Symlink0", ".scene.dat.halvora-Folder00"});
  // Another user's, where this test may make one.
  if (geteuid() == 0) {
    const std::string other = path(".scene.dat.halvora-OtherUsr");
    write_file(other, Bytes(3, 1));
    ASSERT_EQ(chown(other.c_str(), 65534, 65534), 0);
    age(other, 3600);
    want.push_back(".scene.dat.halvora-OtherUsr");
  }
  // The lock another writer holds (a lock of its own, as another process's).
  const int held = open(path(".scene.dat.halvora-Locked00").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);

  ASSERT_TRUE(save_scene_file(*scene, p));
  close(held);
  std::sort(want.begin(), want.end());
  EXPECT_EQ(list_dir(dir), want);
  EXPECT_EQ(read_file(path("linked.dat")), Bytes(3, 2));
}

// A folder the player may write but not read (mode 0300, a drop box), as
// an ordinary user (root reads past the bits): the save cannot open the
// folder to flush it, flushes its file system instead and reports the
// scene saved, which it is, a new file as well as one replaced. The
// clean-up cannot list the folder: it sees no temporaries, removes none
// (an abandoned one stays), and neither waits nor reports a failure.
TEST_F(SceneFile, ASaveIntoAFolderThatCannotBeReadIsReportedSaved) {
  const test_support::OrdinaryUser user = test_support::ordinary_user();
  if (!user.why_not.empty()) GTEST_SKIP() << user.why_not;
  build_something(*scene);
  ASSERT_TRUE(save_scene_file(*scene, path("reference.dat")));
  const Bytes expected = read_file(path("reference.dat"));

  ASSERT_EQ(chmod(dir.c_str(), 0711), 0);  // the user reaches the folder
  const std::string box = path("box");
  ASSERT_EQ(mkdir(box.c_str(), 0700), 0);
  const std::string abandoned = box + "/.old.dat.halvora-Abandon9";
  write_file(box + "/old.dat", small_image().bytes());
  write_file(abandoned, Bytes(3, 1));
  age(abandoned, 3600);
  for (const std::string& p : {box, box + "/old.dat", abandoned}) {
    ASSERT_EQ(chown(p.c_str(), user.uid, user.gid), 0) << p;
  }
  ASSERT_EQ(chmod(box.c_str(), 0300), 0);

  const auto child = test_support::run_as(user, [&] {
    alarm(10);
    if (opendir(box.c_str()) != nullptr) _exit(3);  // not an ordinary user's view
    std::printf("%d %d", save_scene_file(*scene, box + "/old.dat") ? 1 : 0,
                save_scene_file(*scene, box + "/new.dat") ? 1 : 0);
    std::fflush(stdout);
    _exit(0);
  });
  if (child.exited && child.status == test_support::kCannotBecomeUser) {
    GTEST_SKIP() << "cannot become user " << user.uid << " here";
  }
  ASSERT_TRUE(child.exited) << "a save waited";
  ASSERT_NE(child.status, 3) << "the folder could be listed: the check sees nothing";
  EXPECT_EQ(child.status, 0);
  EXPECT_EQ(child.printed, "1 1") << "both saves (replaced, new) must be reported saved";
  EXPECT_EQ(read_file(box + "/old.dat"), expected);
  EXPECT_EQ(read_file(box + "/new.dat"), expected);
  EXPECT_EQ(list_dir(box), (std::vector<std::string>{".old.dat.halvora-Abandon9", "new.dat", "old.dat"}));
}

// Watches the system calls of a save, on the real disk: which file each is
// made on (the temporary or its folder), the mode the temporary was created
// with, and makes one of them fail when asked.
struct CallLog {
  std::vector<std::string> calls;
  std::vector<std::pair<int, std::string>> fds;  // open fd -> "temp" / "folder"
  mode_t created_mode = 0;
  std::vector<std::string> fail;  // the calls to fail, as logged
  int fail_errno = EIO;           // with this error
  bool steal_temp = false;  // remove the temporary's name right after its create, once
};
CallLog* g_log = nullptr;

std::string fd_name(int fd) {
  // The newest: a number is used again once closed.
  for (auto f = g_log->fds.rbegin(); f != g_log->fds.rend(); ++f) {
    if (f->first == fd) return f->second;
  }
  return "?";
}

// Logs `call`; true when it is one to fail (errno then set).
bool log_call(const std::string& call) {
  g_log->calls.push_back(call);
  if (std::find(g_log->fail.begin(), g_log->fail.end(), call) == g_log->fail.end()) return false;
  errno = g_log->fail_errno;
  return true;
}

int logged_open(const char* path, int flags, mode_t mode) {
  const std::string what = (flags & O_DIRECTORY) != 0 ? "folder" : "temp";
  if (log_call("open " + what)) return -1;
  const int fd = open(path, flags, mode);
  if (fd < 0) return fd;
  g_log->fds.emplace_back(fd, what);
  struct stat st;
  if (what == "temp" && fstat(fd, &st) == 0) g_log->created_mode = st.st_mode & 07777;
  if (what == "temp" && g_log->steal_temp) {
    g_log->steal_temp = false;
    unlink(path);  // as a clean-up that took it before the writer locked it
  }
  return fd;
}
ssize_t logged_write(int fd, const void* data, size_t size) {
  return log_call("write " + fd_name(fd)) ? -1 : write(fd, data, size);
}
int logged_fsync(int fd) { return log_call("fsync " + fd_name(fd)) ? -1 : fsync(fd); }
int logged_fchmod(int fd, mode_t mode) { return log_call("fchmod " + fd_name(fd)) ? -1 : fchmod(fd, mode); }
int logged_rename(const char* from, const char* to) { return log_call("rename") ? -1 : rename(from, to); }
int logged_close(int fd) {
  log_call("close " + fd_name(fd));
  return close(fd);
}
int logged_syncfs(int fd) { return log_call("syncfs " + fd_name(fd)) ? -1 : syncfs(fd); }
const FileSystemCalls kLoggedCalls = {logged_open, logged_write, logged_fsync, logged_fchmod, logged_rename,
                                      logged_close, logged_syncfs};

class SceneFileCalls : public SceneFile {
 protected:
  void SetUp() override {
    SceneFile::SetUp();
    g_log = &log;
  }
  void TearDown() override {
    g_log = nullptr;
    SceneFile::TearDown();
  }
  bool save(const std::string& p, const Bytes& bytes) {
    return replace_file_contents(p.c_str(), bytes.data(), bytes.size(), kLoggedCalls);
  }
  CallLog log;
};

// What lasts through a crash of the system: the new contents reach the disk
// before they take the old file's name, and the folder holding the new name
// reaches it after the rename. A step that fails is reported and leaves the
// old file (or, once renamed, the new one) and no temporary. A folder that
// cannot be opened is no failure while its file system can be flushed
// instead; when that fails too, the save is reported failed.
TEST_F(SceneFileCalls, TheSaveFlushesTheFileBeforeTheRenameAndTheFolderAfter) {
  const std::string p = path("scene.dat");
  const Bytes old_bytes(16, 0x11);
  const Bytes new_bytes(40, 0x22);
  write_file(p, old_bytes);
  ASSERT_TRUE(save(p, new_bytes));
  EXPECT_EQ(log.calls, (std::vector<std::string>{"open temp", "write temp", "fchmod temp", "fsync temp", "rename",
                                                  "open folder", "fsync folder", "close folder", "close temp"}));
  EXPECT_EQ(read_file(p), new_bytes);
  EXPECT_EQ(list_dir(dir), std::vector<std::string>{"scene.dat"});

  struct Case {
    std::vector<std::string> fail;
    bool saved;
    bool renamed;  // the new contents took the name (before the failure)
  };
  const Case cases[] = {
      {{"open temp"}, false, false},   {{"write temp"}, false, false},
      {{"fchmod temp"}, false, false}, {{"fsync temp"}, false, false},
      {{"rename"}, false, false},      {{"open folder"}, true, true},
      {{"fsync folder"}, false, true}, {{"open folder", "syncfs temp"}, false, true},
  };
  for (const Case& c : cases) {
    std::string failed;
    for (const std::string& f : c.fail) failed += f + "; ";
    SCOPED_TRACE(failed);
    write_file(p, old_bytes);
    log = CallLog();
    log.fail = c.fail;
    EXPECT_EQ(save(p, new_bytes), c.saved);
    EXPECT_EQ(read_file(p), c.renamed ? new_bytes : old_bytes);
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{"scene.dat"});
    for (const std::string& f : c.fail) {
      EXPECT_NE(std::find(log.calls.begin(), log.calls.end(), f), log.calls.end()) << f << ": never made";
    }
  }
}

// A folder that may be written but not read (mode 0300) refuses the open
// that would flush it, after the rename went through: the file system is
// flushed through the renamed file instead, while it is still open, and
// the save stands.
TEST_F(SceneFileCalls, AFolderThatCannotBeOpenedIsFlushedThroughTheFile) {
  const std::string p = path("scene.dat");
  log.fail = {"open folder"};
  log.fail_errno = EACCES;
  ASSERT_TRUE(save(p, Bytes(24, 0x33)));
  EXPECT_EQ(log.calls, (std::vector<std::string>{"open temp", "write temp", "fchmod temp", "fsync temp", "rename",
                                                  "open folder", "syncfs temp", "close temp"}));
  EXPECT_EQ(read_file(p), Bytes(24, 0x33));
  EXPECT_EQ(list_dir(dir), std::vector<std::string>{"scene.dat"});
}

// The temporary is private from its creation, whatever the umask, and gets
// the old file's mode (a new file: what the umask allows) only before it
// takes the name.
TEST_F(SceneFileCalls, TheTemporaryIsPrivateUntilItGetsTheOldFilesMode) {
  struct Case {
    mode_t umask;
    int old_mode;  // -1: no old file
    mode_t created;
    mode_t final_mode;
  };
  const Case cases[] = {
      {0, 0644, 0600, 0644}, {0, 0666, 0600, 0666}, {0, 0600, 0600, 0600}, {022, 0640, 0600, 0640},
      {0, -1, 0600, 0666},   {022, -1, 0600, 0644}, {077, -1, 0600, 0600}, {0, 0200, 0200, 0200},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("umask " + std::to_string(c.umask) + ", old mode " + std::to_string(c.old_mode));
    const std::string p = path(("scene" + std::to_string(n++) + ".dat").c_str());
    if (c.old_mode >= 0) {
      write_file(p, Bytes(8, 1));
      ASSERT_EQ(chmod(p.c_str(), static_cast<mode_t>(c.old_mode)), 0);
    }
    log = CallLog();
    const mode_t previous = umask(c.umask);
    const bool saved = save(p, Bytes(8, 2));
    umask(previous);
    ASSERT_TRUE(saved);
    EXPECT_EQ(log.created_mode, c.created);
    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.final_mode);
  }
}

// A clean-up elsewhere may take a writer's temporary in the moment between
// its creation and its lock; the writer notices and starts again under a
// new name rather than renaming nothing or writing into a file no one sees.
TEST_F(SceneFileCalls, ATemporaryTakenBeforeItWasLockedIsMadeAgain) {
  const std::string p = path("scene.dat");
  log.steal_temp = true;
  ASSERT_TRUE(save(p, Bytes(8, 3)));
  EXPECT_EQ(std::count(log.calls.begin(), log.calls.end(), "open temp"), 2);
  EXPECT_EQ(read_file(p), Bytes(8, 3));
  EXPECT_EQ(list_dir(dir), std::vector<std::string>{"scene.dat"});
}

// Reading never waits on what is not a regular file: a FIFO without a
// writer, a device, a directory are refused at once.
TEST_F(SceneFile, OnlyRegularFilesAreReadAndNothingWaits) {
  write_file(path("good.dat"), small_image().bytes());
  ASSERT_EQ(mkfifo(path("fifo.dat").c_str(), 0644), 0);
  ASSERT_EQ(mkdir(path("folder.dat").c_str(), 0755), 0);
  struct Case {
    std::string path;
    bool ok;
  };
  const Case cases[] = {
      {path("good.dat"), true}, {path("fifo.dat"), false}, {path("folder.dat"), false},
      {"/dev/zero", false},     {path("missing.dat"), false},
  };
  // In a child with an alarm: a read that waits ends it by the signal.
  const auto child = test_support::run_in_child([&] {
    alarm(5);
    int right = 0;
    for (const Case& c : cases) {
      auto image = std::make_unique<SceneImage>();
      right += read_scene_file(c.path.c_str(), *image) == c.ok ? 1 : 0;
    }
    _exit(right == static_cast<int>(std::size(cases)) ? 0 : 1);
  });
  EXPECT_TRUE(child.exited) << "a read waited";
  EXPECT_EQ(child.status, 0);
}

// What a scene file holds once loaded: its records in id order, the reserved

}  // namespace
