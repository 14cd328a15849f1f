#pragma once

#include <cstdint>
#include <vector>

namespace trelvik::audio {

// Where a chunk of audio comes from; the value indexes the mixer's per-source queues.
enum class AudioSource : std::uint8_t {
  Microphone = 0,
  System = 1,  // everything the computer plays, or one chosen application
};

// One block of mono samples at its stream's configured rate, on its way to the mixer thread.
struct AudioChunk {
  std::vector<float> samples;
  std::uint32_t sample_rate = 0;
  AudioSource source = AudioSource::Microphone;
};

}  // namespace trelvik::audio
