#pragma once
// Small helpers shared by the scene tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "simulation/scene.h"
#include "simulation/scene_invariants.h"
#include "test_support.h"

using test_support::bits;

#define EXPECT_SCENE_INVARIANTS(scene) EXPECT_EQ(check_scene_invariants(scene), "")
#define ASSERT_SCENE_INVARIANTS(scene) ASSERT_EQ(check_scene_invariants(scene), "")

// Every field of the model that an operation may change, as text, so that
// "the scene stayed exactly as it was" is one string comparison.
inline std::string scene_fingerprint(const Scene& s) {
  std::ostringstream o;
  for (int i = 0; i < kMaxNodes; ++i) {
    const Node& n = s.nodes[i];
    o << 'n' << n.id << ',' << int(n.active) << ',' << int(n.free) << ',' << n.highlight << ',' << bits(n.x)
      << ',' << bits(n.y) << ',' << bits(n.vx) << ',' << bits(n.vy) << ','
      << bits(n.inv_mass) << ',' << bits(n.listen_state) << ',' << bits(s.mass_levels.level[i])
      << ',' << int(s.node_links[i].visited) << '[';
    for (int id : s.node_links[i].ids) o << id << ' ';
    o << "]\n";
  }
  for (int i = 0; i < kMaxSprings; ++i) {
    const Spring& p = s.springs[i];
    o << 's' << p.id << ',' << int(p.active) << ',' << int(p.end_a_moves) << ',' << int(p.end_b_moves) << ','
      << p.highlight << ',' << (p.a ? p.a->id : -1) << ',' << (p.b ? p.b->id : -1) << ','
      << bits(p.coef_stiff_a) << ',' << bits(p.coef_stiff_b) << ',' << bits(p.coef_damp_a) << ','
      << bits(p.coef_damp_b) << ',' << bits(p.rest_length) << ',' << bits(p.k) << ','
      << bits(p.c) << ',' << bits(p.length) << ',' << bits(p.length_factor) << ','
      << bits(s.stiffness_levels.level[i]) << ',' << bits(s.damping_levels.level[i]) << ','
      << bits(s.length_levels.level[i]) << ',' << int(s.spring_links[i].visited) << '[';
    for (int id : s.spring_links[i].ids) o << id << ' ';
    o << "]\n";
  }
  o << "free nodes";
  for (int id : s.free_node_ids) o << ' ' << id;
  o << "\nfree springs";
  for (int id : s.free_spring_ids) o << ' ' << id;
  o << "\ndrags " << s.excitations.size() << '\n';
  return o.str();
}

inline int count_active_nodes(const Scene& s) {
  int n = 0;
  for (const Node& node : s.nodes) n += node.active;
  return n;
}

inline int count_active_springs(const Scene& s) {
  int n = 0;
  for (const Spring& spring : s.springs) n += spring.active;
  return n;
}

// A grid preview as the craft tool writes it: the spacing signed so that
// subtracting it from the pointer moves toward the press point.
inline CraftPreview grid_preview(float press_x, float press_y, float pointer_x, float pointer_y, float spacing) {
  CraftPreview p;
  p.on = 1;
  p.mode = kPreviewGrid;
  p.x0 = press_x;
  p.y0 = press_y;
  p.x1 = pointer_x;
  p.y1 = pointer_y;
  p.step_x = press_x > pointer_x ? -spacing : spacing;
  p.step_y = press_y > pointer_y ? -spacing : spacing;
  p.start_node = -1;
  p.end_node = -1;
  return p;
}
