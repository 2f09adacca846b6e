#pragma once
// What the sound tests share: the instrument they play and the same scene
// rendered offline through the block and the output stage.
#include <functional>
#include <memory>
#include <vector>

#include "audio/output_limiter.h"
#include "simulation/scene.h"
#include "simulation/scene_builders.h"

namespace audio_test {

// A string of 30 masses between two anchors, struck near a third of its
// length, heard from just below its middle.
inline std::unique_ptr<Scene> struck_string() {
  auto scene = std::make_unique<Scene>(44100, 64);
  const int first = scene_builders::add_string(*scene, 100.0f, 240.0f, 540.0f, 240.0f, 30);
  scene->nodes[first + 9].vy += 7.0f;
  scene->nodes[first + 9].vx -= 2.0f;
  scene_builders::listen_at(*scene, 330.0f, 260.0f);
  return scene;
}

// `blocks` blocks of the scene through a fresh output stage: interleaved
// stereo frames, as the stream callback writes them. `between` runs before
// each block with its number, where an input pass would edit the scene.
inline std::vector<float> render_offline(Scene& scene, int blocks,
                                         const std::function<void(Scene&, int)>& between = nullptr) {
  OutputLimiter limiter(44100.0f);
  std::vector<float> out(2 * scene.block_size * blocks);
  for (int b = 0; b < blocks; ++b) {
    if (between) between(scene, b);
    scene.step_block();
    limiter.process(scene.block, out.data() + 2 * scene.block_size * b, scene.block_size);
  }
  return out;
}

}  // namespace audio_test
