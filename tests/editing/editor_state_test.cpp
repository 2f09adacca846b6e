/*
 * Checks the Editor constructor: the scale and craft spacing it derives from the window height and
 * base spacing, and that pointer, wheel, button, key, selection and highlight state all start at
 * zero or empty. Each test builds its own Editor, with no shared fixture.
 */
#include "editing/editor.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(EditorState, ConstructorSetsScaleSpacingAndEmptyState) {
  auto e = std::make_unique<Editor>(1920, 1080, 50);
  EXPECT_EQ(e->scale, 2.25f);
  EXPECT_EQ(e->craft_spacing, 112);
  EXPECT_EQ(e->line_start_node, -1);
  EXPECT_EQ(e->line_end_node, -1);
  for (int v : {e->mouse_x, e->mouse_y, e->wheel, e->delta_x, e->delta_y, e->delta_wheel, e->press_x, e->press_y,
                e->prev_x, e->prev_y, e->prev_wheel}) {
    EXPECT_EQ(v, 0);
  }
  const KeyState buttons[] = {e->left_button, e->middle_button, e->right_button};
  // The expected codes follow the array order left, middle, right, so middle is 2 and right is 1.
  const int button_codes[] = {0, 2, 1};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(buttons[i].code, button_codes[i]);
    EXPECT_EQ(buttons[i].held, 0);
    EXPECT_EQ(buttons[i].event, 0);
  }
  ASSERT_EQ(e->keys.size(), 4u);
  const int key_codes[] = {287, 288, 289, 290};  // left shift, right shift, left ctrl, right ctrl
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(e->keys[i].code, key_codes[i]);
    EXPECT_EQ(e->keys[i].held, 0);
    EXPECT_EQ(e->keys[i].event, 0);
  }
  EXPECT_TRUE(e->selected_nodes.empty());
  EXPECT_TRUE(e->selected_springs.empty());
  EXPECT_TRUE(e->selected_spring_ends.empty());
  // ASSERT stops at the first nonzero entry, so a wrong array reports one index instead of one
  // failure per slot.
  for (int i = 0; i < kMaxNodes; ++i) ASSERT_EQ(e->node_highlight[i], 0) << i;
  for (int i = 0; i < kMaxSprings; ++i) ASSERT_EQ(e->spring_highlight[i], 0) << i;
}

TEST(EditorState, ScaleAndSpacingFollowTheWindowHeight) {
  struct Case {
    int width, height, spacing;
    float scale;
    int craft_spacing;
  };
  // In every row scale is height / 480 and craft_spacing is spacing × scale truncated toward zero,
  // e.g. 600 gives 1.25 and 50 × 1.25 = 62.5 → 62.
  const Case cases[] = {
      {640, 480, 50, 1.0f, 50},
      {1920, 1080, 50, 2.25f, 112},  // 112.5 truncated
      {800, 600, 50, 1.25f, 62},
      {1366, 768, 50, 1.6f, 80},
      {320, 240, 50, 0.5f, 25},
      {640, 480, 7, 1.0f, 7},
  };
  for (const Case& c : cases) {
    Editor e(c.width, c.height, c.spacing);
    EXPECT_EQ(e.scale, c.scale) << c.height;
    EXPECT_EQ(e.craft_spacing, c.craft_spacing) << c.height;
  }
}

}  // namespace
