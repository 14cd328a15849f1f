#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

namespace trelvik::platform::audio {

// The format a loopback capture asks for; the platform converts whatever the application plays
// into it. One frame is left then right, each a 32-bit float.
struct LoopbackFormat {
  std::uint32_t sample_rate = 48000;
  std::uint16_t channels = 2;
  std::uint16_t bits_per_sample = 32;
  bool ieee_float = true;
  std::uint32_t buffer_duration_100ns = 200000;  // 20 ms

  std::uint32_t block_align() const { return channels * bits_per_sample / 8u; }
};

// One packet taken from the capture client.
struct LoopbackPacket {
  std::uint32_t frames = 0;  // frames copied into the caller's buffer
  bool silent = false;       // the packet is silence; the copied bytes are then to be ignored
};

// Reads the captured packets, oldest first. Used only by the thread that started the capture.
class LoopbackCaptureClient {
 public:
  virtual ~LoopbackCaptureClient() = default;

  // Frames in the next waiting packet; 0 when none waits.
  virtual std::expected<std::uint32_t, std::string> next_packet_size() = 0;
  // Copies the next packet into `buffer` (at most buffer.size() / block align frames) and
  // releases it.
  virtual std::expected<LoopbackPacket, std::string> read_packet(std::span<std::byte> buffer) = 0;
};

// An audio client bound to one process and every process it started (its process tree).
class ApplicationLoopbackClient {
 public:
  virtual ~ApplicationLoopbackClient() = default;

  virtual std::expected<void, std::string> initialize(const LoopbackFormat& format) = 0;
  // The capture side of this client; it lives as long as the client.
  virtual std::expected<LoopbackCaptureClient*, std::string> capture_client() = 0;
  virtual std::expected<void, std::string> start() = 0;
  virtual std::expected<void, std::string> stop() = 0;
};

// The platform's audio system as one capture thread uses it. It stays alive while the thread's
// clients do.
class LoopbackAudioSystem {
 public:
  virtual ~LoopbackAudioSystem() = default;

  // Binds a new client to `process_id` and its descendants.
  virtual std::expected<std::unique_ptr<ApplicationLoopbackClient>, std::string> activate(
      std::uint32_t process_id) = 0;
};

// Entry point of a platform's application loopback.
class ApplicationLoopback {
 public:
  virtual ~ApplicationLoopback() = default;

  // Readies the audio system for the calling thread. Every error text is the platform's own.
  virtual std::expected<std::unique_ptr<LoopbackAudioSystem>, std::string> prepare() const = 0;
};

using ApplicationLoopbackPtr = std::shared_ptr<const ApplicationLoopback>;

// The application loopback of the platform this program runs on.
ApplicationLoopbackPtr platform_application_loopback();

}  // namespace trelvik::platform::audio
