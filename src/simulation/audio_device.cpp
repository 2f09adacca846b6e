#include "simulation/audio_device.h"

#include <cstdio>
#include <cstdlib>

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
  if (stream != nullptr) close();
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

void AudioDevice::close() {
  check(Pa_StopStream(stream));
  check(Pa_CloseStream(stream));
  stream = nullptr;
  Pa_Terminate();
  limiter.reset();
}
