#include <algorithm>

#include "audio/audio_device.h"
#include "audio/input_hook.h"
#include "simulation/scene.h"

int audio_callback(const void* /*input*/, void* output, unsigned long frame_count,
                   const PaStreamCallbackTimeInfo* /*time_info*/, PaStreamCallbackFlags /*status_flags*/,
                   void* user_data) {
  AudioDevice* device = static_cast<AudioDevice*>(user_data);
  // The main thread watches this count to tell a sound that has stopped.
  device->callbacks.fetch_add(1, std::memory_order_relaxed);

  // The acquire pairs with main's release store that turned input on, after
  // which the pass and everything it reaches are ready. Once the user asked
  // to quit no pass runs: nothing may change what is still being written.
  if (!g_quit_requested.load(std::memory_order_relaxed)) {
    const InputPass pass = g_input_pass.load(std::memory_order_acquire);
    if (pass != nullptr && !pass()) g_quit_requested.store(true, std::memory_order_release);
  }

  float* out = static_cast<float*>(output);
  Scene* scene = g_scene;

  unsigned long frames = 0;
  if (scene != nullptr) {
    scene->step_block();
    // The whole block goes through the limiter, so its envelope follows the
    // sound; but never more is read than the block holds, nor more written
    // than the library asked for.
    const uint32_t limited = std::min<uint32_t>(device->frames_per_buffer, scene->block_size);
    frames = std::min<unsigned long>(frame_count, limited);
    device->limiter->process(scene->block, out, limited, out != nullptr ? static_cast<uint32_t>(frames) : 0);
    // The main thread draws only from these pictures, never from the live
    // model that the next input pass edits.
    scene->publish_draw_snapshot();
  }
  // Anything asked for beyond the block is silence rather than stale memory.
  if (out != nullptr) std::fill(out + 2 * frames, out + 2 * frame_count, 0.0f);
  return paContinue;
}
