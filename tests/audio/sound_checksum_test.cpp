// The whole sound, to the bit. The music box is struck, one of its strings
// dragged and let go, and heard from a listening point that moves, for about
// a second, through the block path and the output stage as the stream
// callback runs them. The checksum of every output bit was recorded from
// the model as it stood; any change to the arithmetic of the step, the drags,
// the listening point or the output stage, however small, changes it. A
// change meant to alter the sound records the new checksum here, and says
// why in its commit. Every instruction set's kernels give the same bits, so
// the one checksum holds for each set the processor runs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ios>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio_test_support.h"
#include "files/scene_file_io.h"
#include "simulation/scene.h"
#include "simulation/scene_builders.h"
#include "simulation/step_isa_params.h"

namespace {

// 689 blocks of 64 samples: a little over one second at 44,100 Hz.
constexpr int kBlocks = 689;
constexpr uint64_t kRecordedChecksum = 0x3be9f5902dec4ab5;

// FNV-1a, 64 bits, over the bytes of every float as it lies in memory.
uint64_t checksum(const std::vector<float>& samples) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (float v : samples) {
    unsigned char bytes[sizeof v];
    std::memcpy(bytes, &v, sizeof v);
    for (unsigned char c : bytes) {
      h ^= c;
      h *= 0x100000001b3ull;
    }
  }
  return h;
}

struct Strike {
  int block;
  int node;  // a mass of one of the music box's instruments
  float vx, vy;
};

// One strike per instrument at the start, one more later on.
const Strike kStrikes[] = {
    {0, 2, 6.0f, -4.5f},    {0, 12, -3.25f, 7.0f}, {0, 19, 5.5f, 5.5f},  {0, 26, -7.0f, -2.0f},
    {0, 32, 4.75f, -6.25f}, {0, 40, -5.0f, 3.5f},  {0, 58, 2.5f, 8.0f},  {0, 80, -6.5f, -5.75f},
    {0, 87, 7.25f, 1.5f},   {450, 38, 5.0f, -6.0f},
};
// The drag: node 55 follows the pointer by (4, -3) pixels a block for 20
// blocks, then is let go.
constexpr int kDragNode = 55;
constexpr int kDragFrom = 300, kDragTo = 320;

class SoundChecksum : public step_isa::EachSet {};

TEST_P(SoundChecksum, StruckMusicBoxSoundsToTheBitAsRecorded) {
  const char* root = std::getenv("HALVORA_SOURCE_DIR");
  ASSERT_NE(root, nullptr);
  auto scene = std::make_unique<Scene>(44100, 64);
  ASSERT_TRUE(use_step_isa(*scene, GetParam()));
  ASSERT_TRUE(load_scene_file(*scene, std::string(root) + "/data/tutorial_scene.dat"));
  // Every node the script moves is a mass that moves, so none of it is lost
  // on an anchor should the file change.
  for (const Strike& s : kStrikes) {
    const Node& n = scene->nodes[s.node];
    ASSERT_TRUE(n.active && n.free && n.inv_mass != 0.0f) << "node " << s.node;
  }
  ASSERT_NE(scene->nodes[kDragNode].inv_mass, 0.0f);
  // The pointer in the middle of a 1280 by 720 window.
  scene_builders::listen_at(*scene, 640.0f, 360.0f, 720.0f);

  const std::vector<float> out = audio_test::render_offline(*scene, kBlocks, [](Scene& s, int block) {
    for (const Strike& k : kStrikes) {
      if (k.block != block) continue;
      s.nodes[k.node].vx += k.vx;
      s.nodes[k.node].vy += k.vy;
    }
    if (block == 200) {  // the pointer moves away; the listening point follows it
      s.listen_x.target = 300.0f;
      s.listen_y.target = 250.0f;
    }
    if (block >= kDragFrom && block < kDragTo) s.grab_nodes(IdList{kDragNode}, 4.0f, -3.0f);
    if (block == kDragTo) s.release_nodes(IdList{kDragNode});
  });

  // A checksum of silence or of a broken run would guard nothing.
  float peak = 0.0f;
  for (float v : out) {
    ASSERT_TRUE(std::isfinite(v));
    peak = std::fmax(peak, std::fabs(v));
  }
  EXPECT_GT(peak, 0.05f);
  EXPECT_EQ(spring_kernels_of(*scene).isa, GetParam());
  EXPECT_EQ(checksum(out), kRecordedChecksum)
      << "the sound changed: output checksum 0x" << std::hex << checksum(out) << " (peak " << peak << ")";
}

INSTANTIATE_TEST_SUITE_P(EachInstructionSet, SoundChecksum, step_isa::kAllSets, step_isa::test_name);

}  // namespace
