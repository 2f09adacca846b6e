#pragma once
// The one input and editing controller. Once per audio buffer its input pass
// polls the keys, the pointer, the wheel and the mouse buttons, hit-tests the
// Ui's widgets, runs the scene commands and hands every pass over the scene
// to the current tool. Between passes it keeps the selection, the highlight
// kinds it copies into the Scene, and the ends of the string being crafted.
//
// Built on the main thread before input starts; the release store that turns
// input on (g_input_pass) hands it to the audio thread, and from the first
// input pass on only that thread touches it.
//
// What a call costs the audio thread is said at each operation below. None
// of them waits, takes a lock or touches a file (the scene commands' file
// work goes to the file thread). Some allocate: the Scene's link lists and
// free-id stacks are standard containers, so building and deleting items
// and replacing the scene take or give back their cells; a pass over the
// scene with nothing to build allocates nothing. (In Debug builds every
// edit also checks the whole scene, which allocates, and on a fault prints
// and aborts: those builds are for finding faults, not for playing.)
#include <cstdint>
#include <memory>
#include <vector>

#include "editing/ui.h"
#include "simulation/scene.h"

class SceneFileThread;

// What a level tool works on.
enum LevelKind : int32_t {
  kLevelSize = 0,     // node mass
  kLevelTighten = 1,  // spring stiffness
  kLevelStretch = 2,  // spring length factor
  kLevelMuffle = 3,   // spring damping
};

// Bits of the event word of one pass: the reported button, and whether it
// went down, went up or is down. A press carries the held bit as well:
// left press 41, hold 33, release 17.
enum InputFlags : int32_t {
  kInputLeft = 1,
  kInputRight = 2,
  kInputMiddle = 4,
  kInputWentDown = 8,
  kInputWentUp = 16,
  kInputHeld = 32,
};

// One watched key or mouse button. held and event use the bits of the
// event word, so a button's word is event | held | its button bit.
struct KeyState {
  int32_t code;   // key code or mouse button number of the older interface
  int32_t held;   // 32 while down, 0 while up
  int32_t event;  // 8 in the pass it went down, 16 in the pass it went up, else 0
};

class Editor {
 public:
  Editor(int screen_width, int screen_height, int spacing);

  ~Editor();

  // --- input pass ----------------------------------------------------------
  // One pass; false only when it clicked "[quit]". The stream callback runs
  // it through g_input_pass: editor_input_pass (input_pass.h), which first
  // begins the input snapshot's pass. It allocates only through the tool or
  // command it runs (see there), and when it applies a scene the file thread
  // read (the Scene's links and stacks are rebuilt).
  bool process_input(Scene& scene, Ui& ui);

  // --- scene files and undo --------------------------------------------------
  // The undo snapshot becomes the scene as it is now: kept in memory for
  // "[undo]", and handed to the file thread to be written to "data/temp.dat".
  // Audio thread; copies one image, no allocation, no file I/O.
  void take_undo_snapshot(const Scene& scene);

  // --- tool dispatch -------------------------------------------------------
  // Runs the current tool on this pass: it costs what that tool's operation
  // below costs, and allocates where it builds (craft) or deletes (cut,
  // destroy: list cells given back) and in a right-button drag (the Scene's
  // drag queue, one entry a pass).
  void apply_tool(Scene& scene, Ui& ui);

  // --- picking, striking and marking ---------------------------------------
  // The nearest active node under the pointer (with shift its connected
  // group) becomes the selection, highlighted with the current tool's kind.
  // The selection's list cells are reused from earlier picks (spare_ids):
  // a list grows only past the largest selection so far; with shift, the
  // walk allocates its stack of frames once.
  void pick_nodes(Scene& scene, Ui& ui);
  // The same for springs, measured at their midpoints; also fills
  // selected_spring_ends. Allocates as pick_nodes does.
  void pick_springs(Scene& scene, Ui& ui);
  // One random kick to every free, active, non-anchor target node. No
  // allocation; the random generator is one atomic word.
  void strike(Scene& scene, Ui& ui);
  // A fresh random kick scaled per axis by the pointer's motion. As strike.
  void strike_drag(Scene& scene, Ui& ui);
  // Highlight kind 6 for the whole selection. No allocation.
  void mark_pressed(Scene& scene, Ui& ui);

  // --- level tools ---------------------------------------------------------
  // Left press of a level tool: shows the gauge at the pointer with the
  // picked item's level. It calls the allocator only to give back the list
  // cells of selected ids whose items have gone; the pointer warp is a
  // wait-free request to the main thread.
  void show_level_gauge(Scene& scene, Ui& ui, int kind);
  // Every held pass after the press: one level step by the sign of the
  // sideways motion, pointer back on the press point. As show_level_gauge.
  void adjust_level(Scene& scene, Ui& ui, int kind);

  // --- craft tool ----------------------------------------------------------
  // Writes the Scene's preview; no allocation.
  void update_craft_preview(Scene& scene, Ui& ui, bool starting);
  // Builds what the preview showed: allocates the new items' link cells.
  void commit_craft(Scene& scene, Ui& ui);

  // --- state, in the record's order ----------------------------------------
  float scale;  // screen height / 480
  int32_t mouse_x = 0, mouse_y = 0;
  int32_t wheel = 0;
  int32_t delta_x = 0, delta_y = 0, delta_wheel = 0;
  int32_t press_x = 0, press_y = 0;
  int32_t prev_x = 0, prev_y = 0, prev_wheel = 0;
  KeyState left_button;
  KeyState middle_button;
  KeyState right_button;
  std::vector<KeyState> keys;  // left shift, right shift, left ctrl, right ctrl
  IdList selected_nodes;
  IdList selected_springs;
  IdList selected_spring_ends;  // ascending, no repeats
  // The cells of earlier picks' lists, which the next pick fills again: a
  // pick on every pass must not allocate 1024 cells each time.
  IdList spare_ids;
  int32_t spring_highlight[kMaxSprings];
  int32_t node_highlight[kMaxNodes];
  bool shift = false;
  bool ctrl = false;
  int32_t input_flags = 0;
  int32_t craft_spacing;
  int32_t line_start_node = -1;
  int32_t line_end_node = -1;
  // The thread that does the scene commands' file work; set before input
  // starts. Null: "[save]", "[load]" and "[musicbox]" fail at once, and the
  // undo snapshot lives in memory only.
  SceneFileThread* files = nullptr;

 private:
  // Input pass helpers.
  void poll_controls();
  void compute_event_word();
  bool click(Scene& scene, Ui& ui, int widget);
  void run_scene_command(Scene& scene, Ui& ui, int type);
  // Reports the saves the file thread finished and applies the scene it
  // read, at the start of a pass, between two blocks.
  void take_file_results(Scene& scene, Ui& ui);
  // Asks the file thread for a scene file; its result arrives in a later
  // pass. A request that cannot be made fails at once.
  void request_scene_file(Ui& ui, const char* path);
  // Forgets everything that names items of the scene: the selections, the
  // highlights, the string's ends and the preview. After a scene command
  // replaced the scene and after every delete, the ids they hold are gone
  // (or name other items once reused).
  void forget_scene_items(Scene& scene);
  // The craft gesture is over: preview off, both line ends -1.
  void end_craft_gesture(Scene& scene);
  // Tool dispatch helpers.
  void hide_level_gauge(Ui& ui);
  void delete_selection(Scene& scene);

  struct Kick {
    float ix, iy;
  };
  Kick draw_kick() const;
  template <typename Apply>
  void kick_targets(Scene& scene, Apply apply) const;
  void copy_node_highlights(Scene& scene) const;
  void copy_spring_highlights(Scene& scene) const;
  void prune_inactive(const Scene& scene);
  void return_pointer_to_press();

  std::unique_ptr<SceneImage> undo_snapshot_;
  bool has_undo_snapshot_ = false;
  // The widget under the left button's last press; -1 when it went down over
  // the scene. A release clicks only the widget the press was made on.
  int32_t left_press_widget_ = -1;
  // The left gesture under way has not reached the tool yet: the undo
  // snapshot is due when it does.
  bool gesture_snapshot_due_ = false;
  // Reads asked for, by serial: the newest, and the newest whose scene is no
  // longer wanted because "[new]" or "[undo]" replaced the scene after it
  // was asked for (it is dropped when it arrives, without a status line).
  uint32_t last_read_ = 0;
  uint32_t reads_dropped_through_ = 0;
};

extern Editor* g_editor;
