#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace trelvik::audio {

// What the recording engine needs of the application: send an event to the page and find the
// application's data folder. The shell implements it; tests use a fake that records events.
class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Delivers `payload_json` (a compact JSON value) under `event` to every web view and native
  // listener. May be called from any thread. An error means it could not be delivered.
  virtual std::expected<void, std::string> emit(std::string_view event,
                                                std::string payload_json) const = 0;

  // The application's data folder ($XDG_DATA_HOME/com.trelvik.desktop); it may not exist yet.
  virtual std::expected<std::filesystem::path, std::string> app_data_dir() const = 0;
};

using AppHandlePtr = std::shared_ptr<const AppHandle>;

}  // namespace trelvik::audio
