#pragma once
// The ways the program ends once the session runs, and the one thing they
// all do before the process goes: the scene files asked for are written, or
// a line says which one is not and the status says it failed.
//
// - Escape, the window closed, SIGTERM, SIGINT, SIGHUP: the frame loop ends
//   once the input passes have acted on every click the window saw before
//   (LoopEnd), then main shuts down in order. A second termination signal
//   ends the process at once.
// - "[quit]", the sound lost or stuck: main ends the process at once after
//   the files.
// - The window system gone: its connection's error handler (on the main
//   thread, inside whatever window call found it) lets the passes act on
//   what was captured, writes the files and ends the process; it never
//   returns to the window library, which would end the process itself.
#include <chrono>
#include <cstdint>
#include <cstdio>

class SceneFileThread;

// --- termination signals -------------------------------------------------------

// Catches SIGTERM, SIGINT and SIGHUP, except those the program was started
// with ignored, which stay ignored. The first one caught is noted (the
// handler only stores its number) and the program ends through the ordered
// path as for Escape; a second one ends the process at once, as that
// signal does by default, whatever the main thread is blocked in. Main
// thread, once the session holds something to save: until then a
// termination signal has its default effect and ends the program at once.
void catch_end_signals();
// The first termination signal received, or 0.
int end_signal();
// Ends the process the way the signal `signo` would have by default, so
// that whoever sent it sees it obeyed (a shell stops a script on SIGINT).
[[noreturn]] void end_by_signal(int signo);
// Tests: forget the signal received.
void reset_end_signal();

// --- the frame loop's end ---------------------------------------------------------

// Decides, once a frame, when the frame loop ends. An end asked for (the
// window closed, a new press of Escape, a termination signal) first waits
// for the input passes to handle everything the window captured until then:
// a click on "[save]" made just before Escape is acted on before the
// program ends. Once input is on, the passes run with the sound; when the
// sound stops they never come, and the sound watchdog ends the program.
struct LoopEnd {
  bool asked = false;
  uint64_t mark = 0;              // states captured when the end was asked for
  uint32_t escape_presses = 0;    // presses of Escape seen so far

  // Takes this frame's view; true when the loop ends after this frame.
  // `captured` and `handled` are the input snapshot's counts; with input
  // off no pass runs and nothing is waited for.
  bool check(bool window_open, uint32_t presses, bool signalled, bool input_on, uint64_t captured,
             uint64_t handled);
};

// --- the scene files ---------------------------------------------------------------

// Lets the file thread finish every write asked for, waiting at most
// `bound`; prints "waiting for the scene to be saved..." once when that
// takes longer than `notice_after`. A write not finished in time, or the
// newest write of a file that failed, is named on one line. True when every
// write is on disk. Called again, it returns
// the first call's result at once. Output goes to `out`, flushed.
bool finish_saves(SceneFileThread& files, std::chrono::milliseconds bound, std::chrono::milliseconds notice_after,
                  std::FILE* out);
// Tests: the next finish_saves waits again.
void reset_finish_saves();
