#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "audio/recorder.h"
#include "lib/command_call.h"
#include "lib/command_router.h"
#include "lib/save_dialog.h"
#include "shell/app.h"

namespace trelvik::app {

inline constexpr std::string_view kCommandsUnavailable =
    "No pudimos preparar las órdenes de la aplicación: ";

// The program's commands, started on the first call: a second start that only hands its
// arguments to the running instance ends without an audio host or command workers.
class CommandSurface {
 public:
  // Builds the router of the first call (tests replace it); it may throw when the system refuses
  // its worker threads.
  using RouterFactory = std::function<std::unique_ptr<lib::CommandRouter>(lib::CommandContext)>;

  CommandSurface(const shell::AppPtr& app, std::shared_ptr<const lib::SaveDialog> save_dialog,
                 RouterFactory make_router = {});

  // The one recorder state of the process, to be put into the shell's managed state.
  const std::shared_ptr<audio::AudioState>& recorder() const { return recorder_; }

  // The shell's handler for every call that is not a plug-in command. It runs inside WebKit's C
  // callback, so nothing is thrown out of it: a router that cannot be built answers the call
  // with kCommandsUnavailable and is tried again on the next call.
  lib::CommandHandler handler();

  // Lets queued calls finish and joins the workers within `limit`; false when a worker was
  // still busy then (the process must then end without running destructors).
  bool shutdown_within(std::chrono::milliseconds limit);

 private:
  lib::CommandRouter& router();

  // Borrowed: the commands and the recordings they start only ever reach the application through
  // handles that do not keep it alive.
  std::weak_ptr<const shell::App> app_;
  std::shared_ptr<const lib::SaveDialog> save_dialog_;
  std::shared_ptr<audio::AudioState> recorder_;
  RouterFactory make_router_;
  std::mutex mutex_;
  std::unique_ptr<lib::CommandRouter> router_;
  bool closed_ = false;
};

}  // namespace trelvik::app
