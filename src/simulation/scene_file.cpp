// Reading and writing scene files. Users keep their instruments in them, so
// nothing is lost and nothing is trusted: a load checks the whole file before
// it changes anything, and a save replaces the old file only once the new one
// is complete. The Scene itself only turns into bytes and back (write_image,
// load_image); the file work around it runs on a thread that may wait.
#include "simulation/scene_file.h"
#include "simulation/scene_invariants.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

template <typename T>
T read_at(const unsigned char* data, size_t offset) {
  T v;
  std::memcpy(&v, data + offset, sizeof v);
  return v;
}

bool valid_level(float level) { return std::isfinite(level) && level >= 0.0f && level <= 127.0f; }

size_t node_offset(int i) { return kSceneHeaderBytes + sizeof(SceneNodeRecord) * static_cast<size_t>(i); }

size_t spring_offset(int n, int i) {
  return node_offset(n) + sizeof(SceneSpringRecord) * static_cast<size_t>(i);
}

bool write_all(int fd, const unsigned char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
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

bool scene_file_is_valid(const unsigned char* data, size_t size) {
  if (size < kSceneHeaderBytes) return false;
  const int32_t n = read_at<int32_t>(data, 0);
  const int32_t s = read_at<int32_t>(data, 4);
  if (n < 0 || n > kMaxNodes || s < 0 || s > kMaxSprings) return false;
  if (size != spring_offset(n, s)) return false;

  bool node_seen[kMaxNodes] = {};
  for (int i = 0; i < n; ++i) {
    const auto r = read_at<SceneNodeRecord>(data, node_offset(i));
    if (!Scene::is_node_id(r.id) || node_seen[r.id]) return false;
    node_seen[r.id] = true;
    if (!std::isfinite(r.x) || !std::isfinite(r.y) || !valid_level(r.mass_level)) return false;
  }
  bool spring_seen[kMaxSprings] = {};
  for (int i = 0; i < s; ++i) {
    const auto r = read_at<SceneSpringRecord>(data, spring_offset(n, i));
    if (!Scene::is_spring_id(r.id) || spring_seen[r.id]) return false;
    spring_seen[r.id] = true;
    if (!Scene::is_node_id(r.a) || !Scene::is_node_id(r.b)) return false;
    if (!valid_level(r.stiffness_level) || !valid_level(r.damping_level) || !valid_level(r.length_level)) return false;
    if (!std::isfinite(r.length)) return false;
  }
  return true;
}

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

// The temporary files of a save of `target` are named
// "<target>.tmp<pid>-<serial>". Those whose process has ended belong to a
// save that was cut short (the process was killed midway) and would
// otherwise stay for good; those of a live process may be a save under way
// in another instance, and are left alone.
void remove_abandoned_temporaries(const std::string& target) {
  const size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash == 0 ? 1 : slash);
  const std::string prefix = (slash == std::string::npos ? target : target.substr(slash + 1)) + ".tmp";
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  while (const dirent* e = ::readdir(d)) {
    const char* name = e->d_name;
    if (std::strncmp(name, prefix.c_str(), prefix.size()) != 0) continue;
    const char* p = name + prefix.size();
    long pid = 0;
    const char* digits = p;
    while (*p >= '0' && *p <= '9' && pid < 100000000) pid = pid * 10 + (*p++ - '0');
    if (p == digits || *p != '-' || pid <= 0) continue;
    const char* serial = ++p;
    while (*p >= '0' && *p <= '9') ++p;
    if (p == serial || *p != '\0') continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    ::unlinkat(::dirfd(d), name, 0);
  }
  ::closedir(d);
}

}  // namespace

bool replace_file_contents(const char* path, const void* data, size_t size) {
  const std::string target = final_target(path);
  if (target.empty()) return false;
  // A file that may not be written is not ours to replace: the rename would
  // go round its protection. A file without any write permission counts as
  // protected also for a user whom the system would let write it (root).
  struct stat st;
  const bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists && (::access(target.c_str(), W_OK) != 0 || (st.st_mode & 0222) == 0)) return false;

  // The temporary name is unique within the process and O_EXCL never opens
  // an existing file, whatever it is.
  static std::atomic<unsigned> serial{0};
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    tmp = target + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  // Keep the permissions of the file being replaced.
  if (exists && S_ISREG(st.st_mode)) ::fchmod(fd, st.st_mode & 07777);

  bool ok = write_all(fd, static_cast<const unsigned char*>(data), size);
  // No fsync: a flush to disk can take long on a busy disk, and the rename
  // still never exposes a partial file to a reader or after a crash of the
  // process.
  if (::close(fd) != 0) ok = false;
  if (ok && ::rename(tmp.c_str(), target.c_str()) != 0) ok = false;
  if (!ok) ::unlink(tmp.c_str());
  if (ok) remove_abandoned_temporaries(target);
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

void Scene::write_image(SceneImage& out) const {
  size_t at = kSceneHeaderBytes;
  auto append = [&out, &at](const auto& record) {
    std::memcpy(out.bytes + at, &record, sizeof record);
    at += sizeof record;
  };
  int32_t node_count = 0;
  for (int i = 0; i < kMaxNodes; ++i) {
    const Node& n = nodes[i];
    if (!n.active) continue;
    append(SceneNodeRecord{n.id, n.x, n.y, mass_levels.level[n.id]});
    ++node_count;
  }
  int32_t spring_count = 0;
  for (int i = 0; i < kMaxSprings; ++i) {
    const Spring& s = springs[i];
    if (!s.active) continue;
    append(SceneSpringRecord{s.id, s.a->id, s.b->id, stiffness_levels.level[s.id], damping_levels.level[s.id],
                             length_levels.level[s.id], s.length, 0u});
    ++spring_count;
  }
  std::memcpy(out.bytes, &node_count, 4);
  std::memcpy(out.bytes + 4, &spring_count, 4);
  out.size = static_cast<uint32_t>(at);
}

bool Scene::save(const std::string& path) const {
  const auto image = std::make_unique<SceneImage>();
  write_image(*image);
  return replace_file_contents(path.c_str(), image->bytes, image->size);
}

bool Scene::load(const std::string& path) {
  const auto image = std::make_unique<SceneImage>();
  return read_scene_file(path.c_str(), *image) && load_image(image->bytes, image->size);
}

bool Scene::load_image(const unsigned char* data, size_t size) {
  if (!scene_file_is_valid(data, size)) return false;
  const int32_t n = read_at<int32_t>(data, 0);
  const int32_t s = read_at<int32_t>(data, 4);
  reset();
  for (int i = 0; i < n; ++i) {
    const auto r = read_at<SceneNodeRecord>(data, node_offset(i));
    Node& node = nodes[r.id];
    node.x = r.x;
    node.y = r.y;
    mass_levels.level[r.id] = r.mass_level;
    node.inv_mass = mass_levels.value_of(r.mass_level);
    node.active = 1;
    node.free = 1;
  }
  for (int i = 0; i < s; ++i) {
    const auto r = read_at<SceneSpringRecord>(data, spring_offset(n, i));
    Spring& spring = springs[r.id];
    spring.a = &nodes[r.a];
    spring.b = &nodes[r.b];
    stiffness_levels.level[r.id] = r.stiffness_level;
    damping_levels.level[r.id] = r.damping_level;
    length_levels.level[r.id] = r.length_level;
    spring.length = r.length;
    spring.k = stiffness_levels.value_of(r.stiffness_level);
    spring.c = damping_levels.value_of(r.damping_level);
    spring.length_factor = length_levels.value_of(r.length_level);
    spring.active = 1;
    spring.update_coefficients();
    if (!spring.a->active || !spring.b->active) dangling_springs.set(static_cast<size_t>(r.id));
  }

  for (int j = 0; j < kMaxSprings; ++j) {
    const Spring& spring = springs[j];
    if (!spring.active) continue;
    const int a = spring.a->id;
    const int b = spring.b->id;
    for (int end : {a, b}) {
      IdList& links = node_links[end].ids;
      if (std::find(links.begin(), links.end(), j) == links.end()) links.push_back(j);
    }
    // A spring whose two ends are one node lists it twice.
    IdList& ends = spring_links[j].ids;
    const bool has_a = std::find(ends.begin(), ends.end(), a) != ends.end();
    const bool has_b = std::find(ends.begin(), ends.end(), b) != ends.end();
    if (!has_a) ends.push_back(a);
    if (!has_b) ends.push_back(b);
  }

  free_node_ids.clear();
  free_spring_ids.clear();
  for (int i = kMaxNodes - 1; i >= 0; --i) {
    if (!nodes[i].active) free_node_ids.push_back(i);
  }
  for (int i = kMaxSprings - 1; i >= 0; --i) {
    if (!springs[i].active) free_spring_ids.push_back(i);
  }
  HALVORA_CHECK_SCENE(*this);
  return true;
}
