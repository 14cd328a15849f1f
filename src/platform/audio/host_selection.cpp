/*
 * Turns the audio-host setting into a host and keeps one host for the whole process. audio_host
 * creates that host on first use from the environment variable and falls back to PulseAudio when
 * the setting is invalid. set_audio_host replaces the host, and both functions hold the same
 * mutex.
 */
#include "platform/audio/host_selection.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/audio/pulse/pulse_host.h"
#include "platform/audio/simulated/simulated_host.h"

namespace trelvik::platform::audio {
namespace {

constexpr std::string_view kSimulatedPrefix = "simulated:";

std::mutex host_mutex;
// Empty until the first audio_host or set_audio_host call; every read and write happens under
// host_mutex.
HostPtr process_host;

}  // namespace

std::expected<HostPtr, std::string> host_from_setting(std::optional<std::string_view> value) {
  // A missing variable and an empty value both pick PulseAudio, the same as the explicit name.
  if (!value || value->empty() || *value == "pulse") return pulse::make_pulse_host();
  if (value->starts_with(kSimulatedPrefix)) {
    // Only the text after the prefix is passed on, so "simulated:quiet" asks for the scenario
    // "quiet"; an unknown scenario's error text is passed on unchanged.
    auto host = simulated::make_scenario(value->substr(kSimulatedPrefix.size()));
    if (!host) return std::unexpected(host.error());
    return HostPtr(*host);
  }
  return std::unexpected("Unknown audio host \"" + std::string(*value) +
                         "\": use \"pulse\" or \"simulated:SCENARIO\".");
}

HostPtr audio_host() {
  std::lock_guard lock(host_mutex);
  if (!process_host) {
    const char* setting = std::getenv(std::string(kAudioHostVariable).c_str());
    auto host = host_from_setting(setting ? std::optional<std::string_view>(setting) : std::nullopt);
    if (host) {
      process_host = *host;
    } else {
      std::fprintf(stderr, "[audio] %s\n", host.error().c_str());
      // The error is reported but never returned, so a bad setting still leaves the process with a
      // working host, and this happens only once because the result is stored.
      process_host = pulse::make_pulse_host();
    }
  }
  return process_host;
}

void set_audio_host(HostPtr host) {
  std::lock_guard lock(host_mutex);
  process_host = std::move(host);
}

}  // namespace trelvik::platform::audio
