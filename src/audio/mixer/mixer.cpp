#include "audio/mixer/mixer.h"

#include <algorithm>
#include <cmath>

namespace trelvik::audio {
bool Mixer::Input::active_at(MonotonicInstant t) const {
  return last_data && t - *last_data < kStaleAfter;
}

bool Mixer::Input::stale_at(MonotonicInstant t) const {
  return last_data && t - *last_data >= kStaleAfter;
}

Mixer::Mixer() : system_part_(kBlockSize) {}

Mixer::Input& Mixer::input(AudioSource source) {
  return source == AudioSource::Microphone ? microphone_ : system_;
}

const Mixer::Input& Mixer::input(AudioSource source) const {
  return source == AudioSource::Microphone ? microphone_ : system_;
}

std::size_t Mixer::queue_len(AudioSource source) const { return input(source).queue.size(); }

void Mixer::push(AudioSource source, std::span<const float> samples, MonotonicInstant at) {
  Input& in = input(source);
  // A source back after a gap starts afresh: what it left behind is too old to line up.
  if (in.stale_at(at)) in.queue.clear();
  in.last_data = at;
  dropped_ += in.queue.append(samples);
}

std::optional<MixedBlock> Mixer::pull(MonotonicInstant now) {
  for (Input* in : {&microphone_, &system_})
    if (in->stale_at(now)) in->queue.clear();

  const bool mic_active = microphone_.active_at(now);
  if (microphone_.queue.size() >= kQueueLimit) return mix();
  if (mic_active && microphone_.queue.size() < kBlockSize) return std::nullopt;
  if (system_.queue.size() >= kQueueLimit) return mix();
  if (system_.active_at(now)) {
    if (system_.queue.size() >= kBlockSize) return mix();
    return std::nullopt;
  }
  if (mic_active) return mix();
  return std::nullopt;
}

MixedBlock Mixer::mix() {
  std::size_t n = std::max(std::min(kBlockSize, microphone_.queue.size()),
                           std::min(kBlockSize, system_.queue.size()));
  if (n == 0) n = 1;

  MixedBlock block;
  block.samples.resize(n);
  float* out = block.samples.data();
  float* sys = system_part_.data();
  const std::size_t mic_taken = microphone_.queue.take_front(n, out);
  std::fill(out + mic_taken, out + n, 0.0f);
  const std::size_t sys_taken = system_.queue.take_front(n, sys);
  std::fill(sys + sys_taken, sys + n, 0.0f);

  // One pass keeps the three running values (two sums of squares, summed in order from the
  // first sample, and the peak) as independent chains, so they overlap instead of queueing.
  float mic_squares = 0.0f;
  float sys_squares = 0.0f;
  float peak = 1.0f;
  for (std::size_t i = 0; i < n; ++i) {
    mic_squares += out[i] * out[i];
    sys_squares += sys[i] * sys[i];
    out[i] += sys[i];
    const float magnitude = std::fabs(out[i]);
    if (magnitude > peak) peak = magnitude;  // NaN compares false and never becomes the peak
  }
  // The RMS values are each part's own, before summing and scaling; the padding counts in n.
  block.microphone_rms = std::sqrt(mic_squares / static_cast<float>(n));
  block.system_rms = std::sqrt(sys_squares / static_cast<float>(n));
  // Only clipping sums are scaled down; quiet blocks keep their level.
  if (peak > 1.0f)
    for (std::size_t i = 0; i < n; ++i) out[i] /= peak;
  return block;
}

}  // namespace trelvik::audio
