// Builds the two scene files that Halvora reads but never writes, through the
// Scene's own building and level operations, the way a person with the craft,
// size, muffle and tighten tools would:
//   - the music box "data/tutorial_scene.dat": a tuned five-string harp, a
//     cross of strings meeting on a shared medallion, a plate, a long string
//     that rings long and a short one muffled;
//   - the example "user/user_scene.dat": one string and a small plate.
// Everything lies in the part of the window that no button, carousel label
// or message line covers, on a 1280 by 720 window (the smallest desktop
// expected) and on every larger common desktop, where the same pixel
// positions meet widgets and medallions drawn larger: x from 100 to 1050, y
// from 130 to 550.
// Every instrument starts at rest: its springs pull equally on every free
// medallion, so a scene is silent until it is struck.
//
//   make_example_scenes ROOT
// writes ROOT/data/tutorial_scene.dat and ROOT/user/user_scene.dat.
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "simulation/craft_walk.h"
#include "files/scene_file_io.h"
#include "simulation/scene.h"
#include "simulation/scene_build.h"
#include "simulation/scene_invariants.h"

namespace {

// What one craft gesture added.
struct Made {
  IdList nodes;    // every new node
  IdList masses;   // the new nodes that are not anchors
  IdList springs;  // every new spring
};

class Builder {
 public:
  explicit Builder(Scene& scene) : scene_(scene) {}

  // A string from the press point (or existing node start_node) to the
  // pointer (or existing node end_node), divided into whole spacings.
  Made string(float press_x, float press_y, float pointer_x, float pointer_y, int spacing, int start_node = -2,
              int end_node = -1) {
    begin();
    float sx = press_x, sy = press_y, ex = pointer_x, ey = pointer_y;
    if (Scene::is_node_id(start_node)) sx = scene_.nodes[start_node].x, sy = scene_.nodes[start_node].y;
    if (Scene::is_node_id(end_node)) ex = scene_.nodes[end_node].x, ey = scene_.nodes[end_node].y;
    CraftPreview line;
    line.on = 1;
    line.mode = kPreviewLine;
    line.x0 = sx, line.y0 = sy, line.x1 = ex, line.y1 = ey;
    const LineStep step = craft_line_step(sx, sy, ex, ey, spacing);
    line.step_x = step.step_x;
    line.step_y = step.step_y;
    line.start_node = start_node;
    line.end_node = end_node;
    build_craft_string(scene_, line, start_node, end_node);
    return finish();
  }

  // A plate from the pointer's corner toward the press point.
  Made plate(float press_x, float press_y, float pointer_x, float pointer_y, float spacing) {
    begin();
    CraftPreview& p = scene_.preview;
    p.on = 1;
    p.mode = kPreviewGrid;
    p.x0 = press_x, p.y0 = press_y, p.x1 = pointer_x, p.y1 = pointer_y;
    p.step_x = press_x > pointer_x ? -spacing : spacing;
    p.step_y = press_y > pointer_y ? -spacing : spacing;
    p.start_node = p.end_node = -1;
    scene_.build_plate();
    p.on = 0;
    return finish();
  }

 private:
  void begin() {
    for (int i = 0; i < kMaxNodes; ++i) node_was_[i] = scene_.nodes[i].active;
    for (int i = 0; i < kMaxSprings; ++i) spring_was_[i] = scene_.springs[i].active;
  }
  Made finish() const {
    Made m;
    for (int i = 0; i < kMaxNodes; ++i) {
      if (!scene_.nodes[i].active || node_was_[i]) continue;
      m.nodes.push_back(i);
      if (scene_.nodes[i].inv_mass != 0.0f) m.masses.push_back(i);
    }
    for (int i = 0; i < kMaxSprings; ++i) {
      if (scene_.springs[i].active && !spring_was_[i]) m.springs.push_back(i);
    }
    return m;
  }

  Scene& scene_;
  bool node_was_[kMaxNodes] = {};
  bool spring_was_[kMaxSprings] = {};
};

// The level change, on the 0-to-1 scale the tools use, that moves a new
// item's level to `level`.
float delta_to(float from, float level) { return (level - from) / 127.0f; }

// The whole stiffness level whose table entry lies nearest to k.
int stiffness_level_for(const Scene& scene, double k) {
  int best = 0;
  for (int i = 1; i < kLevelCount; ++i) {
    if (std::fabs(scene.stiffness_levels.table[i] - k) < std::fabs(scene.stiffness_levels.table[best] - k)) best = i;
  }
  return best;
}

// A string anchored at both ends with n segments sounds, to a first
// approximation, at a frequency proportional to sqrt(k) * sin(pi / (2 n)).
// Tune each string of the harp by its tightness so that together they give
// the ratios of a major pentatonic scale.
void build_harp(Scene& scene, Builder& b) {
  struct HarpString {
    int segments;
    float ratio;
  };
  const HarpString strings[] = {{8, 1.0f}, {7, 9.0f / 8.0f}, {6, 5.0f / 4.0f}, {5, 3.0f / 2.0f}, {5, 5.0f / 3.0f}};
  const int spacing = 52;
  const float mass_level = 32.0f;  // small medallions: the strings lie close
  const double base_k = scene.stiffness_levels.value_of(kCraftSpringLevel);
  const double base_sin = std::sin(M_PI / 16.0);
  float y = 160.0f;
  for (const HarpString& s : strings) {
    // A whole number of spacings and a little: the length measured by the
    // craft tool falls just short of the distance.
    const float length = static_cast<float>(s.segments * spacing + 6);
    const Made m = b.string(110.0f, y, 110.0f + length, y, spacing);
    scene.adjust_mass_levels(m.masses, delta_to(kCraftMassLevel, mass_level));
    const double want = s.ratio * base_sin / std::sin(M_PI / (2.0 * s.segments));
    const int level = stiffness_level_for(scene, base_k * want * want);
    scene.adjust_stiffness_levels(m.springs, delta_to(kCraftSpringLevel, static_cast<float>(level)));
    y += 45.0f;
  }
}

// Three strings meet on one medallion: a horizontal string, and two strings
// from opposite corners that end on its middle medallion. Each pair pulls the
// shared medallion equally from both sides.
void build_cross(Scene& scene, Builder& b) {
  const Made across = b.string(700.0f, 250.0f, 1012.0f, 250.0f, 50);
  // The middle medallion of the six segments.
  int middle = -1;
  for (int id : across.masses) {
    if (middle < 0 || std::fabs(scene.nodes[id].x - 856.0f) < std::fabs(scene.nodes[middle].x - 856.0f)) middle = id;
  }
  const float mx = scene.nodes[middle].x, my = scene.nodes[middle].y;
  const Made up = b.string(mx - 60.0f, my - 115.0f, 0, 0, 42, -2, middle);
  const Made down = b.string(mx + 60.0f, my + 115.0f, 0, 0, 42, -2, middle);
  // Small medallions around a heavy one in the middle, and a little tighter
  // than a new string, so it sounds apart from the harp.
  IdList springs = across.springs, masses = across.masses;
  for (const Made* m : {&up, &down}) {
    springs.insert(springs.end(), m->springs.begin(), m->springs.end());
    masses.insert(masses.end(), m->masses.begin(), m->masses.end());
  }
  scene.adjust_stiffness_levels(springs, delta_to(kCraftSpringLevel, 80.0f));
  scene.adjust_mass_levels(masses, delta_to(kCraftMassLevel, 36.0f));
  scene.adjust_node_mass(middle, delta_to(36.0f, 90.0f));
}

// A plate of seven columns and four rows with small medallions, soft springs
// and little muffle: a gong-like sound.
void build_gong_plate(Scene& scene, Builder& b) {
  const Made m = b.plate(410.0f, 550.0f, 110.0f, 395.0f, 48.0f);
  scene.adjust_mass_levels(m.masses, delta_to(kCraftMassLevel, 40.0f));
  scene.adjust_stiffness_levels(m.springs, delta_to(kCraftSpringLevel, 40.0f));
  scene.adjust_damping_levels(m.springs, delta_to(kCraftSpringLevel, 16.0f));
}

// A long string with heavy medallions and no muffle: it rings long.
void build_long_ringer(Scene& scene, Builder& b) {
  const Made m = b.string(470.0f, 540.0f, 1040.0f, 420.0f, 75);
  scene.adjust_mass_levels(m.masses, delta_to(kCraftMassLevel, 100.0f));
  scene.adjust_damping_levels(m.springs, delta_to(kCraftSpringLevel, 0.0f));
}

// A short string muffled all the way: a dull knock.
void build_muffled(Scene& scene, Builder& b) {
  const Made m = b.string(540.0f, 350.0f, 790.0f, 375.0f, 60);
  scene.adjust_damping_levels(m.springs, delta_to(kCraftSpringLevel, 127.0f));
}

bool finish(const Scene& scene, const std::string& path) {
  const std::string faults = check_scene_invariants(scene);
  if (!faults.empty()) {
    std::fprintf(stderr, "make_example_scenes: %s is inconsistent:\n%s", path.c_str(), faults.c_str());
    return false;
  }
  if (!save_scene_file(scene, path)) {
    std::fprintf(stderr, "make_example_scenes: cannot write %s\n", path.c_str());
    return false;
  }
  std::printf("%s\n", path.c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s ROOT\n  writes ROOT/data/tutorial_scene.dat and ROOT/user/user_scene.dat\n", argv[0]);
    return 2;
  }
  const std::string root = argv[1];
  mkdir((root + "/data").c_str(), 0777);
  mkdir((root + "/user").c_str(), 0777);

  auto scene = std::make_unique<Scene>(44100, 64);
  Builder b(*scene);
  build_harp(*scene, b);
  build_cross(*scene, b);
  build_gong_plate(*scene, b);
  build_long_ringer(*scene, b);
  build_muffled(*scene, b);
  if (!finish(*scene, root + "/data/tutorial_scene.dat")) return 1;

  scene->clear();
  b.string(160.0f, 180.0f, 760.0f, 260.0f, 75);
  b.plate(430.0f, 520.0f, 160.0f, 330.0f, 50.0f);
  if (!finish(*scene, root + "/user/user_scene.dat")) return 1;
  return 0;
}
