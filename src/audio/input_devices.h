#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio/audio_host.h"

namespace trelvik::audio {

// One entry of the microphone list the page shows.
struct InputDeviceInfo {
  std::string id;  // the device key
  std::string name;
  bool is_default = false;

  bool operator==(const InputDeviceInfo&) const = default;
};

// {"id":…,"name":…,"isDefault":…} and the JSON array of a list, in its order.
std::string to_json(const InputDeviceInfo& device);
std::string to_json(const std::vector<InputDeviceInfo>& devices);

// The device's display name; nothing when it cannot be read.
std::optional<std::string> device_name(const platform::audio::Device& device);

// "host:endpoint" for a device; its display name when the identifier cannot be read; nothing
// when neither can be read. The same device always gives the same key.
std::optional<std::string> device_key(const platform::audio::Device& device);

// One entry per display name (the first device of a name wins), default device first, the rest
// in the host's order. Devices without a name or a key are left out.
std::expected<std::vector<InputDeviceInfo>, std::string> enumerate_input_devices(
    const platform::audio::Host& host);
// The same on the process-wide host (the `input_devices` command).
std::expected<std::vector<InputDeviceInfo>, std::string> enumerate_input_devices();

// The first input device whose key, or else whose display name, equals `wanted` byte for byte.
platform::audio::DevicePtr find_input_device(const platform::audio::Host& host,
                                             std::string_view wanted);

// The key of the device that should be recording now: the wished device once it is present,
// the host's default input device without a wish; nothing when that device is not there.
std::optional<std::string> wanted_device_key(const platform::audio::Host& host,
                                             const std::optional<std::string>& wanted);

}  // namespace trelvik::audio
