#include "app/frame_loop.h"

#include <cstdio>

#include "app/exit_paths.h"
#include "audio/input_hook.h"
#include "editing/input_pass.h"
#include "graphics/gl_entry_points.h"
#include "platform/glfw27.h"
#include "platform/input_snapshot.h"

const char* const kWelcomeTips[2] = {
    "Welcome to Halvora v0.1b\n\nUse the tools on the right to craft your instrument or click [musicbox] to see "
    "some examples.",
    "At any time, you can right click to pull/pluck. Right click + shift to move an instrument around the scene.",
};

float intro_alpha(float intro_time) {
  const float f = 0.2f * intro_time;
  if (f < 0.33333f) {
    const float g = f / 0.33333f;
    return 0.33333f + 0.66667f * g / ((1.0f - g) * 6.0f + 1.0f);
  }
  return 1.0f - (f - 0.33333f) / 0.66667f;
}

SpriteQuad logo_quad(float alpha, const FrameTargets& t) {
  const SpriteRenderer& logo = t.logo;
  const float cx = static_cast<float>(t.width) / 2.0f;
  const float cy = static_cast<float>(t.height) / 2.0f;
  return SpriteQuad{cx * logo.sx - 1.0f,
                    1.0f - cy * logo.sy,
                    kLogoWidth * t.scale * logo.sx / 2.0f,
                    kLogoHeight * t.scale * logo.sy / 2.0f,
                    {1.0f, 1.0f, 1.0f, alpha}};
}

bool FrameRateCounter::count(double elapsed, std::string& line) {
  frames += 1;
  if (!(elapsed >= 1.0)) return false;
  const double per_frame = 1000.0 / frames;
  char text[96];
  std::snprintf(text, sizeof text, "[%d] (%f) %f\n", lines, per_frame, 1000.0 / per_frame);
  line = text;
  frames = 0;
  lines += 1;
  return true;
}

void start_input(Ui& ui) {
  enable_editor_input();
  ui.create_buttons();
  for (const char* tip : kWelcomeTips) ui.tip_queue.push_back(Message(tip, kTipSeconds, kTipPauseAt));
}

FrameLoop::FrameLoop(const FrameTargets& targets_, Scene& scene_, Ui& ui_, DustEmitter& dust_back_,
                     DustEmitter& dust_front_)
    : targets(targets_), scene(scene_), ui(ui_), dust_back(dust_back_), dust_front(dust_front_) {
  fps_timer.start();
  frame_timer.start();
  frame_timer.stop();
  // Only a press from now on ends the loop.
  end.escape_presses = glfw27::input::key_presses(glfw27::GLFW_KEY_ESC);
}

bool FrameLoop::pass() {
  ++passes_;
  const float dt = static_cast<float>(frame_timer.elapsed());
  frame_timer.start();

  if (intro_time < k_intro_seconds) {
    intro_time += dt;
    targets.logo.queue.push_back(logo_quad(intro_alpha(intro_time), targets));
  }

  if (intro_time > k_input_start_seconds && !input_started) {
    start_input(ui);
    input_started = true;
  }

  std::string line;
  if (frame_rate.count(fps_timer.elapsed(), line)) {
    std::fputs(line.c_str(), stdout);
    // Seen as it happens also when the output goes to a file or a pipe.
    std::fflush(stdout);
    fps_timer.start();
  }

  // The window closed, Escape pressed (also a tap shorter than a frame) or a
  // termination signal end the loop once the input passes have handled the
  // clicks that came before. A "[quit]" clicked on the audio thread ends the
  // loop at once; main then ends the program.
  const bool window_open = glfw27::glfwGetWindowParam(glfw27::GLFW_OPENED) != 0;
  const bool end_now = end.check(window_open, glfw27::input::key_presses(glfw27::GLFW_KEY_ESC), end_signal() != 0,
                                 input_started, glfw27::input::captured(), glfw27::input::handled());
  const bool keep_going = !end_now && !g_quit_requested.load(std::memory_order_acquire);

  dust_back.update(dt);
  dust_front.update(dt);

  if (gl_entry_points_ready()) {
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glViewport(0, 0, targets.width, targets.height);
  }

  draw_scene_and_interface(targets, scene, ui, dust_back, dust_front, dt);
  flush();
  glfw27::glfwSwapBuffers();
  return keep_going;
}

void FrameLoop::run() {
  while (pass()) {
  }
}

// Later over earlier: back dust, springs, nodes, logo, front dust, the
// gauge, and all text on top.
void FrameLoop::flush() {
  targets.dust_back.draw();
  targets.ropes.draw();
  targets.medallions.draw();
  targets.logo.draw();
  targets.dust_front.draw();
  targets.rects.draw();
  targets.text.draw();
}
