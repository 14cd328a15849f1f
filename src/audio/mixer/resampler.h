#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace trelvik::audio {

// Everything from the mixer on runs at this rate.
inline constexpr std::uint32_t kMixRate = 48000;

// Brings one source from its device rate to 48 kHz by linear interpolation. The state carries
// across blocks, so consecutive blocks join without a seam; the output trails the input by one
// input sample (the previous block's last sample stands in before the first).
class Resampler {
 public:
  // `input_rate` must be positive.
  explicit Resampler(std::uint32_t input_rate);

  // Empties `output`, then fills it with `input` converted to 48 kHz.
  void process(std::span<const float> input, std::vector<float>& output);

  double step() const { return step_; }
  double position() const { return position_; }
  float previous_sample() const { return previous_; }
  bool passthrough() const { return passthrough_; }

 private:
  double step_;
  double position_ = 0.0;
  float previous_ = 0.0f;
  bool passthrough_;
};

}  // namespace trelvik::audio
