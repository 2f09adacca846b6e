#pragma once
// What the main thread draws of the Scene, handed over from the audio thread
// without either thread waiting for the other.
//
// After every callback the audio thread writes the draw records of every
// active node and spring (in id order) and a copy of the craft preview into
// the free slot of a TripleBuffer and publishes it with one atomic exchange.
// At the start of a frame the main thread takes the newest published slot
// and reads only that: it never sees half an edit, a cleared spring end, or
// preview fields of two different updates.
#include <cstdint>

#include "concurrency/triple_buffer.h"
#include "simulation/scene.h"

struct NodeDrawRecord {
  float x;
  float y;
  float size;    // whole mass level / 127; 0 for an anchor
  int32_t kind;  // highlight kind
};

struct SpringDrawRecord {
  float x0, y0, size0;  // end 0: the spring's B end
  float x1, y1, size1;  // end 1: the spring's A end
  int32_t kind;
  float stiffness;
  float damping;
  float length_factor;
};

// One level as a draw value: the whole level / 127, the level clamped to
// 0..127 first (a NaN counts as 0) so that no value leaves 0..1.
float whole_level_value(float level, float scale);

struct DrawSnapshot {
  uint64_t serial = 0;  // number of the callback that wrote it; 0 = never written
  int32_t node_count = 0;
  int32_t spring_count = 0;
  NodeDrawRecord nodes[kMaxNodes];
  SpringDrawRecord springs[kMaxSprings];
  CraftPreview preview;
};

class DrawSnapshotBuffer {
 public:
  DrawSnapshotBuffer();

  // Audio thread: fill the free slot from the scene, then publish it.
  void publish(const Scene& scene);

  // Main thread: take the newest published slot (if a newer one exists) and
  // return it; the returned slot stays untouched by the writer until the
  // next acquire.
  const DrawSnapshot& acquire();

  // Main thread: the slot taken by the last acquire.
  const DrawSnapshot& current() const { return pictures_.read_slot(); }

 private:
  TripleBuffer<DrawSnapshot> pictures_;
  uint64_t serial_ = 0;  // audio thread
};

// Fills one snapshot from the scene; exposed for tests and the benchmark.
void fill_draw_snapshot(const Scene& scene, DrawSnapshot& out);
