// The scene file's bytes: their check, and the Scene turned into them and
// back (write_image, load_image). Users keep their instruments in these
// files, so nothing is trusted: a load checks the whole file before it
// changes anything. No file is opened here; the file work
// (files/scene_file_io.cpp) runs on a thread that may wait.
#include "simulation/scene_file.h"
#include "simulation/scene_invariants.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Copies sizeof(T) bytes from data + offset, so a record needs no alignment in the buffer; the
// caller must first have made sure those bytes lie inside the data.
template <typename T>
T read_at(const unsigned char* data, size_t offset) {
  T v;
  std::memcpy(&v, data + offset, sizeof v);
  return v;
}

bool valid_level(float level) { return std::isfinite(level) && level >= 0.0f && level <= 127.0f; }

// The 8-byte header comes first, then 16 bytes per node record, so record 2 starts at 8 + 32 = 40.
size_t node_offset(int i) { return kSceneHeaderBytes + sizeof(SceneNodeRecord) * static_cast<size_t>(i); }

// Spring records follow all n node records: with n = 2, spring record 1 starts at 8 + 2 * 16 + 32
// = 72.
size_t spring_offset(int n, int i) {
  return node_offset(n) + sizeof(SceneSpringRecord) * static_cast<size_t>(i);
}

}  // namespace

bool scene_file_is_valid(const unsigned char* data, size_t size) {
  if (size < kSceneHeaderBytes) return false;
  const int32_t n = read_at<int32_t>(data, 0);
  const int32_t s = read_at<int32_t>(data, 4);
  // The counts are bounded before any offset is computed from them, so spring_offset never sees a
  // negative count or an overflowing product.
  if (n < 0 || n > kMaxNodes || s < 0 || s > kMaxSprings) return false;
  // The length must be exact, e.g. 72 bytes for N = 2 and S = 1, so every record read below lies
  // inside the data.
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
    // Ends need only index the node array, and both ends may be the same node.
    if (!Scene::is_node_id(r.a) || !Scene::is_node_id(r.b)) return false;
    if (!valid_level(r.stiffness_level) || !valid_level(r.damping_level) || !valid_level(r.length_level)) return false;
    if (!std::isfinite(r.length)) return false;
  }
  return true;
}

// Records are packed from offset 8 in slot order. The two counts go into the header last, once the
// scans have found them, and the size comes out as 8 + 16 N + 32 S.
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

// The file is validated before reset(), so a rejected file returns false with the Scene untouched.
// All nodes go in before any spring, so the active test on a spring's ends sees every node of the
// file.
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
    // Ends point at their slots even when the file holds no node there; such a spring is marked
    // dangling below.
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

  // Links are built by scanning the slots, not in file order, so each node's list comes out in
  // ascending spring id. An end slot that holds no node still lists the spring.
  for (int j = 0; j < kMaxSprings; ++j) {
    const Spring& spring = springs[j];
    if (!spring.active) continue;
    const int a = spring.a->id;
    const int b = spring.b->id;
    // The find keeps a spring from a node to itself listed only once in that node's links.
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
  // Ids are pushed from the highest down, so the lowest inactive id ends on top of each stack.
  for (int i = kMaxNodes - 1; i >= 0; --i) {
    if (!nodes[i].active) free_node_ids.push_back(i);
  }
  for (int i = kMaxSprings - 1; i >= 0; --i) {
    if (!springs[i].active) free_spring_ids.push_back(i);
  }
  HALVORA_CHECK_SCENE(*this);
  return true;
}
