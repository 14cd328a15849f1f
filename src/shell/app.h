#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "audio/app_handle.h"

namespace trelvik::shell {

class Plugin;
class Window;
struct Context;
struct AppState;

// The running application as plug-ins, commands and the engine see it. One exists per process;
// it is handed out as a shared pointer so that worker threads may keep it.
class App final : public audio::AppHandle, public std::enable_shared_from_this<App> {
 public:
  explicit App(std::unique_ptr<AppState> state);
  ~App() override;
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Sends `payload_json` (compact JSON) under `event` to every web view that listens to it and
  // to every native listener. Any thread; delivery happens on the main thread. Fails only after
  // the application has ended.
  std::expected<void, std::string> emit(std::string_view event,
                                        std::string payload_json) const override;
  // The same, for the web view of one window only (native listeners hear it too).
  std::expected<void, std::string> emit_to(std::string_view window_label, std::string_view event,
                                           std::string payload_json) const;

  // $XDG_DATA_HOME/<identifier>, by default ~/.local/share/<identifier>; not created here.
  std::expected<std::filesystem::path, std::string> app_data_dir() const override;
  // $XDG_CACHE_HOME/<identifier>, by default ~/.cache/<identifier>; not created here.
  std::optional<std::filesystem::path> app_cache_dir() const;

  using ListenerId = std::uint64_t;
  using NativeListener = std::function<void(std::string_view payload_json)>;
  // A native listener, called on the main thread for every emit of `event`.
  ListenerId listen(std::string event, NativeListener handler) const;
  void unlisten(ListenerId id) const;

  // The compiled-in configuration; available from the plug-ins' init on.
  const Context& context() const;
  // The process's command line, program path first.
  const std::vector<std::string>& args() const;

  // A plug-in by name or by type; null when it was not added.
  Plugin* plugin(std::string_view name) const;
  template <typename T>
  T* plugin() const {
    for (Plugin* p : plugins())
      if (auto* typed = dynamic_cast<T*>(p)) return typed;
    return nullptr;
  }

  // The managed value of type T, or null when none was managed.
  template <typename T>
  std::shared_ptr<T> state() const {
    return std::static_pointer_cast<T>(managed(typeid(T)));
  }

  // A window by label; main thread only; null when there is no such window.
  Window* window(std::string_view label) const;

  // Runs `task` on the main thread (soon, in order of posting). Any thread.
  void run_on_main(std::move_only_function<void()> task) const;
  // Runs `task` on one of the shell's worker threads. Any thread.
  void spawn(std::move_only_function<void()> task) const;

  // Ends the event loop with `code`. Called during the plug-ins' init, start-up stops before
  // any window opens and the process ends with that code.
  void exit(int code) const;

  // Shell internals (builder, windows, bridge) reach the state through this.
  AppState& internals() const { return *state_; }

 private:
  std::vector<Plugin*> plugins() const;
  std::shared_ptr<void> managed(std::type_index type) const;

  std::unique_ptr<AppState> state_;
};

using AppPtr = std::shared_ptr<App>;

}  // namespace trelvik::shell
