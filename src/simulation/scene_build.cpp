#include "simulation/scene_build.h"

#include <algorithm>
#include <vector>

#include "simulation/craft_walk.h"
#include "simulation/scene_invariants.h"

namespace {

void append_once(IdList& list, int id) {
  if (std::find(list.begin(), list.end(), id) == list.end()) list.push_back(id);
}

}  // namespace

int add_scene_node(Scene& scene, float x, float y, float mass_level) {
  if (scene.free_node_ids.empty()) return -1;
  // A spring may already name the slot about to be taken (a scene file may
  // attach a spring to a node it does not hold). It belongs to the
  // instrument it was loaded with: joined to this node it would tie the new
  // instrument to that one. It ends here, while the slot is still free;
  // until now it held its other end toward the empty slot.
  const int next = scene.free_node_ids.back();
  if (Scene::is_node_id(next) && !scene.node_links[next].ids.empty()) {
    scene.delete_springs(IdList(scene.node_links[next].ids));
  }
  const int id = scene.take_node_id();
  Node& n = scene.nodes[id];
  n.x = x;
  n.y = y;
  n.active = 1;
  n.free = 1;
  scene.mass_levels.level[id] = mass_level;
  n.inv_mass = scene.mass_levels.value_of(mass_level);
  return id;
}

int add_scene_spring(Scene& scene, int a, int b, float stiffness_level, float damping_level, float length_level) {
  if (!Scene::is_node_id(a) || !Scene::is_node_id(b)) return -1;
  const int id = scene.take_spring_id();
  if (id < 0) return -1;
  Spring& s = scene.springs[id];
  s.a = &scene.nodes[a];
  s.b = &scene.nodes[b];
  s.active = 1;
  scene.stiffness_levels.level[id] = stiffness_level;
  scene.damping_levels.level[id] = damping_level;
  scene.length_levels.level[id] = length_level;
  s.k = scene.stiffness_levels.value_of(stiffness_level);
  s.c = scene.damping_levels.value_of(damping_level);
  s.length_factor = scene.length_levels.value_of(length_level);
  s.update_length();
  s.update_coefficients();
  if (!s.a->active || !s.b->active) scene.dangling_springs.set(static_cast<size_t>(id));
  IdList& ends = scene.spring_links[id].ids;
  ends.clear();
  ends.push_back(a);
  ends.push_back(b);
  append_once(scene.node_links[a].ids, id);
  append_once(scene.node_links[b].ids, id);
  return id;
}

void build_craft_string(Scene& scene, const CraftPreview& line, int start_node, int end_node) {
  const bool has_start = scene.has_live_node(start_node);
  const bool has_end = scene.has_live_node(end_node);

  // Nodes, from the end toward the start; -1 holds the place of a point that
  // found no free id.
  std::vector<int> chain;
  LineWalk walk(line);
  LinePoint p;
  while (walk.next(p)) {
    if (p.first) {
      if (has_end) continue;
    } else if (p.last) {
      if (has_start) continue;
    }
    chain.push_back(add_craft_node(scene, p.x, p.y, p.first || p.last));
  }

  for (size_t i = 1; i < chain.size(); ++i) add_craft_spring(scene, chain[i], chain[i - 1]);
  if (!chain.empty()) {
    if (has_start) add_craft_spring(scene, chain.back(), start_node);
    if (has_end) add_craft_spring(scene, chain.front(), end_node);
  } else if (has_start && has_end) {
    add_craft_spring(scene, start_node, end_node);
  }
  HALVORA_CHECK_SCENE(scene);
}
