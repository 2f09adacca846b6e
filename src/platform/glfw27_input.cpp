// The input half of the older interface: a snapshot filled on the capture
// side and polled, without waiting, on the side that runs input passes.
// See input_snapshot.h for what each side sees.
#include "platform/input_snapshot.h"
#include "platform/glfw27.h"
#include "concurrency/seq_lock.h"
#include "concurrency/spsc_queue.h"

#include <GLFW/glfw3.h>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace glfw27 {
namespace {

constexpr int kKeyCodes = GLFW_KEY_LAST + 1;
constexpr int kKeyWords = (kKeyCodes + 63) / 64;
constexpr int kButtons = GLFW_MOUSE_BUTTON_LAST + 1;

// One state of the devices, as a pass sees it.
struct InputState {
  uint64_t keys[kKeyWords] = {};  // GLFW 3 key codes, one bit each
  uint32_t buttons = 0;           // bit b: mouse button b down
  double x = 0.0, y = 0.0;        // pointer, window pixels
  // Pointer motion added up, warps left out: the difference of two states'
  // values is how far the user moved between them.
  double motion_x = 0.0, motion_y = 0.0;
  double wheel = 0.0;     // notches added up
  uint32_t warp_gen = 0;  // the last warp taken before these events
  uint64_t seq = 0;       // 1, 2, ... in the order states are queued
};

bool key_bit(const uint64_t* keys, int k) { return (keys[k >> 6] >> (k & 63)) & 1u; }
void flip_key_bit(uint64_t* keys, int k) { keys[k >> 6] ^= uint64_t{1} << (k & 63); }

bool same_keys_and_buttons(const InputState& a, const InputState& b) {
  if (a.buttons != b.buttons) return false;
  for (int i = 0; i < kKeyWords; ++i) {
    if (a.keys[i] != b.keys[i]) return false;
  }
  return true;
}

// Warp generations count up from 1 and may wrap: compare by difference.
bool gen_before(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }

int to_int(double v) {
  if (!(v == v)) return 0;
  const double f = std::floor(v);
  if (f <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  if (f >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  return static_cast<int>(f);
}

// --- key codes ------------------------------------------------------------------

// GLFW 3 codes of the older interface's special keys, GLFW_KEY_SPECIAL + 1 on.
constexpr int kSpecialKeys[] = {
    GLFW_KEY_ESCAPE,
    GLFW_KEY_F1, GLFW_KEY_F2, GLFW_KEY_F3, GLFW_KEY_F4, GLFW_KEY_F5, GLFW_KEY_F6, GLFW_KEY_F7,
    GLFW_KEY_F8, GLFW_KEY_F9, GLFW_KEY_F10, GLFW_KEY_F11, GLFW_KEY_F12, GLFW_KEY_F13,
    GLFW_KEY_F14, GLFW_KEY_F15, GLFW_KEY_F16, GLFW_KEY_F17, GLFW_KEY_F18, GLFW_KEY_F19,
    GLFW_KEY_F20, GLFW_KEY_F21, GLFW_KEY_F22, GLFW_KEY_F23, GLFW_KEY_F24, GLFW_KEY_F25,
    GLFW_KEY_UP, GLFW_KEY_DOWN, GLFW_KEY_LEFT, GLFW_KEY_RIGHT,
    GLFW_KEY_LEFT_SHIFT, GLFW_KEY_RIGHT_SHIFT, GLFW_KEY_LEFT_CONTROL, GLFW_KEY_RIGHT_CONTROL,
    GLFW_KEY_LEFT_ALT, GLFW_KEY_RIGHT_ALT,
    GLFW_KEY_TAB, GLFW_KEY_ENTER, GLFW_KEY_BACKSPACE, GLFW_KEY_INSERT, GLFW_KEY_DELETE,
    GLFW_KEY_PAGE_UP, GLFW_KEY_PAGE_DOWN, GLFW_KEY_HOME, GLFW_KEY_END,
    GLFW_KEY_KP_0, GLFW_KEY_KP_1, GLFW_KEY_KP_2, GLFW_KEY_KP_3, GLFW_KEY_KP_4,
    GLFW_KEY_KP_5, GLFW_KEY_KP_6, GLFW_KEY_KP_7, GLFW_KEY_KP_8, GLFW_KEY_KP_9,
    GLFW_KEY_KP_DIVIDE, GLFW_KEY_KP_MULTIPLY, GLFW_KEY_KP_SUBTRACT, GLFW_KEY_KP_ADD,
    GLFW_KEY_KP_DECIMAL, GLFW_KEY_KP_EQUAL, GLFW_KEY_KP_ENTER,
    GLFW_KEY_NUM_LOCK, GLFW_KEY_CAPS_LOCK, GLFW_KEY_SCROLL_LOCK, GLFW_KEY_PAUSE,
    GLFW_KEY_LEFT_SUPER, GLFW_KEY_RIGHT_SUPER, GLFW_KEY_MENU,
};
constexpr int kSpecialKeyCount = sizeof(kSpecialKeys) / sizeof(kSpecialKeys[0]);
static_assert(kSpecialKeyCount == 69, "the older interface has 69 special keys");

// The printable keys share their codes in both interfaces (upper-case
// letters, digits, a few punctuation keys); the older one also took
// lower-case letters for their keys.
int to_glfw3_key(int key) {
  if (key >= 'a' && key <= 'z') key -= 'a' - 'A';
  if (key > GLFW_KEY_SPECIAL && key <= GLFW_KEY_SPECIAL + kSpecialKeyCount) {
    return kSpecialKeys[key - GLFW_KEY_SPECIAL - 1];
  }
  const bool printable = key == ' ' || key == '\'' || (key >= ',' && key <= '9') || key == ';' ||
                         key == '=' || (key >= 'A' && key <= ']') || key == '`' ||
                         key == GLFW_KEY_WORLD_1 || key == GLFW_KEY_WORLD_2;
  return printable ? key : -1;
}

// --- warp requests ------------------------------------------------------------------
//
// Any thread may ask for a warp (the passes on the audio thread, the window
// on the main thread), so this is not a one-writer structure: each request
// claims a generation, is written once into that generation's slot, and then
// the latest generation is raised to it. Writers never wait; a reader that
// finds its slot rewritten meanwhile (sixteen later warps) reads again.

struct WarpRequest {
  uint32_t gen = 0;
  double x = 0.0, y = 0.0;
  bool has_base = false;
  double base_x = 0.0, base_y = 0.0;  // motion values the warp was measured from
};

struct WarpSlot {
  std::atomic<uint32_t> gen{0};  // 0 while being written
  std::atomic<double> x{0.0}, y{0.0}, base_x{0.0}, base_y{0.0};
  std::atomic<bool> has_base{false};
};

constexpr uint32_t kWarpSlots = 16;
WarpSlot g_warp_slots[kWarpSlots];
std::atomic<uint32_t> g_warp_claimed{0};
std::atomic<uint32_t> g_warp_latest{0};

void post_warp(const WarpRequest& r) {
  uint32_t gen = g_warp_claimed.fetch_add(1, std::memory_order_relaxed) + 1;
  if (gen == 0) gen = g_warp_claimed.fetch_add(1, std::memory_order_relaxed) + 1;
  WarpSlot& s = g_warp_slots[gen % kWarpSlots];
  s.gen.store(0, std::memory_order_relaxed);
  s.x.store(r.x, std::memory_order_release);
  s.y.store(r.y, std::memory_order_release);
  s.base_x.store(r.base_x, std::memory_order_release);
  s.base_y.store(r.base_y, std::memory_order_release);
  s.has_base.store(r.has_base, std::memory_order_release);
  s.gen.store(gen, std::memory_order_release);
  uint32_t latest = g_warp_latest.load(std::memory_order_relaxed);
  while (gen_before(latest, gen) &&
         !g_warp_latest.compare_exchange_weak(latest, gen, std::memory_order_release,
                                              std::memory_order_relaxed)) {
  }
}

// The latest request; gen 0 when none was ever made.
WarpRequest latest_warp() {
  for (;;) {
    WarpRequest r;
    r.gen = g_warp_latest.load(std::memory_order_acquire);
    if (r.gen == 0) return r;
    const WarpSlot& s = g_warp_slots[r.gen % kWarpSlots];
    if (s.gen.load(std::memory_order_acquire) != r.gen) continue;
    r.x = s.x.load(std::memory_order_acquire);
    r.y = s.y.load(std::memory_order_acquire);
    r.base_x = s.base_x.load(std::memory_order_acquire);
    r.base_y = s.base_y.load(std::memory_order_acquire);
    r.has_base = s.has_base.load(std::memory_order_acquire);
    if (s.gen.load(std::memory_order_relaxed) == r.gen) return r;
  }
}

// The pointer a view reports: a state captured before the latest warp was
// taken shows the warp's target instead of its own, older position.
void view_pointer(double x, double y, uint32_t state_gen, int* out_x, int* out_y) {
  if (gen_before(state_gen, g_warp_latest.load(std::memory_order_acquire))) {
    const WarpRequest r = latest_warp();
    if (gen_before(state_gen, r.gen)) {
      x = r.x;
      y = r.y;
    }
  }
  if (out_x) *out_x = to_int(x);
  if (out_y) *out_y = to_int(y);
}

// --- queue of published states (capture side -> pass side) ------------------------

// Room for seconds of frames without a pass (the audio stalled): only then
// does the capture side have to merge states and may lose a click.
constexpr std::size_t kQueueSize = 1024;
SpscQueue<InputState, kQueueSize> g_queue;
std::atomic<bool> g_resync{false};

// How far the passes have come: the number of the last state queued whose
// pass has ended (or that a resync skipped). Compared with captured(), it
// tells whether what the window saw so far has been acted on.
std::atomic<uint64_t> g_handled{0};

// Presses of each key as the window reported them, counted on the capture
// side: a press whose release came in the same batch is still counted, even
// though no published state shows the key down.
std::atomic<uint32_t> g_key_presses[kKeyCodes] = {};

// --- latest published state, for threads that run no passes -------------------------

// Written by the capture side at the end of every batch; read whole, so the
// pointer and the warp it was captured after always belong together.
SeqLock<InputState> g_latest;

// --- capture side (one thread) ---------------------------------------------------

struct Capture {
  InputState cur;                       // the state being gathered
  uint64_t changed_keys[kKeyWords] = {};  // keys changed in cur
  uint32_t changed_buttons = 0;         // buttons changed in cur
  bool changed = false;                 // a key or button changed in cur
  bool dirty = false;                   // cur is not queued yet
  bool open = false;                    // a batch is open
  uint32_t taken_gen = 0;               // latest warp taken
  uint64_t queued = 0;                  // states queued so far
};
Capture g_cap;

// Queues the state gathered so far and starts a new one from it.
void close_state() {
  if (g_cap.dirty) {
    g_cap.cur.seq = g_cap.queued + 1;
    if (g_queue.try_push(g_cap.cur)) {
      g_cap.queued += 1;
      g_cap.dirty = false;
    }
  }
  for (uint64_t& w : g_cap.changed_keys) w = 0;
  g_cap.changed_buttons = 0;
  g_cap.changed = false;
}

void open_batch() {
  if (!g_cap.open) input::begin_batch();
}

void change_key(int k, bool down) {
  open_batch();
  if (key_bit(g_cap.cur.keys, k) == down) return;
  if (down) g_key_presses[k].fetch_add(1, std::memory_order_relaxed);
  if (key_bit(g_cap.changed_keys, k)) close_state();
  flip_key_bit(g_cap.cur.keys, k);
  flip_key_bit(g_cap.changed_keys, k);
  g_cap.changed = true;
  g_cap.dirty = true;
}

void change_button(int b, bool down) {
  open_batch();
  const uint32_t bit = 1u << b;
  if (((g_cap.cur.buttons & bit) != 0) == down) return;
  if (g_cap.changed_buttons & bit) close_state();
  g_cap.cur.buttons ^= bit;
  g_cap.changed_buttons |= bit;
  g_cap.changed = true;
  g_cap.dirty = true;
}

// --- pass side (one thread) ---------------------------------------------------------

InputState g_view;
bool g_view_loaded = false;    // a published state reached the passes
bool g_view_has_base = false;  // the pass has seen a pointer of its own
double g_base_x = 0.0, g_base_y = 0.0;
thread_local bool t_runs_passes = false;

}  // namespace

namespace input {

Warp begin_batch() {
  g_cap.open = true;
  Warp w;
  if (g_warp_latest.load(std::memory_order_acquire) == g_cap.taken_gen) return w;
  const WarpRequest r = latest_warp();
  if (r.gen == g_cap.taken_gen) return w;
  if (g_cap.changed) close_state();
  g_cap.taken_gen = r.gen;
  w.pending = true;
  w.x = r.x;
  w.y = r.y;
  if (r.has_base) {
    // Motion recorded after the pointer the pass saw happened after the
    // warp in the pass's eyes: keep it.
    w.x += g_cap.cur.motion_x - r.base_x;
    w.y += g_cap.cur.motion_y - r.base_y;
  }
  g_cap.cur.x = w.x;
  g_cap.cur.y = w.y;
  g_cap.cur.warp_gen = r.gen;
  g_cap.dirty = true;
  return w;
}

void set_key(int key, bool down) {
  const int k = to_glfw3_key(key);
  if (k >= 0) change_key(k, down);
}

void set_key_glfw3(int key, bool down) {
  if (key >= 0 && key < kKeyCodes) change_key(key, down);
}

void set_button(int button, bool down) {
  if (button >= 0 && button < kButtons) change_button(button, down);
}

void move_pointer(double x, double y) {
  open_batch();
  if (x == g_cap.cur.x && y == g_cap.cur.y) return;
  // A key or button change keeps the pointer it happened at.
  if (g_cap.changed) close_state();
  g_cap.cur.motion_x += x - g_cap.cur.x;
  g_cap.cur.motion_y += y - g_cap.cur.y;
  g_cap.cur.x = x;
  g_cap.cur.y = y;
  g_cap.dirty = true;
}

void scroll(double notches) {
  open_batch();
  if (notches == 0.0) return;
  g_cap.cur.wheel += notches;
  g_cap.dirty = true;
}

void restart() {
  open_batch();
  for (int k = 0; k < kKeyCodes; ++k) {
    if (key_bit(g_cap.cur.keys, k)) change_key(k, false);
  }
  for (int b = 0; b < kButtons; ++b) {
    if (g_cap.cur.buttons & (1u << b)) change_button(b, false);
  }
  if (g_cap.cur.wheel != 0.0) {
    g_cap.cur.wheel = 0.0;
    g_cap.dirty = true;
  }
}

void end_batch() {
  open_batch();
  close_state();
  g_latest.store(g_cap.cur);
  g_cap.open = false;
}

void begin_pass() {
  t_runs_passes = true;
  // Take the next state that changes a key or button; states that only move
  // the pointer or the wheel fold into the one after them. After a resync,
  // take the newest state queued and drop the ones before it. A pass looks
  // at no more states than the queue holds, however fast they come.
  const bool resync = g_resync.exchange(false, std::memory_order_acq_rel);
  InputState s;
  if (g_queue.try_pop(s)) {
    InputState next;
    for (std::size_t taken = 1;
         taken < kQueueSize && (resync || same_keys_and_buttons(s, g_view)) && g_queue.try_pop(next); ++taken) {
      s = next;
    }
    g_view = s;
    g_view_loaded = true;
    // The states skipped count as done with; this one once its pass ends.
    if (resync) g_handled.store(s.seq - 1, std::memory_order_release);
  }
  if (g_view_loaded && !gen_before(g_view.warp_gen, g_warp_latest.load(std::memory_order_acquire))) {
    g_view_has_base = true;
    g_base_x = g_view.motion_x;
    g_base_y = g_view.motion_y;
  }
}

void end_pass() {
  if (g_view_loaded) g_handled.store(g_view.seq, std::memory_order_release);
}

void request_resync() { g_resync.store(true, std::memory_order_release); }

uint64_t captured() { return g_cap.queued + (g_cap.dirty ? 1 : 0); }

uint64_t handled() { return g_handled.load(std::memory_order_acquire); }

uint32_t key_presses(int key) {
  const int k = to_glfw3_key(key);
  return k < 0 ? 0 : g_key_presses[k].load(std::memory_order_relaxed);
}

void reset() {
  InputState dropped;
  while (g_queue.try_pop(dropped)) {
  }
  g_resync.store(false, std::memory_order_relaxed);
  g_handled.store(0, std::memory_order_relaxed);
  for (std::atomic<uint32_t>& n : g_key_presses) n.store(0, std::memory_order_relaxed);
  for (WarpSlot& s : g_warp_slots) {
    s.gen.store(0, std::memory_order_relaxed);
    s.x.store(0.0, std::memory_order_relaxed);
    s.y.store(0.0, std::memory_order_relaxed);
    s.base_x.store(0.0, std::memory_order_relaxed);
    s.base_y.store(0.0, std::memory_order_relaxed);
    s.has_base.store(false, std::memory_order_relaxed);
  }
  g_warp_claimed.store(0, std::memory_order_relaxed);
  g_warp_latest.store(0, std::memory_order_relaxed);
  g_cap = Capture{};
  g_view = InputState{};
  g_view_loaded = false;
  g_view_has_base = false;
  g_base_x = g_base_y = 0.0;
  g_latest.store(g_view);
  t_runs_passes = false;
}

}  // namespace input

// --- the older polling calls ------------------------------------------------------------

int glfwGetKey(int key) {
  const int k = to_glfw3_key(key);
  if (k < 0) return GLFW_RELEASE;
  const bool down = t_runs_passes ? key_bit(g_view.keys, k) : key_bit(g_latest.load().keys, k);
  return down ? GLFW_PRESS : GLFW_RELEASE;
}

int glfwGetMouseButton(int button) {
  if (button < 0 || button >= kButtons) return GLFW_RELEASE;
  const uint32_t buttons = t_runs_passes ? g_view.buttons : g_latest.load().buttons;
  return (buttons >> button) & 1u ? GLFW_PRESS : GLFW_RELEASE;
}

void glfwGetMousePos(int* x, int* y) {
  if (t_runs_passes) {
    view_pointer(g_view.x, g_view.y, g_view.warp_gen, x, y);
  } else {
    const InputState latest = g_latest.load();
    view_pointer(latest.x, latest.y, latest.warp_gen, x, y);
  }
}

int glfwGetMouseWheel() {
  const double wheel = t_runs_passes ? g_view.wheel : g_latest.load().wheel;
  return to_int(std::floor(wheel + 0.5));
}

void glfwSetMousePos(int x, int y) {
  // A pass that already sees the pointer there has nothing to move. A new
  // request would only hide the window's later pointer positions behind its
  // target until the capture side takes it, so a pass that puts the pointer
  // back on every run (the level tools) would never see it move again.
  if (t_runs_passes && g_view_loaded) {
    int seen_x = 0, seen_y = 0;
    glfwGetMousePos(&seen_x, &seen_y);
    if (seen_x == x && seen_y == y) return;
  }
  WarpRequest r;
  r.x = x;
  r.y = y;
  if (t_runs_passes && g_view_has_base) {
    r.has_base = true;
    r.base_x = g_base_x;
    r.base_y = g_base_y;
  }
  post_warp(r);
}

}  // namespace glfw27
