// The output stage: the clipper's curve, the limiter's constants and its
// telling outputs, and samples that are not finite.
#include "audio/output_limiter.h"
#include "simulation/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using test_support::bits;

TEST(AtanApprox, TellingValues) {
  EXPECT_EQ(bits(atan_approx(0.0f)), bits(-1.203333e-05f));
  EXPECT_EQ(bits(atan_approx(-0.0f)), bits(1.203333e-05f));
  EXPECT_FLOAT_EQ(atan_approx(10.0f), 1.4711808f);
  EXPECT_FLOAT_EQ(atan_approx(-10.0f), -1.4711808f);
  // The two branches do not meet at 1.
  EXPECT_FLOAT_EQ(atan_approx(std::nextafter(1.0f, 0.0f)), 0.7814635f);
  EXPECT_FLOAT_EQ(atan_approx(1.0f), 0.7893329f);
  // Far out the curve approaches pi/2 from P(0)'s offset above it.
  EXPECT_EQ(bits(atan_approx(std::numeric_limits<float>::infinity())), bits(0x1.921fb6p+0f + 1.203333e-05f));
  EXPECT_TRUE(std::isnan(atan_approx(std::numeric_limits<float>::quiet_NaN())));
}

TEST(AtanApprox, CloseToTheArctangentAndOdd) {
  for (float v = -20.0f; v <= 20.0f; v += 0.37f) {
    EXPECT_NEAR(atan_approx(v), std::atan(v), 0.012) << v;
    EXPECT_EQ(atan_approx(-v), -atan_approx(v)) << v;
  }
}

TEST(OutputLimiter, ConstantsAt44100) {
  const OutputLimiter l(44100.0f);
  EXPECT_EQ(l.drive, 1.5f);
  EXPECT_EQ(bits(l.output_scale), 0x3F2AAAABu);
  EXPECT_EQ(bits(l.attack), bits(0.98585343f));
  EXPECT_EQ(bits(l.release), bits(0.99985754f));
  EXPECT_EQ(l.threshold, 0.75f);
  EXPECT_EQ(l.gain_slope, 10.0f);
  EXPECT_EQ(l.envelope, 0.0f);
}

std::vector<float> run(OutputLimiter& l, const std::vector<float>& block) {
  std::vector<float> out(2 * block.size());
  l.process(block.data(), out.data(), static_cast<uint32_t>(block.size()));
  return out;
}

TEST(OutputLimiter, ZeroBlockComesOutAsThePolynomialOffsetLifted) {
  OutputLimiter l(44100.0f);
  for (int round = 0; round < 3; ++round) {
    const std::vector<float> out = run(l, std::vector<float>(64, 0.0f));
    for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], -6.0651488e-05f) << i;
  }
  EXPECT_LT(l.envelope, 1e-9f);
}

TEST(OutputLimiter, FullScaleSampleFromSilence) {
  OutputLimiter l(44100.0f);
  const std::vector<float> out = run(l, {1.0f});
  EXPECT_FLOAT_EQ(out[0], 0.9671411f);
  EXPECT_EQ(bits(out[0]), bits(out[1]));
}

TEST(OutputLimiter, LoudPassagesAreLeftToTheClippersAndQuietOnesLifted) {
  OutputLimiter l(44100.0f);
  // A long loud passage: the envelope climbs past the threshold, the gain
  // falls to 1 and the output stays below the stage's largest value.
  std::vector<float> loud(64);
  float top = 0.0f;
  for (int round = 0; round < 20; ++round) {
    for (size_t i = 0; i < loud.size(); ++i) loud[i] = (i % 2 ? -1.0f : 1.0f) * 1e30f;
    for (const float y : run(l, loud)) top = std::max(top, std::fabs(y));
  }
  EXPECT_GT(l.envelope, 0.75f);
  EXPECT_LE(top, 1.0472057f);
  EXPECT_GT(top, 0.99f);
  // At gain 1 a sample of 0.1 comes out through both clippers unlifted.
  const float once = atan_approx(0.1f * 1.5f) * l.output_scale;
  const float twice = atan_approx(once * 1.5f) * l.output_scale;
  EXPECT_EQ(bits(run(l, {0.1f})[0]), bits(twice));
  // After a long silence it is lifted well above that.
  for (int round = 0; round < 2000; ++round) run(l, std::vector<float>(64, 0.0f));
  EXPECT_GT(run(l, {0.1f})[0], 2.0f * twice);
}

TEST(OutputLimiter, SamplesThatAreNotFiniteCountAsSilence) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<float> block(64), clean(64);
  for (size_t i = 0; i < block.size(); ++i) block[i] = clean[i] = 0.3f * std::sin(0.2f * static_cast<float>(i));
  block[3] = nan;
  block[17] = inf;
  block[40] = -inf;
  clean[3] = clean[17] = clean[40] = 0.0f;
  OutputLimiter dirty_l(44100.0f), clean_l(44100.0f);
  for (int round = 0; round < 3; ++round) {
    const std::vector<float> got = run(dirty_l, block), want = run(clean_l, clean);
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(bits(got[i]), bits(want[i])) << i;
    ASSERT_EQ(bits(dirty_l.envelope), bits(clean_l.envelope));
  }
}

TEST(OutputLimiter, EnvelopeThatIsNotFiniteDoesNotStick) {
  OutputLimiter l(44100.0f);
  l.envelope = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> out = run(l, std::vector<float>(64, 0.2f));
  EXPECT_TRUE(std::isfinite(l.envelope));
  for (const float y : out) EXPECT_TRUE(std::isfinite(y));
}

}  // namespace
