// The two scene files the program reads but never writes: the music box
// "data/tutorial_scene.dat" and the example "user/user_scene.dat".
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "files/scene_file_io.h"
#include "simulation/scene.h"
#include "simulation/scene_invariants.h"

namespace {

std::string source_path(const std::string& rel) {
  const char* root = std::getenv("HALVORA_SOURCE_DIR");
  return std::string(root ? root : ".") + "/" + rel;
}

std::vector<char> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct ExampleFile {
  const char* path;
  int min_instruments;
};
const ExampleFile kFiles[] = {{"data/tutorial_scene.dat", 5}, {"user/user_scene.dat", 2}};

// The connected groups of active nodes: one per instrument.
std::vector<IdList> instruments(Scene& scene) {
  std::vector<IdList> groups;
  for (int i = 0; i < kMaxNodes; ++i) {
    if (!scene.nodes[i].active || scene.node_links[i].visited) continue;
    IdList group;
    scene.collect_connected_nodes(i, group);
    groups.push_back(group);
  }
  for (IdLinks& l : scene.node_links) l.visited = 0;
  return groups;
}

TEST(ExampleScenes, TheProgramMakesTheCommittedFiles) {
  char dir[] = "/tmp/halvora-examples-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string cmd = std::string(HALVORA_MAKE_EXAMPLE_SCENES) + " " + dir + " > /dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  for (const ExampleFile& f : kFiles) {
    const std::vector<char> made = read_file(std::string(dir) + "/" + f.path);
    EXPECT_FALSE(made.empty()) << f.path;
    EXPECT_EQ(made, read_file(source_path(f.path))) << f.path << " differs from what the program makes";
    unlink((std::string(dir) + "/" + f.path).c_str());
  }
  rmdir((std::string(dir) + "/data").c_str());
  rmdir((std::string(dir) + "/user").c_str());
  rmdir(dir);
}

TEST(ExampleScenes, BothLoadIntoConsistentScenesOfSeveralInstruments) {
  for (const ExampleFile& f : kFiles) {
    auto scene = std::make_unique<Scene>(44100, 64);
    ASSERT_TRUE(load_scene_file(*scene, source_path(f.path))) << f.path;
    EXPECT_EQ(check_scene_invariants(*scene), "") << f.path;
    const auto groups = instruments(*scene);
    EXPECT_GE(static_cast<int>(groups.size()), f.min_instruments) << f.path;
    for (const IdList& g : groups) {
      int masses = 0;
      for (int id : g) masses += scene->nodes[id].inv_mass != 0.0f;
      EXPECT_GT(masses, 0) << f.path << ": an instrument with nothing that moves";
    }
  }
}

// Where the buttons, the tool carousel and the message lines sit on a
// window of width w and height h (interface scale s = h / 480): the six
// command buttons centred at 0.025 h from 0.05 w to 0.35 w (half size 12 s by
// 8 s, labels somewhat wider), the carousel at 0.95 w from 0.44 h to 0.56 h
// (half size 16 s by 8 s, labels right-aligned at 0.975 w and up to about
// 60 s wide), the tips, status and help lines in the bottom fifth.
TEST(ExampleScenes, InstrumentsLieOnScreenClearOfTheWidgetsOnCommonDesktops) {
  struct Desktop {
    int w, h;
  };
  const Desktop desktops[] = {{1280, 720},  {1366, 768},  {1280, 800},  {1440, 900},  {1600, 900},
                              {1280, 1024}, {1680, 1050}, {1920, 1080}, {1920, 1200}, {2560, 1080},
                              {2560, 1440}, {3440, 1440}, {3840, 2160}};
  for (const ExampleFile& f : kFiles) {
    auto scene = std::make_unique<Scene>(44100, 64);
    ASSERT_TRUE(load_scene_file(*scene, source_path(f.path)));
    for (const Desktop& d : desktops) {
      const float w = static_cast<float>(d.w), h = static_cast<float>(d.h), s = h / 480.0f;
      for (const Node& n : scene->nodes) {
        if (!n.active) continue;
        const int whole = static_cast<int>(scene->mass_levels.level[n.id] + 0.5f);
        const float half = (8.0f + 40.0f * whole / 127.0f) * s / 2.0f;  // the drawn medallion
        const float left = n.x - half, right = n.x + half, top = n.y - half, bottom = n.y + half;
        const std::string where = std::string(f.path) + " on " + std::to_string(d.w) + "x" + std::to_string(d.h) +
                                  ": node " + std::to_string(n.id);
        EXPECT_TRUE(left >= 0 && right <= w && top >= 0 && bottom <= h) << where << " is off screen";
        const bool under_buttons = top < 0.025f * h + 8.0f * s && left < 0.35f * w + 40.0f * s;
        EXPECT_FALSE(under_buttons) << where << " lies under the command buttons";
        const bool under_carousel =
            right > 0.975f * w - 60.0f * s && bottom > 0.44f * h - 8.0f * s && top < 0.56f * h + 8.0f * s;
        EXPECT_FALSE(under_carousel) << where << " lies under the tool carousel";
        EXPECT_LT(bottom, 0.8f * h) << where << " lies under the message lines";
      }
    }
  }
}

}  // namespace
