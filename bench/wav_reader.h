#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace trelvik::bench {

// Streams the samples of a 16-bit PCM WAV file as mono floats (channels averaged), a block at a
// time, so that reading an hour of audio needs no more memory than one block.
class WavReader {
 public:
  static std::unique_ptr<WavReader> open(const std::string& path, std::string& error);

  std::uint32_t sample_rate() const { return rate_; }
  // Fills `out` with up to `frames` mono samples; false at the end of the data.
  bool read(std::size_t frames, std::vector<float>& out);

  // Takes ownership of `file`, positioned at the first byte of the data chunk.
  WavReader(std::FILE* file, std::uint32_t rate, std::uint16_t channels, std::uint64_t bytes)
      : file_(file), rate_(rate), channels_(channels), remaining_(bytes) {}
  ~WavReader();
  WavReader(const WavReader&) = delete;
  WavReader& operator=(const WavReader&) = delete;

 private:
  std::FILE* file_;
  std::uint32_t rate_;
  std::uint16_t channels_;
  std::uint64_t remaining_;
  std::vector<std::int16_t> raw_;
};

}  // namespace trelvik::bench
