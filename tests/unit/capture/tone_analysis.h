#pragma once

#include <cmath>
#include <numbers>
#include <vector>

#include "audio/audio_chunk.h"

namespace trelvik::testing {

// Power of one frequency in a signal (Goertzel), to tell which tone a capture carries.
inline double tone_power(const std::vector<float>& samples, double frequency_hz, double rate) {
  const double coefficient = 2 * std::cos(2 * std::numbers::pi * frequency_hz / rate);
  double s1 = 0, s2 = 0;
  for (float x : samples) {
    const double s0 = x + coefficient * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double n = samples.empty() ? 1.0 : static_cast<double>(samples.size());
  return (s1 * s1 + s2 * s2 - coefficient * s1 * s2) / (n * n);
}

// The samples of the chunks, in order.
inline std::vector<float> joined_samples(const std::vector<audio::AudioChunk>& chunks) {
  std::vector<float> out;
  for (const auto& c : chunks) out.insert(out.end(), c.samples.begin(), c.samples.end());
  return out;
}

inline double rms(const std::vector<float>& samples) {
  double sum = 0;
  for (float x : samples) sum += static_cast<double>(x) * x;
  return samples.empty() ? 0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

}  // namespace trelvik::testing
