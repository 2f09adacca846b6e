// One thread plays the audio side (builds, deletes, loads, clears, steps and
// publishes a picture after each) while another plays the frame loop (takes
// the newest picture and collects both feeds every frame). Every picture a
// frame gets must be one publication, whole.
//
// To tell publications apart, each is tagged just before it goes out: tag t
// sets every level of every active node and spring to t % 128 (levels only
// show in pictures and files; the sound never reads them) and lays the craft
// preview on the horizontal line y = 1000 + t, as a one-row grid for even t
// and a string for odd t. The frame then finds t in the preview's records
// and checks everything else against it: every scene record's levels, the
// number of scene records the audio thread counted for t, and the preview's
// shape. A picture mixed from two publications, or with its preview read from
// the live model, has records that disagree.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "simulation/craft_walk.h"
#include "simulation/draw_snapshot.h"
#include "simulation/scene.h"
#include "simulation/scene_build.h"
#include "simulation/scene_invariants.h"

namespace {

constexpr int kRounds = 300;
constexpr int kPublishesPerRound = 5;
constexpr float kTagBaseY = 1000.0f;

std::string source_file(const char* rel) {
  const char* root = std::getenv("HALVORA_SOURCE_DIR");
  return std::string(root ? root : ".") + "/" + rel;
}

float tag_level(int t) { return static_cast<float>(t % 128); }

// The tagged preview of publication t, on the line y = 1000 + t: for even t
// a one-row grid from x 100 toward 400, for odd t a string from 700 to 100
// (twice the points).
CraftPreview tag_preview(int t) {
  const float y = kTagBaseY + static_cast<float>(t);
  if (t % 2 == 0) return CraftPreview{1, kPreviewGrid, 400.0f, y - 10.0f, 100.0f, y, 50.0f, -50.0f, -1, -1};
  const LineStep st = craft_line_step(700.0f, y, 100.0f, y, 50);
  return CraftPreview{1, kPreviewLine, 700.0f, y, 100.0f, y, st.step_y, st.step_x, -1, -1};
}

// Records of one kind in a picture: the scene's own (highlight 0 here) and
// the preview's.
struct Split {
  std::vector<NodeDrawRecord> scene_nodes, preview_nodes;
  std::vector<SpringDrawRecord> scene_springs, preview_springs;
};

Split split(const std::deque<NodeDrawRecord>& nodes, const std::deque<SpringDrawRecord>& springs) {
  Split out;
  for (const NodeDrawRecord& r : nodes) {
    (r.kind == kHighlightPreview ? out.preview_nodes : out.scene_nodes).push_back(r);
  }
  for (const SpringDrawRecord& r : springs) {
    (r.kind == kHighlightPreview ? out.preview_springs : out.scene_springs).push_back(r);
  }
  return out;
}

// How many preview records each shape gives, read off a picture taken with
// one thread.
struct PreviewShape {
  size_t nodes, springs;
};
PreviewShape shape_of(int t) {
  auto scene = std::make_unique<Scene>(44100, 64);
  scene->preview = tag_preview(t);
  scene->publish_draw_snapshot();
  scene->acquire_draw_snapshot();
  std::deque<NodeDrawRecord> nodes;
  std::deque<SpringDrawRecord> springs;
  scene->collect_node_records(nodes);
  scene->collect_spring_records(springs);
  return PreviewShape{nodes.size(), springs.size()};
}

TEST(DrawFeedsThreaded, FramesNeverSeeHalfAnEdit) {
  const PreviewShape grid = shape_of(0), line = shape_of(1);
  ASSERT_GT(grid.nodes, 1u);
  ASSERT_GT(grid.springs, 0u);
  ASSERT_GT(line.nodes, 1u);
  ASSERT_NE(line.nodes, grid.nodes);

  auto scene = std::make_unique<Scene>(44100, 64);
  // Each publication is tagged through the levels of every active item,
  // which leaves them apart from their derived values on purpose.
  const SceneCheckPause tagged_levels;
  const std::string music_box = source_file("data/tutorial_scene.dat");
  // The model loads images; the file is read here, once.
  std::ifstream music_box_file(music_box, std::ios::binary);
  const std::vector<unsigned char> music_box_image((std::istreambuf_iterator<char>(music_box_file)),
                                                   std::istreambuf_iterator<char>());
  ASSERT_FALSE(music_box_image.empty()) << music_box;
  // What the audio thread counted for each publication, stored before it
  // goes out: active nodes and active springs.
  const int publications = kRounds * kPublishesPerRound + 1;
  std::unique_ptr<std::atomic<int>[]> node_count(new std::atomic<int>[publications]);
  std::unique_ptr<std::atomic<int>[]> spring_count(new std::atomic<int>[publications]);
  for (int i = 0; i < publications; ++i) node_count[i] = spring_count[i] = -1;
  std::atomic<bool> done{false};
  std::atomic<bool> stop{false};  // the frame side failed

  std::thread audio([&] {
    Scene& s = *scene;
    int t = 0;
    auto publish = [&] {
      ++t;
      int nodes = 0, springs = 0;
      for (int i = 0; i < kMaxNodes; ++i) {
        if (!s.nodes[i].active) continue;
        s.mass_levels.level[i] = tag_level(t);
        ++nodes;
      }
      for (int i = 0; i < kMaxSprings; ++i) {
        if (!s.springs[i].active) continue;
        s.stiffness_levels.level[i] = s.damping_levels.level[i] = s.length_levels.level[i] = tag_level(t);
        ++springs;
      }
      s.preview = tag_preview(t);
      node_count[t].store(nodes, std::memory_order_relaxed);
      spring_count[t].store(springs, std::memory_order_relaxed);
      s.publish_draw_snapshot();
    };
    for (int round = 0; round < kRounds && !stop.load(); ++round) {
      // A plate, then a string, as the craft tool builds them.
      s.preview = CraftPreview{1, kPreviewGrid, 400.0f, 400.0f, 100.0f, 100.0f, -50.0f, -50.0f, -1, -1};
      s.build_plate();
      publish();
      const LineStep st = craft_line_step(600.0f, 100.0f, 900.0f, 300.0f, 50);
      const CraftPreview string{1, kPreviewLine, 600.0f, 100.0f, 900.0f, 300.0f, st.step_y, st.step_x, -1, -1};
      build_craft_string(s, string, -1, -1);
      publish();
      s.step_block();
      publish();
      // Delete half of what exists, then replace it all.
      IdList doomed;
      for (int i = 0; i < kMaxNodes; i += 2)
        if (s.nodes[i].active) doomed.push_back(i);
      s.delete_nodes(doomed);
      s.step_block();
      publish();
      if (round % 3 == 0) {
        EXPECT_TRUE(s.load_image(music_box_image.data(), music_box_image.size())) << music_box;
      } else {
        s.clear();
      }
      s.step_block();
      publish();
    }
    done = true;
  });

  int frames = 0, tagged = 0, distinct = 0, last_tag = 0;
  // One frame; a fatal failure when its picture is not one publication.
  auto frame = [&] {
    scene->acquire_draw_snapshot();
    std::deque<NodeDrawRecord> nodes;
    std::deque<SpringDrawRecord> springs;
    scene->collect_node_records(nodes);
    scene->collect_spring_records(springs);
    ++frames;
    const Split pic = split(nodes, springs);
    if (pic.preview_nodes.empty()) {
      // Only the picture from before the first publication has no preview;
      // it is empty.
      ASSERT_TRUE(nodes.empty() && springs.empty()) << "frame " << frames << ": a picture without its preview";
      return;
    }
    const float y = pic.preview_nodes.front().y;
    const int t = static_cast<int>(y - kTagBaseY);
    ASSERT_EQ(kTagBaseY + static_cast<float>(t), y);
    ASSERT_GT(t, 0);
    ASSERT_LT(t, publications);
    SCOPED_TRACE(::testing::Message() << "frame " << frames << ", publication " << t);
    ++tagged;
    if (t != last_tag) ++distinct, last_tag = t;

    // The preview: one shape, all on the tag's line.
    const PreviewShape& want = t % 2 == 0 ? grid : line;
    ASSERT_EQ(pic.preview_nodes.size(), want.nodes);
    ASSERT_EQ(pic.preview_springs.size(), want.springs);
    for (const NodeDrawRecord& r : pic.preview_nodes) ASSERT_EQ(r.y, y);
    for (const SpringDrawRecord& r : pic.preview_springs) {
      ASSERT_EQ(r.y0, y);
      ASSERT_EQ(r.y1, y);
    }

    // The scene's records: as many as were active, every level the tag's.
    ASSERT_EQ(static_cast<int>(pic.scene_nodes.size()), node_count[t].load(std::memory_order_relaxed));
    ASSERT_EQ(static_cast<int>(pic.scene_springs.size()), spring_count[t].load(std::memory_order_relaxed));
    const float level = whole_level_value(tag_level(t), scene->mass_levels.scale);
    for (const NodeDrawRecord& r : pic.scene_nodes) ASSERT_EQ(r.size, level);
    for (const SpringDrawRecord& r : pic.scene_springs) {
      ASSERT_EQ(r.size0, level);
      ASSERT_EQ(r.size1, level);
      ASSERT_EQ(r.stiffness, level);
      ASSERT_EQ(r.damping, level);
      ASSERT_EQ(r.length_factor, level);
    }
  };
  while (!done.load() || frames < 5) {
    frame();
    if (::testing::Test::HasFatalFailure()) {
      stop = true;
      break;
    }
  }
  audio.join();
  if (::testing::Test::HasFatalFailure()) return;
  EXPECT_GT(frames, 5);
  // The frames saw the pictures change while the audio side worked.
  EXPECT_GT(distinct, 1);
  EXPECT_GT(tagged, 1);
}

}  // namespace
