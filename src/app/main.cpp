// Halvora's entry point: the whole life of the main thread.
//
// Start-up runs in a fixed order because the audio thread starts working in
// the middle of it: once the stream is open the callback steps the Scene
// every 64 frames, so the Scene exists before the stream opens and outlives
// it at shutdown. The Ui and the Editor are reached by the callback only
// once input is on, which the frame loop turns on after both exist.
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

#include "app/driver_profile.h"
#include "app/frame_drawing.h"
#include "app/frame_loop.h"
#include "app/startup.h"
#include "editing/editor.h"
#include "editing/ui.h"
#include "graphics/display.h"
#include "graphics/dust_emitter.h"
#include "platform/runtime_rand.h"
#include "simulation/audio_device.h"
#include "simulation/scene.h"

namespace {

constexpr int k_sample_rate = 44100;
constexpr int k_frames_per_buffer = 64;
// The window size before the Display replaces it with the desktop's.
constexpr int kInitialWidth = 1024;
constexpr int kInitialHeight = 768;
constexpr int kWindowX = 400;
constexpr int kWindowY = 100;
constexpr int kCraftSpacing = 50;

}  // namespace

int main(int /*argc*/, char** argv) {
  // Started away from its files the program would run on with an empty grey
  // window; it says what it misses before it touches anything else.
  if (const char* missing = first_missing_display_file()) {
    std::fputs(missing_file_line(missing).c_str(), stdout);
    return 1;
  }

  const std::string profile_name = kDriverProfileName;
  const std::string executable_name = executable_file_name();
  if (driver_profile_step(profile_name, executable_name) == ProfileStepOutcome::kRelaunch) {
    // The driver reads the profile only when a program starts: the new copy
    // gets it, this one ends before creating anything.
    relaunch(relaunch_path(argv[0]));
    return 0;
  }

  rt::srand(static_cast<uint32_t>(std::time(nullptr)));

  g_scene = new Scene(k_sample_rate, k_frames_per_buffer);

  AudioDevice audio;
  audio.open(k_sample_rate, k_frames_per_buffer);

  int width = kInitialWidth;
  int height = kInitialHeight;
  const std::string title = "Halvora";

  DustEmitter dust_back = make_start_dust();
  DustEmitter dust_front = make_start_dust();

  auto display = std::make_unique<Display>(title, &width, &height, kWindowX, kWindowY, true);
  int status = 0;
  if (display->opened) {
    g_ui = new Ui(width, height);
    g_editor = new Editor(width, height, kCraftSpacing);

    FrameLoop loop(frame_targets(*display), *g_scene, *g_ui, dust_back, dust_front);
    loop.run();
  } else {
    // The Display has said what is missing; nothing was drawn.
    status = 1;
  }

  // The callback stops before the Scene it steps goes, and the window goes
  // last, after everything that drew into it.
  audio.close();
  delete g_scene;
  g_scene = nullptr;
  display.reset();
  return status;
}
