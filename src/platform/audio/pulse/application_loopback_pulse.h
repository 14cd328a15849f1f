#pragma once

#include <optional>
#include <string>

#include "platform/audio/application_loopback.h"

namespace trelvik::platform::audio::pulse {

// Application loopback over PulseAudio: records every playback stream (sink-input) whose
// process is the chosen process or one of its descendants, each through a monitor stream of
// that one sink-input, including streams that start later, and sums them into one run of
// packets. The user's streams are only listened to: never moved, re-routed or changed in volume.
class PulseApplicationLoopback : public ApplicationLoopback {
 public:
  // `server` as for pa_context_connect; nullopt means libpulse's default lookup.
  explicit PulseApplicationLoopback(std::optional<std::string> server = std::nullopt)
      : server_(std::move(server)) {}

  std::expected<std::unique_ptr<LoopbackAudioSystem>, std::string> prepare() const override;

 private:
  std::optional<std::string> server_;
};

}  // namespace trelvik::platform::audio::pulse
