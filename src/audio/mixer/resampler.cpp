#include "audio/mixer/resampler.h"

#include <cmath>

namespace trelvik::audio {

Resampler::Resampler(std::uint32_t input_rate)
    : step_(static_cast<double>(input_rate) / static_cast<double>(kMixRate)),
      passthrough_(input_rate == kMixRate) {}

void Resampler::process(std::span<const float> input, std::vector<float>& output) {
  output.clear();
  const std::size_t m = input.size();
  if (m == 0) return;
  if (passthrough_) {
    output.assign(input.begin(), input.end());
    return;
  }
  const double end = static_cast<double>(m);
  output.reserve(static_cast<std::size_t>((end - position_) / step_) + 1);
  while (position_ < end) {
    const auto i = static_cast<std::size_t>(position_);
    const auto frac = static_cast<float>(position_ - static_cast<double>(i));
    const float before = i > 0 ? input[i - 1] : previous_;
    output.push_back((1.0f - frac) * before + frac * input[i]);
    position_ += step_;
  }
  previous_ = input[m - 1];
  position_ -= end;
}

}  // namespace trelvik::audio
