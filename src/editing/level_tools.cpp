// The size, muffle, stretch and tighten tools: a left press shows the level
// gauge on the picked item, every held pass steps the selection's level by
// the sign of the sideways motion and puts the pointer back on the press
// point.
#include "editing/editor.h"
#include "platform/glfw27.h"

namespace {

constexpr float kLevelStep = 0.05f;    // per pass, on the gauge's 0..1 scale
constexpr float kFineFactor = 0.1f;    // with ctrl held

// Gauge values stay within 0..1 (a NaN shows as 0).
float clamp_unit(float v) {
  if (!(v >= 0.0f)) return 0.0f;
  if (v > 1.0f) return 1.0f;
  return v;
}

bool is_spring_kind(int kind) { return kind == kLevelTighten || kind == kLevelStretch || kind == kLevelMuffle; }

SpringLevel spring_level_of(int kind) {
  switch (kind) {
    case kLevelTighten: return kSpringStiffness;
    case kLevelStretch: return kSpringLength;
    default: return kSpringDamping;
  }
}

float adjust_spring_group(Scene& scene, int kind, const IdList& ids, float step) {
  switch (kind) {
    case kLevelTighten: return scene.adjust_stiffness_levels(ids, step);
    case kLevelStretch: return scene.adjust_length_levels(ids, step);
    default: return scene.adjust_damping_levels(ids, step);
  }
}

// One spring goes through the Scene's own level step, as a group does: the
// press (a step of 0) clamps a damaged level into range with it.
float adjust_one_spring(Scene& scene, int kind, int id, float step) {
  return clamp_unit(scene.adjust_spring_level(id, spring_level_of(kind), step));
}

}  // namespace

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
