#pragma once
// The model of the on-screen controls: the clickable widgets (six command
// buttons, the five-button tool carousel, the dismiss widgets of waiting
// tips), the current tool with its help line, the queue of welcome tips, the
// queue of status lines and the level gauge. It draws nothing and reads no
// input.
//
// Two threads share it, and the audio thread never locks, waits or
// allocates for it. The main thread makes it (the constructor publishes the
// first tool and gauge) before input starts; the release store that turns
// input on (g_input_pass) hands the audio thread its part.
//
//  audio thread (the editor's input pass and tools):
//    current_tool(), select_tool(); the gauge: gauge_x(), gauge_y(),
//    gauge_visible(), gauge_value(), show_gauge(), hide_gauge(),
//    set_gauge_value(); widget_at(), set_hover(), click_widget();
//    post_status(), empty_tips().
//    The tool and the gauge belong to this thread: it keeps its own copy
//    and, after every change, publishes all five fields as one value
//    through a sequence lock, which never makes it wait.
//    What it does to the message queues (post a status line, empty the
//    tips, resume the front tip) travels as fixed-size commands through a
//    wait-free single-producer single-consumer queue. Status lines never
//    lag: the main thread keeps at most one waiting behind the line on
//    screen, and a newer one takes the waiting one's place, so after any
//    burst of commands the latest result shows within one line's time.
//    A help-line restart replaces the whole line, so only the latest one
//    matters: it travels as one atomic word (a request number and the tool)
//    that cannot overflow, however fast the wheel turns.
//
//  main thread (start-up and the frame loop):
//    add_widget(), create_buttons(); read_state() (tool and gauge of one
//    publication; it tries again while one is under way);
//    apply_commands(), play_messages(); the message
//    queues tip_queue, status_queue and tool_help, which only this thread
//    touches.
//
//  either thread: for_each_widget(), widget_at(), the constants.
//
// Widgets live in fixed slots indexed by their id. Ids are never reused, so
// a slot is written once, before the widget is published (in creation
// order); afterwards only its hovered and removed flags change, atomically.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "concurrency/seq_lock.h"
#include "concurrency/spsc_queue.h"

enum Tool : int32_t {
  kToolStrike = 0,
  kToolCraft = 1,
  kToolSize = 2,
  kToolMuffle = 3,
  kToolStretch = 4,
  kToolTighten = 5,
  kToolCut = 6,
  kToolDestroy = 7,
};
constexpr int kToolCount = 8;

enum WidgetType : int32_t {
  kWidgetDismiss = 0,
  kWidgetNew = 1,
  kWidgetSave = 2,
  kWidgetLoad = 3,
  kWidgetUndo = 4,
  kWidgetMusicBox = 5,
  kWidgetQuit = 6,
  kWidgetToolMinus2 = 7,
  kWidgetToolMinus1 = 8,
  kWidgetToolCurrent = 9,
  kWidgetToolPlus1 = 10,
  kWidgetToolPlus2 = 11,
};

// Carousel label of a tool ("[strike]" ...); nullptr outside 0..7.
const char* tool_label(int tool);
// The help line of a tool; nullptr outside 0..7.
const char* tool_help_text(int tool);
// Label of a dismiss or command widget ("[X]", "[new]" ... "[quit]");
// nullptr for the carousel types and anything else.
const char* widget_label(int type);

// A line of text with its timing. The fraction still to play,
// time_left * inv_duration, runs from 1 down to 0; the message stops while
// it is at or below pause_at and waits for its dismiss widget.
struct Message {
  std::string text;
  float time_left = 0.0f;
  float inv_duration = 0.0f;
  float pause_at = 0.0f;
  int32_t dismiss_widget = -1;

  Message() = default;
  Message(std::string text, float duration, float pause_at);
};

// Timing of the three kinds of message.
constexpr float kTipSeconds = 2.0f;
constexpr float kTipPauseAt = 0.5f;
constexpr float kStatusSeconds = 3.0f;
constexpr float kHelpSeconds = 16.0f;

// One clickable rectangle: centre as fractions of the window size (y from
// the top), half sizes in pixels. It covers the closed rectangle
// [x * width - half_width, x * width + half_width] by the same in y.
struct Widget {
  int32_t id;
  int32_t type;
  int32_t hovered;
  float x, y;
  float half_width, half_height;
};

// The current tool and the level gauge, as the main thread reads them.
struct UiState {
  int32_t current_tool;
  int32_t gauge_x;
  int32_t gauge_y;
  bool gauge_visible;
  float gauge_value;
};

// What one message channel shows in this frame: the message (nullptr when
// the channel shows nothing) and its fraction still to play as it was before
// this frame's countdown. The pointer is valid until the next main-thread
// call on the Ui.
struct MessageShown {
  const Message* message = nullptr;
  float fraction = 0.0f;
};

struct MessageFrame {
  MessageShown status;
  MessageShown tip;
  MessageShown help;
};

class Ui {
 public:
  Ui(int screen_width, int screen_height);
  Ui(const Ui&) = delete;
  Ui& operator=(const Ui&) = delete;

  static constexpr int32_t kWidgetCapacity = 128;
  // Longest status text a command carries; longer texts are cut.
  static constexpr std::size_t kStatusTextCapacity = 59;
  static constexpr std::size_t kCommandCapacity = 1024;

  const int32_t widget_capacity = kWidgetCapacity;
  const int32_t screen_width;
  const int32_t screen_height;
  const float scale;  // screen_height / 480

  // --- audio thread: tool and gauge ------------------------------------------
  int32_t current_tool() const { return state_.current_tool; }
  int32_t gauge_x() const { return state_.gauge_x; }
  int32_t gauge_y() const { return state_.gauge_y; }
  bool gauge_visible() const { return state_.gauge_visible; }
  float gauge_value() const { return state_.gauge_value; }

  // Brings tool into 0..7 (callers pass -2 to 9), makes it current and
  // restarts the help line with its text, even when it does not change.
  void select_tool(int tool);
  // Shows the gauge at (x, y) with this value, all in one publication.
  void show_gauge(int32_t x, int32_t y, float value);
  void hide_gauge();
  void set_gauge_value(float value);

  // --- audio thread: widgets ---------------------------------------------------
  // Marks the widget with this id as the only hovered one; -1 clears all.
  void set_hover(int id);
  // Acts on a left release over the widget with this id and returns its
  // type, or -1 (nothing changes) when no widget has the id. Dismiss: the
  // front tip plays on and the widget is removed (its id is not given back).
  // Carousel: selects the tool whose label the button shows.
  int click_widget(int id);

  // --- audio thread: messages ---------------------------------------------------
  // Queues a status line (3 s) behind the one on screen, in place of any
  // line still waiting there.
  void post_status(const char* text);
  // Removes every welcome tip.
  void empty_tips();

  // --- either thread --------------------------------------------------------------
  // Id of the first widget, in creation order, whose closed rectangle holds
  // the pixel (x, y), computed in float; -1 when none does.
  int widget_at(int x, int y) const;
  // Visits every live widget in creation order.
  template <typename F>
  void for_each_widget(F&& visit) const;

  // --- main thread -------------------------------------------------------------------
  // Takes the top free id and publishes the widget after the others; -1 and
  // nothing added when every id has been given out.
  int add_widget(int type, float x, float y, float half_width, float half_height);
  // The eleven buttons in their fixed order, stopping at the first one for
  // which no id is left.
  void create_buttons();
  // The tool and gauge fields of one publication.
  UiState read_state() const;
  // Applies the audio thread's message commands in the order they were made
  // (a status line replaces the one waiting behind the front), and restarts
  // the help line when a tool was selected since.
  void apply_commands();
  // The frame loop's turn with the messages: applies the pending commands,
  // then counts down the front status line, the front tip and the help line
  // by dt, gives a waiting tip its dismiss widget and removes front messages
  // that have played out. Returns what each channel shows.
  MessageFrame play_messages(float dt);
  // Copy of the live widgets in creation order (allocates).
  std::vector<Widget> widgets() const;
  // Commands refused because the queue was full (never in normal use).
  uint32_t dropped_commands() const { return dropped_commands_.load(std::memory_order_relaxed); }

  // Main thread only.
  std::deque<Message> tip_queue;
  std::deque<Message> status_queue;  // the line on screen, at most one waiting
  Message tool_help;
  std::deque<int32_t> free_widget_ids;  // a stack, top = back

 private:
  enum SlotState : uint8_t { kSlotUnused = 0, kSlotLive = 1, kSlotRemoved = 2 };
  struct WidgetSlot {
    int32_t type = 0;
    float x = 0.0f, y = 0.0f;
    float half_width = 0.0f, half_height = 0.0f;
    std::atomic<int32_t> hovered{0};
    std::atomic<uint8_t> state{kSlotUnused};
  };

  enum CommandKind : int32_t { kPostStatus, kEmptyTips, kResumeTip };
  struct Command {
    int32_t kind;
    char text[kStatusTextCapacity + 1];
  };

  void publish_state();
  void send(const Command& command);
  bool covers(const WidgetSlot& slot, float px, float py) const;
  float count_down(Message& message, float dt);
  MessageShown play_front(std::deque<Message>& queue, float dt);

  // Writer's copy of tool and gauge (audio thread) and its publication.
  UiState state_{};
  SeqLock<UiState> published_state_;

  WidgetSlot slots_[kWidgetCapacity];
  int32_t order_[kWidgetCapacity] = {};   // ids in creation order
  std::atomic<int32_t> published_{0};     // entries of order_ visible to readers

  SpscQueue<Command, kCommandCapacity> commands_;
  std::atomic<uint32_t> dropped_commands_{0};
  // Help-line restarts: (request number << 3) | tool; 0 = none yet.
  uint32_t help_requests_made_ = 0;             // audio thread
  std::atomic<uint32_t> help_request_{0};
  uint32_t help_request_applied_ = 0;           // main thread
};

template <typename F>
void Ui::for_each_widget(F&& visit) const {
  const int32_t count = published_.load(std::memory_order_acquire);
  for (int32_t k = 0; k < count; ++k) {
    const int32_t id = order_[k];
    const WidgetSlot& slot = slots_[id];
    if (slot.state.load(std::memory_order_acquire) != kSlotLive) continue;
    visit(Widget{id, slot.type, slot.hovered.load(std::memory_order_relaxed), slot.x, slot.y, slot.half_width,
                 slot.half_height});
  }
}

extern Ui* g_ui;
