/*
 * Tests SampleQueue, a fixed-capacity ring that keeps the newest samples and reports how many it
 * dropped, and Mixer. Mixer queues microphone and system samples with their push time and, in
 * pull, decides whether a block of Mixer::kBlockSize (9600) samples is ready. In mix it sums both
 * parts and scales down only sums beyond full scale. The readiness cases show the rules: an active
 * source that is short of a block holds the other back, while a queue at the 96000-sample limit
 * forces a block. A source silent for 1.5 s is emptied and no longer waited for. Samples lost to
 * the limit are counted in dropped(); emptying a stale queue is not.
 */
#include "audio/mixer/mixer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

namespace trelvik::audio {
namespace {

using namespace std::chrono_literals;
constexpr auto Mic = AudioSource::Microphone;
constexpr auto Sys = AudioSource::System;
// Keeps "now minus the largest age" (t0 + 1 s − 2 s) well after the clock's zero instant.
const MonotonicInstant t0 = MonotonicInstant{} + 100s;

std::vector<float> filled(std::size_t n, float value) { return std::vector<float>(n, value); }

TEST(SampleQueue, KeepsTheNewestSamplesAcrossTheRingsEdge) {
  // Capacity 5. {1,2,3} fits, and taking 2 leaves {3}. Then 4..7 fill the ring across the end of
  // its storage. Appending 8 and 9 overflows by 2 and pushes out the oldest, 3 and 4; append
  // returns that count.
  SampleQueue q(5);
  EXPECT_EQ(q.append(std::vector<float>{1, 2, 3}), 0u);
  float out[5];
  EXPECT_EQ(q.take_front(2, out), 2u);
  EXPECT_EQ(q.append(std::vector<float>{4, 5, 6, 7}), 0u);  // wraps around
  EXPECT_EQ(q.append(std::vector<float>{8, 9}), 2u);        // 3 and 4 go
  // take_front gives at most what is queued: 5 of the 9 asked for.
  ASSERT_EQ(q.take_front(9, out), 5u);
  EXPECT_EQ(std::vector<float>(out, out + 5), (std::vector<float>{5, 6, 7, 8, 9}));
  // A 7-sample append into the empty ring keeps only its last 5 and counts 2 as dropped.
  EXPECT_EQ(q.append(std::vector<float>{1, 2, 3, 4, 5, 6, 7}), 2u);  // longer than the ring
  ASSERT_EQ(q.take_front(5, out), 5u);
  EXPECT_EQ(std::vector<float>(out, out + 5), (std::vector<float>{3, 4, 5, 6, 7}));
}

// How the two queues stand before a pull at t0 + 1 s, and whether the pull yields a block.
struct Readiness {
  const char* name;
  std::size_t mic;  // samples pushed (0: the source never pushed)
  std::chrono::milliseconds mic_age;
  std::size_t sys;
  std::chrono::milliseconds sys_age;
  bool block;
  std::size_t mic_in_block;  // real (not padded) samples of each part in the block
  std::size_t sys_in_block;
};

class MixerReadiness : public ::testing::TestWithParam<Readiness> {};

TEST_P(MixerReadiness, PullFollowsTheReadinessOrder) {
  const auto& c = GetParam();
  const MonotonicInstant now = t0 + 1s;
  Mixer m;
  // Constant values tag the sources (0.25 mic, 0.5 system). In the block, 0.75 marks positions
  // holding both, and padding is zero, so counting values reveals each part's real length.
  if (c.mic) m.push(Mic, filled(c.mic, 0.25f), now - c.mic_age);
  if (c.sys) m.push(Sys, filled(c.sys, 0.5f), now - c.sys_age);
  auto block = m.pull(now);
  ASSERT_EQ(block.has_value(), c.block);
  if (!block) return;
  ASSERT_EQ(block->samples.size(), Mixer::kBlockSize);
  const auto count = [&](float value) {
    return static_cast<std::size_t>(std::count(block->samples.begin(), block->samples.end(), value));
  };
  // Both parts start at the block's first sample, so the overlap is the shorter part. For
  // MicAtLimit, 9600 mic and 5000 system give 5000 × 0.75, 4600 × 0.25 and none at 0.5.
  std::size_t both = std::min(c.mic_in_block, c.sys_in_block);
  EXPECT_EQ(count(0.75f), both);
  EXPECT_EQ(count(0.25f), c.mic_in_block - both);
  EXPECT_EQ(count(0.5f), c.sys_in_block - both);
  EXPECT_EQ(block->microphone_rms == 0.0f, c.mic_in_block == 0);
  EXPECT_EQ(block->system_rms == 0.0f, c.sys_in_block == 0);
}

// 9600 is the block size and 96000 the queue limit; an age of 1500 ms makes a source stale, 1499
// ms does not. A source with 0 samples never pushed at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, MixerReadiness,
    ::testing::Values(
        Readiness{"BothActiveSystemShort", 9600, 0ms, 5000, 0ms, false, 0, 0},
        Readiness{"BothActiveBothFull", 9600, 0ms, 9600, 0ms, true, 9600, 9600},
        Readiness{"MicAtLimitForcesBlockWithPaddedSystem", 96000, 0ms, 5000, 0ms, true, 9600, 5000},
        Readiness{"MicBehindHoldsEvenAFullSystemQueue", 5000, 0ms, 96000, 0ms, false, 0, 0},
        Readiness{"SystemAtLimitWithMicAbsent", 0, 0ms, 96000, 0ms, true, 0, 9600},
        Readiness{"MicNeverSentIsNotWaitedFor", 0, 0ms, 9600, 0ms, true, 0, 9600},
        Readiness{"SystemShortAndMicAbsent", 0, 0ms, 5000, 0ms, false, 0, 0},
        Readiness{"SystemNeverSentIsNotWaitedFor", 9600, 0ms, 0, 0ms, true, 9600, 0},
        Readiness{"StaleMicIsEmptiedAndNotWaitedFor", 9600, 1500ms, 9600, 0ms, true, 0, 9600},
        Readiness{"MicJustBeforeStaleIsWaitedFor", 5000, 1499ms, 9600, 0ms, false, 0, 0},
        Readiness{"StaleSystemIsEmptied", 9600, 0ms, 5000, 1500ms, true, 9600, 0},
        Readiness{"StaleMicAloneGivesNothing", 9600, 2000ms, 0, 0ms, false, 0, 0},
        Readiness{"NothingEverSent", 0, 0ms, 0, 0ms, false, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Mixer, StaleQueueIsEmptiedWithoutCountingAsDropped) {
  Mixer m;
  m.push(Mic, filled(5000, 0.1f), t0);
  // At 1499 ms the mic is still active and short of a block, so it keeps its 5000 samples and no
  // block comes.
  EXPECT_FALSE(m.pull(t0 + 1499ms));
  EXPECT_EQ(m.queue_len(Mic), 5000u);
  // At exactly 1500 ms it turns stale: the queue is emptied, and since the system never pushed,
  // nothing is mixed.
  EXPECT_FALSE(m.pull(t0 + 1500ms));
  EXPECT_EQ(m.queue_len(Mic), 0u);
  EXPECT_EQ(m.dropped(), 0u);
}

TEST(Mixer, SourceBackAfterAGapStartsAfresh) {
  Mixer m;
  m.push(Mic, filled(5000, 0.1f), t0);
  m.push(Mic, filled(100, 0.1f), t0 + 1499ms);  // still active: appended
  EXPECT_EQ(m.queue_len(Mic), 5100u);
  // The gap is measured from the previous push (t0 + 1499 ms), not from the first, and a gap of
  // 1500 ms discards the 5100 queued samples before appending.
  m.push(Mic, filled(100, 0.1f), t0 + 1499ms + 1500ms);  // back after 1.5 s: old samples go
  EXPECT_EQ(m.queue_len(Mic), 100u);
  EXPECT_EQ(m.dropped(), 0u);
  // Active again at once: with 100 samples it is waited for.
  m.push(Sys, filled(9600, 0.1f), t0 + 3s);
  EXPECT_FALSE(m.pull(t0 + 3s));
}

// 90000 + 10000 system samples against the 96000 limit keep the newest and drop 4000 (values
// 0..3999); the 100000 mic samples drop 4000 more. mix takes the first 9600 of each: values
// 4000..13599, so the first sum is 8000 and the largest 27198.
TEST(Mixer, QueueLimitKeepsTheNewestSamplesAndCountsTheRest) {
  std::vector<float> samples(100000);
  std::iota(samples.begin(), samples.end(), 0.0f);
  Mixer m;
  m.push(Sys, std::span(samples).first(90000), t0);
  m.push(Sys, std::span(samples).subspan(90000), t0);
  EXPECT_EQ(m.queue_len(Sys), 96000u);
  EXPECT_EQ(m.dropped(), 4000u);
  m.push(Mic, samples, t0);
  EXPECT_EQ(m.dropped(), 8000u);
  auto block = m.mix();
  // Both parts start at sample 4000; their sum (8000) is over 1, so it is divided by the peak.
  const float peak = 2.0f * 13599.0f;
  EXPECT_FLOAT_EQ(block.samples[0], 8000.0f / peak);
  EXPECT_FLOAT_EQ(block.samples[9599], 1.0f);
}

TEST(Mixer, PaddingZerosCountInTheRms) {
  Mixer m;
  // mix does not wait for a full block: the block takes the longer part's length, and the 4800
  // system samples are padded with zeros. Over 9600 samples, half of them zero, the system RMS is
  // 0.5·√0.5 ≈ 0.354, and the sum 1.0 at the overlap's last sample stays unscaled.
  m.push(Mic, filled(9600, 0.5f), t0);
  m.push(Sys, filled(4800, 0.5f), t0);
  auto block = m.mix();
  ASSERT_EQ(block.samples.size(), 9600u);
  EXPECT_FLOAT_EQ(block.microphone_rms, 0.5f);
  EXPECT_NEAR(block.system_rms, 0.5f * std::sqrt(0.5f), 1e-6f);
  EXPECT_EQ(block.samples[4799], 1.0f);
  EXPECT_EQ(block.samples[4800], 0.5f);
}

TEST(Mixer, OnlySumsBeyondFullScaleAreScaledDown) {
  Mixer m;
  m.push(Mic, std::vector<float>{0.5f, -0.25f, 0.125f}, t0);
  m.push(Sys, std::vector<float>{0.5f, -0.75f, 0.0625f}, t0);
  // The sums are 1.0, −1.0 and 0.1875; a peak of exactly 1 in magnitude is left as it is.
  auto within = m.mix();
  EXPECT_EQ(within.samples, (std::vector<float>{1.0f, -1.0f, 0.1875f}));

  m.push(Mic, std::vector<float>{1.0f, -0.5f, 0.25f}, t0);
  m.push(Sys, std::vector<float>{1.0f, 0.0f, 0.0f}, t0);
  // Here the sums are 2, −0.5 and 0.25, so the peak of 2 halves every sample.
  auto loud = m.mix();
  EXPECT_EQ(loud.samples, (std::vector<float>{1.0f, -0.25f, 0.125f}));
  // RMS is each part's own, before summing and scaling.
  EXPECT_FLOAT_EQ(loud.system_rms, std::sqrt(1.0f / 3.0f));
}

TEST(Mixer, NanSampleDoesNotSetThePeak) {
  Mixer m;
  // Comparisons with NaN are false, so NaN never becomes the peak. The peak is 1.5, dividing 1.5
  // and 0.75 into 1 and 0.5, while NaN stays NaN.
  m.push(Mic, std::vector<float>{std::nanf(""), 1.5f, 0.75f}, t0);
  auto block = m.mix();
  EXPECT_TRUE(std::isnan(block.samples[0]));
  EXPECT_EQ(block.samples[1], 1.0f);
  EXPECT_EQ(block.samples[2], 0.5f);
}

TEST(Mixer, MixOfEmptyQueuesIsOneSilentSample) {
  Mixer m;
  // With both queues empty, mix still returns one zero sample rather than an empty block.
  auto block = m.mix();
  EXPECT_EQ(block.samples, std::vector<float>{0.0f});
  EXPECT_EQ(block.microphone_rms, 0.0f);
  EXPECT_EQ(block.system_rms, 0.0f);
}

TEST(Mixer, PullsSeveralReadyBlocksInOrder) {
  std::vector<float> samples(3 * 9600 + 10);
  // Sample i holds its block index in tenths plus an offset below 0.1 (at most 9599e-5), so the
  // first sample of block k is 0.1·k.
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i % 9600) * 1e-5f + static_cast<float>(i / 9600) * 0.1f;
  Mixer m;
  m.push(Mic, samples, t0);
  for (int k = 0; k < 3; ++k) {
    // Only the mic has pushed, so nothing is waited for: each pull takes one full block while 9600
    // remain, leaving the last 10 queued.
    auto block = m.pull(t0);
    ASSERT_TRUE(block) << k;
    EXPECT_FLOAT_EQ(block->samples[0], 0.1f * static_cast<float>(k));
  }
  EXPECT_FALSE(m.pull(t0));
  EXPECT_EQ(m.queue_len(Mic), 10u);
}

}  // namespace
}  // namespace trelvik::audio
