#pragma once
// The main thread's work between start-up and shutdown. One pass draws one
// frame: it measures the frame time, plays the logo intro, starts the user's
// input once, prints the frame-rate line, advances the dust, clears the
// window, turns the scene and the interface into renderer elements, flushes
// the renderers in their fixed order and presents the frame (which is also
// where window events are taken in). Apart from starting input the loop
// never changes the Scene: every edit happens on the audio thread. There is
// no frame pacing.
#include <cstdint>
#include <string>

#include "app/exit_paths.h"
#include "app/frame_drawing.h"
#include "app/stopwatch.h"
#include "editing/ui.h"
#include "graphics/dust_emitter.h"
#include "simulation/scene.h"

constexpr float k_intro_seconds = 5.0f;        // length of the logo intro
constexpr float k_input_start_seconds = 3.75f;  // intro time after which input starts
// Logo size in pixels at interface scale 1.
constexpr float kLogoWidth = 426.6624f;
constexpr float kLogoHeight = 159.9984f;

// The two tips queued when input starts, the welcome first.
extern const char* const kWelcomeTips[2];

// Alpha of the logo at this intro time (seconds, this pass's frame time
// included): 0.33333 at the start, rising to 1 at about 1.67 s, then falling
// linearly to 0 at 5 s (slightly below 0 just past it, which draws nothing).
float intro_alpha(float intro_time);

// The logo centred in the window at its size times the interface scale.
SpriteQuad logo_quad(float alpha, const FrameTargets& targets);

// The frame-rate line: at most one a second, numbered from 0, with 1000
// divided by the passes counted since the previous line and 1000 divided by
// that again.
struct FrameRateCounter {
  int32_t frames = 0;
  int32_t lines = 0;

  // Counts one pass. When `elapsed` (seconds since the previous line, or
  // since start-up) is 1.0 or more, writes the line into `line`, starts the
  // count over and returns true; the caller prints it and restarts its
  // timer.
  bool count(double elapsed, std::string& line);
};

// Starts the user's input: turns the editor's input pass on
// (enable_editor_input; its first run takes the first undo snapshot on the
// audio thread, which owns the Scene, before it reads any input; the file
// thread writes it to "data/temp.dat"), then has the Ui make its buttons and
// queues the two welcome tips. g_scene, g_ui and g_editor are set before.
// The frame loop calls it once, and notes that it did in input_started.
void start_input(Ui& ui);

class FrameLoop {
 public:
  // Starts the frame-rate stopwatch, and starts and stops the frame
  // stopwatch at once, so that the first frame time is the short interval
  // between the two.
  FrameLoop(const FrameTargets& targets, Scene& scene, Ui& ui, DustEmitter& dust_back, DustEmitter& dust_front);

  // One frame; returns false when the loop ends: "[quit]" was clicked, or
  // the window closed, Escape was pressed or a termination signal came and
  // the input passes have handled the clicks before it (see LoopEnd). No
  // further pass follows (this one is still drawn and presented).
  bool pass();
  // Passes until one returns false.
  void run();

  // Passes run so far.
  int64_t passes() const { return passes_; }

  FrameTargets targets;
  Scene& scene;
  Ui& ui;
  DustEmitter& dust_back;
  DustEmitter& dust_front;

  Stopwatch fps_timer;
  Stopwatch frame_timer;
  float intro_time = 0.0f;
  FrameRateCounter frame_rate;
  // Set once this loop has started input. The loop's own record: it never
  // reads the audio side's state to learn what it did itself.
  bool input_started = false;
  // When the loop ends.
  LoopEnd end;

 private:
  void flush();

  int64_t passes_ = 0;
};
