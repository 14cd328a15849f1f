/*
 * Init reads the configured schemes, fixes the launch executable's path and applies the start's
 * own command line; get_current answers the latest accepted link as a JSON array of one URL, or
 * null, and register_all writes the desktop registrations for the schemes. current_ is read and
 * written only under mutex_.
 */
#include "shell/plugins/deep_link/deep_link_plugin.h"

#include "shell/app.h"
#include "shell/context.h"
#include "shell/plugins/deep_link/deep_link_url.h"
#include "shell/plugins/plugin_call.h"
#include "shell/plugins/updater/executable_replacement.h"
#include "util/json_writer.h"

namespace trelvik::shell::plugins {
namespace {

std::string urls_json(const std::vector<std::string>& urls) {
  json::Writer w;
  w.begin_array();
  for (const auto& url : urls) w.string(url);
  w.end_array();
  return std::move(w).take();
}

}  // namespace

DesktopRegistration desktop_registration_for(const Context& context) {
  DesktopRegistration registration;
  // An empty package name leaves entry_name as DesktopRegistration starts it.
  if (!context.package.package_name.empty()) registration.entry_name = context.package.package_name;
  // The development build is tried beside an installed program: it registers under a name of its
  // own and leaves a default that the installed program holds.
  if (context.profile.name == "development") {
    // E.g. package foo registers as foo-dev.
    registration.entry_name += "-dev";
    registration.takes_held_defaults = false;
  }
  return registration;
}

std::expected<void, std::string> DeepLinkPlugin::init(App& app, const nlohmann::json& settings) {
  // Settings of the wrong shape are skipped level by level and leave schemes_ empty or shorter;
  // init still succeeds.
  if (settings.is_object()) {
    auto desktop = settings.find("desktop");
    if (desktop != settings.end() && desktop->is_object()) {
      auto schemes = desktop->find("schemes");
      if (schemes != desktop->end() && schemes->is_array())
        for (const auto& s : *schemes)
          if (s.is_string()) schemes_.push_back(s.get<std::string>());
    }
  }
  (void)launch_executable_path();  // fixed now, before an update could replace the file
  // Runs after schemes_ is filled, since the command-line rule accepts only configured schemes.
  handle_command_line(app, app.args());
  return {};
}

bool DeepLinkPlugin::handle(App&, lib::CommandCall&& call) {
  // Any other command answers false, and the shell rejects it as not found.
  if (call.name != "get_current") return false;
  auto link = current();
  respond_json(call, link ? urls_json(*link) : "null");
  return true;
}

std::vector<std::string> DeepLinkPlugin::register_all(App& app) const {
  // No schemes: nothing registered, nothing failed.
  if (schemes_.empty()) return {};
  auto exe = launch_executable_path();
  // A missing executable or folder set is answered as its one message.
  if (!exe) return {exe.error()};
  auto folders = folders_ ? std::expected<XdgFolders, std::string>(*folders_)
                          : XdgFolders::from_environment();
  if (!folders) return {folders.error()};
  const Context& context = app.context();
  return register_url_schemes_for_user(schemes_, *exe, *folders,
                                       {context.window_icon_rgba, context.window_icon_size},
                                       desktop_registration_for(context));
}

void DeepLinkPlugin::handle_command_line(App& app, const std::vector<std::string>& argv) {
  auto link = deep_link_from_command_line(argv, schemes_);
  if (!link) return;
  std::vector<std::string> urls{*link};
  {
    // Released before the emit, so the event goes out without mutex_ held.
    std::lock_guard lock(mutex_);
    current_ = urls;
  }
  (void)app.emit(kDeepLinkEvent, urls_json(urls));
}

std::optional<std::vector<std::string>> DeepLinkPlugin::current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

}  // namespace trelvik::shell::plugins
