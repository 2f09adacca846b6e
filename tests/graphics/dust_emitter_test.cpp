#include "graphics/dust_emitter.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "platform/runtime_rand.h"

namespace {

// The arguments start-up gives both layers (computed from 1024 x 768).
DustEmitter start_up_emitter() {
  return DustEmitter(512.0f, 384.0f, 1.0f, 0.0f, 512.0f, 0.0f, 360.0f, 10.24f, 20.48f, 0.0f, 360.0f, 16.0f,
                     32.0f, 1.0f, 3.0f);
}

// Lopsided ranges, so that a draw landing in the wrong quantity shows.
DustEmitter lopsided_emitter(float lifetime_a = 16.0f, float lifetime_b = 32.0f) {
  return DustEmitter(300.0f, 200.0f, 1.0f, 40.0f, 250.0f, 45.0f, 90.0f, 10.24f, 20.48f, 180.0f, 60.0f,
                     lifetime_a, lifetime_b, 1.0f, 3.0f);
}

// The next `n` raw values of the generator seeded with `seed`.
std::vector<int> raw_draws(uint32_t seed, int n) {
  rt::srand(seed);
  std::vector<int> out;
  for (int i = 0; i < n; ++i) out.push_back(rt::rand());
  return out;
}

// A seed whose draw number `index` (0 = the first draw) is `value`: the
// generator's step is invertible, so walk back from a state yielding it.
uint32_t seed_giving(int index, int value) {
  uint32_t inverse = 214013u;  // Newton's iteration for the inverse modulo 2^32
  for (int i = 0; i < 5; ++i) inverse *= 2u - 214013u * inverse;
  uint32_t state = static_cast<uint32_t>(value) << 16;
  for (int i = 0; i <= index; ++i) state = (state - 2531011u) * inverse;
  return state;
}

// The particle a birth makes from eight raw draws, worked out from the
// emitter's ranges as the draws are defined: r = k / 32767 in single
// precision, degrees to radians in double, positions and drifts formed in
// double from the double cosine and sine and stored in single precision.
DustParticle expected_birth(const DustEmitter& e, const int* k, int index) {
  float r[8];
  for (int i = 0; i < 8; ++i) r[i] = static_cast<float>(k[i]) / 32767.0f;
  const float d = e.distance_min + r[0] * e.distance_range;
  const float a = static_cast<float>(static_cast<double>(e.angle_min + r[1] * e.angle_range) *
                                     0.017453292519943295);
  const float v = e.speed_min + r[2] * e.speed_range;
  const float h = static_cast<float>(static_cast<double>(e.heading_min + r[3] * e.heading_range) *
                                     0.017453292519943295);
  const float life = e.lifetime_min + r[4] * e.lifetime_range;
  const float m = e.scale_min + r[5] * e.scale_range;
  DustParticle p;
  p.alive = true;
  p.index = index;
  p.x = static_cast<float>(static_cast<double>(e.origin_x) + static_cast<double>(d) * std::cos(double{a}));
  p.y = static_cast<float>(static_cast<double>(e.origin_y) + static_cast<double>(d) * std::sin(double{a}));
  p.vx = static_cast<float>(static_cast<double>(v) * std::cos(double{h}));
  p.vy = static_cast<float>(static_cast<double>(v) * std::sin(double{h}));
  p.life_left = life;
  p.inv_lifetime = 1.0f / life;
  p.scale_x = k[6] >= 16384 ? m : -m;
  p.scale_y = k[7] >= 16384 ? m : -m;
  return p;
}

void expect_same(const DustParticle& got, const DustParticle& want) {
  EXPECT_EQ(got.alive, want.alive) << "slot " << want.index;
  EXPECT_EQ(got.index, want.index);
  EXPECT_EQ(got.x, want.x) << "slot " << want.index;
  EXPECT_EQ(got.y, want.y) << "slot " << want.index;
  EXPECT_EQ(got.vx, want.vx) << "slot " << want.index;
  EXPECT_EQ(got.vy, want.vy) << "slot " << want.index;
  EXPECT_EQ(got.life_left, want.life_left) << "slot " << want.index;
  EXPECT_EQ(got.inv_lifetime, want.inv_lifetime) << "slot " << want.index;
  EXPECT_EQ(got.scale_x, want.scale_x) << "slot " << want.index;
  EXPECT_EQ(got.scale_y, want.scale_y) << "slot " << want.index;
}

std::vector<int> stack_of(const DustEmitter& e) { return {e.free_slots.begin(), e.free_slots.end()}; }

TEST(DustEmitterTest, StoresRangesAsMinimumAndSpan) {
  const DustEmitter e = start_up_emitter();
  EXPECT_EQ(e.origin_x, 512.0f);
  EXPECT_EQ(e.origin_y, 384.0f);
  EXPECT_EQ(e.rate, 1.0f);
  EXPECT_EQ(e.period, 1.0f);
  EXPECT_EQ(e.accumulator, 0.0f);
  EXPECT_EQ(e.distance_min, 0.0f);
  EXPECT_EQ(e.distance_range, 512.0f);
  EXPECT_EQ(e.angle_min, -180.0f);
  EXPECT_EQ(e.angle_range, 360.0f);
  // The speed pair is stored reversed: r = 0 gives the second value.
  EXPECT_EQ(e.speed_min, 20.48f);
  EXPECT_EQ(e.speed_range, -10.239999771118164f);
  EXPECT_EQ(e.heading_min, -180.0f);
  EXPECT_EQ(e.heading_range, 360.0f);
  EXPECT_EQ(e.lifetime_min, 16.0f);
  EXPECT_EQ(e.lifetime_range, 16.0f);
  EXPECT_EQ(e.scale_min, 1.0f);
  EXPECT_EQ(e.scale_range, 2.0f);

  // A spread's span is the difference of its two single-precision ends,
  // which is not always the spread itself.
  const DustEmitter odd(0, 0, 4.0f, 0, 1, 45.3f, 0.3f, 0, 1, 45.3f, 0.3f, 1, 2, 1, 2);
  EXPECT_EQ(odd.period, 0.25f);
  EXPECT_EQ(odd.angle_min, 45.14999771118164f);
  EXPECT_EQ(odd.angle_range, 0.3000030517578125f);
  EXPECT_NE(odd.angle_range, 0.3f);
  EXPECT_EQ(odd.heading_range, 0.3000030517578125f);
}

TEST(DustEmitterTest, StartsWithAllSlotsFreeAndSlotZeroOnTop) {
  const DustEmitter e = start_up_emitter();
  for (int i = 0; i < DustEmitter::kPoolSize; ++i) {
    DustParticle want;
    want.index = i;
    expect_same(e.particles[i], want);
  }
  EXPECT_EQ(stack_of(e), (std::vector<int>{15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
}

TEST(DustEmitterTest, SpawnTakesEightDrawsInOrder) {
  for (uint32_t seed : {1u, 77u, 123456789u, 0xDEADBEEFu}) {
    SCOPED_TRACE(seed);
    const std::vector<int> k = raw_draws(seed, 9);
    DustEmitter e = lopsided_emitter();
    rt::srand(seed);
    e.spawn();
    expect_same(e.particles[0], expected_birth(e, k.data(), 0));
    EXPECT_EQ(rt::rand(), k[8]) << "a birth takes exactly eight draws";
    EXPECT_EQ(stack_of(e).back(), 1);
    EXPECT_EQ(e.free_slots.size(), 15u);
  }
}

// One chosen raw value at one draw position, and what it must give.
TEST(DustEmitterTest, DrawExtremesGiveTheirValues) {
  struct Case {
    int draw;
    int raw;
    float vx, scale_x, scale_y;  // NaN: not checked
  };
  const float any = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {2, 0, 20.48f, any, any},      // speed r = 0: the second value
      {2, 32767, 10.24f, any, any},  // speed r = 1: the first value
      {6, 16383, any, -2.0f, any},   // x sign
      {6, 16384, any, 2.0f, any},
      {7, 16383, any, any, -2.0f},   // y sign
      {7, 16384, any, any, 2.0f},
      {6, 0, any, -2.0f, any},
      {6, 32767, any, 2.0f, any},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "draw " << c.draw << " = " << c.raw);
    const uint32_t seed = seed_giving(c.draw, c.raw);
    ASSERT_EQ(raw_draws(seed, c.draw + 1).back(), c.raw);
    // Heading fixed at 0 (drift along +x, speed unchanged), scale fixed at 2.
    DustEmitter e(0, 0, 1, 0, 100, 0, 360, 10.24f, 20.48f, 0, 0, 10, 20, 2, 2);
    rt::srand(seed);
    e.spawn();
    const DustParticle& p = e.particles[0];
    if (!std::isnan(c.vx)) {
      EXPECT_EQ(p.vx, c.vx);
      EXPECT_EQ(p.vy, 0.0f);
    }
    if (!std::isnan(c.scale_x)) {
      EXPECT_EQ(p.scale_x, c.scale_x);
    }
    if (!std::isnan(c.scale_y)) {
      EXPECT_EQ(p.scale_y, c.scale_y);
    }
  }
}

// Start-up advances each layer once by 30 s with a rate of 1: 30 births due,
// slots 0 to 15 taken in order, the other 14 dropped without drawing; then
// every particle drifts 30 s and those living 30 s or less are retired.
TEST(DustEmitterTest, ThirtySecondWarmUpFillsEverySlotOnce) {
  const uint32_t seed = 20240601u;
  const std::vector<int> k = raw_draws(seed, 16 * 8 + 1);
  DustEmitter e = start_up_emitter();
  rt::srand(seed);
  e.update(30.0f);
  EXPECT_EQ(rt::rand(), k[16 * 8]) << "only the 16 births that found a slot drew";
  EXPECT_EQ(e.accumulator, 0.0f);

  std::vector<int> retired;
  int alive = 0;
  for (int i = 0; i < DustEmitter::kPoolSize; ++i) {
    DustParticle want = expected_birth(e, &k[8 * i], i);
    want.x += want.vx * 30.0f;
    want.y += want.vy * 30.0f;
    want.life_left -= 30.0f;
    if (want.life_left * want.inv_lifetime <= 0.0f) {
      want.alive = false;
      retired.push_back(i);
    } else {
      ++alive;
    }
    expect_same(e.particles[i], want);
  }
  ASSERT_GT(alive, 0) << "the seed should leave some long-lived particles";
  ASSERT_FALSE(retired.empty());
  EXPECT_EQ(stack_of(e), retired) << "retired slots are pushed in slot order";
}

TEST(DustEmitterTest, SteadyFrameTimeGivesOneBirthPerPeriod) {
  DustEmitter e = lopsided_emitter(1000.0f, 1000.0f);
  std::vector<int> birth_updates;
  for (int u = 1; u <= 40; ++u) {
    const std::size_t free_before = e.free_slots.size();
    e.update(0.1f);
    if (e.free_slots.size() < free_before) birth_updates.push_back(u);
    EXPECT_LE(std::fabs(e.accumulator), 0.5f * e.period + 1e-6f);
  }
  EXPECT_EQ(birth_updates, (std::vector<int>{5, 15, 25, 35}));
}

TEST(DustEmitterTest, FullPoolDropsDueBirthsWithoutDrawing) {
  DustEmitter e = lopsided_emitter(100.0f, 100.0f);
  e.update(30.0f);
  ASSERT_TRUE(e.free_slots.empty());
  const std::vector<int> k = raw_draws(99u, 1);
  rt::srand(99u);
  e.update(5.0f);
  EXPECT_EQ(rt::rand(), k[0]);
  EXPECT_EQ(e.accumulator, 0.0f);
  EXPECT_TRUE(e.free_slots.empty());
}

TEST(DustEmitterTest, LastRetiredSlotIsBornFirst) {
  DustEmitter e = lopsided_emitter(100.0f, 100.0f);
  e.update(30.0f);
  ASSERT_TRUE(e.free_slots.empty());
  e.particles[3].life_left = 0.05f;
  e.particles[7].life_left = 0.05f;
  e.update(0.1f);  // no birth due (0.1 s at one per second)
  EXPECT_FALSE(e.particles[3].alive);
  EXPECT_FALSE(e.particles[7].alive);
  EXPECT_EQ(stack_of(e), (std::vector<int>{3, 7}));
  e.spawn();
  EXPECT_TRUE(e.particles[7].alive);
  EXPECT_FALSE(e.particles[3].alive);
  e.spawn();
  EXPECT_TRUE(e.particles[3].alive);
}

TEST(DustEmitterTest, ZeroLifetimeRetiresInItsFirstUpdate) {
  DustEmitter e = lopsided_emitter(0.0f, 0.0f);
  e.update(0.5f);  // the first birth is due half a period in
  EXPECT_FALSE(e.particles[0].alive);
  EXPECT_TRUE(std::isinf(e.particles[0].inv_lifetime));
  EXPECT_EQ(e.free_slots.size(), 16u);
  EXPECT_EQ(stack_of(e).back(), 0);
}

// Frame times that are not numbers or below 0 count as 0, and longer ones
// as the longest step, so the births due stay a bounded count.
TEST(DustEmitterTest, UnusableFrameTimesAreClamped) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float dt;
    float acts_as;
  };
  const Case cases[] = {
      {std::numeric_limits<float>::quiet_NaN(), 0.0f},
      {-1.0f, 0.0f},
      {-inf, 0.0f},
      {-1e30f, 0.0f},
      {inf, DustEmitter::kMaxStep},
      {1e30f, DustEmitter::kMaxStep},
      {std::numeric_limits<float>::max(), DustEmitter::kMaxStep},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dt);
    DustEmitter got = lopsided_emitter(10.0f, 20000.0f);
    DustEmitter want = lopsided_emitter(10.0f, 20000.0f);
    rt::srand(3u);
    got.update(1.5f);  // live particles and a part period in the accumulator
    rt::srand(3u);
    want.update(1.5f);
    rt::srand(5u);
    got.update(c.dt);
    const int next_got = rt::rand();
    rt::srand(5u);
    want.update(c.acts_as);
    EXPECT_EQ(next_got, rt::rand());
    EXPECT_EQ(got.accumulator, want.accumulator);
    EXPECT_TRUE(std::isfinite(got.accumulator));
    EXPECT_EQ(stack_of(got), stack_of(want));
    for (int i = 0; i < DustEmitter::kPoolSize; ++i) expect_same(got.particles[i], want.particles[i]);
  }
}

}  // namespace
