// Reading and writing scene files. Users keep their instruments in them, so
// nothing is lost: a load checks the whole file before it changes anything,
// and a save replaces the old file only once the new one is complete. The
// Scene itself only turns into bytes and back (write_image, load_image); the
// file work here runs on a thread that may wait.
#include "files/scene_file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

namespace {

bool write_all(int fd, const unsigned char* data, size_t size, const FileSystemCalls& calls) {
  while (size > 0) {
    const ssize_t n = calls.write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

namespace {

// Where a save must land: the path itself, or, for a symbolic link, the file
// it finally names (a relative target is taken from the link's folder).
// Empty when the links go round in circles or cannot be read.
std::string final_target(const char* path) {
  std::string target = path;
  for (int hop = 0; hop < 40; ++hop) {
    struct stat st;
    if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return target;
    char buf[4096];
    const ssize_t n = ::readlink(target.c_str(), buf, sizeof buf - 1);
    if (n <= 0) return std::string();
    buf[n] = '\0';
    if (buf[0] == '/') {
      target = buf;
    } else {
      const size_t slash = target.rfind('/');
      target = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + buf;
    }
  }
  return std::string();
}

// The folder and the name of a path: "a/b/c" -> "a/b", "c"; "c" -> ".", "c";
// "/c" -> "/", "c".
void split_path(const std::string& path, std::string& dir, std::string& name) {
  const size_t slash = path.rfind('/');
  dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  name = slash == std::string::npos ? path : path.substr(slash + 1);
}

bool is_random_char(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// kTemporaryRandomChars letters and digits from the kernel's random source;
// should that fail, from the clock, the process and a counter, which still
// differ between saves (O_EXCL catches the rest).
std::string random_part() {
  static const char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  unsigned char raw[kTemporaryRandomChars];
  if (::getrandom(raw, sizeof raw, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof raw)) {
    static std::atomic<uint64_t> counter{0};
    struct timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    uint64_t x = static_cast<uint64_t>(ts.tv_nsec) ^ (static_cast<uint64_t>(ts.tv_sec) << 30) ^
                 (static_cast<uint64_t>(::getpid()) << 20) ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
    for (unsigned char& r : raw) {
      x ^= x >> 33;
      x *= 0xFF51AFD7ED558CCDull;
      r = static_cast<unsigned char>(x >> 56);
    }
  }
  std::string out(kTemporaryRandomChars, '0');
  for (int i = 0; i < kTemporaryRandomChars; ++i) out[i] = kAlphabet[raw[i] % 62];
  return out;
}

// The umask, read without changing it (umask() can only be read by setting
// it, which would race with other threads creating files); -1 when unknown.
int current_umask() {
  FILE* f = std::fopen("/proc/self/status", "re");
  if (f == nullptr) return -1;
  char line[256];
  int mask = -1;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    unsigned m = 0;
    if (std::sscanf(line, "Umask: %o", &m) == 1) {
      mask = static_cast<int>(m & 0777);
      break;
    }
  }
  std::fclose(f);
  return mask;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A temporary that a writer still has is locked by it; one without a lock
// belongs to a save that was cut short (its process killed, the machine
// gone down) and would otherwise stay for good. The lock is the test rather
// than a process id: a writer in another process-id namespace (a container,
// a sandbox) or, where the file system passes locks on, on another machine
// holds its lock just the same.
//
// A writer creates its temporary and only then locks it, so there is a
// moment in which a live writer's temporary is unlocked. The writer closes
// that gap on its side: once it holds the lock it checks that its name
// still names its file, and starts again under a new name if a clean-up
// took it. A clean-up, in turn, removes a name only while it holds the lock
// on the very file the name still names (fstat of what it locked against
// lstat of the name after locking), so it never removes a file a writer
// has locked, nor a file that took the name after it looked. Temporaries
// changed in the last kSpareSeconds are spared as well: where locks are not
// passed on between machines, a save under way elsewhere writes its file
// within that time.
//
// Names of any other form are never touched, whatever they look like: the
// temporaries of earlier versions ("<file>.tmp<pid>-<serial>", judged by a
// process id that means nothing in another namespace) stay, because a
// user's own "<file>.tmp2024-06" cannot be told from one.
constexpr int kSpareSeconds = 10;

void remove_abandoned_temporaries(const std::string& target) {
  std::string dir, base;
  split_path(target, dir, base);
  // A folder that cannot be listed (mode 0300) shows no names: there is
  // nothing it can tell apart, so nothing is removed.
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  const int dfd = ::dirfd(d);
  const uid_t me = ::geteuid();
  const time_t now = ::time(nullptr);
  while (const dirent* e = ::readdir(d)) {
    const char* name = e->d_name;
    if (!is_temporary_name(name, base.c_str())) continue;
    struct stat named;
    if (::fstatat(dfd, name, &named, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(named.st_mode) || named.st_uid != me) continue;
    if (named.st_mtime > now - kSpareSeconds) continue;
    // O_NOFOLLOW and O_NONBLOCK: should the name have changed into a link
    // or a FIFO since, nothing is followed and nothing waits.
    const int fd = ::openat(dfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat held;
    struct stat now_named;
    if (::fstat(fd, &held) == 0 && same_file(held, named) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::fstatat(dfd, name, &now_named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(held, now_named)) {
      ::unlinkat(dfd, name, 0);
    }
    ::close(fd);
  }
  ::closedir(d);
}

// Flushes the folder so that a rename in it lasts through a crash. A file
// system that cannot flush a folder (EINVAL) has nothing more to do.
//
// A folder is flushed through a descriptor of its own, which only a reader
// of the folder gets: in a folder that may be written but not read (mode
// 0300, a drop box) the open is refused, though the rename went through.
// The file system that holds the folder is then flushed whole, through
// `file_fd`, the renamed file still open: that carries the rename to the
// disk as well, only with more besides.
bool flush_folder(const std::string& dir, int file_fd, const FileSystemCalls& calls) {
  const int fd = calls.open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return calls.syncfs(file_fd) == 0;
  bool ok = calls.fsync(fd) == 0 || errno == EINVAL;
  if (calls.close(fd) != 0) ok = false;
  return ok;
}

int real_open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

const FileSystemCalls kRealCalls = {real_open, ::write, ::fsync, ::fchmod, ::rename, ::close, ::syncfs};

}  // namespace

const FileSystemCalls& real_file_system_calls() { return kRealCalls; }

bool is_temporary_name(const char* name, const char* target_name) {
  const size_t base = std::strlen(target_name);
  const size_t tag = std::strlen(kTemporaryTag);
  if (std::strlen(name) != 1 + base + tag + kTemporaryRandomChars) return false;
  if (name[0] != '.' || std::strncmp(name + 1, target_name, base) != 0) return false;
  if (std::strncmp(name + 1 + base, kTemporaryTag, tag) != 0) return false;
  const char* r = name + 1 + base + tag;
  for (int i = 0; i < kTemporaryRandomChars; ++i) {
    if (!is_random_char(r[i])) return false;
  }
  return true;
}

bool replace_file_contents(const char* path, const void* data, size_t size) {
  return replace_file_contents(path, data, size, kRealCalls);
}

bool replace_file_contents(const char* path, const void* data, size_t size, const FileSystemCalls& calls) {
  const std::string target = final_target(path);
  if (target.empty()) return false;
  // A file that may not be written is not ours to replace: the rename would
  // go round its protection. A file without any write permission counts as
  // protected also for a user whom the system would let write it (root).
  struct stat st;
  const bool exists = ::stat(target.c_str(), &st) == 0;
  // Only a scene file is replaced: a FIFO, a device or a socket that the
  // player's link leads to is the player's, and a rename would put a plain
  // file in its place (as root, one in place of /dev/null). Looked at, never
  // opened: an open of a FIFO would wait for a reader.
  if (exists && !S_ISREG(st.st_mode)) return false;
  if (exists && (::access(target.c_str(), W_OK) != 0 || (st.st_mode & 0222) == 0)) return false;
  std::string dir, base;
  split_path(target, dir, base);

  // Private from the start: readable by no one else until it has the old
  // file's mode, given just before the rename.
  const mode_t create_mode = exists ? (st.st_mode & 0600) : 0600;
  mode_t final_mode = create_mode;  // the umask is not known: stays private
  if (exists) {
    final_mode = st.st_mode & 07777;
  } else if (const int mask = current_umask(); mask >= 0) {
    final_mode = 0666 & ~static_cast<mode_t>(mask);
  }

  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    tmp = (dir == "/" ? std::string("/") : dir + "/") + "." + base + kTemporaryTag + random_part();
    fd = calls.open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, create_mode);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    // Locked while it exists, so that no clean-up takes it for abandoned.
    // A file system without locks has no clean-up either (it needs the
    // lock), so the save goes on unlocked.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && (errno == EWOULDBLOCK || errno == EINTR)) {
      calls.close(fd);  // a clean-up holds it and removes it
      fd = -1;
      continue;
    }
    // Between the create and the lock a clean-up may have taken the name.
    struct stat mine;
    struct stat named;
    if (::fstat(fd, &mine) != 0 || ::lstat(tmp.c_str(), &named) != 0 || !same_file(mine, named)) {
      calls.close(fd);
      fd = -1;
    }
  }
  if (fd < 0) return false;

  bool ok = write_all(fd, static_cast<const unsigned char*>(data), size, calls);
  // The old file's mode now that the contents are complete, and before the
  // flush, so that the mode reaches the disk with them.
  if (ok && calls.fchmod(fd, final_mode) != 0) ok = false;
  // On the disk before it takes the old file's place: otherwise a crash
  // soon after the rename may leave the name with an empty file, the old
  // contents and the new both gone.
  if (ok && calls.fsync(fd) != 0) ok = false;
  // Renamed while still open and locked, so that no clean-up can take it
  // between its close and the rename.
  const bool renamed = ok && calls.rename(tmp.c_str(), target.c_str()) == 0;
  if (!renamed) {
    ::unlink(tmp.c_str());
    calls.close(fd);
    return false;
  }
  // The rename lasts once the folder that holds it is on the disk. The file
  // stays open (and locked) until then: where the folder cannot be opened,
  // its file system is flushed through it.
  ok = flush_folder(dir, fd, calls) && ok;
  if (calls.close(fd) != 0) ok = false;
  remove_abandoned_temporaries(target);
  return ok;
}

bool read_scene_file(const char* path, SceneImage& out) {
  // Non-blocking, so that opening a FIFO does not wait for a writer that may
  // never come; anything but a regular file is then refused.
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  // One byte more than the largest valid file may be read, so that a longer
  // file is seen to be too long.
  unsigned char* const buf = out.bytes;
  size_t size = 0;
  bool failed = false;
  unsigned char extra = 0;
  for (;;) {
    unsigned char* dst = size < sizeof out.bytes ? buf + size : &extra;
    const size_t room = size < sizeof out.bytes ? sizeof out.bytes - size : 1;
    const ssize_t n = ::read(fd, dst, room);
    if (n < 0) {
      if (errno == EINTR) continue;
      failed = true;
      break;
    }
    if (n == 0) break;
    size += static_cast<size_t>(n);
    if (size > sizeof out.bytes) break;
  }
  ::close(fd);
  if (failed || size > sizeof out.bytes) return false;
  out.size = static_cast<uint32_t>(size);
  return scene_file_is_valid(out.bytes, size);
}

bool save_scene_file(const Scene& scene, const std::string& path) {
  const auto image = std::make_unique<SceneImage>();
  scene.write_image(*image);
  return replace_file_contents(path.c_str(), image->bytes, image->size);
}

bool load_scene_file(Scene& scene, const std::string& path) {
  const auto image = std::make_unique<SceneImage>();
  return read_scene_file(path.c_str(), *image) && scene.load_image(image->bytes, image->size);
}

