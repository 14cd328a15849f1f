#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace trelvik::audio {

// A block of mono 48 kHz samples as the mixer hands it on.
using SampleBlock = std::vector<float>;

// Shortens long pauses: up to 100 quiet blocks (20 s) pass whole; a longer pause keeps only its
// first and last 5 blocks (1 s each) and the rest is counted as trimmed. Loudness is given by
// the caller. Disabled, it passes every block straight through. Blocks are moved, never copied.
class SilenceTrimmer {
 public:
  static constexpr float kQuietThreshold = 0.01f;
  static constexpr std::size_t kLongPauseBlocks = 101;
  static constexpr std::size_t kKeptBlocks = 5;

  explicit SilenceTrimmer(bool enabled) : enabled_(enabled) {}

  // Empties `output`, then fills it with the blocks to write now, oldest first.
  void push(SampleBlock block, float level, std::vector<SampleBlock>& output);

  // Empties `output`, then moves every held block into it, oldest first.
  void flush(std::vector<SampleBlock>& output);

  std::uint64_t trimmed() const { return trimmed_; }  // samples left out so far
  std::size_t held_count() const { return held_.size(); }
  bool enabled() const { return enabled_; }

 private:
  std::deque<SampleBlock> held_;
  std::uint64_t trimmed_ = 0;
  bool enabled_;
  bool long_silence_ = false;
};

}  // namespace trelvik::audio
