// Reading and writing scene files. Users keep their instruments in them and
// the music box and the undo snapshot are read on every click, so nothing is
// lost and nothing is trusted: a load checks the whole file before it changes
// anything, and a save replaces the old file only once the new one is
// complete.
#include "simulation/scene_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

template <typename T>
T read_at(const unsigned char* data, size_t offset) {
  T v;
  std::memcpy(&v, data + offset, sizeof v);
  return v;
}

bool valid_id(int32_t id) { return id >= 0 && id < kMaxNodes; }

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
    if (!valid_id(r.id) || node_seen[r.id]) return false;
    node_seen[r.id] = true;
    if (!std::isfinite(r.x) || !std::isfinite(r.y) || !valid_level(r.mass_level)) return false;
  }
  bool spring_seen[kMaxSprings] = {};
  for (int i = 0; i < s; ++i) {
    const auto r = read_at<SceneSpringRecord>(data, spring_offset(n, i));
    if (!valid_id(r.id) || spring_seen[r.id]) return false;
    spring_seen[r.id] = true;
    if (!valid_id(r.a) || !valid_id(r.b)) return false;
    if (!valid_level(r.stiffness_level) || !valid_level(r.damping_level) || !valid_level(r.length_level)) return false;
    if (!std::isfinite(r.length)) return false;
  }
  return true;
}

bool replace_file_contents(const char* path, const void* data, size_t size) {
  // The temporary name is unique within the process and O_EXCL never opens
  // an existing file, whatever it is.
  static std::atomic<unsigned> serial{0};
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    tmp = std::string(path) + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  // Keep the permissions of the file being replaced.
  struct stat st;
  if (::stat(path, &st) == 0 && S_ISREG(st.st_mode)) ::fchmod(fd, st.st_mode & 07777);

  bool ok = write_all(fd, static_cast<const unsigned char*>(data), size);
  // No fsync: saves run on the audio thread between two blocks, and a flush
  // to disk could stall the sound; the rename still never exposes a partial
  // file to a reader or after a crash of the process.
  if (::close(fd) != 0) ok = false;
  if (ok && ::rename(tmp.c_str(), path) != 0) ok = false;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

bool Scene::save(const std::string& path) const {
  std::vector<unsigned char> bytes(kSceneHeaderBytes);
  bytes.reserve(kSceneMaxFileBytes);
  auto append = [&bytes](const auto& record) {
    const auto* p = reinterpret_cast<const unsigned char*>(&record);
    bytes.insert(bytes.end(), p, p + sizeof record);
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
  std::memcpy(bytes.data(), &node_count, 4);
  std::memcpy(bytes.data() + 4, &spring_count, 4);
  return replace_file_contents(path.c_str(), bytes.data(), bytes.size());
}

bool Scene::load(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  // One byte more than the largest valid file, so a longer one is seen.
  std::vector<unsigned char> bytes(kSceneMaxFileBytes + 1);
  size_t size = 0;
  while (size < bytes.size()) {
    const size_t got = std::fread(bytes.data() + size, 1, bytes.size() - size, f);
    if (got == 0) break;
    size += got;
  }
  const bool read_failed = std::ferror(f) != 0;
  std::fclose(f);
  if (read_failed || !scene_file_is_valid(bytes.data(), size)) return false;

  const unsigned char* data = bytes.data();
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
  return true;
}
