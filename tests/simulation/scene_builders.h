#pragma once
// Small scenes built in code, the way the editing operations fill a slot:
// for tests and benchmarks that need an instrument without the editor.
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "simulation/scene.h"
#include "simulation/scene_build.h"

namespace scene_builders {

// A node at (x, y) with the given mass level (0 makes an anchor); -1 when no
// id is free.
inline int add_node(Scene& scene, float x, float y, float mass_level) {
  return add_scene_node(scene, x, y, mass_level);
}

struct SpringLevels {
  float stiffness = 63.5f;
  float damping = 63.5f;
  float length = 63.5f;
};

// A spring from node a (end A) to node b (end B); -1 when no id is free.
inline int add_spring(Scene& scene, int a, int b, SpringLevels levels = {}) {
  return add_scene_spring(scene, a, b, levels.stiffness, levels.damping, levels.length);
}

// A string of `masses` free masses between two anchors, from (x0, y0) to
// (x1, y1), evenly spaced; springs joined from each point to the one before.
// Returns the id of the first mass.
inline int add_string(Scene& scene, float x0, float y0, float x1, float y1, int masses,
                      float mass_level = 64.0f, SpringLevels levels = {}) {
  const int points = masses + 2;
  int prev = -1;
  int first_mass = -1;
  for (int i = 0; i < points; ++i) {
    const float t = static_cast<float>(i) / static_cast<float>(points - 1);
    const bool end = i == 0 || i == points - 1;
    const int id = add_node(scene, x0 + (x1 - x0) * t, y0 + (y1 - y0) * t, end ? 0.0f : mass_level);
    if (i == 1) first_mass = id;
    if (prev >= 0) add_spring(scene, id, prev, levels);
    prev = id;
  }
  return first_mass;
}

// A plate the way the plate builder lays it out: `columns` by `rows` points
// `spacing` apart from (x, y), the outer ring anchors, the inner points mass
// level 64; per column and point a spring to the same row of the column
// before, then one to the point before in the same column.
inline void add_plate(Scene& scene, int columns, int rows, float x, float y, float spacing) {
  std::vector<std::vector<int>> grid(columns, std::vector<int>(rows, -1));
  for (int c = 0; c < columns; ++c) {
    for (int r = 0; r < rows; ++r) {
      const bool border = c == 0 || r == 0 || c == columns - 1 || r == rows - 1;
      grid[c][r] = add_node(scene, x + spacing * c, y + spacing * r, border ? 0.0f : 64.0f);
    }
  }
  for (int c = 0; c < columns; ++c) {
    for (int r = 0; r < rows; ++r) {
      if (c > 0) add_spring(scene, grid[c][r], grid[c - 1][r]);
      if (r > 0) add_spring(scene, grid[c][r], grid[c][r - 1]);
    }
  }
}

// `loops` closed strings of masses (mass level 64) side by side, kMaxNodes
// / loops masses each, every spring joining a node to the one before it
// (the way strings are built), so that in the in-place spring pass each
// spring waits on the velocity the one before it has just written. With
// 1, 2, 4, 8 or 16 loops every node slot and every spring slot is in use.
inline void add_closed_strings(Scene& scene, int loops) {
  const int per_loop = kMaxNodes / loops;
  const int columns = loops < 8 ? loops : 8;
  for (int l = 0; l < loops; ++l) {
    const float cx = 960.0f + 220.0f * (static_cast<float>(l % columns) - 0.5f * (columns - 1));
    const float cy = 540.0f + 440.0f * (static_cast<float>(l / columns) - 0.5f * ((loops - 1) / columns));
    const float radius = loops == 1 ? 400.0f : 100.0f;
    for (int i = 0; i < per_loop; ++i) {
      const float a = 6.2831855f * static_cast<float>(i) / static_cast<float>(per_loop);
      add_node(scene, cx + radius * std::cos(a), cy + radius * std::sin(a), 64.0f);
    }
    const int base = l * per_loop;
    for (int i = 0; i < per_loop; ++i) add_spring(scene, base + i, base + (i + per_loop - 1) % per_loop);
  }
}

// `nodes` masses (mass level 64) at random places and `springs` springs
// between random pairs of them, the ids shuffled: no order of the ids says
// anything about who is joined to whom.
inline void add_random_pairs(Scene& scene, unsigned seed, int nodes, int springs) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> pos(200.0f, 1700.0f);
  std::vector<int> ids(nodes);
  for (int i = 0; i < nodes; ++i) ids[i] = add_node(scene, pos(rng), pos(rng) * 0.5f, 64.0f);
  std::shuffle(ids.begin(), ids.end(), rng);
  std::uniform_int_distribution<int> any(0, nodes - 1);
  for (int s = 0; s < springs; ++s) add_spring(scene, ids[any(rng)], ids[any(rng)]);
}

// The listening point fixed at (x, y) with the reach of a window `height`
// pixels high, as the input pass would set it.
inline void listen_at(Scene& scene, float x, float y, float height = 480.0f) {
  scene.listen_x.target = scene.listen_x.value = x;
  scene.listen_y.target = scene.listen_y.value = y;
  scene.listen_reach = 1024.0f * (height / 480.0f);
  scene.listen_reach_inv = 1.0f / scene.listen_reach;
}

}  // namespace scene_builders
