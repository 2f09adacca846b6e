#pragma once
// The input snapshot behind the older polling calls of glfw27.h.
//
// Two sides:
//  - capture: one thread (the main thread, from the window's events at every
//    glfwSwapBuffers; or a test) records key, button, pointer and wheel
//    events into a batch and publishes it with end_batch();
//  - reading: the thread that runs input passes (the audio thread) calls
//    begin_pass() at the start of every pass and then polls glfwGetKey,
//    glfwGetMouseButton, glfwGetMousePos, glfwGetMouseWheel and may warp the
//    pointer with glfwSetMousePos. Reading never waits, locks or allocates.
//
// What a pass sees. A published batch becomes one or more states, in order:
// an event that would hide an earlier change of the same batch (the release
// of a key or button pressed in it, a second press, a pointer move after a
// key or button change) first closes the state gathered so far. Each
// begin_pass() takes the next state that changes a key or button (states
// that only move the pointer or the wheel are merged into the following
// one), or keeps the current state when nothing new was published. So a
// press and a release published in one batch reach two successive passes
// however long the frame took, and the pointer of a press is where it was
// pressed.
//
// Which view a call reads. On a thread that has called begin_pass(), the
// polling calls read the state of the current pass. On any other thread
// (a test, a tool), they read the latest published state,
// whole (a pointer and the warps before it belong to one state); such a
// thread may wait while end_batch() publishes, so the audio thread only
// polls after begin_pass().
//
// Pointer warps. glfwSetMousePos(x, y) from any thread moves the pointer
// that every view reports to (x, y) at once and leaves a request that the
// capture side takes at its next begin_batch(): the window then moves the
// real pointer. States captured before the capture side took the request
// (they were gathered before the real pointer moved) never bring back an
// older pointer position: their pointer is ignored until a later one
// arrives. A warp made on the reading thread keeps the motion that the
// capture side recorded after the state the pass saw: the real pointer goes
// to (x, y) plus that motion, so no motion is lost however slow the frame.
// A warp from any other thread puts the pointer exactly at (x, y).
//
// Key codes are those of glfw27.h (printable keys as upper-case Latin-1,
// specials from GLFW_KEY_SPECIAL on); buttons 0 left, 1 right, 2 middle,
// up to 7. The wheel is a position: notches added up since the capture
// last started over (restart()), reported rounded to the nearest integer.

#include <cstdint>

namespace glfw27::input {

// --- capture side: one thread ----------------------------------------------

// A pointer warp the capture side has to carry out on the real pointer.
struct Warp {
  bool pending = false;
  double x = 0.0, y = 0.0;
};

// Opens a batch: takes the latest warp request (the capture's pointer moves
// there and later states count as captured after it) and returns it so the
// window can move the real pointer. Optional: the first event of a batch,
// or end_batch(), opens it when it is not open.
Warp begin_batch();

// Key down or up, in the older interface's codes (GLFW_KEY_LSHIFT, 'A').
// Unknown codes are ignored.
void set_key(int key, bool down);
// The same in GLFW 3's codes, as the window's key events deliver them.
void set_key_glfw3(int key, bool down);
// Mouse button 0..7 down or up.
void set_button(int button, bool down);
// Pointer at (x, y) window pixels, origin top left.
void move_pointer(double x, double y);
// Adds notches to the wheel position (positive: away from the user).
void scroll(double notches);
// Starts over as when a window opens: every key and button up, wheel 0.
// The pointer stays where it is.
void restart();
// Publishes the batch. When the reading side has fallen so far behind that
// no state can be queued, the batch is kept and merged into the next one.
void end_batch();
// States captured so far, counting one kept back for want of room in the
// queue; once handled() reaches this number, every pass that had to see
// what was captured until now has ended.
uint64_t captured();

// --- reading side -------------------------------------------------------------

// Starts one input pass on the calling thread (one thread only runs passes).
void begin_pass();
// Ends the pass begun last: what it saw counts as handled. A pass that never
// calls it leaves handled() where it was.
void end_pass();
// Any thread: how many of the captured states have been handled, counting
// those a resync skipped.
uint64_t handled();
// Any thread: how often the window has reported `key` (the older
// interface's code) going down, since the start. Counted where the events
// arrive, so a press released within the same batch is counted although no
// state a thread that runs no passes reads shows the key down.
uint32_t key_presses(int key);
// Any thread: the next pass skips whatever is queued and sees the latest
// published state. Called when polling starts after a time without passes,
// so that clicks made meanwhile are not replayed.
void request_resync();

// --- tests ------------------------------------------------------------------

// Everything back to the start: no state queued, every key and button up,
// pointer and wheel 0, no warp request, the calling thread reading the
// latest published state until it calls begin_pass(). No other thread may
// use the snapshot during the call.
void reset();

}  // namespace glfw27::input
