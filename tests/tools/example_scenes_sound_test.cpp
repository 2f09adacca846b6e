// Every instrument of the two example scenes is silent at rest and sounds
// when struck; the music box holds something that rings long and something
// muffled.
//
// A string under tension is not quite still right after a load: the springs
// act in place, one after the other, so within a sample each damping term
// sees its neighbour's tension kick, which shifts the balance a little. That
// settles within a few milliseconds to a faint ring (some 50 dB below a
// strike) that dies away with the instrument's own decay.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "files/scene_file_io.h"
#include "simulation/scene.h"

namespace {

std::string source_path(const std::string& rel) {
  const char* root = std::getenv("HALVORA_SOURCE_DIR");
  return std::string(root ? root : ".") + "/" + rel;
}

constexpr int kRate = 44100;

// Loads the file, puts the listening point near node `at` with the reach the
// input pass gives on a 1280 by 720 window, and runs `blocks` blocks,
// striking the node (as the strike tool would, with a fixed direction) after
// `rest_blocks` of them. Returns every sample.
std::vector<float> listen(const std::string& path, int at, bool strike, int blocks) {
  auto scene = std::make_unique<Scene>(kRate, 64);
  EXPECT_TRUE(load_scene_file(*scene, path));
  scene->listen_reach = 1024.0f * 1.5f;
  scene->listen_reach_inv = 1.0f / scene->listen_reach;
  scene->listen_x.target = scene->listen_x.value = scene->nodes[at].x + 30.0f;
  scene->listen_y.target = scene->listen_y.value = scene->nodes[at].y + 40.0f;
  if (strike) {
    scene->nodes[at].vx += 7.5f * 0.5f;
    scene->nodes[at].vy += 7.5f * 0.8660254f;
  }
  std::vector<float> out;
  for (int b = 0; b < blocks; ++b) {
    scene->step_block();
    out.insert(out.end(), scene->block, scene->block + scene->block_size);
  }
  return out;
}

double rms(const std::vector<float>& v, double from_s, double to_s) {
  const size_t a = static_cast<size_t>(from_s * kRate), b = std::min(v.size(), static_cast<size_t>(to_s * kRate));
  double e = 0;
  for (size_t i = a; i < b; ++i) e += static_cast<double>(v[i]) * v[i];
  return std::sqrt(e / static_cast<double>(b - a));
}

float peak(const std::vector<float>& v, double from_s = 0.0) {
  float m = 0;
  for (size_t i = static_cast<size_t>(from_s * kRate); i < v.size(); ++i) m = std::max(m, std::fabs(v[i]));
  return m;
}

struct Instrument {
  int struck;  // a medallion of it, in the first third of its ids
  int size;
};

std::vector<Instrument> instruments_of(const std::string& path) {
  auto scene = std::make_unique<Scene>(kRate, 64);
  EXPECT_TRUE(load_scene_file(*scene, path));
  std::vector<Instrument> found;
  for (int i = 0; i < kMaxNodes; ++i) {
    if (!scene->nodes[i].active || scene->node_links[i].visited) continue;
    IdList group;
    scene->collect_connected_nodes(i, group);
    std::vector<int> masses;
    for (int id : group) {
      if (scene->nodes[id].inv_mass != 0.0f) masses.push_back(id);
    }
    if (!masses.empty()) found.push_back({masses[masses.size() / 3], static_cast<int>(group.size())});
  }
  return found;
}

TEST(ExampleSceneSound, EveryInstrumentIsQuietAtRestAndSoundsWhenStruck) {
  for (const char* file : {"data/tutorial_scene.dat", "user/user_scene.dat"}) {
    const std::string path = source_path(file);
    const auto found = instruments_of(path);
    ASSERT_FALSE(found.empty()) << file;
    for (const Instrument& inst : found) {
      const auto still = listen(path, inst.struck, false, 160);
      const auto struck = listen(path, inst.struck, true, 160);
      EXPECT_LT(peak(still), 1e-3f) << file << ", instrument of node " << inst.struck << " jumps at the load";
      EXPECT_GT(peak(struck), 5e-3f) << file << ", instrument of node " << inst.struck << " is silent when struck";
      EXPECT_GT(peak(struck), 100.0f * peak(still, 0.05)) << file << ", node " << inst.struck;
    }
  }
}

TEST(ExampleSceneSound, MusicBoxHoldsALongRingAndAMuffledKnock) {
  const std::string path = source_path("data/tutorial_scene.dat");
  double longest = 0, shortest = 1;
  for (const Instrument& inst : instruments_of(path)) {
    const auto out = listen(path, inst.struck, true, static_cast<int>(2.2 * kRate / 64));
    const double start = rms(out, 0.0, 0.1);
    ASSERT_GT(start, 0.0);
    longest = std::max(longest, rms(out, 2.0, 2.1) / start);
    shortest = std::min(shortest, rms(out, 0.25, 0.35) / start);
  }
  EXPECT_GT(longest, 0.05) << "nothing still rings two seconds after a strike";
  EXPECT_LT(shortest, 0.01) << "nothing is muffled to -40 dB within a quarter second";
}

}  // namespace
