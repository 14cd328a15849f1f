#pragma once

#include <optional>
#include <string>

#include "platform/audio/audio_host.h"

namespace trelvik::platform::audio::pulse {

// The PulseAudio host ("pulse"): sources that are not monitors are the input devices; the
// default sink is the output device, whose input streams record its monitor. `server` picks a
// server address; without it libpulse's usual lookup applies (PULSE_SERVER, the user's runtime
// folder).
HostPtr make_pulse_host(std::optional<std::string> server = std::nullopt);

}  // namespace trelvik::platform::audio::pulse
