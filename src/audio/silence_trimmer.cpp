#include "audio/silence_trimmer.h"

namespace trelvik::audio {

void SilenceTrimmer::push(SampleBlock block, float level, std::vector<SampleBlock>& output) {
  output.clear();
  if (!enabled_) {
    output.push_back(std::move(block));
    return;
  }
  // A NaN level fails this test and so counts as quiet.
  if (level >= kQuietThreshold) {
    for (auto& held : held_) output.push_back(std::move(held));
    held_.clear();
    output.push_back(std::move(block));
    long_silence_ = false;
    return;
  }
  held_.push_back(std::move(block));
  if (held_.size() < kLongPauseBlocks && !long_silence_) return;
  if (!long_silence_) {
    // The pause just became long: its first second goes out now, the middle will be cut.
    long_silence_ = true;
    for (std::size_t i = 0; i < kKeptBlocks && !held_.empty(); ++i) {
      output.push_back(std::move(held_.front()));
      held_.pop_front();
    }
  }
  while (held_.size() > kKeptBlocks) {
    trimmed_ += held_.front().size();
    held_.pop_front();
  }
}

void SilenceTrimmer::flush(std::vector<SampleBlock>& output) {
  output.clear();
  for (auto& held : held_) output.push_back(std::move(held));
  held_.clear();
  long_silence_ = false;
}

}  // namespace trelvik::audio
