// The editor's input pass: once per audio buffer it polls the watched keys,
// the pointer, the wheel and the mouse buttons, moves the listening point,
// hit-tests the widgets and runs the scene commands, and hands every pass
// over the scene to the current tool.
#include "editing/input_pass.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>

#include "audio/input_hook.h"
#include "editing/editor.h"
#include "editing/ui.h"
#include "files/scene_file_thread.h"
#include "platform/glfw27.h"
#include "platform/input_snapshot.h"
#include "simulation/scene.h"
#include "simulation/scene_file.h"

namespace {

// Scene files, relative to the working directory; no directory is made.
constexpr const char* kSavePath = "data/user_scene.dat";
constexpr const char* kLoadPath = "user/user_scene.dat";
constexpr const char* kUndoPath = "data/temp.dat";
constexpr const char* kMusicBoxPath = "data/tutorial_scene.dat";

constexpr int32_t kLeftClick = kInputLeft | kInputWentUp;  // the word of a left release: 17

// The file thread's write channels: one per file written.
constexpr int kUndoChannel = SceneFileThread::kSnapshotChannel;
constexpr int kSaveChannel = SceneFileThread::kSaveChannel;

constexpr const char* kSaved = "[ scene saved ]";
constexpr const char* kSaveFailed = "[ error saving scene... ]";

// The status lines of a command that reads a scene file.
struct ReadLines {
  const char* loaded;
  const char* failed;
};
ReadLines read_lines_of(const char* path) {
  if (std::strcmp(path, kMusicBoxPath) == 0) return {"[ musicbox loaded ]", "[ error loading musicbox... ]"};
  return {"[ scene loaded ]", "[ error loading scene... ]"};
}

// One watched key or button: the pass in which it goes down or up is marked
// by event, held follows the state.
void track(KeyState& k, bool down) {
  k.event = 0;
  if (down && k.held == 0) {
    k.held = kInputHeld;
    k.event = kInputWentDown;
  } else if (!down && k.held == kInputHeld) {
    k.held = 0;
    k.event = kInputWentUp;
  }
}

// now - before, held within int32 (only a pointer far outside any window
// could overflow it).
int32_t change(int32_t now, int32_t before) {
  const int64_t d = static_cast<int64_t>(now) - static_cast<int64_t>(before);
  if (d > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (d < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(d);
}

// A button's share of the event word: event | held | its bit, 0 when idle.
int32_t word_of(const KeyState& button, int32_t bit) {
  return (button.event | button.held) != 0 ? (button.event | button.held | bit) : 0;
}

}  // namespace

void Editor::poll_controls() {
  for (KeyState& k : keys) track(k, glfw27::glfwGetKey(k.code) != glfw27::GLFW_RELEASE);

  glfw27::glfwGetMousePos(&mouse_x, &mouse_y);
  wheel = glfw27::glfwGetMouseWheel();
  delta_x = change(mouse_x, prev_x);
  prev_x = mouse_x;
  delta_y = change(mouse_y, prev_y);
  prev_y = mouse_y;
  delta_wheel = change(wheel, prev_wheel);
  prev_wheel = wheel;

  for (KeyState* b : {&left_button, &middle_button, &right_button}) {
    track(*b, glfw27::glfwGetMouseButton(b->code) != glfw27::GLFW_RELEASE);
  }
  // Any button that went down moves the press point, reported or not.
  if (left_button.event == kInputWentDown || middle_button.event == kInputWentDown ||
      right_button.event == kInputWentDown) {
    press_x = mouse_x;
    press_y = mouse_y;
  }
}

void Editor::compute_event_word() {
  shift = keys[0].held != 0 || keys[1].held != 0;
  ctrl = keys[2].held != 0 || keys[3].held != 0;
  // One button per pass: the right one before the middle one before the left.
  input_flags = word_of(right_button, kInputRight);
  if (input_flags == 0) input_flags = word_of(middle_button, kInputMiddle);
  if (input_flags == 0) input_flags = word_of(left_button, kInputLeft);
}

bool Editor::process_input(Scene& scene, Ui& ui) {
  take_file_results(scene, ui);
  poll_controls();
  compute_event_word();

  // The listening point follows the pointer in every pass, over widgets too.
  scene.listen_x.target = static_cast<float>(mouse_x);
  scene.listen_y.target = static_cast<float>(mouse_y);
  scene.listen_reach = 1024.0f * scale;
  scene.listen_reach_inv = 1.0f / (1024.0f * scale);

  const int hit = ui.widget_at(mouse_x, mouse_y);
  if (left_button.event == kInputWentDown) {
    left_press_widget_ = hit;
    gesture_snapshot_due_ = true;
  }
  if (hit >= 0) {
    if (input_flags == 0) {
      ui.set_hover(hit);
    } else if ((input_flags & kLeftClick) == kLeftClick) {
      // A button acts only on a click made on it. A gesture that began over
      // the scene and ends here ends without the tool's release work (below:
      // the craft preview goes; here: the gauge of a level tool).
      if (left_press_widget_ == hit) {
        if (!click(scene, ui, hit)) return false;
      } else if (left_press_widget_ < 0 && ui.gauge_visible()) {
        ui.hide_gauge();
      }
    }
    // Any other word over a widget: the hover flags stay, no tool runs.
  } else {
    if ((input_flags & kInputLeft) != 0 && gesture_snapshot_due_) {
      // The first pass of a left gesture that reaches the tool, before the
      // tool acts: whatever the gesture does (build, cut, strike, change
      // levels while the button is held) can be undone.
      gesture_snapshot_due_ = false;
      take_undo_snapshot(scene);
    }
    ui.set_hover(-1);
    apply_tool(scene, ui);
  }

  // A release of the left button ends the craft gesture, whether or not the
  // craft tool saw it (it was released over a widget, while another button
  // was reported, or under another tool): the next release can only build
  // what its own gesture previewed. A commit has already ended it.
  if (left_button.event == kInputWentUp) end_craft_gesture(scene);

  if (delta_wheel > 0) {
    ui.select_tool(ui.current_tool() - 1);
  } else if (delta_wheel < 0) {
    ui.select_tool(ui.current_tool() + 1);
  }
  return true;
}

// A left release over the widget the press was made on. False only for
// "[quit]".
bool Editor::click(Scene& scene, Ui& ui, int widget) {
  const int type = ui.click_widget(widget);
  if (type == kWidgetQuit) return false;
  run_scene_command(scene, ui, type);
  return true;
}

void Editor::run_scene_command(Scene& scene, Ui& ui, int type) {
  switch (type) {
    case kWidgetNew:
      take_undo_snapshot(scene);
      reads_dropped_through_ = last_read_;
      scene.clear();
      forget_scene_items(scene);
      ui.post_status("[ new scene ]");
      ui.select_tool(kToolStrike);
      ui.empty_tips();
      break;
    case kWidgetSave:
      // Reported when the file thread has written it (take_file_results).
      if (files != nullptr) {
        scene.write_image(files->image_to_write(kSaveChannel));
        files->send_write(kSaveChannel, kSavePath);
      } else {
        ui.post_status(kSaveFailed);
      }
      break;
    case kWidgetLoad: request_scene_file(ui, kLoadPath); break;
    case kWidgetUndo:
      // Silent; from memory, so it brings back this instance's own scene
      // whatever happened to the file, and a second "[undo]" brings back the
      // same scene again.
      if (has_undo_snapshot_ && scene.load_image(undo_snapshot_->bytes, undo_snapshot_->size)) {
        reads_dropped_through_ = last_read_;
        forget_scene_items(scene);
      }
      break;
    case kWidgetMusicBox: request_scene_file(ui, kMusicBoxPath); break;
    default:
      break;  // dismiss and carousel buttons acted inside click_widget
  }
}

void Editor::take_undo_snapshot(const Scene& scene) {
  scene.write_image(*undo_snapshot_);
  has_undo_snapshot_ = true;
  if (files == nullptr) return;
  SceneImage& out = files->image_to_write(kUndoChannel);
  out.size = undo_snapshot_->size;
  std::memcpy(out.bytes, undo_snapshot_->bytes, undo_snapshot_->size);
  files->send_write(kUndoChannel, kUndoPath);  // unreported, as ever
}

void Editor::request_scene_file(Ui& ui, const char* path) {
  const uint32_t serial = files != nullptr ? files->send_read(path) : 0;
  if (serial != 0) {
    last_read_ = serial;
  } else {
    ui.post_status(read_lines_of(path).failed);
  }
}

void Editor::take_file_results(Scene& scene, Ui& ui) {
  if (files == nullptr) return;
  SceneFileWritten written;
  if (files->take_written(kSaveChannel, written)) ui.post_status(written.ok ? kSaved : kSaveFailed);
  const SceneFileReadDone* read = files->take_read();
  if (read == nullptr) return;
  const ReadLines lines = read_lines_of(read->path);
  if (read->serial <= reads_dropped_through_) {
    // The player replaced the scene after asking for this one.
  } else if (read->ok) {
    // What is replaced can be brought back; the image was checked when it
    // was read, and is checked again as it is applied.
    take_undo_snapshot(scene);
    if (scene.load_image(read->image.bytes, read->image.size)) {
      forget_scene_items(scene);
      ui.post_status(lines.loaded);
      ui.select_tool(kToolStrike);
      ui.empty_tips();
    } else {
      ui.post_status(lines.failed);
    }
  } else {
    ui.post_status(lines.failed);
  }
  files->release_read();
}

void Editor::forget_scene_items(Scene& scene) {
  selected_nodes.clear();
  selected_springs.clear();
  selected_spring_ends.clear();
  std::fill(std::begin(node_highlight), std::end(node_highlight), kHighlightNone);
  std::fill(std::begin(spring_highlight), std::end(spring_highlight), kHighlightNone);
  copy_node_highlights(scene);
  copy_spring_highlights(scene);
  end_craft_gesture(scene);
}

void Editor::end_craft_gesture(Scene& scene) {
  scene.preview.on = 0;
  line_start_node = -1;
  line_end_node = -1;
}

// --- the callback's input step ------------------------------------------------

bool editor_input_pass() {
  Editor* editor = g_editor;
  Scene* scene = g_scene;
  Ui* ui = g_ui;
  if (editor == nullptr || scene == nullptr || ui == nullptr) return true;
  glfw27::input::begin_pass();
  const bool go_on = editor->process_input(*scene, *ui);
  // What this pass saw has been acted on: a save it asked for has been sent
  // to the file thread. The end of the program waits for this.
  glfw27::input::end_pass();
  return go_on;
}

namespace {

// The first undo snapshot is due when input starts. The first pass takes it,
// on the audio thread that owns the Scene: taken on the main thread it would
// read the model while the callback steps and edits it. Then the ordinary
// pass takes this one's place, by a compare-exchange from this one: when the
// main thread has stored into g_input_pass meanwhile (input turned off, or
// on again), its store stands. Relaxed: the only thread that runs the pass
// installed here is this one, at its next callback.
bool first_editor_input_pass() {
  Editor* editor = g_editor;
  Scene* scene = g_scene;
  Ui* ui = g_ui;
  if (editor == nullptr || scene == nullptr || ui == nullptr) return true;
  editor->take_undo_snapshot(*scene);
  InputPass self = first_editor_input_pass;
  g_input_pass.compare_exchange_strong(self, editor_input_pass, std::memory_order_relaxed);
  return editor_input_pass();
}

}  // namespace

void enable_editor_input() {
  // The window captured input all through the intro; the first pass starts
  // from the latest state rather than replaying those clicks.
  glfw27::input::request_resync();
  // Publishes the pass, the request above and everything made before (the
  // Scene, the Ui, the Editor) to the audio thread.
  g_input_pass.store(first_editor_input_pass, std::memory_order_release);
}
