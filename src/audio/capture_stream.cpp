/*
 * Turns capture-device blocks into mono float chunks for the mixer and opens the input streams
 * that produce them. open_input_stream picks a typed data callback from the stream's sample
 * format, builds and starts the stream, and ties its error callback to a shared flag. Each block
 * then runs through capture_block, which downmixes it and sends one AudioChunk carrying the
 * stream's rate and source.
 */
#include "audio/capture_stream.h"

#include <cstdio>

#include "audio/input_devices.h"

namespace trelvik::audio {

namespace pa = platform::audio;

namespace {

// Full-scale integers map to -1.0 .. just under 1.0 (the 32-bit maximum rounds to 1.0 as float).
float to_float(std::int16_t x) { return static_cast<float>(x) * (1.0f / 32768.0f); }
float to_float(std::int32_t x) { return static_cast<float>(x) * (1.0f / 2147483648.0f); }
// Unsigned samples are centred first, so 0 maps to -1.0, 32768 to 0.0 and 65535 to about 0.99997,
// matching the signed 16-bit scale.
float to_float(std::uint16_t x) {
  return static_cast<float>(static_cast<std::int32_t>(x) - 32768) * (1.0f / 32768.0f);
}
float to_float(float x) { return x; }

template <class T>
std::vector<float> downmix(std::span<const T> samples, std::size_t channels) {
  std::vector<float> mono;
  // A channel count of 0 or 1 converts every sample as it is, so the division by the channel count
  // below never sees zero.
  if (channels <= 1) {
    mono.reserve(samples.size());
    for (T x : samples) mono.push_back(to_float(x));
    return mono;
  }
  // Integer division drops a trailing partial frame. With 2 channels and the i16 samples 16384,
  // -16384, 32767 there is one frame, which averages 0.5 and -0.5 to 0.0, and the last sample is
  // ignored.
  const std::size_t frames = samples.size() / channels;
  mono.reserve(frames);
  const float count = static_cast<float>(channels);
  for (std::size_t f = 0; f < frames; ++f) {
    float sum = 0.0f;
    for (std::size_t c = 0; c < channels; ++c) sum += to_float(samples[f * channels + c]);
    mono.push_back(sum / count);
  }
  return mono;
}

template <class T>
void capture_block(const CaptureTarget& target, std::span<const T> block) {
  std::vector<float> mono = downmix_to_mono(block, target.channels);
  // An empty block, or one shorter than a single frame, produces no chunk at all.
  if (mono.empty()) return;
  // A false answer means the mixer has ended: the chunk is simply released.
  (void)target.sender.send(AudioChunk{std::move(mono), target.sample_rate, target.source});
}

template <class T>
pa::DataCallback data_callback(CaptureTarget target, pa::SampleFormat format) {
  // The lambda owns its CaptureTarget, including a sender of its own, so that sender is released
  // together with the callback the stream holds.
  return [target = std::move(target), format](const pa::InputData& data) {
    capture_block(target, data.as<T>(format));
  };
}

std::expected<pa::DataCallback, std::string> callback_for(const pa::StreamConfig& config,
                                                          CaptureTarget target,
                                                          const std::string& device_name) {
  // The switch fixes the element type the block is read as. Any format not listed is refused with
  // the device name and the format's name in the message.
  switch (config.sample_format) {
    case pa::SampleFormat::I16: return data_callback<std::int16_t>(std::move(target), config.sample_format);
    case pa::SampleFormat::I32: return data_callback<std::int32_t>(std::move(target), config.sample_format);
    case pa::SampleFormat::U16: return data_callback<std::uint16_t>(std::move(target), config.sample_format);
    case pa::SampleFormat::F32: return data_callback<float>(std::move(target), config.sample_format);
    default:
      return std::unexpected(device_name + " entrega un formato que no manejamos (" +
                             std::string(pa::sample_format_name(config.sample_format)) + ").");
  }
}

}  // namespace

std::vector<float> downmix_to_mono(std::span<const std::int16_t> s, std::size_t channels) {
  return downmix(s, channels);
}
std::vector<float> downmix_to_mono(std::span<const std::int32_t> s, std::size_t channels) {
  return downmix(s, channels);
}
std::vector<float> downmix_to_mono(std::span<const std::uint16_t> s, std::size_t channels) {
  return downmix(s, channels);
}
std::vector<float> downmix_to_mono(std::span<const float> s, std::size_t channels) {
  return downmix(s, channels);
}

void on_capture_block(const CaptureTarget& t, std::span<const std::int16_t> b) { capture_block(t, b); }
void on_capture_block(const CaptureTarget& t, std::span<const std::int32_t> b) { capture_block(t, b); }
void on_capture_block(const CaptureTarget& t, std::span<const std::uint16_t> b) { capture_block(t, b); }
void on_capture_block(const CaptureTarget& t, std::span<const float> b) { capture_block(t, b); }

void report_stream_error(std::atomic<bool>& error_flag, const std::string& error) {
  std::fprintf(stderr, "[audio] error en el dispositivo: %s\n", error.c_str());
  error_flag.store(true, std::memory_order_relaxed);
}

std::expected<OpenedInput, std::string> open_input_stream(const pa::Device& device,
                                                          const pa::StreamConfig& config,
                                                          AudioSource source,
                                                          const ChunkSender& sender) {
  // The name falls back to "el dispositivo" and the key falls back to that name, so a device with
  // neither readable still opens and gets a key.
  std::string name = device_name(device).value_or(std::string(kUnnamedDevice));
  std::string key = device_key(device).value_or(name);
  auto error_flag = std::make_shared<std::atomic<bool>>(false);

  // The callback is chosen before the device is touched, so an unsupported format is refused
  // without building a stream. The target copies `sender`, which adds one more sender to the
  // channel.
  auto on_data = callback_for(
      config, CaptureTarget{sender, config.channels, config.sample_rate, source}, name);
  if (!on_data) return std::unexpected(on_data.error());
  auto on_error = [error_flag](const std::string& error) { report_stream_error(*error_flag, error); };

  auto stream = device.build_input_stream(config, std::move(*on_data), std::move(on_error));
  if (!stream) return std::unexpected("No pudimos abrir el dispositivo: " + stream.error());
  if (auto started = (*stream)->play(); !started)
    return std::unexpected("No pudimos empezar a grabar " + name + ": " + started.error());
  return OpenedInput{std::move(*stream), std::move(name), std::move(key), std::move(error_flag)};
}

}  // namespace trelvik::audio
