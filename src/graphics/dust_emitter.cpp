#include "graphics/dust_emitter.h"

#include <cmath>

#include "platform/runtime_rand.h"

namespace {

constexpr double kRadiansPerDegree = 0.017453292519943295;

float draw_unit() { return static_cast<float>(rt::rand()) / 32767.0f; }

float to_radians(float degrees) { return static_cast<float>(static_cast<double>(degrees) * kRadiansPerDegree); }

// +1 when the raw draw k gives (k / 32767 + 0.5) truncated to 1, that is when
// k is 16384 or more; -1 otherwise.
float draw_sign() {
  const float r = draw_unit();
  return static_cast<int>(r + 0.5f) == 1 ? 1.0f : -1.0f;
}

}  // namespace

DustEmitter::DustEmitter(float centre_x, float centre_y, float particles_per_second, float distance_a, float distance_b,
                         float angle_centre, float angle_spread, float speed_a, float speed_b,
                         float heading_centre, float heading_spread, float lifetime_a, float lifetime_b,
                         float scale_a, float scale_b)
    : origin_x(centre_x),
      origin_y(centre_y),
      rate(particles_per_second),
      period(1.0f / particles_per_second),
      accumulator(0.0f),
      distance_min(distance_a),
      distance_range(distance_b - distance_a),
      angle_min(angle_centre - 0.5f * angle_spread),
      angle_range((angle_centre + 0.5f * angle_spread) - (angle_centre - 0.5f * angle_spread)),
      speed_min(speed_b),
      speed_range(speed_a - speed_b),
      heading_min(heading_centre - 0.5f * heading_spread),
      heading_range((heading_centre + 0.5f * heading_spread) - (heading_centre - 0.5f * heading_spread)),
      lifetime_min(lifetime_a),
      lifetime_range(lifetime_b - lifetime_a),
      scale_min(scale_a),
      scale_range(scale_b - scale_a) {
  for (int i = 0; i < kPoolSize; ++i) {
    particles[i] = DustParticle{};
    particles[i].index = i;
    free_slots.push_back(kPoolSize - 1 - i);  // slot 0 ends on top
  }
}

void DustEmitter::update(float dt) {
  if (!(dt > 0.0f)) dt = 0.0f;  // also NaN
  if (dt > kMaxStep) dt = kMaxStep;

  accumulator += dt;
  // Births due, to the nearest whole number. Kept as a float so that no
  // value of the accumulator can overflow an integer.
  const float due = std::trunc(rate * accumulator + 0.5f);
  if (due > 0.0f) {
    // Births beyond the free slots find none and draw nothing; nothing is
    // freed before the moves below, so at most 16 can succeed.
    const int tries = due < static_cast<float>(kPoolSize) ? static_cast<int>(due) : kPoolSize;
    for (int i = 0; i < tries; ++i) spawn();
  }
  if (due != 0.0f) accumulator -= due * period;

  for (DustParticle& p : particles) {
    if (!p.alive) continue;
    p.x += p.vx * dt;
    p.y += p.vy * dt;
    p.life_left -= dt;
    if (p.life_left * p.inv_lifetime <= 0.0f) {
      p.alive = false;
      free_slots.push_back(p.index);
    }
  }
}

void DustEmitter::spawn() {
  if (free_slots.empty()) return;
  DustParticle& p = particles[free_slots.back()];
  p.alive = true;

  const float d = distance_min + draw_unit() * distance_range;
  const float a = to_radians(angle_min + draw_unit() * angle_range);
  const float v = speed_min + draw_unit() * speed_range;
  const float h = to_radians(heading_min + draw_unit() * heading_range);
  const float lifetime = lifetime_min + draw_unit() * lifetime_range;
  const float m = scale_min + draw_unit() * scale_range;
  const float sign_x = draw_sign();
  const float sign_y = draw_sign();

  // cos and sin in double precision; each whole expression is formed in
  // double and stored in single precision.
  p.x = static_cast<float>(origin_x + d * std::cos(static_cast<double>(a)));
  p.y = static_cast<float>(origin_y + d * std::sin(static_cast<double>(a)));
  p.vx = static_cast<float>(v * std::cos(static_cast<double>(h)));
  p.vy = static_cast<float>(v * std::sin(static_cast<double>(h)));
  p.life_left = lifetime;
  p.inv_lifetime = 1.0f / lifetime;
  p.scale_x = sign_x * m;
  p.scale_y = sign_y * m;

  free_slots.pop_back();
}
