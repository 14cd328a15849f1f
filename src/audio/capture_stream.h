#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "audio/audio_chunk.h"
#include "audio/chunk_channel.h"
#include "platform/audio/audio_host.h"

namespace trelvik::audio {

// Set by a stream's error callback, read by the watchdog that owns the stream; never reset.
using StreamErrorFlag = std::shared_ptr<std::atomic<bool>>;

// A started capture stream and what its watchdog needs to know about it. Dropping it stops the
// stream and releases both callbacks together with their chunk sender.
struct OpenedInput {
  platform::audio::InputStreamPtr stream;
  std::string device_name;  // "el dispositivo" when the device has no readable name
  std::string device_key;   // the device name when the device has no key
  StreamErrorFlag error_flag;

  bool failed() const { return error_flag->load(std::memory_order_relaxed); }
};

// How often the capture watchdogs wake and how long they wait between device checks and
// reopen attempts. Production uses the defaults; tests shorten them to stay fast.
struct WatchdogTiming {
  std::chrono::milliseconds pass{100};
  std::chrono::milliseconds retry{1000};
};

// Name given to a device whose display name cannot be read.
inline constexpr std::string_view kUnnamedDevice = "el dispositivo";

// Builds and starts an input stream on `device` whose blocks reach the mixer as mono chunks of
// `source`. Only i16, i32, u16 and f32 are recorded; other formats are refused.
std::expected<OpenedInput, std::string> open_input_stream(
    const platform::audio::Device& device, const platform::audio::StreamConfig& config,
    AudioSource source, const ChunkSender& sender);

// Interleaved samples to mono floats: frames averaged over their channels, a trailing partial
// frame dropped, nothing clamped. Channel count 0 counts as mono.
std::vector<float> downmix_to_mono(std::span<const std::int16_t> samples, std::size_t channels);
std::vector<float> downmix_to_mono(std::span<const std::int32_t> samples, std::size_t channels);
std::vector<float> downmix_to_mono(std::span<const std::uint16_t> samples, std::size_t channels);
std::vector<float> downmix_to_mono(std::span<const float> samples, std::size_t channels);

// What a stream's data callback holds: its own sender and the stream's shape.
struct CaptureTarget {
  ChunkSender sender;
  std::size_t channels = 1;
  std::uint32_t sample_rate = 0;
  AudioSource source = AudioSource::Microphone;
};

// The data callback: one mono chunk per block that holds at least one whole frame. Never
// blocks; a chunk the mixer no longer wants is released silently.
void on_capture_block(const CaptureTarget& target, std::span<const std::int16_t> block);
void on_capture_block(const CaptureTarget& target, std::span<const std::int32_t> block);
void on_capture_block(const CaptureTarget& target, std::span<const std::uint16_t> block);
void on_capture_block(const CaptureTarget& target, std::span<const float> block);

// The error callback: a line on standard error and the stream's flag raised. The stream keeps
// running; its watchdog decides what to do.
void report_stream_error(std::atomic<bool>& error_flag, const std::string& error);

}  // namespace trelvik::audio
