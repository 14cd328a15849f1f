#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "lib/command_call.h"
#include "shell/app.h"
#include "shell/builder.h"
#include "shell/context.h"
#include "shell/event_hub.h"
#include "shell/plugin.h"
#include "shell/task_pool.h"
#include "shell/window.h"

namespace trelvik::shell {

// The application's insides, shared by the builder, the windows and the bridge.
struct AppState {
  std::vector<PluginPtr> plugins;       // added by the program, in order
  std::vector<PluginPtr> core_plugins;  // the shell's own services: event, app, window
  std::unordered_map<std::type_index, std::shared_ptr<void>> managed;
  lib::CommandHandler command_handler;
  SetupStep setup;

  std::optional<Context> context;
  std::vector<std::string> args;

  // Main thread only.
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows;

  EventHub events;
  std::unique_ptr<TaskPool> tasks;

  std::atomic<bool> running{false};
  std::atomic<bool> ended{false};
  std::mutex exit_mutex;
  std::optional<int> exit_code;  // set by App::exit
  GMainLoop* loop = nullptr;     // while the event loop runs
  WebKitWebContext* web_context = nullptr;
  bool automation = false;
};

}  // namespace trelvik::shell
