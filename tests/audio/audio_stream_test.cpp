// The real stream on the default devices of the ALSA configuration that the
// test's environment names: it opens with the stream's parameters, plays a
// scene built in code, and what reaches the device is, sample for sample,
// that scene stepped offline through the same block and output stage.
//
// HALVORA_CAPTURE_FILE: where the configuration's playback side writes what
// was played. HALVORA_EXPECT_INPUT: 1 when the configuration has a default
// input device (a full-duplex stream), 0 when it has none (output only).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_device.h"
#include "audio/input_hook.h"
#include "audio/audio_test_support.h"
#include "simulation/test_support.h"

// The same case runs in two programs, one per configuration; each names its
// suite so that their cases stay apart in the test list.
#ifndef HALVORA_STREAM_SUITE
#define HALVORA_STREAM_SUITE AudioStream
#endif

namespace {

using test_support::bits;

std::atomic<int> g_callbacks{0};
bool count_callback() {
  g_callbacks.fetch_add(1, std::memory_order_relaxed);
  return true;
}

// Counts callbacks through the input pass until `count` have begun; false
// after 30 s.
bool wait_for_callbacks(int count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (g_callbacks.load(std::memory_order_relaxed) < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

std::vector<float> read_floats(const std::string& path) {
  std::vector<float> data;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return data;
  float chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, sizeof(float), 4096, f)) > 0) data.insert(data.end(), chunk, chunk + n);
  std::fclose(f);
  return data;
}

class HALVORA_STREAM_SUITE : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* capture = std::getenv("HALVORA_CAPTURE_FILE");
    const char* expect_input = std::getenv("HALVORA_EXPECT_INPUT");
    ASSERT_NE(capture, nullptr);
    ASSERT_NE(expect_input, nullptr);
    capture_path = capture;
    input_expected = std::string(expect_input) == "1";
    std::remove(capture_path.c_str());
  }
  void TearDown() override {
    g_input_pass.store(nullptr);
    g_scene = nullptr;
  }
  std::string capture_path;
  bool input_expected = false;
};

// One case per program: every case of a program would write the same capture
// file, and ctest may run them at the same time.
TEST_F(HALVORA_STREAM_SUITE, OpensPlaysExactlyTheOfflineSoundAndCloses) {
  constexpr int kCallbacks = 2000;
  auto scene = audio_test::struck_string();
  g_scene = scene.get();
  g_callbacks.store(0);
  // The input pass hook counts the callbacks; set before the stream starts.
  g_input_pass.store(count_callback);

  {
    AudioDevice device;
    device.open(44100, 64);
    ASSERT_NE(device.stream, nullptr);
    ASSERT_NE(device.limiter, nullptr);
    EXPECT_EQ(device.sample_rate, 44100u);
    EXPECT_EQ(device.frames_per_buffer, 64u);
    EXPECT_EQ(device.output_channels, 2);
    EXPECT_EQ(device.limiter->drive, 1.5f);
    const PaStreamInfo* info = Pa_GetStreamInfo(device.stream);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->sampleRate, 44100.0);
    if (input_expected) {
      const PaDeviceIndex in = Pa_GetDefaultInputDevice();
      ASSERT_NE(in, paNoDevice);
      EXPECT_GT(device.input_channels, 0);
      EXPECT_EQ(device.input_channels, Pa_GetDeviceInfo(in)->maxInputChannels);
    } else {
      EXPECT_EQ(Pa_GetDefaultInputDevice(), paNoDevice);
      EXPECT_EQ(device.input_channels, 0);
    }
    EXPECT_EQ(Pa_IsStreamActive(device.stream), 1);

    ASSERT_TRUE(wait_for_callbacks(kCallbacks)) << "the stream did not play";
    EXPECT_EQ(device.close(), paNoError);
    EXPECT_EQ(device.stream, nullptr);
    EXPECT_EQ(device.limiter, nullptr);
    // Leaving the scope destroys the closed device, which must do nothing
    // more (stopping a stream that is gone would end the process).
  }
  g_input_pass.store(nullptr);

  // The audio thread has been stopped: the scene and the file are ours.
  const std::vector<float> captured = read_floats(capture_path);
  ASSERT_FALSE(captured.empty()) << capture_path;
  ASSERT_EQ(captured.size() % 2, 0u);
  size_t start = 0;  // first frame we wrote: the prefill is exact zeros
  while (start < captured.size() && captured[start] == 0.0f && captured[start + 1] == 0.0f) start += 2;
  const size_t frames = (captured.size() - start) / 2;
  EXPECT_LT(start / 2, 44100u) << "more than a second of prefill";
  ASSERT_GE(frames, static_cast<size_t>(kCallbacks) * 64);

  auto offline = audio_test::struck_string();
  const std::vector<float> want = audio_test::render_offline(*offline, static_cast<int>(frames / 64 + 1));
  for (size_t f = 0; f < frames; ++f) {
    const float left = captured[start + 2 * f], right = captured[start + 2 * f + 1];
    ASSERT_EQ(bits(left), bits(want[2 * f])) << "frame " << f << " of " << frames;
    ASSERT_EQ(bits(right), bits(left)) << "frame " << f;
  }
  // The struck string was heard, not only the limiter's offset.
  float loudest = 0.0f;
  for (size_t f = 0; f < frames; ++f) loudest = std::max(loudest, std::fabs(want[2 * f]));
  EXPECT_GT(loudest, 0.01f);
  // Destroying a device whose stream is still open closes the stream and the
  // library. (The capture file is written again here; it has been read.)
  g_callbacks.store(0);
  g_input_pass.store(count_callback);
  {
    AudioDevice device;
    device.open(44100, 64);
    ASSERT_TRUE(wait_for_callbacks(10));
  }
  EXPECT_EQ(Pa_GetDeviceCount(), paNotInitialized);
}

}  // namespace
