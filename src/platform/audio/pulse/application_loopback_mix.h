#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

namespace trelvik::platform::audio::pulse {

// Sums the interleaved frames of several streams that play on one clock (the monitor streams of
// one application's playback streams) into one run. Each stream writes at its own position; the
// frames before the position every live stream has reached are final and can be taken. A stream
// that stops delivering (paused, gone quiet) counts as live for a short while only, so it never
// holds the others back for long; when it resumes its frames land at the current position.
class LoopbackStreamMix {
 public:
  using Clock = std::chrono::steady_clock;

  struct Settings {
    std::size_t channels = 2;
    std::chrono::milliseconds stall{100};  // a stream silent this long no longer holds others
    std::size_t max_pending_frames = 24000;  // never keep more than this waiting (0.5 s at 48 kHz)
  };

  LoopbackStreamMix() : LoopbackStreamMix(Settings{}) {}
  explicit LoopbackStreamMix(Settings settings) : settings_(settings) {}

  void add_stream(std::uint32_t id);
  // Its frames written so far stay in the mix.
  void remove_stream(std::uint32_t id);
  bool has_stream(std::uint32_t id) const { return streams_.contains(id); }

  // `samples` holds whole interleaved frames; a trailing partial frame is ignored.
  void write(std::uint32_t id, std::span<const float> samples, Clock::time_point now);
  // A gap in a stream: it moves on by `frames` without adding anything.
  void skip(std::uint32_t id, std::size_t frames, Clock::time_point now);

  // The final frames, oldest first (interleaved); empty when none are final yet.
  std::vector<float> take_ready(Clock::time_point now);

 private:
  struct Stream {
    std::uint64_t position = 0;  // absolute frame index of its next frame
    bool delivered = false;
    Clock::time_point last_delivery{};
  };

  // Makes room for `frames` frames at `stream`'s position and returns the first sample's index.
  std::size_t reserve(Stream& stream, std::size_t frames, Clock::time_point now);
  std::uint64_t ready_until(Clock::time_point now) const;

  Settings settings_;
  std::map<std::uint32_t, Stream> streams_;
  std::uint64_t base_ = 0;       // absolute frame index of pending_[0]
  std::vector<float> pending_;   // frames from base_ on, summed so far
};

}  // namespace trelvik::platform::audio::pulse
