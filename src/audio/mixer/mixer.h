#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "audio/audio_chunk.h"
#include "audio/mixer/sample_queue.h"

namespace trelvik::audio {

using MonotonicInstant = std::chrono::steady_clock::time_point;

// One mixed block of the mono 48 kHz stream, with each source's own loudness.
struct MixedBlock {
  std::vector<float> samples;
  float microphone_rms = 0.0f;  // of the microphone part, before summing
  float system_rms = 0.0f;      // of the system part, before summing
};

// Queues the resampled samples of the microphone and of the system (or application) source
// and sums them block by block. The two sources run on their own clocks: a source silent for
// 1.5 s is treated as absent, and each queue keeps at most 2 s so drift cannot grow memory.
class Mixer {
 public:
  static constexpr std::size_t kBlockSize = 9600;    // 0.2 s
  static constexpr std::size_t kQueueLimit = 96000;  // 2 s
  static constexpr std::chrono::milliseconds kStaleAfter{1500};

  Mixer();

  // Adds samples (already at 48 kHz) of one source pushed at instant `at`.
  void push(AudioSource source, std::span<const float> samples, MonotonicInstant at);

  // The next block when the queues are ready for one at `now`, else nothing.
  std::optional<MixedBlock> pull(MonotonicInstant now);

  // The next block whatever the queues' state; used by pull and to drain at the end.
  MixedBlock mix();

  std::size_t queue_len(AudioSource source) const;
  std::uint64_t dropped() const { return dropped_; }

 private:
  struct Input {
    Input() : queue(kQueueLimit) {}
    SampleQueue queue;
    std::optional<MonotonicInstant> last_data;
    bool active_at(MonotonicInstant t) const;
    bool stale_at(MonotonicInstant t) const;
  };
  Input& input(AudioSource source);
  const Input& input(AudioSource source) const;

  Input microphone_;
  Input system_;
  std::uint64_t dropped_ = 0;
  std::vector<float> system_part_;  // scratch for mix(), sized once
};

}  // namespace trelvik::audio
