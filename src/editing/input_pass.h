#pragma once
// The stream callback's input step: one pass of the editor over the input
// snapshot, on the audio thread, before the block is stepped.

// Starts the snapshot's pass (glfw27::input::begin_pass) and runs
// g_editor->process_input(*g_scene, *g_ui). Returns its result: false only
// when the pass clicked "[quit]", and the callback then ends the process.
// With any of the three globals unset it polls nothing and returns true.
// It waits for nothing, takes no lock and does no file I/O; what it may
// allocate is said at Editor::process_input.
//
// This is the ordinary pass the stream callback runs through g_input_pass.
bool editor_input_pass();

// Turns input on when the intro has run long enough: makes the next pass
// skip the clicks captured while no pass ran, then stores into g_input_pass,
// with the release that publishes all of it to the audio thread, a first
// pass. That pass takes the first undo snapshot (on the audio thread, which
// owns the Scene; the main thread must not read the live Scene itself; the
// file thread writes it to "data/temp.dat"), puts editor_input_pass in its
// own place and runs it. g_scene, g_ui and g_editor must be set before.
void enable_editor_input();
