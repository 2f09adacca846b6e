// The size, muffle, stretch and tighten tools: a left press shows the level
// gauge on the picked item, every held pass steps the selection's level by
// the sign of the sideways motion and puts the pointer back on the press
// point.
#include "editing/editor.h"
#include "platform/glfw27.h"

namespace {

constexpr float kLevelStep = 0.05f;    // per pass, on the gauge's 0..1 scale
constexpr float kFineFactor = 0.1f;    // with ctrl held
constexpr float kMaxLevel = 127.0f;

// Gauge values stay within 0..1 (a NaN shows as 0).
float clamp_unit(float v) {
  if (!(v >= 0.0f)) return 0.0f;
  if (v > 1.0f) return 1.0f;
  return v;
}

bool is_spring_kind(int kind) { return kind == kLevelTighten || kind == kLevelStretch || kind == kLevelMuffle; }

LevelBlock& spring_levels(Scene& scene, int kind) {
  switch (kind) {
    case kLevelTighten: return scene.stiffness_levels;
    case kLevelStretch: return scene.length_levels;
    default: return scene.damping_levels;
  }
}

float& spring_field(Spring& s, int kind) {
  switch (kind) {
    case kLevelTighten: return s.k;
    case kLevelStretch: return s.length_factor;
    default: return s.c;
  }
}

float adjust_spring_group(Scene& scene, int kind, const IdList& ids, float step) {
  switch (kind) {
    case kLevelTighten: return scene.adjust_stiffness_levels(ids, step);
    case kLevelStretch: return scene.adjust_length_levels(ids, step);
    default: return scene.adjust_damping_levels(ids, step);
  }
}

}  // namespace

// One spring's level moved by 127 x step and clamped, its derived field read
// from the table and its coefficients refreshed; returns the gauge value.
float Editor::adjust_one_spring(Scene& scene, int kind, int id, float step) const {
  LevelBlock& block = spring_levels(scene, kind);
  float level = block.level[id] + 127.0f * step;
  if (!(level >= 0.0f)) {
    level = 0.0f;  // a damaged level that is not a number reads as 0
  } else if (level > kMaxLevel) {
    level = kMaxLevel;
  }
  block.level[id] = level;
  Spring& s = scene.springs[id];
  spring_field(s, kind) = block.table[LevelBlock::index_of(level)];
  s.update_coefficients();
  return clamp_unit(level * block.scale);
}

// A selection can outlive its items (a scene command between the pick and
// the press): the level tools act only on ids that still name active items,
// so they never follow a cleared end reference.
void Editor::prune_inactive(const Scene& scene) {
  selected_nodes.remove_if([&scene](int id) { return !scene.has_live_node(id); });
  selected_springs.remove_if([&scene](int id) { return !scene.has_live_spring(id); });
}

// The next pass measures its motion from the press point, so the pointer,
// and the gauge with it, stays where the press was.
void Editor::return_pointer_to_press() {
  if (selected_springs.empty() && selected_nodes.empty()) return;
  glfw27::glfwSetMousePos(press_x, press_y);
  prev_x = press_x;
  prev_y = press_y;
}

void Editor::show_level_gauge(Scene& scene, Ui& ui, int kind) {
  prune_inactive(scene);
  // The gauge shows the picked item itself, the first of a group.
  if (kind == kLevelSize && !selected_nodes.empty()) {
    const float v = scene.adjust_node_mass(selected_nodes.front(), 0.0f);
    ui.show_gauge(mouse_x, mouse_y, clamp_unit(v));
  } else if (is_spring_kind(kind) && !selected_springs.empty()) {
    const float v = adjust_one_spring(scene, kind, selected_springs.front(), 0.0f);
    ui.show_gauge(mouse_x, mouse_y, v);
  }
  return_pointer_to_press();
}

void Editor::adjust_level(Scene& scene, Ui& ui, int kind) {
  // Only the sign of the sideways motion counts.
  float step = delta_x > 0 ? kLevelStep : (delta_x < 0 ? -kLevelStep : 0.0f);
  if (ctrl) step *= kFineFactor;
  prune_inactive(scene);
  if (kind == kLevelSize && !selected_nodes.empty()) {
    const float v = selected_nodes.size() == 1 ? scene.adjust_node_mass(selected_nodes.front(), step)
                                               : scene.adjust_mass_levels(selected_nodes, step);
    ui.set_gauge_value(clamp_unit(v));
  } else if (is_spring_kind(kind) && !selected_springs.empty()) {
    if (selected_springs.size() == 1) {
      ui.set_gauge_value(adjust_one_spring(scene, kind, selected_springs.front(), step));
    } else {
      ui.set_gauge_value(clamp_unit(adjust_spring_group(scene, kind, selected_springs, step)));
    }
  }
  return_pointer_to_press();
}
