#include <chrono>
#include <functional>
#include <map>

#include "platform/audio/simulated/simulated_host.h"

// Ready-made device setups for end-to-end runs of the application on the simulated host.
namespace trelvik::platform::audio::simulated {
namespace {

using namespace std::chrono_literals;

DeviceScript microphone(std::string name, std::string endpoint, Signal signal = tone(440)) {
  return DeviceScript{std::move(name), std::move(endpoint), false,
                      StreamConfig{1, 48000, SampleFormat::F32}, signal};
}

DeviceScript speakers(Signal signal = tone(1000)) {
  return DeviceScript{"Altavoces (simulados)", "{0.0.0.00000000}.{sim-speakers}", true,
                      StreamConfig{2, 48000, SampleFormat::F32}, signal};
}

DeviceHandle add_microphone(SimulatedHost& host) {
  return host.add_device(microphone("Micrófono (simulado)", "{0.0.1.00000000}.{sim-mic}"));
}

using Setup = std::function<void(SimulatedHost&)>;

const std::map<std::string, Setup, std::less<>>& scenarios() {
  static const std::map<std::string, Setup, std::less<>> table{
      // One microphone with a 440 Hz tone, speakers playing 1 kHz.
      {"default",
       [](SimulatedHost& h) {
         add_microphone(h);
         h.add_device(speakers());
       }},
      // A second microphone in another format, not the default.
      {"two-microphones",
       [](SimulatedHost& h) {
         add_microphone(h);
         h.add_device(DeviceScript{"Micrófono USB (simulado)", "{0.0.1.00000000}.{sim-usb}", false,
                                   StreamConfig{2, 44100, SampleFormat::I16}, tone(660)});
         h.add_device(speakers());
       }},
      {"no-microphone", [](SimulatedHost& h) { h.add_device(speakers()); }},
      {"no-output", [](SimulatedHost& h) { add_microphone(h); }},
      {"silence",
       [](SimulatedHost& h) {
         h.add_device(microphone("Micrófono (simulado)", "{0.0.1.00000000}.{sim-mic}", silence()));
         h.add_device(speakers(silence()));
       }},
      // The microphone is unplugged 2 s after start-up and comes back 2 s later.
      {"microphone-unplug",
       [](SimulatedHost& h) {
         const auto mic = add_microphone(h);
         h.add_device(speakers());
         h.schedule(2s, [mic](SimulatedHost& host) { host.unplug(mic); });
         h.schedule(4s, [mic](SimulatedHost& host) { host.replug(mic); });
       }},
      // The speakers' stream reports an error 2 s after start-up.
      {"output-error",
       [](SimulatedHost& h) {
         add_microphone(h);
         const auto out = h.add_device(speakers());
         h.schedule(2s, [out](SimulatedHost& host) {
           host.raise_stream_error(out, "El dispositivo dejó de funcionar.");
         });
       }},
      // A microphone whose default format the recorder does not take.
      {"unsupported-format",
       [](SimulatedHost& h) {
         h.add_device(DeviceScript{"Micrófono (simulado)", "{0.0.1.00000000}.{sim-mic}", false,
                                   StreamConfig{1, 48000, SampleFormat::F64}, tone(440)});
         h.add_device(speakers());
       }},
  };
  return table;
}

}  // namespace

std::expected<SimulatedHostPtr, std::string> make_scenario(std::string_view name) {
  const auto& table = scenarios();
  auto found = table.find(name);
  if (found == table.end())
    return std::unexpected("Unknown simulated audio scenario \"" + std::string(name) + "\".");
  auto host = SimulatedHost::create();
  found->second(*host);
  return host;
}

}  // namespace trelvik::platform::audio::simulated
