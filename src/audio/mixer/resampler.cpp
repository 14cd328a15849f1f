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
  const double step = step_;
  double position = position_;
  // Room for every output (positions below m, one step apart), written through a plain pointer
  // and trimmed to the count afterwards: this loop runs for every sample of a recording.
  output.resize(static_cast<std::size_t>((end - position) / step) + 3);
  float* out = output.data();
  std::size_t count = 0;
  // Outputs before input[1] interpolate from the previous block's last sample.
  for (; position < end && position < 1.0; position += step) {
    const auto frac = static_cast<float>(position);
    out[count++] = (1.0f - frac) * previous_ + frac * input[0];
  }
  for (; position < end; position += step) {
    const auto i = static_cast<std::int64_t>(position);  // floor: position is never negative
    const auto frac = static_cast<float>(position - static_cast<double>(i));
    out[count++] = (1.0f - frac) * input[static_cast<std::size_t>(i) - 1] +
                   frac * input[static_cast<std::size_t>(i)];
  }
  output.resize(count);
  previous_ = input[m - 1];
  position_ = position - end;
}

}  // namespace trelvik::audio
