// The Scene's two draw feeds. They run on the main thread and read only the
// draw picture taken at the start of the frame (see draw_snapshot.h): the
// records of the active items as the audio thread copied them, and the craft
// preview as one consistent copy, walked exactly as a release would build it.
#include <deque>

#include "simulation/craft_walk.h"
#include "simulation/draw_snapshot.h"
#include "simulation/scene.h"

namespace {

constexpr float kPreviewLevel = 0.5f;

SpringDrawRecord preview_segment(float x0, float y0, float size0, float x1, float y1, float size1) {
  return SpringDrawRecord{
      x0, y0, size0, x1, y1, size1, kHighlightPreview, kPreviewLevel, kPreviewLevel, kPreviewLevel};
}

float grid_size(const GridWalk& walk, float x, float y) { return walk.on_border(x, y) ? 0.0f : 0.5f; }

}  // namespace

void Scene::collect_node_records(std::deque<NodeDrawRecord>& out) const {
  const DrawSnapshot& snap = draw_snapshots->current();
  out.insert(out.end(), snap.nodes, snap.nodes + snap.node_count);

  const CraftPreview& p = snap.preview;
  if (!p.on) return;
  if (p.mode == kPreviewGrid) {
    GridWalk walk(p);
    GridPoint pt;
    while (walk.next(pt)) out.push_back(NodeDrawRecord{pt.x, pt.y, pt.border ? 0.0f : 0.5f, kHighlightPreview});
  } else if (p.mode == kPreviewLine) {
    LineWalk walk(p);
    LinePoint pt;
    while (walk.next(pt)) {
      // An end that lies on an existing node is drawn by that node itself.
      if (pt.first) {
        if (p.end_node < 0) out.push_back(NodeDrawRecord{pt.x, pt.y, 0.0f, kHighlightPreview});
      } else if (pt.last) {
        if (p.start_node < 0) out.push_back(NodeDrawRecord{pt.x, pt.y, 0.0f, kHighlightPreview});
      } else {
        out.push_back(NodeDrawRecord{pt.x, pt.y, 0.5f, kHighlightPreview});
      }
    }
  }
}

void Scene::collect_spring_records(std::deque<SpringDrawRecord>& out) const {
  const DrawSnapshot& snap = draw_snapshots->current();
  out.insert(out.end(), snap.springs, snap.springs + snap.spring_count);

  const CraftPreview& p = snap.preview;
  if (!p.on) return;
  if (p.mode == kPreviewGrid) {
    GridWalk walk(p);
    GridPoint pt;
    while (walk.next(pt)) {
      const float size = pt.border ? 0.0f : 0.5f;
      if (pt.x != p.x1) {
        const float bx = pt.x + p.step_x;
        out.push_back(preview_segment(pt.x, pt.y, size, bx, pt.y, grid_size(walk, bx, pt.y)));
      }
      if (pt.y != p.y1) {
        const float by = pt.y + p.step_y;
        out.push_back(preview_segment(pt.x, pt.y, size, pt.x, by, grid_size(walk, pt.x, by)));
      }
    }
  } else if (p.mode == kPreviewLine) {
    LineWalk walk(p);
    LinePoint pt;
    bool previous_first = false;
    bool have_previous = false;
    while (walk.next(pt)) {
      if (have_previous) {
        const float size = (pt.first || pt.last) ? 0.0f : 0.5f;
        out.push_back(preview_segment(pt.x, pt.y, size, pt.x + p.step_x, pt.y + p.step_y,
                                      previous_first ? 0.0f : 0.5f));
      }
      have_previous = true;
      previous_first = pt.first;
    }
  }
}
