#include "audio/output_limiter.h"

#include <cmath>

namespace {

// P(t), evaluated in double with double coefficients, narrowed to float.
inline float atan_poly(float t) {
  const double d = t;
  return static_cast<float>(((-0.130234 * d - 0.0954105) * d + 1.00712) * d - 1.203333e-05);
}

constexpr float kHalfPi = 0x1.921fb6p+0f;     // bits 0x3FC90FDB
constexpr float kTwoThirds = 0x1.555556p-1f;  // bits 0x3F2AAAAB

}  // namespace

float atan_approx(float v) {
  // The sign bit decides, so -0 counts as negative.
  const float sign = std::signbit(v) ? -1.0f : 1.0f;
  const float u = std::fabs(v);
  float r;
  if (u < 1.0f) {
    r = atan_poly(u);
  } else {  // u >= 1, or not a number
    r = kHalfPi - atan_poly(1.0f / u);
  }
  return sign * r;
}

OutputLimiter::OutputLimiter(float sample_rate)
    : drive(1.5f),
      output_scale(kTwoThirds),
      attack(static_cast<float>(std::exp(-628.3185447619725 / static_cast<double>(sample_rate)))),
      release(static_cast<float>(std::exp(-6.283185307179586 / static_cast<double>(sample_rate)))),
      threshold(0.75f),
      gain_slope(10.0f),
      envelope(0.0f) {}

void OutputLimiter::process(const float* block, float* out, uint32_t frames, uint32_t written) {
  float env = envelope;
  for (uint32_t f = 0; f < frames; ++f) {
    float s = block[f];
    if (!std::isfinite(s)) s = 0.0f;
    const float c = atan_approx(s * drive) * output_scale;
    const float e2 = c * c;
    float next;
    if (e2 > env) {
      next = (1.0f - attack) * e2 + env * attack;
    } else {
      next = (1.0f - release) * e2 + env * release;
    }
    // With finite samples c stays within the clipper's range and this never
    // triggers; it only keeps a corrupted envelope from sticking.
    env = std::isfinite(next) ? next : 0.0f;
    const float gain = threshold > env ? 1.0f - (env - threshold) * gain_slope : 1.0f;
    const float y = atan_approx((c * gain) * drive) * output_scale;
    if (f < written) {
      out[2 * f] = y;
      out[2 * f + 1] = y;
    }
  }
  envelope = env;
}
