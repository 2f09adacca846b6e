/*
 * Builds the editor: scale from screen height, craft spacing scaled to match, every watched button
 * and key idle, and the undo image allocated once here, so taking a snapshot later copies without
 * allocating.
 */
#include "editing/editor.h"

#include "platform/glfw27.h"
#include "simulation/scene_file.h"

// While null, editor_input_pass polls nothing and returns true.
Editor* g_editor = nullptr;

// Height 960 gives scale 2.0; spacing 10 then gives craft_spacing 20. Width is unused.
Editor::Editor(int /*screen_width*/, int screen_height, int spacing)
    : scale(static_cast<float>(screen_height) / 480.0f),
      left_button{glfw27::GLFW_MOUSE_BUTTON_LEFT, 0, 0},
      middle_button{glfw27::GLFW_MOUSE_BUTTON_MIDDLE, 0, 0},
      right_button{glfw27::GLFW_MOUSE_BUTTON_RIGHT, 0, 0},
      keys{{glfw27::GLFW_KEY_LSHIFT, 0, 0},
           {glfw27::GLFW_KEY_RSHIFT, 0, 0},
           {glfw27::GLFW_KEY_LCTRL, 0, 0},
           {glfw27::GLFW_KEY_RCTRL, 0, 0}},
      spring_highlight{},
      node_highlight{},
      craft_spacing(static_cast<int32_t>(static_cast<float>(spacing) * scale)),
      undo_snapshot_(std::make_unique<SceneImage>()) {}

Editor::~Editor() = default;
