#pragma once
// A scene, a controls model and an editor for the editing tests, with small
// builders for nodes and springs.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "editing/editor.h"
#include "editing/ui.h"
#include "simulation/scene.h"
#include "simulation/scene_build.h"
#include "simulation/scene_invariants.h"
#include "platform/input_snapshot.h"
#include "simulation/scene_test_support.h"  // scene_fingerprint, test_support::bits

inline std::vector<int> ids_of(const IdList& list) { return std::vector<int>(list.begin(), list.end()); }

using test_support::bits;

class EditingTest : public ::testing::Test {
 protected:
  // The input snapshot starts clean: pointer at (0, 0), no warp pending.
  explicit EditingTest(int width = 640, int height = 480)
      : scene(std::make_unique<Scene>(44100, 64)),
        ui(std::make_unique<Ui>(width, height)),
        editor(std::make_unique<Editor>(width, height, 50)) {
    glfw27::input::reset();
  }

  // Ids come from the free stack: 0, 1, 2, ... in a fresh scene.
  int node(float x, float y, bool anchor = false) {
    const int id = add_craft_node(*scene, x, y, anchor);
    EXPECT_GE(id, 0);
    return id;
  }
  int spring(int a, int b) {
    const int id = add_craft_spring(*scene, a, b);
    EXPECT_GE(id, 0);
    return id;
  }
  void point_at(int x, int y) {
    editor->mouse_x = x;
    editor->mouse_y = y;
  }
  void remove_node(int id) { scene->delete_nodes(IdList{id}); }
  void remove_spring(int id) { scene->delete_springs(IdList{id}); }

  // Every node's and spring's highlight in the scene equals the editor's
  // array entry.
  void expect_highlights_copied() const {
    for (int i = 0; i < kMaxNodes; ++i) ASSERT_EQ(scene->nodes[i].highlight, editor->node_highlight[i]) << "node " << i;
    for (int i = 0; i < kMaxSprings; ++i) {
      ASSERT_EQ(scene->springs[i].highlight, editor->spring_highlight[i]) << "spring " << i;
    }
  }
  // Ids whose scene highlight is not 0, nodes or springs.
  std::vector<int> highlighted_nodes() const {
    std::vector<int> out;
    for (int i = 0; i < kMaxNodes; ++i) {
      if (scene->nodes[i].highlight != 0) out.push_back(i);
    }
    return out;
  }
  std::vector<int> highlighted_springs() const {
    std::vector<int> out;
    for (int i = 0; i < kMaxSprings; ++i) {
      if (scene->springs[i].highlight != 0) out.push_back(i);
    }
    return out;
  }

  std::unique_ptr<Scene> scene;
  std::unique_ptr<Ui> ui;
  std::unique_ptr<Editor> editor;
};
