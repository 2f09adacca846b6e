#pragma once
// How new items enter the Scene: the nodes and springs that plates and
// strings are made of, set up alike by plate building and the craft tool's
// string commit, and the string commit's building itself.
#include "simulation/scene.h"

// The levels a new item gets: a medallion's mass level (0.5 on the size
// scale) and the three levels of a new spring (their table entry is 64).
constexpr float kCraftMassLevel = 64.0f;
constexpr float kCraftSpringLevel = 63.5f;

// Takes the top free node id and makes an active, free node at rest at
// (x, y) with the given mass level (0 makes an anchor); velocity, highlight
// and listening state keep the free slot's reset value. Returns the id, or
// -1 when no id is free (nothing is made). Springs that named the free slot
// (a scene file makes them) are deleted first: no spring made before a node
// ever ends on it.
int add_scene_node(Scene& scene, float x, float y, float mass_level);

// Takes the top free spring id and joins node a (end A) to node b (end B)
// with the three levels, its length the current distance of the ends, its
// coefficients refreshed and both link tables updated. Returns the id, or -1
// when no id is free or an end is no node id (nothing is made). An end on a
// slot that holds no node marks the spring dangling, as a load would.
int add_scene_spring(Scene& scene, int a, int b, float stiffness_level, float damping_level, float length_level);

// The craft tool's items: an anchor or a medallion of kCraftMassLevel, and a
// spring of kCraftSpringLevel in all three levels (so it starts under
// tension).
inline int add_craft_node(Scene& scene, float x, float y, bool anchor) {
  return add_scene_node(scene, x, y, anchor ? 0.0f : kCraftMassLevel);
}
inline int add_craft_spring(Scene& scene, int a, int b) {
  return add_scene_spring(scene, a, b, kCraftSpringLevel, kCraftSpringLevel, kCraftSpringLevel);
}

// Builds a string along the line preview (its x0, x1, y1, step_x, step_y) as
// the craft tool's release does: nodes from the end point toward the start
// point (an anchor at each end that is not an existing node, medallions
// between), then springs along the chain, then the springs to the existing
// start and end nodes. start_node and end_node are the line ends (an id
// 0..1023 of an active node, or -1 / -2 for none); an id that does not name
// an active node counts as none.
void build_craft_string(Scene& scene, const CraftPreview& line, int start_node, int end_node);
