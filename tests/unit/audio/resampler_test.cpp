#include "audio/mixer/resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

namespace trelvik::audio {
namespace {

std::vector<float> ramp(std::size_t n, float start = 1.0f) {
  std::vector<float> v(n);
  std::iota(v.begin(), v.end(), start);
  return v;
}

TEST(Resampler, At48kHzPassesSamplesThroughAndKeepsItsState) {
  Resampler r(48000);
  EXPECT_TRUE(r.passthrough());
  std::vector<float> out{42.0f};
  const auto in = ramp(7);
  r.process(in, out);
  EXPECT_EQ(out, in);
  EXPECT_EQ(r.position(), 0.0);
  EXPECT_EQ(r.previous_sample(), 0.0f);
}

TEST(Resampler, At96kHzTakesEveryOtherSampleTrailingByOne) {
  Resampler r(96000);
  const auto in = ramp(960);
  std::vector<float> out;
  r.process(in, out);
  ASSERT_EQ(out.size(), 480u);
  EXPECT_EQ(out[0], 0.0f);  // the stored previous sample stands in before input[0]
  for (std::size_t k = 1; k < out.size(); ++k) ASSERT_EQ(out[k], in[2 * k - 1]) << k;
  EXPECT_EQ(r.previous_sample(), in[959]);
  EXPECT_EQ(r.position(), 0.0);
}

TEST(Resampler, At24kHzInterpolatesHalfway) {
  Resampler r(24000);
  const auto in = ramp(240);
  std::vector<float> out;
  r.process(in, out);
  ASSERT_EQ(out.size(), 480u);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[1], 0.5f * in[0]);
  EXPECT_EQ(out[2], in[0]);
  EXPECT_EQ(out[3], 0.5f * (in[0] + in[1]));
  EXPECT_EQ(out[479], 0.5f * (in[238] + in[239]));
}

TEST(Resampler, EmptyBlockChangesNothing) {
  Resampler r(44100);
  std::vector<float> out{1.0f};
  r.process(ramp(100), out);
  const double position = r.position();
  const float previous = r.previous_sample();
  r.process({}, out);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(r.position(), position);
  EXPECT_EQ(r.previous_sample(), previous);
}

// However the input is cut into blocks, the output is the same as for one block: no seams.
TEST(Resampler, BlockBoundariesLeaveNoSeam) {
  for (std::uint32_t rate : {44100u, 16000u, 96000u, 22050u}) {
    std::vector<float> signal(4410);
    for (std::size_t i = 0; i < signal.size(); ++i)
      signal[i] = static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
    Resampler whole(rate);
    std::vector<float> expected;
    whole.process(signal, expected);

    Resampler pieces(rate);
    std::vector<float> got, part;
    const std::size_t sizes[] = {1, 441, 7, 1000, 13, 480};
    std::size_t at = 0;
    for (std::size_t k = 0; at < signal.size(); ++k) {
      const std::size_t n = std::min(sizes[k % std::size(sizes)], signal.size() - at);
      pieces.process(std::span(signal).subspan(at, n), part);
      got.insert(got.end(), part.begin(), part.end());
      at += n;
    }
    // Positions add up in f64 per block or over the whole, so the last output may fall on
    // either side of the end; every output both produce is the same.
    ASSERT_LE(std::max(got.size(), expected.size()) - std::min(got.size(), expected.size()), 1u)
        << rate;
    for (std::size_t i = 0; i < std::min(got.size(), expected.size()); ++i)
      ASSERT_NEAR(got[i], expected[i], 1e-5f) << "rate " << rate << " sample " << i;
    EXPECT_GE(pieces.position(), 0.0);
    EXPECT_LT(pieces.position(), pieces.step());
  }
}

TEST(Resampler, OutputCountFollowsTheRateRatio) {
  // Ten seconds of 44.1 kHz in 10 ms chunks give ten seconds at 48 kHz.
  Resampler r(44100);
  std::vector<float> out;
  std::size_t total = 0;
  for (int i = 0; i < 1000; ++i) {
    r.process(std::vector<float>(441, 0.25f), out);
    total += out.size();
  }
  EXPECT_NEAR(static_cast<double>(total), 480000.0, 1.0);
}

}  // namespace
}  // namespace trelvik::audio
