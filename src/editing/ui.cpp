/*
 * Holds the controls' text tables and button layout, and the state the audio thread and main
 * thread share. The audio thread keeps the tool and gauge in its own copy and publishes it whole
 * through the sequence lock; it sends message changes as commands and tool help requests as one
 * atomic word. The main thread adds widgets into fixed slots, publishing each by a release store
 * of the count, and each frame applies the commands and counts the front messages down. A tip that
 * reaches its pause point gets a dismiss widget, and clicking that widget sends the command that
 * lets the tip play on.
 */
#include "editing/ui.h"

#include <cstring>
#include <utility>

Ui* g_ui = nullptr;

namespace {

// Indexed by tool number, so the order must follow the Tool enum.
const char* const kToolLabels[kToolCount] = {
    "[strike]", "[craft]", "[size]", "[muffle]", "[stretch]", "[tighten]", "[cut]", "[destroy]",
};

// Indexed by tool number; apply_commands takes the index from the low three bits of the help
// request word.
const char* const kToolHelp[kToolCount] = {
    "strike the instrument with a \"hammer\", click & drag to strike multiple times, hold shift to select entire "
    "group.",
    "click & drag to create strings, start or end string on a circle medallion to connect to it, hold shift to "
    "create 2-D plates.",
    "change the size of the golden medallions, hold shift to select entire group.",
    "control how long or short the sound is, hold shift to select entire group.",
    "controls how rigid or elastic the instrument is, hold shift to select entire group.",
    "controls how tight or loose the instrument is, hold shift to select entire group.",
    "cut the instrument, hold shift to select entire group.",
    "destroy a medallion, hold shift to select entire group.",
};

// Indexed by WidgetType from dismiss (0) to quit (6), the range widget_label checks.
const char* const kWidgetLabels[] = {"[X]", "[new]", "[save]", "[load]", "[undo]", "[musicbox]", "[quit]"};

struct ButtonSpec {
  int32_t type;
  float x, y;
  float half_width, half_height;  // at scale 1
};

// Centres are fractions of the window and half sizes are at scale 1. The order is creation order,
// which widget_at prefers where rectangles overlap. For example, new on a 640 by 480 window is
// centred at (32, 12).
const ButtonSpec kButtons[] = {
    {kWidgetNew, 0.05f, 0.025f, 12.0f, 8.0f},        {kWidgetSave, 0.11f, 0.025f, 12.0f, 8.0f},
    {kWidgetLoad, 0.17f, 0.025f, 12.0f, 8.0f},       {kWidgetUndo, 0.23f, 0.025f, 12.0f, 8.0f},
    {kWidgetMusicBox, 0.29f, 0.025f, 12.0f, 8.0f},   {kWidgetQuit, 0.35f, 0.025f, 12.0f, 8.0f},
    {kWidgetToolMinus2, 0.95f, 0.44f, 16.0f, 8.0f},  {kWidgetToolMinus1, 0.95f, 0.47f, 16.0f, 8.0f},
    {kWidgetToolCurrent, 0.95f, 0.5f, 16.0f, 8.0f},  {kWidgetToolPlus1, 0.95f, 0.53f, 16.0f, 8.0f},
    {kWidgetToolPlus2, 0.95f, 0.56f, 16.0f, 8.0f},
};

// Where a waiting tip's dismiss widget sits: just right of the tip's block.
constexpr float kDismissX = 0.31333f;
constexpr float kDismissY = 0.86f;
constexpr float kDismissHalfSize = 8.0f;

}  // namespace

const char* tool_label(int tool) { return tool >= 0 && tool < kToolCount ? kToolLabels[tool] : nullptr; }

const char* tool_help_text(int tool) { return tool >= 0 && tool < kToolCount ? kToolHelp[tool] : nullptr; }

const char* widget_label(int type) { return type >= kWidgetDismiss && type <= kWidgetQuit ? kWidgetLabels[type] : nullptr; }

// Storing the reciprocal lets count_down get the fraction with one multiply; a new message starts
// at fraction 1.
Message::Message(std::string text_, float duration, float pause_at_)
    : text(std::move(text_)), time_left(duration), inv_duration(1.0f / duration), pause_at(pause_at_) {}

// A 960-pixel-high window gives scale 2. Ids go in 0..127, so the first widget added takes id 127.
Ui::Ui(int screen_width_, int screen_height_)
    : screen_width(screen_width_),
      screen_height(screen_height_),
      scale(static_cast<float>(screen_height_) / 480.0f) {
  for (int32_t id = 0; id < kWidgetCapacity; ++id) free_widget_ids.push_back(id);
  state_ = UiState{kToolStrike, 0, 0, false, 0.0f};
  publish_state();
}

// --- tool and gauge ------------------------------------------------------------

void Ui::publish_state() { published_state_.store(state_); }

UiState Ui::read_state() const { return published_state_.load(); }

void Ui::select_tool(int tool) {
  // C++ division truncates: current tool 1 minus 2 gives -1 % 8 = -1, then +8 = 7 (destroy).
  int t = tool % kToolCount;  // callers pass -2 to 9; any value lands in 0..7
  if (t < 0) t += kToolCount;
  state_.current_tool = t;
  publish_state();
  // The request number stays within 29 bits so the shift by 3 fits in 32 bits, and it skips 0 so
  // every word differs from the initial "none yet", even for tool 0.
  help_requests_made_ = (help_requests_made_ + 1) & 0x1FFFFFFFu;
  if (help_requests_made_ == 0) help_requests_made_ = 1;
  // Relaxed order is enough because the word carries everything the main thread needs; reselecting
  // the same tool still changes the number.
  help_request_.store((help_requests_made_ << 3) | static_cast<uint32_t>(t), std::memory_order_relaxed);
}

void Ui::show_gauge(int32_t x, int32_t y, float value) {
  state_.gauge_visible = true;
  state_.gauge_y = y;
  state_.gauge_x = x;
  state_.gauge_value = value;
  publish_state();
}

void Ui::hide_gauge() {
  state_.gauge_visible = false;
  publish_state();
}

void Ui::set_gauge_value(float value) {
  state_.gauge_value = value;
  publish_state();
}

// --- widgets -----------------------------------------------------------------------

int Ui::add_widget(int type, float x, float y, float half_width, float half_height) {
  if (free_widget_ids.empty()) return -1;
  const int32_t id = free_widget_ids.back();
  free_widget_ids.pop_back();
  WidgetSlot& slot = slots_[id];
  slot.type = type;
  slot.x = x;
  slot.y = y;
  slot.half_width = half_width;
  slot.half_height = half_height;
  // The slot is filled before the release store of its state and the count, so a reader that
  // acquires the count sees a complete slot.
  slot.hovered.store(0, std::memory_order_relaxed);
  slot.state.store(kSlotLive, std::memory_order_release);
  // Only the main thread adds widgets, so its own relaxed read of the count is current.
  const int32_t count = published_.load(std::memory_order_relaxed);
  order_[count] = id;
  published_.store(count + 1, std::memory_order_release);
  return id;
}

void Ui::create_buttons() {
  for (const ButtonSpec& b : kButtons) {
    // Half sizes are scaled here; buttons after the first refusal are never made.
    if (add_widget(b.type, b.x, b.y, b.half_width * scale, b.half_height * scale) < 0) return;
  }
}

bool Ui::covers(const WidgetSlot& slot, float px, float py) const {
  const float cx = slot.x * static_cast<float>(screen_width);
  const float cy = slot.y * static_cast<float>(screen_height);
  return px >= cx - slot.half_width && px <= cx + slot.half_width && py >= cy - slot.half_height &&
         py <= cy + slot.half_height;
}

int Ui::widget_at(int x, int y) const {
  const float px = static_cast<float>(x);
  const float py = static_cast<float>(y);
  const int32_t count = published_.load(std::memory_order_acquire);
  for (int32_t k = 0; k < count; ++k) {
    const int32_t id = order_[k];
    const WidgetSlot& slot = slots_[id];
    // Removed dismiss widgets keep their place in order_ but are skipped.
    if (slot.state.load(std::memory_order_acquire) != kSlotLive) continue;
    if (covers(slot, px, py)) return id;
  }
  return -1;
}

void Ui::set_hover(int id) {
  const int32_t count = published_.load(std::memory_order_acquire);
  for (int32_t k = 0; k < count; ++k) {
    const int32_t slot_id = order_[k];
    // Every published slot is written, so hovering one clears all the others.
    slots_[slot_id].hovered.store(slot_id == id ? 1 : 0, std::memory_order_relaxed);
  }
}

int Ui::click_widget(int id) {
  if (id < 0 || id >= kWidgetCapacity) return -1;
  WidgetSlot& slot = slots_[id];
  if (slot.state.load(std::memory_order_acquire) != kSlotLive) return -1;
  const int32_t type = slot.type;
  // Carousel buttons step from the current tool: plus 2 from destroy (7) gives 9, which
  // select_tool turns into 1.
  const int32_t tool = state_.current_tool;
  switch (type) {
    case kWidgetDismiss: {
      Command c{};
      c.kind = kResumeTip;
      send(c);
      // Its id is not returned to free_widget_ids, so the slot is never written again.
      slot.state.store(kSlotRemoved, std::memory_order_release);
      break;
    }
    case kWidgetToolMinus2: select_tool(tool - 2); break;
    case kWidgetToolMinus1: select_tool(tool - 1); break;
    case kWidgetToolPlus1: select_tool(tool + 1); break;
    case kWidgetToolPlus2: select_tool(tool + 2); break;
    default: break;  // the command buttons act in the input pass
  }
  return type;
}

std::vector<Widget> Ui::widgets() const {
  std::vector<Widget> out;
  for_each_widget([&out](const Widget& w) { out.push_back(w); });
  return out;
}

// --- messages --------------------------------------------------------------------------

void Ui::send(const Command& command) {
  // A full queue drops the command and counts it rather than waiting.
  if (!commands_.try_push(command)) dropped_commands_.fetch_add(1, std::memory_order_relaxed);
}

void Ui::post_status(const char* text) {
  Command c{};
  c.kind = kPostStatus;
  // strncpy leaves a 59-character or longer text unterminated; the array holds 60, so the last
  // byte is set by hand.
  std::strncpy(c.text, text, kStatusTextCapacity);
  c.text[kStatusTextCapacity] = '\0';
  send(c);
}

void Ui::empty_tips() {
  Command c{};
  c.kind = kEmptyTips;
  send(c);
}

void Ui::apply_commands() {
  Command c;
  while (commands_.try_pop(c)) {
    switch (c.kind) {
      case kPostStatus:
        // The line on screen plays on; behind it only the newest result
        // waits, so a burst of commands never leaves the player reading
        // about one long past.
        while (status_queue.size() > 1) status_queue.pop_back();
        // Popping from the back keeps the front, the line on screen.
        status_queue.push_back(Message(c.text, kStatusSeconds, 0.0f));
        break;
      case kEmptyTips: tip_queue.clear(); break;
      case kResumeTip:
        // A pause_at of 0 makes any fraction above 0 count down again.
        if (!tip_queue.empty()) tip_queue.front().pause_at = 0.0f;
        break;
      default: break;
    }
  }
  const uint32_t help = help_request_.load(std::memory_order_relaxed);
  if (help != help_request_applied_) {
    help_request_applied_ = help;
    // The low three bits are the tool.
    tool_help = Message(tool_help_text(static_cast<int>(help & 7u)), kHelpSeconds, 0.0f);
  }
}

// Counts a playing message down, or lets a waiting one wait (making its
// dismiss widget once); returns its fraction still to play from before.
float Ui::count_down(Message& message, float dt) {
  // Taken before the subtraction, so the caller gets this frame's value from before the countdown.
  const float fraction = message.time_left * message.inv_duration;
  if (fraction > message.pause_at) {
    message.time_left -= dt;
  } else if (message.pause_at > 0.0f && message.dismiss_widget == -1) {
    message.dismiss_widget = add_widget(kWidgetDismiss, kDismissX, kDismissY, kDismissHalfSize * scale,
                                        kDismissHalfSize * scale);
  }
  return fraction;
}

MessageShown Ui::play_front(std::deque<Message>& queue, float dt) {
  if (queue.empty()) return {};
  const float fraction = count_down(queue.front(), dt);
  // A message whose time ran out last frame is removed now, and the channel shows nothing in this
  // frame.
  if (fraction <= 0.0f) {
    queue.pop_front();
    return {};
  }
  return {&queue.front(), fraction};
}

MessageFrame Ui::play_messages(float dt) {
  apply_commands();
  MessageFrame frame;
  frame.status = play_front(status_queue, dt);
  frame.tip = play_front(tip_queue, dt);
  // tool_help starts with time_left 0, so it is skipped until a tool is first selected.
  if (tool_help.time_left > 0.0f) {
    const float fraction = count_down(tool_help, dt);
    if (fraction > 0.0f) frame.help = {&tool_help, fraction};
  }
  return frame;
}
