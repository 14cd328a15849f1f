#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "lib/command_call.h"

namespace trelvik::shell {

class App;

// A service the shell offers the page under `plugin:NAME|COMMAND`. The builder keeps the
// plug-ins in the order they were added; the shell initialises them in that order before any
// window exists and routes each granted plug-in call to the one whose name matches.
class Plugin {
 public:
  virtual ~Plugin() = default;

  // NAME in `plugin:NAME|COMMAND`; also the key of the plug-in's settings in the configuration
  // ("deep-link", "updater", ...).
  virtual std::string_view name() const = 0;

  // Runs once on the main thread, in the order added, before window "main" is opened.
  // `settings` is the plug-in's entry of the configuration's plug-in settings, or JSON null when
  // the configuration has none for it. An error ends start-up with "error while running trelvik
  // desktop application: {}". A plug-in that ends the process here (a second instance handing
  // over) calls app.exit(code): the shell then opens no window and returns that code.
  virtual std::expected<void, std::string> init(App& /*app*/, const nlohmann::json& /*settings*/) {
    return {};
  }

  // One page call of `plugin:NAME|COMMAND` that the capability of the calling window grants.
  // `call.name` holds COMMAND only; `call.payload` is what the page sent (a JSON text, normally an
  // object). Runs on the main thread and must not block it: hand slow work to app.spawn and
  // answer from there (`call.respond` may be called from any thread, exactly once).
  // Answer false when the command is unknown; the shell then rejects the call as not found.
  virtual bool handle(App& /*app*/, lib::CommandCall&& /*call*/) { return false; }

  // The page of window `window_label` is gone: another page replaced it (it committed) or the
  // window closed. What the plug-in keeps for that page ends here. Main thread.
  virtual void page_gone(App& /*app*/, std::string_view /*window_label*/) {}

  // The event loop has ended: the process is quitting and must end within its bound. Whatever
  // the plug-in still waits for (a transfer, a later start's hand-over) is cut short or refused
  // from here on. Main thread.
  virtual void loop_ended(App& /*app*/) {}
};

using PluginPtr = std::unique_ptr<Plugin>;

}  // namespace trelvik::shell
