// What the eight tools do in each pass over the scene: hovering picks what
// the tool works on, the left button does the tool's work, the right button
// drags the picked nodes and lets them go (in the craft and level tools it
// first cancels the preview or hides the gauge), the middle button only
// picks with the craft tool.
#include "editing/editor.h"

namespace {

// Which cell of a tool's table one pass takes.
enum class Cell {
  kHover,  // no button activity
  kLeftPress,
  kLeftHeld,
  kLeftRelease,
  kRightPress,  // only for tools that tell the right press from holding
  kRightHeld,
  kRightRelease,
  kMiddle,
  kNone,
};

// The event word reports one button; the right one is tested first, then
// the left one, and a word with neither is the middle button. Left cells
// test the press before holding before the release, so the press pass
// (which carries the held bit too) takes only the press cell. Most tools
// start a right drag in the press pass: for them the right press is a held
// pass; cut and destroy tell it apart.
Cell classify(int32_t word, bool right_press_apart) {
  if (word == 0) return Cell::kHover;
  if (word & kInputRight) {
    if (right_press_apart && (word & kInputWentDown)) return Cell::kRightPress;
    if (word & kInputHeld) return Cell::kRightHeld;
    if (word & kInputWentUp) return Cell::kRightRelease;
    return Cell::kNone;
  }
  if (word & kInputLeft) {
    if (word & kInputWentDown) return Cell::kLeftPress;
    if (word & kInputHeld) return Cell::kLeftHeld;
    if (word & kInputWentUp) return Cell::kLeftRelease;
    return Cell::kNone;
  }
  return Cell::kMiddle;
}

int level_kind_of(int tool) {
  switch (tool) {
    case kToolSize: return kLevelSize;
    case kToolMuffle: return kLevelMuffle;
    case kToolStretch: return kLevelStretch;
    default: return kLevelTighten;
  }
}

}  // namespace

// The level tools' release and every right pass of theirs. The press point
// goes back onto the gauge, so a left drag that goes on after the right
// button is let go keeps returning the pointer there.
void Editor::hide_level_gauge(Ui& ui) {
  press_x = ui.gauge_x();
  press_y = ui.gauge_y();
  ui.hide_gauge();
}

// Cut and destroy: the marked nodes, else the marked springs. What was
// deleted must not be named again by anything the editor keeps.
void Editor::delete_selection(Scene& scene) {
  if (!selected_nodes.empty()) {
    scene.delete_nodes(selected_nodes);
  } else if (!selected_springs.empty()) {
    scene.delete_springs(selected_springs);
  } else {
    return;
  }
  forget_scene_items(scene);
}

void Editor::apply_tool(Scene& scene, Ui& ui) {
  const int tool = ui.current_tool();
  const bool cut_or_destroy = tool == kToolCut || tool == kToolDestroy;
  const Cell cell = classify(input_flags, cut_or_destroy);
  const float dx = static_cast<float>(delta_x);
  const float dy = static_cast<float>(delta_y);
  // The nodes a right drag moves when the selection may be nodes or springs.
  const IdList& drag_targets = selected_nodes.empty() ? selected_spring_ends : selected_nodes;

  switch (tool) {
    case kToolStrike: {
      const auto pick = [&] {
        pick_nodes(scene, ui);
        if (selected_nodes.empty()) pick_springs(scene, ui);
      };
      switch (cell) {
        case Cell::kHover:
        case Cell::kLeftRelease: pick(); break;
        case Cell::kLeftPress:
          pick();
          strike(scene, ui);
          break;
        case Cell::kLeftHeld:
          pick();
          strike_drag(scene, ui);
          break;
        case Cell::kRightHeld: scene.grab_nodes(drag_targets, dx, dy); break;
        case Cell::kRightRelease: scene.release_nodes(drag_targets); break;
        default: break;
      }
      break;
    }

    case kToolCraft:
      // Any right pass cancels the string being drawn.
      if (input_flags & kInputRight) end_craft_gesture(scene);
      switch (cell) {
        case Cell::kHover:
        case Cell::kMiddle: pick_nodes(scene, ui); break;
        case Cell::kLeftPress:
          pick_nodes(scene, ui);
          update_craft_preview(scene, ui, true);
          break;
        case Cell::kLeftHeld:
          pick_nodes(scene, ui);
          update_craft_preview(scene, ui, false);
          break;
        case Cell::kLeftRelease:
          pick_nodes(scene, ui);
          commit_craft(scene, ui);
          break;
        case Cell::kRightHeld: scene.grab_nodes(selected_nodes, dx, dy); break;
        case Cell::kRightRelease: scene.release_nodes(selected_nodes); break;
        default: break;
      }
      break;

    case kToolSize:
    case kToolMuffle:
    case kToolStretch:
    case kToolTighten: {
      const int kind = level_kind_of(tool);
      // Size works on nodes; the others on springs, dragged by their ends.
      const IdList& dragged = tool == kToolSize ? selected_nodes : selected_spring_ends;
      if (input_flags & kInputRight) hide_level_gauge(ui);
      switch (cell) {
        case Cell::kHover:
          if (tool == kToolSize) {
            pick_nodes(scene, ui);
          } else {
            pick_springs(scene, ui);
          }
          break;
        case Cell::kLeftPress: show_level_gauge(scene, ui, kind); break;
        case Cell::kLeftHeld: adjust_level(scene, ui, kind); break;
        case Cell::kLeftRelease: hide_level_gauge(ui); break;
        case Cell::kRightHeld: scene.grab_nodes(dragged, dx, dy); break;
        case Cell::kRightRelease: scene.release_nodes(dragged); break;
        default: break;
      }
      break;
    }

    case kToolCut:
    case kToolDestroy:
      switch (cell) {
        case Cell::kHover:
          if (tool == kToolCut) {
            pick_springs(scene, ui);
          } else {
            pick_nodes(scene, ui);
          }
          break;
        case Cell::kLeftPress: mark_pressed(scene, ui); break;
        case Cell::kLeftRelease: delete_selection(scene); break;
        case Cell::kRightPress:
          // Cut drags the ends of the spring under the pointer now; destroy
          // lets its nodes go at once and drags them from the next pass on.
          if (tool == kToolCut) {
            pick_springs(scene, ui);
          } else {
            scene.release_nodes(selected_nodes);
          }
          break;
        case Cell::kRightHeld:
          scene.grab_nodes(tool == kToolCut ? selected_spring_ends : selected_nodes, dx, dy);
          break;
        case Cell::kRightRelease:
          scene.release_nodes(tool == kToolCut ? selected_spring_ends : selected_nodes);
          break;
        default: break;  // left held and the middle button: nothing
      }
      break;

    default: break;  // no such tool
  }
}
