#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

#include "lib/command_call.h"
#include "lib/command_context.h"
#include "lib/task_runtime.h"

namespace trelvik::lib {

// The program's handler for the page's own twelve commands. It compares the call's name
// exactly, answers `system_audio_backend` on the calling thread and hands every other command to
// a worker of its task runtime, which takes the arguments, runs the body and answers the call
// once. Unknown names are left to the shell ("Command {} not found").
//
// Start-up keeps one router for the life of the window loop and installs handler() in the shell.
// Destroying the router lets the tasks already queued finish (each is answered) and joins every
// worker; calls arriving after that are answered with an error instead of being dropped.
class CommandRouter {
 public:
  explicit CommandRouter(CommandContext context,
                         std::size_t workers = TaskRuntime::default_worker_count());
  CommandRouter(const CommandRouter&) = delete;
  CommandRouter& operator=(const CommandRouter&) = delete;
  ~CommandRouter();

  // True when the call was taken (its responder is, or will be, answered exactly once); false
  // when the name is not one of ours and the call has been dropped untouched.
  bool route(CommandCall&& call);

  // A handler for the shell that forwards to route(). It keeps the router's shared parts alive,
  // so a call that comes in late is still answered.
  CommandHandler handler();

  // Lets queued tasks finish and joins the workers; later calls are answered with an error.
  void shutdown();
  // The same within `limit`; false when a worker was still busy then (see TaskRuntime).
  bool shutdown_within(std::chrono::milliseconds limit);

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// Whether `name` is one of the twelve commands (byte for byte).
bool is_known_command(std::string_view name);

}  // namespace trelvik::lib
