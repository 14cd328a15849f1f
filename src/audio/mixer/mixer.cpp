#include "audio/mixer/mixer.h"

#include <algorithm>
#include <cmath>

namespace trelvik::audio {
namespace {

// Sum of squares in f32, in order, over the padded length n: the padding counts in n.
float rms(const float* part, std::size_t n) {
  float sum = 0.0f;
  for (std::size_t i = 0; i < n; ++i) sum += part[i] * part[i];
  return std::sqrt(sum / static_cast<float>(n));
}

}  // namespace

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
  block.samples.assign(n, 0.0f);
  float* out = block.samples.data();
  float* sys = system_part_.data();
  microphone_.queue.take_front(n, out);
  const std::size_t sys_taken = system_.queue.take_front(n, sys);
  std::fill(sys + sys_taken, sys + n, 0.0f);

  block.microphone_rms = rms(out, n);
  block.system_rms = rms(sys, n);

  float peak = 1.0f;
  for (std::size_t i = 0; i < n; ++i) {
    out[i] += sys[i];
    const float magnitude = std::fabs(out[i]);
    if (magnitude > peak) peak = magnitude;  // NaN compares false and never becomes the peak
  }
  // Only clipping sums are scaled down; quiet blocks keep their level.
  if (peak > 1.0f)
    for (std::size_t i = 0; i < n; ++i) out[i] /= peak;
  return block;
}

}  // namespace trelvik::audio
