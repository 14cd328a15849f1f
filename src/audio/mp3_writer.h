#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace trelvik::audio {

// Names of LAME's failure codes as they appear in the writer's messages, e.g. "BadSampleFreq"
// or "Other(-5)". Set-up calls and encode/flush calls use different code tables.
std::string lame_setup_error_name(int result);
std::string lame_encode_error_name(int result);

// Encodes the recording's mono 48 kHz stream to one MP3 file: 64 kbit/s constant bit rate,
// LAME quality 5, no VBR information frame. Encoded bytes go through an 8 KiB file buffer.
// Moved, never shared. Destroying a writer that was not finished closes the encoder and the
// file without the final encoder frames (the file then ends with the frames encoded so far).
class Mp3Writer {
 public:
  static constexpr std::size_t kFileBufferSize = 8192;

  // Creates (or empties) the file at `path` and sets up the encoder.
  static std::expected<Mp3Writer, std::string> create(const std::filesystem::path& path);

  Mp3Writer(Mp3Writer&&) noexcept;
  Mp3Writer& operator=(Mp3Writer&&) noexcept;
  Mp3Writer(const Mp3Writer&) = delete;
  Mp3Writer& operator=(const Mp3Writer&) = delete;
  ~Mp3Writer();

  // Encodes one block of samples (±1.0) and writes the bytes the encoder gives back.
  std::expected<void, std::string> write_samples(std::span<const float> samples);

  // Hands the buffered bytes to the file (no fsync). The error is the bare I/O error text,
  // "No queda espacio en el dispositivo (os error 28)"; the caller words the message.
  std::expected<void, std::string> flush();

  // Samples handed to the encoder by successful write_samples calls.
  std::uint64_t samples_written() const;

  // Writes the encoder's last frames and the buffer; returns the seconds written. The encoder
  // and the file are closed on every path.
  std::expected<double, std::string> finish() &&;

 private:
  struct State;
  explicit Mp3Writer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace trelvik::audio
