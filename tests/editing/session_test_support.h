#pragma once
// A running program without a window or a sound card, in a temporary working
// directory: the Scene, the Ui with
// its buttons and the Editor behind the globals, the editor's pass installed
// in the stream callback, and a pair of hands that publish input batches into
// the snapshot as the window would, one batch per audio buffer. Every hand
// movement is followed by one call of the real stream callback, which runs
// the input pass and steps one block; what it played is kept.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio_device.h"
#include "audio/input_hook.h"
#include "editing/editor.h"
#include "editing/input_pass.h"
#include "editing/ui.h"
#include "files/scene_file_thread.h"
#include "platform/glfw27.h"
#include "platform/input_snapshot.h"
#include "simulation/scene.h"
#include "simulation/scene_build.h"
#include "simulation/scene_test_support.h"  // count_active_nodes, count_active_springs

namespace session {

constexpr int kLeft = glfw27::GLFW_MOUSE_BUTTON_LEFT;
constexpr int kRight = glfw27::GLFW_MOUSE_BUTTON_RIGHT;
constexpr int kMiddle = glfw27::GLFW_MOUSE_BUTTON_MIDDLE;
constexpr int kShift = glfw27::GLFW_KEY_LSHIFT;
constexpr int kCtrl = glfw27::GLFW_KEY_RCTRL;

struct Point {
  int x, y;
};

// A fresh empty directory as the working directory for the life of the
// object; the previous one comes back and the directory is removed after.
class TempWorkDir {
 public:
  TempWorkDir() : previous_(std::filesystem::current_path()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "halvora-session-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
    std::filesystem::current_path(path_);
  }
  ~TempWorkDir() {
    std::error_code ec;
    std::filesystem::current_path(previous_, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempWorkDir(const TempWorkDir&) = delete;
  TempWorkDir& operator=(const TempWorkDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path previous_;
  std::filesystem::path path_;
};

// The repository's own example scene.
inline std::filesystem::path tutorial_scene_source() {
  const char* root = std::getenv("HALVORA_SOURCE_DIR");
  return std::filesystem::path(root != nullptr ? root : ".") / "data" / "tutorial_scene.dat";
}

// Each session works in a fresh temporary directory of its own (files the
// commands read are placed there after it starts), so that no undo snapshot
// or saved scene lands anywhere else. The scene commands' file work runs on
// a file thread of the session's own, as in the program.
class Session {
 public:
  explicit Session(int width = 640, int height = 480, int spacing = 50)
      : scene(std::make_unique<Scene>(44100, 64)),
        ui(std::make_unique<Ui>(width, height)),
        editor(std::make_unique<Editor>(width, height, spacing)),
        files(std::make_unique<SceneFileThread>()) {
    editor->files = files.get();
    glfw27::input::reset();
    device.frames_per_buffer = 64;
    device.sample_rate = 44100;
    device.limiter = std::make_unique<OutputLimiter>(44100.0f);
    g_scene = scene.get();
    g_ui = ui.get();
    g_editor = editor.get();
    ui->create_buttons();
    enable_editor_input();
  }
  ~Session() {
    files->finish(std::chrono::seconds(5));
    g_input_pass.store(nullptr);
    g_quit_requested.store(false);
    g_editor = nullptr;
    g_ui = nullptr;
    g_scene = nullptr;
    glfw27::input::reset();
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // --- one audio buffer -----------------------------------------------------
  // The stream callback as the audio library calls it; keeps the left
  // channel of what it wrote.
  void pass() {
    float out[2 * 64];
    audio_callback(nullptr, out, 64, nullptr, 0, &device);
    for (int i = 0; i < 64; ++i) played.push_back(out[2 * i]);
    ++passes;
  }
  // Buffers with the hands at rest; returns what they played.
  std::vector<float> listen(int buffers) {
    const size_t from = played.size();
    for (int i = 0; i < buffers; ++i) pass();
    return std::vector<float>(played.begin() + static_cast<long>(from), played.end());
  }

  // --- hands: one batch, then one buffer ---------------------------------------
  void move(int x, int y) {
    glfw27::input::move_pointer(x, y);
    publish();
  }
  void move(Point p) { move(p.x, p.y); }
  void press(int button = kLeft) {
    glfw27::input::set_button(button, true);
    publish();
  }
  void release(int button = kLeft) {
    glfw27::input::set_button(button, false);
    publish();
  }
  void key(int k, bool down) {
    glfw27::input::set_key(k, down);
    publish();
  }
  void scroll(double notches) {
    glfw27::input::scroll(notches);
    publish();
  }
  // Moves in `steps` passes in a straight line to (x, y).
  void glide(int x, int y, int steps) {
    const Point from = pointer();
    for (int i = 1; i <= steps; ++i) {
      move(from.x + (x - from.x) * i / steps, from.y + (y - from.y) * i / steps);
    }
  }
  // Press at `from`, glide to `to`, release there.
  void drag(Point from, Point to, int button = kLeft, int steps = 6) {
    move(from);
    press(button);
    glide(to.x, to.y, steps);
    release(button);
  }
  void click(Point at, int button = kLeft) {
    move(at);
    press(button);
    release(button);
  }

  // --- the controls -------------------------------------------------------------
  // The centre pixel of the first widget of this type.
  Point widget(int type) const {
    for (const Widget& w : ui->widgets()) {
      if (w.type == type) {
        return Point{static_cast<int>(w.x * static_cast<float>(ui->screen_width)),
                     static_cast<int>(w.y * static_cast<float>(ui->screen_height))};
      }
    }
    ADD_FAILURE() << "no widget of type " << type;
    return Point{-1000, -1000};
  }
  // A click on a command button, and then buffers until its file work is
  // done and its result has been taken in (see settle).
  void click_widget(int type) {
    click(widget(type));
    settle();
  }
  // Buffers with the hands at rest until the file thread has done all that
  // was asked of it, then one more: the pass in which the editor takes in
  // the results (status lines, a scene that was read).
  void settle() {
    for (int i = 0; i < 2000 && !files->wait_idle(std::chrono::milliseconds(1)); ++i) turn();
    turn();
  }
  // The wheel, a notch at a time, until the tool is current.
  void choose_tool(int tool) {
    for (int i = 0; i < kToolCount && ui->current_tool() != tool; ++i) scroll(-1.0);
    ASSERT_EQ(ui->current_tool(), tool);
  }
  // The frame loop's turn with the messages (no time passes).
  MessageFrame frame() { return ui->play_messages(0.0f); }
  // Every status line queued so far, oldest first.
  std::vector<std::string> status_lines() {
    ui->apply_commands();
    std::vector<std::string> out;
    for (const Message& m : ui->status_queue) out.push_back(m.text);
    return out;
  }

  Point pointer() const {
    Point p;
    glfw27::glfwGetMousePos(&p.x, &p.y);
    return p;
  }

  TempWorkDir workdir;  // first: the last to go
  std::unique_ptr<Scene> scene;
  std::unique_ptr<Ui> ui;
  std::unique_ptr<Editor> editor;
  std::unique_ptr<SceneFileThread> files;
  AudioDevice device;
  std::vector<float> played;
  int passes = 0;
  // While false, a hand movement (or a settle) runs only the input pass, no
  // block: what a pass built can be seen before the simulation moves it.
  bool step_blocks = true;

 private:
  void publish() {
    glfw27::input::end_batch();
    turn();
  }
  void turn() {
    if (step_blocks) {
      pass();
    } else if (const InputPass installed = g_input_pass.load()) {
      installed();  // the pass the callback would run, the first one too
    }
  }
};

}  // namespace session
