#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include "audio/recorder.h"
#include "lib/command_call.h"
#include "lib/command_router.h"
#include "lib/save_dialog.h"
#include "shell/app.h"

namespace trelvik::app {

// The program's commands, started on the first call: a second start that only hands its
// arguments to the running instance ends without an audio host or command workers.
class CommandSurface {
 public:
  CommandSurface(shell::AppPtr app, std::shared_ptr<const lib::SaveDialog> save_dialog);

  // The one recorder state of the process, to be put into the shell's managed state.
  const std::shared_ptr<audio::AudioState>& recorder() const { return recorder_; }

  // The shell's handler for every call that is not a plug-in command.
  lib::CommandHandler handler();

  // Lets queued calls finish and joins the workers within `limit`; false when a worker was
  // still busy then (the process must then end without running destructors).
  bool shutdown_within(std::chrono::milliseconds limit);

 private:
  lib::CommandRouter& router();

  shell::AppPtr app_;
  std::shared_ptr<const lib::SaveDialog> save_dialog_;
  std::shared_ptr<audio::AudioState> recorder_;
  std::mutex mutex_;
  std::optional<lib::CommandRouter> router_;
  bool closed_ = false;
};

}  // namespace trelvik::app
