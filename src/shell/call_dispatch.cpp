/*
 * Routes one page call either to a plug-in or to the program's command handler, and answers it
 * with an error when neither takes it. dispatch_call wraps the caller's reply function in a shared
 * AnswerOnce, so the copy handed on with the call and the dispatcher's own fallback lead to the
 * same guard and only the first reply gets through. Plug-in names are split, checked against the
 * capabilities and looked up among the core plug-ins and then the added ones; any other name needs
 * the application's own origin.
 */
#include "shell/call_dispatch.h"

#include <memory>
#include <mutex>

#include "shell/app.h"
#include "shell/app_state.h"
#include "shell/capability.h"
#include "util/json_writer.h"

namespace trelvik::shell {

namespace {

// Lets the dispatcher answer a call that a handler declined, without ever answering twice.
class AnswerOnce {
 public:
  explicit AnswerOnce(std::move_only_function<void(lib::CommandReply)> respond)
      : respond_(std::move(respond)) {}

  // The function is taken out under the lock and called after it is released, so a second call
  // finds it empty and the lock is not held while the reply runs.
  void operator()(lib::CommandReply reply) {
    std::move_only_function<void(lib::CommandReply)> respond;
    {
      std::lock_guard lock(mutex_);
      respond = std::move(respond_);
      // A moved-from function is valid but unspecified, so it is cleared explicitly.
      respond_ = nullptr;
    }
    if (respond) respond(std::move(reply));
  }

 private:
  std::mutex mutex_;
  std::move_only_function<void(lib::CommandReply)> respond_;
};

// Core plug-ins are searched first, so an added plug-in with a core plug-in's name is never
// reached.
Plugin* find_plugin(const AppState& state, std::string_view name) {
  for (const auto& p : state.core_plugins)
    if (p->name() == name) return p.get();
  for (const auto& p : state.plugins)
    if (p->name() == name) return p.get();
  return nullptr;
}

}  // namespace

lib::CommandReply error_reply(std::string_view text) {
  std::string quoted;
  json::append_escaped(quoted, text);
  return lib::CommandReply::error_json(std::move(quoted));
}

std::string not_found_text(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

std::string foreign_page_text(std::string_view command) {
  return "Command " + std::string(command) + " is only available to the application's own page";
}

void dispatch_call(App& app, lib::CommandCall call, bool from_app_origin) {
  // Copied because the call is moved into a handler below, while the error texts still need the
  // full name.
  const std::string name = call.name;
  // If a handler keeps call.respond but returns false, the fallback error answers first and the
  // handler's later reply is dropped.
  auto once = std::make_shared<AnswerOnce>(std::move(call.respond));
  call.respond = [once](lib::CommandReply reply) { (*once)(std::move(reply)); };
  AppState& state = app.internals();

  std::string_view plugin_name, command;
  // For example "plugin:window|close" gives plugin "window" and command "close"; the capability
  // check still uses the full name.
  if (split_plugin_command(name, plugin_name, command)) {
    if (!command_allowed(state.context->capabilities, call.window_label, from_app_origin, name)) {
      (*once)(error_reply(refusal_text(name)));
      return;
    }
    Plugin* plugin = find_plugin(state, plugin_name);
    call.name = std::string(command);
    if (!plugin || !plugin->handle(app, std::move(call))) (*once)(error_reply(not_found_text(name)));
    return;
  }
  // The program's own commands read and delete recordings: only the embedded page may call
  // them, never a page from elsewhere that ended up in one of our views.
  if (!from_app_origin) {
    (*once)(error_reply(foreign_page_text(name)));
    return;
  }
  if (!state.command_handler || !state.command_handler(std::move(call)))
    (*once)(error_reply(not_found_text(name)));
}

}  // namespace trelvik::shell
