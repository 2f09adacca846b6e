#pragma once
// A layer of drifting dust: a fixed pool of 16 particles, each born at a
// random place around the centre with a random drift, lifetime and (possibly
// mirrored) size, moved and aged by the frame time and retired when its life
// runs out, with births at a steady average rate. The emitter draws nothing:
// the frame drawing reads its 16 slots and turns them into sprites.
//
// Every random quantity is min + r * range with r = rt::rand() / 32767 in
// single precision, one draw each, in a fixed order. Main thread only.
#include <cstdint>
#include <deque>

struct DustParticle {
  bool alive = false;
  int32_t index = 0;        // the slot's own number, 0 to 15, never changed
  float x = 0.0f;           // position, window pixels (origin top left, y down)
  float y = 0.0f;
  float vx = 0.0f;          // drift, pixels per second
  float vy = 0.0f;
  float life_left = 0.0f;   // seconds
  float inv_lifetime = 0.0f;  // 1 / lifetime; life_left * inv_lifetime is the fraction left
  float scale_x = 0.0f;     // signed sprite scale; negative mirrors the sprite
  float scale_y = 0.0f;
};

class DustEmitter {
 public:
  static constexpr int kPoolSize = 16;
  // Longest step update() takes in one call: far beyond any particle's life,
  // so a longer (or infinite) frame time changes nothing a viewer could see,
  // while the births it would make due stay a bounded count.
  static constexpr float kMaxStep = 3600.0f;

  // Centre (pixels); rate (particles per second, positive); birth distance
  // from the centre (first, second value); bearing (centre, spread, degrees);
  // drift speed (first, second value: r = 0 gives the second); heading
  // (centre, spread, degrees); lifetime (first, second value, seconds);
  // sprite scale magnitude (first, second value).
  DustEmitter(float centre_x, float centre_y, float rate, float distance_a, float distance_b,
              float angle_centre, float angle_spread, float speed_a, float speed_b,
              float heading_centre, float heading_spread, float lifetime_a, float lifetime_b,
              float scale_a, float scale_b);

  // Advances by dt seconds: births due at the rate (each a spawn), then every
  // living particle moves and ages by dt and is retired when its life is
  // over. A dt that is not a number or below 0 counts as 0; one above
  // kMaxStep counts as kMaxStep.
  void update(float dt);

  // Gives birth to one particle in the slot on top of the free stack; does
  // nothing (and draws nothing) when all 16 are alive.
  void spawn();

  float origin_x;
  float origin_y;
  float rate;
  float period;
  float accumulator;
  float distance_min, distance_range;
  float angle_min, angle_range;
  float speed_min, speed_range;
  float heading_min, heading_range;
  float lifetime_min, lifetime_range;
  float scale_min, scale_range;
  DustParticle particles[kPoolSize];
  // Numbers of the slots that are not alive; top = back. Never holds more
  // than 16, so pushes and pops stay within its first block.
  std::deque<int> free_slots;
};
