#pragma once
// The output stage every sample leaves the system through: a soft clipper, an
// envelope-driven gain that lifts quiet passages, and a second soft clipper.
#include <cstdint>

// The clipper's curve: an odd cubic approximation of the arctangent, folded
// through pi/2 - P(1/u) above 1. P(0) is -1.203333e-05, not 0, and the two
// branches do not quite meet at 1; both are part of the sound.
float atan_approx(float v);

struct OutputLimiter {
  float drive = 0.0f;
  float output_scale = 0.0f;
  float attack = 0.0f;
  float release = 0.0f;
  float threshold = 0.0f;
  float gain_slope = 0.0f;
  float envelope = 0.0f;

  OutputLimiter() = default;
  // The values the stream opens with, for a sample rate in Hz.
  explicit OutputLimiter(float sample_rate);

  // Runs `frames` samples of `block` through the stage, carrying the
  // envelope over, and writes the first `written` of them (at most `frames`)
  // as interleaved stereo frames of `out`, the same value on both channels.
  // A sample that is not a finite number is taken as 0, so that nothing
  // non-finite ever reaches the device or the envelope.
  void process(const float* block, float* out, uint32_t frames, uint32_t written);
  void process(const float* block, float* out, uint32_t frames) { process(block, out, frames, frames); }
};
