// One thread plays the audio side (edits, deletes, loads, steps and
// publishes a picture after every block) while another plays the frame loop
// (takes the newest picture and collects both feeds every frame). Every
// record a frame gets must be a whole, finite picture.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <thread>

#include "simulation/craft_walk.h"
#include "simulation/draw_snapshot.h"
#include "simulation/scene.h"
#include "simulation/scene_build.h"

namespace {

std::string source_file(const char* rel) {
  const char* root = std::getenv("HALVORA_SOURCE_DIR");
  return std::string(root ? root : ".") + "/" + rel;
}

TEST(DrawFeedsThreaded, FramesNeverSeeHalfAnEdit) {
  auto scene = std::make_unique<Scene>(44100, 64);
  std::atomic<bool> done{false};
  const std::string music_box = source_file("data/tutorial_scene.dat");

  std::thread audio([&] {
    for (int round = 0; round < 300; ++round) {
      Scene& s = *scene;
      // A plate under a grid preview, then a string under a line preview.
      s.preview = CraftPreview{1, kPreviewGrid, 400.0f, 400.0f, 100.0f, 100.0f, -50.0f, -50.0f, -1, -1};
      s.publish_draw_snapshot();
      s.build_plate();
      const LineStep st = craft_line_step(600.0f, 100.0f, 900.0f, 300.0f, 50);
      s.preview = CraftPreview{1, kPreviewLine, 600.0f, 100.0f, 900.0f, 300.0f, st.step_y, st.step_x, -1, -1};
      s.publish_draw_snapshot();
      build_craft_string(s, s.preview, -1, -1);
      s.preview.on = 0;
      s.step_block();
      s.publish_draw_snapshot();
      // Delete half of what exists, strike the rest, then replace it all.
      IdList doomed;
      for (int i = 0; i < kMaxNodes; i += 2)
        if (s.nodes[i].active) doomed.push_back(i);
      s.delete_nodes(doomed);
      s.step_block();
      s.publish_draw_snapshot();
      if (round % 3 == 0) {
        ASSERT_TRUE(s.load(music_box));
      } else {
        s.clear();
      }
      s.step_block();
      s.publish_draw_snapshot();
    }
    done = true;
  });

  int frames = 0;
  while (!done.load() || frames < 5) {
    scene->acquire_draw_snapshot();
    std::deque<NodeDrawRecord> nodes;
    std::deque<SpringDrawRecord> springs;
    scene->collect_node_records(nodes);
    scene->collect_spring_records(springs);
    ++frames;
    ASSERT_LE(nodes.size(), 1024u + 4096u);
    for (const NodeDrawRecord& r : nodes) {
      ASSERT_TRUE(std::isfinite(r.x) && std::isfinite(r.y));
      ASSERT_GE(r.size, 0.0f);
      ASSERT_LE(r.size, 1.0f);
    }
    for (const SpringDrawRecord& r : springs) {
      ASSERT_TRUE(std::isfinite(r.x0) && std::isfinite(r.y0) && std::isfinite(r.x1) && std::isfinite(r.y1));
      ASSERT_GE(r.stiffness, 0.0f);
      ASSERT_LE(r.stiffness, 1.0f);
    }
  }
  audio.join();
  EXPECT_GT(frames, 5);
}

}  // namespace
