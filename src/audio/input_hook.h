#pragma once
// The hook between the stream callback and whoever installs its input pass
// (the editor, the frame loop): two words and nothing of the device, so
// installing a pass needs neither the sound library nor the device's code.
// Both words are defined here (inline, constant-initialised).
#include <atomic>

// The input pass the callback runs at the start of every buffer: it polls
// the controls and edits the Scene, and returns false when the user asked to
// quit, which ends the process with status 1. Null while input is off (the
// first seconds of the intro).
//
// One word says both whether input is on and what runs. Who stores into it:
// - the main thread, to turn input on (in tests also off), with a release
//   store: everything the pass reaches is ready before it, and the
//   callback's acquire load hands all of it to the audio thread;
// - a pass, only to put another pass in its own place, and only with a
//   compare-exchange from its own value (the editor's first pass hands over
//   to the ordinary one this way). A store the main thread made meanwhile
//   is never undone.
using InputPass = bool (*)();
inline std::atomic<InputPass> g_input_pass{nullptr};
static_assert(std::atomic<InputPass>::is_always_lock_free, "the callback reads the pass without waiting");

// Set by the callback when the input pass asked to quit; from then on the
// callback runs no input pass, whatever g_input_pass holds, and only plays.
// The main thread ends the process: it has to wait for the scene files still
// being written, which the audio thread must never do.
inline std::atomic<bool> g_quit_requested{false};
