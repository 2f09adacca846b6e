/*
 * Turns the live Scene into flat draw records for the main thread. fill_draw_snapshot packs the
 * active nodes, then the live springs, into the front of their arrays in id order, turning every
 * level into a value with whole_level_value, and copies the craft preview.
 * DrawSnapshotBuffer::publish fills the TripleBuffer's write slot, stamps it and publishes it.
 * acquire switches to the newest published slot and returns it.
 */
#include "simulation/draw_snapshot.h"

#include <cmath>

float whole_level_value(float level, float scale) {
  float clamped = level;
  if (!(clamped >= 0.0f)) clamped = 0.0f;  // also catches NaN
  if (clamped > 127.0f) clamped = 127.0f;
  // Rounds to the nearest whole level, with halves going up. For example, 63.5 becomes 64 and 200
  // clamps to 127, giving 127 * scale.
  const int whole = static_cast<int>(clamped + 0.5f);
  return static_cast<float>(whole) * scale;
}

void fill_draw_snapshot(const Scene& scene, DrawSnapshot& out) {
  const float mass_scale = scene.mass_levels.scale;
  int32_t n = 0;
  for (int i = 0; i < kMaxNodes; ++i) {
    const Node& node = scene.nodes[i];
    if (!node.active) continue;
    // n counts only active nodes, so the records stay packed and node_count tells the reader how
    // many are valid.
    out.nodes[n++] = NodeDrawRecord{node.x, node.y, whole_level_value(scene.mass_levels.level[node.id], mass_scale),
                                    node.highlight};
  }
  out.node_count = n;
  int32_t s = 0;
  for (int i = 0; i < kMaxSprings; ++i) {
    if (!scene.has_live_spring(i)) continue;
    const Spring& spring = scene.springs[i];
    const Node& a = *spring.a;
    const Node& b = *spring.b;
    // Records list end B first, matching SpringDrawRecord's end 0. has_live_spring has just
    // confirmed that both end pointers are set.
    out.springs[s++] = SpringDrawRecord{
        b.x, b.y, whole_level_value(scene.mass_levels.level[b.id], mass_scale),
        a.x, a.y, whole_level_value(scene.mass_levels.level[a.id], mass_scale),
        spring.highlight,
        whole_level_value(scene.stiffness_levels.level[spring.id], scene.stiffness_levels.scale),
        whole_level_value(scene.damping_levels.level[spring.id], scene.damping_levels.scale),
        whole_level_value(scene.length_levels.level[spring.id], scene.length_levels.scale)};
  }
  out.spring_count = s;
  out.preview = scene.preview;
}

DrawSnapshotBuffer::DrawSnapshotBuffer() = default;

void DrawSnapshotBuffer::publish(const Scene& scene) {
  DrawSnapshot& slot = pictures_.write_slot();
  fill_draw_snapshot(scene, slot);
  // The serial is stamped before publish, so the reader sees it together with the records it
  // belongs to.
  slot.serial = ++serial_;
  pictures_.publish();
}

const DrawSnapshot& DrawSnapshotBuffer::acquire() {
  pictures_.acquire();
  return pictures_.read_slot();
}
