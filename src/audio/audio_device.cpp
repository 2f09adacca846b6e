#include "audio/audio_device.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

namespace {

[[noreturn]] void fail(PaError err) {
  std::printf("PortAudio Error: '%s'\n", Pa_GetErrorText(err));
  std::exit(1);
}

void check(PaError err) {
  if (err != paNoError) fail(err);
}

}  // namespace

AudioDevice::~AudioDevice() {
  if (stream == nullptr) return;
  const PaError err = close();
  if (err != paNoError) {
    // The library may still be at work on another thread: nothing that
    // exit() would run may wait for it.
    std::printf("PortAudio Error: '%s'\n", Pa_GetErrorText(err));
    std::fflush(stdout);
    std::_Exit(1);
  }
}

void AudioDevice::open(unsigned rate, unsigned frames) {
  sample_rate = rate;
  frames_per_buffer = frames;
  check(Pa_Initialize());

  // The single-precision 0.05 s, widened.
  const double latency = static_cast<double>(0.05f);

  PaStreamParameters in{};
  in.device = Pa_GetDefaultInputDevice();
  // Never read through a missing device record: no device, or no record of
  // it, means no input side.
  const PaDeviceInfo* in_info = in.device == paNoDevice ? nullptr : Pa_GetDeviceInfo(in.device);
  in.channelCount = in_info != nullptr ? in_info->maxInputChannels : 0;
  in.sampleFormat = paFloat32;
  in.suggestedLatency = latency;
  in.hostApiSpecificStreamInfo = nullptr;

  PaStreamParameters out{};
  out.device = Pa_GetDefaultOutputDevice();
  out.channelCount = 2;
  out.sampleFormat = paFloat32;
  out.suggestedLatency = latency;
  out.hostApiSpecificStreamInfo = nullptr;

  input_channels = in.channelCount;
  output_channels = out.channelCount;

  PaError err = paNoError;
  if (in.channelCount > 0) {
    err = Pa_OpenStream(&stream, &in, &out, static_cast<double>(rate), frames, paNoFlag, audio_callback,
                        this);
  }
  if (in.channelCount <= 0 || err != paNoError) {
    // The callback never reads its input, so a stream without one sounds the
    // same; many default devices offer more input channels than they can
    // open at once.
    stream = nullptr;
    input_channels = 0;
    err = Pa_OpenStream(&stream, nullptr, &out, static_cast<double>(rate), frames, paNoFlag,
                        audio_callback, this);
  }
  check(err);

  // The callback uses the limiter from its first call on.
  if (!limiter) limiter = std::make_unique<OutputLimiter>(static_cast<float>(rate));
  check(Pa_StartStream(stream));
}

bool CallbackWatch::stalled(uint32_t count, double seconds) {
  if (!looked_ || count != count_) {
    looked_ = true;
    count_ = count;
    still_ = 0.0;
    return false;
  }
  still_ += seconds < kLongestLook ? seconds : kLongestLook;
  return still_ >= kStallSeconds;
}

PaError AudioDevice::stream_error() {
  if (stream == nullptr) return paNoError;
  // The callback always asks to continue, so a stream that is not active
  // was ended by the library, not by us.
  const PaError active = Pa_IsStreamActive(stream);
  if (active < 0) return active;
  if (active == 0) return paDeviceUnavailable;
  const auto now = std::chrono::steady_clock::now();
  const double seconds =
      last_look_ == std::chrono::steady_clock::time_point{} ? 0.0
                                                            : std::chrono::duration<double>(now - last_look_).count();
  last_look_ = now;
  return watch_.stalled(callbacks.load(std::memory_order_relaxed), seconds) ? paDeviceUnavailable : paNoError;
}

PaError AudioDevice::close(double bound_seconds) {
  // The library's calls run on a thread of their own, so that a sound server
  // that never answers cannot hold the main thread: it waits for them only
  // so long. The state they share outlives whichever of the two goes first.
  struct Closing {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    PaError result = paNoError;
  };
  auto closing = std::make_shared<Closing>();
  std::thread closer([closing, s = stream] {
    PaError result = Pa_StopStream(s);
    if (result == paNoError) result = Pa_CloseStream(s);
    // Only once the stream is closed; its own result is not looked at.
    if (result == paNoError) Pa_Terminate();
    std::lock_guard<std::mutex> lock(closing->mutex);
    closing->result = result;
    closing->done = true;
    closing->finished.notify_one();
  });
  bool done = false;
  PaError result = paNoError;
  {
    std::unique_lock<std::mutex> lock(closing->mutex);
    done = closing->finished.wait_for(lock, std::chrono::duration<double>(bound_seconds),
                                      [&closing] { return closing->done; });
    result = closing->result;
  }
  if (!done) {
    closer.detach();
    return paTimedOut;
  }
  closer.join();
  if (result != paNoError) return result;
  stream = nullptr;
  limiter.reset();
  return paNoError;
}
