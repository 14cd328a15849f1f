/*
 * Lists the host's input devices for the page and finds a wanted device again by key or name.
 * Devices are identified by device_key, which is the platform id when there is one and the name
 * otherwise. enumerate_input_devices drops duplicate names and puts the default first, while
 * find_input_device and wanted_device_key turn a saved choice back into a device.
 */
#include "audio/input_devices.h"

#include <algorithm>

#include "platform/audio/host_selection.h"
#include "util/json_writer.h"

namespace trelvik::audio {

namespace pa = platform::audio;

std::string to_json(const InputDeviceInfo& device) {
  json::Writer w;
  w.begin_object()
      .member("id", device.id)
      .member("name", device.name)
      .member("isDefault", device.is_default)
      .end_object();
  return std::move(w).take();
}

std::string to_json(const std::vector<InputDeviceInfo>& devices) {
  json::Writer w;
  w.begin_array();
  for (const auto& device : devices) w.raw(to_json(device));
  w.end_array();
  return std::move(w).take();
}

std::optional<std::string> device_name(const pa::Device& device) {
  auto name = device.name();
  if (!name) return std::nullopt;
  return *name;
}

std::optional<std::string> device_key(const pa::Device& device) {
  if (auto id = device.id()) return id->to_string();
  return device_name(device);
}

std::expected<std::vector<InputDeviceInfo>, std::string> enumerate_input_devices(
    const pa::Host& host) {
  std::optional<std::string> default_key;
  // The default's key is read before the listing, so each listed device is marked by comparing
  // keys, not names.
  if (auto device = host.default_input_device()) default_key = device_key(*device);

  auto devices = host.input_devices();
  if (!devices) return std::unexpected("No pudimos leer los micrófonos del equipo: " + devices.error());

  std::vector<InputDeviceInfo> list;
  for (const auto& device : *devices) {
    auto name = device_name(*device);
    if (!name) continue;
    // The first device of a name stands for every later one of the same name.
    if (std::ranges::any_of(list, [&](const auto& entry) { return entry.name == *name; })) continue;
    auto key = device_key(*device);
    if (!key) continue;
    const bool is_default = default_key && *default_key == *key;
    list.push_back({std::move(*key), std::move(*name), is_default});
  }
  // Moves any default entry to the front and keeps the rest in order, so A, B (default), C becomes
  // B, A, C.
  std::ranges::stable_partition(list, &InputDeviceInfo::is_default);
  return list;
}

std::expected<std::vector<InputDeviceInfo>, std::string> enumerate_input_devices() {
  return enumerate_input_devices(*pa::audio_host());
}

pa::DevicePtr find_input_device(const pa::Host& host, std::string_view wanted) {
  auto devices = host.input_devices();
  if (!devices) return nullptr;
  for (const auto& device : *devices) {
    // Either a key or a plain name matches, and the first device that matches wins. A device whose
    // key or name cannot be read never equals `wanted`.
    if (device_key(*device) == wanted || device_name(*device) == wanted) return device;
  }
  return nullptr;
}

std::optional<std::string> wanted_device_key(const pa::Host& host,
                                             const std::optional<std::string>& wanted) {
  // Without a wanted device the host default is used. Either way the answer is the device's key,
  // so a wanted name comes back as that device's key.
  pa::DevicePtr device = wanted ? find_input_device(host, *wanted) : host.default_input_device();
  if (!device) return std::nullopt;
  return device_key(*device);
}

}  // namespace trelvik::audio
