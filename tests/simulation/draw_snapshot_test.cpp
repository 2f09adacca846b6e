/*
 * Checks how scene state becomes draw records and how those records reach a reader.
 * `whole_level_value` turns a level into a whole step and scales it. `fill_draw_snapshot` copies
 * the active nodes and springs of a `Scene` into a flat `DrawSnapshot`. `DrawSnapshotBuffer` hands
 * snapshots from a writer to a reader: `publish` stamps each copy with a rising serial, `acquire`
 * moves the reader to the newest one, and `current` keeps returning the slot the reader last
 * acquired. A second thread publishes while the reader acquires, to check that no snapshot mixes
 * two publications.
 */
#include "simulation/draw_snapshot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>

namespace {

// Rounding is half up: 0.4 gives 0, 0.5 gives 1 and 63.5 gives 64. Results are clamped to 0..127,
// so -3 gives 0 and 500 or infinity give 127, and NaN gives 0. Each expected value is the whole
// level times the same scale.
TEST(WholeLevelValue, RoundsHalfUpAndClamps) {
  const float scale = 1.0f / 127.0f;
  struct Case {
    float level;
    float expected;
  };
  const Case cases[] = {
      {0.0f, 0.0f},
      {0.4f, 0.0f},
      {0.5f, 1.0f * scale},
      {63.5f, 64.0f * scale},
      {126.5f, 127.0f * scale},
      {127.0f, 127.0f * scale},
      {-3.0f, 0.0f},
      {500.0f, 127.0f * scale},
      {std::numeric_limits<float>::quiet_NaN(), 0.0f},
      {std::numeric_limits<float>::infinity(), 127.0f * scale},
  };
  // The comparison is exact, so the whole level must be multiplied by `scale` exactly as the
  // expected values are. Streaming `c.level` names the failing input.
  for (const Case& c : cases) EXPECT_EQ(whole_level_value(c.level, scale), c.expected) << c.level;
}

// Two nodes (3 and 7) and one spring (2) with A = 3 and B = 7.
class DrawSnapshotFill : public ::testing::Test {
 protected:
  // Spring 2 joins node 3 as end A and node 7 as end B. Its three levels (127, 0 and 63.5) give a
  // top value, a zero value and a value that rounds up in one record.
  void SetUp() override {
    scene = std::make_unique<Scene>(44100, 64);
    make_node(3, 10, 20, 63.5f);
    make_node(7, 30, 40, 0.4f);
    Spring& s = scene->springs[2];
    s.active = 1;
    s.a = &scene->nodes[3];
    s.b = &scene->nodes[7];
    s.highlight = 5;
    scene->stiffness_levels.level[2] = 127.0f;
    scene->damping_levels.level[2] = 0.0f;
    scene->length_levels.level[2] = 63.5f;
  }
  void make_node(int id, float x, float y, float level) {
    Node& n = scene->nodes[id];
    n.active = 1;
    n.x = x;
    n.y = y;
    // Only node 3 is highlighted, so only its record should carry kind 2.
    n.highlight = id == 3 ? 2 : 0;
    scene->mass_levels.level[id] = level;
  }
  std::unique_ptr<Scene> scene;
};

// Node 3 comes before node 7 because records follow id order. Node 7's mass level 0.4 rounds down
// to size 0. The spring record starts at end B (node 7), its `size1` comes from end A's mass
// level, and its kind comes from the spring's highlight.
TEST_F(DrawSnapshotFill, RecordsActiveItemsInIdOrderWithBEndFirst) {
  auto snap = std::make_unique<DrawSnapshot>();
  fill_draw_snapshot(*scene, *snap);
  ASSERT_EQ(snap->node_count, 2);
  EXPECT_EQ(snap->nodes[0].x, 10.0f);
  EXPECT_EQ(snap->nodes[0].size, 64.0f * scene->mass_levels.scale);
  EXPECT_EQ(snap->nodes[0].kind, 2);
  EXPECT_EQ(snap->nodes[1].x, 30.0f);
  EXPECT_EQ(snap->nodes[1].size, 0.0f);
  ASSERT_EQ(snap->spring_count, 1);
  const SpringDrawRecord& r = snap->springs[0];
  EXPECT_EQ(r.x0, 30.0f);  // B = node 7
  EXPECT_EQ(r.y0, 40.0f);
  EXPECT_EQ(r.x1, 10.0f);  // A = node 3
  EXPECT_EQ(r.size1, 64.0f * scene->mass_levels.scale);
  EXPECT_EQ(r.kind, 5);
  EXPECT_EQ(r.stiffness, 127.0f * scene->stiffness_levels.scale);
  EXPECT_EQ(r.damping, 0.0f);
  EXPECT_EQ(r.length_factor, 64.0f * scene->length_levels.scale);
}

TEST(DrawSnapshotBufferTest, ReaderKeepsItsSlotUntilANewerOneIsPublished) {
  auto scene = std::make_unique<Scene>(44100, 64);
  auto buffer = std::make_unique<DrawSnapshotBuffer>();
  // Serial 0 marks the empty slot a reader gets before any publication.
  EXPECT_EQ(buffer->acquire().serial, 0u);  // nothing published yet
  scene->nodes[0].active = 1;
  scene->nodes[0].x = 1.0f;
  buffer->publish(*scene);
  scene->nodes[0].x = 2.0f;
  // The reader acquires only after two publications, so it sees serial 2 and never serial 1.
  buffer->publish(*scene);
  const DrawSnapshot& a = buffer->acquire();
  EXPECT_EQ(a.serial, 2u);
  EXPECT_EQ(a.nodes[0].x, 2.0f);
  // More publishing does not touch the slot the reader holds.
  for (int i = 3; i < 10; ++i) {
    scene->nodes[0].x = static_cast<float>(i);
    buffer->publish(*scene);
  }
  // Serials 3 to 9 were published, but `current` still returns the slot taken by the last
  // `acquire`.
  EXPECT_EQ(buffer->current().serial, 2u);
  EXPECT_EQ(buffer->current().nodes[0].x, 2.0f);
  // `acquire` skips the snapshots in between and jumps straight to the newest one, serial 9.
  EXPECT_EQ(buffer->acquire().serial, 9u);
  EXPECT_EQ(buffer->current().nodes[0].x, 9.0f);
  // Without a newer publication the reader keeps the same slot.
  EXPECT_EQ(buffer->acquire().serial, 9u);
}

// The writer rewrites the whole scene so that every record of one
// publication carries the same value and a different count of items; the
// reader must never see two publications mixed or a spring without ends.
TEST(DrawSnapshotBufferTest, ConcurrentReaderNeverSeesAMixedSnapshot) {
  auto scene = std::make_unique<Scene>(44100, 64);
  auto buffer = std::make_unique<DrawSnapshotBuffer>();
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int round = 1; round <= 4000; ++round) {
      // Each round has between 1 and 50 nodes (`1 + round % 50`), with springs chaining i to i +
      // 1. Round 120, for example, builds 21 nodes and 20 springs, all with x = 120.
      const int count = 1 + round % 50;
      for (int i = 0; i < 64; ++i) {
        Node& n = scene->nodes[i];
        n.active = i < count;
        n.x = static_cast<float>(round);
        n.y = static_cast<float>(count);
        Spring& s = scene->springs[i];
        const bool on = i + 1 < count;
        s.active = on;
        s.a = on ? &scene->nodes[i] : nullptr;
        s.b = on ? &scene->nodes[i + 1] : nullptr;
      }
      scene->preview.on = 1;
      scene->preview.x0 = static_cast<float>(round);
      scene->preview.x1 = static_cast<float>(round);
      buffer->publish(*scene);
    }
    done = true;
  });
  uint64_t last_serial = 0;
  int frames = 0;
  // The loop runs until the writer has finished and at least ten frames have been read, so a fast
  // writer cannot leave the reader unchecked.
  while (!done.load() || frames < 10) {
    const DrawSnapshot& snap = buffer->acquire();
    ++frames;
    // A reader must never go back to an older publication.
    ASSERT_GE(snap.serial, last_serial);
    last_serial = snap.serial;
    if (snap.serial == 0) continue;
    // Node 0 carries its publication's round in x and its item count in y. Every other value
    // checked below must agree with these two.
    const float round = snap.nodes[0].x;
    const int count = static_cast<int>(snap.nodes[0].y);
    ASSERT_EQ(snap.node_count, count);
    ASSERT_EQ(snap.spring_count, count - 1);
    for (int i = 0; i < snap.node_count; ++i) ASSERT_EQ(snap.nodes[i].x, round);
    // A spring record's `x0` comes from end B (node i + 1), which also holds the round.
    for (int i = 0; i < snap.spring_count; ++i) ASSERT_EQ(snap.springs[i].x0, round);
    ASSERT_EQ(snap.preview.x0, round);
    ASSERT_EQ(snap.preview.x1, round);
  }
  writer.join();
  // Each of the 4000 rounds publishes once, so after the join the newest serial is 4000.
  EXPECT_EQ(buffer->acquire().serial, 4000u);
}

}  // namespace
