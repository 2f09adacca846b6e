// Playing the instrument as a person would: strings and plates crafted by
// hand, struck, muffled and tightened, and listened to through the stream
// callback's output (the limited block, the left channel).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "editing_test_support.h"
#include "platform/runtime_rand.h"
#include "session_test_support.h"

namespace {

using session::kShift;
using session::Point;
using session::Session;

constexpr size_t kWindow = 8000;  // samples, about 0.18 s

double rms(const std::vector<float>& v, size_t from, size_t n) {
  double sum = 0.0;
  for (size_t i = from; i < from + n; ++i) sum += static_cast<double>(v[i]) * v[i];
  return std::sqrt(sum / static_cast<double>(n));
}

// Loudness of consecutive windows.
std::vector<double> envelope(const std::vector<float>& v, int windows) {
  std::vector<double> out;
  for (int w = 0; w < windows; ++w) out.push_back(rms(v, w * kWindow, kWindow));
  return out;
}

// The period in samples of the strongest repetition of n samples from
// `from`: the lag of the autocorrelation's highest value after its first
// fall below zero.
int period(const std::vector<float>& v, size_t from, size_t n, int max_lag = 2000) {
  std::vector<double> r(static_cast<size_t>(max_lag) + 1);
  for (int lag = 0; lag <= max_lag; ++lag) {
    double sum = 0.0;
    for (size_t i = from; i < from + n; ++i) sum += static_cast<double>(v[i]) * v[i + static_cast<size_t>(lag)];
    r[static_cast<size_t>(lag)] = sum;
  }
  int lag = 1;
  while (lag < max_lag && r[static_cast<size_t>(lag)] > 0.0) ++lag;
  int best = lag;
  for (int l = lag; l <= max_lag; ++l) {
    if (r[static_cast<size_t>(l)] > r[static_cast<size_t>(best)]) best = l;
  }
  return best;
}

// A string across the window, 440 pixels: nine nodes, anchors at both ends.
void craft_string(Session& s, int y) {
  s.choose_tool(kToolCraft);
  s.drag({100, y}, {540, y});
}

// A level tool over the whole group of the spring under `at`: Shift, the
// press, `steps` sideways steps to the right, the release.
void raise_group_level(Session& s, int tool, Point at, int steps) {
  s.choose_tool(tool);
  s.move(at);
  s.key(kShift, true);
  s.move(at.x + 1, at.y);  // the group's pick with Shift held
  s.press();
  for (int i = 0; i < steps; ++i) s.move(at.x + 3, at.y);
  s.release();
  s.key(kShift, false);
}

// A strike on the node under `at`, then the hands rest at `listen_at` for
// `buffers` buffers; returns what was heard after the strike.
std::vector<float> strike_and_listen(Session& s, Point at, Point listen_at, int buffers) {
  s.choose_tool(kToolStrike);
  s.move(at);
  s.press();
  s.release();
  s.move(listen_at);
  return s.listen(buffers);
}

// The same string struck alike in three sessions: as crafted, muffled, and
// tightened (every spring of the group five steps up).
struct StringTakes {
  std::vector<float> plain, muffled, tightened;
  float muffled_level = 0.0f, tightened_level = 0.0f;
};

StringTakes play_three_takes() {
  StringTakes takes;
  for (int take = 0; take < 3; ++take) {
    Session s;
    rt::srand(7);
    craft_string(s, 240);
    if (take == 1) raise_group_level(s, kToolMuffle, {300, 240}, 5);
    if (take == 2) raise_group_level(s, kToolTighten, {300, 240}, 5);
    for (int id = 0; id < kMaxSprings; ++id) {
      if (!s.scene->springs[id].active) continue;
      if (take == 1) takes.muffled_level = s.scene->damping_levels.level[id];
      if (take == 2) takes.tightened_level = s.scene->stiffness_levels.level[id];
    }
    std::vector<float> heard = strike_and_listen(s, {265, 240}, {300, 260}, 1200);
    (take == 0 ? takes.plain : take == 1 ? takes.muffled : takes.tightened) = heard;
  }
  return takes;
}

TEST(PlaySession, AStringCraftedOnEmptySpaceRingsWhenStruckAndDies) {
  Session s;
  rt::srand(7);
  craft_string(s, 240);
  ASSERT_EQ(count_active_nodes(*s.scene), 9);
  ASSERT_EQ(count_active_springs(*s.scene), 8);
  s.move(300, 260);
  const std::vector<float> before = s.listen(100);
  EXPECT_LT(rms(before, 0, before.size()), 1e-3);  // at rest it is all but silent

  const std::vector<float> heard = strike_and_listen(s, {265, 240}, {300, 260}, 1200);
  const std::vector<double> loudness = envelope(heard, 8);
  EXPECT_GT(loudness[0], 0.05);
  for (size_t w = 1; w < loudness.size(); ++w) EXPECT_LT(loudness[w], loudness[w - 1]) << "window " << w;
  EXPECT_LT(loudness[7], loudness[0] / 5.0);
  // A tone, not noise: the same period all through.
  const int p0 = period(heard, 2000, 4096);
  const int p1 = period(heard, 40000, 4096);
  EXPECT_GT(p0, 20);
  EXPECT_NEAR(p1, p0, 2);
}

TEST(PlaySession, MuffledItDiesFasterTightenedItsPitchRises) {
  const StringTakes t = play_three_takes();
  EXPECT_NEAR(t.muffled_level, 63.5f + 5 * 6.35f, 1e-3f);
  EXPECT_NEAR(t.tightened_level, 63.5f + 5 * 6.35f, 1e-3f);

  const std::vector<double> plain = envelope(t.plain, 4);
  const std::vector<double> muffled = envelope(t.muffled, 4);
  const double plain_decay = plain[3] / plain[0];
  const double muffled_decay = muffled[3] / muffled[0];
  EXPECT_LT(muffled_decay, plain_decay / 2.0) << plain_decay << " vs " << muffled_decay;

  const int plain_period = period(t.plain, 2000, 4096);
  const int muffled_period = period(t.muffled, 2000, 4096);
  const int tight_period = period(t.tightened, 2000, 4096);
  EXPECT_NEAR(muffled_period, plain_period, 2);
  EXPECT_LT(tight_period, plain_period * 0.95) << plain_period << " vs " << tight_period;
}

TEST(PlaySession, APlateCraftedWithShiftRings) {
  Session s;
  rt::srand(3);
  s.choose_tool(kToolCraft);
  s.key(kShift, true);
  s.drag({300, 300}, {100, 100});
  s.key(kShift, false);
  ASSERT_EQ(count_active_nodes(*s.scene), 16);
  const std::vector<float> heard = strike_and_listen(s, {150, 150}, {200, 220}, 400);
  const std::vector<double> loudness = envelope(heard, 3);
  EXPECT_GT(loudness[0], 0.02);
  EXPECT_LT(loudness[2], loudness[0]);
  EXPECT_EQ(check_scene_invariants(*s.scene), "");
}

// Motion energy of the listed nodes.
double energy(const Scene& scene, int first, int last) {
  double e = 0.0;
  for (int id = first; id <= last; ++id) {
    const Node& n = scene.nodes[id];
    e += static_cast<double>(n.vx) * n.vx + static_cast<double>(n.vy) * n.vy;
  }
  return e;
}

// Two strings, and with `bridge` a third crafted from a medallion of the
// first to one of the second; the second is struck and the first listened
// to.
double first_string_energy_after_striking_the_second(bool bridge) {
  Session s;
  rt::srand(5);
  craft_string(s, 150);  // ids 0..8 from x 540 to 100.9
  craft_string(s, 350);  // ids 9..17
  if (bridge) {
    // From node 4 (x 320.4) of the first to node 11 (x 430.2) of the second.
    s.drag({321, 150}, {430, 350});
    EXPECT_EQ(count_active_nodes(*s.scene), 18 + 3);  // n = 4: three masses between
    EXPECT_EQ(count_active_springs(*s.scene), 16 + 4);
    for (int id = 18; id < 21; ++id) EXPECT_NE(s.scene->nodes[id].inv_mass, 0.0f) << id;
    // The chain's end joins node 11, its start node 4.
    EXPECT_EQ(s.scene->node_links[11].ids.size(), 3u);
    EXPECT_EQ(s.scene->node_links[4].ids.size(), 3u);
    EXPECT_EQ(check_scene_invariants(*s.scene), "");
  }
  strike_and_listen(s, {266, 350}, {300, 250}, 300);
  return energy(*s.scene, 1, 7);
}

TEST(PlaySession, AStringCraftedBetweenTwoMedallionsCarriesTheSoundAcross) {
  const double apart = first_string_energy_after_striking_the_second(false);
  const double joined = first_string_energy_after_striking_the_second(true);
  EXPECT_GT(joined, 1000.0 * apart + 1e-6) << apart << " vs " << joined;
}

}  // namespace
