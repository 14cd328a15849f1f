/*
 * Drives SilenceTrimmer with numbered blocks and checks which blocks come out, in what order, and
 * how many samples are dropped. With trimming on, quiet blocks are held back until a loud block
 * releases them. A run longer than 100 quiet blocks keeps only its first five and last five
 * blocks, and flush releases whatever is still held. With trimming off, every block passes through
 * at once.
 */
#include "audio/silence_trimmer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace trelvik::audio {
namespace {

constexpr float kLoud = 0.5f;
constexpr float kQuiet = 0.001f;

// Blocks carry their number in the first sample; block k holds k + 1 samples, so the trimmed
// count tells exactly which blocks were cut.
SampleBlock block(int k) {
  SampleBlock b(static_cast<std::size_t>(k) + 1, 0.0f);
  b[0] = static_cast<float>(k);
  return b;
}

std::vector<int> numbers(const std::vector<SampleBlock>& blocks) {
  std::vector<int> out;
  for (const auto& b : blocks) out.push_back(static_cast<int>(b[0]));
  return out;
}

std::vector<int> range(int first, int last) {
  std::vector<int> out;
  for (int k = first; k <= last; ++k) out.push_back(k);
  return out;
}

// Sums the sizes of blocks first..last, each block holding k + 1 samples; for example,
// samples_of(6, 8) = 7 + 8 + 9 = 24.
std::uint64_t samples_of(int first, int last) {
  std::uint64_t total = 0;
  for (int k = first; k <= last; ++k) total += static_cast<std::uint64_t>(k) + 1;
  return total;
}

TEST(SilenceTrimmer, DisabledPassesEveryBlockStraightThrough) {
  SilenceTrimmer t(false);
  std::vector<SampleBlock> out;
  for (int k = 1; k <= 200; ++k) {
    // When disabled, the level is ignored, even NaN, and each push emits exactly its own block.
    t.push(block(k), k % 2 ? kQuiet : std::nanf(""), out);
    ASSERT_EQ(numbers(out), std::vector<int>{k});
    ASSERT_EQ(t.held_count(), 0u);
  }
  EXPECT_EQ(t.trimmed(), 0u);
}

TEST(SilenceTrimmer, ThresholdIsLoudAndNanIsQuiet) {
  SilenceTrimmer t(true);
  std::vector<SampleBlock> out;
  // A level equal to 0.01 counts as loud; the largest float below it and NaN both count as quiet
  // and are held.
  t.push(block(1), 0.01f, out);
  EXPECT_EQ(numbers(out), std::vector<int>{1});
  t.push(block(2), std::nanf(""), out);
  EXPECT_TRUE(out.empty());
  t.push(block(3), std::nextafter(0.01f, 0.0f), out);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(t.held_count(), 2u);
}

TEST(SilenceTrimmer, PauseOfHundredBlocksIsKeptWhole) {
  SilenceTrimmer t(true);
  std::vector<SampleBlock> out;
  for (int k = 1; k <= 100; ++k) {
    t.push(block(k), kQuiet, out);
    ASSERT_TRUE(out.empty()) << k;
  }
  // Exactly 100 quiet blocks is not yet a long pause, so the loud block releases all of them plus
  // itself.
  t.push(block(101), kLoud, out);
  EXPECT_EQ(numbers(out), range(1, 101));
  EXPECT_EQ(t.trimmed(), 0u);
  EXPECT_EQ(t.held_count(), 0u);
}

TEST(SilenceTrimmer, LongPauseKeepsItsFirstAndLastSecond) {
  SilenceTrimmer t(true);
  std::vector<SampleBlock> out;
  for (int k = 1; k <= 100; ++k) t.push(block(k), kQuiet, out);
  // The 101st quiet block makes the pause long. Blocks 1–5 go out, 6–96 are added to trimmed, and
  // 97–101 stay held as the last five.
  t.push(block(101), kQuiet, out);
  EXPECT_EQ(numbers(out), range(1, 5));
  EXPECT_EQ(t.trimmed(), samples_of(6, 96));
  EXPECT_EQ(t.held_count(), 5u);

  // Each further quiet block drops the oldest held block, here 97, adding its samples to trimmed.
  t.push(block(102), kQuiet, out);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(t.trimmed(), samples_of(6, 97));

  t.push(block(103), kLoud, out);
  EXPECT_EQ(numbers(out), (std::vector<int>{98, 99, 100, 101, 102, 103}));

  // The loud block ended the long pause: the next one starts counting afresh.
  for (int k = 104; k <= 203; ++k) t.push(block(k), kQuiet, out);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(t.held_count(), 100u);
}

TEST(SilenceTrimmer, FlushReleasesWhatIsHeldAtTheEnd) {
  SilenceTrimmer t(true);
  std::vector<SampleBlock> out;
  std::vector<int> written;
  for (int k = 1; k <= 150; ++k) {
    t.push(block(k), kQuiet, out);
    for (int n : numbers(out)) written.push_back(n);
  }
  t.flush(out);
  for (int n : numbers(out)) written.push_back(n);
  // After 150 quiet blocks, the long pause has emitted blocks 1–5 and still holds 146–150; flush
  // writes out those held blocks.
  EXPECT_EQ(written, (std::vector<int>{1, 2, 3, 4, 5, 146, 147, 148, 149, 150}));
  EXPECT_EQ(t.trimmed(), samples_of(6, 145));
  EXPECT_EQ(t.held_count(), 0u);

  // A short pause at the end comes out whole.
  for (int k = 1; k <= 100; ++k) t.push(block(k), kQuiet, out);
  t.flush(out);
  // This run never passed 100 blocks, so nothing was trimmed and flush releases every block.
  EXPECT_EQ(numbers(out), range(1, 100));
}

}  // namespace
}  // namespace trelvik::audio
