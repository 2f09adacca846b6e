// The operations through which the tools change the Scene: holding,
// dragging and releasing nodes, deleting, changing levels and collecting a
// connected group. Each keeps the links and the free stacks exact: a spring
// id stands in a node's links exactly when the spring is active and the node
// is one of its ends, and an id stands on a free stack exactly when its item
// is inactive, once. In Debug builds each operation ends with the full check
// of all that (HALVORA_CHECK_SCENE); the steps that operations repeat over a
// list run unchecked, so a list is checked once.
#include <algorithm>
#include <cmath>
#include <vector>

#include "simulation/scene.h"
#include "simulation/scene_invariants.h"

namespace {

// The level step shared by every level operation, the level tools' one
// spring included: the level moves by 127 * delta and is clamped to 0..127;
// *index receives the table index. A change that is not a number keeps the
// old level, so no table index is ever taken from a NaN; an old level that
// is itself not a number (only a damaged model holds one) is below the range
// and becomes 0.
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

// The level step on one live node: its level, its inverse mass (an anchor
// is brought to rest) and its springs' coefficients. Returns its share, the
// new level / 127.
float step_node_mass(Scene& scene, int id, float delta) {
  Node& n = scene.nodes[id];
  LevelBlock& block = scene.mass_levels;
  int index;
  const float level = level_step(block.level[id], delta, &index);
  block.level[id] = level;
  n.inv_mass = block.table[index];
  if (n.inv_mass == 0.0f) {
    n.vx = 0.0f;
    n.vy = 0.0f;
  }
  for (int s : scene.node_links[id].ids) scene.springs[s].update_coefficients();
  return level * block.scale;
}

LevelBlock& block_of(Scene& scene, SpringLevel which) {
  switch (which) {
    case kSpringStiffness: return scene.stiffness_levels;
    case kSpringLength: return scene.length_levels;
    default: return scene.damping_levels;
  }
}

float Spring::*field_of(SpringLevel which) {
  switch (which) {
    case kSpringStiffness: return &Spring::k;
    case kSpringLength: return &Spring::length_factor;
    default: return &Spring::c;
  }
}

// The level step on one live spring: its level, the derived field and its
// coefficients. Returns its share, the new level / 127.
float step_spring_level(Scene& scene, int id, SpringLevel which, float delta) {
  LevelBlock& block = block_of(scene, which);
  Spring& s = scene.springs[id];
  int index;
  const float level = level_step(block.level[id], delta, &index);
  block.level[id] = level;
  s.*field_of(which) = block.table[index];
  s.update_coefficients();
  return level * block.scale;
}

// The depth-first preorder of a connected group, as the plain recursion
//   visit(id): if visited, return; mark; append; for each x in own[id], for
//   each y in other[x]: visit(y)
// would give it, but with an explicit stack of frames: a group can hold 1024
// items and the audio thread's stack is not ours. The flags stay set for the
// caller to clear. The start is a valid id of the own table.
void collect_group(IdLinks* own, int own_count, const IdLinks* other, int start, IdList& out, IdList* spare) {
  if (own[start].visited) return;
  struct Frame {
    IdList::const_iterator outer, outer_end;  // position in own[id]
    IdList::const_iterator inner, inner_end;  // position in other[*outer]
  };
  // A group holds at most every item once: one allocation, not one per
  // doubling.
  std::vector<Frame> stack;
  stack.reserve(static_cast<size_t>(own_count));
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
  auto kept = [this](int id) { return has_live_node(id); };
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
  HALVORA_CHECK_SCENE(*this);
}

void Scene::release_nodes(const IdList& ids) {
  for (int id : ids) {
    if (!has_live_node(id)) continue;
    Node& n = nodes[id];
    n.vx = 0.0f;
    n.vy = 0.0f;
    n.free = 1;
    for (int s : node_links[id].ids) springs[s].update_coefficients();
  }
  HALVORA_CHECK_SCENE(*this);
}

void Scene::delete_spring(int id) {
  for (int n : spring_links[id].ids) {
    IdList& links = node_links[n].ids;
    const auto it = std::find(links.begin(), links.end(), id);
    if (it != links.end()) links.erase(it);
  }
  empty_spring_slot(id);
  free_spring_ids.push_back(id);
}

// Ids out of range or not active (already deleted, or listed twice) are
// skipped, so no id can stand on a free stack twice. Deleting follows no end
// reference, so an active spring is deleted even should it have lost one
// (which the live-spring test would pass over).
void Scene::delete_springs(const IdList& ids) {
  for (int id : ids) {
    if (is_spring_id(id) && springs[id].active) delete_spring(id);
  }
  HALVORA_CHECK_SCENE(*this);
}

void Scene::delete_nodes(const IdList& ids) {
  std::vector<int> pending;
  for (int id : ids) {
    if (!has_live_node(id)) continue;
    // Last attached first: the first attached spring ends on top of the
    // free-spring stack.
    pending.assign(node_links[id].ids.begin(), node_links[id].ids.end());
    while (!pending.empty()) {
      const int s = pending.back();
      if (springs[s].active) delete_spring(s);
      pending.pop_back();
    }
    empty_node_slot(id);
    free_node_ids.push_back(id);
  }
  HALVORA_CHECK_SCENE(*this);
}

// The level operations act on live items only: an inactive spring has no
// ends to refresh, and an inactive slot keeps its reset value. Such an id,
// like one out of range, changes nothing and adds no share to a mean.
float Scene::adjust_node_mass(int id, float delta) {
  if (!has_live_node(id)) return 0.0f;
  const float share = step_node_mass(*this, id, delta);
  HALVORA_CHECK_SCENE(*this);
  return share;
}

float Scene::adjust_mass_levels(const IdList& ids, float delta) {
  float sum = 0.0f;
  for (int id : ids) {
    if (!has_live_node(id)) continue;
    // Neither makes nor unmakes an anchor.
    if (nodes[id].inv_mass == 0.0f) continue;
    int index;
    level_step(mass_levels.level[id], delta, &index);
    if (!(mass_levels.table[index] > 0.0f)) continue;
    sum += step_node_mass(*this, id, delta);
  }
  HALVORA_CHECK_SCENE(*this);
  return sum / static_cast<float>(ids.size());
}

namespace {

float adjust_spring_levels(Scene& scene, const IdList& ids, SpringLevel which, float delta) {
  float sum = 0.0f;
  for (int id : ids) {
    if (scene.has_live_spring(id)) sum += step_spring_level(scene, id, which, delta);
  }
  HALVORA_CHECK_SCENE(scene);
  return sum / static_cast<float>(ids.size());
}

}  // namespace

float Scene::adjust_spring_level(int id, SpringLevel which, float delta) {
  if (!has_live_spring(id)) return 0.0f;
  const float share = step_spring_level(*this, id, which, delta);
  HALVORA_CHECK_SCENE(*this);
  return share;
}

float Scene::adjust_damping_levels(const IdList& ids, float delta) {
  return adjust_spring_levels(*this, ids, kSpringDamping, delta);
}

float Scene::adjust_stiffness_levels(const IdList& ids, float delta) {
  return adjust_spring_levels(*this, ids, kSpringStiffness, delta);
}

float Scene::adjust_length_levels(const IdList& ids, float delta) {
  return adjust_spring_levels(*this, ids, kSpringLength, delta);
}

void Scene::collect_connected_nodes(int id, IdList& out, IdList* spare) {
  if (is_node_id(id)) collect_group(node_links, kMaxNodes, spring_links, id, out, spare);
}

void Scene::collect_connected_springs(int id, IdList& out, IdList* spare) {
  if (is_spring_id(id)) collect_group(spring_links, kMaxSprings, node_links, id, out, spare);
}
