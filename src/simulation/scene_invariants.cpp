/*
 * Checks a Scene against the rules that the edit and load operations keep, and reports every
 * break. check_scene_invariants walks all node and spring slots, then the node links in both
 * directions, then both free stacks. It adds one line per fault to a Faults collector, whose text
 * is empty when nothing is wrong. abort_on_scene_faults runs that check, prints any faults with
 * the operation's name and aborts, unless a SceneCheckPause is alive and holds the shared counter
 * above zero.
 */
#include "simulation/scene_invariants.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

namespace {

class Faults {
 public:
  template <typename... Parts>
  void add(const Parts&... parts) {
    // The count keeps rising past kShown so text() can say how many were dropped: 15 faults give
    // 12 lines and "... 3 more".
    if (++count_ > kShown) return;
    ((out_ << parts), ...);
    out_ << '\n';
  }
  std::string text() const {
    std::string s = out_.str();
    if (count_ > kShown) s += "... " + std::to_string(count_ - kShown) + " more\n";
    return s;
  }

 private:
  static constexpr int kShown = 12;
  int count_ = 0;
  std::ostringstream out_;
};

// This compares bits, not values: a NaN matches a NaN with the same bits, while 0 and -0 differ.
bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Field by field: padding bytes carry no meaning.
bool same_spring(const Spring& x, const Spring& y) {
  // Floats are compared by bits, so a recomputed copy must reproduce each bit, NaN included.
  return x.id == y.id && x.active == y.active && x.end_b_moves == y.end_b_moves && x.end_a_moves == y.end_a_moves &&
         x.highlight == y.highlight && x.a == y.a && x.b == y.b && same_bits(x.coef_stiff_a, y.coef_stiff_a) &&
         same_bits(x.coef_stiff_b, y.coef_stiff_b) && same_bits(x.coef_damp_a, y.coef_damp_a) &&
         same_bits(x.coef_damp_b, y.coef_damp_b) && same_bits(x.rest_length, y.rest_length) && same_bits(x.k, y.k) &&
         same_bits(x.c, y.c) && same_bits(x.length, y.length) && same_bits(x.length_factor, y.length_factor);
}

// By value, as the reset value is meant: a zero of either sign is 0.
bool same_node(const Node& x, const Node& y) {
  return x.id == y.id && x.active == y.active && x.free == y.free && x.highlight == y.highlight && x.x == y.x &&
         x.y == y.y && x.vx == y.vx && x.vy == y.vy && x.inv_mass == y.inv_mass && x.listen_state == y.listen_state;
}

bool level_ok(float level) { return level >= 0.0f && level <= 127.0f; }

int node_index(const Scene& scene, const Node* n) {
  if (n < scene.nodes || n >= scene.nodes + kMaxNodes) return -1;
  return static_cast<int>(n - scene.nodes);
}

// An id stands on a stack exactly when its slot is inactive, and only once. Out-of-range ids are
// reported and skipped. The == 2 test reports a repeated id once, so a stack 3, 3, 3 with slot 3
// inactive gives a single fault.
void check_stack(const std::deque<int32_t>& stack, const char* what, int size, const std::vector<bool>& active,
                 Faults& faults) {
  std::vector<int> seen(size, 0);
  for (int id : stack) {
    if (id < 0 || id >= size) {
      faults.add(what, " stack holds ", id);
      continue;
    }
    if (++seen[id] == 2) faults.add(what, " ", id, " stands twice on its stack");
  }
  for (int i = 0; i < size; ++i) {
    if (active[i] && seen[i]) faults.add(what, " ", i, " is active and on its stack");
    if (!active[i] && !seen[i]) faults.add(what, " ", i, " is inactive and not on its stack");
  }
}

}  // namespace

std::string check_scene_invariants(const Scene& scene) {
  Faults faults;
  std::vector<bool> node_active(kMaxNodes), spring_active(kMaxSprings);

  for (int i = 0; i < kMaxNodes; ++i) {
    const Node& n = scene.nodes[i];
    node_active[i] = n.active != 0;
    // Levels, links and file records are indexed by id, so an id must equal its slot.
    if (n.id != i) faults.add("node ", i, " has id ", n.id);
    // Group collection leaves its flags for the caller to clear, so a flag still set here was
    // never cleared.
    if (scene.node_links[i].visited) faults.add("node ", i, " left visited");
    if (n.active) {
      const float level = scene.mass_levels.level[i];
      if (!level_ok(level)) {
        faults.add("node ", i, " mass level ", level);
      } else if (!same_bits(n.inv_mass, scene.mass_levels.value_of(level))) {
        faults.add("node ", i, " inverse mass ", n.inv_mass, " is not the table's for level ", level);
      }
    } else if (!same_node(Scene::empty_node(n.id), n)) {  // a wrong id is reported above
      faults.add("inactive node ", i, " does not hold its reset value");
    }
  }

  for (int i = 0; i < kMaxSprings; ++i) {
    const Spring& s = scene.springs[i];
    spring_active[i] = s.active != 0;
    const IdList& ends = scene.spring_links[i].ids;
    if (s.id != i) faults.add("spring ", i, " has id ", s.id);
    if (scene.spring_links[i].visited) faults.add("spring ", i, " left visited");
    if (!s.active) {
      // An inactive spring must hold its reset value, carry no dangling mark and list no ends.
      if (scene.dangling_springs.test(static_cast<size_t>(i))) faults.add("inactive spring ", i, " marked dangling");
      if (!same_spring(Scene::empty_spring(i), s)) {
        faults.add("inactive spring ", i, " does not hold its reset value");
      }
      if (!ends.empty()) faults.add("inactive spring ", i, " still lists ends");
      continue;
    }
    const int a = node_index(scene, s.a);
    const int b = node_index(scene, s.b);
    // Nothing more is checked for such a spring, because the checks below index the node array
    // with a and b.
    if (a < 0 || b < 0) {
      faults.add("active spring ", i, " has an end outside the node array");
      continue;
    }
    // The ends list holds exactly A then B, so a spring from a node to itself reads a, a.
    if (ends != IdList{a, b}) faults.add("spring ", i, " links do not read A ", a, ", B ", b);
    // An end on a slot that holds no node is known for what it is from the
    // spring's making on; a node made in such a slot ends the spring first.
    const bool dangles = !scene.nodes[a].active || !scene.nodes[b].active;
    // The dangling mark must be set exactly when an end slot is inactive. The message names the
    // inactive end, which is b when a is active.
    if (dangles && !scene.dangling_springs.test(static_cast<size_t>(i))) {
      faults.add("spring ", i, " ends on node ", scene.nodes[a].active ? b : a, ", which does not exist");
    } else if (!dangles && scene.dangling_springs.test(static_cast<size_t>(i))) {
      faults.add("spring ", i, " named a missing node and now joins node ", a, " to node ", b);
    }
    const float levels[3] = {scene.stiffness_levels.level[i], scene.damping_levels.level[i],
                             scene.length_levels.level[i]};
    // Out-of-range levels skip the table and staleness checks, which would otherwise read the
    // tables with them.
    if (!level_ok(levels[0]) || !level_ok(levels[1]) || !level_ok(levels[2])) {
      faults.add("spring ", i, " has a level outside 0..127");
      continue;
    }
    if (!same_bits(s.k, scene.stiffness_levels.value_of(levels[0])) ||
        !same_bits(s.c, scene.damping_levels.value_of(levels[1])) ||
        !same_bits(s.length_factor, scene.length_levels.value_of(levels[2]))) {
      faults.add("spring ", i, " k, c or length factor is not the table's");
    }
    // A copy refreshed by update_coefficients must match the spring in every field. A change to k,
    // c, length factor or ends made without a refresh therefore shows as stale.
    Spring fresh = s;
    fresh.update_coefficients();
    if (!same_spring(fresh, s)) {
      faults.add("spring ", i, " coefficients are stale");
    }
  }

  // Node links, both ways. The counts are cleared behind each node's list,
  // not over the whole array: Debug builds run this after every edit, on
  // the audio thread, and a million stores a time cost more than a block.
  std::vector<int> listed(kMaxSprings);
  for (int n = 0; n < kMaxNodes; ++n) {
    for (int s : scene.node_links[n].ids) {
      if (!Scene::is_spring_id(s)) {
        faults.add("node ", n, " links list spring ", s);
        continue;
      }
      // listed counts a spring within this node's list only, and == 2 reports a repeat once.
      if (++listed[s] == 2) faults.add("node ", n, " links list spring ", s, " twice");
      const Spring& sp = scene.springs[s];
      if (!sp.active) {
        faults.add("node ", n, " links list inactive spring ", s);
      } else if (sp.a != &scene.nodes[n] && sp.b != &scene.nodes[n]) {
        faults.add("node ", n, " links list spring ", s, " which does not end on it");
      }
    }
    for (int s : scene.node_links[n].ids) {
      if (Scene::is_spring_id(s)) listed[s] = 0;
    }
  }
  // This is the other direction: each active spring must appear in the links of both of its ends
  // that lie in the node array. Together with the pass above, a node lists a spring exactly when
  // the spring is active and ends on it.
  for (int s = 0; s < kMaxSprings; ++s) {
    const Spring& sp = scene.springs[s];
    if (!sp.active) continue;
    for (const Node* end : {sp.a, sp.b}) {
      const int n = node_index(scene, end);
      if (n < 0) continue;
      const IdList& links = scene.node_links[n].ids;
      if (std::find(links.begin(), links.end(), s) == links.end()) {
        faults.add("spring ", s, " is missing from the links of its end ", n);
      }
    }
  }

  check_stack(scene.free_node_ids, "node", kMaxNodes, node_active, faults);
  check_stack(scene.free_spring_ids, "spring", kMaxSprings, spring_active, faults);
  return faults.text();
}

namespace {

// The number of SceneCheckPause objects alive; any value above zero turns the aborting check off.
std::atomic<int> g_check_pauses{0};

}  // namespace

// Pauses nest: the check stays off until the last one is destroyed.
SceneCheckPause::SceneCheckPause() { g_check_pauses.fetch_add(1, std::memory_order_relaxed); }

SceneCheckPause::~SceneCheckPause() { g_check_pauses.fetch_sub(1, std::memory_order_relaxed); }

void abort_on_scene_faults(const Scene& scene, const char* operation) {
  if (g_check_pauses.load(std::memory_order_relaxed) > 0) return;
  const std::string faults = check_scene_invariants(scene);
  if (faults.empty()) return;
  // The report is flushed before abort, which ends the process without unwinding.
  std::fprintf(stderr, "scene check failed after %s:\n%s", operation, faults.c_str());
  std::fflush(stderr);
  std::abort();
}
