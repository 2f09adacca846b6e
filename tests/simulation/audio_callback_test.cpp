// The stream callback called directly, as the audio library would: what it
// writes, how much, and the input pass at its start.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "simulation/audio_device.h"
#include "simulation/audio_test_support.h"
#include "simulation/test_support.h"

namespace {

using test_support::bits;

class AudioCallback : public ::testing::Test {
 protected:
  void SetUp() override {
    scene = audio_test::struck_string();
    reference = audio_test::struck_string();
    g_scene = scene.get();
    device.frames_per_buffer = 64;
    device.sample_rate = 44100;
    device.limiter = std::make_unique<OutputLimiter>(44100.0f);
  }
  void TearDown() override {
    g_scene = nullptr;
    g_input_enabled.store(false);
    g_input_pass = nullptr;
    g_quit_requested.store(false);
  }
  // Calls the callback with room for `frames` frames plus guard values
  // after them; returns the buffer.
  std::vector<float> call(unsigned long frames) {
    std::vector<float> out(2 * frames + 16, kGuard);
    EXPECT_EQ(audio_callback(nullptr, out.data(), frames, nullptr, 0, &device), paContinue);
    for (size_t i = 2 * frames; i < out.size(); ++i) EXPECT_EQ(bits(out[i]), bits(kGuard)) << "wrote past " << frames;
    return out;
  }
  static constexpr float kGuard = 1234.5f;
  std::unique_ptr<Scene> scene, reference;
  AudioDevice device;
};

TEST_F(AudioCallback, WritesTheLimitedBlockToBothChannels) {
  const std::vector<float> want = audio_test::render_offline(*reference, 3);
  for (int b = 0; b < 3; ++b) {
    const std::vector<float> out = call(64);
    EXPECT_EQ(scene->block_pos, 64u);
    for (int i = 0; i < 128; ++i) ASSERT_EQ(bits(out[i]), bits(want[128 * b + i])) << b << ":" << i;
  }
  EXPECT_NE(want[2 * 64 * 2 + 10], want[2 * 64 * 2 + 12]);  // it is not silence
}

TEST_F(AudioCallback, WritesNoMoreThanAskedAndReadsNoMoreThanTheBlock) {
  const std::vector<float> want = audio_test::render_offline(*reference, 3);
  // Fewer frames than a block: the block is still stepped whole.
  std::vector<float> out = call(16);
  for (int i = 0; i < 32; ++i) ASSERT_EQ(bits(out[i]), bits(want[i])) << i;
  EXPECT_EQ(scene->block_pos, 64u);
  // More frames than a block: the rest is silence.
  out = call(100);
  for (int i = 0; i < 128; ++i) ASSERT_EQ(bits(out[i]), bits(want[128 + i])) << i;
  for (int i = 128; i < 200; ++i) ASSERT_EQ(bits(out[i]), bits(0.0f)) << i;
  // A device claiming more frames per buffer than the block holds: only the
  // block is read (AddressSanitizer would see a read past it).
  device.frames_per_buffer = 128;
  out = call(128);
  for (int i = 0; i < 128; ++i) ASSERT_EQ(bits(out[i]), bits(want[256 + i])) << i;
  for (int i = 128; i < 256; ++i) ASSERT_EQ(bits(out[i]), bits(0.0f)) << i;
}

int g_passes = 0;
uint32_t g_block_pos_seen = 0;
bool counting_pass() {
  ++g_passes;
  g_block_pos_seen = g_scene->block_pos;
  return true;
}

TEST_F(AudioCallback, InputPassRunsFirstAndOnlyWhileEnabled) {
  g_passes = 0;
  g_input_pass = counting_pass;
  call(64);
  EXPECT_EQ(g_passes, 0);
  g_input_enabled.store(true);
  scene->block_pos = 7;
  call(64);
  call(64);
  EXPECT_EQ(g_passes, 2);
  EXPECT_EQ(g_block_pos_seen, 64u);  // the block had not been stepped yet
  g_input_pass = nullptr;  // enabled, but no pass installed: just the block
  call(64);
  EXPECT_EQ(g_passes, 2);
}

int g_quitting_passes = 0;
bool quitting_pass() {
  ++g_quitting_passes;
  return false;
}

// The pass asking to quit hands the end of the process to the main thread
// (which waits for the files still being written): the callback itself goes
// on playing the block, runs no further pass and never ends the process.
TEST_F(AudioCallback, APassAskingToQuitStopsInputAndTheBlockStillPlays) {
  const std::vector<float> want = audio_test::render_offline(*reference, 3);
  g_quitting_passes = 0;
  g_input_pass = quitting_pass;
  g_input_enabled.store(true);
  for (int b = 0; b < 3; ++b) {
    const std::vector<float> out = call(64);
    EXPECT_TRUE(g_quit_requested.load());
    for (int i = 0; i < 128; ++i) ASSERT_EQ(bits(out[i]), bits(want[128 * b + i])) << b << ":" << i;
  }
  EXPECT_EQ(g_quitting_passes, 1);
  g_quit_requested.store(false);
}

}  // namespace
