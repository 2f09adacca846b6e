// The whole-scene check: what it reports, and that in Debug builds every
// edit runs it and stops at the first fault, while other builds carry no
// code for it.
#include "simulation/scene_invariants.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "scene_test_support.h"
#include "simulation/craft_walk.h"
#include "simulation/scene_build.h"

namespace {

// Two masses joined by one spring: nodes a and b, spring s.
class SceneCheck : public ::testing::Test {
 protected:
  void SetUp() override { make(); }
  void make() {
    scene = std::make_unique<Scene>(44100, 64);
    a = add_craft_node(*scene, 100, 100, false);
    b = add_craft_node(*scene, 200, 100, false);
    s = add_craft_spring(*scene, a, b);
  }
  std::unique_ptr<Scene> scene;
  int a = -1, b = -1, s = -1;
};

// One fault planted at a time, each reported on its own line and nothing
// else with it.
TEST_F(SceneCheck, EachPlantedFaultIsReported) {
  struct Case {
    const char* what;
    void (*plant)(Scene&);
    const char* reported;
  };
  const Case cases[] = {
      {"a free node slot moved", [](Scene& sc) { sc.nodes[500].x = 3.0f; },
       "inactive node 500 does not hold its reset value\n"},
      {"a free node slot still marked", [](Scene& sc) { sc.nodes[501].highlight = kHighlightCut; },
       "inactive node 501 does not hold its reset value\n"},
      {"a free spring slot keeps a stiffness", [](Scene& sc) { sc.springs[700].k = 1.0f; },
       "inactive spring 700 does not hold its reset value\n"},
      {"a free spring slot keeps an end", [](Scene& sc) { sc.springs[701].a = &sc.nodes[0]; },
       "inactive spring 701 does not hold its reset value\n"},
      {"links name a spring twice", [](Scene& sc) { sc.node_links[1].ids.push_back(0); },
       "node 1 links list spring 0 twice\n"},
      {"links name a spring past the array", [](Scene& sc) { sc.node_links[0].ids.push_back(kMaxSprings); },
       "node 0 links list spring 1024\n"},
      {"a mass level past 127", [](Scene& sc) { sc.mass_levels.level[0] = 128.0f; }, "node 0 mass level 128\n"},
      {"coefficients not refreshed", [](Scene& sc) { sc.springs[0].coef_stiff_a *= 2.0f; },
       "spring 0 coefficients are stale\n"},
      {"a walk's flag left set", [](Scene& sc) { sc.spring_links[0].visited = 1; }, "spring 0 left visited\n"},
      {"an id twice on its stack", [](Scene& sc) { sc.free_node_ids.push_back(600); },
       "node 600 stands twice on its stack\n"},
      {"a spring that named a missing node joined to a node made there later",
       [](Scene& sc) { sc.dangling_springs.set(0); },
       "spring 0 named a missing node and now joins node 0 to node 1\n"},
      {"a spring moved onto an empty slot behind the links' back",
       [](Scene& sc) {
         sc.springs[0].b = &sc.nodes[5];
         sc.springs[0].update_coefficients();
         sc.spring_links[0].ids = IdList{0, 5};
         sc.node_links[1].ids.clear();
         sc.node_links[5].ids = IdList{0};
       },
       "spring 0 ends on node 5, which does not exist\n"},
      {"a free spring slot still marked dangling", [](Scene& sc) { sc.dangling_springs.set(700); },
       "inactive spring 700 marked dangling\n"},
  };
  ASSERT_EQ(check_scene_invariants(*scene), "");
  ASSERT_EQ(a, 0);
  ASSERT_EQ(s, 0);
  for (const Case& c : cases) {
    make();
    c.plant(*scene);
    EXPECT_EQ(check_scene_invariants(*scene), c.reported) << c.what;
  }
}

using SceneCheckDeathTest = SceneCheck;

// A scene broken before the edit (a free node slot that was moved, which no
// edit below touches) stops at the first edit, whichever it is: its name and
// the fault are printed. Clearing and loading are left out: they rebuild
// every slot, so only a fault of their own could show there.
TEST_F(SceneCheckDeathTest, EveryEditOfABrokenSceneStopsThereWithTheFault) {
#ifdef NDEBUG
  GTEST_SKIP() << "the check after every edit is on in Debug builds only";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  using Edit = void (*)(Scene&, int a, int b, int s);
  struct Case {
    const char* reported_as;
    Edit edit;
  };
  const Case cases[] = {
      {"grab_nodes", [](Scene& sc, int a, int, int) { sc.grab_nodes(IdList{a}, 4.0f, 0.0f); }},
      {"release_nodes", [](Scene& sc, int a, int, int) { sc.release_nodes(IdList{a}); }},
      {"delete_springs", [](Scene& sc, int, int, int s) { sc.delete_springs(IdList{s}); }},
      {"delete_nodes", [](Scene& sc, int a, int, int) { sc.delete_nodes(IdList{a}); }},
      {"adjust_node_mass", [](Scene& sc, int a, int, int) { sc.adjust_node_mass(a, 0.05f); }},
      {"adjust_mass_levels", [](Scene& sc, int a, int b, int) { sc.adjust_mass_levels(IdList{a, b}, 0.05f); }},
      {"adjust_spring_level", [](Scene& sc, int, int, int s) { sc.adjust_spring_level(s, kSpringLength, 0.05f); }},
      {"adjust_spring_levels", [](Scene& sc, int, int, int s) { sc.adjust_stiffness_levels(IdList{s}, 0.05f); }},
      {"adjust_spring_levels", [](Scene& sc, int, int, int s) { sc.adjust_damping_levels(IdList{s}, 0.05f); }},
      {"adjust_spring_levels", [](Scene& sc, int, int, int s) { sc.adjust_length_levels(IdList{s}, 0.05f); }},
      {"build_plate",
       [](Scene& sc, int, int, int) {
         sc.preview = grid_preview(300, 300, 200, 200, 50);
         sc.build_plate();
       }},
      {"build_craft_string",
       [](Scene& sc, int, int, int) {
         const LineStep st = craft_line_step(300, 300, 500, 300, 50);
         CraftPreview line;
         line.mode = kPreviewLine;
         line.x0 = 300, line.y0 = 300, line.x1 = 500, line.y1 = 300;
         line.step_x = st.step_x, line.step_y = st.step_y;
         build_craft_string(sc, line, -2, -1);
       }},
  };
  scene->nodes[500].x = 3.0f;
  for (const Case& c : cases) {
    EXPECT_DEATH(c.edit(*scene, a, b, s), std::string("^scene check failed after ") + c.reported_as +
                                              ":\ninactive node 500 does not hold its reset value\n$")
        << c.reported_as;
  }
#endif
}

#ifdef NDEBUG
// Outside Debug builds the check after an edit is no code at all: were the
// macro to call the check, or any function that runs, this could not be
// worked out while compiling.
constexpr bool edit_check_is_no_code() {
  HALVORA_CHECK_SCENE(*static_cast<const Scene*>(nullptr));
  return true;
}
static_assert(edit_check_is_no_code(), "HALVORA_CHECK_SCENE must be empty outside Debug builds");
#endif

// The check is on exactly in Debug builds: every other build type must
// define NDEBUG (CMake's own flags for RelWithDebInfo, the default here,
// and for Release do), or the audio thread would run it.
TEST(SceneCheckBuild, OnExactlyInDebugBuilds) {
#ifdef NDEBUG
  const bool on = false;
#else
  const bool on = true;
#endif
  const std::string build_type = HALVORA_TEST_BUILD_TYPE;
  EXPECT_EQ(on, build_type == "Debug") << "build type " << build_type;
}

}  // namespace
