/*
 * Sums frames from several streams on one clock. write and skip both go through reserve, which
 * moves the stream's absolute position forward and grows pending_ with zeros so samples can be
 * added in place. take_ready asks ready_until how far every live stream has reached, cuts those
 * frames off the front of pending_ and moves base_ there. Because reserve clamps positions to
 * base_, a sample's index in pending_ is (position − base_) × channels.
 */
#include "platform/audio/pulse/application_loopback_mix.h"

#include <algorithm>

namespace trelvik::platform::audio::pulse {

// try_emplace leaves an existing stream untouched on a duplicate add; a new stream starts at
// base_, the oldest frame still pending.
void LoopbackStreamMix::add_stream(std::uint32_t id) { streams_.try_emplace(id, Stream{base_}); }

void LoopbackStreamMix::remove_stream(std::uint32_t id) { streams_.erase(id); }

std::size_t LoopbackStreamMix::reserve(Stream& stream, std::size_t frames,
                                       Clock::time_point now) {
  // A stream that fell behind what was already handed out resumes at the current position.
  stream.position = std::max(stream.position, base_);
  // Example with 2 channels: base_ 100 and position 103 give first = 6; writing 4 frames needs end
  // = 14, so pending_ grows to 14 zeros-padded samples and position becomes 107.
  const std::size_t first = static_cast<std::size_t>(stream.position - base_) * settings_.channels;
  const std::size_t end = first + frames * settings_.channels;
  if (pending_.size() < end) pending_.resize(end, 0.0f);
  stream.position += frames;
  stream.delivered = true;
  stream.last_delivery = now;
  return first;
}

void LoopbackStreamMix::write(std::uint32_t id, std::span<const float> samples,
                              Clock::time_point now) {
  auto found = streams_.find(id);
  if (found == streams_.end()) return;
  const std::size_t frames = samples.size() / settings_.channels;
  const std::size_t first = reserve(found->second, frames, now);
  // Samples are added rather than assigned, so streams writing the same frames are summed.
  for (std::size_t i = 0; i < frames * settings_.channels; ++i) pending_[first + i] += samples[i];
}

void LoopbackStreamMix::skip(std::uint32_t id, std::size_t frames, Clock::time_point now) {
  auto found = streams_.find(id);
  if (found != streams_.end()) reserve(found->second, frames, now);
}

std::uint64_t LoopbackStreamMix::ready_until(Clock::time_point now) const {
  const std::uint64_t written = base_ + pending_.size() / settings_.channels;
  std::uint64_t until = written;
  bool any_live = false;
  for (const auto& [id, stream] : streams_) {
    // Streams that never delivered, or whose last delivery is older than stall, do not hold the
    // ready point back.
    if (!stream.delivered || now - stream.last_delivery > settings_.stall) continue;
    // The first live stream sets until, and later ones can only lower it; with no live stream
    // until stays at written, so everything written is final.
    until = any_live ? std::min(until, stream.position) : stream.position;
    any_live = true;
  }
  // The pending cap can have moved base_ past a live stream's position, so until is kept at or
  // after base_, which take_ready's subtraction needs.
  until = std::max(until, base_);
  // Bounded waiting: a live stream far behind the others gives up its place.
  if (written - until > settings_.max_pending_frames) until = written - settings_.max_pending_frames;
  return until;
}

std::vector<float> LoopbackStreamMix::take_ready(Clock::time_point now) {
  const std::uint64_t until = ready_until(now);
  // Frames become samples: with 2 channels, base_ 100 and until 340 take the first 480 floats.
  const auto samples = static_cast<std::ptrdiff_t>((until - base_) * settings_.channels);
  std::vector<float> ready(pending_.begin(), pending_.begin() + samples);
  pending_.erase(pending_.begin(), pending_.begin() + samples);
  base_ = until;
  return ready;
}

}  // namespace trelvik::platform::audio::pulse
