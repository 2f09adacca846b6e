// The operations through which the tools change the Scene: holding,
// dragging and releasing nodes, deleting, changing levels and collecting a
// connected group. Each keeps the links and the free stacks exact: a spring
// id stands in a node's links exactly when the spring is active and the node
// is one of its ends, and an id stands on a free stack exactly when its item
// is inactive, once.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "simulation/scene.h"

namespace {

bool in_range(int id) { return static_cast<unsigned>(id) < static_cast<unsigned>(kMaxNodes); }

// The level step shared by every level operation: the level moves by
// 127 * delta and is clamped to 0..127; *index receives the table index.
// A change that is not a number keeps the old level, so no table index is
// ever taken from a NaN.
float level_step(float level, float delta, int* index) {
  float v = delta * 127.0f + level;
  if (std::isnan(v)) v = level;
  if (!(v >= 0.0f)) {
    *index = 0;
    return 0.0f;
  }
  if (v > 127.0f) {
    *index = 127;
    return 127.0f;
  }
  *index = LevelBlock::index_of(v);
  return v;
}

// The depth-first preorder of a connected group, as the plain recursion
//   visit(id): if visited, return; mark; append; for each x in own[id], for
//   each y in other[x]: visit(y)
// would give it, but with an explicit stack of frames: a group can hold 1024
// items and the audio thread's stack is not ours. The flags stay set for the
// caller to clear.
void collect_group(IdLinks* own, const IdLinks* other, int start, IdList& out, IdList* spare) {
  if (!in_range(start) || own[start].visited) return;
  struct Frame {
    IdList::const_iterator outer, outer_end;  // position in own[id]
    IdList::const_iterator inner, inner_end;  // position in other[*outer]
  };
  // A group holds at most every item once: one allocation, not one per
  // doubling.
  std::vector<Frame> stack;
  stack.reserve(kMaxNodes);
  auto enter = [&](int id) {
    own[id].visited = 1;
    append_id(out, spare, id);
    Frame f{};
    f.outer = own[id].ids.begin();
    f.outer_end = own[id].ids.end();
    if (f.outer != f.outer_end) {
      f.inner = other[*f.outer].ids.begin();
      f.inner_end = other[*f.outer].ids.end();
    }
    stack.push_back(f);
  };
  enter(start);
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.outer == f.outer_end) {
      stack.pop_back();
      continue;
    }
    if (f.inner == f.inner_end) {
      if (++f.outer != f.outer_end) {
        f.inner = other[*f.outer].ids.begin();
        f.inner_end = other[*f.outer].ids.end();
      }
      continue;
    }
    const int next = *f.inner++;
    if (!own[next].visited) enter(next);  // f is not used after: a push may move it
  }
}

}  // namespace

// Holding and releasing act on active nodes only. The step writes through
// every id of a drag unchecked, so an id outside the arrays must never get
// there, and a slot not in use keeps its reset value (free, at rest) until a
// builder takes it.
//
// A drag of a whole instrument lists 1024 nodes in every pass: the kept ids
// go straight into the new drag's own array, without a list cell each.
void Scene::grab_nodes(const IdList& ids, float dx, float dy) {
  auto kept = [this](int id) { return in_range(id) && nodes[id].active; };
  if (std::none_of(ids.begin(), ids.end(), kept)) return;
  const float inv_n = 1.0f / static_cast<float>(block_size);
  excitations.emplace_back(IdList{}, dx * inv_n, dy * inv_n, 0, static_cast<int32_t>(block_size));
  std::vector<int32_t>& moved = excitations.back().node_ids;
  moved.reserve(ids.size());
  for (int id : ids) {
    if (!kept(id)) continue;
    moved.push_back(id);
    Node& n = nodes[id];
    n.vx = 0.0f;
    n.vy = 0.0f;
    n.free = 0;
    for (int s : node_links[id].ids) springs[s].update_coefficients();
  }
}

void Scene::release_nodes(const IdList& ids) {
  for (int id : ids) {
    if (!in_range(id) || !nodes[id].active) continue;
    Node& n = nodes[id];
    n.vx = 0.0f;
    n.vy = 0.0f;
    n.free = 1;
    for (int s : node_links[id].ids) springs[s].update_coefficients();
  }
}

namespace {

// Steps 1 to 4 of deleting one active spring.
void delete_spring(Scene& scene, int id) {
  for (int n : scene.spring_links[id].ids) {
    IdList& links = scene.node_links[n].ids;
    const auto it = std::find(links.begin(), links.end(), id);
    if (it != links.end()) links.erase(it);
  }
  Spring& s = scene.springs[id];
  std::memset(static_cast<void*>(&s), 0, sizeof s);
  s.id = id;
  s.a = nullptr;
  s.b = nullptr;
  scene.spring_links[id].visited = 0;
  scene.spring_links[id].ids.clear();
  scene.free_spring_ids.push_back(id);
}

}  // namespace

// Ids out of range or not active (already deleted, or listed twice) are
// skipped, so no id can stand on a free stack twice.
void Scene::delete_springs(const IdList& ids) {
  for (int id : ids) {
    if (in_range(id) && springs[id].active) delete_spring(*this, id);
  }
}

void Scene::delete_nodes(const IdList& ids) {
  std::vector<int> pending;
  for (int id : ids) {
    if (!in_range(id) || !nodes[id].active) continue;
    // Last attached first: the first attached spring ends on top of the
    // free-spring stack.
    pending.assign(node_links[id].ids.begin(), node_links[id].ids.end());
    while (!pending.empty()) {
      const int s = pending.back();
      if (springs[s].active) delete_spring(*this, s);
      pending.pop_back();
    }
    Node& n = nodes[id];
    n.x = n.y = n.vx = n.vy = 0.0f;
    n.highlight = 0;
    n.listen_state = 0.0f;
    n.active = 0;
    n.free = 1;
    n.inv_mass = 1.0f;
    node_links[id].visited = 0;
    node_links[id].ids.clear();
    free_node_ids.push_back(id);
  }
}

// The level operations act on active items only: an inactive spring has no
// ends to refresh, and an inactive slot keeps its reset value. Such an id,
// like one out of range, changes nothing and adds no share to a mean.
float Scene::adjust_node_mass(int id, float delta) {
  if (!in_range(id) || !nodes[id].active) return 0.0f;
  Node& n = nodes[id];
  int index;
  const float level = level_step(mass_levels.level[id], delta, &index);
  mass_levels.level[id] = level;
  n.inv_mass = mass_levels.table[index];
  if (n.inv_mass == 0.0f) {
    n.vx = 0.0f;
    n.vy = 0.0f;
  }
  for (int s : node_links[id].ids) springs[s].update_coefficients();
  return level * mass_levels.scale;
}

float Scene::adjust_mass_levels(const IdList& ids, float delta) {
  float sum = 0.0f;
  for (int id : ids) {
    if (!in_range(id) || !nodes[id].active) continue;
    // Neither makes nor unmakes an anchor.
    if (nodes[id].inv_mass == 0.0f) continue;
    int index;
    level_step(mass_levels.level[id], delta, &index);
    if (!(mass_levels.table[index] > 0.0f)) continue;
    sum += adjust_node_mass(id, delta);
  }
  return sum / static_cast<float>(ids.size());
}

namespace {

float adjust_spring_levels(Scene& scene, const IdList& ids, float delta, LevelBlock& block, float Spring::*field) {
  float sum = 0.0f;
  for (int id : ids) {
    if (!in_range(id) || !scene.springs[id].active) continue;
    Spring& s = scene.springs[id];
    int index;
    const float level = level_step(block.level[id], delta, &index);
    block.level[id] = level;
    s.*field = block.table[index];
    s.update_coefficients();
    sum += level * block.scale;
  }
  return sum / static_cast<float>(ids.size());
}

}  // namespace

float Scene::adjust_damping_levels(const IdList& ids, float delta) {
  return adjust_spring_levels(*this, ids, delta, damping_levels, &Spring::c);
}

float Scene::adjust_stiffness_levels(const IdList& ids, float delta) {
  return adjust_spring_levels(*this, ids, delta, stiffness_levels, &Spring::k);
}

float Scene::adjust_length_levels(const IdList& ids, float delta) {
  return adjust_spring_levels(*this, ids, delta, length_levels, &Spring::length_factor);
}

void Scene::collect_connected_nodes(int id, IdList& out, IdList* spare) {
  collect_group(node_links, spring_links, id, out, spare);
}

void Scene::collect_connected_springs(int id, IdList& out, IdList* spare) {
  collect_group(spring_links, node_links, id, out, spare);
}
