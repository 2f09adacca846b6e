#pragma once
// The sound output: one callback stream on the default devices, the output
// limiter every sample leaves through, and the stream callback that steps
// the Scene once per buffer.
#include <portaudio.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "simulation/output_limiter.h"

// False until main starts input; the callback runs the input pass only while
// it is set. Written by the main thread, read by the audio thread.
extern std::atomic<bool> g_input_enabled;

// The input pass run at the start of every callback while g_input_enabled is
// set: it polls the controls and edits the Scene, and returns false when the
// user asked to quit, which ends the process with status 1. Null means no
// pass. Write it before g_input_enabled is set: the callback reads it only
// after it has seen the flag set, which orders the two writes for it.
using InputPass = bool (*)();
extern InputPass g_input_pass;

// Set by the callback when the input pass asked to quit; from then on the
// callback runs no input pass and only plays. The main thread ends the
// process: it has to wait for the scene files still being written, which
// the audio thread must never do.
extern std::atomic<bool> g_quit_requested;

class AudioDevice {
 public:
  AudioDevice() = default;
  // Closes the stream when one is still open.
  ~AudioDevice();
  AudioDevice(const AudioDevice&) = delete;
  AudioDevice& operator=(const AudioDevice&) = delete;

  // Initialises the audio library, opens the stream on the default devices
  // (output only when there is no default input device or the full-duplex
  // open fails) and starts it. A library error prints
  // "PortAudio Error: '<text>'" and ends the process with status 1.
  void open(unsigned sample_rate, unsigned frames_per_buffer);
  // Stops and closes the stream, terminates the library, releases the
  // limiter. Errors end the process as in open.
  void close();

  int32_t input_channels = 0;   // 0 when the stream is output only
  int32_t output_channels = 0;
  uint32_t sample_rate = 0;
  uint32_t frames_per_buffer = 0;
  PaStream* stream = nullptr;
  std::unique_ptr<OutputLimiter> limiter;
};

// The stream callback. Ignores its input, time and status arguments; writes
// at most frame_count frames and reads at most the Scene's block.
int audio_callback(const void* input, void* output, unsigned long frame_count,
                   const PaStreamCallbackTimeInfo* time_info, PaStreamCallbackFlags status_flags,
                   void* user_data);
