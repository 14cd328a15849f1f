#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/audio/audio_host.h"

namespace trelvik::platform::audio {

// Environment variable that picks the audio host: unset or "pulse" for PulseAudio,
// "simulated:SCENARIO" for a scripted host (end-to-end tests only).
inline constexpr std::string_view kAudioHostVariable = "TRELVIK_AUDIO_HOST";

// The host a setting names; an error text for an unknown value or scenario.
std::expected<HostPtr, std::string> host_from_setting(std::optional<std::string_view> value);

// The process-wide host. The first call without an earlier set_audio_host reads
// TRELVIK_AUDIO_HOST; an invalid value is reported on standard error and PulseAudio is used.
HostPtr audio_host();

// Replaces the process-wide host (start-up, tests). Running captures keep the host they began on.
void set_audio_host(HostPtr host);

}  // namespace trelvik::platform::audio
