// The stream callback called directly, as the audio library would: what it
// writes, how much, and the input pass at its start.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "audio/audio_device.h"
#include "audio/input_hook.h"
#include "audio/audio_test_support.h"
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
    g_input_pass.store(nullptr);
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

TEST_F(AudioCallback, InputPassRunsFirstAndOnlyWhileInstalled) {
  g_passes = 0;
  call(64);  // input off: just the block
  EXPECT_EQ(g_passes, 0);
  g_input_pass.store(counting_pass);
  scene->block_pos = 7;
  call(64);
  call(64);
  EXPECT_EQ(g_passes, 2);
  EXPECT_EQ(g_block_pos_seen, 64u);  // the block had not been stepped yet
  g_input_pass.store(nullptr);  // off again: just the block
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
  g_input_pass.store(quitting_pass);
  for (int b = 0; b < 3; ++b) {
    const std::vector<float> out = call(64);
    EXPECT_TRUE(g_quit_requested.load());
    for (int i = 0; i < 128; ++i) ASSERT_EQ(bits(out[i]), bits(want[128 * b + i])) << b << ":" << i;
  }
  EXPECT_EQ(g_quitting_passes, 1);
  g_quit_requested.store(false);
}

}  // namespace

namespace {

// Every call counts, with or without a Scene to step: the main thread tells
// a sound that has stopped by a count that no longer moves.
TEST_F(AudioCallback, EveryCallIsCounted) {
  call(64);
  call(16);
  g_scene = nullptr;
  call(64);
  EXPECT_EQ(device.callbacks.load(), 3u);
}

// The watch over the callback count: a count that stays the same for 1.5 s
// of looks is a stopped sound; a count that moves starts the time over; a
// single long look (the main thread itself held) counts for an eighth of a
// second only. Frames of 1/64 s: 96 of them make 1.5 s.
TEST(CallbackWatchTest, TellsACountThatStaysTheSameForOneAndAHalfSeconds) {
  struct Look {
    uint32_t count;
    double seconds;  // since the previous look
    bool stalled;
  };
  struct Case {
    const char* what;
    std::vector<Look> looks;
  };
  constexpr double kFrame = 1.0 / 64;
  constexpr int kNever = 1 << 30;
  // `looks` and then n looks at `count`, each `seconds` after the one
  // before, stalled from the one numbered stalled_from (0 = the first).
  auto then = [](std::vector<Look> looks, uint32_t count, int n, double seconds, int stalled_from) {
    for (int i = 0; i < n; ++i) looks.push_back({count, seconds, i >= stalled_from});
    return looks;
  };
  const Case cases[] = {
      {"moving at every look", then(then({}, 1, 1, 0.0, kNever), 2, 1, kFrame, kNever)},
      // The first look only takes the count.
      {"still from the first look", then(then({}, 7, 1, 0.0, kNever), 7, 100, kFrame, 95)},
      {"still, then moving again, then still",
       then(then(then({}, 7, 96, kFrame, kNever), 8, 1, kFrame, kNever), 8, 100, kFrame, 95)},
      {"each long look counts for an eighth of a second", then(then({}, 7, 1, 0.0, kNever), 7, 14, 30.0, 11)},
      {"the count wrapping round is a move",
       then(then({}, 0xFFFFFFFFu, 60, kFrame, kNever), 0, 60, kFrame, kNever)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CallbackWatch watch;
    for (size_t i = 0; i < c.looks.size(); ++i) {
      ASSERT_EQ(watch.stalled(c.looks[i].count, c.looks[i].seconds), c.looks[i].stalled) << "look " << i;
    }
  }
}

}  // namespace
