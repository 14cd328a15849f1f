#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/audio/audio_host.h"

namespace trelvik::platform::audio::simulated {

// What a simulated device plays into its streams.
struct Signal {
  double frequency_hz = 0;  // 0 gives silence
  double amplitude = 0;
};
inline Signal tone(double frequency_hz, double amplitude = 0.5) { return {frequency_hz, amplitude}; }
inline Signal silence() { return {}; }

// One scripted device.
struct DeviceScript {
  std::optional<std::string> name;      // nothing: the display name cannot be read
  std::optional<std::string> endpoint;  // nothing: the identifier cannot be read
  bool output = false;                  // an output device: its streams record what it plays
  // The default input configuration (output configuration for an output device), or the
  // error reading it gives.
  std::expected<StreamConfig, std::string> config = StreamConfig{1, 48000, SampleFormat::F32};
  Signal signal = tone(440);
  std::chrono::milliseconds block{10};  // length of one delivered block
};

using DeviceHandle = std::size_t;

// A scripted audio host ("wasapi"): tests and end-to-end runs change its devices on cue. Every
// started stream delivers blocks of its device's signal from a thread of its own, paced in real
// time. All members are safe to call from any thread.
class SimulatedHost : public Host {
 public:
  static std::shared_ptr<SimulatedHost> create();
  ~SimulatedHost() override;

  // Adds a plugged-in device; the first input and the first output become the defaults.
  virtual DeviceHandle add_device(DeviceScript script) = 0;
  // Unplugged devices leave the lists and the defaults; their running streams report an error
  // and stop delivering. Replugging brings the device back as it was.
  virtual void unplug(DeviceHandle device) = 0;
  virtual void replug(DeviceHandle device) = 0;
  virtual void set_default_input(std::optional<DeviceHandle> device) = 0;
  virtual void set_default_output(std::optional<DeviceHandle> device) = 0;
  // While set, building (or starting) a stream on the device fails with the text.
  virtual void fail_builds(DeviceHandle device, std::optional<std::string> error) = 0;
  virtual void fail_starts(DeviceHandle device, std::optional<std::string> error) = 0;
  // While set, listing the input devices fails with the text.
  virtual void fail_listing(std::optional<std::string> error) = 0;
  // Every running stream of the device reports `error` through its error callback.
  virtual void raise_stream_error(DeviceHandle device, std::string error) = 0;
  virtual void set_signal(DeviceHandle device, Signal signal) = 0;

  // Streams of the device that were built and not yet dropped.
  virtual std::size_t live_streams(DeviceHandle device) const = 0;
  // Build attempts on the device so far, failed ones included.
  virtual std::size_t build_attempts(DeviceHandle device) const = 0;

  // Runs `action` on the host's own timeline thread `delay` from now (scenario scripts).
  virtual void schedule(std::chrono::milliseconds delay,
                        std::function<void(SimulatedHost&)> action) = 0;

 protected:
  SimulatedHost() = default;
};

using SimulatedHostPtr = std::shared_ptr<SimulatedHost>;

// A named scenario for TRELVIK_AUDIO_HOST=simulated:NAME; an error text for an unknown name.
// "default" (a 440 Hz microphone, speakers playing 1 kHz), "two-microphones", "no-microphone",
// "no-output", "silence", "microphone-unplug" (gone 2 s after start-up, back 2 s later),
// "output-error" (the speakers' stream fails after 2 s), "unsupported-format" (an f64 microphone).
std::expected<SimulatedHostPtr, std::string> make_scenario(std::string_view name);

}  // namespace trelvik::platform::audio::simulated
