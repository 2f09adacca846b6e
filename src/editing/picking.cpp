// Picking what lies under the pointer, marking it for drawing, and striking
// it with random velocity kicks.
#include <algorithm>
#include <cmath>
#include <limits>

#include "editing/editor.h"
#include "platform/runtime_rand.h"

namespace {

constexpr float kNodePickRadius = 25.0f;    // Manhattan, times the interface scale
constexpr float kSpringPickRadius = 50.0f;  // to the spring's midpoint

int32_t pick_kind(int tool) {
  switch (tool) {
    case kToolStrike: return kHighlightStrike;
    case kToolCraft: return kHighlightCraft;
    case kToolSize:
    case kToolMuffle:
    case kToolStretch:
    case kToolTighten: return kHighlightLevel;
    case kToolCut:
    case kToolDestroy: return kHighlightCut;
    default: return kHighlightNone;
  }
}

// The item nearest to the pointer, strictly inside a Manhattan radius; of
// several at the same distance the first offered (the lowest id) wins.
class NearestPick {
 public:
  NearestPick(float radius, int32_t mouse_x, int32_t mouse_y)
      : radius_(radius), px_(static_cast<float>(mouse_x)), py_(static_cast<float>(mouse_y)) {}
  void offer(int id, float x, float y) {
    const float d = std::fabs(x - px_) + std::fabs(y - py_);
    if (d < radius_ && d < best_) {
      found_ = id;
      best_ = d;
    }
  }
  int found() const { return found_; }

 private:
  float radius_, px_, py_;
  float best_ = std::numeric_limits<float>::max();
  int found_ = -1;
};

// Empties a selection list, keeping its cells for the next pick.
void recycle(IdList& spare, IdList& list) { spare.splice(spare.end(), list); }

}  // namespace

void Editor::copy_node_highlights(Scene& scene) const {
  for (int i = 0; i < kMaxNodes; ++i) scene.nodes[i].highlight = node_highlight[i];
}

void Editor::copy_spring_highlights(Scene& scene) const {
  for (int i = 0; i < kMaxSprings; ++i) scene.springs[i].highlight = spring_highlight[i];
}

void Editor::pick_nodes(Scene& scene, Ui& ui) {
  recycle(spare_ids, selected_springs);
  recycle(spare_ids, selected_nodes);
  recycle(spare_ids, selected_spring_ends);
  std::fill(std::begin(spring_highlight), std::end(spring_highlight), kHighlightNone);
  copy_spring_highlights(scene);

  NearestPick pick(kNodePickRadius * scale, mouse_x, mouse_y);
  for (int i = 0; i < kMaxNodes; ++i) {
    const Node& n = scene.nodes[i];
    if (n.active) pick.offer(i, n.x, n.y);
  }
  const int found = pick.found();
  if (found >= 0) {
    if (!shift) {
      append_id(selected_nodes, &spare_ids, found);
    } else {
      scene.collect_connected_nodes(found, selected_nodes, &spare_ids);
      for (IdLinks& links : scene.node_links) links.visited = 0;
      selected_nodes.remove_if([&scene](int id) { return !scene.has_live_node(id); });
    }
  }

  std::fill(std::begin(node_highlight), std::end(node_highlight), kHighlightNone);
  const int32_t kind = pick_kind(ui.current_tool());
  for (int id : selected_nodes) node_highlight[id] = kind;
  copy_node_highlights(scene);
}

void Editor::pick_springs(Scene& scene, Ui& ui) {
  recycle(spare_ids, selected_springs);
  recycle(spare_ids, selected_nodes);
  recycle(spare_ids, selected_spring_ends);
  std::fill(std::begin(node_highlight), std::end(node_highlight), kHighlightNone);
  copy_node_highlights(scene);

  NearestPick pick(kSpringPickRadius * scale, mouse_x, mouse_y);
  for (int i = 0; i < kMaxSprings; ++i) {
    if (!scene.has_live_spring(i)) continue;
    const Spring& s = scene.springs[i];
    pick.offer(i, (s.a->x + s.b->x) * 0.5f, (s.a->y + s.b->y) * 0.5f);  // the midpoint
  }
  const int found = pick.found();
  if (found >= 0) {
    if (!shift) {
      append_id(selected_springs, &spare_ids, found);
    } else {
      scene.collect_connected_springs(found, selected_springs, &spare_ids);
      for (IdLinks& links : scene.spring_links) links.visited = 0;
      selected_springs.remove_if([&scene](int id) { return !scene.has_live_spring(id); });
    }
  }

  // The end nodes, ascending and each once: marking them by id gives both
  // the order and the uniqueness without sorting.
  bool is_end[kMaxNodes] = {};
  for (int id : selected_springs) {
    const Spring& s = scene.springs[id];
    for (const Node* end : {s.b, s.a}) {
      if (Scene::is_node_id(end->id)) is_end[end->id] = true;
    }
  }
  for (int id = 0; id < kMaxNodes; ++id) {
    if (is_end[id]) append_id(selected_spring_ends, &spare_ids, id);
  }

  std::fill(std::begin(spring_highlight), std::end(spring_highlight), kHighlightNone);
  const int32_t kind = pick_kind(ui.current_tool());
  for (int id : selected_springs) spring_highlight[id] = kind;
  copy_spring_highlights(scene);
}

// Two draws, in this order, on every call: direction, then magnitude 5..10.
Editor::Kick Editor::draw_kick() const {
  const int r1 = rt::rand();
  const int r2 = rt::rand();
  const float unit_angle = static_cast<float>(r1) / 32767.0f;
  const float theta = static_cast<float>(static_cast<double>(unit_angle) * 6.283185307179586);
  const float magnitude = (static_cast<float>(r2) / 32767.0f) * 5.0f + 5.0f;
  Kick k;
  k.ix = static_cast<float>(std::cos(static_cast<double>(theta)) * static_cast<double>(magnitude));
  k.iy = static_cast<float>(std::sin(static_cast<double>(theta)) * static_cast<double>(magnitude));
  return k;
}

// The picked nodes, or else the ends of the picked springs; only those that
// are active, free and not anchors.
template <typename Apply>
void Editor::kick_targets(Scene& scene, Apply apply) const {
  const IdList& targets = selected_nodes.empty() ? selected_spring_ends : selected_nodes;
  for (int id : targets) {
    if (!scene.has_live_node(id)) continue;
    Node& n = scene.nodes[id];
    if (n.free == 0 || n.inv_mass == 0.0f) continue;
    apply(n);
  }
}

void Editor::strike(Scene& scene, Ui& /*ui*/) {
  const Kick k = draw_kick();
  kick_targets(scene, [&k](Node& n) {
    n.vx += k.ix;
    n.vy += k.iy;
  });
}

void Editor::strike_drag(Scene& scene, Ui& /*ui*/) {
  const Kick k = draw_kick();
  // Each axis is scaled by the motion along that axis alone.
  const float dvx = static_cast<float>(delta_x) * 0.05f * k.ix;
  const float dvy = static_cast<float>(delta_y) * 0.05f * k.iy;
  kick_targets(scene, [dvx, dvy](Node& n) {
    n.vx += dvx;
    n.vy += dvy;
  });
}

void Editor::mark_pressed(Scene& scene, Ui& /*ui*/) {
  // Not cleared first: everything else keeps the kind of the last pick. An
  // item deleted since the pick loses its mark instead, so that the copy
  // leaves its unused slot at the reset value.
  for (int id : selected_springs) {
    if (!Scene::is_spring_id(id)) continue;
    spring_highlight[id] = scene.has_live_spring(id) ? kHighlightPressed : kHighlightNone;
  }
  for (int id : selected_nodes) {
    if (!Scene::is_node_id(id)) continue;
    node_highlight[id] = scene.has_live_node(id) ? kHighlightPressed : kHighlightNone;
  }
  copy_spring_highlights(scene);
  copy_node_highlights(scene);
}
