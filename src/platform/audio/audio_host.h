#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace trelvik::platform::audio {

// Every sample type an audio device can report. The engine records only some of them; the
// others exist so a device that reports them can be named and refused.
enum class SampleFormat : std::uint8_t {
  I8, I16, I24, I32, I64,
  U8, U16, U24, U32, U64,
  F32, F64,
  DsdU8, DsdU16, DsdU32,
};

// Short lower-case name of a format: "i16", "u8", "f64", "dsd_u32"...
std::string_view sample_format_name(SampleFormat format);

// Bytes one sample of the format takes in an interleaved block.
std::size_t sample_format_size(SampleFormat format);

// A configuration a device supports: what a default input or output configuration reports and
// what an input stream is built with.
struct StreamConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;  // Hz
  SampleFormat sample_format = SampleFormat::F32;
};

// A device's identifier: the host's name and the endpoint's own id. Written "host:endpoint".
struct DeviceId {
  std::string host;
  std::string endpoint;
  std::string to_string() const { return host + ":" + endpoint; }
};

// One delivered block of interleaved samples, valid only during the data callback.
class InputData {
 public:
  InputData(SampleFormat format, const void* data, std::size_t sample_count)
      : format_(format), data_(data), samples_(sample_count) {}

  SampleFormat format() const { return format_; }
  std::size_t sample_count() const { return samples_; }

  // The samples as type T, or an empty span when the block is not of that type.
  template <class T>
  std::span<const T> as(SampleFormat expected) const {
    if (expected != format_ || sample_format_size(format_) != sizeof(T) || data_ == nullptr)
      return {};
    return {static_cast<const T*>(data_), samples_};
  }

 private:
  SampleFormat format_;
  const void* data_;
  std::size_t samples_;
};

// Called on a thread of the host, never on the thread that owns the stream. They must not block.
using DataCallback = std::function<void(const InputData&)>;
using ErrorCallback = std::function<void(const std::string& error)>;

// A built input stream. Destroying it stops capture; once the destructor has returned neither
// callback runs again.
class InputStream {
 public:
  virtual ~InputStream() = default;
  virtual std::expected<void, std::string> play() = 0;
};

using InputStreamPtr = std::unique_ptr<InputStream>;

class Device {
 public:
  virtual ~Device() = default;
  // Display name; an error when it cannot be read.
  virtual std::expected<std::string, std::string> name() const = 0;
  virtual std::expected<DeviceId, std::string> id() const = 0;
  virtual std::expected<StreamConfig, std::string> default_input_config() const = 0;
  virtual std::expected<StreamConfig, std::string> default_output_config() const = 0;
  // On an output device the stream records what the device plays (loopback).
  virtual std::expected<InputStreamPtr, std::string> build_input_stream(
      const StreamConfig& config, DataCallback on_data, ErrorCallback on_error) const = 0;
};

using DevicePtr = std::shared_ptr<const Device>;

// An audio system: PulseAudio, or the simulated one of the tests. Safe to use from any thread.
class Host {
 public:
  virtual ~Host() = default;
  // "pulse", or "wasapi" for the simulated host; device identifiers start with it.
  virtual std::string_view name() const = 0;
  virtual DevicePtr default_input_device() const = 0;   // null when there is none
  virtual DevicePtr default_output_device() const = 0;  // null when there is none
  // The devices that support input, in the host's order.
  virtual std::expected<std::vector<DevicePtr>, std::string> input_devices() const = 0;
  // How many changes of the default devices the host has heard of; it only ever grows. A
  // capture that follows a default device asks for it again when the count moved, instead of
  // asking the audio system at every turn. A change may be counted that left the device the
  // same, so the device itself is compared.
  virtual std::uint64_t default_device_changes() const = 0;
};

using HostPtr = std::shared_ptr<Host>;

}  // namespace trelvik::platform::audio
