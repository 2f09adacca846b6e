// The craft tool: while the left button is held the Scene's preview shows
// what a release would build, a string from the press point (or the node
// under the press) to the pointer (or the node under it), or with Shift a
// plate; the release builds it. The preview's points are walked by the same
// code as the commit's, so the release builds exactly what was shown.
#include "editing/editor.h"
#include "simulation/craft_walk.h"
#include "simulation/scene_build.h"

void Editor::update_craft_preview(Scene& scene, Ui& /*ui*/, bool starting) {
  // A line end is an id the editor keeps between passes; should its node be
  // gone, the string no longer ends there.
  if (Scene::is_node_id(line_start_node) && !scene.has_live_node(line_start_node)) line_start_node = -1;
  if (Scene::is_node_id(line_end_node) && !scene.has_live_node(line_end_node)) line_end_node = -1;

  CraftPreview& p = scene.preview;
  if (shift) {
    // A plate from the pointer's corner toward the press point.
    const float spacing = static_cast<float>(craft_spacing);
    p.on = 1;
    p.mode = kPreviewGrid;
    p.x0 = static_cast<float>(press_x);
    p.y0 = static_cast<float>(press_y);
    p.x1 = static_cast<float>(mouse_x);
    p.y1 = static_cast<float>(mouse_y);
    p.step_x = press_x > mouse_x ? -spacing : spacing;
    p.step_y = press_y > mouse_y ? -spacing : spacing;
    p.start_node = -1;
    p.end_node = -1;
  } else {
    // The start is taken once; the end snaps to the first node that comes
    // under the pointer (never the start) and stays while any node is there.
    if (selected_nodes.empty()) {
      line_end_node = -1;
    } else {
      const int under = selected_nodes.front();
      if (line_start_node == -1) {
        line_start_node = under;
      } else if (line_end_node == -1 && under != line_start_node) {
        line_end_node = under;
      }
    }
    float sx = static_cast<float>(press_x), sy = static_cast<float>(press_y);
    if (Scene::is_node_id(line_start_node)) {
      sx = scene.nodes[line_start_node].x;
      sy = scene.nodes[line_start_node].y;
    }
    float ex = static_cast<float>(mouse_x), ey = static_cast<float>(mouse_y);
    if (Scene::is_node_id(line_end_node)) {
      ex = scene.nodes[line_end_node].x;
      ey = scene.nodes[line_end_node].y;
    }
    const LineStep step = craft_line_step(sx, sy, ex, ey, craft_spacing);
    p.on = 1;
    p.mode = kPreviewLine;
    p.x0 = sx;
    p.y0 = sy;
    p.x1 = ex;
    p.y1 = ey;
    p.step_x = step.step_x;
    p.step_y = step.step_y;
    p.start_node = line_start_node;
    p.end_node = line_end_node;
  }
  // A gesture that began on empty space (or with Shift) starts at the press
  // point: -2 keeps later passes from taking a node as the start.
  if (starting && line_start_node == -1) line_start_node = -2;
}

void Editor::commit_craft(Scene& scene, Ui& /*ui*/) {
  // Only what this gesture's preview showed is built: its mode decides
  // (Shift pressed or let go in the release pass changes nothing), and with
  // no preview (the press was not seen by the craft tool, or the right
  // button cancelled it) nothing is built.
  const CraftPreview& p = scene.preview;
  if (p.on) {
    if (p.mode == kPreviewGrid) {
      scene.build_plate();
    } else if (p.mode == kPreviewLine) {
      build_craft_string(scene, p, line_start_node, line_end_node);
    }
  }
  end_craft_gesture(scene);
}
