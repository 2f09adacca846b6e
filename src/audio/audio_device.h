#pragma once
// The sound output: one callback stream on the default devices, the output
// limiter every sample leaves through, and the stream callback that steps
// the Scene once per buffer.
#include <portaudio.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "audio/output_limiter.h"

// Tells, from the main thread, when the stream's callback has stopped
// coming although the library still calls the stream active: a sound server
// reached through another layer (ALSA's JACK device, for one) that went away
// or was stopped looks like that, and every edit, all of which happen in the
// callback, would be ignored from then on. Shown the callback count at each
// look, with the seconds since the previous look; a look counts for at most
// kLongestLook, so a main thread that was itself held (a machine asleep)
// does not find the sound stopped when both wake.
class CallbackWatch {
 public:
  static constexpr double kStallSeconds = 1.5;
  static constexpr double kLongestLook = 0.125;

  // True once the count has stayed the same for kStallSeconds of looks.
  bool stalled(uint32_t count, double seconds);

 private:
  bool looked_ = false;
  uint32_t count_ = 0;
  double still_ = 0.0;  // seconds of looks since the count last moved
};

class AudioDevice {
 public:
  AudioDevice() = default;
  // Closes the stream when one is still open; an error ends the process
  // as in open.
  ~AudioDevice();
  AudioDevice(const AudioDevice&) = delete;
  AudioDevice& operator=(const AudioDevice&) = delete;

  // How long close() waits for the library by default. A healthy stream
  // closes in a few tens of milliseconds; a sound server that was stopped or
  // has gone away holds the library for good.
  static constexpr double kCloseBoundSeconds = 1.0;

  // Initialises the audio library, opens the stream on the default devices
  // (output only when there is no default input device or the full-duplex
  // open fails) and starts it. A library error prints
  // "PortAudio Error: '<text>'" and ends the process with status 1.
  void open(unsigned sample_rate, unsigned frames_per_buffer);

  // paNoError while the open stream plays as started (or no stream is open);
  // otherwise why it does not: the library's error, or paDeviceUnavailable
  // when the library finds the stream no longer active although it was
  // never stopped (which is how it reports a sound server that went away,
  // when it talks to JACK itself: stopping or closing the stream would then
  // wait for ever), or when the callback has not come for
  // CallbackWatch::kStallSeconds. Main thread, once a frame; cheap.
  PaError stream_error();

  // Stops and closes the stream, terminates the library and releases the
  // limiter, waiting at most `bound_seconds` for the library. Returns
  // paNoError, or the first error the library returned (the steps after it
  // are not taken, and the device stays as it was), or paTimedOut when the
  // library did not finish in time. After paTimedOut the library is still
  // at work on a thread of its own, with the stream and the limiter: the
  // caller can only end the process, without touching the device again.
  // Main thread.
  [[nodiscard]] PaError close(double bound_seconds = kCloseBoundSeconds);

  int32_t input_channels = 0;   // 0 when the stream is output only
  int32_t output_channels = 0;
  uint32_t sample_rate = 0;
  uint32_t frames_per_buffer = 0;
  PaStream* stream = nullptr;
  std::unique_ptr<OutputLimiter> limiter;
  // Callbacks begun so far, counted by the callback (wait-free), read by
  // stream_error().
  std::atomic<uint32_t> callbacks{0};

 private:
  CallbackWatch watch_;
  std::chrono::steady_clock::time_point last_look_{};
};

// The stream callback. Runs the input pass in g_input_pass (input_hook.h)
// first. Ignores its input, time and status arguments; writes at most
// frame_count frames and reads at most the Scene's block.
int audio_callback(const void* input, void* output, unsigned long frame_count,
                   const PaStreamCallbackTimeInfo* time_info, PaStreamCallbackFlags status_flags,
                   void* user_data);
