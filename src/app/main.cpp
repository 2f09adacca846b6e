// Halvora's entry point: the whole life of the main thread.
//
// Start-up runs in a fixed order because the audio thread starts working in
// the middle of it: once the stream is open the callback steps the Scene
// every 64 frames, so the Scene exists before the stream opens and outlives
// it at shutdown. The Ui and the Editor are reached by the callback only
// once input is on, which the frame loop turns on after both exist.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <thread>

#include "app/driver_profile.h"
#include "app/exit_paths.h"
#include "app/frame_drawing.h"
#include "app/frame_loop.h"
#include "app/startup.h"
#include "audio/audio_device.h"
#include "audio/input_hook.h"
#include "editing/editor.h"
#include "editing/ui.h"
#include "files/scene_file_thread.h"
#include "graphics/display.h"
#include "graphics/dust_emitter.h"
#include "platform/glfw27.h"
#include "platform/input_snapshot.h"
#include "platform/runtime_rand.h"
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
// How long the end of the program waits for the scene files asked for: a
// slow disk gets its time, one that hangs must not keep the program from
// ending. After the first half second the player is told why it waits.
constexpr std::chrono::milliseconds kSaveBound{10000};
constexpr std::chrono::milliseconds kSaveNoticeAfter{500};
// How long the end waits for the input passes to act on what the window
// captured when the window system went away: as long as the sound watchdog
// would give a sound that stopped.
constexpr std::chrono::milliseconds kPassesBound{1500};

// The file thread of the scene commands, once it exists.
SceneFileThread* g_files = nullptr;

// Every end of the process that main sees once the session has begun (the
// ordered end, "[quit]", a lost stream, a stream that will not close, the
// window system gone) passes through here first, on the main thread: the
// scene files asked for are written, and the output is flushed. Each wait
// is bounded, since an end may have been forced by a sound server or a file
// system that no longer answers. True when every file is on disk; false
// after a line that names the one that is not.
bool finish_before_exit() {
  bool saved = true;
  if (g_files != nullptr) saved = finish_saves(*g_files, kSaveBound, kSaveNoticeAfter, stdout);
  std::fflush(stdout);
  return saved;
}

// The window system went away (the X server ended or the connection
// broke). Called inside a window call on the main thread, which must never
// touch the window or OpenGL again. The clicks captured so far reach the
// input passes, which still run with the sound; then the files, one line,
// status 1.
[[noreturn]] void end_on_window_system_lost() {
  glfw27::input::end_batch();
  const uint64_t mark = glfw27::input::captured();
  const auto give_up = std::chrono::steady_clock::now() + kPassesBound;
  // With input off (the intro) no pass comes.
  while (g_input_pass.load(std::memory_order_acquire) != nullptr && glfw27::input::handled() < mark &&
         !g_quit_requested.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::fputs("The connection to the window system was lost.\n", stdout);
  finish_before_exit();
  std::_Exit(1);
}

// An audio-library error once the session runs: the stream was lost (the
// sound server went away) or would not close in time. The library may be
// stuck inside a call on another thread, and the Scene may still be stepped
// by a callback: nothing may be torn down and nothing waited for that
// exit() would run, so the process ends at once.
[[noreturn]] void end_on_audio_error(PaError err) {
  std::printf("PortAudio Error: '%s'\n", Pa_GetErrorText(err));
  finish_before_exit();
  std::_Exit(1);
}

// Stops the sound before the Scene it steps goes, within a bound whatever
// the sound server does. A stream already lost is not closed at all: the
// library would wait for a server that is gone.
void close_sound(AudioDevice& audio) {
  PaError err = audio.stream_error();
  if (err == paNoError) err = audio.close();
  if (err != paNoError) end_on_audio_error(err);
}

}  // namespace

int main(int /*argc*/, char** argv) {
  // Started away from its files, or with a font that cannot be drawn with,
  // the program would run on with a window without text or buttons; it says
  // which file is at fault before it touches anything else.
  const std::string files_line = display_files_line();
  if (!files_line.empty()) {
    std::fputs(files_line.c_str(), stdout);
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
  // The scene commands' and the undo snapshot's file work, off the audio
  // thread.
  auto files = std::make_unique<SceneFileThread>();
  g_files = files.get();
  glfw27::glfwSetConnectionLostHandler(end_on_window_system_lost);
  // Until now a termination signal ended the program at once, as by
  // default: nothing could have been saved yet, and opening the sound or
  // the window may wait for a server that never answers. From here on the
  // first one ends the program in order, after the files, and a second one
  // at once.
  catch_end_signals();

  int status = 0;
  if (display->opened) {
    g_ui = new Ui(width, height);
    g_editor = new Editor(width, height, kCraftSpacing);
    g_editor->files = files.get();

    FrameLoop loop(frame_targets(*display), *g_scene, *g_ui, dust_back, dust_front);
    // Once a frame the main thread looks whether the sound still plays:
    // without it no click is heard, since every edit happens in the callback.
    while (loop.pass()) {
      if (const PaError lost = audio.stream_error()) end_on_audio_error(lost);
    }
    if (g_quit_requested.load(std::memory_order_acquire)) {
      // "[quit]" ends the program at once with status 1, without the ordered
      // shutdown, but not before what the player saved is on disk (or a line
      // says what is not).
      finish_before_exit();
      std::_Exit(1);
    }
  } else {
    // The Display has said what is missing; nothing was drawn.
    status = 1;
  }

  // The callback stops before the Scene it steps goes, and the window goes
  // last, after everything that drew into it.
  close_sound(audio);
  delete g_scene;
  g_scene = nullptr;
  display.reset();
  // A file that did not reach the disk makes any end a failure.
  if (!finish_before_exit()) return 1;
  // Asked to end by a signal: ended as that signal ends a process, once the
  // files are written (a shell then knows the program obeyed).
  if (const int signo = end_signal()) end_by_signal(signo);
  return status;
}
